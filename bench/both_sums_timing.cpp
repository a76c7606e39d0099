// A small timing program for the both-ends count by classes and floor sums
// (src/ends/both_sums.h): counts the classes [first, end) of a range and
// prints the count, the work done and the time it took, so that hyperfine
// can time it side by side with torvane-range's 64-bit count and the cost of
// all 567,168 classes can be projected from a few.
//   both_sums_timing FROM BELOW FIRST END [THREADS [DIRECT_BLOCKS [PIECE_LEVELS]]]
// Numbers in decimal or as 2^N, 10^N, either with -M or +M after it.
#include "both_sums.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace torvane::detail;

namespace {

// Reads decimal digits alone, left to right. An empty string, a sign or a space throws, so Parse
// can hand over whatever lies around its separators and have stray characters refused here.
K128 ParsePlain(const std::string& s)
{
    if (s.empty())
        throw std::invalid_argument("an empty number");
    K128 v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            throw std::invalid_argument("not a number: " + s);
        // A product past 2^128 - 1 wraps, and the wrapped value is below v * 10, so dividing by 10
        // gives less than v. Without a wrap the division gives back exactly v, as the added digit
        // is at most 9: v = 1 and '2' make 12, and 12 / 10 is 1.
        const K128 next = v * 10 + static_cast<unsigned>(c - '0');
        if (next / 10 != v)
            throw std::invalid_argument("past 2^128 - 1: " + s);
        v = next;
    }
    return v;
}

// Splits the text at its first sign, works out the head as a plain number or a power, then applies
// the one term after the sign. That term goes to ParsePlain, so it can be neither a power nor
// followed by a second sign; a leading sign leaves an empty head, which throws.
K128 Parse(const std::string& s)
{
    const size_t sign = s.find_first_of("+-");
    const std::string head = s.substr(0, sign);
    K128 v;
    bool twoTo128 = false; // 2^128 itself, only as 2^128-M
    const size_t caret = head.find('^');
    if (caret == std::string::npos) {
        v = ParsePlain(head);
    } else {
        const K128 base = ParsePlain(head.substr(0, caret));
        const K128 power = ParsePlain(head.substr(caret + 1));
        v = 1;
        // 2^128 does not fit in a K128, so it is only remembered here and the loop is skipped,
        // leaving v at 1. Only this spelling counts: 4^64 throws in the loop.
        twoTo128 = base == 2 && power == 128;
        for (K128 i = 0; i < power && !twoTo128; ++i) {
            // Tested before multiplying, while the product can still be refused; base 0 is let
            // past because it would be the divisor.
            if (base != 0 && v > ~K128{0} / base)
                throw std::invalid_argument("past 2^128 - 1: " + s);
            v *= base;
        }
    }
    if (sign != std::string::npos) {
        const K128 rest = ParsePlain(s.substr(sign + 1));
        if (twoTo128) {
            if (s[sign] != '-' || rest == 0)
                throw std::invalid_argument("past 2^128 - 1: " + s);
            // Unsigned subtraction wraps modulo 2^128, so 2^128-1 gives the largest K128.
            return K128{0} - rest;
        }
        if (s[sign] == '-') {
            if (rest > v)
                throw std::invalid_argument("below 0: " + s);
            v -= rest;
        } else {
            if (v > ~K128{0} - rest)
                throw std::invalid_argument("past 2^128 - 1: " + s);
            v += rest;
        }
    }
    // A bare 2^128 must throw here, since v still holds 1.
    if (twoTo128)
        throw std::invalid_argument("past 2^128 - 1: " + s);
    return v;
}

std::string Decimal(K128 v)
{
    std::string s;
    // The digits come out lowest first, hence the insertion at the front; testing after the first
    // digit makes 0 print as "0".
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 8) {
        std::fprintf(stderr, "usage: %s FROM BELOW FIRST END [THREADS [DIRECT_BLOCKS [PIECE_LEVELS]]]\n", argv[0]);
        return 2;
    }
    try {
        const K128 from = Parse(argv[1]), below = Parse(argv[2]);
        const K128 first = Parse(argv[3]), end = Parse(argv[4]);
        const unsigned threads = argc > 5 ? static_cast<unsigned>(Parse(argv[5])) : 1;
        BothSumsTuning tuning;
        // A "-" keeps the default directBlocks, so that PIECE_LEVELS can be given without choosing
        // it.
        if (argc > 6 && std::string(argv[6]) != "-")
            tuning.directBlocks = static_cast<int64_t>(Parse(argv[6]));
        if (argc > 7)
            tuning.pieceLevels = static_cast<int>(Parse(argv[7]));
        // Bounds both numbers by the class count, so their later casts to uint32_t lose nothing.
        // first == end passes, which is why the divisions by classes below are guarded.
        if (end > BothEndsSums::Classes || first > end)
            throw std::invalid_argument("classes outside [0, 567168]");
        const auto start = std::chrono::steady_clock::now();
        const BothEndsSums sums(from, below, threads, tuning);
        const auto ready = std::chrono::steady_clock::now();
        BothSumsStats stats;
        const BothEndsSums::Progress p =
            sums.Count(static_cast<uint32_t>(first), static_cast<uint32_t>(end), threads, {}, &stats);
        const auto stop = std::chrono::steady_clock::now();
        const double setup = std::chrono::duration<double>(ready - start).count();
        const double counting = std::chrono::duration<double>(stop - ready).count();
        const double classes = static_cast<double>(end - first);
        std::printf("count %s of classes [%s, %s), run of %s blocks\n", Decimal(p.count).c_str(),
                    Decimal(first).c_str(), Decimal(end).c_str(), Decimal(sums.Blocks()).c_str());
        std::printf("setup %.3f s, counting %.3f s on %u threads: %.4f s a class\n", setup, counting, threads,
                    classes > 0 ? counting / classes : 0.0);
        std::printf("sums %llu fast, %llu exact, %llu K near an end; %llu K one by one (%llu by MPFR)\n",
                    static_cast<unsigned long long>(stats.fastSums), static_cast<unsigned long long>(stats.exactSums),
                    static_cast<unsigned long long>(stats.nearK), static_cast<unsigned long long>(stats.directK),
                    static_cast<unsigned long long>(stats.mpfrK));
        // Wall time times threads, per class, scaled to all classes with setup left out: 10
        // classes in 2 s on 4 threads are 0.8 core-seconds each, so 126.04 core-hours.
        if (classes > 0)
            std::printf("all 567168 classes at this rate: %.2f core-hours\n",
                        counting * threads / classes * BothEndsSums::Classes / 3600.0);
        // A count that stopped before end fails the run, though its figures are already printed.
        return p.reached == end ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "both_sums_timing: %s\n", e.what());
        return 1;
    }
}
