// A program built against an installed Torvane the way its users build one
// (find_package, or pkg-config), as C++17 and as C++20, for
// library_install_test.py to run. It prints what the library answers, one
// fact a line, and the test checks the lines against the fixture and
// torvane-range:
//
//   standard N                __cplusplus, the standard it was built as
//   version V                 torvane::version()
//   count N                   count_hits(1, 10^12)
//   first_nine N              first_nine(329468)
//   first_nine_zero WHAT      what first_nine(0) throws, caught as the
//                             standard exception it is
//   first_nine_zero_as WHAT   and caught as a torvane::error
//   stopped RESULT N          for_each_hit(1, 10^12) stopped after its first
//                             batch with hits: its result and the hits taken
//                             (a take of std::span in C++20, of const Batch&
//                             in C++17)
//   hit K F L                 hits(1, 999999999), one line each
//   range K F L               hit_range(1, 999999999), one line each
//   thread I count N          count_hits(1, 10^12) from each of 8 threads at once,
//   thread I hit K F L        hits(1, 999999999) there,
//   thread I digits K F L     and first_nine(K), last_nine(K) of each of its hits
//   wide_count N              torvane::wide::count_hits(1, 10^12)
//   wide_max TEXT             torvane::to_string(uint128_max), read back by
//                             parse_uint128 (TEXT "unread" if it is not)
#include <torvane/torvane.hpp>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace {

constexpr uint64_t TenToTheTwelve = 1000000000000;
constexpr uint64_t SearchLimit = 999999999;

struct ThreadAnswers {
    uint64_t count = 0;
    std::vector<torvane::Hit> hits;
    std::vector<torvane::Hit> digits;
};

void PrintHit(const char* prefix, const torvane::Hit& hit)
{
    std::printf("%s %llu %u %u\n", prefix, static_cast<unsigned long long>(hit.k), static_cast<unsigned>(hit.first9),
                static_cast<unsigned>(hit.last9));
}

} // namespace

int main()
{
    std::printf("standard %ld\n", static_cast<long>(__cplusplus));
    std::printf("version %s\n", torvane::version().c_str());
    std::printf("count %llu\n", static_cast<unsigned long long>(torvane::count_hits(1, TenToTheTwelve)));
    std::printf("first_nine %u\n", static_cast<unsigned>(torvane::first_nine(329468)));
    std::printf("wide_count %s\n", torvane::to_string(torvane::wide::count_hits(1, TenToTheTwelve)).c_str());
    const std::string max = torvane::to_string(torvane::uint128_max);
    std::printf("wide_max %s\n", torvane::parse_uint128(max) == torvane::uint128_max ? max.c_str() : "unread");
    try {
        torvane::first_nine(0);
        std::printf("first_nine_zero nothing\n");
    } catch (const std::invalid_argument&) {
        std::printf("first_nine_zero invalid_argument\n");
    } catch (...) {
        std::printf("first_nine_zero other\n");
    }
    try {
        torvane::first_nine(0);
        std::printf("first_nine_zero_as nothing\n");
    } catch (const torvane::error& e) {
        std::printf("first_nine_zero_as %s\n", e.what()[0] != '\0' ? "torvane::error" : "torvane::error_no_message");
    } catch (...) {
        std::printf("first_nine_zero_as other\n");
    }
    size_t taken = 0;
#if __cplusplus >= 202002L
    const bool whole = torvane::for_each_hit(1, TenToTheTwelve, [&](std::span<const torvane::Hit> batch) {
#else
    const bool whole = torvane::for_each_hit(1, TenToTheTwelve, [&](const torvane::Batch& batch) {
#endif
        taken += batch.size();
        return batch.empty();
    });
    std::printf("stopped %s %zu\n", whole ? "true" : "false", taken);
    for (const torvane::Hit& hit : torvane::hits(1, SearchLimit))
        PrintHit("hit", hit);
    for (const torvane::Hit& hit : torvane::hit_range(1, SearchLimit))
        PrintHit("range", hit);

    std::vector<ThreadAnswers> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&answers, i] {
            ThreadAnswers& mine = answers[i];
            mine.count = torvane::count_hits(1, TenToTheTwelve, 2);
            mine.hits = torvane::hits(1, SearchLimit, 1);
            for (const torvane::Hit& hit : mine.hits)
                mine.digits.push_back({hit.k, torvane::first_nine(hit.k), torvane::last_nine(hit.k)});
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::string prefix = "thread " + std::to_string(i);
        std::printf("%s count %llu\n", prefix.c_str(), static_cast<unsigned long long>(answers[i].count));
        for (const torvane::Hit& hit : answers[i].hits)
            PrintHit((prefix + " hit").c_str(), hit);
        for (const torvane::Hit& hit : answers[i].digits)
            PrintHit((prefix + " digits").c_str(), hit);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
