// The range walk: workers take units of a few period blocks in order from a
// shared count (ordered_units.h), each walks the one list of a period's
// candidates for all of its blocks at once, and the calling thread hands
// each block's hits on once every earlier block is done. A worker does not
// start a unit more than a few units past the one being handed on, so the
// results waiting are few and small.
#include "block_walk.h"

#include "candidates.h"
#include "certify.h"
#include "first_nine.h"
#include "ordered_units.h"
#include "period_list.h"
#include "search.h"

#include <algorithm>

namespace torvane::detail {
namespace {

// A part [from, below) of one block.
struct BlockPart {
    uint64_t from;
    uint64_t below;
};

// The hits of several blocks' parts at once. The list is taken a chunk at a
// time, and each chunk, fresh in the cache, serves every block before the
// next is read: the threads then share memory bandwidth for a sixteenth of
// the list's bytes per block.
std::vector<std::vector<Hit>> PartsHits(const BlockPart* parts, size_t count, const Origin& origin)
{
    const uint64_t g0 = origin.g[0];
    constexpr size_t Chunk = 2048; // 24 KB of the list
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const std::vector<uint64_t>& phases = ThePeriodPhases();
    std::vector<uint64_t> base(count), lo(count), width(count), blockPhase(count);
    std::vector<std::vector<uint32_t>> survivors(count);
    for (size_t b = 0; b < count; ++b) {
        base[b] = parts[b].from / LastNinePeriod * LastNinePeriod;
        lo[b] = parts[b].from - base[b];
        width[b] = parts[b].below - parts[b].from;
        blockPhase[b] = FirstNinePhaseLess(base[b], g0);
    }
    for (size_t start = 0; start < offsets.size(); start += Chunk) {
        const size_t end = std::min(start + Chunk, offsets.size());
        for (size_t b = 0; b < count; ++b) {
            // The range and the second stage only for the tenth the first
            // stage lets through: one rarely taken branch per candidate.
            for (size_t i = start; i < end; ++i) {
                if (!MayBePandigitalFirst6(blockPhase[b] + phases[i]))
                    continue;
                const uint32_t offset = offsets[i];
                if (offset - lo[b] < width[b] && MayBePandigitalFirst9(FirstNinePhaseLess(base[b] + offset, g0)))
                    survivors[b].push_back(offset);
            }
        }
    }
    std::vector<std::vector<Hit>> results(count);
    for (size_t b = 0; b < count; ++b) {
        std::sort(survivors[b].begin(), survivors[b].end());
        for (const uint32_t offset : survivors[b]) {
            const uint64_t k = base[b] + offset;
            const uint32_t first9 = CertifiedFirstNineAt(origin, k).first9;
            if (IsPandigital9(first9))
                results[b].push_back({k, first9, LastNineAtOffset(offset)});
        }
    }
    return results;
}

// Blocks per unit of work: enough to reuse each chunk of the list many
// times, few enough that a range of some blocks still spreads over threads.
constexpr uint64_t BlocksPerUnit = 16;

} // namespace

bool WalkBlocks(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver, const ListPoll& poll,
                const Origin& origin)
{
    if (from >= below)
        return true;
    threads = std::max(1u, threads);
    const uint64_t firstBlock = from / LastNinePeriod;
    const uint64_t blocks = (below - 1) / LastNinePeriod - firstBlock + 1;
    const auto blockPart = [&](uint64_t index) {
        const uint64_t base = (firstBlock + index) * LastNinePeriod;
        return BlockPart{std::max(from, base), below - base > LastNinePeriod ? base + LastNinePeriod : below};
    };
    // Units of up to BlocksPerUnit blocks, but at least one per thread (the
    // units take no more threads than there are of them).
    const uint64_t perUnit = std::max<uint64_t>(1, std::min(BlocksPerUnit, blocks / threads));
    const uint64_t units = (blocks + perUnit - 1) / perUnit;
    using Results = std::vector<std::vector<Hit>>;
    return RunOrderedUnits<Results>(
        units, threads,
        [&](uint64_t unit, Results& results) {
            std::vector<BlockPart> parts;
            for (uint64_t index = unit * perUnit; index < std::min(blocks, (unit + 1) * perUnit); ++index)
                parts.push_back(blockPart(index));
            results = PartsHits(parts.data(), parts.size(), origin);
        },
        [&](uint64_t unit, Results& results) {
            bool more = true;
            for (size_t i = 0; i < results.size() && more; ++i)
                more = deliver(results[i], blockPart(unit * perUnit + i).below) && (i + 1 == results.size() || !poll || poll());
            return more;
        },
        poll);
}

} // namespace torvane::detail
