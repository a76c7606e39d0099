// The scan in process: the recurrence, its limits, and the report lines it
// prints for K below 50,000,000.
#include "fibonacci_mod.h"
#include "first_nine.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Hit {
    uint32_t k;
    uint32_t first9;
    uint32_t last9;
};

// The hits below 50,000,000; the digits are those of the exact F(K).
constexpr Hit HitsBelow50M[] = {
    {329468u, 245681739u, 352786941u},
    {6496145u, 462153978u, 197283645u},
    {6677673u, 593124678u, 594723618u},
    {6811853u, 542893617u, 126845973u},
    {16999467u, 139428765u, 346192578u},
    {21552527u, 256843719u, 284165793u},
    {25305770u, 641983257u, 341627985u},
    {32318407u, 184536972u, 489257613u},
};

std::string ScanOutput(void (*scan)(uint32_t), uint32_t limit)
{
    testing::internal::CaptureStdout();
    scan(limit);
    return testing::internal::GetCapturedStdout();
}

// Splits scan output into report lines, requiring each to match the report
// format byte for byte apart from its Ticks number.
std::vector<Hit> ParseReportLines(const std::string& output)
{
    static const std::regex line("Fk Found! K=([0-9]+), First9=\"([0-9]+)\", Last9=\"([0-9]+)\", Ticks=[0-9]+\r\n");
    std::vector<Hit> hits;
    auto begin = output.cbegin();
    std::smatch match;
    while (begin != output.cend()) {
        if (!std::regex_search(begin, output.cend(), match, line, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "not a report line: " << std::string(begin, output.cend()).substr(0, 120);
            break;
        }
        hits.push_back({static_cast<uint32_t>(std::stoul(match[1])), static_cast<uint32_t>(std::stoul(match[2])),
                        static_cast<uint32_t>(std::stoul(match[3]))});
        begin = match[0].second;
    }
    return hits;
}

uint32_t LastNineAt(uint32_t k)
{
    uint32_t last = 0;
    uint32_t previous = 1;
    for (uint32_t i = 1; i <= k; ++i)
        StepLastNine(last, previous);
    return last;
}

TEST(StepLastNine, KnownStates)
{
    struct {
        uint32_t k;
        uint32_t last9;
    } const cases[] = {
        {1u, 1u}, {2u, 1u}, {3u, 2u}, {12u, 144u},
        {44u, 701408733u},  // F(44) itself, below 10^9
        {45u, 134903170u},  // F(45) = 1134903170: the first wrap
        {541u, 839725641u}, // the first K whose last nine pass
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastNineAt(c.k), c.last9) << "K=" << c.k;
}

TEST(ScanFibonacciPlain, K541PassesLastNineOnlyAndPrintsNothing)
{
    EXPECT_EQ(IsPandigital9(LastNineAt(541u)), 1);
    EXPECT_EQ(IsPandigital9(EstimateFirst9(541u)), 0);
    EXPECT_EQ(ScanOutput(ScanFibonacciPlain, 542u), "");
}

TEST(ScanFibonacciPlain, EightHitsBelow50M)
{
    const std::vector<Hit> hits = ParseReportLines(ScanOutput(ScanFibonacciPlain, 50000000u));
    ASSERT_EQ(hits.size(), std::size(HitsBelow50M));
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].k, HitsBelow50M[i].k) << "line " << i;
        EXPECT_EQ(hits[i].first9, HitsBelow50M[i].first9) << "K=" << hits[i].k;
        EXPECT_EQ(hits[i].last9, HitsBelow50M[i].last9) << "K=" << hits[i].k;
    }
}

// The limit is exclusive, and K = 1 runs whatever the limit.
TEST(ScanFibonacciPlain, LimitsAroundTheFirstHit)
{
    struct {
        uint32_t limit;
        size_t lines;
    } const cases[] = {{0u, 0}, {1u, 0}, {2u, 0}, {329468u, 0}, {329469u, 1}};
    for (const auto& c : cases) {
        const std::vector<Hit> hits = ParseReportLines(ScanOutput(ScanFibonacciPlain, c.limit));
        ASSERT_EQ(hits.size(), c.lines) << "limit " << c.limit;
        if (c.lines == 1) {
            EXPECT_EQ(hits[0].k, 329468u);
            EXPECT_EQ(hits[0].first9, 245681739u);
            EXPECT_EQ(hits[0].last9, 352786941u);
        }
    }
}

TEST(ScanFibonacciPlain, LeavesTheRoundingModeAsItFoundIt)
{
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const std::vector<Hit> hits = ParseReportLines(ScanOutput(ScanFibonacciPlain, 7000000u));
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[1].first9, 462153978u);
}

} // namespace
