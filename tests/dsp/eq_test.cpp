// The equaliser measured from its impulse response: each band alone is its
// analogue prototype through the pre-warped bilinear transform, the five in
// series their product, and bands that are off pass the signal to the bit.
#include "dsp/eq.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

// The prototype of band `band` (0 low shelf, 1 .. 3 peaks, 4 high shelf) at
// s = j tan(pi f / fs), w = tan(pi fc / fs), G = 10^(dB / 20), k = sqrt(G).
std::complex<double> prototype(std::size_t band, const EqBand& e, double hz) {
    if (!e.on) return 1.0;
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * hz / rate));
    // Warping fc with the same tangent makes s = jw at hz = fc. There s * s + w * w cancels and a
    // peak's gain is exactly G, about 1.995 for 6 dB.
    const double w = std::tan(std::numbers::pi * e.freq_hz / rate);
    const double G = std::pow(10.0, e.gain_db / 20.0);
    const double k = std::sqrt(G);
    const std::complex<double> D = s * s + (w / e.q) * s + w * w;
    // At 0 Hz only the w * w terms remain and the low shelf gives G, while far above fc the s * s
    // terms win and it gives 1. The high shelf below swaps the two ends.
    if (band == 0) return (s * s + k * (w / e.q) * s + G * w * w) / D;
    if (band == 4) return (G * s * s + k * (w / e.q) * s + w * w) / D;
    return (s * s + G * (w / e.q) * s + w * w) / D;
}

// Returns a reference so tests can write a band through it. Bands 1 to 3 map to peaks[0] to
// peaks[2], and a band above 4 would index past them.
EqBand& band_of(EqSettings& s, std::size_t band) {
    return band == 0 ? s.low : band == 4 ? s.high : s.peaks[band - 1];
}

std::vector<double> impulse_response(const EqSettings& settings) {
    Eq eq;
    eq_set(eq, settings);
    EXPECT_TRUE(eq_prepare(eq, rate));
    // 65536 samples are about 1.49 s. The slowest ringing tested, 100 Hz at Q 4, decays as exp(-pi
    // * 100 / 4 * t), near e^-117 by the end, so cutting the response there costs nothing against
    // the 1e-6 tolerance.
    std::vector<double> left = test::impulse(1 << 16);
    std::vector<double> right = left;
    eq_process(eq, left, right);
    // Equal inputs must give equal outputs, so the left channel can stand for both.
    EXPECT_EQ(left, right);
    return left;
}

TEST(Eq, EachBandIsItsPrototypeThroughTheBilinearTransform) {
    for (std::size_t band = 0; band < eq_bands; ++band) {
        for (const double fc : {100.0, 1000.0, 8000.0}) {
            for (const double db : {-12.0, 6.0, 18.0}) {
                for (const double q : {0.5, 0.7071067811865476, 4.0}) {
                    SCOPED_TRACE(testing::Message() << "band " << band << ", " << fc << " Hz, "
                                                    << db << " dB, Q " << q);
                    EqSettings s;
                    // The other four bands keep their defaults, and the comparison holds only if
                    // those leave the signal alone.
                    band_of(s, band) = {true, fc, db, q};
                    const std::vector<double> h = impulse_response(s);
                    for (const double ratio : {0.01, 0.3, 0.9, 1.0, 1.1, 3.0}) {
                        // Three times 8000 Hz would be 24000, beyond half the rate, so it is held
                        // to 21609 Hz.
                        const double hz = std::min(ratio * fc, 0.49 * rate);
                        const double expected = std::abs(prototype(band, band_of(s, band), hz));
                        EXPECT_NEAR(std::abs(test::dtft(h, hz / rate)), expected, 1e-6 * expected)
                            << "at " << hz << " Hz";
                    }
                }
            }
        }
    }
}

TEST(Eq, FiveBandsInSeriesAreTheProductOfTheirResponses) {
    EqSettings s;
    s.low = {true, 120.0, 6.0, 0.7071067811865476};
    s.peaks = {EqBand{true, 400.0, -9.0, 2.0}, EqBand{true, 1800.0, 4.0, 0.8},
               EqBand{true, 5000.0, 12.0, 6.0}};
    s.high = {true, 9000.0, -6.0, 0.7071067811865476};
    const std::vector<double> h = impulse_response(s);
    for (const double hz : {30.0, 120.0, 400.0, 1000.0, 5000.0, 12000.0, 20000.0}) {
        std::complex<double> expected = 1.0;
        for (std::size_t band = 0; band < eq_bands; ++band) {
            // Multiplied as complex values, with the magnitude taken once at the end. The bands
            // overlap, so each frequency tests their combined effect.
            expected *= prototype(band, band_of(s, band), hz);
        }
        EXPECT_NEAR(std::abs(test::dtft(h, hz / rate)), std::abs(expected),
                    1e-6 * std::abs(expected))
            << hz << " Hz";
    }
}

TEST(Eq, BandsThatAreOffPassEverySampleUnchanged) {
    EqSettings s;
    s.peaks[1] = {false, 1000.0, 12.0, 3.0};  // off, whatever its settings
    Eq eq;
    eq_set(eq, s);
    ASSERT_TRUE(eq_prepare(eq, rate));
    std::vector<double> left(5000);
    // The phase grows with n squared, so the frequency climbs by about 0.02 radians per sample
    // each step and passes half the rate near n = 157, sweeping the whole band repeatedly.
    for (std::size_t n = 0; n < left.size(); ++n) left[n] = std::sin(0.01 * n * n);
    std::vector<double> right = left;
    const std::vector<double> before = left;
    eq_process(eq, left, right);
    // Exact equality, with no tolerance: even a filter of unit gain could round a sample and fail
    // here.
    EXPECT_EQ(left, before);
    EXPECT_EQ(right, before);
}

}  // namespace
}  // namespace subsynth
