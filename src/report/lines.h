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
    for (int i = pieces - 2, at = topDigits + 8; i >= 0; --i, at += 8)
        WriteDigitsBackward(out + at, piece[i], 8);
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
        WriteDigitsBackward(out + length + 16, static_cast<uint32_t>(piece[i] % 100000000u), 8);
        WriteDigitsBackward(out + length + 8, static_cast<uint32_t>(piece[i] / 100000000u), 8);
    }
    return length;
}

// A nine-digit value (10^8 <= n < 10^9), as the first and last nine digits
// of a hit always are.
inline void WriteNineDigits(char* out, uint32_t n)
{
    WriteDigitsBackward(out + 9, n, 9);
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
