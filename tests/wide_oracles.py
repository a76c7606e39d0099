"""Oracles for K past 2^64, in Python's own integers and its decimal module,
for the end-to-end tests of torvane-range, the C consumer and the Python
module (none of which they share a line of code with):

- last_nine(k): F(k) mod 10^9 by fast doubling on exact integers;
- first_nine(k): the first nine digits of F(k), k > 200, from k log10(phi)
  - log10(sqrt 5) in decimal arithmetic at 110 significant digits (K below
  2^128 has at most 39 digits before the point, so some 70 after it), with
  the distance of 10^(fraction + 8) from the next integer held to be far
  above the error (else the K is refused: no oracle says a digit it cannot
  vouch for);
- first_scan(from, below): the first nine digits of every K of a window, the
  fraction moved on by log10(phi) a K (exact additions of the 110-digit
  numbers), each K's digits from a double where the double's error is far
  from a digit's edge, else from decimal;
- last_scan(from, below): F(K) mod 10^9 of every K of a window, by the
  recurrence from fast doubling's start;
- last_count(from, below, count64): the K of [from, below) whose last nine
  alone are an arrangement, by the period of F mod 10^9 (1.5 * 10^9 K, 567,168
  of them in each): whole periods by arithmetic, the rest by count64, a count
  of the K below 1.5 * 10^9 (the caller's: the 64-bit road, which the wide
  one is not).
"""
import decimal
import math

PERIOD = 1500000000
PER_PERIOD = 567168
DIGITS = frozenset('123456789')

_CONTEXT = decimal.Context(prec=110)
_SQRT5 = _CONTEXT.sqrt(decimal.Decimal(5))
_LOG_PHI = _CONTEXT.log10(_CONTEXT.divide(_CONTEXT.add(1, _SQRT5), 2))
_LOG_SQRT5 = _CONTEXT.log10(_SQRT5)
# The error of a fraction made here is below 10^-60 for any K below 2^128:
# a first-nine value within this of an integer is not vouched for.
_EDGE = decimal.Decimal('1e-40')


def pandigital(n):
    s = str(n)
    return len(s) == 9 and set(s) == DIGITS


def last_nine(k, modulus=10**9):
    """F(k) mod modulus by doubling: F(2m) = F(m) (2 F(m+1) - F(m)),
    F(2m+1) = F(m)^2 + F(m+1)^2."""
    a, b = 0, 1
    for bit in bin(k)[2:]:
        c, d = a * (2 * b - a) % modulus, (a * a + b * b) % modulus
        a, b = (d, (c + d) % modulus) if bit == '1' else (c, d)
    return a


def _fraction(k):
    x = _CONTEXT.subtract(_CONTEXT.multiply(decimal.Decimal(k), _LOG_PHI), _LOG_SQRT5)
    return _CONTEXT.subtract(x, x.to_integral_value(rounding=decimal.ROUND_FLOOR))


def _first_of_fraction(f, k):
    v = _CONTEXT.power(decimal.Decimal(10), _CONTEXT.add(f, 8))
    whole = int(v.to_integral_value(rounding=decimal.ROUND_FLOOR))
    if v - whole < _EDGE or whole + 1 - v < _EDGE:
        raise ValueError('K=%d: its first nine digits lie within 1e-40 of an edge: not vouched for' % k)
    return whole


def first_nine(k):
    """The first nine digits of F(k), k > 200 (where F(k) = phi^k / sqrt 5
    to within a share phi^(-2k) < 10^-83 of it, far below the edge)."""
    if k <= 200:
        raise ValueError('first_nine oracle: k > 200, where phi^k / sqrt 5 alone is F(k) to 83 digits')
    return _first_of_fraction(_fraction(k), k)


def first_scan(from_, below):
    """{K: first nine digits} for every K of [from_, below), from_ > 200."""
    first_nine(from_)  # the same bound
    f = _fraction(from_)
    digits = {}
    for k in range(from_, below):
        value = 10.0 ** (float(f) + 8)
        whole = math.floor(value)
        # A double of the fraction is within 2^-52 of it: the value within
        # some 10^-6 of its own, far from the edge unless within 10^-4.
        if value - whole < 1e-4 or whole + 1 - value < 1e-4:
            whole = _first_of_fraction(f, k)
        digits[k] = whole
        f = _CONTEXT.add(f, _LOG_PHI)
        if f >= 1:
            f = _CONTEXT.subtract(f, 1)
    return digits


def last_scan(from_, below):
    """{K: F(K) mod 10^9} for every K of [from_, below)."""
    a, b = last_nine(from_), last_nine(from_ + 1)
    digits = {}
    for k in range(from_, below):
        digits[k] = a
        a, b = b, (a + b) % 1000000000
    return digits


def last_count(from_, below, count64):
    """The K of [from_, below) whose last nine alone are an arrangement;
    count64(r) is the count of [1, r) for 1 <= r <= 1.5 * 10^9."""
    def below_of(x):  # the count of [0, x): K = 0 is none
        q, r = divmod(x, PERIOD)
        return q * PER_PERIOD + (count64(r) if r > 1 else 0)
    return below_of(below) - below_of(from_)
