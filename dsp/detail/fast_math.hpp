// exp and log2 for the effects' per-sample loops, from the bits of a double
// and short polynomials, with no libm call. Internal to the library.
#pragma once

#include <cstdint>

#include "dsp/detail/same_bits.hpp"

namespace subsynth::detail {

// exp(x) for x in [-700, 700] (held there), relative error below 2e-15:
// x = j ln 2 + r, |r| <= ln(2) / 2, exp(r) by its Taylor polynomial to degree
// 12, 2^j by the exponent bits. Adding 1.5 * 2^52 rounds
// x / ln 2 to the nearest integer j and leaves j in the sum's low bits, so
// 2^j comes from integer arithmetic on those bits, with no conversion between
// double and integer.
inline double exp_of(double x) {
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2_hi = 0.6931471803691238;
    constexpr double ln2_lo = 1.9082149292705877e-10;
    constexpr double shifter = 6755399441055744.0;  // 1.5 * 2^52
    const double held = x < -700.0 ? -700.0 : (x > 700.0 ? 700.0 : x);
    const double shifted = held * log2e + shifter;
    const double j = shifted - shifter;
    const double r = (held - j * ln2_hi) - j * ln2_lo;
    // Estrin's scheme: the terms in pairs, then pairs of pairs, so that the
    // chain of dependent products is four deep rather than twelve.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double a0 = 1.0 + r;
    const double a1 = 0.5 + r * (1.0 / 6.0);
    const double a2 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double a3 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const double a4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double a5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const double a6 = 1.0 / 479001600.0;
    const double b0 = a0 + r2 * a1;
    const double b1 = a2 + r2 * a3;
    const double b2 = a4 + r2 * a5;
    const double c0 = b0 + r4 * b1;
    const double c1 = b2 + r4 * a6;
    const double p = c0 + r8 * c1;
    // j + 1023 in the exponent field; j is negative below 0, which the
    // unsigned sum carries through modulo 2^64.
    const std::uint64_t whole =
        same_bits<std::uint64_t>(shifted) - same_bits<std::uint64_t>(shifter);
    return p * same_bits<double>((whole + 1023U) << 52U);
}

// log2(x) for a positive normal x, absolute error below 5e-11: x = 2^e m with
// m in [sqrt(1/2), sqrt(2)), log2(m) = 2 atanh(s) / ln 2 with s = (m - 1) /
// (m + 1), |s| < 0.172, by the series s + s^3/3 + ... + s^11/11.
inline double log2_of(double x) {
    const auto bits = same_bits<std::uint64_t>(x);
    auto e = static_cast<std::int64_t>(bits >> 52U) - 1023;
    std::uint64_t mantissa = (bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
    // Past sqrt(2) the mantissa is halved and the exponent raised, by
    // arithmetic rather than a branch that random levels would mispredict.
    const std::uint64_t past = mantissa > 0x3FF6A09E667F3BCDULL ? 1U : 0U;
    mantissa -= past << 52U;
    e += static_cast<std::int64_t>(past);
    const auto m = same_bits<double>(mantissa);
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double q = 1.0 / 11.0;
    q = q * s2 + 1.0 / 9.0;
    q = q * s2 + 1.0 / 7.0;
    q = q * s2 + 1.0 / 5.0;
    q = q * s2 + 1.0 / 3.0;
    q = q * s2 + 1.0;
    constexpr double two_over_ln2 = 2.8853900817779268;
    return static_cast<double>(e) + two_over_ln2 * s * q;
}

}  // namespace subsynth::detail
