// The listing: the hits of whole blocks themselves, in increasing K. Its
// frame (MakeListingFrame) keeps the intervals whole, by their lower end,
// with a bucket table, so that the few rectangles a point can lie in are
// found side by side; it is made once and read by every thread.
//
// The points are walked once, in slabs of j: a point of j meets rectangles
// whose shifts s put its hits in the blocks j + s, up to the basis's span
// below j, so a slab's hits fall into two pieces of blocks, the one it
// completes and the next, and each piece is whole once the slab past it is
// walked. (A walk piece by piece would walk every point of a span's worth
// of j beside each piece again: at pieces of 4096 blocks, twice the points
// a hit.) A hit is packed into 8 bytes as it is found, into its thread's
// run for its piece; a whole piece's runs are then ordered by three passes
// of a counting sort (the offset's rank by its low and its high bits, then
// the block), the threads sharing each pass; and the ordered piece is cut
// into parts of a few blocks, each unpacked into hits and shaped on the
// worker that takes it (delivery.h), while the calling thread takes the
// parts in order. The workers are started once for the whole listing
// (crew.h); a piece's packed hits, the next one's and the parts waiting to
// be taken are all it holds, some 30 MB beside its frame.
#include "lattice_internal.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "crew.h"
#include "crew_sort.h"
#include "radix_sort.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace torvane::detail {
namespace lattice {

// A rectangle as the listing reads it, in order of its lower end, so that
// the few a point meets lie side by side.
struct ListedRectangle {
    int64_t low;
    int64_t high;
    int32_t s;      // a listing's bases keep |s| < 2^31
    uint32_t value; // its arrangement p
};

// An offset's K in its block and its last nine digits, by its rank: what a
// hit needs of its offset, in one load.
struct OffsetDigits {
    uint32_t offset;
    uint32_t last9;
};

} // namespace lattice

struct ListingFrame {
    lattice::Frame frame;
    std::vector<lattice::OffsetDigits> byRank;
    BigVector<lattice::ListedRectangle> byLow;
    std::vector<uint32_t> bucket; // first of byLow at or above the bucket's start
    int bucketShift = 0;
};

std::shared_ptr<const ListingFrame> MakeListingFrame(uint64_t blocksPerPiece, unsigned threads, const LatticeTuning& tuning,
                                                     const Origin& origin)
{
    using namespace lattice;
    auto listing = std::make_shared<ListingFrame>();
    const int k = ListBasis(blocksPerPiece, tuning);
    Frame& frame = listing->frame;
    frame.origin = origin;
    {
        const ArrangementEnds logs = MakeArrangementEnds(threads);
        StartFrame(frame, k, LongestLength, tuning);
        const BigVector<Rectangle> rectangles = MakeRectangles(frame, logs, LongestLength, 0, tuning, threads);
        listing->byLow.reserve(rectangles.size());
        for (const Rectangle& r : rectangles) {
            NoteRectangle(frame, r);
            listing->byLow.push_back({r.low, r.high, r.s, r.value});
        }
    }
    BucketSortSigned(listing->byLow, [](const ListedRectangle& r) { return r.low; }, InParallel(threads));
    AddResidues(frame, tuning, threads);
    listing->byRank.reserve(frame.offsets.size());
    for (const uint32_t r : frame.offsets)
        listing->byRank.push_back({r, LastNineAtOffset(r)});
    const size_t m = listing->byLow.size();
    const uint64_t span = static_cast<uint64_t>(frame.windowHigh - frame.windowLow) + 1;
    while ((span >> listing->bucketShift) > m + 1)
        ++listing->bucketShift;
    const size_t buckets = static_cast<size_t>(span >> listing->bucketShift) + 1;
    listing->bucket.resize(buckets + 1);
    size_t e = 0;
    for (size_t b = 0; b <= buckets; ++b) {
        const int64_t start = frame.windowLow + static_cast<int64_t>(static_cast<uint64_t>(b) << listing->bucketShift);
        while (e < m && listing->byLow[e].low < start)
            ++e;
        listing->bucket[b] = static_cast<uint32_t>(e);
    }
    return listing;
}

