// The range walk: workers take units of a few period blocks in order from a
// shared count, each walks the one list of a period's candidates for all of
// its blocks at once, and the calling thread hands each block's hits on
// once every earlier block is done. A worker does not start a unit more than
// a few units past the one being handed on, so the results waiting are few
// and small.
#include "block_walk.h"

#include "candidates.h"
#include "certify.h"
#include "period_list.h"
#include "signals.h"
#include "first_nine.h"
#include "search.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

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
std::vector<std::vector<Hit>> PartsHits(const BlockPart* parts, size_t count)
{
    constexpr size_t Chunk = 2048; // 24 KB of the list
    const std::vector<uint32_t>& offsets = ThePeriodOffsets();
    const std::vector<uint64_t>& phases = ThePeriodPhases();
    std::vector<uint64_t> base(count), lo(count), width(count), blockPhase(count);
    std::vector<std::vector<uint32_t>> survivors(count);
    for (size_t b = 0; b < count; ++b) {
        base[b] = parts[b].from / LastNinePeriod * LastNinePeriod;
        lo[b] = parts[b].from - base[b];
        width[b] = parts[b].below - parts[b].from;
        blockPhase[b] = FirstNinePhase(base[b]);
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
                if (offset - lo[b] < width[b] && MayBePandigitalFirst9(FirstNinePhase(base[b] + offset)))
                    survivors[b].push_back(offset);
            }
        }
    }
    std::vector<std::vector<Hit>> results(count);
    for (size_t b = 0; b < count; ++b) {
        std::sort(survivors[b].begin(), survivors[b].end());
        for (const uint32_t offset : survivors[b]) {
            const uint64_t k = base[b] + offset;
            const uint32_t first9 = CertifiedFirstNine(k).first9;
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

bool WalkBlocks(uint64_t from, uint64_t below, unsigned threads, const HitDelivery& deliver,
                const std::function<bool()>& poll)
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
    // Units of up to BlocksPerUnit blocks, but at least one per thread; no
    // more threads than units.
    const uint64_t perUnit = std::max<uint64_t>(1, std::min(BlocksPerUnit, blocks / threads));
    const uint64_t units = (blocks + perUnit - 1) / perUnit;
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, units));
    const uint64_t lookahead = 2 * uint64_t{threads} + 2;

    std::mutex mutex;
    std::condition_variable workDone;
    std::condition_variable roomFreed;
    std::map<uint64_t, std::vector<std::vector<Hit>>> done;
    uint64_t nextToTake = 0;
    uint64_t nextToDeliver = 0;
    bool stopping = false;

    std::exception_ptr failure;
    const auto walkUnits = [&] {
        std::vector<BlockPart> parts;
        for (;;) {
            uint64_t unit;
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomFreed.wait(lock, [&] { return stopping || nextToTake >= units || nextToTake < nextToDeliver + lookahead; });
                if (stopping || nextToTake >= units)
                    return;
                unit = nextToTake++;
            }
            parts.clear();
            for (uint64_t index = unit * perUnit; index < std::min(blocks, (unit + 1) * perUnit); ++index)
                parts.push_back(blockPart(index));
            std::vector<std::vector<Hit>> results = PartsHits(parts.data(), parts.size());
            {
                std::lock_guard<std::mutex> lock(mutex);
                done.emplace(unit, std::move(results));
            }
            workDone.notify_all();
        }
    };
    // A worker that fails (no memory) stops the walk; the error goes to the
    // caller once every worker is joined.
    const auto work = [&] {
        BlockSignalsInThisThread();
        try {
            walkUnits();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
            roomFreed.notify_all();
            workDone.notify_all();
        }
    };
    const auto stopAndJoin = [&](std::vector<std::thread>& workers) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        roomFreed.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads);
        for (uint32_t i = 0; i < threads; ++i)
            workers.emplace_back(work);
    } catch (...) {
        stopAndJoin(workers);
        throw;
    }

    // deliver and poll are the caller's: whatever they throw stops the
    // workers, and reaches the caller once every worker is joined.
    bool finished = true;
    try {
        while (nextToDeliver < units) {
            std::vector<std::vector<Hit>> results;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!workDone.wait_for(lock, std::chrono::milliseconds(50),
                                       [&] { return done.count(nextToDeliver) != 0 || failure; })) {
                    lock.unlock();
                    if (!poll()) {
                        finished = false;
                        break;
                    }
                    continue;
                }
                if (failure) {
                    finished = false;
                    break;
                }
                const auto it = done.find(nextToDeliver);
                results = std::move(it->second);
                done.erase(it);
            }
            bool more = true;
            for (size_t i = 0; i < results.size() && more; ++i)
                more = deliver(results[i], blockPart(nextToDeliver * perUnit + i).below) && poll();
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++nextToDeliver;
            }
            roomFreed.notify_all();
            if (!more) {
                finished = false;
                break;
            }
        }
    } catch (...) {
        stopAndJoin(workers);
        throw;
    }
    stopAndJoin(workers);
    if (failure)
        std::rethrow_exception(failure);
    return finished;
}

} // namespace torvane::detail
