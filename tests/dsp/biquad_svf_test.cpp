// The biquad designs in the state-variable form, measured from what they
// write: at fixed frequencies each design's response is its analogue
// prototype through the pre-warped bilinear transform, as the direct form's
// is; under a square LFO that throws the cut-off ten octaves either way at
// every half period the output stays bounded; and any cutting into runs gives
// the bits of one run.
#include "dsp/biquad_svf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/oscillator.hpp"
#include "tests/support/guarded.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

const BiquadDesign all_designs[] = {
    BiquadDesign::lowpass,   BiquadDesign::highpass,   BiquadDesign::bandpass,
    BiquadDesign::bandstop,  BiquadDesign::resonator,  BiquadDesign::notch,
    BiquadDesign::low_shelf, BiquadDesign::high_shelf, BiquadDesign::peaking};

// The prototype of each design (dsp/biquad.hpp's table) at s = j tan(pi f),
// its frequencies pre-warped as w = tan(pi fc): what the digital response of
// the design is, in either form.
double prototype_gain(const BiquadShape& shape, double fc, double fc2, double f) {
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * f));
    const double w = std::tan(std::numbers::pi * fc);
    const double w2 = std::tan(std::numbers::pi * fc2);
    const double Q = shape.Q;
    const double G = 1.0 + shape.g;
    const std::complex<double> D = s * s + (w / Q) * s + w * w;
    const std::complex<double> edges = s * s + (w2 - w) * s + w * w2;
    switch (shape.design) {
    case BiquadDesign::lowpass: return std::abs(w * w / D);
    case BiquadDesign::highpass: return std::abs(s * s / D);
    case BiquadDesign::bandpass: return std::abs((w2 - w) * s / edges);
    case BiquadDesign::bandstop: return std::abs((s * s + w * w2) / edges);
    case BiquadDesign::resonator: return std::abs((w / Q) * s / D);
    case BiquadDesign::notch: return std::abs((s * s + w * w) / D);
    case BiquadDesign::low_shelf:
        return std::abs((s * s + std::sqrt(G) * (w / Q) * s + G * w * w) / D);
    case BiquadDesign::high_shelf:
        return std::abs((G * s * s + std::sqrt(G) * (w / Q) * s + w * w) / D);
    case BiquadDesign::peaking: return std::abs((s * s + G * (w / Q) * s + w * w) / D);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> run_of(const std::vector<double>& x, const std::vector<double>& lower,
                           const std::vector<double>& upper, const BiquadShape& shape) {
    std::vector<double> y(x.size());
    BiquadSvfState state;
    biquad_svf_run(state, x, y, lower, upper, rate, shape);
    return y;
}

TEST(BiquadSvf, EachDesignsResponseIsItsPrototypeThroughTheBilinearTransform) {
    constexpr std::size_t length = 1 << 16;
    for (const BiquadDesign design : all_designs) {
        for (const double cutoff : {100.0, 1000.0, 8000.0}) {
            for (const double Q : {0.5, 1.0 / std::sqrt(2.0), 8.0}) {
                for (const double g : {-0.75, 1.0, 9.0}) {
                    const BiquadShape shape{design, Q, g};
                    // The edges an octave apart, around the cut-off.
                    const double low = has_edges(design) ? cutoff / std::sqrt(2.0) : cutoff;
                    const double high = cutoff * std::sqrt(2.0);
                    SCOPED_TRACE(testing::Message() << "design " << static_cast<int>(design) << ", "
                                                    << cutoff << " Hz, Q " << Q << ", g " << g);
                    const std::vector<double> h =
                        run_of(test::impulse(length), std::vector<double>(length, low),
                               std::vector<double>(length, high), shape);
                    for (const double ratio : {0.0, 0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 10.0}) {
                        const double f = std::min(ratio * cutoff / rate, 0.5);
                        const double expected = prototype_gain(shape, low / rate, high / rate, f);
                        EXPECT_NEAR(std::abs(test::dtft(h, f)), expected, 1e-9 + 1e-7 * expected)
                            << "at " << f * rate << " Hz";
                    }
                    if (!has_gain_term(design)) break;  // g is read by the equalisers only
                }
            }
        }
    }
}

// A square LFO of ten octaves on a 1 kHz cut-off (2 kHz for the upper edge)
// at 5, 50 and 500 Hz, over a sawtooth of peak 0.5: the cut-off jumps between
// about 1 Hz and the top of the range at every half period, where a direct
// form's redesign blows up. Over four seconds the output stays within four
// times the input's peak times the design's boost (Q, 1 + g, or 1).
TEST(BiquadSvf, StaysBoundedUnderASquareLfoOfTenOctaves) {
    constexpr std::size_t length = 4 * rate;
    std::vector<double> saw(length);
    naive_sawtooth(110.0, rate, saw);
    for (double& v : saw) v = 0.5 * v;
    for (const double lfo : {5.0, 50.0, 500.0}) {
        std::vector<double> lower(length);
        std::vector<double> upper(length);
        for (std::size_t n = 0; n < length; ++n) {
            const double phase = std::fmod(static_cast<double>(n) * lfo / rate, 1.0);
            const double factor = std::exp2(phase < 0.5 ? 10.0 : -10.0);
            lower[n] = 1000.0 * factor;
            upper[n] = 2000.0 * factor;
        }
        for (const BiquadDesign design : all_designs) {
            for (const double Q : {1.0 / std::sqrt(2.0), 5.0, 100.0}) {
                const BiquadShape shape{design, Q, 1.0};
                SCOPED_TRACE(testing::Message() << "LFO " << lfo << " Hz, design "
                                                << static_cast<int>(design) << ", Q " << Q);
                const double boost = std::max({1.0, has_edges(design) ? 1.0 : Q,
                                               has_gain_term(design) ? 1.0 + shape.g : 1.0});
                const std::vector<double> y = run_of(saw, lower, upper, shape);
                for (std::size_t n = 0; n < length; ++n) {
                    ASSERT_TRUE(std::isfinite(y[n])) << n;
                    ASSERT_LT(std::abs(y[n]), 4.0 * 0.5 * boost) << n;
                }
            }
        }
    }
}

// Any cutting into runs gives the bits of one run, on a moving track.
TEST(BiquadSvf, RunsOfAnySizeGiveTheBitsOfOneRun) {
    constexpr std::size_t length = 20000;
    std::vector<double> x(length);
    naive_sawtooth(330.0, rate, x);
    const std::vector<double> lower = test::wobbling_cutoff(length, 1500.0, 3.0, 70.0, rate);
    std::vector<double> upper = lower;
    for (double& u : upper) u = 1.5 * u;
    for (const BiquadDesign design : all_designs) {
        SCOPED_TRACE(testing::Message() << "design " << static_cast<int>(design));
        const BiquadShape shape{design, 4.0, 2.0};
        const std::vector<double> whole = run_of(x, lower, upper, shape);
        for (const std::size_t size : {1U, 7U, 64U, 4096U}) {
            std::vector<double> y(length, -7.0);
            BiquadSvfState state;
            test::in_runs(length, size, [&](std::size_t first, std::size_t count) {
                biquad_svf_run(state, std::span(x).subspan(first, count),
                               std::span(y).subspan(first, count),
                               std::span(lower).subspan(first, count),
                               std::span(upper).subspan(first, count), rate, shape);
            });
            EXPECT_EQ(y, whole) << "runs of " << size;
        }
    }
}

// Frequencies are held to 1 Hz .. 0.49 of the rate, each one's bits those of
// the frequency it is held to; a pair of edges moves together, keeping its
// ratio, so that a pair thrown past the top still has its damping.
TEST(BiquadSvf, HoldsFrequenciesToTheRangeAndEdgesTogether) {
    constexpr std::size_t length = 3000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double top = 0.49 * rate;
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    struct Case {
        const char* name;
        BiquadDesign design;
        double low, high;
        double held_low, held_high;
    };
    const Case cases[] = {
        {"zero", BiquadDesign::lowpass, 0.0, 0.0, 1.0, 0.0},
        {"nan", BiquadDesign::highpass, nan, 0.0, 1.0, 0.0},
        {"past_the_top", BiquadDesign::peaking, 1e6, 0.0, top, 0.0},
        {"edges_past_the_top", BiquadDesign::bandpass, 40000.0, 80000.0, top / 2.0, top},
        {"edges_below_one_hz", BiquadDesign::bandstop, 0.25, 1.0, 1.0, 4.0},
        {"edges_wider_than_the_range", BiquadDesign::bandpass, 0.5, 1e6, 1.0, top},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BiquadShape shape{c.design, 2.0, 1.0};
        test::Guarded y(length);
        BiquadSvfState state;
        biquad_svf_run(state, x, y.span(), std::vector<double>(length, c.low),
                       std::vector<double>(length, c.high), rate, shape);
        EXPECT_TRUE(y.guards_intact());
        const std::vector<double> expected =
            run_of(x, std::vector<double>(length, c.held_low),
                   std::vector<double>(length, c.held_high), shape);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), y.span().begin()));
    }
}