namespace {

using lattice::OffsetDigits;

// A packed hit: its block's place in its piece << 50 | the offset's rank
// << 30 | its first nine digits. Ordered as integers by block and rank,
// they are in increasing K.
constexpr int RankShift = 30;
constexpr int PlaceShift = 50;
constexpr uint64_t First9Mask = (uint64_t{1} << RankShift) - 1;
constexpr int DigitBits = 10; // the rank's two passes: 2 * 10 bits >= 567,168's
constexpr size_t Digits = size_t{1} << DigitBits;

// Blocks a part spans: about 3,500 hits, some 150 KB of lines.
constexpr uint64_t PartBlocks = 16;

// Slabs of j and pieces of blocks: a power of two past the basis's span
// (a slab's hits then fall into two pieces), at least 4096 blocks: the
// residues read for a slab, some 2.5 million, whatever its width, are then
// a tenth of its work.
int PieceLog2(int64_t span)
{
    int log2 = 12;
    while ((int64_t{1} << log2) < span)
        ++log2;
    if (log2 > 64 - PlaceShift)
        throw std::invalid_argument("lattice listing: the basis spans more blocks than a packed hit holds");
    return log2;
}

// The listing of [firstBlock, endBlock) on a frame: its geometry, the
// crew's shared state, and each worker's own.
class Listing {
public:
    Listing(const ListingFrame& listing, uint64_t firstBlock, uint64_t endBlock, unsigned threads, const PartDelivery& parts)
        : listing_(listing), frame_(listing.frame), parts_(parts), b0_(firstBlock), b1_(endBlock),
          span_(frame_.sMax - frame_.sMin), pieceLog2_(PieceLog2(span_ + 1)), p_(uint64_t{1} << pieceLog2_),
          crew_(std::max(1u, threads), PartSlots(std::max(1u, threads))), sort_(crew_.Workers())
    {
        const unsigned w = crew_.Workers();
        // J_0 = b0 - sMax; slab i: j in [J_0 + i P, J_0 + (i + 1) P), the last
        // ending at b1 - sMin; piece i: blocks [F_i, F_i + P), F_i = b0 - span
        // + i P, within [b0, b1).
        j0_ = static_cast<int64_t>(b0_) - frame_.sMax;
        jEnd_ = static_cast<int64_t>(b1_) - frame_.sMin;
        slabs_ = (static_cast<uint64_t>(jEnd_ - j0_) + p_ - 1) >> pieceLog2_;
        partStart_.assign(slabs_ + 1, 0);
        for (uint64_t i = 0; i < slabs_; ++i) {
            const Blocks b = PieceBlocks(i);
            partStart_[i + 1] = partStart_[i] + (b.end - b.first + PartBlocks - 1) / PartBlocks;
        }
        workers_.resize(w);
        const size_t perRun = static_cast<size_t>(w == 1 ? p_ * 240 : p_ * 360 / w);
        for (Worker& worker : workers_)
            for (BigVector<uint64_t>& run : worker.run)
                run.reserve(perRun);
        slotHits_.resize(crew_.Slots());
        slotReached_.assign(crew_.Slots(), 0);
    }

    bool Run(const ListPoll& poll, LatticeStats* stats)
    {
        crew_.Start([this](unsigned t) { Work(t); });
        const bool whole = crew_.HandOn(
            partStart_.back(),
            [&](size_t slot, uint64_t) { return parts_.take(slot, slotHits_[slot], slotReached_[slot]); }, poll);
        if (stats != nullptr) {
            *stats = LatticeStats{};
            stats->basis = frame_.basis.k;
            stats->rectangles = listing_.byLow.size();
            for (const Worker& worker : workers_) {
                stats->points += worker.stats.points;
                stats->nearTies += worker.stats.nearTies;
            }
        }
        return whole;
    }

private:
    struct Blocks {
        uint64_t first, end;
    };

    // Piece i's blocks within the range (empty for a first piece the span
    // covers).
    Blocks PieceBlocks(uint64_t i) const
    {
        const int64_t f = static_cast<int64_t>(b0_) - span_ + static_cast<int64_t>(i << pieceLog2_);
        const int64_t first = std::max<int64_t>(f, static_cast<int64_t>(b0_));
        const int64_t end = std::min<int64_t>(f + static_cast<int64_t>(p_), static_cast<int64_t>(b1_));
        return first < end ? Blocks{static_cast<uint64_t>(first), static_cast<uint64_t>(end)} : Blocks{0, 0};
    }

    int64_t PieceFirst(uint64_t i) const { return static_cast<int64_t>(b0_) - span_ + static_cast<int64_t>(i << pieceLog2_); }

    struct alignas(128) Worker {
        BigVector<uint64_t> run[2]; // the packed hits of the pieces of each parity
        LatticeStats stats;
    };

    void Work(unsigned t)
    {
        if (t == 0)
            passes_[0] = MakePasses(frame_, j0_, std::min(jEnd_, j0_ + static_cast<int64_t>(p_)));
        if (!crew_.Meet())
            return;
        for (uint64_t i = 0; i < slabs_; ++i) {
            if (!Walk(t, i) || !crew_.Meet() || !Order(t, i) || !Shape(i))
                return;
        }
    }

