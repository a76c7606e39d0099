// The listing: the hits of a piece of blocks themselves, in increasing K.
// Its frame (MakeListingFrame) keeps the intervals whole, by their lower
// end, with a bucket table, so that the few rectangles a point can lie in
// are found side by side; it is made once and read by every piece. Each
// thread's hits of a piece go to a run of their own, counted by block; the
// runs are then scattered into one array by block and each block's hits
// sorted. The road (ListBlocksByLattice) goes a piece of blocks at a time:
// one thread computes the next piece on all the workers while the calling
// thread hands the last one's hits on, so that at most two pieces are ever
// held (pipeline.h).
#include "lattice_internal.h"

#include "arrangement_ends.h"
#include "candidates.h"
#include "pipeline.h"
#include "radix_sort.h"

#include <algorithm>
#include <atomic>
#include <stop_token>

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

} // namespace lattice

struct ListingFrame {
    lattice::Frame frame;
    std::vector<uint32_t> last9; // F(r) mod 10^9 by the offset's rank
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
    listing->last9.reserve(frame.offsets.size());
    for (const uint32_t r : frame.offsets)
        listing->last9.push_back(LastNineAtOffset(r));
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

// The points' hits go to each thread's run, counted by block as they go;
// then the runs are scattered into one array by block (a counting sort, each
// thread its own run) and each block's few hundred hits sorted, the blocks
// shared among the threads.
void ListBlocks(const ListingFrame& listing, uint64_t firstBlock, uint64_t endBlock, unsigned threads,
                ListedHits& out, std::vector<BigVector<uint64_t>>& runs, LatticeStats* stats)
{
    using namespace lattice;
    constexpr int BlockShift = ListedHits::RankBits + ListedHits::RectangleBits;
    const Frame& frame = listing.frame;
    const int64_t j0 = static_cast<int64_t>(firstBlock), j1 = static_cast<int64_t>(endBlock);
    const int64_t jLow = j0 - frame.sMax, jHigh = j1 - frame.sMin;
    const size_t blocks = static_cast<size_t>(endBlock - firstBlock);
    const std::vector<Pass> passes = firstBlock < endBlock ? MakePasses(frame, jLow, jHigh) : std::vector<Pass>{};
    threads = std::max(1u, threads);
    out.firstBlock = firstBlock;
    runs.resize(threads);
    std::vector<size_t> perBlock(threads * blocks, 0); // [thread][block]
    std::vector<LatticeStats> counts(threads);
    std::atomic<size_t> nextPass{0};
    const int64_t margin = frame.margin;
    const int64_t reach = frame.maxLength + margin; // a rectangle that may hold a phase starts this close below it
    const ListedRectangle* rects = listing.byLow.data();
    const uint32_t m = static_cast<uint32_t>(listing.byLow.size());
    const auto generate = [&](unsigned t) {
        BigVector<uint64_t>& hits = runs[t];
        hits.clear();
        // About 220 hits a block, shared among the threads: room for a
        // little more, and on several threads for a share half as large
        // again as an even one (a thread that loses its core leaves more of
        // the passes to the others), so that the run seldom grows: a run
        // that grows is copied, its old and new buffers held at once.
        hits.reserve(threads == 1 ? blocks * 240 : blocks * 360 / threads);
        size_t* count = perBlock.data() + t * blocks;
        // The thread's own counts, kept in its frame: the threads' entries of
        // `counts` share cache lines, which the points' every increment
        // would bounce between them.
        LatticeStats stat;
        for (;;) {
            const size_t p = nextPass.fetch_add(1, std::memory_order_relaxed);
            if (p >= passes.size())
                break;
            WalkPass(frame, passes[p], jLow, jHigh, [&](int64_t phase, int64_t j, const Residue& residue) {
                ++stat.points;
                const int64_t from = std::max(phase - reach, frame.windowLow);
                uint32_t i = listing.bucket[static_cast<size_t>(static_cast<uint64_t>(from - frame.windowLow) >>
                                                                listing.bucketShift)];
                for (; i < m && rects[i].low < phase + margin; ++i) {
                    const ListedRectangle& rect = rects[i];
                    if (rect.low <= phase - reach || rect.high - phase <= -margin ||
                        !(j0 - j <= rect.s && rect.s < j1 - j))
                        continue;
                    bool in = phase - rect.low >= margin && rect.high - phase >= margin;
                    if (!in) {
                        ++stat.nearTies;
                        in = InPiece(rect.value, 0, 0, PointK(frame, residue, j, rect.s));
                    }
                    if (in) {
                        const uint64_t block = static_cast<uint64_t>(j + rect.s - j0);
                        hits.push_back(block << BlockShift | uint64_t{residue.rank} << ListedHits::RectangleBits | i);
                        ++count[block];
                    }
                }
            });
        }
        counts[t] = stat;
    };
    RunWorkers(threads, [&](unsigned t, std::stop_token) { generate(t); }, {});

    const std::vector<size_t> blockStart = CountingScatter(
        out.hits, perBlock, threads, blocks, [&](size_t t) -> const BigVector<uint64_t>& { return runs[t]; },
        [](uint64_t hit) { return static_cast<size_t>(hit >> BlockShift); }, InParallel(threads));
    constexpr size_t BlocksPerTask = 64;
    std::atomic<size_t> nextBlock{0};
    RunWorkers(
        threads,
        [&](unsigned, std::stop_token) {
            for (;;) {
                const size_t b0 = nextBlock.fetch_add(BlocksPerTask, std::memory_order_relaxed);
                if (b0 >= blocks)
                    break;
                for (size_t b = b0; b < std::min(blocks, b0 + BlocksPerTask); ++b)
                    std::sort(out.hits.begin() + static_cast<ptrdiff_t>(blockStart[b]),
                              out.hits.begin() + static_cast<ptrdiff_t>(blockStart[b + 1]));
            }
        },
        {});
    if (stats != nullptr) {
        *stats = LatticeStats{};
        stats->basis = frame.basis.k;
        stats->rectangles = m;
        for (const LatticeStats& c : counts) {
            stats->points += c.points;
            stats->nearTies += c.nearTies;
        }
    }
}

Hit UnpackHit(const ListingFrame& listing, const ListedHits& hits, uint64_t packed)
{
    constexpr int BlockShift = ListedHits::RankBits + ListedHits::RectangleBits;
    const uint64_t block = hits.firstBlock + (packed >> BlockShift);
    const uint32_t rank = static_cast<uint32_t>(packed >> ListedHits::RectangleBits) & ((1u << ListedHits::RankBits) - 1);
    const uint32_t rectangle = static_cast<uint32_t>(packed) & ((1u << ListedHits::RectangleBits) - 1);
    return {block * lattice::Period + listing.frame.offsets[rank], listing.byLow[rectangle].value, listing.last9[rank]};
}

namespace {

// Blocks a listing piece spans: about 220 hits a block, 8 bytes each. The
// lattice's shifts span 3923 blocks in the listing's usual basis, and the
// points a hit costs shrink with (piece + 3923) / piece: 4096 blocks list
// 40% faster than 2048 on one thread, and 13% faster than 3072. On two
// threads 3072 lists as fast as 4096 (1.69 s and 1.67 s for 10^14 K at
// 10^18, side by side) in 56 MB rather than 60, and 2048 takes 1.32 times
// as long; on more threads the output, not the pieces, sets the pace, and
// 2048 keeps the memory (two pieces and the threads' runs) near 50 MB.
uint64_t PieceBlocks(unsigned threads)
{
    return threads <= 1 ? 4096 : threads == 2 ? 3072 : 2048;
}

// Hands a piece's hits on, a batch at a time.
bool DeliverPiece(const ListingFrame& frame, const ListedHits& piece, uint64_t end, const HitDelivery& deliver)
{
    constexpr size_t Batch = 4096;
    Hit batch[Batch];
    size_t count = 0;
    for (const uint64_t packed : piece.hits) {
        batch[count++] = UnpackHit(frame, piece, packed);
        if (count == Batch) {
            if (!deliver(std::span<const Hit>(batch, count), batch[count - 1].k + 1))
                return false;
            count = 0;
        }
    }
    return deliver(std::span<const Hit>(batch, count), end);
}

} // namespace

bool ListBlocksByLattice(uint64_t firstBlock, uint64_t endBlock, unsigned threads, const HitDelivery& deliver,
                         const ListPoll& poll, const Origin& origin)
{
    if (firstBlock >= endBlock)
        return true;
    threads = std::clamp(threads, 1u, lattice::MaxThreads);
    const uint64_t first = firstBlock, end = endBlock;
    const uint64_t piece = std::min(PieceBlocks(threads), end - first);
    const std::shared_ptr<const ListingFrame> frame = MakeListingFrame(piece, threads, {}, origin);
    if (poll && !poll())
        return false;
    // Two sets of runs: the producer fills one while the consumer hands the
    // other's hits on.
    ListedHits sets[2];
    std::vector<BigVector<uint64_t>> runs; // the producer's alone
    const auto pieceEnd = [&](uint64_t i) { return std::min(end, first + (i + 1) * piece); };
    return RunPipeline<ListedHits>(
        (end - first + piece - 1) / piece, sets,
        [&](uint64_t i, ListedHits& set) { ListBlocks(*frame, first + i * piece, pieceEnd(i), threads, set, runs); },
        [&](uint64_t i, ListedHits& set) { return DeliverPiece(*frame, set, pieceEnd(i) * lattice::Period, deliver); },
        poll);
}

} // namespace torvane::detail
