// The state-variable filter measured from what it writes: its four responses
// against the analogue prototype through the pre-warped bilinear transform,
// its bounds under an audio-rate sweep, and its runs.
#include "dsp/svf.hpp"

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

// An integer, so n / rate with an integer n counts whole seconds, while cutoff / rate with a
// double gives cycles per sample.
constexpr int rate = 44100;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const SvfOutput all_outputs[] = {SvfOutput::lowpass, SvfOutput::highpass, SvfOutput::bandpass,
                                 SvfOutput::notch};

// The prototype's response at s = j tan(pi f) with w = tan(pi fc), D = s^2 +
// (w/Q) s + w^2: what the filter's digital response must be.
double prototype_gain(SvfOutput output, double fc, double Q, double f) {
    // Both f and fc are in cycles per sample, with 0.5 as Nyquist. There the rounded tangent is
    // huge but finite, so the quotients below settle at their limits instead of dividing by zero.
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * f));
    const double w = std::tan(std::numbers::pi * fc);
    const std::complex<double> D = s * s + (w / Q) * s + w * w;
    // At f = fc, s is jw and D reduces to j w^2 / Q: the lowpass and highpass gains are then Q,
    // the bandpass gain is 1 whatever Q is, and the notch gain is 0.
    switch (output) {
    case SvfOutput::lowpass: return std::abs(w * w / D);
    case SvfOutput::highpass: return std::abs(s * s / D);
    case SvfOutput::bandpass: return std::abs((w / Q) * s / D);
    case SvfOutput::notch: return std::abs((s * s + w * w) / D);
    }
    // Reached only for a value outside the four outputs; a NaN expectation fails the comparison
    // instead of passing unnoticed.
    return nan;
}

std::vector<double> svf_of(const std::vector<double>& x, double cutoff, double Q,
                           SvfOutput output) {
    std::vector<double> y(x.size());
    svf(x, cutoff, Q, output, rate, y);
    return y;
}

TEST(Svf, EachResponseIsThePrototypeThroughTheBilinearTransform) {
    for (const SvfOutput output : all_outputs) {
        for (const double cutoff : {100.0, 1000.0, 8000.0, 20000.0}) {
            for (const double Q : {0.5, 1.0 / std::sqrt(2.0), 8.0}) {
                SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(output) << ", "
                                                << cutoff << " Hz, Q " << Q);
                // The response has to die away within the 65536 samples for its transform to be
                // complete. The slowest case, 100 Hz at Q 8, decays as exp(-39.3 t), which after
                // 1.49 s is about e^-58, far below the tolerance.
                const std::vector<double> h = svf_of(test::impulse(1 << 16), cutoff, Q, output);
                const double fc = cutoff / rate;
                for (const double ratio : {0.0, 0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 10.0}) {
                    // The higher ratios would pass Nyquist: 8000 Hz times 10 is 80000 Hz, so the
                    // response is measured at 22050 Hz instead.
                    const double f = std::min(ratio * fc, 0.5);
                    const double expected = prototype_gain(output, fc, Q, f);
                    // The absolute part of the tolerance covers gains that are zero or nearly so,
                    // such as the notch at its centre or the highpass at 0 Hz; the relative part
                    // takes over for large ones, such as the lowpass peak of 8.
                    EXPECT_NEAR(std::abs(test::dtft(h, f)), expected, 1e-9 + 1e-7 * expected)
                        << "at " << f * rate << " Hz";
                }
            }
        }
    }
}

