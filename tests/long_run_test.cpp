// torvane-range's parts for long runs, in process: SHA-256 against the
// standard's vectors and across a saved state, shards against the whole
// range, the candidates counted from the offsets against the engine's
// listing, the default threads under an affinity mask, and the output's
// state files against damage, other runs and cut lines.
#include "candidates.h"
#include "hits.h"
#include "cpus.h"
#include "options.h"
#include "output.h"
#include "period_list.h"
#include "range.h"
#include "sha256.h"
#include "sha256_blocks.h"
#include "shard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <climits>
#include <sched.h>
#include <sys/socket.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <random>
#include <vector>

using namespace torvane::detail;
using namespace torvane::range;

namespace {

constexpr uint64_t T = LastNinePeriod;

std::string Digest(const std::string& text)
{
    Sha256 sha;
    sha.Add(text.data(), text.size());
    return sha.HexDigest();
}

TEST(Sha256, TheStandardsVectors)
{
    EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Digest(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Bytes added in pieces of every size, and a state saved as text and taken
// up mid-stream, give the digest of the whole.
TEST(Sha256, PiecesAndASavedStateGiveTheWhole)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>('a' + i * 7 % 26);
    const std::string whole = Digest(text);
    for (const size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
        Sha256 sha;
        for (size_t at = 0; at < text.size(); at += piece) {
            const size_t n = std::min(piece, text.size() - at);
            sha.Add(text.data() + at, n);
            if (at % 5 == 0) {
                Sha256 resumed;
                ASSERT_TRUE(resumed.FromText(sha.ToText()));
                sha = resumed;
            }
        }
        EXPECT_EQ(sha.HexDigest(), whole) << "pieces of " << piece;
    }
    Sha256 bad;
    EXPECT_FALSE(bad.FromText("not a state"));
    EXPECT_FALSE(bad.FromText("6a09e667 bb67ae85 3c6ef372 a54ff53a 510e527f 9b05688c 1f83d9ab 5be0cd19 3 -"));
}

// The CPU's kernel, where this machine has one, against the portable
// function: random blocks, one to a hundred at a time, from random states.
TEST(Sha256, TheCpusKernelEqualsThePortableFunction)
{
    const Sha256Blocks kernel = Sha256BlocksOfThisCpu();
    if (kernel == nullptr)
        GTEST_SKIP() << "no SHA-256 kernel for this build or CPU";
    std::mt19937_64 random(20261222);
    std::vector<uint8_t> data(64 * 100);
    for (int round = 0; round < 200; ++round) {
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        uint32_t mine[8], reference[8];
        for (int i = 0; i < 8; ++i)
            mine[i] = reference[i] = static_cast<uint32_t>(random());
        const size_t blocks = 1 + round % 100;
        kernel(mine, data.data(), blocks);
        Sha256BlocksPortable(reference, data.data(), blocks);
        ASSERT_TRUE(std::equal(mine, mine + 8, reference)) << "round " << round << ", " << blocks << " blocks";
    }
}

uint64_t Count(KRange r)
{
    return torvane::detail::CountRange(r.from, r.below, 4).value_or(~uint64_t{0});
}

// N consecutive shards: they join into the range, cut on multiples of the
// period wherever the range has enough of them, and their counts add up.
TEST(Shards, JoinIntoTheRangeAndTheirCountsAddUp)
{
    const KRange ranges[] = {{1, 30000000000}, {UINT64_MAX - 10000000000000, UINT64_MAX}, {5, 17}};
    for (const KRange range : ranges)
        for (const uint64_t n : {1u, 2u, 7u, 1000u}) {
            uint64_t at = range.from, sum = 0;
            const uint64_t boundaries = (range.below - 1) / T - range.from / T;
            for (uint64_t i = 1; i <= n; ++i) {
                const KRange shard = ShardOf(range, i, n);
                ASSERT_EQ(shard.from, at) << "shard " << i << " of " << n;
                ASSERT_LE(shard.from, shard.below);
                if (i < n && boundaries >= n - 1) {
                    EXPECT_EQ(shard.below % T, 0u) << "shard " << i << " of " << n << " ends on a block";
                }
                if (range.below - range.from < 100000000000) // counts of short ranges only
                    sum += Count(shard);
                at = shard.below;
            }
            EXPECT_EQ(at, range.below);
            if (range.below - range.from < 100000000000) {
                EXPECT_EQ(sum, Count(range)) << n << " shards";
            }
        }
    // Whole blocks: each shard of a long range is a share of them within one.
    const KRange big{1000000000000000000, 1000000000000000000 + 7000 * T + 5};
    for (uint64_t i = 1; i <= 7; ++i) {
        const KRange s = ShardOf(big, i, 7);
        EXPECT_NEAR(static_cast<double>(s.below - s.from) / T, 1000.0, 1.01) << i;
    }
}

// The candidates counted from the offsets, against the engine's own
// listing of them, on ranges cut anywhere.
TEST(Candidates, CountedEqualListed)
{
    const auto listed = [](uint64_t from, uint64_t below) {
        uint64_t count = 0;
        std::vector<Candidate> out(600000);
        for (uint64_t next = from; next < below;)
            count += ListCandidates(next, below, out.data(), static_cast<uint32_t>(out.size()), &next);
        return count;
    };
    const uint64_t cases[][2] = {
        {1, 999999999}, {541, 542}, {542, 10 * T + 3}, {3 * T - 1, 3 * T + 1}, {UINT64_MAX - 2 * T, UINT64_MAX}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(torvane::detail::CountCandidates(c[0], c[1]), listed(c[0], c[1])) << c[0] << " " << c[1];
    EXPECT_EQ(torvane::detail::CountCandidates(1, 999999999), 378210u);
    EXPECT_EQ(torvane::detail::CountCandidates(5 * T, 9 * T), 4 * 567168u);
}

// The default threads are the CPUs of the affinity mask, not the machine's.
TEST(Threads, TheDefaultFollowsTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned all = torvane::detail::AvailableCpus();
    EXPECT_EQ(all, static_cast<unsigned>(CPU_COUNT(&saved)));
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &saved))
            first = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(torvane::detail::AvailableCpus(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

struct Folder {
    std::string path;
    Folder()
    {
        char name[] = "/tmp/torvane-output-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf " + path).c_str()); }
    std::string File(const std::string& name) const { return path + "/" + name; }
};

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const volatile std::sig_atomic_t NoInterrupt = 0;

// A run that writes some lines, saves, writes more without saving, and
// stops; then the same run taken up, and others refused.
TEST(Output, StatesAreTakenUpOnlyBySameRunAndOnlyAsFarAsTheyVouch)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{100, 200, "tsv", "test"};
    std::string message;
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh) << message;
        ASSERT_TRUE(out.Write("101\t1\t2\n", 1, NoInterrupt));
        ASSERT_TRUE(out.Reached(120, 1.0, true));
        ASSERT_TRUE(out.Write("130\t3\t4\n", 1, NoInterrupt)); // not vouched for
    }
    // A cut line after it too, as a stop in mid-write leaves one.
    WriteText(file + ".part", Read(file + ".part") + "14");
    const std::string state = Read(file + ".state");

    // Another range, format or version: refused, nothing touched.
    for (const RunIdentity& other : {RunIdentity{100, 201, "tsv", "test"}, RunIdentity{100, 200, "report", "test"},
                                    RunIdentity{100, 200, "tsv", "other"}}) {
        Output out;
        EXPECT_EQ(out.OpenFile(file, other, NoInterrupt, &message), Output::Start::Refused);
        EXPECT_NE(message.find(file + ".state"), std::string::npos) << message;
        EXPECT_EQ(Read(file + ".state"), state);
    }
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Resumed) << message;
        EXPECT_EQ(out.Totals().reached, 120u);
        EXPECT_EQ(out.Totals().hits, 1u);
        EXPECT_EQ(Read(file + ".part"), "101\t1\t2\n");
        ASSERT_TRUE(out.Write("130\t3\t4\n", 1, NoInterrupt));
        ASSERT_TRUE(out.Finish(2.0));
        EXPECT_EQ(out.Totals().digest.HexDigest(), Digest("101\t1\t2\n130\t3\t4\n"));
    }
    EXPECT_EQ(Read(file), "101\t1\t2\n130\t3\t4\n");
    {
        Output out;
        EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::AlreadyDone);
        EXPECT_EQ(out.Totals().hits, 2u);
    }
}

