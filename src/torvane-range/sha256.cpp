// SHA-256 of a stream (sha256.h): the blocks by the CPU's kernel or the
// portable function (sha256_blocks.h), the padding, and the state as text
// and back, strictly.
#include "sha256.h"

#include "numbers.h"
#include "sha256_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace torvane::range {

namespace {

// Hashes a stream with SHA-256 and turns a half-finished hash into text and back. Add compresses
// whole blocks into state_ and keeps the remainder in pending_, where length_ % 64 tells how many
// bytes count, so the length and the buffer must change together. HexDigest pads a copy through
// Add, which leaves the stream open for more. ToText and FromText carry the same three members, so
// a stream read back goes on where it stopped.
constexpr uint32_t Rotate(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// The CPU's kernel where it has one, else the portable function.
void Blocks(uint32_t* state, const uint8_t* blocks, size_t count)
{
    // Chosen at the first call and kept, so the CPU is not asked again for each block.
    static const Sha256Blocks blocksOfThisCpu = Sha256BlocksOfThisCpu();
    (blocksOfThisCpu != nullptr ? blocksOfThisCpu : Sha256BlocksPortable)(state, blocks, count);
}

} // namespace

Sha256::Sha256() : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Updates the eight words of state in place; a count of 0 leaves them as they were, which Add
// relies on when no whole block is left.
void Sha256BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        const uint8_t* block = blocks;
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
                   block[4 * i + 3];
        // Each later word draws on those 2, 7, 15 and 16 places back, so the first 16 must be in
        // place; sums wrap modulo 2^32.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + Sha256RoundConstants[i] + w[i];
            const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

void Sha256::Add(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Taken before length_ grows, since it is the fill of pending_. With 10 bytes pending, 70 more
    // give 54 to complete the block and leave 16, which is also the new length 80 % 64.
    size_t used = static_cast<size_t>(length_ % 64);
    length_ += length;
    if (used != 0) {
        const size_t take = std::min(length, 64 - used);
        std::memcpy(pending_.data() + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        // Still short of a block: the copy at the end, which writes pending_ from its start, must
        // not run.
        if (used < 64)
            return;
        Blocks(state_.data(), pending_.data(), 1);
    }
    Blocks(state_.data(), bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
    std::memcpy(pending_.data(), bytes, length);
}

std::string Sha256::HexDigest() const
{
    Sha256 copy = *this;
    // The padding: 0x80, zeros to 56 mod 64, the length in bits, big-endian.
    const uint64_t bits = length_ * 8;
    // Padding through Add raises copy.length_, so bits was taken first. A message of 3 bytes gets
    // 0x80, 52 zeros and the length, one block; one of 56 is past the mark once 0x80 is added, so
    // the zeros run on to 120 and a second block ends at 128.
    const uint8_t one = 0x80;
    copy.Add(&one, 1);
    const uint8_t zero = 0;
    while (copy.length_ % 64 != 56)
        copy.Add(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    copy.Add(tail, 8);
    char hex[65];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 8 * i, 9, "%08x", copy.state_[i]);
    return std::string(hex, 64);
}

std::string Sha256::ToText() const
{
    // Eight words with their spaces take 72, the length up to 20 digits and a space, 63 pending
    // bytes 126 digits, and the null one more.
    char text[8 * 9 + 24 + 130];
    int at = 0;
    for (const uint32_t word : state_)
        at += std::snprintf(text + at, sizeof text - at, "%08x ", word);
    at += std::snprintf(text + at, sizeof text - at, "%llu ", static_cast<unsigned long long>(length_));
    for (size_t i = 0; i < length_ % 64; ++i)
        at += std::snprintf(text + at, sizeof text - at, "%02x", pending_[i]);
    if (length_ % 64 == 0)
        at += std::snprintf(text + at, sizeof text - at, "-");
    return std::string(text, static_cast<size_t>(at));
}

namespace {

// Capitals give -1 too, so that a hash word has one accepted spelling.
int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// count lowercase hex digits of text from at, as a number (count <= 8).
bool ReadHex(const std::string& text, size_t at, size_t count, uint32_t* value)
{
    if (at + count > text.size())
        return false;
    uint32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0)
            return false;
        result = result << 4 | static_cast<uint32_t>(digit);
    }
    *value = result;
    return true;
}

} // namespace

bool Sha256::FromText(const std::string& text)
{
    // Filled first and copied at the end, so a failure at a later field leaves this object
    // unchanged.
    Sha256 read;
    size_t at = 0;
    for (uint32_t& word : read.state_) {
        if (!ReadHex(text, at, 8, &word) || at + 8 >= text.size() || text[at + 8] != ' ')
            return false;
        at += 9;
    }
    const size_t space = text.find(' ', at);
    uint64_t length = 0;
    if (space == std::string::npos || !ParsePlainNumber(std::string_view(text).substr(at, space - at), &length))
        return false;
    read.length_ = length;
    const std::string pending = text.substr(space + 1);
    const size_t used = static_cast<size_t>(length % 64);
    // The size must match exactly, so 3 pending bytes need 6 digits and anything trailing is
    // refused.
    if (used == 0 ? pending != "-" : pending.size() != 2 * used)
        return false;
    for (size_t i = 0; i < used; ++i) {
        uint32_t byte = 0;
        if (!ReadHex(pending, 2 * i, 2, &byte))
            return false;
        read.pending_[i] = static_cast<uint8_t>(byte);
    }
    *this = read;
    return true;
}

} // namespace torvane::range