TEST(BiquadSvf, RunsOverTheShortestSpanAndIsSilentWithoutASampleRate) {
    std::vector<double> x(100, 1.0);
    const std::vector<double> frequency(60, 500.0);
    const std::vector<double> upper(50, 900.0);
    test::Guarded y(80);
    BiquadSvfState state;
    biquad_svf_run(state, x, y.span(), frequency, {}, rate, BiquadShape{});
    EXPECT_TRUE(y.guards_intact());
    EXPECT_NE(y.at(59), 0.0);
    EXPECT_EQ(y.at(60), 0.0);
    test::Guarded edges(80);
    BiquadSvfState edge_state;
    biquad_svf_run(edge_state, x, edges.span(), frequency, upper, rate,
                   BiquadShape{BiquadDesign::bandpass});
    EXPECT_TRUE(edges.guards_intact());
    EXPECT_NE(edges.at(49), 0.0);
    EXPECT_EQ(edges.at(50), 0.0);
    for (const int bad : {0, -44100}) {
        test::Guarded silent(100, 3.0);
        BiquadSvfState untouched;
        biquad_svf_run(untouched, x, silent.span(), frequency, {}, bad, BiquadShape{});
        EXPECT_TRUE(silent.guards_intact());
        for (std::ptrdiff_t n = 0; n < 60; ++n) EXPECT_EQ(silent.at(n), 0.0) << n;
        EXPECT_EQ(silent.at(60), 3.0);
        EXPECT_EQ(untouched.s1, 0.0);
        EXPECT_EQ(untouched.s2, 0.0);
    }
}

}  // namespace
}  // namespace subsynth
