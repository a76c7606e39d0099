// Exact big integers as the independent oracle: every line the scan prints
// below the bound must carry the true first and last nine digits of F(K),
// and the recurrence must match F(K) mod 10^9 exactly.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "search.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

constexpr uint32_t OracleBound = 100000000u;

struct TrueEnds {
    uint32_t first9;
    uint32_t last9;
};

TrueEnds ExactEnds(uint32_t k)
{
    mpz_t f;
    mpz_t q;
    mpz_init(f);
    mpz_init(q);
    mpz_fib_ui(f, k);
    const uint32_t last9 = static_cast<uint32_t>(mpz_fdiv_ui(f, 1000000000ul));
    // mpz_sizeinbase may count one digit too many; divide, then correct.
    size_t digits = mpz_sizeinbase(f, 10);
    uint32_t first9 = 0;
    if (digits <= 9) {
        first9 = static_cast<uint32_t>(mpz_get_ui(f));
    } else {
        mpz_ui_pow_ui(q, 10, digits - 9);
        mpz_tdiv_q(q, f, q);
        if (mpz_cmp_ui(q, 100000000ul) < 0) {
            mpz_ui_pow_ui(q, 10, digits - 10);
            mpz_tdiv_q(q, f, q);
        }
        first9 = static_cast<uint32_t>(mpz_get_ui(q));
    }
    mpz_clear(q);
    mpz_clear(f);
    return {first9, last9};
}

TEST(Oracle, RecurrenceMatchesExactLastNine)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    mpz_t f;
    mpz_init(f);
    for (uint32_t k = 1; k <= 5000u; ++k) {
        StepLastNine(last, previous);
        mpz_fib_ui(f, k);
        ASSERT_EQ(last, mpz_fdiv_ui(f, 1000000000ul)) << "K=" << k;
    }
    mpz_clear(f);
}

TEST(Oracle, EveryPrintedLineHasTheTrueDigits)
{
    testing::internal::CaptureStdout();
    ScanFibonacciPlain(OracleBound);
    const std::string output = testing::internal::GetCapturedStdout();

    static const std::regex line("K=([0-9]+), First9=\"([0-9]+)\", Last9=\"([0-9]+)\"");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const uint32_t k = static_cast<uint32_t>(std::stoul((*it)[1]));
        const TrueEnds exact = ExactEnds(k);
        EXPECT_EQ(std::stoul((*it)[2]), exact.first9) << "K=" << k;
        EXPECT_EQ(std::stoul((*it)[3]), exact.last9) << "K=" << k;
        ++lines;
    }
    EXPECT_GE(lines, 8u);
}

// Beyond the bound: the K with a 0 in its true first nine, the narrowest
// margin, and the last hit of the full range.
TEST(Oracle, NamedKBeyondTheBound)
{
    for (const uint32_t k : {167981530u, 654145054u, 993812068u})
        EXPECT_EQ(EstimateFirst9(k), ExactEnds(k).first9) << "K=" << k;
}

} // namespace
