// The band-limited waves of any pitch: their spectra against the Fourier
// series through the kernel's response, aliases at fixed and swept pitch, hard
// sync, streaming in runs of any size, the start phase and the domain.
#include "dsp/waves.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "tests/support/guarded.hpp"
#include "tests/support/periodogram.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string name_of(OscillatorShape shape) {
    return std::string(oscillator_shapes.at(static_cast<std::size_t>(shape)).name);
}

// The rows stand in the order of the enum.
TEST(Waves, ShapeRowsFollowTheEnum) {
    for (std::size_t i = 0; i < oscillator_shapes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(oscillator_shapes.at(i).shape), i);
        EXPECT_EQ(oscillator_shapes.at(i).reads_width,
                  oscillator_shapes.at(i).shape == OscillatorShape::pulse);
    }
}

// Spectra of one second's tenth: 4410 samples hold a whole number of periods
// of any multiple of 10 Hz, so every harmonic and every alias falls on a whole
// bin of a 4410-point DFT and a rectangular window leaks nothing. The analysis
// starts 64 samples in, past the start.
namespace spectrum {

constexpr std::size_t skip = 64;
constexpr std::size_t points = 4410;
constexpr double bin_hz = static_cast<double>(rate) / points;

// The amplitude of the cosine in each bin, 0 .. points/2.
std::vector<double> amplitudes(std::span<const double> x) {
    return test::bin_amplitudes(x, skip, points);
}

// The strongest bin that is neither DC nor a harmonic of `fundamental_bin`,
// in dB below the fundamental.
double worst_alias_db(const std::vector<double>& a, std::size_t fundamental_bin) {
    double worst = 0.0;
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (k % fundamental_bin != 0) {
            worst = std::max(worst, a[k]);
        }
    }
    return 20.0 * std::log10(worst / a[fundamental_bin]);
}

// I0 by its power series.
double bessel_i0(double z) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (z / 2 / k) * (z / 2 / k);
        sum += term;
    }
    return sum;
}

// The kernel of dsp/waves.hpp, 0.9 sinc(0.9 x) times a Kaiser window of beta 9
// over |x| <= 16, at x.
double kernel(double x) {
    const double y = 0.9 * x;
    const double sinc = y == 0.0 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
    const double u = x / 16.0;
    return 0.9 * sinc * bessel_i0(9.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / bessel_i0(9.0);
}

// The kernel's continuous response at f cycles per sample, at DC 1: Simpson's
// rule in steps of 1/256.
double kernel_response(double f) {
    constexpr int steps = 32 * 256;
    static const std::vector<double> weighted = [] {
        std::vector<double> k(steps + 1);
        for (int i = 0; i <= steps; ++i) {
            const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
            k[static_cast<std::size_t>(i)] = weight * kernel(-16.0 + i / 256.0);
        }
        return k;
    }();
    double sum = 0.0;
    double dc = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double x = -16.0 + static_cast<double>(i) / 256.0;
        sum += weighted[static_cast<std::size_t>(i)] * std::cos(2.0 * std::numbers::pi * f * x);
        dc += weighted[static_cast<std::size_t>(i)];
    }
    return sum / dc;
}

// The mean effect of reading the tables by linear interpolation between rows
// 1/64 of a sample apart: the chord lies above the residual by (1/64)^2 / 12
// of its curvature on average, which lowers the response at f by this factor.
double interpolation(double f) {
    const double w = 2.0 * std::numbers::pi * f / 64.0;
    return 1.0 - w * w / 12.0;
}

// The Fourier amplitude of harmonic h of a naive wave (peak 1).
double fourier(OscillatorShape shape, int h, double width) {
    const double k = h;
    const bool odd = h % 2 == 1;
    switch (shape) {
    case OscillatorShape::sawtooth: return 2.0 / (std::numbers::pi * k);
    case OscillatorShape::square: return odd ? 4.0 / (std::numbers::pi * k) : 0.0;
    case OscillatorShape::pulse:
        return 4.0 / (std::numbers::pi * k) * std::abs(std::sin(std::numbers::pi * k * width));
    case OscillatorShape::triangle:
        return odd ? 8.0 / (std::numbers::pi * std::numbers::pi * k * k) : 0.0;
    case OscillatorShape::sine: return h == 1 ? 1.0 : 0.0;
    }
    return 0.0;
}

}  // namespace spectrum

struct Tone {
    OscillatorShape shape;
    double f0;
    double width;
};