// The cut-off swept four octaves either side of 1 kHz 500 times a second at
// the highest Q: every output stays bounded and does not grow.
TEST(Svf, StaysBoundedUnderAnAudioRateSweep) {
    constexpr std::size_t length = 4 * rate;
    const std::vector<double> cutoff = test::wobbling_cutoff(length, 1000.0, 4.0, 500.0, rate);
    std::vector<double> saw(length);
    naive_sawtooth(220.0, rate, saw);
    for (const SvfOutput output : all_outputs) {
        for (const double Q : {1.0, svf_highest_q}) {
            SCOPED_TRACE(testing::Message()
                         << "output " << static_cast<int>(output) << ", Q " << Q);
            std::vector<double> y(length);
            // A new state for each output and Q, so that one combination's ringing can't leak into
            // the next one's magnitudes.
            SvfState state;
            svf_run(state, saw, cutoff, Q, output, rate, y);
            double second = 0.0;  // the largest magnitude in the second second
            double fourth = 0.0;  // and in the fourth
            for (std::size_t n = 0; n < length; ++n) {
                ASSERT_TRUE(std::isfinite(y[n])) << n;
                ASSERT_LT(std::abs(y[n]), 10.0) << n;
                // Integer division picks samples 44100 to 88199 here and 132300 to 176399 below.
                // The first second is left out of the comparison because it holds the start from
                // rest.
                if (n / rate == 1) second = std::max(second, std::abs(y[n]));
                if (n / rate == 3) fourth = std::max(fourth, std::abs(y[n]));
            }
            // Slow growth could stay under the fixed bound of 10 for four seconds, so the later
            // peak may exceed the earlier by less than a tenth. The strict comparison also fails
            // an output that is silent throughout.
            EXPECT_LT(fourth, 1.1 * second);
        }
    }
}

// Any cutting into runs gives the bits of one run; the whole-array form is the
// run of a constant track.
TEST(Svf, RunsOfAnySizeGiveTheBitsOfOneRun) {
    constexpr std::size_t length = 20000;
    std::vector<double> x(length);
    naive_sawtooth(330.0, rate, x);
    const std::vector<double> swept = test::wobbling_cutoff(length, 1500.0, 3.0, 70.0, rate);
    const std::vector<double> fixed(length, 1500.0);
    for (const SvfOutput output : all_outputs) {
        // Pointers rather than copies, so that the address tells below which track is the constant
        // one.
        for (const auto* track : {&swept, &fixed}) {
            SCOPED_TRACE(testing::Message() << "output " << static_cast<int>(output));
            std::vector<double> whole(length);
            SvfState one;
            svf_run(one, x, *track, 4.0, output, rate, whole);
            if (track == &fixed) {
                EXPECT_EQ(svf_of(x, 1500.0, 4.0, output), whole);
            }
            for (const std::size_t size : {1U, 7U, 64U, 4096U}) {
                // The filler makes any sample that a run skips differ from the whole.
                std::vector<double> y(length, -7.0);
                // Declared outside the lambda, so the filter's memory carries from one run to the
                // next; a state for each run would restart the filter at every cut.
                SvfState state;
                test::in_runs(length, size, [&](std::size_t first, std::size_t count) {
                    svf_run(state, std::span(x).subspan(first, count),
                            std::span(*track).subspan(first, count), 4.0, output, rate,
                            std::span(y).subspan(first, count));
                });
                EXPECT_EQ(y, whole) << "runs of " << size;
            }
        }
    }
}

// Coefficients kept from the sample before give the bits of coefficients
// computed afresh at every sample, on a track that holds each value for a
// while, and when Q changes between runs at the same cut-off.
TEST(Svf, KeptCoefficientsGiveTheBitsOfFreshOnes) {
    constexpr std::size_t length = 6000;
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    std::vector<double> steps(length);
    // Integer division holds each cut-off for 500 samples, in twelve steps from 300 to 3600 Hz.
    for (std::size_t n = 0; n < length; ++n) steps[n] = 300.0 * static_cast<double>(1 + n / 500);
    std::vector<double> kept(length);
    std::vector<double> fresh(length);
    SvfState a;
    SvfState b;
    for (std::size_t n = 0; n < length; ++n) {
        // Sample 3250 lies midway through the step from 3000 to 3499, held at 2100 Hz.
        // Coefficients reused on an unchanged cut-off alone would keep the old Q here.
        const double Q = n < 3250 ? 0.7 : 12.0;  // within a held step
        svf_run(a, std::span(x).subspan(n, 1), std::span(steps).subspan(n, 1), Q,
                SvfOutput::lowpass, rate, std::span(kept).subspan(n, 1));
        // NaN equals nothing, itself included, so the kept cut-off can't match the next sample's
        // and the coefficients are computed again. The rest of the state is left alone, which
        // keeps the two filters comparable.
        b.cutoff = nan;
        svf_run(b, std::span(x).subspan(n, 1), std::span(steps).subspan(n, 1), Q,
                SvfOutput::lowpass, rate, std::span(fresh).subspan(n, 1));
    }
    EXPECT_EQ(kept, fresh);
}

