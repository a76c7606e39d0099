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
#include "output_fixture.h"
#include "period_list.h"
#include "dispatch_calls.h"
#include "sha256.h"
#include "sha256_blocks.h"
#include "shard.h"
#include "state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace torvane::detail;
using namespace torvane::range;
using namespace torvane::range::testing;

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
    return torvane::detail::CountRange(static_cast<uint64_t>(r.from), static_cast<uint64_t>(r.below), 4)
        .value_or(~uint64_t{0});
}

// N consecutive shards: they join into the range, cut on multiples of the
// period wherever the range has enough of them, and their counts add up.
TEST(Shards, JoinIntoTheRangeAndTheirCountsAddUp)
{
    const KRange ranges[] = {{1, 30000000000}, {UINT64_MAX - 10000000000000, UINT64_MAX}, {5, 17}};
    for (const KRange range : ranges)
        for (const uint64_t n : {1u, 2u, 7u, 1000u}) {
            uint64_t at = static_cast<uint64_t>(range.from), sum = 0;
            const uint64_t boundaries = static_cast<uint64_t>((range.below - 1) / T - range.from / T);
            for (uint64_t i = 1; i <= n; ++i) {
                const KRange shard = ShardOf(range, i, n);
                ASSERT_EQ(shard.from, at) << "shard " << i << " of " << n;
                ASSERT_LE(shard.from, shard.below);
                if (i < n && boundaries >= n - 1) {
                    EXPECT_EQ(shard.below % T, 0u) << "shard " << i << " of " << n << " ends on a block";
                }
                if (range.below - range.from < 100000000000) // counts of short ranges only
                    sum += Count(shard);
                at = static_cast<uint64_t>(shard.below);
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

// A run that writes some lines, saves, writes more without saving, and
// stops; then the same run taken up, and others refused.
TEST(Output, StatesAreTakenUpOnlyBySameRunAndOnlyAsFarAsTheyVouch)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{100, 200, OutputFormat::Tsv, "test"};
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
    for (const RunIdentity& other : {RunIdentity{100, 201, OutputFormat::Tsv, "test"}, RunIdentity{100, 200, OutputFormat::Report, "test"},
                                    RunIdentity{100, 200, OutputFormat::Tsv, "other"}}) {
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

// A FILE.part past 4 GiB (what a long run wrote after its last state, a
// sparse file here) is opened, sized and cut back to what its state vouches
// for on every target: on 32-bit ARM only with 64-bit file offsets, without
// which fstat fails on it (EOVERFLOW; a 32-bit kernel refuses even to open
// it) and the run could not be taken up.
TEST(Output, APartPastFourGigabytesIsCutBackToItsState)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{100, 200, OutputFormat::Tsv, "test"};
    std::string message;
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh) << message;
        ASSERT_TRUE(out.Write("101\t1\t2\n", 1, NoInterrupt));
        ASSERT_TRUE(out.Reached(120, 1.0, true));
    }
    const off_t past = (off_t{1} << 32) + 4096;
    ASSERT_EQ(truncate((file + ".part").c_str(), past), 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(stat((file + ".part").c_str(), &info), 0) << std::strerror(errno);
    ASSERT_EQ(info.st_size, past);
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Resumed) << message;
        EXPECT_EQ(out.Totals().bytes, 8u);
        ASSERT_EQ(stat((file + ".part").c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 8);
        ASSERT_TRUE(out.Write("130\t3\t4\n", 1, NoInterrupt));
        ASSERT_TRUE(out.Finish(2.0));
    }
    EXPECT_EQ(Read(file), "101\t1\t2\n130\t3\t4\n");
}

TEST(Output, DamagedStatesShortPartsAndStrayFilesAreRefused)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1, 2, OutputFormat::Tsv, "test"};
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

// A state's text with one line's value replaced and the check made again,
// as a hand that knows the format would forge it.
std::string Forged(const std::string& text, const std::string& key, const std::string& value)
{
    const size_t checkAt = text.rfind("check ");
    std::string body = text.substr(0, checkAt);
    const size_t at = body.find("\n" + key + " ") + 1;
    const size_t end = body.find('\n', at);
    body.replace(at, end - at, key + " " + value);
    return body + "check " + Digest(body).substr(0, 16) + "\n";
}

