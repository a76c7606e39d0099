// The listing: the hits of whole blocks themselves, in increasing K. Its
// frame (MakeListingFrame) keeps the intervals whole, by their lower end,
// with a bucket table, so that the few rectangles a point can lie in are
// found side by side; it is made once and read by every thread.
//
// The points are walked once, in slabs of j: a point of j meets rectangles
// whose shifts s put its hits in the blocks j + s, up to the basis's span
// below j, so a slab's hits fall into the pieces of blocks of its width
// and the span below it, and a piece is whole once the slabs up to a span
// past it are walked. (A walk piece by piece would walk every point of a
// span's worth of j beside each piece again: at pieces of 4096 blocks,
// twice the points a hit.) A hit is packed into 8 bytes as it is found,
// into its worker's chunk for its piece, taken from a pool; a whole
// piece's chunks are put in order of its parts of 16 blocks by one pass of
// a counting sort that the workers share, and given back; then each part,
// taken by the next worker free, is put in order of its blocks and ranks
// (three passes of a counting sort in the worker's cache), unpacked into
// hits and shaped there (delivery.h), while the calling thread takes the
// parts in order. No comparison sort: the rank orders the hits of a block.
// The workers are started once for the whole listing (crew.h); the hits of
// a slab and of the span below it, two pieces of 1024 blocks and the parts
// waiting to be taken are all it holds, some 16 MB beside its frame.
#include "lattice_internal.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "crew.h"
#include "crew_sort.h"
#include "radix_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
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
    BigVector<lattice::OffsetDigits> byRank; // in huge pages, as the rest: each hit's load misses the TLB else
    BigVector<lattice::ListedRectangle> byLow; // and a last one past every phase, that ends each scan
    BigVector<uint32_t> bucket; // first of byLow at or above the bucket's start
    int bucketShift = 0;
    size_t longestScan = 0; // the most rectangles one point's scan reads
};

