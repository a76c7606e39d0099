// Ranges: the partial blocks at the ends by the block walk, the whole blocks
// between by the lattice where that is faster. A listing by the lattice goes
// a piece of blocks at a time: one thread computes the next piece on all the
// workers while the calling thread merges the pieces' runs and hands their
// hits on, so that at most two pieces are ever held (pipeline.h).
#include "range.h"

#include "candidates.h"
#include "ends.h"
#include "lattice.h"
#include "pipeline.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

namespace torvane::detail {
namespace {

constexpr uint64_t Period = LastNinePeriod;

// The whole blocks of [from, below): first <= j < end, empty (0, 0) when
// there are none.
struct WholeBlocks {
    uint64_t first;
    uint64_t end;
};

WholeBlocks WholeBlocksOf(uint64_t from, uint64_t below)
{
    const uint64_t first = from / Period + (from % Period != 0 ? 1 : 0);
    const uint64_t end = below / Period;
    return first < end ? WholeBlocks{first, end} : WholeBlocks{0, 0};
}

// Measured on this project's machines (docs/how-it-works.md and
// docs/performance.md): a block by the walk costs about 1.8 ms on one
// thread and 0.25 ms on 15; the lattice's count about
// 0.25 s whatever the range below some thousand blocks (0.09 s on 15
// threads), its listing about 0.18 s (0.10 s) and then little a block. The
// walk spreads over threads from the start, the lattice's fixed part less,
// so the crossings move up with the threads: a count's from about 125
// blocks on one thread to 160, 190, 240 and 320 on 2, 4, 8 and 15, close to
// the cube root of the threads times the first; a listing's from about 100
// to 400 on 15, close to the square root.
constexpr double CountCrossoverBlocks = 125;
constexpr double ListCrossoverBlocks = 100;

uint64_t Crossover(double oneThread, double exponent, unsigned threads)
{
    return static_cast<uint64_t>(oneThread * std::pow(static_cast<double>(std::max(1u, threads)), exponent));
}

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

// The lattice's walks share their work among at most this many threads:
// beyond it a count gains nothing measurable, a listing is paced by its
// output, and each thread's share of a piece's bookkeeping would push a
// listing past 64 MB (70 MB at 1024 threads, 55 MB at 256).
constexpr unsigned MaxLatticeThreads = 64;

unsigned LatticeThreads(unsigned threads)
{
    return std::min(std::max(1u, threads), MaxLatticeThreads);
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

bool ListWholeBlocks(uint64_t first, uint64_t end, unsigned threads, const HitDelivery& deliver,
                     const std::function<bool()>& poll)
{
    const uint64_t piece = std::min(PieceBlocks(threads), end - first);
    const std::shared_ptr<const ListingFrame> frame = MakeListingFrame(piece, threads);
    // Two sets of runs: the producer fills one while the consumer hands the
    // other's hits on.
    ListedHits sets[2];
    std::vector<BigVector<uint64_t>> runs; // the producer's alone
    const auto pieceEnd = [&](uint64_t i) { return std::min(end, first + (i + 1) * piece); };
    return RunPipeline<ListedHits>(
        (end - first + piece - 1) / piece, sets,
        [&](uint64_t i, ListedHits& set) { ListBlocks(*frame, first + i * piece, pieceEnd(i), threads, set, runs); },
        [&](uint64_t i, ListedHits& set) { return DeliverPiece(*frame, set, pieceEnd(i) * Period, deliver); }, poll);
}

uint64_t WalkCount(uint64_t from, uint64_t below, unsigned threads, const std::function<bool(double)>& poll,
                   bool* finished)
{
    uint64_t count = 0;
    uint64_t reached = from;
    *finished = WalkBlocks(
        from, below, threads,
        [&](std::span<const Hit> hits, uint64_t at) {
            count += hits.size();
            reached = at;
            return true;
        },
        [&] {
            return !poll || poll(static_cast<double>(reached - from) / static_cast<double>(std::max<uint64_t>(1, below - from)));
        });
    return count;
}

} // namespace

Road CountRoad(uint64_t from, uint64_t below, unsigned threads)
{
    const WholeBlocks whole = WholeBlocksOf(from, below);
    return whole.end - whole.first >= Crossover(CountCrossoverBlocks, 1.0 / 3, threads) ? Road::Lattice : Road::Walk;
}

Road ListRoad(uint64_t from, uint64_t below, unsigned threads)
{
    const WholeBlocks whole = WholeBlocksOf(from, below);
    return whole.end - whole.first >= Crossover(ListCrossoverBlocks, 0.5, threads) ? Road::Lattice : Road::Walk;
}

std::optional<uint64_t> CountRange(uint64_t from, uint64_t below, unsigned threads,
                                   const std::function<bool(double)>& poll, Road road, Ends hitEnds)
{
    if (from >= below)
        return 0;
    if (hitEnds != Ends::Both)
        return CountOneEnd(hitEnds, from, below, threads, poll, road);
    bool finished = true;
    if (road == Road::Auto)
        road = CountRoad(from, below, threads);
    const WholeBlocks whole = WholeBlocksOf(from, below);
    if (road == Road::Walk || whole.first == whole.end) {
        const uint64_t count = WalkCount(from, below, threads, poll, &finished);
        return finished ? std::optional<uint64_t>(count) : std::nullopt;
    }
    const auto walkEnds = [&] {
        bool done = true;
        return WalkCount(from, whole.first * Period, 1, {}, &done) + WalkCount(whole.end * Period, below, 1, {}, &done);
    };
    if (threads < 2) {
        const uint64_t ends = walkEnds();
        const std::optional<uint64_t> middle = CountBlocksByLattice(whole.first, whole.end, 1, {}, nullptr, poll);
        return middle ? std::optional<uint64_t>(ends + *middle) : std::nullopt;
    }
    // The two partial blocks on a thread of their own while the lattice
    // counts. That thread also makes the period's lists on its way (about
    // 20 ms), which the lattice needs only for its residues, made beside its
    // intervals. The ends take milliseconds and are not stopped: a stop
    // asked for ends the lattice, then the ends are waited for.
    uint64_t ends = 0;
    std::exception_ptr endsFailure;
    std::optional<uint64_t> middle;
    {
        std::jthread endWalks([&] {
            BlockSignalsInThisThread();
            try {
                ends = walkEnds();
            } catch (...) {
                endsFailure = std::current_exception();
            }
        });
        middle = CountBlocksByLattice(whole.first, whole.end, LatticeThreads(threads), {}, nullptr, poll);
    }
    if (endsFailure)
        std::rethrow_exception(endsFailure);
    if (!middle)
        return std::nullopt;
    return ends + *middle;
}

bool ListRange(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
               const std::function<bool()>& poll, Road road, Ends hitEnds)
{
    const auto polled = [&] { return !poll || poll(); };
    if (from >= below)
        return true;
    if (hitEnds != Ends::Both)
        return ListOneEnd(hitEnds, from, below, threads, deliver, polled, road);
    if (road == Road::Auto)
        road = ListRoad(from, below, threads);
    const WholeBlocks whole = WholeBlocksOf(from, below);
    if (road == Road::Walk || whole.first == whole.end)
        return WalkBlocks(from, below, threads, deliver, polled);
    return WalkBlocks(from, whole.first * Period, threads, deliver, polled) &&
           ListWholeBlocks(whole.first, whole.end, LatticeThreads(threads), deliver, polled) &&
           WalkBlocks(whole.end * Period, below, threads, deliver, polled);
}

} // namespace torvane::detail