constexpr Tone tones[] = {
    {OscillatorShape::sawtooth, 3520.0, 0.5}, {OscillatorShape::square, 3520.0, 0.5},
    {OscillatorShape::pulse, 3520.0, 0.25},   {OscillatorShape::triangle, 3520.0, 0.5},
    {OscillatorShape::sawtooth, 110.0, 0.5},  {OscillatorShape::square, 110.0, 0.5},
    {OscillatorShape::pulse, 110.0, 0.25},    {OscillatorShape::triangle, 110.0, 0.5},
};

// Every harmonic below 22050 Hz has its Fourier amplitude times the kernel's
// response at its frequency and the interpolation's factor, within 5e-7 of
// the fundamental (measured: 1.1e-7 at most); below 15 kHz, where the
// response is within 0.001 dB of 1, that is the Fourier series itself within
// 0.02 dB. The worst line away from the harmonics lies at least 60 dB below
// the fundamental (measured at 3520 Hz: -102 dB for the sawtooth and square,
// -101 dB for the pulse, -116 dB for the triangle; at 110 Hz -74 dB, the
// harmonics just above 22050 Hz folded back to just below, and -121 dB for
// the triangle).
TEST(Waves, HarmonicsFollowTheFourierSeriesAndAliasesStayLow) {
    for (const Tone& t : tones) {
        SCOPED_TRACE(name_of(t.shape) + " at " + std::to_string(t.f0) + " Hz");
        const std::vector<double> x = bandlimited_wave(
            t.shape, t.f0, t.width, rate, static_cast<int>(spectrum::skip + spectrum::points), 0.0);
        const std::vector<double> a = spectrum::amplitudes(x);
        const auto bin = static_cast<std::size_t>(std::lround(t.f0 / spectrum::bin_hz));
        for (int h = 1; static_cast<double>(h) * t.f0 < rate / 2.0; ++h) {
            const double f = h * t.f0;
            const double series = spectrum::fourier(t.shape, h, t.width);
            const double expected =
                series * spectrum::kernel_response(f / rate) * spectrum::interpolation(f / rate);
            const double measured = a[static_cast<std::size_t>(h) * bin];
            ASSERT_NEAR(measured, expected, 5e-7 * a[bin]) << "harmonic " << h;
            if (f < 15000.0 && series > 1e-3) {
                ASSERT_NEAR(20.0 * std::log10(measured / series), 0.0, 0.02) << "harmonic " << h;
            }
        }
        EXPECT_LT(spectrum::worst_alias_db(a, bin), -60.0);
    }
}

// The naive square sampled as it is: the same measure finds its aliases.
TEST(Waves, TheAliasMeasureFindsTheNaiveSquaresAliases) {
    std::vector<double> x(spectrum::skip + spectrum::points);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double p = static_cast<double>(n) * 3520.0 / rate;
        x[n] = p - std::floor(p) < 0.5 ? 1.0 : -1.0;
    }
    EXPECT_GT(spectrum::worst_alias_db(spectrum::amplitudes(x), 352), -30.0);
}

// The sine is sin(two_pi p) of the phase accumulated as documented, to the
// bit, and the true sine within 1e-12.
TEST(Waves, SineIsExact) {
    const std::vector<double> x =
        bandlimited_wave(OscillatorShape::sine, 441.0, 0.5, rate, 5000, 0.1);
    double p = 0.1;
    for (std::size_t n = 0; n < x.size(); ++n) {
        ASSERT_EQ(x[n], std::sin(6.283185307179586 * p)) << "n = " << n;
        ASSERT_NEAR(x[n], std::sin(2.0 * std::numbers::pi * (0.1 + 0.01 * static_cast<double>(n))),
                    1e-12);
        p = p + 441.0 / rate;
        if (p >= 1.0) {
            p = p - 1.0;
        }
    }
}

// A start phase of a quarter is the wave from phase 0 a quarter period on (441
// Hz: 100 samples); the stream gives the same samples `wave_delay` later.
TEST(Waves, StartPhaseIsHonoured) {
    for (const auto& row : oscillator_shapes) {
        SCOPED_TRACE(std::string(row.name));
        const std::vector<double> from0 = bandlimited_wave(row.shape, 441.0, 0.3, rate, 3000, 0.0);
        const std::vector<double> quarter =
            bandlimited_wave(row.shape, 441.0, 0.3, rate, 3000, 1.25);
        for (std::size_t n = 64; n + 25 < from0.size(); ++n) {
            ASSERT_NEAR(quarter[n], from0[n + 25], 1e-9) << "n = " << n;
        }
        PhaseOscillator osc = phase_oscillator_start(0.25);
        const std::vector<double> f(3000 + wave_delay, 441.0);
        const std::vector<double> w(f.size(), 0.3);
        std::vector<double> out(f.size());
        bandlimited_wave_run(osc, row.shape, f, w, rate, out);
        EXPECT_TRUE(std::equal(quarter.begin(), quarter.end(), out.begin() + wave_delay));
    }
}

