// The text of one hit, as the programs print it: torvane's report line and
// torvane-range's tab-separated and b-file lines. Plain digit loops, not printf: a long
// listing prints millions of lines, and formatting them is most of its work.
// K and a b-file's n may be past 2^64 (torvane::uint128): a value below 2^64
// takes the 64-bit loop alone, after one test of its high word.
#pragma once

#include "torvane/uint128.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvane::report {

// The longest line either format makes: a report line of a 39-digit K
// (2^128 - 1) and 10-digit Ticks is 110 bytes.
constexpr size_t MaxLineLength = 128;

// "00" to "99", for two digits a step.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// n < 10^8 as exactly `count` digits (leading zeros kept), written backwards
// from end.
inline void WriteDigitsBackward(char* end, uint32_t n, int count)
{
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, DigitPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (count == 1)
        *--end = static_cast<char>('0' + n % 10);
}

// n < 10^8 as exactly eight digits (leading zeros kept) at out, all eight
// at once in a 64-bit word: its halves of four digits in the word's two
// 32-bit lanes, each split into two pairs (a multiplication by 10486 /
// 2^20 divides by 100 below 43,699), each pair into two digits (103 / 2^10
// divides by 10 below 179) in 16-bit lanes, the lanes never carrying into
// each other; byte i of the word is then digit i, stored a byte at a time
// (one store on a little-endian machine: the compilers merge them). A
// listing's lines are four such groups each, a sixth of the divisions and
// table loads of two digits at a time.
inline void WriteEightDigits(char* out, uint32_t n)
{
    const uint64_t halves = uint64_t{n / 10000} | (uint64_t{n % 10000} << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;
    const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;
    const uint64_t digits = (tens | ((pairs - tens * 10) << 8)) | 0x3030303030303030u;
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(digits >> (8 * i));
}

// n in decimal, no leading zeros, at out; returns the number of digits.
inline size_t WriteDecimal(char* out, uint64_t n)
{
    // In 32-bit pieces of eight digits: at most three for a 64-bit n.
    uint32_t piece[3];
    int pieces = 0;
    do {
        piece[pieces++] = static_cast<uint32_t>(n % 100000000u);
        n /= 100000000u;
    } while (n != 0);
    uint32_t top = piece[pieces - 1];
    int topDigits = 1;
    for (uint32_t t = top; t >= 10; t /= 10)
        ++topDigits;
    size_t length = static_cast<size_t>(topDigits + 8 * (pieces - 1));
    WriteDigitsBackward(out + topDigits, top, topDigits);
    for (int i = pieces - 2, at = topDigits; i >= 0; --i, at += 8)
        WriteEightDigits(out + at, piece[i]);
    return length;
}

// n in decimal for any n below 2^128, no leading zeros, at out (room for 39
// digits); returns the number of digits. Past 2^64 in pieces of 16 digits
// from the low end (at most two, under a top piece of up to 7 digits).
inline size_t WriteWideDecimal(char* out, torvane::uint128 n)
{
    if (torvane::high_word(n) == 0)
        return WriteDecimal(out, torvane::low_word(n));
    constexpr uint64_t Piece = 10000000000000000u; // 10^16
    uint64_t piece[2];
    int pieces = 0;
    while (torvane::high_word(n) != 0) {
        piece[pieces++] = static_cast<uint64_t>(n % Piece);
        n /= Piece;
    }
    size_t length = WriteDecimal(out, torvane::low_word(n));
    for (int i = pieces - 1; i >= 0; --i, length += 16) {
        WriteEightDigits(out + length, static_cast<uint32_t>(piece[i] / 100000000u));
        WriteEightDigits(out + length + 8, static_cast<uint32_t>(piece[i] % 100000000u));
    }
    return length;
}

// A nine-digit value (10^8 <= n < 10^9), as the first and last nine digits
// of a hit always are.
inline void WriteNineDigits(char* out, uint32_t n)
{
    out[0] = static_cast<char>('0' + n / 100000000u);
    WriteEightDigits(out + 1, n % 100000000u);
}

// "K\tFirst9\tLast9\n" for a hit (both digit groups of nine digits);
// returns its length.
inline size_t WriteTsvLine(char* out, torvane::uint128 k, uint32_t first9, uint32_t last9)
{
    size_t length = WriteWideDecimal(out, k);
    out[length++] = '\t';
    WriteNineDigits(out + length, first9);
    out[length + 9] = '\t';
    WriteNineDigits(out + length + 10, last9);
    out[length + 19] = '\n';
    return length + 20;
}

// The tsv lines of count hits (anything with .k, .first9 and .last9) one
// after another at out (room for count * MaxLineLength bytes), each as
// WriteTsvLine writes it; returns their length. The K of a listing's part
// mostly share their digits above the last eight with the line before
// (a run of 10^8 K), which are then copied rather than written again.
template <class Hit>
size_t WriteTsvLines(char* out, const Hit* hits, size_t count)
{
    char* at = out;
    uint64_t high = 0;    // the digits above the last eight of the line before, as a number (0: none kept)
    char prefix[32] = {}; // and as text
    size_t prefixLength = 0;
    for (size_t i = 0; i < count; ++i) {
        const Hit& hit = hits[i];
        if (torvane::high_word(hit.k) != 0 || torvane::low_word(hit.k) < 100000000u) {
            at += WriteTsvLine(at, hit.k, hit.first9, hit.last9);
            high = 0;
            continue;
        }
        const uint64_t k = torvane::low_word(hit.k);
        const uint64_t above = k / 100000000u;
        if (above != high) {
            high = above;
            prefixLength = WriteDecimal(prefix, above);
        }
        std::memcpy(at, prefix, sizeof prefix);
        at += prefixLength;
        WriteEightDigits(at, static_cast<uint32_t>(k % 100000000u));
        at[8] = '\t';
        WriteNineDigits(at + 9, hit.first9);
        at[18] = '\t';
        WriteNineDigits(at + 19, hit.last9);
        at[28] = '\n';
        at += 29;
    }
    return static_cast<size_t>(at - out);
}

// "n K\n", an OEIS b-file line (n the hit's index, from 1); returns its
// length.
inline size_t WriteBfileLine(char* out, torvane::uint128 n, torvane::uint128 k)
{
    size_t length = WriteWideDecimal(out, n);
    out[length++] = ' ';
    length += WriteWideDecimal(out + length, k);
    out[length++] = '\n';
    return length;
}

// "Fk Found! K=%u, First9=\"%u\", Last9=\"%u\", Ticks=%u\r\n"; returns its length.
inline size_t WriteReportLine(char* out, torvane::uint128 k, uint32_t first9, uint32_t last9, uint32_t ticks)
{
    const auto text = [&](size_t at, const char* s) {
        const size_t n = std::strlen(s);
        std::memcpy(out + at, s, n);
        return at + n;
    };
    size_t length = text(0, "Fk Found! K=");
    length += WriteWideDecimal(out + length, k);
    length = text(length, ", First9=\"");
    length += WriteDecimal(out + length, first9);
    length = text(length, "\", Last9=\"");
    length += WriteDecimal(out + length, last9);
    length = text(length, "\", Ticks=");
    length += WriteDecimal(out + length, ticks);
    return text(length, "\r\n");
}

} // namespace torvane::report