    // The points of slab i, their hits into this worker's runs.
    bool Walk(unsigned t, uint64_t i)
    {
        using namespace lattice;
        Worker& me = workers_[t];
        const std::vector<Pass>& passes = passes_[i & 1];
        const int64_t jLow = j0_ + static_cast<int64_t>(i << pieceLog2_);
        const int64_t jHigh = std::min(jEnd_, jLow + static_cast<int64_t>(p_));
        const int64_t margin = frame_.margin;
        const int64_t reach = frame_.maxLength + margin; // a rectangle that may hold a phase starts this close below it
        const int64_t windowLow = frame_.windowLow;
        const ListedRectangle* rects = listing_.byLow.data();
        const uint32_t* bucket = listing_.bucket.data();
        const int bucketShift = listing_.bucketShift;
        const uint32_t m = static_cast<uint32_t>(listing_.byLow.size());
        const int64_t f0 = static_cast<int64_t>(b0_) - span_; // F_0
        const uint64_t blocks = b1_ - b0_;
        const int pieceLog2 = pieceLog2_;
        const int64_t placeMask = static_cast<int64_t>(p_) - 1;
        BigVector<uint64_t>* runs = me.run;
        LatticeStats stat;
        for (;;) {
            if (crew_.Stopping())
                return false;
            const size_t p = nextPass_.fetch_add(1, std::memory_order_relaxed);
            if (p >= passes.size())
                break;
            WalkPass(frame_, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
                ++stat.points;
                const int64_t from = std::max(phase - reach, windowLow);
                uint32_t r = bucket[static_cast<size_t>(static_cast<uint64_t>(from - windowLow) >> bucketShift)];
                for (; r < m && rects[r].low < phase + margin; ++r) {
                    const ListedRectangle& rect = rects[r];
                    if (rect.low <= phase - reach || rect.high - phase <= -margin)
                        continue;
                    const int64_t block = j + rect.s;
                    if (static_cast<uint64_t>(block - static_cast<int64_t>(b0_)) >= blocks)
                        continue;
                    bool in = phase - rect.low >= margin && rect.high - phase >= margin;
                    if (!in) {
                        ++stat.nearTies;
                        in = InPiece(rect.value, 0, 0, PointK(frame_, residue, j, rect.s));
                    }
                    if (in) {
                        const int64_t at = block - f0;
                        const int parity = static_cast<int>((at >> pieceLog2) & 1);
                        runs[parity].push_back(static_cast<uint64_t>(at & placeMask) << PlaceShift |
                                               uint64_t{residue.rank} << RankShift | rect.value);
                    }
                }
            });
        }
        me.stats.points += stat.points;
        me.stats.nearTies += stat.nearTies;
        return true;
    }

    // Room for n items in an array used again piece after piece.
    static void Fit(BigVector<uint64_t>& array, size_t n)
    {
        if (n > array.capacity()) {
            array.clear();
            array.reserve(n + n / 16);
        }
        array.resize(n);
    }

    // Piece i's runs ordered into ordered_ (by way of scratch_): by the
    // ranks' low digits from the runs, their high digits, the blocks'
    // places; each pass shared by the workers (crew_sort.h).
    bool Order(unsigned t, uint64_t i)
    {
        const int parity = static_cast<int>(i & 1);
        const unsigned w = crew_.Workers();
        if (t == 0) {
            size_t n = 0;
            for (const Worker& worker : workers_)
                n += worker.run[parity].size();
            Fit(ordered_, n);
            Fit(scratch_, n);
            pieceIndex_ = handedOn_;
            handedOn_ += n;
            // The next slab's passes, while the workers sort.
            if (i + 1 < slabs_) {
                const int64_t jLow = j0_ + static_cast<int64_t>((i + 1) << pieceLog2_);
                passes_[(i + 1) & 1] = MakePasses(frame_, jLow, std::min(jEnd_, jLow + static_cast<int64_t>(p_)));
            }
            nextPass_.store(0, std::memory_order_relaxed);
            nextPart_.store(partStart_[i], std::memory_order_relaxed);
        }
        if (!crew_.Meet())
            return false;
        const auto run = [&](unsigned u) {
            const BigVector<uint64_t>& r = workers_[u].run[parity];
            return std::span<const uint64_t>(r.data(), r.size());
        };
        const auto chunk = [&](const BigVector<uint64_t>& array) {
            return [&array, w](unsigned u) { return CrewSort::Chunk(array.data(), array.size(), u, w); };
        };
        if (!sort_.Pass(crew_, t, run, ordered_.data(), Digits,
                        [](uint64_t packed) { return (packed >> RankShift) & (Digits - 1); }, nullptr))
            return false;
        workers_[t].run[parity].clear(); // every worker's share is placed: the run serves piece i + 2
        return sort_.Pass(crew_, t, chunk(ordered_), scratch_.data(), Digits,
                          [](uint64_t packed) { return (packed >> (RankShift + DigitBits)) & (Digits - 1); }, nullptr) &&
               sort_.Pass(crew_, t, chunk(scratch_), ordered_.data(), p_,
                          [](uint64_t packed) { return packed >> PlaceShift; }, t == 0 ? &orderedStart_ : nullptr);
    }

