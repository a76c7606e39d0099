// log10(phi), log10(sqrt 5) and beta = frac(T log10 phi) past 192 bits, for
// phases of K past 2^64: binary fractions, most significant word first
// (value = sum of word[i] 2^(-64 (i + 1))), each truncated, so below its
// value by less than a unit of its last word. Their top three words are
// the engine's 192-bit constants (first_nine.h); a test holds every word
// against MPFR at 1024 bits.
#pragma once

#include <cstdint>

namespace torvane::detail {

inline constexpr uint64_t Log10Phi320[5] = {0x358036C82451B7F3ull, 0x65D3DB23845599F5ull, 0x887A5E47E9BDD71Cull,
                                            0xFF8B851DA61D586Dull, 0x5A151AF81B20E80Eull};
inline constexpr uint64_t Log10Sqrt5_320[5] = {0x5977D95EC10C0219ull, 0xDC1DA994FD20DBA1ull, 0xF654B3CEAF0B832Dull,
                                               0x9D686436520CE70Dull, 0x35E5749F9B98150Bull};
// frac(1.5 * 10^9 log10 phi) to 256 bits.
inline constexpr uint64_t Beta256[4] = {0x5FFDE8D15A0DB4F2ull, 0x44AB0A989F76108Bull, 0xC4C928D2531DA4E0ull,
                                        0x003C212953FA027Dull};

} // namespace torvane::detail