// Vibrato of +-5 % at 5.5 Hz around 440 Hz, pulse width swept 0.05 to 0.95 at
// 3 Hz, and resets from a 277 Hz master: runs of 1, 7, 64 and 4096 samples in
// turn give the bits of one run, for every wave, with and without sync.
TEST(Waves, RunsOfAnySizeGiveTheSameBits) {
    constexpr std::size_t length = 20000;
    std::vector<double> f(length);
    std::vector<double> w(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / rate;
        f[n] = 440.0 * (1.0 + 0.05 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
        w[n] = 0.5 + 0.45 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
    }
    const std::vector<double> master_f(length, 277.0);
    std::vector<double> resets(length);
    std::vector<double> master(length);
    PhaseOscillator m = phase_oscillator_start(0.0);
    bandlimited_wave_sync_run(m, OscillatorShape::sawtooth, master_f, {}, rate, {}, master, resets);
    for (const auto& row : oscillator_shapes) {
        for (const bool synced : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (synced ? " synced" : ""));
            const std::span<const double> sync = synced ? resets : std::span<const double>{};
            std::vector<double> whole(length);
            std::vector<double> whole_wraps(length);
            PhaseOscillator one = phase_oscillator_start(0.3);
            bandlimited_wave_sync_run(one, row.shape, f, w, rate, sync, whole, whole_wraps);

            std::vector<double> parts(length);
            std::vector<double> part_wraps(length);
            PhaseOscillator many = phase_oscillator_start(0.3);
            constexpr std::size_t sizes[] = {1, 7, 64, 4096};
            for (std::size_t at = 0, i = 0; at < length; ++i) {
                const std::size_t size = std::min(sizes[i % 4], length - at);
                const auto part = [&](auto& v) { return std::span(v).subspan(at, size); };
                bandlimited_wave_sync_run(many, row.shape, part(f), part(w), rate,
                                          synced ? part(resets) : std::span<const double>{},
                                          part(parts), part(part_wraps));
                at += size;
            }
            EXPECT_EQ(whole, parts);
            EXPECT_EQ(whole_wraps, part_wraps);
        }
    }
}

// A radix-2 FFT in place, n a power of two.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step =
            std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> turn = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * turn;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                turn *= step;
            }
        }
    }
}

// An exponential sweep over six octaves, 110 Hz to 7040 Hz in three seconds.
// Frames of 2048 samples every 4096, under a four-term Blackman-Harris window
// (side lobes 92 dB down); in each, the bands the harmonics sweep through
// (widened by 8 bins) are set aside and the strongest bin left below 19.4 kHz
// (0.44 of the sample rate) is compared with the fundamental's peak.
double swept_alias_floor_db(std::span<const double> x, std::span<const double> f) {
    constexpr std::size_t frame = 2048;
    constexpr double bin = static_cast<double>(rate) / frame;
    double floor_db = -400.0;
    for (std::size_t start = 4096; start + frame <= x.size(); start += 4096) {
        std::vector<std::complex<double>> y(frame);
        for (std::size_t n = 0; n < frame; ++n) {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(n) / (frame - 1);
            const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
                             0.01168 * std::cos(3 * a);
            y[n] = x[start + n] * w;
        }
        fft(y);
        const double lo = f[start];
        const double hi = f[start + frame - 1];
        std::vector<bool> harmonic(frame / 2, false);
        double fundamental = 0.0;
        for (int h = 1; h * lo < rate / 2.0; ++h) {
            const auto first = static_cast<std::ptrdiff_t>(std::floor(h * lo / bin)) - 8;
            const auto last = static_cast<std::ptrdiff_t>(std::ceil(h * hi / bin)) + 8;
            for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(first, 0);
                 k <= last && k < static_cast<std::ptrdiff_t>(frame / 2); ++k) {
                harmonic[static_cast<std::size_t>(k)] = true;
                if (h == 1) {
                    fundamental = std::max(fundamental, std::abs(y[static_cast<std::size_t>(k)]));
                }
            }
        }
        double worst = 0.0;
        for (std::size_t k = 9; k < frame / 2 && k * bin < 0.44 * rate; ++k) {
            if (!harmonic[k]) {
                worst = std::max(worst, std::abs(y[k]));
            }
        }
        floor_db = std::max(floor_db, 20.0 * std::log10(worst / fundamental));
    }
    return floor_db;
}

