// Every design by name, and the filter redesigned at every sample.
#include "dsp/sweep.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "tests/support/guarded.hpp"

namespace subsynth {
namespace {

using Coefficients = std::array<double, 3>;
constexpr int rate = 44100;

// A sawtooth, rich in harmonics, so that every coefficient shows in the output.
std::vector<double> test_signal(std::size_t length) {
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    return x;
}

// A track in Hz falling from base + depth towards base, like the programs' cut-off.
std::vector<double> falling_track(std::size_t length, double depth, double base) {
    std::vector<double> track(length);
    adsr_envelope(track, 0, 2000, 0.0, 2000, 2000, static_cast<int>(length));
    scale_track(track, depth, base);
    return track;
}

TEST(BiquadSweep, LowpassIsLowpassSweepBitForBit) {
    const std::vector<double> x = test_signal(8000);
    for (const double Q : {1.0 / std::sqrt(2.0), 5.0}) {
        SCOPED_TRACE(Q);
        const std::vector<double> cutoff = falling_track(x.size(), 900.0, 300.0);
        std::vector<double> expected(x.size());
        lowpass_sweep(x, expected, cutoff, rate, Q);
        std::vector<double> y(x.size());
        biquad_sweep(x, y, cutoff, {}, rate, {BiquadDesign::lowpass, Q, 0.0});
        EXPECT_EQ(y, expected);
    }
}

TEST(BiquadSweep, DefaultShapeIsTheFlattestLowpass) {
    const BiquadShape shape;
    EXPECT_EQ(shape.design, BiquadDesign::lowpass);
    EXPECT_EQ(shape.Q, 1.0 / std::sqrt(2.0));
}

struct DesignCase {
    const char* name;
    BiquadShape shape;
    double f1, f2;  // Hz: the frequency (or lower edge) and the upper edge
    std::function<void(double, double, Coefficients&, Coefficients&)> named;
    friend void PrintTo(const DesignCase& c, std::ostream* os) { *os << c.name; }
};

const double flat_q = 1.0 / std::sqrt(2.0);
const DesignCase design_cases[] = {
    {"Lowpass",
     {BiquadDesign::lowpass, 5.0, 0.0},
     320,
     0,
     [](double f, double, auto& a, auto& b) { biquad_lowpass(f, 5.0, a, b); }},
    {"Highpass",
     {BiquadDesign::highpass, flat_q, 0.0},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_highpass(f, flat_q, a, b); }},
    {"Bandpass",
     {BiquadDesign::bandpass, 0.0, 0.0},
     500,
     2000,
     [](double f, double f2, auto& a, auto& b) { biquad_bandpass(f, f2, a, b); }},
    {"Bandstop",
     {BiquadDesign::bandstop, 0.0, 0.0},
     500,
     2000,
     [](double f, double f2, auto& a, auto& b) { biquad_bandstop(f, f2, a, b); }},
    {"Resonator",
     {BiquadDesign::resonator, 5.0, 0.0},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_resonator(f, 5.0, a, b); }},
    {"Notch",
     {BiquadDesign::notch, 5.0, 0.0},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_notch(f, 5.0, a, b); }},
    {"LowShelf",
     {BiquadDesign::low_shelf, flat_q, 1.0},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_low_shelf(f, flat_q, 1.0, a, b); }},
    {"HighShelf",
     {BiquadDesign::high_shelf, flat_q, -0.5},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_high_shelf(f, flat_q, -0.5, a, b); }},
    {"Peaking",
     {BiquadDesign::peaking, 5.0, 1.0},
     1000,
     0,
     [](double f, double, auto& a, auto& b) { biquad_peaking(f, 5.0, 1.0, a, b); }},
};

class Designs : public testing::TestWithParam<DesignCase> {};

// The dispatch reaches the function of the design's name with its arguments.
TEST_P(Designs, DispatchGivesTheNamedDesign) {
    const DesignCase& c = GetParam();
    Coefficients a{}, b{}, named_a{}, named_b{};
    biquad_design(c.shape, c.f1 / rate, c.f2 / rate, a, b);
    c.named(c.f1 / rate, c.f2 / rate, named_a, named_b);
    EXPECT_EQ(a, named_a);
    EXPECT_EQ(b, named_b);
}

// A constant track redesigns the same coefficients every sample: one design
// followed by iir_apply, to the last bit.
TEST_P(Designs, ConstantTrackIsTheFixedFilter) {
    const DesignCase& c = GetParam();
    const std::vector<double> x = test_signal(3000);
    Coefficients a{}, b{};
    c.named(c.f1 / rate, c.f2 / rate, a, b);
    std::vector<double> expected(x.size());
    iir_apply(x, expected, static_cast<int>(x.size()), a, b, 2, 2);

    const std::vector<double> lower(x.size(), c.f1);
    const std::vector<double> upper(x.size(), c.f2);
    std::vector<double> y(x.size());
    biquad_sweep(x, y, lower, upper, rate, c.shape);
    EXPECT_EQ(y, expected);
}

INSTANTIATE_TEST_SUITE_P(BiquadSweep, Designs, testing::ValuesIn(design_cases),
                         [](const testing::TestParamInfo<DesignCase>& info) {
                             return info.param.name;
                         });

// The two-edge designs follow both tracks: a moving upper edge changes the
// output from the sample where it first moves, and not before.
TEST(BiquadSweep, EdgeDesignsReadTheUpperTrack) {
    const std::vector<double> x = test_signal(2000);
    const std::vector<double> lower(x.size(), 500.0);
    std::vector<double> upper(x.size(), 2000.0);
    const BiquadShape shape{BiquadDesign::bandpass, 0.0, 0.0};
    std::vector<double> fixed(x.size());
    biquad_sweep(x, fixed, lower, upper, rate, shape);
    for (std::size_t n = 1000; n < upper.size(); ++n) {
        upper[n] = 3000.0;
    }
    std::vector<double> moved(x.size());
    biquad_sweep(x, moved, lower, upper, rate, shape);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.begin() + 1000, moved.begin()));
    EXPECT_NE(fixed[1000], moved[1000]);
}

// The run stops at the shortest array; for a two-edge design the upper track
// counts, for the others an empty one will do.
TEST(BiquadSweep, StaysInsideTheShortestArray) {
    const std::vector<double> x = test_signal(64);
    const std::vector<double> lower(64, 500.0);
    const std::vector<double> upper(40, 2000.0);
    for (const BiquadDesign design : {BiquadDesign::bandstop, BiquadDesign::notch}) {
        test::Guarded y(64);
        biquad_sweep(x, y.span(), lower, has_edges(design) ? upper : std::vector<double>{}, rate,
                     {design, 2.0, 0.0});
        EXPECT_TRUE(y.guards_intact());
        const std::size_t written = has_edges(design) ? 40 : 64;
        EXPECT_NE(y.at(static_cast<std::ptrdiff_t>(written) - 1), 0.0);
        if (written < 64) {
            EXPECT_EQ(y.at(static_cast<std::ptrdiff_t>(written)), 0.0);
        }
    }
}

}  // namespace
}  // namespace subsynth
