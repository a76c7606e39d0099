// The exact parts of the both-ends sums (both_sums.h): the constants by
// MPFR, the classes' phases in 256-bit fixed point, Euclid's chain of the
// rotation and its floor sums by GMP, and the first-nine decisions by MPFR
// for 128-bit K.
//
// MPFR's value for K at p bits: t = K log10(phi) - log10(sqrt 5), each
// constant within 4 * 2^-p of its value relatively, K exact (an mpz of up to
// 128 bits), each operation correctly rounded: t within 2^(131 - p); then
// 10^(8 + frac t) < 2^30 within 2^30 (2^-p + ln 10 * 2^(131 - p) * 1.01) <
// 2^(164 - p) units of the ninth digit. F(K) itself differs from
// phi^K / sqrt 5 by a factor 1 -+ phi^(-2K), below 10^-226 for K >= 541, so
// 10^-216 more is added to the bound.
#include "both_sums_internal.h"

#include "mp_memory.h"

#include <mpfr.h>

#include <cmath>
#include <stdexcept>

namespace torvane::detail::both_sums {
namespace {

// x * 2^bits truncated, for 0 <= x < 1, as `words` words.
template <size_t N>
Words<N> FixedOf(mpfr_t x, unsigned bits)
{
    mpz_t z;
    mpz_init(z);
    mpfr_t scaled;
    mpfr_init2(scaled, mpfr_get_prec(x));
    mpfr_mul_2ui(scaled, x, bits, MPFR_RNDZ);
    mpfr_get_z(z, scaled, MPFR_RNDZ);
    Words<N> v{};
    size_t count = 0;
    if (mpz_sizeinbase(z, 2) > 64 * N)
        throw std::logic_error("both-ends sums: a constant past its words");
    mpz_export(v.w, &count, -1, sizeof(uint64_t), 0, 0, z);
    mpfr_clear(scaled);
    mpz_clear(z);
    return v;
}

Constants MakeConstants()
{
    constexpr mpfr_prec_t Precision = 704;
    return WithMpMemory(Precision, [] {
        Constants c{};
        mpfr_t root, phi, alpha, gamma, beta;
        mpfr_inits2(Precision, root, phi, alpha, gamma, beta, static_cast<mpfr_ptr>(nullptr));
        mpfr_sqrt_ui(root, 5, MPFR_RNDN);
        mpfr_add_ui(phi, root, 1, MPFR_RNDN);
        mpfr_div_2ui(phi, phi, 1, MPFR_RNDN);
        mpfr_log10(alpha, phi, MPFR_RNDN);
        mpfr_log10(gamma, root, MPFR_RNDN);
        mpfr_mul_ui(beta, alpha, static_cast<unsigned long>(Period), MPFR_RNDN);
        mpfr_frac(beta, beta, MPFR_RNDN);
        // Each within 2^-690 or so of its value: truncation to 256 or 320
        // bits leaves it below by less than a unit.
        c.beta = FixedOf<4>(beta, 256);
        c.alpha = FixedOf<5>(alpha, 320);
        c.offset = FixedOf<5>(gamma, 320);
        mpfr_clears(root, phi, alpha, gamma, beta, static_cast<mpfr_ptr>(nullptr));
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
        return c;
    });
}

// n (n - 1) / 2 mod 2^64 for n < 2^128.
constexpr uint64_t Triangle(K128 n)
{
    return static_cast<uint64_t>(n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
}

// 10^(8 + frac t) at the given precision, t = K log10(phi) - log10(sqrt 5),
// minus `less`.
void ValueLess(K128 k, uint32_t less, mpfr_t out)
{
    const mpfr_prec_t precision = mpfr_get_prec(out);
    mpfr_t root, phi, t;
    mpfr_inits2(precision, root, phi, t, static_cast<mpfr_ptr>(nullptr));
    mpz_t kz;
    mpz_init(kz);
    ToMpz(kz, k);
    mpfr_sqrt_ui(root, 5, MPFR_RNDN);
    mpfr_add_ui(phi, root, 1, MPFR_RNDN);
    mpfr_div_2ui(phi, phi, 1, MPFR_RNDN);
    mpfr_log10(phi, phi, MPFR_RNDN);
    mpfr_log10(root, root, MPFR_RNDN);
    mpfr_mul_z(t, phi, kz, MPFR_RNDN);
    mpfr_sub(t, t, root, MPFR_RNDN);
    mpfr_frac(t, t, MPFR_RNDN);
    mpfr_add_ui(t, t, 8, MPFR_RNDN);
    mpfr_exp10(out, t, MPFR_RNDN);
    mpfr_sub_ui(out, out, less, MPFR_RNDN);
    mpz_clear(kz);
    mpfr_clears(root, phi, t, static_cast<mpfr_ptr>(nullptr));
}

double Bound(uint32_t precision)
{
    return std::ldexp(1.0, 164 - static_cast<int>(precision)) + 1e-216;
}

constexpr uint32_t FirstPrecision = 384;
constexpr uint32_t LastPrecision = 1u << 20;

} // namespace

const Constants& TheConstants()
{
    static const Constants constants = MakeConstants();
    return constants;
}

W4 PhaseOf(uint32_t r, K128 j)
{
    const Constants& c = TheConstants();
    // r alpha - offset mod 2^320: the integer part of r log10(phi) falls off
    // the top, and r log10(phi) > log10(sqrt 5) for r >= 1.
    const W5 scaled = Subtract(MultiplyLow(c.alpha, Words<1>{{r}}), c.offset);
    const W4 classPhase = Slice<4>(scaled, 1);
    const Words<2> jWords{{static_cast<uint64_t>(j), static_cast<uint64_t>(j >> 64)}};
    return Add(classPhase, MultiplyLow(c.beta, jWords));
}

void ToMpz(mpz_t z, const W4& v)
{
    mpz_import(z, 4, -1, sizeof(uint64_t), 0, 0, v.w);
}

void ToMpz(mpz_t z, K128 v)
{
    const uint64_t words[2] = {static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)};
    mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, words);
}

