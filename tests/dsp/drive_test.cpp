// The drive measured from its spectrum: a sine through tanh gives the
// harmonics of the analytic series, and with oversampling nothing folds back
// above -90 dB.
#include "dsp/drive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "tests/support/periodogram.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr std::size_t points = 1 << 16;

// The amplitudes of the bins of `points` samples of a sine of `bin` whole
// periods in them, through the drive, once it has settled.
std::vector<double> spectrum_through(const DriveSettings& settings, std::size_t bin,
                                     double amplitude) {
    Drive drive;
    drive_set(drive, settings);
    EXPECT_TRUE(drive_prepare(drive, rate));
    const std::size_t skip = 4096;
    std::vector<double> left(skip + points);
    for (std::size_t n = 0; n < left.size(); ++n) {
        left[n] = amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(bin * n) /
                                       static_cast<double>(points));
    }
    std::vector<double> right = left;
    drive_process(drive, left, right);
    std::vector<std::complex<double>> x(points);
    for (std::size_t n = 0; n < points; ++n) x[n] = left[skip + n];
    test::fft(x);
    std::vector<double> amplitudes(points / 2);
    for (std::size_t k = 0; k < amplitudes.size(); ++k) {
        amplitudes[k] = 2.0 * std::abs(x[k]) / static_cast<double>(points);
    }
    return amplitudes;
}

// b_k = (2 / pi) integral_0^pi tanh(v sin t) sin(k t) dt by the trapezoid rule
// over the whole period, exact to rounding for so smooth a function.
double tanh_harmonic(double v, int k) {
    constexpr int steps = 8192;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double t = 2.0 * std::numbers::pi * i / steps;
        sum += std::tanh(v * std::sin(t)) * std::sin(k * t);
    }
    return std::fabs(2.0 * sum / steps);
}

TEST(Drive, TheHarmonicsOfASineThroughTanhAreTheAnalyticSeries) {
    const std::size_t bin = 1486;  // 999.96 Hz
    for (const double drive : {1.0, 3.0, 10.0}) {
        for (const double amplitude : {0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "drive " << drive << ", amplitude " << amplitude);
            const std::vector<double> a =
                spectrum_through({DriveShape::tanh, drive, 0.0, 1.0}, bin, amplitude);
            for (int k = 1; k * bin * rate < 19000 * points; k += 2) {
                const double expected = tanh_harmonic(drive * amplitude, k);
                if (expected < 1e-5) continue;
                EXPECT_NEAR(20.0 * std::log10(a[k * bin] / expected), 0.0, 0.5) << "harmonic " << k;
            }
        }
    }
}

// A 5 kHz sine at drive 10: every bin but the harmonics below half the rate
// lies 90 dB or more below the fundamental.
TEST(Drive, AliasesOfA5KhzSineAtDrive10StayBelowMinus90Db) {
    const std::size_t bin = 7431;  // 5000.4 Hz
    const std::vector<double> a = spectrum_through({DriveShape::tanh, 10.0, 0.0, 1.0}, bin, 1.0);
    const double fundamental = a[bin];
    double worst = 0.0;
    std::size_t worst_bin = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (k % bin == 0 && k != 0) continue;
        if (a[k] > worst) {
            worst = a[k];
            worst_bin = k;
        }
    }
    EXPECT_LT(20.0 * std::log10(worst / fundamental), -90.0)
        << "at " << static_cast<double>(worst_bin) * rate / points << " Hz";
}

}  // namespace
}  // namespace subsynth
