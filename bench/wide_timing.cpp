// One call of the public interface past 2^64 (or its 64-bit counterpart),
// on one thread unless told, for hyperfine to time side by side with the
// others: the ratios of docs/how-it-works.md's costs past 2^64 are of these
// runs. It prints what the call answered, so that a run also shows it did
// the work.
//
//   wide_timing count both|first|last FROM BELOW [THREADS]
//   wide_timing count64 both|first|last FROM BELOW [THREADS]   (torvane::count_hits)
//   wide_timing nth both|first|last N FROM BELOW [THREADS]
//   wide_timing list both|first|last FROM BELOW [THREADS]      (the hits counted as they come)
//   wide_timing list64 both|first|last FROM BELOW [THREADS]
//
// Numbers are decimal, or a^b, with one more term +c or -c after it (c
// decimal or a power too): 2^64-1, 2^100+10^13, 1000000000000000000.
#include "torvane/torvane.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using torvane::uint128;

std::optional<uint128> Power(const std::string& text)
{
    const size_t caret = text.find('^');
    if (caret == std::string::npos)
        return torvane::parse_uint128(text);
    const std::optional<uint128> base = torvane::parse_uint128(text.substr(0, caret));
    const std::optional<uint128> exponent = torvane::parse_uint128(text.substr(caret + 1));
    if (!base || !exponent || *exponent > 128)
        return std::nullopt;
    uint128 v = 1;
    for (uint128 i = 0; i < *exponent; ++i) {
        if (*base != 0 && v > torvane::uint128_max / *base)
            return std::nullopt;
        v *= *base;
    }
    return v;
}

std::optional<uint128> Number(const std::string& text)
{
    const size_t sign = text.find_first_of("+-", 1);
    if (sign == std::string::npos)
        return Power(text);
    const std::optional<uint128> a = Power(text.substr(0, sign)), b = Power(text.substr(sign + 1));
    if (!a || !b)
        return std::nullopt;
    return text[sign] == '+' ? *a + *b : *a - *b;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: wide_timing count|count64|nth|list|list64 both|first|last [N] FROM BELOW [THREADS]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        Usage();
    const std::string what = argv[1];
    const std::optional<torvane::Ends> ends = torvane::parse_ends(argv[2]);
    if (!ends)
        Usage();
    int at = 3;
    std::optional<uint128> n;
    if (what == "nth") {
        n = Number(argv[at++]);
        if (!n || argc < 6)
            Usage();
    }
    const std::optional<uint128> from = Number(argv[at]), below = Number(argv[at + 1]);
    if (!from || !below)
        Usage();
    torvane::Options options;
    options.ends = *ends;
    options.threads = argc > at + 2 ? static_cast<unsigned>(std::atoi(argv[at + 2])) : 1;
    try {
        if (what == "count") {
            std::printf("%s\n", torvane::to_string(torvane::wide::count_hits(*from, *below, options)).c_str());
        } else if (what == "count64") {
            std::printf("%llu\n", static_cast<unsigned long long>(torvane::count_hits(
                                      static_cast<uint64_t>(*from), static_cast<uint64_t>(*below), options)));
        } else if (what == "nth") {
            const std::optional<torvane::wide::Hit> hit = torvane::wide::nth_hit(*n, *from, *below, options);
            std::printf("%s\n", hit ? torvane::to_string(hit->k).c_str() : "none");
        } else if (what == "list") {
            uint128 hits = 0;
            torvane::wide::for_each_hit(
                *from, *below,
                [&](const torvane::wide::Batch& batch) {
                    hits += batch.size();
                    return true;
                },
                options);
            std::printf("%s\n", torvane::to_string(hits).c_str());
        } else if (what == "list64") {
            uint64_t hits = 0;
            torvane::for_each_hit(
                static_cast<uint64_t>(*from), static_cast<uint64_t>(*below),
                [&](const torvane::Batch& batch) {
                    hits += batch.size();
                    return true;
                },
                options);
            std::printf("%llu\n", static_cast<unsigned long long>(hits));
        } else {
            Usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wide_timing: %s\n", e.what());
        return 1;
    }
    return 0;
}
