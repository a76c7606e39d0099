// The range walk: workers take period blocks in order from a shared count,
// each walks the one list of a period's candidates, and the calling thread
// hands each block's hits on once every earlier block is done. A worker does not start a block more than Lookahead blocks past
// the one being handed on, so the results waiting are few and small.
#include "range_search.h"

#include "candidates.h"
#include "certify.h"
#include "first_nine.h"
#include "search.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// One period's candidate offsets, listed once by the engine, with the phase
// each adds to its block's: frac(o log10(phi)) = FirstNinePhase(o) -
// FirstNinePhase(0), within 6 units of 2^-64. A block then costs a load, an
// addition and the filter's first stage per candidate, where deriving the
// offsets afresh costs about five times that. 6.8 MB, shared by the threads.
struct PeriodList {
    std::vector<uint32_t> offsets;
    std::vector<uint64_t> phases;
};

void CollectOffsets(const uint32_t* offsets, uint32_t count, void* context)
{
    std::vector<uint32_t>& all = *static_cast<std::vector<uint32_t>*>(context);
    all.insert(all.end(), offsets, offsets + count);
}

PeriodList MakePeriodList()
{
    PeriodList list;
    list.offsets.reserve(600000);
    ForEachCandidateOffset(0, static_cast<uint32_t>(LastNinePeriod), nullptr, CollectOffsets, &list.offsets);
    const uint64_t origin = FirstNinePhase(0);
    list.phases.reserve(list.offsets.size());
    for (const uint32_t offset : list.offsets)
        list.phases.push_back(FirstNinePhase(offset) - origin);
    return list;
}

const PeriodList& ThePeriodList()
{
    static const PeriodList list = MakePeriodList(); // once, whatever the threads
    return list;
}

} // namespace

BlockResult BlockHits(uint64_t from, uint64_t below)
{
    const PeriodList& list = ThePeriodList();
    const uint64_t base = from / LastNinePeriod * LastNinePeriod;
    const uint64_t lo = from - base;
    const uint64_t width = below - from;
    const uint64_t blockPhase = FirstNinePhase(base);
    // The range and the second stage only for the tenth the first stage
    // lets through: one rarely taken branch per candidate.
    std::vector<uint32_t> survivors;
    for (size_t i = 0; i < list.offsets.size(); ++i) {
        if (!MayBePandigitalFirst6(blockPhase + list.phases[i]))
            continue;
        const uint32_t offset = list.offsets[i];
        if (offset - lo < width && MayBePandigitalFirst9(FirstNinePhase(base + offset)))
            survivors.push_back(offset);
    }
    std::sort(survivors.begin(), survivors.end());
    BlockResult result;
    for (const uint32_t offset : survivors) {
        const uint64_t k = base + offset;
        const CertifiedDigits first = CertifiedFirstNine(k);
        ++result.survivors;
        result.mpfrDecisions += first.precision != 0;
        if (IsPandigital9(first.first9))
            result.hits.push_back({k, first.first9, LastNineAtOffset(offset)});
    }
    return result;
}

bool SearchRange(uint64_t from, uint64_t below, uint32_t threads,
                 const std::function<bool(const BlockResult& result, uint64_t reached)>& deliver,
                 const std::function<bool()>& poll)
{
    if (from >= below)
        return true;
    const uint64_t firstBlock = from / LastNinePeriod;
    const uint64_t blocks = (below - 1) / LastNinePeriod - firstBlock + 1;
    const auto blockRange = [&](uint64_t index, uint64_t* start, uint64_t* end) {
        const uint64_t base = (firstBlock + index) * LastNinePeriod;
        *start = std::max(from, base);
        *end = below - base > LastNinePeriod ? base + LastNinePeriod : below;
    };
    const uint64_t lookahead = 2 * uint64_t{threads} + 2;

    std::mutex mutex;
    std::condition_variable workDone;
    std::condition_variable roomFreed;
    std::map<uint64_t, BlockResult> done;
    uint64_t nextToTake = 0;
    uint64_t nextToDeliver = 0;
    bool stopping = false;

    const auto work = [&] {
        for (;;) {
            uint64_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomFreed.wait(lock, [&] { return stopping || nextToTake >= blocks || nextToTake < nextToDeliver + lookahead; });
                if (stopping || nextToTake >= blocks)
                    return;
                index = nextToTake++;
            }
            uint64_t start, end;
            blockRange(index, &start, &end);
            BlockResult result = BlockHits(start, end);
            {
                std::lock_guard<std::mutex> lock(mutex);
                done.emplace(index, std::move(result));
            }
            workDone.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < threads; ++i)
        workers.emplace_back(work);

    bool finished = true;
    while (nextToDeliver < blocks) {
        BlockResult result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!workDone.wait_for(lock, std::chrono::milliseconds(50),
                                   [&] { return done.count(nextToDeliver) != 0; })) {
                lock.unlock();
                if (!poll()) {
                    finished = false;
                    break;
                }
                continue;
            }
            const auto it = done.find(nextToDeliver);
            result = std::move(it->second);
            done.erase(it);
        }
        uint64_t start, end;
        blockRange(nextToDeliver, &start, &end);
        const bool more = deliver(result, end);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++nextToDeliver;
        }
        roomFreed.notify_all();
        if (!more || !poll()) {
            finished = nextToDeliver == blocks;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    roomFreed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return finished;
}
