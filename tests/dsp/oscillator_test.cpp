// sinc, the band-limited sawtooth and its pulse train, and the naive waves.
#include "dsp/oscillator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/envelope.hpp"
#include "tests/support/guarded.hpp"
#include "tests/support/periodogram.hpp"

namespace subsynth {
namespace {

TEST(Sinc, ValuesAtZeroHalfPiAndPi) {
    EXPECT_EQ(sinc(0.0), 1.0);
    EXPECT_EQ(sinc(-0.0), 1.0);
    EXPECT_EQ(sinc(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_NEAR(sinc(std::numbers::pi / 2), 2 / std::numbers::pi, 1e-16);
    // No special case for whole multiples of pi: a tiny value, not 0.
    EXPECT_NE(sinc(std::numbers::pi), 0.0);
    EXPECT_LT(std::abs(sinc(std::numbers::pi)), 1e-16);
}

// Only accumulated positions place the pulse just below the end at 440.5 Hz;
// k * t0 computed afresh would give 1762.
TEST(PulseTrain, CountsOverFourSeconds) {
    struct Count {
        double f0;
        int pulses;
    };
    for (const Count c : {Count{440.0, 1760}, Count{440.5, 1763}}) {
        std::vector<double> out(176400, 0.0);
        EXPECT_EQ(add_pulse_train(44100 / c.f0, 176400, out), c.pulses) << "f0 = " << c.f0;
    }
}

TEST(PulseTrain, WholeNumberPeriodPutsEachPulseOnASample) {
    std::vector<double> out(1000, 0.0);
    add_pulse_train(44100 / 441.0, 1000, out);
    for (std::size_t n = 0; n < out.size(); n += 100) {
        EXPECT_EQ(out[n], 1.0) << "n = " << n;
    }
}

// A pulse reaches t - 64 <= n <= t + 64: 129 samples when t is whole, 128 otherwise.
TEST(PulseTrain, SpanOfOnePulse) {
    struct Span {
        double t0;
        std::ptrdiff_t first;
        int reached;
    };
    for (const Span s : {Span{1000.0, 936, 129}, Span{1000.5, 937, 128}}) {
        std::vector<double> out(1800, 0.0);
        add_pulse_train(s.t0, 1800, out);
        const auto reached =
            std::count_if(out.begin() + 900, out.begin() + 1100, [](double v) { return v != 0.0; });
        EXPECT_EQ(reached, s.reached) << "t0 = " << s.t0;
        EXPECT_EQ(out[static_cast<std::size_t>(s.first) - 1], 0.0);
        EXPECT_NE(out[static_cast<std::size_t>(s.first)], 0.0);
        // The first pulse, at 0, reaches only 0 to 64.
        EXPECT_NE(out[64], 0.0);
        EXPECT_EQ(out[65], 0.0);
    }
}

TEST(BandlimitedSawtooth, FourSecondsAt440Hz) {
    std::vector<double> out(176400, 0.0);
    std::vector<double> work(176400, 0.0);
    bandlimited_sawtooth(44100, 440.0, 176400, out, work);
    const double t0 = 44100 / 440.0;
    EXPECT_EQ(t0, 100.22727272727273);
    EXPECT_NEAR(out[0], 2 * (0.5 - 1 / t0), 1e-15);
    EXPECT_NEAR(out[0], 0.980045, 1e-6);
    EXPECT_NEAR(out[1], 0.940490, 1e-6);
    const auto [lowest, highest] = std::minmax_element(out.begin(), out.end());
    EXPECT_NEAR(*lowest, -0.974, 1e-3);
    EXPECT_NEAR(*highest, 1.572, 1e-3);
    for (std::size_t n = 0; n < out.size(); ++n) {
        ASSERT_EQ(out[n], 2.0 * work[n]) << "n = " << n;
    }
}

TEST(BandlimitedSawtooth, ReusedWorkGivesIdenticalResults) {
    std::vector<double> work(5000, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> first(5000, 0.0);
    bandlimited_sawtooth(44100, 440.5, 5000, first, work);
    std::vector<double> second(5000, 0.0);
    bandlimited_sawtooth(44100, 440.5, 5000, second, work);
    EXPECT_EQ(first, second);
}

// Arrays shorter than `length` get the same samples as full-length arrays.
TEST(BandlimitedSawtooth, ShortArraysHoldThePrefix) {
    std::vector<double> out(3000, 0.0);
    std::vector<double> work(3000);
    bandlimited_sawtooth(44100, 440.0, 3000, out, work);
    test::Guarded short_out(1000);
    test::Guarded short_work(2000);
    bandlimited_sawtooth(44100, 440.0, 3000, short_out.span(), short_work.span());
    EXPECT_TRUE(short_out.guards_intact());
    EXPECT_TRUE(short_work.guards_intact());
    for (std::size_t n = 0; n < 1000; ++n) {
        ASSERT_EQ(short_out.span()[n], out[n]) << "n = " << n;
    }
}

TEST(BandlimitedSawtooth, ArgumentsOutsideTheDomainTouchNothing) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        int sample_rate;
        double f0;
        int length;
    } cases[] = {{44100, 440.0, 0},
                 {44100, 440.0, -5},
                 {0, 440.0, 8},
                 {-44100, 440.0, 8},
                 {44100, 0.0, 8},
                 {44100, -440.0, 8},
                 {44100, inf, 8},
                 {44100, -inf, 8},
                 {44100, std::numeric_limits<double>::quiet_NaN(), 8},
                 // A period below one sample: the train would never end in practice.
                 {44100, 1e20, 8},
                 {44100, 44101.0, 8},
                 // A period too long for a double.
                 {44100, 1e-320, 8}};
    for (const auto& c : cases) {
        test::Guarded out(8, 5.0);
        test::Guarded work(8, 5.0);
        bandlimited_sawtooth(c.sample_rate, c.f0, c.length, out.span(), work.span());
        EXPECT_TRUE(out.guards_intact() && work.guards_intact());
        for (std::size_t n = 0; n < 8; ++n) {
            EXPECT_EQ(out.span()[n], 5.0) << c.sample_rate << ", " << c.f0 << ", " << c.length;
            EXPECT_EQ(work.span()[n], 5.0) << c.sample_rate << ", " << c.f0 << ", " << c.length;
        }
    }
    std::vector<double> empty;
    bandlimited_sawtooth(44100, 440.0, 10, empty, empty);
}

// The spectrum of a sawtooth at 3520 Hz, 44100 Hz: what the band-limited pulse
// train exists for. 4410 samples hold exactly 352 periods of 12.53 samples, so
// every harmonic, and every alias of one, falls on a whole bin of a 4410-point
// DFT and a rectangular window leaks nothing. The analysis starts 2205 samples
// in, when the integrator's start has decayed (0.98^2205 < 1e-19), and ends 64
// samples before the end, which pulses past the end would still have reached.
namespace spectrum {

constexpr int rate = 44100;
constexpr double f0 = 3520.0;
constexpr std::size_t skip = 2205;
constexpr std::size_t points = 4410;
constexpr std::size_t fundamental_bin = 352;
constexpr std::size_t harmonics = points / 2 / fundamental_bin;  // 6, below 22050 Hz
constexpr int length = static_cast<int>(skip + points) + 64;

// The amplitude of the cosine in each bin, 0 .. points/2.
std::vector<double> amplitudes(std::span<const double> x) {
    return test::bin_amplitudes(x, skip, points);
}

std::vector<double> bandlimited() {
    std::vector<double> out(length, 0.0);
    std::vector<double> work(length);
    bandlimited_sawtooth(rate, f0, length, out, work);
    return amplitudes(out);
}

// The ramp sampled as it is, 1 - 2 frac(n f0 / rate), with its fractional period.
std::vector<double> naive() {
    std::vector<double> x(length);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double phase = static_cast<double>(n) * f0 / rate;
        x[n] = 1.0 - 2.0 * (phase - std::floor(phase));
    }
    return amplitudes(x);
}

// The strongest bin that is neither DC nor a harmonic, in dB below the fundamental.
double worst_alias_db(const std::vector<double>& a) {
    double worst = 0.0;
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (k % fundamental_bin != 0) {
            worst = std::max(worst, a[k]);
        }
    }
    return 20.0 * std::log10(worst / a[fundamental_bin]);
}

// The continuous Fourier transform, at f cycles per sample, of the pulse kernel
// sin(pi d) / (pi d) * (0.5 + 0.5 cos(2 pi d / 257)) over |d| <= 64, by
// Simpson's rule in steps of 1/128 (halving the step moves it by < 1e-10).
double kernel_response(double f) {
    constexpr int steps = 128 * 128;
    double sum = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double d = -64.0 + static_cast<double>(i) / 128.0;
        const double x = std::numbers::pi * d;
        const double sinc_d = d == 0.0 ? 1.0 : std::sin(x) / x;
        const double window = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * d / 257.0);
        const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += weight * sinc_d * window * std::cos(2.0 * std::numbers::pi * f * d);
    }
    return sum / 128.0 / 3.0;
}

}  // namespace spectrum