State SmallState()
{
    State state;
    state.identity = {100, 200, OutputFormat::Tsv, "0.4.0"};
    state.written.reached = 150;
    state.written.hits = 1;
    const std::string line = "101\t123456789\t987654321\n";
    state.written.digest.Add(line.data(), line.size());
    state.written.bytes = line.size();
    state.written.seconds = 1.25;
    return state;
}

// A fresh run on file that writes lines (hits of them), saves its state at
// reached, then writes unsaved (lines the state does not vouch for) and
// stops.
void SavedRun(const std::string& file, const RunIdentity& run, const std::string& lines, uint64_t hits,
              uint64_t reached, const std::string& unsaved = "")
{
    std::string message;
    Output out;
    ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh) << message;
    ASSERT_TRUE(out.Write(lines, hits, NoInterrupt));
    ASSERT_TRUE(out.Reached(reached, 1.0, true));
    if (!unsaved.empty()) {
        ASSERT_TRUE(out.Write(unsaved, 1, NoInterrupt));
    }
}

// Each field is read in its one plain form only: a value that another
// reader would take (a sign, hex, trailing junk, a leading zero, a number
// past 2^128 - 1, or spelt as the command line may spell it) is no state,
// even with its check made right.
TEST(StateText, ReadsBackOnlyItsOwnStrictForm)
{
    const std::string good = StateText(SmallState());
    State read;
    ASSERT_TRUE(ParseState(good, &read));
    EXPECT_EQ(StateText(read), good);
    ASSERT_TRUE(ParseState(Forged(good, "reached", "199"), &read)) << "a forged state that is well formed is read";
    EXPECT_EQ(read.written.reached, 199u);
    const std::string words = "8a1cf1a5 0a2b0b5e 51d33d4c 1f0bd0a4 ec1cb4f1 b7c65d4d 4ef4b8b7 dbd31b5f ";
    const struct {
        const char* key;
        std::string value;
    } bad[] = {
        {"from", "-1"}, {"from", "+100"}, {"from", "0x64"}, {"from", "100xyz"}, {"from", " 100"}, {"from", "0100"},
        {"from", ""}, {"below", "340282366920938463463374607431768211456"}, {"below", "2e2"}, {"below", "2^8"}, {"reached", "-150"}, {"reached", "150 "},
        {"bytes", "0x19"}, {"bytes", "25.0"}, {"hits", "1a"}, {"seconds", "-1"}, {"seconds", "nan"},
        {"seconds", "inf"}, {"seconds", "1e"}, {"seconds", ".5"}, {"seconds", "0x1p3"}, {"seconds", "1.25 "},
        {"done", "2"}, {"done", "01"}, {"done", "yes"}, {"format", "csv"}, {"version", ""},
        {"sha256", words + "24 3130310931323334353637383909393837363534333231"},      // the block one byte short
        {"sha256", words + "-24 31303109313233343536373839093938373635343332310a"},    // a sign
        {"sha256", words + "024 31303109313233343536373839093938373635343332310a"},    // a leading zero
        {"sha256", words + "24 31303109313233343536373839093938373635343332310A"},     // uppercase
        {"sha256", "0x" + words.substr(2) + "24 31303109313233343536373839093938373635343332310a"},
        {"sha256", words + "24  31303109313233343536373839093938373635343332310a"},    // two spaces
        {"sha256", words + "24 31303109313233343536373839093938373635343332310a "},    // junk after
        {"sha256", words + "64 3130"},                                                 // a whole block has none
    };
    // The same digest state well written is read (so each case above fails
    // for its own fault).
    ASSERT_TRUE(ParseState(Forged(good, "sha256", words + "24 31303109313233343536373839093938373635343332310a"), &read));
    for (const auto& c : bad)
        EXPECT_FALSE(ParseState(Forged(good, c.key, c.value), &read)) << c.key << " '" << c.value << "'";
    // Lines out of their order, one too many, one missing.
    std::string swapped = good;
    const size_t from = swapped.find("from "), below = swapped.find("below ");
    swapped = swapped.substr(0, from) + swapped.substr(below, swapped.find('\n', below) + 1 - below) +
              swapped.substr(from, below - from) + swapped.substr(swapped.find('\n', below) + 1);
    const std::string body = swapped.substr(0, swapped.rfind("check "));
    EXPECT_FALSE(ParseState(body + "check " + Digest(body).substr(0, 16) + "\n", &read)) << "reordered";
    const std::string extra = good.substr(0, good.rfind("check ")) + "extra 1\n";
    EXPECT_FALSE(ParseState(extra + "check " + Digest(extra).substr(0, 16) + "\n", &read)) << "a line too many";
    const std::string missing = good.substr(0, good.find("hits ")) + good.substr(good.find("seconds "));
    const std::string shorter = missing.substr(0, missing.rfind("check "));
    EXPECT_FALSE(ParseState(shorter + "check " + Digest(shorter).substr(0, 16) + "\n", &read)) << "a line missing";
}