TEST(Output, DamagedStatesShortPartsAndStrayFilesAreRefused)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1, 2, "tsv", "test"};
    std::string message;
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh);
        ASSERT_TRUE(out.Write("1\t2\t3\n", 1, NoInterrupt));
        ASSERT_TRUE(out.Reached(2, 0, true));
    }
    const std::string state = Read(file + ".state");
    // A state with one character changed fails its check.
    std::string damaged = state;
    damaged[damaged.find("hits 1")+5] = '7';
    WriteText(file + ".state", damaged);
    Output a;
    EXPECT_EQ(a.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    // A half-written state.
    WriteText(file + ".state", state.substr(0, state.size() / 2));
    Output b;
    EXPECT_EQ(b.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    // A .part shorter than its state says.
    WriteText(file + ".state", state);
    WriteText(file + ".part", "1\t2");
    Output c;
    EXPECT_EQ(c.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    EXPECT_NE(message.find("shorter"), std::string::npos) << message;
    // A file of that name and no state: not this run's.
    Folder other;
    WriteText(other.File("hits.tsv"), "mine\n");
    Output d;
    EXPECT_EQ(d.OpenFile(other.File("hits.tsv"), run, NoInterrupt, &message), Output::Start::Refused);
    EXPECT_EQ(Read(other.File("hits.tsv")), "mine\n");
}

// Lines go out in writes of at most a chunk, each ending at a line end (a
// packet socket keeps each write apart, as a pipe keeps each small one
// whole).
TEST(Output, WritesEndAtLineEnds)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += std::to_string(1000000000000000 + i * 7919) + "\t123456789\t987654321\n";
    ASSERT_TRUE(WriteLines(ends[1], text, 100, NoInterrupt));
    close(ends[1]);
    std::string got;
    char buffer[4096];
    int writes = 0;
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0; ++writes) {
        EXPECT_LE(n, 100);
        EXPECT_EQ(buffer[n - 1], '\n') << "write " << writes;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    EXPECT_EQ(got, text);
    EXPECT_GE(writes, 30);
    EXPECT_EQ(ChunkFor(ends[0]), static_cast<size_t>(PIPE_BUF));
}

} // namespace
