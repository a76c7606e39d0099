// The one hit type of Torvane's engine, programs and library.
#pragma once

#include <cstdint>

namespace torvane {

// A K whose F(K) has both ends an arrangement of 1..9 (or the one end asked
// for, Options::ends: the other is as F(K) has it). The same layout as
// torvane_hit in torvane.h.
struct Hit {
    uint64_t k;
    uint32_t first9; // the first nine digits of F(K) (the library certifies them;
                     // the program torvane prints its estimate, which equals
                     // them for every hit below its limit)
    uint32_t last9;  // F(K) mod 10^9 (below 10^8 when it starts with a 0)
};

inline bool operator==(const Hit& a, const Hit& b)
{
    return a.k == b.k && a.first9 == b.first9 && a.last9 == b.last9;
}

inline bool operator!=(const Hit& a, const Hit& b)
{
    return !(a == b);
}

} // namespace torvane
