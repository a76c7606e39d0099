"""Fibonacci numbers F(K) whose first nine and last nine decimal digits are
both an arrangement of 1 to 9 (hits), for any K below 2**128.

    >>> import torvane
    >>> torvane.count_hits(1, 10**12)
    146436
    >>> torvane.hits(1, 999999999)[0]
    (329468, 245681739, 352786941)
    >>> torvane.first_nine(329468), torvane.last_nine(329468)
    (245681739, 352786941)

For data work, hits_array() gives a numpy structured array (fields k as
uint64, first9 and last9 as uint32) and iter_hits() streams the hits of a
range of any length in bounded memory, as tuples or as arrays of a batch.

Every K, n and count is a Python int up to 2**128 - 1 (past it, ValueError
naming the argument):

    >>> torvane.count_hits(2**100, 2**100 + 10**12, ends='last')
    378111910
    >>> torvane.nth_hit(1, 2**100, 2**128 - 1, ends='last')
    (1267650600228229401496703208801, 505919750, 735891426)

An array's field k holds K up to 2**64 - 1 only: for a range past it,
hits_array(..., wide=True) and iter_hits(..., batch=n, wide=True) give K as
two uint64 fields, k_hi and k_lo (K = k_hi * 2**64 + k_lo); without wide=True
such a range is a ValueError that says so.

Every count and listing, and nth_hit(), takes ends: 'both' (the default),
'first' (the K whose first nine digits alone are an arrangement, OEIS
A112516) or 'last' (the last nine alone, A112371); a hit of either end
alone still carries both ends' digits.

    >>> torvane.hits(1, 3000, ends='first')
    [(2749, 143726895, 2250249)]
    >>> torvane.nth_hit(34, 1, 2**64 - 1, ends='first')
    (75873, 147823569, 900238818)

Ranges are half-open, from_ <= K < below, K counted from F(1) = F(2) = 1; an
empty range gives nothing. Every integer argument is an int or has __index__
(numpy's integers), never a bool; a wrong type raises TypeError, a value out
of range ValueError. threads=0 means default_threads(); road ('auto', 'walk'
or 'lattice') forces the engine's road for comparisons, with the same
results. Every long call lets the GIL go, and Ctrl+C ends it within a fraction
of a second with KeyboardInterrupt. numpy is imported only by the calls that
make arrays.
"""
from ._torvane import (
    HitIterator,
    count_hits,
    default_threads,
    first_nine,
    hits,
    hits_array,
    iter_hits,
    last_nine,
    nth_hit,
    max_threads,
    version,
)

__version__: str = version()

__all__ = [
    'HitIterator',
    'count_hits',
    'default_threads',
    'first_nine',
    'hits',
    'hits_array',
    'iter_hits',
    'last_nine',
    'max_threads',
    'nth_hit',
    'version',
]