std::shared_ptr<const ListingFrame> MakeListingFrame(uint64_t blocksPerPiece, unsigned threads, const LatticeTuning& tuning,
                                                     const Origin& origin)
{
    using namespace lattice;
    auto listing = std::make_shared<ListingFrame>();
    const int k = ListBasis(blocksPerPiece, tuning);
    Frame& frame = listing->frame;
    frame.origin = origin;
    StartFrame(frame, k, LongestLength, tuning);
    // The intervals, by their lower end, with their bucket table; they
    // write the frame's rectangles' shifts, window and longest side.
    const auto intervals = [&](unsigned share) {
        {
            const ArrangementEnds logs = MakeArrangementEnds(share);
            const BigVector<Rectangle> rectangles = MakeRectangles(frame, logs, LongestLength, 0, tuning, share);
            listing->byLow.reserve(rectangles.size() + 1);
            for (const Rectangle& r : rectangles) {
                NoteRectangle(frame, r);
                listing->byLow.push_back({r.low, r.high, r.s, r.value});
            }
        }
        BucketSortSigned(listing->byLow, [](const ListedRectangle& r) { return r.low; }, InParallel(share));
        const size_t m = listing->byLow.size();
        listing->byLow.push_back({INT64_MAX, INT64_MAX, 0, 0});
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
        // A point's scan starts at the bucket of its phase less the longest
        // side and the margin, and ends before the first rectangle at or
        // past its phase plus the margin: within this many buckets of its
        // start.
        const uint64_t reach = static_cast<uint64_t>(frame.maxLength + 2 * frame.margin);
        const size_t across = static_cast<size_t>(reach >> listing->bucketShift) + 2;
        for (size_t b = 0; b <= buckets; ++b)
            listing->longestScan =
                std::max<size_t>(listing->longestScan, listing->bucket[std::min(buckets, b + across)] - listing->bucket[b]);
        listing->longestScan += 1;
    };
    // The residues and each offset's digits; they write the frame's
    // residues, offsets and the residues' shifts.
    const auto residues = [&](unsigned share) {
        AddResidues(frame, tuning, share);
        listing->byRank.reserve(frame.offsets.size());
        for (const uint32_t r : frame.offsets)
            listing->byRank.push_back({r, LastNineAtOffset(r)});
    };
    if (threads < 3) {
        intervals(threads);
        residues(threads);
        return listing;
    }
    // The residues on a third of the threads meanwhile, as the count's
    // frame makes them.
    const unsigned third = threads / 3;
    RunWorkers(
        2,
        [&](unsigned task, std::stop_token) {
            if (task == 0)
                residues(third);
            else
                intervals(threads - third);
        },
        {});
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
constexpr uint64_t RankMask = (uint64_t{1} << (PlaceShift - RankShift)) - 1;

// The packed hits not yet ordered, in chunks of one array that the workers
// take as they fill them and give back once their piece is ordered. A
// chunk holds 1024 (8 KB): each worker keeps one begun for each of the ten
// or so pieces a slab's hits fall into. A pool that runs out takes chunks
// of its own beside it.
class HitPool {
public:
    static constexpr int ChunkLog2 = 10;
    static constexpr size_t Chunk = size_t{1} << ChunkLog2;

    explicit HitPool(size_t items)
        : chunks_((items + Chunk - 1) / Chunk), array_(PageAllocator<uint64_t>().allocate(chunks_ * Chunk))
    {
        // Taken from the front first, so that the pages touched are few.
        for (size_t c = chunks_; c-- > 0;)
            free_.push_back(array_ + c * Chunk);
    }
    ~HitPool() { PageAllocator<uint64_t>().deallocate(array_, chunks_ * Chunk); }
    HitPool(const HitPool&) = delete;
    HitPool& operator=(const HitPool&) = delete;

    uint64_t* Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            overflow_.push_back(std::make_unique<uint64_t[]>(Chunk));
            return overflow_.back().get();
        }
        uint64_t* const chunk = free_.back();
        free_.pop_back();
        return chunk;
    }

    void Give(const std::vector<uint64_t*>& chunks)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.insert(free_.end(), chunks.begin(), chunks.end());
    }

private:
    const size_t chunks_;
    uint64_t* const array_;
    std::mutex mutex_;
    std::vector<uint64_t*> free_;
    std::vector<std::unique_ptr<uint64_t[]>> overflow_; // chunks past the array's, kept to the end
};

// A worker's chunks of one piece: those filled, and the one it fills. Each
// rectangle's hit is written a step past the end and the end moved past it
// only when it is one, so that no branch turns on it.
struct Cursor {
    std::vector<std::span<const uint64_t>> filled;
    uint64_t* begin = nullptr;
    uint64_t* end = nullptr;
    uint64_t* limit = nullptr;

    void Room(HitPool& pool, size_t more)
    {
        if (end + more <= limit)
            return;
        Close();
        begin = end = pool.Take();
        limit = begin + HitPool::Chunk;
    }
    void Close()
    {
        if (begin != nullptr)
            filled.emplace_back(begin, static_cast<size_t>(end - begin));
        begin = end = limit = nullptr;
    }
};

// Blocks a part spans: about 3,500 hits, some 150 KB of lines.
constexpr uint64_t PartBlocks = 16;

// Slabs of j: 4096 blocks, so that the residues read for a slab, some 2.5
// million whatever its width, are a tenth of its work.
constexpr int SlabLog2 = 12;

// The pieces a worker fills at once, at most: a slab's hits fall into
// the pieces of its width and the basis's span of blocks.
constexpr int Pending = 16;

// Pieces of blocks, ordered and handed on one at a time: 1024 blocks (some
// 1.8 MB of packed hits, of which two are held), or more where a basis's
// span would put a slab's hits into more than Pending - 2 pieces.
int PieceLog2(int64_t span)
{
    int log2 = 10;
    while ((int64_t{1} << SlabLog2) + span > (Pending - 2) * (int64_t{1} << log2))
        ++log2;
    if (log2 > 64 - PlaceShift)
        throw std::invalid_argument("lattice listing: the basis spans more blocks than a packed hit holds");
    return log2;
}

