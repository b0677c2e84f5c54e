// ADSR envelope, control-track scaling, envelope-and-gain and the edge fade.
#include "dsp/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/guarded.hpp"

namespace subsynth {
namespace {

// Each test runs an envelope function on an array and checks the samples it leaves there, mostly
// against closed forms: an attack of 1 - exp(-5n/attack), a decay towards the sustain level, and a
// release that falls from sample gate - 1. Tables of cases drive the value and bounds checks,
// while single tests cover the longer note shapes. Later tests feed a finished envelope to
// scale_track or apply_envelope, both of which work in place, so inputs needed for the comparison
// are saved before the call. Guarded buffers show whether a write left the span.
struct AdsrCase {
    const char* name;
    int attack, decay;
    double sustain;
    int release, gate, duration;
    std::vector<double> expected;  // to six decimals, on a zero-filled array of `duration`
};

// One instance runs per row of the table below, and the row's name becomes the test's name.
class AdsrValues : public testing::TestWithParam<AdsrCase> {};

TEST_P(AdsrValues, MatchToSixDecimals) {
    const AdsrCase& c = GetParam();
    // The vector starts at zero, so samples the envelope does not write, such as those past the
    // gate with no release, compare equal to the zeros in the table.
    std::vector<double> e(static_cast<std::size_t>(c.duration));
    adsr_envelope(e, c.attack, c.decay, c.sustain, c.release, c.gate, c.duration);
    for (std::size_t n = 0; n < e.size(); ++n) {
        // Half a unit in the sixth decimal, the most that rounding the table's values can be off.
        EXPECT_NEAR(e[n], c.expected[n], 5e-7) << "n = " << n;
    }
    // The same arguments held in one AdsrTimes give the same curve, bit for bit.
    std::vector<double> from_times(e.size());
    adsr_envelope(from_times, {c.attack, c.decay, c.sustain, c.release, c.gate, c.duration});
    EXPECT_EQ(from_times, e);
}

// The release counts from gate - 1, not from the gate. In the first row e[5] = 0.5 and release =
// 2, so e[6] = 0.5 * exp(-5 * 1/2) = 0.041042 and e[7] = 0.5 * exp(-5 * 2/2) = 0.003369. In
// GateInsideAttackNoRelease the attack still runs to its own end at sample 3, past the gate at 2,
// because no release overwrites it.
INSTANTIATE_TEST_SUITE_P(
    Envelope, AdsrValues,
    testing::Values(
        AdsrCase{"HeldSustainThenRelease",
                 4,
                 0,
                 0.5,
                 2,
                 6,
                 8,
                 {0, 0.713495, 0.917915, 0.976482, 0.5, 0.5, 0.041042, 0.003369}},
        AdsrCase{"DecayThenRelease",
                 2,
                 4,
                 0.25,
                 4,
                 5,
                 7,
                 {0, 0.917915, 1, 0.464879, 0.311564, 0.089265, 0.025575}},
        // No attack, sustain 0 and equal decay and release: one seamless exp(-n).
        AdsrCase{"ReleaseContinuesDecay",
                 0,
                 5,
                 0.0,
                 5,
                 5,
                 10,
                 {1, std::exp(-1.0), std::exp(-2.0), std::exp(-3.0), std::exp(-4.0), std::exp(-5.0),
                  std::exp(-6.0), std::exp(-7.0), std::exp(-8.0), std::exp(-9.0)}},
        // Gate below attack: the attack stands to gate - 1, the release starts from it.
        AdsrCase{"GateInsideAttack",
                 4,
                 3,
                 0.5,
                 2,
                 2,
                 6,
                 {0, 0.713495, 0.058567, 0.004807, 0.000395, 0.000032}},
        AdsrCase{"GateInsideAttackNoRelease",
                 4,
                 3,
                 0.5,
                 0,
                 2,
                 6,
                 {0, 0.713495, 0.917915, 0.976482, 0, 0}},
        AdsrCase{"NoAttackNoDecayHoldsSustain", 0, 0, 0.75, 0, 3, 5, {0.75, 0.75, 0.75, 0, 0}},
        AdsrCase{"GateAtDurationWritesNoRelease", 2, 0, 0.5, 3, 4, 4, {0, 0.917915, 0.5, 0.5}}),
    [](const testing::TestParamInfo<AdsrCase>& info) { return info.param.name; });

TEST(Envelope, NoAttackStartsAtOneWithDecayAndAtSustainWithout) {
    std::vector<double> e(4);
    // Gate equals duration, so no release takes part and e[0] shows only the choice of starting
    // level: 1 when there is a decay to fall from, otherwise the sustain.
    adsr_envelope(e, 0, 3, 0.2, 0, 4, 4);
    EXPECT_EQ(e[0], 1.0);
    adsr_envelope(e, 0, 0, 0.2, 0, 4, 4);
    EXPECT_EQ(e[0], 0.2);
}

TEST(Envelope, ZeroReleaseKeepsWhatTheArrayHeld) {
    // The 7.0 fill is a value this envelope never produces, so finding it from the gate onwards
    // proves those samples were not written, not even with zeros.
    std::vector<double> e(6, 7.0);
    adsr_envelope(e, 1, 2, 0.5, 0, 3, 6);
    EXPECT_EQ(e[3], 7.0);
    EXPECT_EQ(e[4], 7.0);
    EXPECT_EQ(e[5], 7.0);
}

// The note envelope of lowsaw and twinsaw: rise, an exact 1.0 plateau, release.
TEST(Envelope, NoteEnvelopeHoldsExactlyOne) {
    std::vector<double> e(176400);
    adsr_envelope(e, 44100, 0, 1.0, 44100, 132300, 176400);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_NEAR(e[44099], 0.99326, 1e-5);
    for (std::size_t n = 44100; n < 132300; ++n) {
        ASSERT_EQ(e[n], 1.0) << "n = " << n;
    }
    // The plateau is exactly 1.0, so the first release sample is the bare exponential of one step
    // and can be compared without a tolerance.
    EXPECT_EQ(e[132300], std::exp(-5.0 / 44100.0));
    // The last sample lies 176399 - 132299 = 44100 steps after gate - 1, one full release time,
    // hence the factor exp(-5).
    EXPECT_NEAR(e[176399], e[132299] * std::exp(-5.0), 1e-15);
}

// The cut-off envelope of sweepsaw: the release goes on from the decay without a jump.
TEST(Envelope, DecayHandsOverToReleaseWithoutJump) {
    std::vector<double> e(176400);
    adsr_envelope(e, 0, 44100, 0.0, 44100, 44100, 176400);
    EXPECT_EQ(e[0], 1.0);
    EXPECT_EQ(e[44100], e[44099] * std::exp(-5.0 / 44100.0));
    // Here the value is a product of two exponentials, compared with a single one, so the last
    // bits may differ.
    EXPECT_NEAR(e[44100], std::exp(-5.0 * 44100 / 44100.0), 1e-15);
}

// The level envelope of sweepsaw and the shared envelope of droptom.
TEST(Envelope, PlainDecayWhenGateIsTheEnd) {
    std::vector<double> level(176400);
    adsr_envelope(level, 0, 176400, 0.0, 44100, 176400, 176400);
    EXPECT_EQ(level[0], 1.0);
    EXPECT_NEAR(level[176399], 0.00674, 1e-5);

    std::vector<double> drop(44100);
    adsr_envelope(drop, 0, 17640, 0.0, 17640, 44100, 44100);
    // The decay time sets the rate and is not an end: at 17640 the curve is at exp(-5), and it
    // keeps falling until the gate, to about exp(-12.5) at the last sample.
    EXPECT_NEAR(drop[17640], std::exp(-5.0), 1e-15);
    EXPECT_NEAR(drop[44099], 3.7e-6, 1e-7);
}

struct LimitCase {
    const char* name;
    int attack, decay, release, gate, duration;
};

class AdsrLimits : public testing::TestWithParam<LimitCase> {};

// Times that reach past the array, or a gate that would release from e[-1].
TEST_P(AdsrLimits, StayInsideTheArray) {
    const LimitCase& c = GetParam();
    // The span holds 8 samples whatever the case's times say. Only the guards are checked, since
    // what matters here is where writes land, not their values.
    test::Guarded e(8);
    adsr_envelope(e.span(), c.attack, c.decay, 0.5, c.release, c.gate, c.duration);
    EXPECT_TRUE(e.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Envelope, AdsrLimits,
                         testing::Values(LimitCase{"AttackPastEnd", 20, 4, 4, 30, 40},
                                         LimitCase{"GatePastEnd", 2, 4, 4, 20, 40},
                                         LimitCase{"DurationPastEnd", 2, 4, 4, 5, 40},
                                         LimitCase{"GateZero", 0, 4, 4, 0, 8},
                                         LimitCase{"GateNegative", 0, 4, 4, -3, 8},
                                         LimitCase{"NegativeTimes", -5, 4, 4, 6, 8}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return info.param.name;
                         });

TEST(Envelope, GateBelowOneWritesNoRelease) {
    test::Guarded e(4);
    adsr_envelope(e.span(), 0, 2, 0.5, 2, 0, 4);
    for (double v : e.span()) {
        EXPECT_EQ(v, 0.0);
    }
}

TEST(Envelope, ValuesInsideFollowTheEquationsWhenTimesReachPastTheArray) {
    std::vector<double> full(10);
    adsr_envelope(full, 3, 2, 0.5, 4, 6, 10);
    // Five samples end before the gate at 6, yet must match the full curve exactly: bounding the
    // writes to the array must not alter the times that shape the attack and decay.
    std::vector<double> shorter(5);
    adsr_envelope(shorter, 3, 2, 0.5, 4, 6, 10);
    for (std::size_t n = 0; n < shorter.size(); ++n) {
        EXPECT_EQ(shorter[n], full[n]);
    }
}

// sweepsaw's and droptom's tracks start exactly at base + depth.
TEST(ScaleTrack, TracksStartAtBasePlusDepth) {
    struct Track {
        int decay, release, gate, duration;
        double depth, base, first;
    };
    for (const Track t : {Track{44100, 44100, 44100, 176400, 500.0, 500.0, 1000.0},
                          Track{17640, 17640, 44100, 44100, 120.0, 40.0, 160.0},
                          Track{17640, 17640, 44100, 44100, 240.0, 80.0, 320.0}}) {
        std::vector<double> track(static_cast<std::size_t>(t.duration));
        adsr_envelope(track, 0, t.decay, 0.0, t.release, t.gate, t.duration);
        // Read before scale_track overwrites the envelope with the scaled track.
        const double e1 = track[1];
        scale_track(track, t.depth, t.base);
        EXPECT_EQ(track[0], t.first);
        EXPECT_EQ(track[1], e1 * t.depth + t.base);
    }
}

TEST(ApplyEnvelope, MultipliesEnvelopeByGainFirst) {
    std::vector<double> e(1000);
    adsr_envelope(e, 300, 0, 1.0, 300, 700, 1000);
    std::vector<double> y(1000);
    for (std::size_t n = 0; n < y.size(); ++n) {
        y[n] = std::sin(0.1 * static_cast<double>(n));
    }
    const std::vector<double> x = y;
    apply_envelope(y, e, 0.1);
    int orders_differ = 0;
    for (std::size_t n = 0; n < y.size(); ++n) {
        EXPECT_EQ(y[n], (e[n] * 0.1) * x[n]) << "n = " << n;
        // Counts samples where the other grouping rounds differently. Without at least one, the
        // exact comparison above would pass for either order and prove nothing about it.
        orders_differ += (e[n] * 0.1) * x[n] != e[n] * (0.1 * x[n]);
    }
    EXPECT_GT(orders_differ, 0) << "the signal cannot tell the two orders apart";
}

TEST(ApplyEnvelope, RunsOverTheShorterArray) {
    test::Guarded y(8, 1.0);
    const std::vector<double> e(4, 0.5);
    apply_envelope(y.span(), e, 2.0);
    EXPECT_EQ(y.span()[3], 1.0);
    EXPECT_EQ(y.span()[4], 1.0);
    EXPECT_TRUE(y.guards_intact());
}

TEST(EdgeFade, TouchesExactly441SamplesAtEachEnd) {
    std::vector<double> y(176400, 1.0);
    edge_fade(y, 44100);
    EXPECT_EQ(y.front(), 0.0);
    EXPECT_EQ(y.back(), 0.0);
    for (std::size_t n = 0; n < 441; ++n) {
        EXPECT_EQ(y[n], static_cast<double>(n) / 441.0) << "n = " << n;
        // The fade-out mirrors the fade-in: the outermost sample is 0, the innermost ramp sample
        // is 440/441, and full level resumes one sample further in.
        EXPECT_EQ(y[y.size() - 1 - n], static_cast<double>(n) / 441.0) << "n = " << n;
    }
    for (std::size_t n = 441; n < y.size() - 441; ++n) {
        ASSERT_EQ(y[n], 1.0) << "n = " << n;
    }
}

TEST(EdgeFade, ShortSignalIsFadedInsideItsOwnLength) {
    test::Guarded y(10, 1.0);
    // The 441-sample ramps are far longer than these 10 samples, so an unbounded ramp would run
    // into the guards.
    edge_fade(y.span(), 44100);
    EXPECT_TRUE(y.guards_intact());
    // The ramps overlap: sample n is scaled by n/441 and by (9-n)/441.
    for (std::size_t n = 0; n < 10; ++n) {
        const double up = static_cast<double>(n) / 441.0;
        const double down = static_cast<double>(9 - n) / 441.0;
        // For n = 3 the product is (3/441) * (6/441), about 9.3e-5. The tolerance leaves room only
        // for rounding in the order of the multiplications.
        EXPECT_NEAR(y.span()[n], up * down, 1e-18) << "n = " << n;
    }
}

}  // namespace
}  // namespace subsynth