// A state well formed but saying what cannot be is refused before anything
// is touched: a K reached outside the range (0 would list it again, past
// its end would mark a short file done), a byte count not its digest's,
// bytes ending inside a line, more or fewer lines than hits, done before
// the end.
TEST(Output, StatesThatCannotBeAreRefusedAndNothingTouched)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{100, 200, OutputFormat::Tsv, "test"};
    std::string message;
    SavedRun(file, run, "101\t1\t2\n130\t3\t4\n", 2, 140);
    const std::string state = Read(file + ".state"), part = Read(file + ".part");
    Sha256 cut;
    cut.Add(part.data(), 13); // "101\t1\t2\n130\t"
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"reached", "0"}, {"reached", "99"}, {"reached", "201"}, {"reached", "18446744073709551615"},
        {"bytes", "15"}, {"bytes", "17"}, {"hits", "1"}, {"hits", "3"}, {"done", "1"},
        {"from", "200"}, // an empty range
    };
    for (const auto& c : cases) {
        WriteText(file + ".state", Forged(state, c.key, c.value));
        const std::string forged = Read(file + ".state");
        Output out;
        EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused) << c.key << " " << c.value;
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_EQ(Read(file + ".state"), forged);
        EXPECT_EQ(Read(file + ".part"), part);
    }
    // bytes and digest agreeing, on bytes that end inside a line.
    WriteText(file + ".state", Forged(Forged(state, "bytes", "13"), "sha256", cut.ToText()));
    Output out;
    EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    EXPECT_NE(message.find("inside a line"), std::string::npos) << message;
    EXPECT_EQ(Read(file + ".part"), part);
    // The true state still goes on.
    WriteText(file + ".state", state);
    Output resumed;
    EXPECT_EQ(resumed.OpenFile(file, run, NoInterrupt, &message), Output::Start::Resumed) << message;
}

// A resume reads the part back: any byte changed within what the state
// vouches for (every one of them, in turn), or a block zeroed, and it is
// refused with the part and the state as they were.
TEST(Output, AResumeRefusesEveryChangedByteOfWhatItKeeps)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1000, 3000, OutputFormat::Tsv, "test"};
    std::string lines;
    for (int k = 1001; k < 1100; k += 7)
        lines += std::to_string(k) + "\t123456789\t987654321\n";
    std::string message;
    SavedRun(file, run, lines, 15, 1100, "1200\t1\t2\n"); // the last line past the state: cut back, not checked
    const std::string state = Read(file + ".state"), part = Read(file + ".part");
    ASSERT_EQ(part.size(), lines.size() + 9);
    std::vector<std::string> damaged;
    for (size_t at = 0; at < lines.size(); ++at) {
        std::string changed = part;
        changed[at] = static_cast<char>(changed[at] ^ (1 << (at % 8)));
        damaged.push_back(changed);
    }
    damaged.push_back(std::string(lines.size(), '\0') + part.substr(lines.size()));
    for (size_t i = 0; i < damaged.size(); ++i) {
        WriteText(file + ".part", damaged[i]);
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused) << "change " << i;
        ASSERT_EQ(Read(file + ".part"), damaged[i]) << "change " << i;
        ASSERT_EQ(Read(file + ".state"), state);
    }
    WriteText(file + ".part", part);
    Output out;
    ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Resumed) << message;
    EXPECT_EQ(Read(file + ".part"), lines);
}