// The listing of [firstBlock, endBlock) on a frame: its geometry, the
// crew's shared state, and each worker's own.
//
// Slab i: j in [J_0 + i S, J_0 + (i + 1) S), J_0 = b0 - sMax, the last
// ending at b1 - sMin. Piece k: blocks [b0 + k Q, b0 + (k + 1) Q) within
// [b0, b1). A point of j has its hits in the blocks j + s, s in [sMin,
// sMax], so slab i's lie in [b0 + i S - span, b0 + (i + 1) S), and once it
// is walked every block below b0 + (i + 1) S - span is whole.
class Listing {
public:
    Listing(const ListingFrame& listing, uint64_t firstBlock, uint64_t endBlock, unsigned threads, const PartDelivery& parts)
        : listing_(listing), frame_(listing.frame), parts_(parts), b0_(firstBlock), b1_(endBlock),
          span_(frame_.sMax - frame_.sMin), pieceLog2_(PieceLog2(span_)), q_(uint64_t{1} << pieceLog2_),
          crew_(std::max(1u, threads), PartSlots(std::max(1u, threads))), sort_(crew_.Workers()),
          workers_(crew_.Workers()),
          // The hits of a slab and of the span's blocks before it, some 220
          // a block, and the workers' chunks begun.
          pool_(static_cast<size_t>((uint64_t{1} << SlabLog2) + static_cast<uint64_t>(span_)) * 240 +
                2 * Pending * HitPool::Chunk * crew_.Workers())
    {
        if (listing.longestScan * 4 > HitPool::Chunk)
            throw std::invalid_argument("lattice listing: a point's scan reads more rectangles than a chunk holds");
        j0_ = static_cast<int64_t>(b0_) - frame_.sMax;
        jEnd_ = static_cast<int64_t>(b1_) - frame_.sMin;
        slabs_ = (static_cast<uint64_t>(jEnd_ - j0_) + (uint64_t{1} << SlabLog2) - 1) >> SlabLog2;
        pieces_ = (b1_ - b0_ + q_ - 1) >> pieceLog2_;
        partStart_.assign(pieces_ + 1, 0);
        for (uint64_t k = 0; k < pieces_; ++k)
            partStart_[k + 1] = partStart_[k] + (PieceEnd(k) - PieceFirst(k) + PartBlocks - 1) / PartBlocks;
        slotHits_.resize(crew_.Slots());
        slotReached_.assign(crew_.Slots(), 0);
    }

    bool Run(const ListPoll& poll, LatticeStats* stats)
    {
        crew_.Start([this](unsigned t) { Work(t); });
        const bool whole = crew_.HandOn(
            partStart_.back(),
            [&](size_t slot, uint64_t) { return parts_.take(slot, slotHits_[slot].value, slotReached_[slot]); }, poll);
        if (stats != nullptr) {
            *stats = LatticeStats{};
            stats->basis = frame_.basis.k;
            stats->rectangles = listing_.byLow.size() - 1;
            for (const Worker& worker : workers_) {
                stats->points += worker.stats.points;
                stats->nearTies += worker.stats.nearTies;
            }
        }
        return whole;
    }

private:
    uint64_t PieceFirst(uint64_t k) const { return b0_ + (k << pieceLog2_); }
    uint64_t PieceEnd(uint64_t k) const { return std::min(b1_, b0_ + ((k + 1) << pieceLog2_)); }

    // The pieces whole once slab i is walked: those below this.
    uint64_t WholeAfter(uint64_t i) const
    {
        if (i + 1 == slabs_)
            return pieces_;
        const int64_t whole = static_cast<int64_t>((i + 1) << SlabLog2) - span_;
        return whole <= 0 ? 0 : std::min(pieces_, static_cast<uint64_t>(whole) >> pieceLog2_);
    }