    // Piece i's parts, each taken by the next worker free: its hits
    // unpacked into its slot and shaped there.
    bool Shape(uint64_t i)
    {
        const int64_t f = PieceFirst(i);
        const Blocks piece = PieceBlocks(i);
        const OffsetDigits* byRank = listing_.byRank.data();
        for (;;) {
            const uint64_t part = nextPart_.fetch_add(1, std::memory_order_relaxed);
            if (part >= partStart_[i + 1])
                return true;
            if (!crew_.Claim(part))
                return false;
            const size_t slot = static_cast<size_t>(part % crew_.Slots());
            const uint64_t first = piece.first + (part - partStart_[i]) * PartBlocks;
            const uint64_t end = std::min(piece.end, first + PartBlocks);
            const size_t a = orderedStart_[static_cast<size_t>(static_cast<int64_t>(first) - f)];
            const size_t b = orderedStart_[static_cast<size_t>(static_cast<int64_t>(end) - f)];
            std::vector<Hit>& hits = slotHits_[slot];
            hits.resize(b - a);
            const uint64_t* packed = ordered_.data();
            for (size_t k = a; k < b; ++k) {
                const uint64_t h = packed[k];
                const uint64_t block = static_cast<uint64_t>(f + static_cast<int64_t>(h >> PlaceShift));
                const OffsetDigits& o = byRank[(h >> RankShift) & ((uint64_t{1} << (PlaceShift - RankShift)) - 1)];
                hits[k - a] = {block * lattice::Period + o.offset, static_cast<uint32_t>(h & First9Mask), o.last9};
            }
            if (parts_.shape && !hits.empty())
                parts_.shape(slot, hits, pieceIndex_ + a);
            slotReached_[slot] = end * lattice::Period;
            crew_.Ready(part);
        }
    }

    const ListingFrame& listing_;
    const lattice::Frame& frame_;
    const PartDelivery& parts_;
    const uint64_t b0_, b1_;
    const int64_t span_;
    const int pieceLog2_;
    const uint64_t p_;
    Crew crew_;
    CrewSort sort_;
    int64_t j0_ = 0, jEnd_ = 0;
    uint64_t slabs_ = 0;
    std::vector<uint64_t> partStart_; // the parts of the pieces before each
    std::vector<Worker> workers_;
    std::vector<lattice::Pass> passes_[2]; // of the slab being walked and the next
    std::atomic<size_t> nextPass_{0};
    std::atomic<uint64_t> nextPart_{0};
    BigVector<uint64_t> ordered_, scratch_; // a piece's packed hits in order, and the passes' room
    std::vector<size_t> orderedStart_;      // where each block's place starts in ordered_
    uint64_t pieceIndex_ = 0;         // the hits before the piece being shaped
    uint64_t handedOn_ = 0;           // the hits of the pieces ordered so far
    std::vector<std::vector<Hit>> slotHits_;
    std::vector<uint64_t> slotReached_;
};

} // namespace

bool ListBlocksOnFrame(const ListingFrame& frame, uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                       const PartDelivery& parts, const ListPoll& poll, LatticeStats* stats)
{
    if (firstBlock >= endBlock)
        return true;
    Listing listing(frame, firstBlock, endBlock, std::clamp(threads, 1u, lattice::MaxThreads), parts);
    return listing.Run(poll, stats);
}

bool ListBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const PartDelivery& parts,
                         const ListPoll& poll, const Origin& origin)
{
    if (firstBlock >= endBlock)
        return true;
    threads = std::clamp(threads, 1u, lattice::MaxThreads);
    const std::shared_ptr<const ListingFrame> frame =
        MakeListingFrame(std::min<uint64_t>(4096, endBlock - firstBlock), threads, {}, origin);
    if (poll && !poll())
        return false;
    return ListBlocksOnFrame(*frame, firstBlock, endBlock, threads, parts, poll);
}

bool ListBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const HitDelivery& deliver,
                         const ListPoll& poll, const Origin& origin)
{
    return ListBlocksByLattice(firstBlock, endBlock, threads, PartsOf(deliver), poll, origin);
}

} // namespace torvane::detail
