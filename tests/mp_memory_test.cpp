// The library's memory for GMP and MPFR (src/numeric/mp_memory.h), in a
// process with one copy of the engine (the tests that also link
// torvane-range's parts hold a second, in libtorvane, whose functions
// would be GMP's instead): installed for the whole process, every call of
// the engine's inside a section, and memory running out inside MPFR an
// error, never GMP's abort.
#include "certify.h"
#include "dispatch.h"
#include "mp_memory.h"
#include "torvane/torvane.hpp"
#include "wide_sums.h"

#include <gtest/gtest.h>

#include <gmp.h>
#include <mpfr.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A sanitizer's allocator takes its memory its own way (shadow memory,
// terabytes of address space reserved): a cap on the address space says
// nothing of malloc's there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The library's functions are GMP's for the whole process.
TEST(MpMemory, IsGmpsAllocatorInThisProcess)
{
    EXPECT_TRUE(torvane::detail::MpMemoryInstalled());
    void* (*allocate)(size_t) = nullptr;
    mp_get_memory_functions(&allocate, nullptr, nullptr);
    void* block = allocate(100);
    EXPECT_NE(block, nullptr);
    void (*release)(void*, size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(block, 100);
}

// Every road that calls GMP or MPFR calls it inside a section, where memory
// that runs out is an exception, not GMP's abort: not one allocation of
// theirs outside a section while the engine counts, lists and finds the
// n-th of each ends on each road, with the MPFR decisions of certified
// digits. (The first calls of the process make the engine's constants:
// the arrangements' ends, the continued fractions, the floor sums' chain.)
TEST(MpMemory, EveryCallOfTheEngineIsInsideASection)
{
    using namespace torvane::detail;
    const uint64_t before = MpAllocationsOutsideSections();
    const auto ask = [](Asked asked, Ends ends, Road road, uint128 from, uint128 below) {
        Query query;
        query.asked = asked;
        query.ends = ends;
        query.road = road;
        query.from = from;
        query.below = below;
        query.threads = 3;
        query.n = 5000;
        uint128 listed = 0;
        query.deliverWide = [&](std::span<const WideHit> hits, uint128) {
            listed += hits.size();
            return true;
        };
        const Answer answer = Dispatch(query);
        EXPECT_EQ(answer.outcome, Outcome::Done);
        return asked == Asked::Listing ? listed : asked == Asked::Count ? answer.count : answer.hit.k;
    };
    constexpr uint64_t T = torvane::last_nine_period;
    for (const Road road : {Road::Walk, Road::Lattice}) {
        SCOPED_TRACE(road == Road::Walk ? "walk" : "lattice");
        EXPECT_EQ(ask(Asked::Count, Ends::First, road, 999000000, 1000000000),
                  ask(Asked::Listing, Ends::First, road, 999000000, 1000000000));
        EXPECT_EQ(ask(Asked::Count, Ends::Both, road, 1, 300 * T), ask(Asked::Listing, Ends::Both, road, 1, 300 * T));
        EXPECT_EQ(ask(Asked::Count, Ends::Last, road, 1, 2 * T), ask(Asked::Listing, Ends::Last, road, 1, 2 * T));
    }
    EXPECT_GT(ask(Asked::Count, Ends::First, Road::Lattice, 1, UINT64_MAX), 0u);
    EXPECT_GT(ask(Asked::Nth, Ends::Both, Road::Auto, 1, UINT64_MAX), 0u);
    EXPECT_GT(ask(Asked::Nth, Ends::First, Road::Auto, 1, UINT64_MAX), 0u);
    // Past 2^64: every ends and road in a window, the first nine's sums on
    // 320 bits, a class of the both-ends sums, digits decided by MPFR.
    const uint128 high = uint128{1} << 100;
    for (const Road road : {Road::Walk, Road::Lattice}) {
        SCOPED_TRACE(road == Road::Walk ? "walk, past 2^64" : "lattice, past 2^64");
        EXPECT_EQ(ask(Asked::Count, Ends::First, road, high, high + 1000000),
                  ask(Asked::Listing, Ends::First, road, high, high + 1000000));
        EXPECT_EQ(ask(Asked::Count, Ends::Both, road, high, high + 300 * T),
                  ask(Asked::Listing, Ends::Both, road, high, high + 300 * T));
        EXPECT_EQ(ask(Asked::Count, Ends::Last, road, high, high + 2 * T),
                  ask(Asked::Listing, Ends::Last, road, high, high + 2 * T));
    }
    EXPECT_GT(ask(Asked::Count, Ends::First, Road::Auto, 1, torvane::uint128_max), 0u);
    EXPECT_GT(ask(Asked::Nth, Ends::Both, Road::Auto, high, high + UINT64_MAX), 0u);
    if (HaveBothSums()) {
        const BothSumsClasses classes(high, torvane::uint128_max, 2);
        EXPECT_GT(classes.Count(7, 8, 2).count, 0u);
    }
    EXPECT_NE(CertifiedFirstNine(1000000077331).precision, 0u); // decided by MPFR
    EXPECT_EQ(torvane::first_nine(100), torvane::first_nine(100)); // F(K) itself, by GMP
    EXPECT_EQ(MpAllocationsOutsideSections(), before);
}

// Certified digits that need MPFR, with the memory cut ever shorter: in a
// child whose address space is capped and whose heap is used up but for
// one free block of `room` bytes (blocks of every size taken until malloc
// fails), the digits are the true ones or the
// library's out_of_memory, never GMP's abort, for rooms from less than the
// reserve a section sets aside to more than it needs; and at some rooms
// memory runs short inside MPFR, where the reserve carries the call
// through. The child's MPFR caches are dropped first, so that it computes
// its constants anew, as a fresh thread does.
TEST(MpMemory, TooLittleMemoryIsAnErrorNeverAnAbort)
{
    if (Sanitized)
        GTEST_SKIP() << "a sanitizer's allocator does not heed a cap on the address space";
    constexpr uint64_t K = 1000000077331; // the fast path cannot decide its digits
    ASSERT_NE(torvane::detail::CertifiedFirstNine(K).precision, 0u);
    const uint32_t truth = torvane::first_nine(K);
    const size_t reserve = torvane::detail::MpSection::ReserveFor(192);
    int errors = 0, results = 0, carried = 0;
    for (size_t room = reserve - 4096; room <= reserve + 12288; room += 512) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            mpfr_free_cache();
            std::vector<void*> blocks;
            blocks.reserve(1 << 16);
            // A cap a megabyte above what is mapped now: the heap then
            // grows by little before malloc fails.
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
            setrlimit(RLIMIT_AS, &limit);
            // Where the cap is not heeded (qemu's user mode keeps it from
            // the host), 64 MB more are had, and there is nothing to try.
            if (void* volatile beyond = std::malloc(64 << 20)) {
                std::free(beyond);
                _exit(write(ends[1], "s-", 2) == 2 ? 0 : 9);
            }
            // volatile: a block never used would be no call at all.
            void* volatile spare = std::malloc(room);
            // Blocks of every size class until none is left, so that no
            // small free chunk serves MPFR either.
            for (size_t size = 4000; size >= 8; size -= size > 1024 ? 512 : 8)
                while (blocks.size() < blocks.capacity()) {
                    void* block = std::malloc(size);
                    if (block == nullptr)
                        break;
                    blocks.push_back(block);
                }
            std::free(spare);
            const uint64_t before = torvane::detail::MpReservesGivenBack();
            char outcome = 'e';
            try {
                outcome = torvane::first_nine(K) == truth ? 'r' : 'w';
            } catch (const torvane::out_of_memory&) {
                outcome = 'm';
            } catch (...) {
            }
            const char report[2] = {outcome, torvane::detail::MpReservesGivenBack() > before ? 'c' : '-'};
            _exit(write(ends[1], report, 2) == 2 ? 0 : 9);
        }
        close(ends[1]);
        char report[2] = {'?', '?'};
        const ssize_t got = read(ends[0], report, 2);
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "room " << room << ": status " << status;
        ASSERT_EQ(got, 2);
        if (report[0] == 's')
            GTEST_SKIP() << "a cap on the address space is not heeded here (as under qemu's user mode)";
        ASSERT_TRUE(report[0] == 'r' || report[0] == 'm') << "room " << room << ": " << report[0];
        errors += report[0] == 'm';
        results += report[0] == 'r';
        carried += report[1] == 'c';
    }
    EXPECT_GT(errors, 0) << "memory never ran out";
    EXPECT_GT(results, 0) << "memory never sufficed";
    EXPECT_GT(carried, 0) << "memory never ran short inside MPFR";
}

} // namespace