    struct alignas(128) Worker {
        Cursor cursor[Pending];       // the chunks of each pending piece, by its number mod Pending
        std::vector<uint32_t> points; // a pass's residues whose point lies in the slab
        std::vector<uint64_t> sorted, between; // a part's packed hits put in order, and the room on the way
        LatticeStats stats;
    };

    // A piece's hits in order of their parts: two, so that one is ordered
    // while the workers still shape the one before.
    struct Ordered {
        BigVector<uint64_t> hits;
        std::vector<size_t> partStart;     // where each part starts
        uint64_t index = 0;                // the hits of the range before the piece
        std::atomic<uint64_t> nextPart{0}; // the next part to shape
    };

    void Work(unsigned t)
    {
        if (t == 0)
            passes_ = MakePasses(frame_, j0_, SlabEnd(0));
        if (!crew_.Meet())
            return;
        uint64_t whole = 0; // the pieces ordered so far
        for (uint64_t i = 0; i < slabs_; ++i) {
            if (!Walk(t, i) || !crew_.Meet())
                return;
            const uint64_t end = WholeAfter(i);
            if (whole == end) {
                // No piece whole yet: on to the next slab.
                if (t == 0)
                    NextSlab(i);
                if (!crew_.Meet())
                    return;
            }
            for (; whole < end; ++whole)
                if (!Order(t, whole, i, whole + 1 == end) || !Shape(t, whole))
                    return;
        }
    }

    int64_t SlabFirst(uint64_t i) const { return j0_ + static_cast<int64_t>(i << SlabLog2); }

    // On one worker, while the others wait: the passes of the slab after
    // slab i.
    void NextSlab(uint64_t i)
    {
        if (i + 1 < slabs_) {
            passes_ = MakePasses(frame_, SlabFirst(i + 1), SlabEnd(i + 1));
            nextPass_.store(0, std::memory_order_relaxed);
        }
    }
    int64_t SlabEnd(uint64_t i) const { return std::min(jEnd_, SlabFirst(i + 1)); }

    // A point's hits: the rectangles whose lower end lies within the
    // longest side below its phase, up to its phase plus the margin, that
    // hold it (Edge: and whose block lies in the range), into the chunks of
    // their blocks' pieces; those it lies within the margin of an end of go
    // to MPFR. No branch turns on a rectangle but the rare near one.
    template <bool Edge>
    void ScanRectangles(Worker& me, int64_t phase, int64_t j, const lattice::Residue& residue, LatticeStats& stat)
    {
        using namespace lattice;
        const int64_t margin = frame_.margin;
        const int64_t below = phase - margin, above = phase + margin;
        const int64_t windowLow = frame_.windowLow;
        const ListedRectangle* rects = listing_.byLow.data();
        const int64_t b0 = static_cast<int64_t>(b0_);
        const int64_t last = static_cast<int64_t>(b1_ - b0_) - 1; // the last block's place in the range
        const int pieceLog2 = pieceLog2_;
        const int64_t placeMask = static_cast<int64_t>(q_) - 1;
        const uint64_t rank = uint64_t{residue.rank} << RankShift;
        Cursor* const cursors = me.cursor;
        const int64_t from = std::max(phase - frame_.maxLength - margin, windowLow);
        for (uint32_t r = listing_.bucket[static_cast<size_t>(static_cast<uint64_t>(from - windowLow) >> listing_.bucketShift)];
             rects[r].low < above; ++r) {
            // A rectangle read here starts below the phase plus the margin;
            // one that ends before the phase less the margin does not hold
            // it (one that starts the longest side below it never does).
            const ListedRectangle& rect = rects[r];
            int64_t at = j + rect.s - b0; // the block's place in the range
            unsigned holds = rect.high > below;
            if (Edge) {
                holds &= static_cast<uint64_t>(at) <= static_cast<uint64_t>(last);
                at = std::clamp<int64_t>(at, 0, last); // a block outside stores into a piece with room
            }
            const unsigned inside = (rect.low <= below) & (rect.high >= above);
            Cursor& cursor = cursors[(at >> pieceLog2) & (Pending - 1)];
            const uint64_t packed = static_cast<uint64_t>(at & placeMask) << PlaceShift | rank | rect.value;
            *cursor.end = packed;
            cursor.end += holds & inside;
            // One test of both, so that the compiler makes no branch of the
            // first.
            if ((holds | inside << 1) == 1) {
                ++stat.nearTies;
                if (InPiece(rect.value, 0, 0, PointK(frame_, residue, j, rect.s))) {
                    *cursor.end = packed;
                    ++cursor.end;
                }
            }
        }
    }

