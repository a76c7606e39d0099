/*
 * Computes SHA-256 over data that arrives in pieces, and can save a half-done hash as text and
 * resume it. Add passes full 64-byte blocks to Block, which folds them into state_, and keeps the
 * remainder in pending_. No separate fill count exists: length_ % 64 tells how many bytes of
 * pending_ are valid, and the methods here rely on that.
 */
#include "sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace torvane::range {

namespace {

constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
    0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t Rotate(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

} // namespace

Sha256::Sha256() : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const uint8_t* block)
{
    uint32_t w[64];
    // Big-endian on every host: bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
               block[4 * i + 3];
    // Ascending order matters, as each word is built from those 2, 7, 15 and 16 places before it.
    // Sums wrap modulo 2^32.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + RoundConstants[i] + w[i];
        const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from h down, so that each variable takes its neighbour's old value; t1 and t2
        // were computed before any of them changed.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::Add(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Read before length_ grows, while it still describes pending_.
    size_t used = static_cast<size_t>(length_ % 64);
    length_ += length;
    if (used != 0) {
        // With 60 bytes pending and 10 new ones, 4 complete the block and the other 6 end up at
        // the start of pending_.
        const size_t take = std::min(length, 64 - used);
        std::memcpy(pending_.data() + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        Block(pending_.data());
    }
    for (; length >= 64; bytes += 64, length -= 64)
        Block(bytes);
    std::memcpy(pending_.data(), bytes, length);
}

std::string Sha256::HexDigest() const
{
    // The padding goes into a copy, so more data can be added to this object afterwards.
    Sha256 copy = *this;
    // The padding: 0x80, zeros to 56 mod 64, the length in bits, big-endian.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80;
    copy.Add(&one, 1);
    const uint8_t zero = 0;
    // After 3 message bytes and the 0x80, 52 zeros reach 56; after 60 bytes the zeros run on into
    // a further block.
    while (copy.length_ % 64 != 56)
        copy.Add(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, so Add runs the last Block before state_ is read.
    copy.Add(tail, 8);
    char hex[65];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 8 * i, 9, "%08x", copy.state_[i]);
    return std::string(hex, 64);
}

std::string Sha256::ToText() const
{
    // Room for eight words with their spaces, a length of up to 20 digits, and 126 hex digits for
    // at most 63 pending bytes.
    char text[8 * 9 + 24 + 130];
    int at = 0;
    for (const uint32_t word : state_)
        at += std::snprintf(text + at, sizeof text - at, "%08x ", word);
    at += std::snprintf(text + at, sizeof text - at, "%llu ", static_cast<unsigned long long>(length_));
    for (size_t i = 0; i < length_ % 64; ++i)
        at += std::snprintf(text + at, sizeof text - at, "%02x", pending_[i]);
    // The dash keeps the tenth field from being empty, since FromText requires all ten.
    if (length_ % 64 == 0)
        at += std::snprintf(text + at, sizeof text - at, "-");
    return std::string(text, static_cast<size_t>(at));
}

bool Sha256::FromText(const std::string& text)
{
    // Parsed into a separate object, so a rejected text leaves this one unchanged.
    Sha256 read;
    unsigned long long length = 0;
    char pending[130] = {};
    unsigned words[8];
    if (std::sscanf(text.c_str(), "%8x %8x %8x %8x %8x %8x %8x %8x %llu %129s", &words[0], &words[1], &words[2],
                    &words[3], &words[4], &words[5], &words[6], &words[7], &length, pending) != 10)
        return false;
    for (int i = 0; i < 8; ++i)
        read.state_[i] = words[i];
    read.length_ = length;
    const size_t used = static_cast<size_t>(length % 64);
    // The pending digits must agree with the length: 67 bytes leave 3 pending, hence six digits.
    if (used == 0 ? std::strcmp(pending, "-") != 0 : std::strlen(pending) != 2 * used)
        return false;
    for (size_t i = 0; i < used; ++i) {
        unsigned byte = 0;
        if (std::sscanf(pending + 2 * i, "%2x", &byte) != 1)
            return false;
        read.pending_[i] = static_cast<uint8_t>(byte);
    }
    *this = read;
    return true;
}

} // namespace torvane::range
