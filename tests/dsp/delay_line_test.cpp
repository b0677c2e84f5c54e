// The effects' primitives measured: the delay line's integer and cubic reads
// (a sine delayed by a fraction of a sample), the Schroeder all-pass's flat
// gain, the comb's peaks, the one-pole's response, the ramps' landing and the
// table sine's error.
#include "dsp/delay_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/detail/fast_math.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

// The pair line is checked bit for bit against two mono lines, one carrying the sine and one the
// cosine, so swapped or mixed channels would show. The smallest delay is 2 because a cubic read
// also needs the sample one newer than the delay, and 1 is the newest there is.
TEST(DelayLine, IntegerAndCubicReadsDelayASine) {
    for (const double d : {2.0, 2.25, 7.5, 100.999, 1000.0}) {
        SCOPED_TRACE(d);
        DelayLine line;
        DelayLine other;
        StereoDelayLine pair;
        delay_line_prepare(line, 1100);
        delay_line_prepare(other, 1100);
        delay_line_prepare(pair, 1100);
        const double w = 2.0 * std::numbers::pi * 0.01;  // a hundredth of the rate
        double worst = 0.0;
        for (int n = 0; n < 5000; ++n) {
            // Reading starts after more than 1100 writes, so even the delay of 1000 with its cubic
            // neighbours falls on written samples and not on the line's initial contents.
            if (n > 1100) {
                const double read = delay_line_cubic(line, d);
                worst = std::max(worst, std::fabs(read - std::sin(w * (n - d))));
                const std::array<double, 2> both = delay_line_cubic(pair, d);
                EXPECT_EQ(both[0], read);
                EXPECT_EQ(both[1], delay_line_cubic(other, d));
                // At a whole delay the interpolation has to return the stored sample unchanged.
                // Exact equality with the sine is fair, since n - d is then the very integer whose
                // sine was written.
                if (d == std::floor(d)) {
                    EXPECT_EQ(read, delay_line_tap(line, static_cast<std::size_t>(d)));
                    EXPECT_EQ(read, std::sin(w * (n - d)));
                }
            }
            // Writing comes after reading, so delay d means the d-th latest write: at n = 1101
            // with d = 2 the newest sample is 1100 and the read gives 1099. Writing first would
            // shift every expectation by one sample.
            delay_line_write(line, std::sin(w * n));
            delay_line_write(other, std::cos(w * n));
            delay_line_write(pair, std::sin(w * n), std::cos(w * n));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(DelayLine, TheSchroederAllPassHasGainOneEverywhere) {
    for (const std::size_t M : {1U, 7U, 113U}) {
        for (const double g : {-0.7, 0.3, 0.6}) {
            DelayLine line;
            delay_line_prepare(line, M);
            std::vector<double> h(1 << 15);
            // The response is endless but is cut at 32768 samples. In the slowest case, M = 113
            // and g = -0.7, that is about 290 trips round the loop, and 0.7^290 is far below the
            // 1e-9 allowed.
            for (std::size_t n = 0; n < h.size(); ++n) {
                h[n] = allpass_step(line, M, g, n == 0 ? 1.0 : 0.0);
            }
            for (const double f : {0.0, 0.01, 0.123, 0.25, 0.4999}) {
                EXPECT_NEAR(std::abs(test::dtft(h, f)), 1.0, 1e-9) << M << ", " << g << ", " << f;
            }
        }
    }
}

TEST(DelayLine, TheCombPeaksAtMultiplesOfItsDelay) {
    const std::size_t M = 50;
    const double g = 0.8;
    for (const double a : {1.0, 0.3}) {
        DelayLine line;
        delay_line_prepare(line, M);
        double s = 0.0;
        std::vector<double> h(1 << 14);
        for (std::size_t n = 0; n < h.size(); ++n) {
            h[n] = comb_step(line, s, M, g, a, n == 0 ? 1.0 : 0.0);
        }
        // At f = k / M the delay turns a whole number of times, so z^M is 1 and the peak is 1 / |1
        // - g L|. With a = 1 the low-pass L is 1 and all four peaks are 5; with a = 0.3 the peak
        // at k = 3 falls to about 1.55.
        for (int k = 0; k < 4; ++k) {
            const double f = static_cast<double>(k) / M;
            const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f);
            const std::complex<double> L = a / (1.0 - (1.0 - a) * z);
            const double expected = std::abs(std::pow(z, static_cast<double>(M)) /
                                             (1.0 - g * L * std::pow(z, static_cast<double>(M))));
            EXPECT_NEAR(std::abs(test::dtft(h, f)), expected, 1e-9 * expected) << a << ", " << k;
        }
        // The low-pass passes 0 Hz with gain 1 whatever a is, so this peak is 1 / (1 - 0.8) = 5 in
        // both cases.
        EXPECT_NEAR(std::abs(test::dtft(h, 0.0)), 1.0 / (1.0 - g), 1e-9);
    }
}

TEST(DelayLine, TheOnePoleIsItsImpulseInvariantLowPass) {
    const int rate = 44100;
    for (const double fc : {100.0, 1000.0, 10000.0}) {
        const double a = one_pole_coefficient(fc, rate);
        EXPECT_NEAR(a, 1.0 - std::exp(-2.0 * std::numbers::pi * fc / rate), 1e-15);
        double y = 0.0;
        std::vector<double> h(1 << 15);
        for (std::size_t n = 0; n < h.size(); ++n) h[n] = one_pole_step(y, n == 0 ? 1.0 : 0.0, a);
        for (const double f : {0.0, 0.001, 0.1, 0.5}) {
            const double expected =
                std::abs(a / (1.0 - (1.0 - a) * std::polar(1.0, -2.0 * std::numbers::pi * f)));
            EXPECT_NEAR(std::abs(test::dtft(h, f)), expected, 1e-9) << fc << ", " << f;
        }
    }
}

TEST(DelayLine, RampsTakeEqualStepsAndLandOnTheTarget) {
    Ramps<2> r;
    // A ramp of length 0 jumps to its target at once and leaves no steps to run.
    ramps_to(r, {0.3, -2.0}, 0);
    EXPECT_EQ(r.value[0], 0.3);
    EXPECT_EQ(r.left, 0);
    ramps_to(r, {0.7, 5.0}, 7);
    double last = r.value[0];
    for (int n = 0; n < 7; ++n) {
        ramps_advance(r);
        EXPECT_GT(r.value[0], last);
        EXPECT_NEAR(r.value[0] - last, 0.4 / 7.0, 1e-15);
        last = r.value[0];
    }
    EXPECT_EQ(r.left, 0);
    // Seven rounded additions of 0.4 / 7 need not add up to exactly 0.7, so these equalities hold
    // only if the ramp ends on the target itself and not on the accumulated sum.
    EXPECT_EQ(r.value[0], 0.7);
    EXPECT_EQ(r.value[1], 5.0);
}

TEST(DelayLine, TheTableSineIsWithin5e6OfTheSine) {
    const auto& table = sine_table();
    double worst = 0.0;
    for (std::uint64_t k = 0; k < 1000003; ++k) {
        // The phases spread over the whole 32-bit circle, about 4295 apart. The product stays near
        // 4.3e15, well inside 64 bits, and the quotient stays below 2^32, so the cast loses only
        // the fraction.
        const auto phase = static_cast<std::uint32_t>(k * 4294967291ULL / 1000003);
        const double exact = std::sin(2.0 * std::numbers::pi * phase / 4294967296.0);
        worst = std::max(worst, std::fabs(table_sine(table, phase) - exact));
    }
    EXPECT_LT(worst, 5e-6);
    // A full turn is 2^32, so a quarter of the rate advances the phase by 2^30 a sample.
    EXPECT_EQ(phase_increment(0.25 * 44100, 44100), 1U << 30U);
}

// The per-sample exp and log2 of the drive and the compressor against libm's.
TEST(DelayLine, TheFastExpAndLog2AreLibmsWithinTheirBounds) {
    double exp_error = 0.0;
    for (double x = -700.0; x <= 700.0; x += 0.0137) {
        // The error of exp is relative, because its results run from about 1e-304 to 1e304 over
        // this range.
        exp_error = std::max(exp_error, std::fabs(detail::exp_of(x) / std::exp(x) - 1.0));
    }
    EXPECT_LT(exp_error, 2e-15);
    double log_error = 0.0;
    for (double x = 1e-300; x < 1e300; x *= 1.0173) {
        // The error of log2 is absolute, because the result passes through zero at x = 1, where a
        // relative error would blow up. The geometric steps give every octave about the same
        // number of points.
        log_error = std::max(log_error, std::fabs(detail::log2_of(x) - std::log2(x)));
    }
    EXPECT_LT(log_error, 5e-11);
}

}  // namespace
}  // namespace subsynth