    // The points of slab i, their hits into this worker's chunks: a pass's
    // residues whose point lies in the slab picked out first, without a
    // branch on each, then each point's rectangles scanned. (The branches on
    // both, a coin toss each, took most of the walk's time, as callgrind's
    // branch simulation showed: 2.9 mispredictions a point, 1.0 now.)
    bool Walk(unsigned t, uint64_t i)
    {
        using namespace lattice;
        Worker& me = workers_[t];
        const int64_t jLow = SlabFirst(i), jHigh = SlabEnd(i);
        const uint64_t width = static_cast<uint64_t>(jHigh - jLow);
        const Residue* residues = frame_.residues.data();
        const int64_t b0 = static_cast<int64_t>(b0_);
        const uint64_t blocks = b1_ - b0_;
        const int64_t sMin = frame_.sMin, sMax = frame_.sMax;
        // The pieces the slab's blocks lie in: [b0 + i S - span, b0 + (i + 1) S).
        const int64_t firstAt = std::max<int64_t>(0, static_cast<int64_t>(i << SlabLog2) - span_);
        const uint64_t pieceLow = static_cast<uint64_t>(firstAt) >> pieceLog2_;
        const uint64_t pieceHigh = std::min(pieces_ - 1, (((i + 1) << SlabLog2) - 1) >> pieceLog2_);
        // Points a batch: a quarter of a chunk's room for their scans.
        const size_t batch = std::clamp<size_t>(HitPool::Chunk / (4 * listing_.longestScan), 1, 16);
        LatticeStats stat;
        for (;;) {
            if (crew_.Stopping())
                return false;
            const size_t p = nextPass_.fetch_add(1, std::memory_order_relaxed);
            if (p >= passes_.size())
                break;
            const Pass& pass = passes_[p];
            me.points.resize(std::max<size_t>(me.points.size(), pass.last - pass.first));
            uint32_t* const points = me.points.data();
            size_t n = 0;
            for (uint32_t r = pass.first; r < pass.last; ++r) {
                points[n] = r;
                n += static_cast<uint64_t>(pass.c - residues[r].s - jLow) < width;
            }
            stat.points += n;
            for (size_t k = 0; k < n; ++k) {
                // Room in the chunks of every piece of the slab for the
                // next points' hits, a batch of points at a time.
                if (k % batch == 0)
                    for (uint64_t piece = pieceLow; piece <= pieceHigh; ++piece)
                        me.cursor[piece & (Pending - 1)].Room(pool_, batch * listing_.longestScan);
                const Residue& residue = residues[points[k]];
                const int64_t phase = residue.t + pass.d;
                const int64_t j = pass.c - residue.s;
                // Whether all the point's blocks (j + s for every shift s)
                // lie in the range: the test of each is left out then.
                const bool within = j + sMin >= b0 && static_cast<uint64_t>(j + sMax - b0) < blocks;
                if (within)
                    ScanRectangles<false>(me, phase, j, residue, stat);
                else
                    ScanRectangles<true>(me, phase, j, residue, stat);
            }
        }
        // The pieces this slab made whole: their hits are the workers'
        // chunks of them.
        for (uint64_t k = i == 0 ? 0 : WholeAfter(i - 1); k < WholeAfter(i); ++k)
            me.cursor[k & (Pending - 1)].Close();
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

    // Piece k's hits put in order of their parts: one pass of a counting
    // sort (crew_sort.h) from the workers' chunks, which each gives back as
    // it has placed them; each part is then put in order on the worker that
    // shapes it (SortPart). `last`: the last piece slab i made whole, after
    // which the next slab's walk begins.
    bool Order(unsigned t, uint64_t k, uint64_t i, bool last)
    {
        const int cursor = static_cast<int>(k & (Pending - 1));
        Ordered& out = ordered_[k & 1];
        if (t == 0) {
            size_t n = 0;
            for (const Worker& worker : workers_)
                for (const std::span<const uint64_t> chunk : worker.cursor[cursor].filled)
                    n += chunk.size();
            // Every worker is done with the piece of this one's two before,
            // which used them last: it met the others in the piece after.
            Fit(out.hits, n);
            out.index = handedOn_;
            handedOn_ += n;
            out.nextPart.store(partStart_[k], std::memory_order_relaxed);
            if (last)
                NextSlab(i); // while the workers count
        }
        // (No meeting before the pass: what this worker made ready the
        // others see once they meet in it, and they may still shape the
        // piece before meanwhile.)
        std::vector<std::span<const uint64_t>>& mine = workers_[t].cursor[cursor].filled;
        const auto chunks = [&](unsigned u) -> const std::vector<std::span<const uint64_t>>& {
            return workers_[u].cursor[cursor].filled;
        };
        const size_t parts = static_cast<size_t>(partStart_[k + 1] - partStart_[k]);
        const bool placed = sort_.Pass(
            crew_, t, chunks,
            // The array's room as worker 0 made it, seen once the workers
            // have met in the pass.
            [&out](size_t at, uint64_t item) { out.hits.data()[at] = item; },
            parts, [](uint64_t packed) { return static_cast<size_t>((packed >> PlaceShift) / PartBlocks); },
            t == 0 ? &out.partStart : nullptr, [&] {
                // This worker's chunks are placed: back to the pool.
                std::vector<uint64_t*> taken;
                for (const std::span<const uint64_t> chunk : mine)
                    taken.push_back(const_cast<uint64_t*>(chunk.data()));
                pool_.Give(taken);
                mine.clear();
            });
        return placed;
    }

    // A part's packed hits in order of their blocks and ranks: a counting
    // sort in three passes of 8 bits of the block's place in the part and
    // the rank, in the worker's own room (some 30 KB, in its cache), into
    // me.sorted.
    static void SortPart(Worker& me, const uint64_t* items, size_t n)
    {
        const auto key = [](uint64_t packed) {
            return static_cast<uint32_t>(((packed >> PlaceShift) % PartBlocks) << (PlaceShift - RankShift) |
                                         ((packed >> RankShift) & RankMask));
        };
        static_assert(PartBlocks <= 16 && PlaceShift - RankShift + 4 <= 24, "a part's key in 24 bits");
        size_t count[3][256] = {};
        for (size_t h = 0; h < n; ++h) {
            const uint32_t k = key(items[h]);
            ++count[0][k & 255];
            ++count[1][(k >> 8) & 255];
            ++count[2][k >> 16];
        }
        for (auto& digit : count)
            for (size_t d = 0, sum = 0; d < 256; ++d) {
                const size_t c = digit[d];
                digit[d] = sum;
                sum += c;
            }
        me.sorted.resize(n);
        me.between.resize(n);
        uint64_t* const a = me.sorted.data();
        uint64_t* const b = me.between.data();
        for (size_t h = 0; h < n; ++h)
            a[count[0][key(items[h]) & 255]++] = items[h];
        for (size_t h = 0; h < n; ++h)
            b[count[1][(key(a[h]) >> 8) & 255]++] = a[h];
        for (size_t h = 0; h < n; ++h)
            a[count[2][key(b[h]) >> 16]++] = b[h];
    }

    // Piece k's parts, each taken by the next worker free: its hits put in
    // order, unpacked into its slot and shaped there.
    bool Shape(unsigned t, uint64_t k)
    {
        Worker& me = workers_[t];
        Ordered& out = ordered_[k & 1];
        const uint64_t f = PieceFirst(k);
        const OffsetDigits* byRank = listing_.byRank.data();
        for (;;) {
            const uint64_t part = out.nextPart.fetch_add(1, std::memory_order_relaxed);
            if (part >= partStart_[k + 1])
                return true;
            if (!crew_.Claim(part))
                return false;
            const size_t slot = static_cast<size_t>(part % crew_.Slots());
            const size_t p = static_cast<size_t>(part - partStart_[k]);
            const uint64_t end = std::min(PieceEnd(k), f + (p + 1) * PartBlocks);
            const size_t a = out.partStart[p], n = out.partStart[p + 1] - a;
            SortPart(me, out.hits.data() + a, n);
            std::vector<Hit>& hits = slotHits_[slot].value;
            hits.resize(n);
            // Each hit's offset and last nine digits, a load that misses the
            // cache (a block's ranks lie thousands apart), made Ahead hits
            // before it is used, so that the misses overlap.
            constexpr size_t Ahead = 8;
            const uint64_t* packed = me.sorted.data();
            const auto offsetOf = [&](size_t h) { return byRank[(packed[h] >> RankShift) & RankMask]; };
            OffsetDigits ahead[Ahead];
            for (size_t h = 0; h < std::min(n, Ahead); ++h)
                ahead[h] = offsetOf(h);
            for (size_t h = 0; h < n; ++h) {
                const uint64_t x = packed[h];
                const OffsetDigits o = ahead[h % Ahead];
                if (h + Ahead < n)
                    ahead[h % Ahead] = offsetOf(h + Ahead);
                const uint64_t block = f + (x >> PlaceShift);
                hits[h] = {block * lattice::Period + o.offset, static_cast<uint32_t>(x & First9Mask), o.last9};
            }
            slotReached_[slot] = end * lattice::Period;
            if (parts_.shape && !hits.empty())
                parts_.shape(slot, hits, out.index + a, slotReached_[slot]);
            crew_.Ready(part);
        }
    }

    const ListingFrame& listing_;
    const lattice::Frame& frame_;
    const PartDelivery& parts_;
    const uint64_t b0_, b1_;
    const int64_t span_;
    const int pieceLog2_;
    const uint64_t q_;
    Crew crew_;
    CrewSort sort_;
    std::vector<Worker> workers_;
    HitPool pool_;
    int64_t j0_ = 0, jEnd_ = 0;
    uint64_t slabs_ = 0, pieces_ = 0;
    std::vector<uint64_t> partStart_; // the parts of the pieces before each
    std::vector<lattice::Pass> passes_; // of the slab being walked
    std::atomic<size_t> nextPass_{0};
    Ordered ordered_[2];
    uint64_t handedOn_ = 0;       // the hits of the pieces ordered so far
    std::vector<OwnLines<std::vector<Hit>>> slotHits_;
    std::vector<uint64_t> slotReached_;
};

} // namespace

bool ListBlocksOnFrame(const ListingFrame& frame, uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                       const PartDelivery& parts, const ListPoll& poll, LatticeStats* stats)
{
    if (firstBlock >= endBlock)
        return true;
    Listing listing(frame, firstBlock, endBlock, std::clamp(threads, 1u, lattice::MaxListingThreads), parts);
    return listing.Run(poll, stats);
}

bool ListBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const PartDelivery& parts,
                         const ListPoll& poll, const Origin& origin)
{
    if (firstBlock >= endBlock)
        return true;
    threads = std::clamp(threads, 1u, lattice::MaxListingThreads);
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
