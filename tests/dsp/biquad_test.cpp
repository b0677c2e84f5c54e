// Biquad designs, measured from their coefficients, and the difference equation.
#include "dsp/biquad.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/guarded.hpp"

namespace subsynth {
namespace {

using Coefficients = std::array<double, 3>;
using Design = std::function<void(Coefficients&, Coefficients&)>;

// At this Q the second-order lowpass and highpass have a gain of 0.7071 at the cutoff, because
// their gain there equals Q. It is const and not constexpr because std::sqrt is not portably a
// constant expression.
const double butterworth_q = 1.0 / std::sqrt(2.0);
// Samples per second. Dividing hertz by it gives the cycles per sample the designs take, so 1000
// Hz becomes about 0.0227. As a double it keeps 500 / rate from truncating to zero.
constexpr double rate = 44100.0;

// |H(e^jw)| at normalised frequency f (cycles per sample), from the coefficients.
double gain_at(const Coefficients& a, const Coefficients& b, double f) {
    // This is z^-1 on the unit circle, a delay of one sample. At f = 0 it is 1, so the gain is the
    // ratio of the plain coefficient sums; at f = 0.5 it is -1 up to rounding, so the signs
    // alternate.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

// The centre of a two-edge design: tan(pi f0)^2 = tan(pi fc1) tan(pi fc2).
double centre(double fc1, double fc2) {
    // Solves that relation for f0. For 500 and 2000 Hz at 44100 the tangents are 0.03563 and
    // 0.14345, the root of their product is 0.07150, and f0 comes to about 1001.9 Hz. The plain
    // geometric mean, 1000 Hz, misses the exact peak or null of the digital filter.
    return std::atan(
               std::sqrt(std::tan(std::numbers::pi * fc1) * std::tan(std::numbers::pi * fc2))) /
           std::numbers::pi;
}

struct GainPoint {
    double f;     // normalised frequency
    double gain;  // expected |H|
};

// One design with its arguments already bound, and the gains it must show. PrintTo makes
// GoogleTest report the case by name.
struct ResponseCase {
    const char* name;
    Design design;
    std::vector<GainPoint> points;
    friend void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }
};

class DesignResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(DesignResponse, GainsAtZeroDesignFrequencyAndNyquist) {
    const ResponseCase& c = GetParam();
    Coefficients a{};
    Coefficients b{};
    c.design(a, b);
    // The design must return coefficients already divided by a0, so the leading one is exactly 1
    // and needs no tolerance.
    EXPECT_EQ(a[0], 1.0);
    for (const GainPoint& p : c.points) {
        EXPECT_NEAR(gain_at(a, b, p.f), p.gain, 1e-9) << "f = " << p.f;
    }
}

// Each case pins the gain at zero frequency, at the design frequencies and at Nyquist. Band edges
// sit at 1/sqrt(2), and the centre of a two-edge design is a full pass or a full null.
std::vector<ResponseCase> response_cases() {
    const double f1 = 500 / rate;
    const double f2 = 2000 / rate;
    const double fk = 1000 / rate;
    const double low = 4000 / rate;
    const double r = 1 / std::sqrt(2.0);
    // The lambdas capture by value because they are kept in the returned vector and run after this
    // function's locals are gone.
    std::vector<ResponseCase> cases = {
        {"Lowpass",
         [=](auto& a, auto& b) { biquad_lowpass(low, butterworth_q, a, b); },
         {{0, 1}, {low, butterworth_q}, {0.5, 0}}},
        {"LowpassResonant",
         [](auto& a, auto& b) { biquad_lowpass(320 / rate, 5.0, a, b); },
         {{0, 1}, {320 / rate, 5.0}, {0.5, 0}}},
        {"Highpass",
         [=](auto& a, auto& b) { biquad_highpass(fk, butterworth_q, a, b); },
         {{0, 0}, {fk, butterworth_q}, {0.5, 1}}},
        {"Bandpass",
         [=](auto& a, auto& b) { biquad_bandpass(f1, f2, a, b); },
         {{0, 0}, {f1, r}, {centre(f1, f2), 1}, {f2, r}, {0.5, 0}}},
        {"Bandstop",
         [=](auto& a, auto& b) { biquad_bandstop(f1, f2, a, b); },
         {{0, 1}, {f1, r}, {centre(f1, f2), 0}, {f2, r}, {0.5, 1}}},
        {"Resonator",
         [=](auto& a, auto& b) { biquad_resonator(fk, 5.0, a, b); },
         {{0, 0}, {fk, 1}, {0.5, 0}}},
        {"Notch",
         [=](auto& a, auto& b) { biquad_notch(fk, 5.0, a, b); },
         {{0, 1}, {fk, 0}, {0.5, 1}}},
    };
    // The gain applied is 1 + g, so these two values double and halve. At the shelf corner with Q
    // = 0.7071, g = 1 gives sqrt(0.5 + 2) = 1.581 and g = -0.5 gives sqrt(0.125 + 0.5) = 0.791.
    for (const double g : {1.0, -0.5}) {
        const bool boost = g > 0;
        // Both shelf prototypes give |(1 - G) + j k / Q| * Q at s = j w, which is
        // sqrt(1 + g) only as Q goes to 0.
        const double at_fc = std::sqrt(g * g * butterworth_q * butterworth_q + (1 + g));
        cases.push_back({boost ? "LowShelfBoost" : "LowShelfCut",
                         [=](auto& a, auto& b) { biquad_low_shelf(fk, butterworth_q, g, a, b); },
                         {{0, 1 + g}, {fk, at_fc}, {0.5, 1}}});
        cases.push_back({boost ? "HighShelfBoost" : "HighShelfCut",
                         [=](auto& a, auto& b) { biquad_high_shelf(fk, butterworth_q, g, a, b); },
                         {{0, 1}, {fk, at_fc}, {0.5, 1 + g}}});
        // A peaking filter reaches the whole 1 + g at its centre whatever its Q, so at_fc is not
        // used here.
        cases.push_back({boost ? "PeakingBoost" : "PeakingCut",
                         [=](auto& a, auto& b) { biquad_peaking(fk, 5.0, g, a, b); },
                         {{0, 1}, {fk, 1 + g}, {0.5, 1}}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Biquad, DesignResponse, testing::ValuesIn(response_cases()),
                         [](const testing::TestParamInfo<ResponseCase>& info) {
                             // GoogleTest needs these names to be unique within the suite and made
                             // of letters, digits and underscores, so a new case name must keep to
                             // that.
                             return info.param.name;
                         });

struct ValueCase {
    const char* name;
    Design design;
    Coefficients a;
    Coefficients b;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

// Published coefficients at 44100 Hz to ten places: a check of each design's
// formula that does not come from this code. The last bits are pinned by
// DesignExact below.
class DesignValues : public testing::TestWithParam<ValueCase> {};

// Digits rounded to ten places are off by at most 5e-11, which leaves as much again within the
// tolerance for the arithmetic of the design.
TEST_P(DesignValues, MatchTheDigitsGiven) {
    const ValueCase& c = GetParam();
    Coefficients a{};
    Coefficients b{};
    c.design(a, b);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i], c.a[i], 1e-10) << "a[" << i << "]";
        EXPECT_NEAR(b[i], c.b[i], 1e-10) << "b[" << i << "]";
    }
}

std::vector<ValueCase> value_cases() {
    // The denominators below are shared on purpose: the highpass and both shelves have the same
    // poles, as do the resonator, notch and peaking filters, and the two band designs. The gain
    // term g therefore shows up in b alone.
    const double fk = 1000 / rate;
    const Coefficients highpass_a{1, -1.7990964095, 0.8175124034};
    const Coefficients resonator_a{1, -1.9520174075, 0.9719987384};
    const Coefficients band_a{1, -1.7878797262, 0.8062515748};
    // LowpassQuarter can be checked by hand. At fc = 0.25 the tangent is 1, so a0 = 1.41421 + 1 +
    // 1 = 3.41421, b[0] = 1 / a0 = 0.29289, a[1] = (2 - 2) / a0 = 0 and a[2] = 0.58579 / a0 =
    // 0.17157.
    return {
        {"Lowpass4000",
         [](auto& a, auto& b) { biquad_lowpass(4000 / rate, butterworth_q, a, b); },
         {1, -1.2188793364, 0.4476808265},
         {0.0572003725, 0.1144007450, 0.0572003725}},
        {"Lowpass320Q5",
         [](auto& a, auto& b) { biquad_lowpass(320 / rate, 5.0, a, b); },
         {1, -1.9888571934, 0.9909260597},
         {0.0005172166, 0.0010344331, 0.0005172166}},
        {"LowpassQuarter",
         [](auto& a, auto& b) { biquad_lowpass(0.25, butterworth_q, a, b); },
         {1, 0, 0.1715728753},
         {0.2928932188, 0.5857864376, 0.2928932188}},
        {"Highpass",
         [=](auto& a, auto& b) { biquad_highpass(fk, butterworth_q, a, b); },
         highpass_a,
         {0.9041522032, -1.8083044064, 0.9041522032}},
        {"Bandpass",
         [](auto& a, auto& b) { biquad_bandpass(500 / rate, 2000 / rate, a, b); },
         band_a,
         {0.0968742126, 0, -0.0968742126}},
        {"Bandstop",
         [](auto& a, auto& b) { biquad_bandstop(500 / rate, 2000 / rate, a, b); },
         band_a,
         {0.9031257874, -1.7878797262, 0.9031257874}},
        {"Resonator",
         [=](auto& a, auto& b) { biquad_resonator(fk, 5.0, a, b); },
         resonator_a,
         {0.0140006308, 0, -0.0140006308}},
        {"Notch",
         [=](auto& a, auto& b) { biquad_notch(fk, 5.0, a, b); },
         resonator_a,
         {0.9859993692, -1.9520174075, 0.9859993692}},
        {"LowShelf",
         [=](auto& a, auto& b) { biquad_low_shelf(fk, butterworth_q, 1.0, a, b); },
         highpass_a,
         {1.0423984172, -1.7898884125, 0.7843219831}},
        {"HighShelf",
         [=](auto& a, auto& b) { biquad_high_shelf(fk, butterworth_q, 1.0, a, b); },
         highpass_a,
         {1.9419466220, -3.6074008159, 1.6838701879}},
        {"Peaking",
         [=](auto& a, auto& b) { biquad_peaking(fk, 5.0, 1.0, a, b); },
         resonator_a,
         {1.0140006308, -1.9520174075, 0.9579981076}},
    };
}

INSTANTIATE_TEST_SUITE_P(Biquad, DesignValues, testing::ValuesIn(value_cases()),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                             return info.param.name;
                         });

// The four constants are the doubles nearest to pi, 2 pi, 4 pi^2 and 8 pi^2,
// rounded once from extended precision.
TEST(Biquad, ConstantsAreTheNearestDoubles) {
    const long double exact_pi = std::numbers::pi_v<long double>;
    EXPECT_EQ(pi, static_cast<double>(exact_pi));
    EXPECT_EQ(two_pi, static_cast<double>(2 * exact_pi));
    // The product is formed in long double and converted last. Multiplying doubles that were
    // already rounded could land on a neighbouring value.
    EXPECT_EQ(four_pi_squared, static_cast<double>(4 * exact_pi * exact_pi));
    EXPECT_EQ(eight_pi_squared, static_cast<double>(8 * exact_pi * exact_pi));
}

// The arguments of one design: Q designs read fc, Q and g; edge designs fc, fc2.
struct DesignArgs {
    double fc;
    double fc2;
    double Q;
    double g;
};

// The terms of biquad.hpp, each formed as it writes it, from left to right.
struct Terms {
    // The warped frequency tan(pi fc) / (2 pi); at fc = 0.25 it is 1 / (2 pi), about 0.159.
    double Fc;
    // The warped upper edge; the Q designs leave it at 0 and do not use it.
    double Fc2;
    double w;  // 2 pi Fc / Q; B for the edge designs
    // 4 pi^2 Fc^2, or 4 pi^2 Fc Fc2 for the edge designs.
    double P;
    // Twice P in value, but formed from its own constant.
    double P2;
};

Terms q_form(const DesignArgs& d) {
    const double Fc = std::tan(pi * d.fc) / two_pi;
    // C++ groups these products from the left, as (4 pi^2 * Fc) * Fc. Floating-point
    // multiplication is not associative, so adding parentheses or factoring out Fc * Fc can alter
    // the last bit and break the exact comparison.
    return {Fc, 0.0, two_pi * Fc / d.Q, four_pi_squared * Fc * Fc, eight_pi_squared * Fc * Fc};
}

Terms edge_form(const DesignArgs& d) {
    const double Fc1 = std::tan(pi * d.fc) / two_pi;
    const double Fc2 = std::tan(pi * d.fc2) / two_pi;
    // The bandwidth term takes the slot of w, so over_a0() serves both families. It is positive
    // only when fc2 lies above fc.
    return {Fc1, Fc2, (Fc2 - Fc1) * two_pi, four_pi_squared * Fc1 * Fc2,
            eight_pi_squared * Fc1 * Fc2};
}

// a0 = w + 1 + P; every other coefficient divided by it.
std::pair<Coefficients, Coefficients> over_a0(const Terms& t, double n0, double n1, double n2) {
    // n0, n1 and n2 arrive undivided. Each is divided by a0 separately, since multiplying by a
    // stored 1 / a0 would round twice.
    const double a0 = t.w + 1.0 + t.P;
    return {{1.0, (t.P2 - 2.0) / a0, (1.0 - t.w + t.P) / a0}, {n0 / a0, n1 / a0, n2 / a0}};
}

// k w, formed as sqrt(1 + g) * 2 * pi * Fc / Q.
double k_w(const Terms& t, const DesignArgs& d) {
    // At g = -1 the root is exactly 0 and so is the whole term, which lets the shelves collapse
    // exactly into plain filters.
    return std::sqrt(1.0 + d.g) * 2.0 * pi * t.Fc / d.Q;
}

// Pairs the design under test with a function that rebuilds its coefficients from the same
// arguments through Terms and over_a0().
struct ExactCase {
    const char* name;
    std::function<void(const DesignArgs&, Coefficients&, Coefficients&)> design;
    std::function<std::pair<Coefficients, Coefficients>(const DesignArgs&)> expected;
    friend void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }
};

class DesignExact : public testing::TestWithParam<ExactCase> {};

// Every design gives, to the last bit, the doubles of its documented
// expressions, over 2000 seeded random arguments. A regrouping changes a last
// bit for a good share of them (commuting two operands changes none): in the
// low shelf, k * w for sqrt(1 + g) * 2 * pi * Fc / Q changes 195 designs and
// kw + (1 + P G) for kw + 1 + P G 258; 4 pi^2 (Fc Fc) for 4 pi^2 Fc Fc changes
// 380 to 680 of every design by Q.
TEST_P(DesignExact, MatchesTheDocumentedExpressionsBitForBit) {
    const ExactCase& c = GetParam();
    // The fixed seed makes a failure repeatable. The standard fixes the engine's sequence but not
    // how the distribution maps it to doubles, so another library may draw different arguments.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i) {
        const double fc = 0.0001 + 0.4 * unit(random);
        // A braced list is evaluated left to right, so the draws keep their order. fc2 lies
        // between fc and 0.4999, short of 0.5 where the tangent has its pole: draws of 0.5 give fc
        // = 0.2001 and fc2 = 0.35. g starts at -1, which keeps 1 + g from going negative under the
        // root.
        const DesignArgs d{fc, fc + (0.4999 - fc) * unit(random), 0.1 + 10.0 * unit(random),
                           -1.0 + 4.0 * unit(random)};
        Coefficients a{};
        Coefficients b{};
        c.design(d, a, b);
        const auto [ea, eb] = c.expected(d);
        // Arrays compare element by element with ==, so 0.0 matches -0.0 and a NaN counts as a
        // mismatch. Counting gives one report per design instead of up to 2000.
        if (a != ea || b != eb) {
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of 2000 random designs";
}

std::vector<ExactCase> exact_cases() {
    return {
        {"Lowpass", [](auto& d, auto& a, auto& b) { biquad_lowpass(d.fc, d.Q, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             // At zero frequency this numerator sums to 2P + P2 = 4P, and the undivided
             // denominator also sums to 4P, which gives unit gain.
             return over_a0(t, t.P, t.P2, t.P);
         }},
        {"Highpass", [](auto& d, auto& a, auto& b) { biquad_highpass(d.fc, d.Q, a, b); },
         [](auto& d) { return over_a0(q_form(d), 1.0, -2.0, 1.0); }},
        {"Bandpass", [](auto& d, auto& a, auto& b) { biquad_bandpass(d.fc, d.fc2, a, b); },
         [](auto& d) {
             const Terms t = edge_form(d);
             // b[2] equals -w: putting the minus sign on the constant flips the sign without
             // changing the rounding.
             return over_a0(t, t.w, 0.0, (t.Fc2 - t.Fc) * -two_pi);
         }},
        {"Bandstop", [](auto& d, auto& a, auto& b) { biquad_bandstop(d.fc, d.fc2, a, b); },
         [](auto& d) {
             const Terms t = edge_form(d);
             // The middle term is the same expression as the numerator of a[1], which is why
             // ExactIdentities can require b[1] == a[1].
             return over_a0(t, t.P + 1.0, t.P2 - 2.0, t.P + 1.0);
         }},
        {"Resonator", [](auto& d, auto& a, auto& b) { biquad_resonator(d.fc, d.Q, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             return over_a0(t, t.w, 0.0, -two_pi * t.Fc / d.Q);
         }},
        {"Notch", [](auto& d, auto& a, auto& b) { biquad_notch(d.fc, d.Q, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             return over_a0(t, t.P + 1.0, t.P2 - 2.0, t.P + 1.0);
         }},
        {"LowShelf", [](auto& d, auto& a, auto& b) { biquad_low_shelf(d.fc, d.Q, d.g, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             const double G = 1.0 + d.g;
             const double kw = k_w(t, d);
             // G scales the terms in P, which set the gain at zero frequency. At Nyquist the P
             // terms cancel out and the gain stays 1.
             return over_a0(t, kw + 1.0 + t.P * G, t.P2 * G - 2.0, 1.0 - kw + t.P * G);
         }},
        {"HighShelf", [](auto& d, auto& a, auto& b) { biquad_high_shelf(d.fc, d.Q, d.g, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             const double G = 1.0 + d.g;
             const double kw = k_w(t, d);
             // The mirror of the low shelf: G now scales the constant terms, so the gain 1 + g
             // appears at Nyquist and zero frequency stays at 1.
             return over_a0(t, kw + G + t.P, t.P2 - 2.0 * G, G - kw + t.P);
         }},
        {"Peaking", [](auto& d, auto& a, auto& b) { biquad_peaking(d.fc, d.Q, d.g, a, b); },
         [](auto& d) {
             const Terms t = q_form(d);
             const double G = 1.0 + d.g;
             // G touches the w term alone. That term cancels at zero frequency and at Nyquist, so
             // both ends keep unit gain.
             return over_a0(t, t.w * G + 1.0 + t.P, t.P2 - 2.0, 1.0 - t.w * G + t.P);
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Biquad, DesignExact, testing::ValuesIn(exact_cases()),
                         [](const testing::TestParamInfo<ExactCase>& info) {
                             return info.param.name;
                         });

// Exact identities, over a spread of frequencies and Q values.
TEST(Biquad, ExactIdentities) {
    for (const double fc : {0.001, 1000 / rate, 0.1, 0.25, 0.4}) {
        for (const double Q : {0.5, butterworth_q, 5.0}) {
            SCOPED_TRACE(testing::Message() << "fc = " << fc << ", Q = " << Q);
            Coefficients a{};
            Coefficients b{};
            biquad_lowpass(fc, Q, a, b);
            EXPECT_EQ(a[0], 1.0);
            EXPECT_EQ(b[2], b[0]);
            biquad_highpass(fc, Q, a, b);
            EXPECT_EQ(b[2], b[0]);
            // Exact even after the division by a0, because scaling by a power of two does not
            // round.
            EXPECT_EQ(b[1], -2.0 * b[0]);
            biquad_resonator(fc, Q, a, b);
            EXPECT_EQ(b[1], 0.0);
            EXPECT_EQ(b[2], -b[0]);
            biquad_notch(fc, Q, a, b);
            EXPECT_EQ(b[2], b[0]);
            EXPECT_EQ(b[1], a[1]);
            biquad_peaking(fc, Q, 0.7, a, b);
            EXPECT_EQ(b[1], a[1]);
            EXPECT_EQ(a[0], 1.0);

            // The highest fc, 0.4, gives 0.48, which is still below Nyquist.
            const double fc2 = fc * 1.2;
            biquad_bandpass(fc, fc2, a, b);
            EXPECT_EQ(b[1], 0.0);
            EXPECT_EQ(b[2], -b[0]);
            biquad_bandstop(fc, fc2, a, b);
            EXPECT_EQ(b[2], b[0]);
            EXPECT_EQ(b[1], a[1]);
            EXPECT_EQ(a[0], 1.0);
        }
    }
}

// g = -1 turns each equaliser exactly into another design; g = 0 makes it flat.
TEST(Biquad, GainTermLimits) {
    using Equaliser = void (*)(double, double, double, std::span<double, 3>, std::span<double, 3>);
    using Plain = void (*)(double, double, std::span<double, 3>, std::span<double, 3>);
    // With g = -1, G and k w are exactly 0. The low shelf numerators become 1, -2, 1 (highpass),
    // the high shelf ones P, P2, P (lowpass), and the peaking ones 1 + P, P2 - 2, 1 + P (notch).
    // Nothing is left to cancel, so equality can be exact.
    const struct {
        Equaliser equaliser;
        Plain at_minus_one;
    } pairs[] = {{biquad_low_shelf, biquad_highpass},
                 {biquad_high_shelf, biquad_lowpass},
                 {biquad_peaking, biquad_notch}};
    for (const auto& pair : pairs) {
        for (const double fc : {0.01, 0.1, 0.3}) {
            for (const double Q : {butterworth_q, 5.0}) {
                Coefficients a{}, b{}, a_plain{}, b_plain{};
                pair.equaliser(fc, Q, -1.0, a, b);
                pair.at_minus_one(fc, Q, a_plain, b_plain);
                EXPECT_EQ(a, a_plain);
                EXPECT_EQ(b, b_plain);

                pair.equaliser(fc, Q, 0.0, a, b);
                for (int i = 0; i < 3; ++i) {
                    // With g = 0 the numerator equals the denominator, so the gain is 1 at all
                    // frequencies.
                    EXPECT_NEAR(b[i], a[i], 1e-14) << "i = " << i;
                }
            }
        }
    }
}

class Filtering : public testing::Test {
protected:
    void SetUp() override { biquad_lowpass(4000 / rate, butterworth_q, a, b); }
    Coefficients a{};
    Coefficients b{};
};

TEST_F(Filtering, ImpulseResponseFollowsTheRecursion) {
    std::vector<double> x(50, 0.0);
    x[0] = 1.0;
    std::vector<double> y(50, 0.0);
    iir_apply(x, y, 50, a, b, 2, 2);
    EXPECT_EQ(y[0], b[0]);
    EXPECT_EQ(y[1], -a[1] * b[0] + b[1]);
    // The parentheses follow the order in which the recursion adds its terms, highest delay last.
    // Another grouping could differ in the last bit and fail EXPECT_EQ.
    EXPECT_EQ(y[2], -a[2] * y[0] + (-a[1] * y[1] + b[2]));
    for (std::size_t n = 3; n < y.size(); ++n) {
        // The impulse has left the two-sample input history by n = 3, so feedback alone drives the
        // output; 0.0 stands for the feed-forward sum.
        EXPECT_EQ(y[n], -a[2] * y[n - 2] + (-a[1] * y[n - 1] + 0.0)) << "n = " << n;
    }
    EXPECT_NEAR(y[0], 0.0572004, 1e-7);
    EXPECT_NEAR(y[1], 0.1841211, 1e-7);
    EXPECT_NEAR(y[2], 0.2560143, 1e-7);
}

TEST_F(Filtering, ConstantInputSettlesAtOne) {
    const std::vector<double> x(2000, 1.0);
    std::vector<double> y(2000, 0.0);
    iir_apply(x, y, 2000, a, b, 2, 2);
    // The coefficients of a and of b both sum to about 0.2288, so the gain for a constant is 1.
    // The poles have radius sqrt(0.4477), about 0.67, so the transient has died out long before
    // sample 2000.
    EXPECT_NEAR(y.back(), 1.0, 1e-12);
}

TEST(Iir, FeedForwardOnlyWhenFeedbackOrderIsZero) {
    const std::vector<double> x{1, 2, 3, 4};
    std::vector<double> y(4, 0.0);
    const Coefficients a{1, 100, 100};  // never read with I = 0
    const Coefficients b{0.5, 0.25, 2};
    iir_apply(x, y, 4, a, b, 0, 2);
    // Input before the start counts as zero, so y[1] = 0.5 * 2 + 0.25 * 1 = 1.25. The first full
    // sum is y[2] = 1.5 + 0.5 + 2 = 4.
    EXPECT_EQ(y, (std::vector<double>{0.5, 1.25, 4.0, 6.75}));
}

TEST(Iir, OnePoleAccumulator) {
    const std::vector<double> x{1, 0, 0, 2, 0};
    std::vector<double> y(5, 0.0);
    iir_apply(x, y, 5, std::vector<double>{1, -0.5}, std::vector<double>{1}, 1, 0);
    // Each output is x[n] + 0.5 y[n-1], for instance y[3] = 2 + 0.5 * 0.25 = 2.125. The values are
    // binary fractions, so the comparison is exact.
    EXPECT_EQ(y, (std::vector<double>{1, 0.5, 0.25, 2.125, 1.0625}));
}

TEST(Iir, StartingValuesOfYReachLaterOutputs) {
    const std::vector<double> x(4, 0.0);
    std::vector<double> y{3.0, 0.0, 0.0, 1.0};
    iir_apply(x, y, 4, std::vector<double>{1, -0.5}, std::vector<double>{1}, 1, 0);
    // Results are added to what y already holds: y[3] = 1 + 0.5 * 0.75 = 1.375. A caller that
    // wants the filter output alone must therefore clear y first, as the other tests do.
    EXPECT_EQ(y, (std::vector<double>{3.0, 1.5, 0.75, 1.375}));
}

TEST(Iir, LengthAndOrdersAreConfinedToTheArrays) {
    const std::vector<double> x(6, 1.0);
    test::Guarded y(4);
    const std::vector<double> a{1, -0.5};
    const std::vector<double> b{1, 1};
    // The length is cut to the 4 samples of y and both orders to 1, the highest index in a and b.
    // y[1] is then 1 + 1 + 0.5 * 1 = 2.5.
    iir_apply(x, y.span(), 100, a, b, 5, 7);
    EXPECT_TRUE(y.guards_intact());
    EXPECT_EQ(y.span()[0], 1.0);
    EXPECT_EQ(y.span()[1], 2.5);
    iir_apply(x, y.span(), -3, a, b, 2, 2);  // a length below 1 writes nothing
    EXPECT_EQ(y.span()[1], 2.5);
}

TEST(Iir, StepOutsideTheArraysWritesNothing) {
    const std::vector<double> x(4, 1.0);
    test::Guarded y(4);
    const Coefficients a{1, 0.1, 0.2};
    const Coefficients b{1, 1, 1};
    // One index before the start, the first one past the end, and one well beyond it.
    for (const int n : {-1, 4, 9}) {
        iir_step(x, y.span(), n, a, b, 2, 2);
    }
    EXPECT_TRUE(y.guards_intact());
}

TEST_F(Filtering, SweepWithConstantCutoffIsOneDesignAndTheEquation) {
    std::vector<double> x(3000);
    for (std::size_t n = 0; n < x.size(); ++n) {
        // A falling sawtooth with a period of 100 samples, from 1.0 down to -0.98.
        x[n] = 1.0 - static_cast<double>(n % 100) * 2.0 / 100;
    }
    std::vector<double> fixed(x.size(), 0.0);
    iir_apply(x, fixed, static_cast<int>(x.size()), a, b, 2, 2);
    std::vector<double> swept(x.size(), 0.0);
    // Unlike the designs, the sweep takes its cutoffs in hertz together with the sample rate. A
    // steady 4000 must give the same coefficients as 4000 / rate in SetUp, and the same sums, for
    // the outputs to be equal to the last bit.
    lowpass_sweep(x, swept, std::vector<double>(x.size(), 4000.0), 44100, butterworth_q);
    EXPECT_EQ(swept, fixed);
}

TEST(Iir, SweepRunsOverTheShortestArray) {
    const std::vector<double> x(10, 1.0);
    test::Guarded y(8);
    // The inputs hold 10 samples, the output 8 and the cutoffs 5, so processing stops after index
    // 4 and y[5] keeps its initial zero.
    lowpass_sweep(x, y.span(), std::vector<double>(5, 1000.0), 44100, 5.0);
    EXPECT_TRUE(y.guards_intact());
    EXPECT_NE(y.span()[4], 0.0);
    EXPECT_EQ(y.span()[5], 0.0);
}

}  // namespace
}  // namespace subsynth