// One run per output: a second one is refused at once, naming the file,
// while the first writes on and finishes; once it is done its lock file is
// gone and a third run finds the output done.
TEST(Output, ASecondRunOnOneOutputIsRefusedAndTheFirstGoesOn)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1, 100, OutputFormat::Tsv, "test"};
    std::string message;
    {
        Output first;
        ASSERT_EQ(first.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh) << message;
        ASSERT_TRUE(first.Write("1\t2\t3\n", 1, NoInterrupt));
        ASSERT_TRUE(first.Reached(50, 1.0, true));
        for (int i = 0; i < 3; ++i) {
            Output second;
            EXPECT_EQ(second.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
            EXPECT_NE(message.find(file + ": another run is writing it"), std::string::npos) << message;
        }
        ASSERT_TRUE(first.Write("60\t4\t5\n", 1, NoInterrupt));
        ASSERT_TRUE(first.Finish(2.0));
    }
    EXPECT_EQ(Read(file), "1\t2\t3\n60\t4\t5\n");
    EXPECT_NE(access((file + ".lock").c_str(), F_OK), 0);
    Output third;
    EXPECT_EQ(third.OpenFile(file, run, NoInterrupt, &message), Output::Start::AlreadyDone) << message;
}

// A stray part no state claims, and a part gone from under its state, are
// refused, not truncated or made anew.
TEST(Output, APartNoStateClaimsIsRefusedNotTruncated)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1, 100, OutputFormat::Tsv, "test"};
    std::string message;
    WriteText(file + ".part", "somebody's\n");
    {
        Output out;
        EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
        EXPECT_NE(message.find(file + ".part: exists, and no state claims it"), std::string::npos) << message;
    }
    EXPECT_EQ(Read(file + ".part"), "somebody's\n");
    EXPECT_NE(access((file + ".state").c_str(), F_OK), 0);
    EXPECT_NE(access((file + ".lock").c_str(), F_OK), 0) << "a refused run leaves no lock file";
    unlink((file + ".part").c_str());
    SavedRun(file, run, "1\t2\t3\n", 1, 50);
    unlink((file + ".part").c_str());
    Output out;
    EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    EXPECT_NE(message.find(file + ".part: gone"), std::string::npos) << message;
    EXPECT_NE(access((file + ".part").c_str(), F_OK), 0);
}

// A state that cannot be saved is named as the state, not the part; a file
// that appears at the output's name during the run is not replaced, and
// the state goes back to unfinished so that no later run takes it as done.
TEST(Output, FailuresAtTheEndNameTheirFileAndReplaceNothing)
{
    Folder folder;
    const std::string file = folder.File("hits.tsv");
    const RunIdentity run{1, 100, OutputFormat::Tsv, "test"};
    std::string message;
    {
        Output out;
        ASSERT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Fresh);
        ASSERT_TRUE(out.Write("1\t2\t3\n", 1, NoInterrupt));
        ASSERT_EQ(mkdir((file + ".state.new").c_str(), 0755), 0); // no new state can be made
        EXPECT_FALSE(out.Reached(50, 1.0, true));
        EXPECT_EQ(out.ErrorFile(), file + ".state");
        EXPECT_EQ(out.Error(), EEXIST);
        ASSERT_EQ(rmdir((file + ".state.new").c_str()), 0);
        ASSERT_TRUE(out.Reached(50, 1.0, true));
        WriteText(file, "appeared\n");
        EXPECT_FALSE(out.Finish(2.0));
        EXPECT_EQ(out.ErrorFile(), file);
        EXPECT_EQ(out.Error(), EEXIST);
    }
    EXPECT_EQ(Read(file), "appeared\n");
    EXPECT_EQ(Read(file + ".part"), "1\t2\t3\n");
    Output out;
    EXPECT_EQ(out.OpenFile(file, run, NoInterrupt, &message), Output::Start::Refused);
    EXPECT_NE(message.find("exists beside an unfinished state"), std::string::npos) << message;
}

} // namespace