K128 LowWords(const mpz_t z)
{
    mpz_t low;
    mpz_init(low);
    mpz_fdiv_r_2exp(low, z, 128);
    uint64_t words[2] = {0, 0};
    size_t count = 0;
    mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, low);
    mpz_clear(low);
    return (static_cast<K128>(words[1]) << 64) | words[0];
}

ExactChain::ExactChain()
{
    Mpz beta;
    ToMpz(beta, TheConstants().beta);
    Make(beta);
}

ExactChain::ExactChain(unsigned bits, mpz_srcptr rotation) : bits_(bits)
{
    Make(rotation);
}

void ExactChain::Make(mpz_srcptr rotation)
{
    Mpz m, a, q, r;
    mpz_set_ui(m, 1);
    mpz_mul_2exp(m, m, bits_);
    mpz_set(a, rotation);
    // Level 0: (2^bits, rotation) as it is.
    mpz_set(m_.emplace_back(), m);
    mpz_set(a_.emplace_back(), a);
    q_.emplace_back();
    while (mpz_sgn(a.z) != 0) {
        mpz_swap(m, a);
        mpz_fdiv_qr(q, r, a, m);
        mpz_set(m_.emplace_back(), m);
        mpz_set(a_.emplace_back(), r);
        mpz_set(q_.emplace_back(), q);
        mpz_set(a, r);
    }
}