TEST(Svf, HoldsOutOfRangeArgumentsToTheirRanges) {
    // Each row pairs arguments outside their ranges with the ones they must act as. NaN goes to
    // the bottom of its range, for the cut-off and for Q alike, and positive infinity to the top.
    struct Case {
        const char* name;
        double cutoff, Q;
        double held_cutoff, held_Q;
    };
    // 21609 Hz, short of the 22050 Hz at which the pre-warping tangent has its pole.
    const double top = 0.49 * rate;
    const Case cases[] = {
        {"cutoff_zero", 0.0, 2.0, 1.0, 2.0},
        {"cutoff_negative", -300.0, 2.0, 1.0, 2.0},
        {"cutoff_nan", nan, 2.0, 1.0, 2.0},
        {"cutoff_minus_infinity", -inf, 2.0, 1.0, 2.0},
        {"cutoff_at_nyquist", rate / 2.0, 2.0, top, 2.0},
        {"cutoff_infinite", inf, 2.0, top, 2.0},
        {"q_zero", 1000.0, 0.0, 1000.0, svf_lowest_q},
        {"q_nan", 1000.0, nan, 1000.0, svf_lowest_q},
        {"q_infinite", 1000.0, inf, 1000.0, svf_highest_q},
    };
    constexpr std::size_t length = 3000;
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    for (const Case& c : cases) {
        for (const SvfOutput output : all_outputs) {
            SCOPED_TRACE(testing::Message() << c.name << ", output " << static_cast<int>(output));
            test::Guarded y(length);
            svf(x, c.cutoff, c.Q, output, rate, y.span());
            EXPECT_TRUE(y.guards_intact());
            const std::vector<double> expected = svf_of(x, c.held_cutoff, c.held_Q, output);
            // Compares with ==, so a NaN in either output fails even if both have it at the same
            // sample.
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), y.span().begin()));
        }
    }
}

TEST(Svf, RunsOverTheShortestSpanAndIsSilentWithoutASampleRateOrAnOutput) {
    std::vector<double> x(100, 1.0);
    const std::vector<double> cutoff(60, 500.0);
    test::Guarded y(80);
    SvfState state;
    // The spans hold 100, 60 and 80 samples, so the track decides: sample 59 is the last one
    // written and sample 60 keeps its initial value.
    svf_run(state, x, cutoff, 2.0, SvfOutput::lowpass, rate, y.span());
    EXPECT_TRUE(y.guards_intact());
    EXPECT_NE(y.at(59), 0.0);
    EXPECT_EQ(y.at(60), 0.0);
    struct Bad {
        int sample_rate;
        SvfOutput output;
    };
    for (const Bad bad : {Bad{0, SvfOutput::lowpass}, Bad{-44100, SvfOutput::notch},
                          Bad{rate, static_cast<SvfOutput>(17)}}) {
        // Filled with 3.0 so that zeros written by the run can be told from samples it never
        // touched: the first 60 must become 0 and the next must stay 3.
        test::Guarded silent(100, 3.0);
        SvfState untouched;
        svf_run(untouched, x, cutoff, 2.0, bad.output, bad.sample_rate, silent.span());
        EXPECT_TRUE(silent.guards_intact());
        for (std::ptrdiff_t n = 0; n < 60; ++n) EXPECT_EQ(silent.at(n), 0.0) << n;
        EXPECT_EQ(silent.at(60), 3.0);
        EXPECT_EQ(untouched.s1, 0.0);
        EXPECT_EQ(untouched.s2, 0.0);
    }
}

}  // namespace
}  // namespace subsynth