std::vector<double> sweep_track(std::size_t length, double from, double octaves) {
    std::vector<double> f(length);
    for (std::size_t n = 0; n < length; ++n) {
        f[n] = from * std::exp2(octaves * static_cast<double>(n) / static_cast<double>(length));
    }
    return f;
}

// Measured: the floor lies at -98 dB for every wave; the naive sawtooth's at
// -18 dB. Every sample stays within 1.4 (measured: 1.17 for the sawtooth,
// 1.20 for the square, 1.34 for the pulse of width 0.25, whose two jumps'
// overshoots meet, 1.0 for the triangle).
TEST(Waves, ASweptPitchStaysBandLimitedAndBounded) {
    constexpr std::size_t length = 3 * rate;
    const std::vector<double> f = sweep_track(length, 110.0, 6.0);
    const std::vector<double> w(length, 0.25);
    for (const OscillatorShape shape : {OscillatorShape::sawtooth, OscillatorShape::square,
                                        OscillatorShape::pulse, OscillatorShape::triangle}) {
        SCOPED_TRACE(name_of(shape));
        PhaseOscillator osc = phase_oscillator_start(0.0);
        std::vector<double> x(length);
        bandlimited_wave_run(osc, shape, f, w, rate, x);
        EXPECT_LT(swept_alias_floor_db(x, f), -90.0);
        const double peak = std::abs(*std::max_element(
            x.begin(), x.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }));
        EXPECT_LT(peak, 1.4);
    }
    std::vector<double> naive(length);
    double p = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        naive[n] = 1.0 - 2.0 * p;
        p += f[n] / rate;
        p -= std::floor(p);
    }
    EXPECT_GT(swept_alias_floor_db(naive, f), -40.0);
}

// Pulse widths swept across the whole range (and past it) at audio and at
// control rates, jumping every 37 samples, at pitches up to beyond half the
// sample rate: every sample finite and within 1.6 (measured: 1.34 at 100 Hz,
// 1.44 at 8000 Hz, 1.47 in the sweep, where two jumps of opposite sign meet
// within a sample or two).
TEST(Waves, ASweptPulseWidthStaysBounded) {
    constexpr std::size_t length = rate;
    const std::vector<double> pitches = sweep_track(length, 20.0, 11.0);  // to 41 kHz
    std::vector<double> w(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / rate;
        w[n] = 0.5 + 0.52 * std::sin(2.0 * std::numbers::pi * 7.0 * t) +
               ((n / 37) % 3 == 0 ? 0.3 : 0.0) * std::sin(2.0 * std::numbers::pi * 1900.0 * t);
    }
    for (const double f0 : {100.0, 1000.0, 8000.0, 0.0}) {
        SCOPED_TRACE(f0);
        const std::vector<double> f = f0 > 0.0 ? std::vector<double>(length, f0) : pitches;
        PhaseOscillator osc = phase_oscillator_start(0.0);
        std::vector<double> x(length);
        bandlimited_wave_run(osc, OscillatorShape::pulse, f, w, rate, x);
        for (std::size_t n = 0; n < length; ++n) {
            ASSERT_TRUE(std::isfinite(x[n]) && std::abs(x[n]) < 1.6) << "n = " << n << ": " << x[n];
        }
    }
}

// A master's wraps reset a slave at 1.7 times its pitch: the result repeats
// with the master's period, so its lines are the master's harmonics and the
// rest lies 60 dB below the fundamental (measured with a 3520 Hz master: -94
// dB for the sawtooth, -91 dB for the square, -88 dB for the pulse, -93 dB
// for the triangle). The sine's curvature at the reset goes uncorrected: with
// an 880 Hz master -70 dB, with a 3520 Hz one only -43 dB. A master reports
// one wrap per period.
TEST(Waves, HardSyncKeepsTheMastersPeriodAndStaysBandLimited) {
    constexpr std::size_t length = spectrum::skip + spectrum::points + wave_delay;
    const struct {
        OscillatorShape shape;
        double master;
        std::ptrdiff_t wraps;  // in the 4489 intervals after the first sample
    } cases[] = {{OscillatorShape::sawtooth, 3520.0, 358},
                 {OscillatorShape::square, 3520.0, 358},
                 {OscillatorShape::pulse, 3520.0, 358},
                 {OscillatorShape::triangle, 3520.0, 358},
                 {OscillatorShape::sine, 880.0, 89}};
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c.shape));
        const std::vector<double> master_f(length, c.master);
        const std::vector<double> slave_f(length, c.master * 1.7);
        const std::vector<double> w(length, 0.3);
        std::vector<double> master(length);
        std::vector<double> resets(length);
        PhaseOscillator m = phase_oscillator_start(0.0);
        bandlimited_wave_sync_run(m, OscillatorShape::sawtooth, master_f, {}, rate, {}, master,
                                  resets);
        EXPECT_EQ(std::count_if(resets.begin(), resets.end(), [](double d) { return d >= 0.0; }),
                  c.wraps);
        PhaseOscillator s = phase_oscillator_start(0.0);
        std::vector<double> x(length);
        bandlimited_wave_sync_run(s, c.shape, slave_f, w, rate, resets, x, {});
        const std::vector<double> a =
            spectrum::amplitudes(std::span<const double>(x).subspan(wave_delay));
        const auto bin = static_cast<std::size_t>(std::lround(c.master / spectrum::bin_hz));
        EXPECT_LT(spectrum::worst_alias_db(a, bin), -60.0);
    }
}