ExactChain::Sum ExactChain::SumAt(K128 n, mpz_srcptr b, mpz_srcptr delta) const
{
    Mpz top, low, y, rest, t, limit, nz;
    mpz_fdiv_q_2exp(top, b, bits_);
    mpz_fdiv_r_2exp(low, b, bits_);
    if (mpz_cmp_ui(top.z, 1) > 0)
        throw std::logic_error("floor sums: an offset past twice the modulus");
    uint64_t sum = static_cast<uint64_t>(n) * mpz_get_ui(top);
    mpz_add(limit, low, delta);
    bool inStep = mpz_cmp(limit, m_[0]) < 0;
    // Level 0: the modulus is 2^bits.
    ToMpz(nz, n);
    mpz_mul(y, a_[0], nz);
    mpz_add(y, y, low);
    mpz_fdiv_q_2exp(nz, y, bits_);
    mpz_fdiv_r_2exp(rest, y, bits_);
    mpz_add(limit, rest, delta);
    inStep = inStep && mpz_cmp(limit, m_[0]) < 0;
    n = LowWords(nz);
    for (size_t i = 1; n != 0; ++i) {
        if (i >= m_.size())
            throw std::logic_error("both-ends sums: past the end of the chain");
        const uint64_t q = static_cast<uint64_t>(LowWords(q_[i]));
        sum += Triangle(n) * q;
        mpz_fdiv_qr(t, rest, rest, m_[i]);
        sum += static_cast<uint64_t>(n) * static_cast<uint64_t>(LowWords(t));
        mpz_add(limit, rest, delta);
        inStep = inStep && mpz_cmp(limit, m_[i]) < 0;
        ToMpz(nz, n);
        mpz_mul(y, a_[i], nz);
        mpz_add(y, y, rest);
        mpz_fdiv_qr(nz, rest, y, m_[i]);
        mpz_add(limit, rest, delta);
        inStep = inStep && mpz_cmp(limit, m_[i]) < 0;
        n = LowWords(nz);
    }
    return {sum, inStep};
}

const ExactChain& TheExactChain()
{
    static const ExactChain chain = WithMpMemory(4096, [] { return ExactChain(); });
    return chain;
}

const ExactChain& TheAlphaChain()
{
    static const ExactChain chain = WithMpMemory(4096, [] {
        Mpz alpha;
        mpz_import(alpha, 5, -1, sizeof(uint64_t), 0, 0, TheConstants().alpha.w);
        return ExactChain(320, alpha);
    });
    return chain;
}

void EndPhase(mpz_t out, uint32_t v, unsigned bits)
{
    const mpfr_prec_t Precision = static_cast<mpfr_prec_t>(bits) + 64;
    WithMpMemory(static_cast<uint32_t>(Precision), [&] {
        mpfr_t x;
        mpfr_init2(x, Precision);
        mpfr_set_ui(x, v, MPFR_RNDN);
        mpfr_log10(x, x, MPFR_RNDN);
        mpfr_sub_ui(x, x, 8, MPFR_RNDN);
        mpfr_mul_2ui(x, x, bits, MPFR_RNDN);
        mpfr_get_z(out, x, MPFR_RNDD);
        mpfr_clear(x);
    });
}

bool FirstNineAtLeast(K128 k, uint32_t v)
{
    for (uint32_t precision = FirstPrecision; precision <= LastPrecision; precision *= 2) {
        const double difference = WithMpMemory(precision, [&] {
            mpfr_t value;
            mpfr_init2(value, precision);
            ValueLess(k, v, value);
            const double d = mpfr_get_d(value, MPFR_RNDN);
            mpfr_clear(value);
            return d;
        });
        if (std::fabs(difference) > Bound(precision))
            return difference > 0;
    }
    throw std::runtime_error("both-ends sums: F(K)'s first nine digits lie too near a boundary to decide");
}

uint32_t FirstNineOf(K128 k)
{
    for (uint32_t precision = FirstPrecision; precision <= LastPrecision; precision *= 2) {
        double whole = 0, fraction = 0;
        WithMpMemory(precision, [&] {
            mpfr_t value, floorPart;
            mpfr_inits2(precision, value, floorPart, static_cast<mpfr_ptr>(nullptr));
            ValueLess(k, 0, value);
            mpfr_floor(floorPart, value);
            whole = mpfr_get_d(floorPart, MPFR_RNDN);
            mpfr_sub(value, value, floorPart, MPFR_RNDN);
            fraction = mpfr_get_d(value, MPFR_RNDN);
            mpfr_clears(value, floorPart, static_cast<mpfr_ptr>(nullptr));
        });
        const double bound = Bound(precision);
        if (fraction > bound && fraction < 1 - bound)
            return static_cast<uint32_t>(whole);
    }
    throw std::runtime_error("both-ends sums: F(K)'s first nine digits lie too near a boundary to decide");
}

} // namespace torvane::detail::both_sums