// Measured: the worst bin away from the harmonics lies 61.5 dB below the
// fundamental (harmonic 13's alias at 1660 Hz); the naive ramp's lies 16.9 dB
// below (harmonic 7's at 19460 Hz). The bound of 58 dB leaves a factor 1.5 in
// amplitude and still fails a kernel cut to 32 samples each side (49 dB) or
// one without its window (55 dB).
TEST(BandlimitedSawtooth, AliasesLieFarBelowTheFundamental) {
    EXPECT_LT(spectrum::worst_alias_db(spectrum::bandlimited()), -58.0);
    EXPECT_GT(spectrum::worst_alias_db(spectrum::naive()), -20.0);
}

// Below 22050 Hz harmonic h has the amplitude of the kernel's continuous
// response at h f0, times 2 / t0 for a real line of a train of period t0, times
// the integrator's gain 1 / |1 - 0.98 e^-jw| and the final 2. Measured: within
// 4e-8 (the kernel's own aliases from far above); a window period of 256
// instead of 257 moves harmonic 6 by 7e-5, and one of 257.5 by 3.5e-5.
TEST(BandlimitedSawtooth, HarmonicsFollowTheKernelResponse) {
    const std::vector<double> a = spectrum::bandlimited();
    const double t0 = spectrum::rate / spectrum::f0;
    for (std::size_t h = 1; h <= spectrum::harmonics; ++h) {
        const double f = static_cast<double>(h) * spectrum::f0 / spectrum::rate;
        const double integrator =
            1.0 / std::abs(1.0 - 0.98 * std::polar(1.0, -2.0 * std::numbers::pi * f));
        const double expected = 2.0 * 2.0 / t0 * spectrum::kernel_response(f) * integrator;
        EXPECT_NEAR(a[h * spectrum::fundamental_bin] / expected, 1.0, 1e-6) << "harmonic " << h;
    }
}