// Frequencies at or above half the sample rate play at half of it; 0,
// negative and NaN hold the phase (the first sample's value throughout);
// widths are clamped, NaN as 0.5.
TEST(Waves, ValuesOutsideTheDomainAreDefined) {
    const auto render = [](OscillatorShape shape, double f, double width, int sample_rate) {
        return bandlimited_wave(shape, f, width, sample_rate, 200, 0.3);
    };
    for (const auto& row : oscillator_shapes) {
        SCOPED_TRACE(std::string(row.name));
        const std::vector<double> nyquist = render(row.shape, 22050.0, 0.5, rate);
        for (const double f : {30000.0, inf}) {
            EXPECT_EQ(render(row.shape, f, 0.5, rate), nyquist) << f;
        }
        const std::vector<double> held = render(row.shape, 0.0, 0.5, rate);
        EXPECT_TRUE(std::all_of(held.begin(), held.end(), [&](double v) { return v == held[0]; }));
        for (const double f : {-440.0, nan}) {
            EXPECT_EQ(render(row.shape, f, 0.5, rate), held) << f;
        }
        EXPECT_EQ(render(row.shape, 440.0, 0.5, 0), held);
    }
    const struct {
        double width;
        double clamped;
    } widths[] = {{0.0, narrowest_width},
                  {-3.0, narrowest_width},
                  {1.0, widest_width},
                  {inf, widest_width},
                  {nan, 0.5}};
    for (const auto& c : widths) {
        EXPECT_EQ(render(OscillatorShape::pulse, 440.0, c.width, rate),
                  render(OscillatorShape::pulse, 440.0, c.clamped, rate))
            << c.width;
    }
    EXPECT_TRUE(bandlimited_wave(OscillatorShape::sine, 440.0, 0.5, rate, 0, 0.0).empty());
    EXPECT_TRUE(bandlimited_wave(OscillatorShape::sine, 440.0, 0.5, rate, -4, 0.0).empty());
    EXPECT_EQ(phase_oscillator_start(-0.25).phase, 0.75);
    EXPECT_EQ(phase_oscillator_start(nan).phase, 0.0);
    EXPECT_EQ(phase_oscillator_start(-1e-30).phase, 0.0);
}

// A run covers the shortest of its arrays (the width for the pulse only,
// sync and wraps where given) and writes nothing outside them.
TEST(Waves, RunsCoverTheShortestArray) {
    const std::vector<double> f(12, 440.0);
    const std::vector<double> w(5, 0.5);
    const std::vector<double> sync(7, -1.0);
    const struct {
        OscillatorShape shape;
        std::size_t sync_size;
        std::size_t wraps_size;
        std::size_t written;
    } cases[] = {{OscillatorShape::sawtooth, 0, 0, 10},
                 {OscillatorShape::pulse, 0, 0, 5},
                 {OscillatorShape::sawtooth, 7, 0, 7},
                 {OscillatorShape::triangle, 0, 3, 3},
                 {OscillatorShape::sine, 7, 9, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c.shape));
        test::Guarded out(10, 7.0);
        test::Guarded wraps(c.wraps_size, 7.0);
        PhaseOscillator osc = phase_oscillator_start(0.0);
        bandlimited_wave_sync_run(osc, c.shape, f, w, rate, std::span(sync).first(c.sync_size),
                                  out.span(), wraps.span());
        EXPECT_TRUE(out.guards_intact() && wraps.guards_intact());
        for (std::size_t n = 0; n < 10; ++n) {
            EXPECT_EQ(out.span()[n] == 7.0, n >= c.written) << "n = " << n;
        }
        EXPECT_EQ(osc.next, static_cast<std::int64_t>(c.written));
    }
}

}  // namespace
}  // namespace subsynth