TEST(NaiveSawtooth, PeriodOfOneHundredSamples) {
    std::vector<double> x(176400);
    naive_sawtooth(440.0, 44100, x);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 0.98);
    EXPECT_EQ(x[99], -0.98);
    EXPECT_EQ(x[100], 1.0);
    for (std::size_t n = 100; n < x.size(); ++n) {
        ASSERT_EQ(x[n], x[n - 100]) << "n = " << n;
    }
}

TEST(Period, TruncatedAndConfinedToOneSampleAndAboveMost) {
    EXPECT_EQ(period_in_samples(44100, 440.0), 100);
    EXPECT_EQ(period_in_samples(44100, 160.0), 275);
    for (const double f : {44100.0, 50000.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(period_in_samples(44100, f), f == 0.0 ? std::numeric_limits<int>::max() : 1)
            << "f = " << f;
    }
    EXPECT_EQ(period_in_samples(44100, 1e-300), std::numeric_limits<int>::max());
}

// droptom's pitch track: 160 Hz falling towards 40 Hz.
std::vector<double> drop_pitch() {
    std::vector<double> pitch(44100);
    adsr_envelope(pitch, 0, 17640, 0.0, 17640, 44100, 44100);
    scale_track(pitch, 120.0, 40.0);
    return pitch;
}

TEST(PitchTriangle, FirstPeriod) {
    const std::vector<double> pitch = drop_pitch();
    std::vector<double> x(pitch.size());
    pitch_triangle(pitch, 44100, x);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(x[137], 273.0 / 275.0);
    EXPECT_EQ(x[138], 273.0 / 275.0);
    EXPECT_NEAR(x[274], -1.0 + 4.0 / 275.0, 1e-15);
    EXPECT_EQ(x[275], -1.0);
}

// Each period starts at exactly -1.0, and its length is read from the pitch at
// the last sample of the period before.
TEST(PitchTriangle, PeriodsFollowThePitchTrack) {
    const std::vector<double> pitch = drop_pitch();
    std::vector<double> x(pitch.size());
    pitch_triangle(pitch, 44100, x);
    std::vector<std::size_t> starts;
    for (std::size_t n = 0; n < x.size(); ++n) {
        if (x[n] == -1.0) {
            starts.push_back(n);
        }
    }
    // The first period is read at pitch[0], every later one at the sample before it starts.
    const auto period_from = [&](std::size_t start) {
        return static_cast<std::size_t>(44100 / pitch[start == 0 ? 0 : start - 1]);
    };
    std::vector<std::size_t> periods;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        periods.push_back(starts[i] - starts[i - 1]);
        EXPECT_EQ(periods.back(), period_from(starts[i - 1]))
            << "period starting at " << starts[i - 1];
    }
    ASSERT_GE(periods.size(), 5u);
    EXPECT_EQ(std::vector<std::size_t>(periods.begin(), periods.begin() + 5),
              (std::vector<std::size_t>{275, 291, 310, 329, 351}));
    EXPECT_TRUE(std::is_sorted(periods.begin(), periods.end()));
    // The last period begun runs to 1102 samples, at the pitch of the end of the second.
    EXPECT_EQ(period_from(starts.back()), 1102u);
}

TEST(PitchTriangle, RunsOverTheShorterArray) {
    const std::vector<double> pitch(5, 44100.0);  // a period of one sample
    test::Guarded x(8, 7.0);
    pitch_triangle(pitch, 44100, x.span());
    EXPECT_TRUE(x.guards_intact());
    EXPECT_EQ(x.span()[4], -1.0);
    EXPECT_EQ(x.span()[5], 7.0);
}

}  // namespace
}  // namespace subsynth
