// The ladder measured from what it writes: its response against the analogue
// prototype through the pre-warped bilinear transform, its slope, the pitch of
// its self-oscillation, its bounds under an audio-rate sweep, and its runs.
#include "dsp/ladder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/stream.hpp"
#include "tests/support/guarded.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The prototype G^4 / (1 + k G^4), G = w / (s + w), at s = j tan(pi f), w =
// tan(pi fc): what the linear ladder's digital response must be.
double prototype_gain(double fc, double k, double f) {
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * f));
    const double w = std::tan(std::numbers::pi * fc);
    const std::complex<double> G = w / (s + w);
    const std::complex<double> G4 = G * G * G * G;
    return std::abs(G4 / (1.0 + k * G4));
}

std::vector<double> ladder_of(const std::vector<double>& x, double cutoff, double resonance,
                              double drive) {
    std::vector<double> y(x.size());
    ladder(x, cutoff, resonance, drive, rate, y);
    return y;
}

TEST(Ladder, LinearResponseIsThePrototypeThroughTheBilinearTransform) {
    for (const double cutoff : {200.0, 2000.0, 15000.0}) {
        for (const double resonance : {0.0, 0.5, 0.9}) {
            SCOPED_TRACE(testing::Message() << cutoff << " Hz, resonance " << resonance);
            const std::vector<double> h = ladder_of(test::impulse(1 << 16), cutoff, resonance, 0.0);
            const double fc = cutoff / rate;
            for (const double ratio : {0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 4.0}) {
                const double f = ratio * fc;
                if (f >= 0.5) continue;
                const double expected = prototype_gain(fc, 4.0 * resonance, f);
                EXPECT_NEAR(std::abs(test::dtft(h, f)), expected, 1e-9 + 1e-7 * expected)
                    << "at " << ratio << " x cut-off";
            }
        }
    }
}

TEST(Ladder, FallsTwentyFourDbPerOctaveTwoOctavesAboveTheCutoff) {
    for (const double cutoff : {100.0, 250.0, 500.0}) {
        SCOPED_TRACE(testing::Message() << cutoff << " Hz");
        const std::vector<double> h = ladder_of(test::impulse(1 << 16), cutoff, 0.1, 0.0);
        const double fc = cutoff / rate;
        const double slope = 20.0 * std::log10(std::abs(test::dtft(h, 4.0 * fc)) /
                                               std::abs(test::dtft(h, 8.0 * fc)));
        EXPECT_NEAR(slope, 24.0, 1.5);
    }
}

// Struck once by an impulse, the ladder at the edge (resonance 1, linear)
// rings on at its cut-off without decay; with drive beyond the edge it
// self-oscillates there at a level the saturation holds.
TEST(Ladder, SelfOscillatesAtItsCutoff) {
    struct Case {
        double resonance;
        double drive;
    };
    constexpr std::size_t length = 1 << 16;
    constexpr std::size_t tail = 1 << 14;
    for (const Case c : {Case{1.0, 0.0}, Case{1.1, 1.0}, Case{1.25, 4.0}}) {
        for (const double cutoff : {110.0, 440.0, 2000.0, 8000.0, 16000.0}) {
            SCOPED_TRACE(testing::Message()
                         << cutoff << " Hz, resonance " << c.resonance << ", drive " << c.drive);
            const std::vector<double> y =
                ladder_of(test::impulse(length), cutoff, c.resonance, c.drive);
            const std::span<const double> last(y.data() + length - tail, tail);
            const std::span<const double> before(y.data() + length - 2 * tail, tail);
            const double fc = cutoff / rate;
            EXPECT_NEAR(test::peak_frequency(last, 0.9 * fc, 1.1 * fc) / fc, 1.0, 0.02);
            double peak_last = 0.0;
            double peak_before = 0.0;
            for (std::size_t n = 0; n < tail; ++n) {
                peak_last = std::max(peak_last, std::abs(last[n]));
                peak_before = std::max(peak_before, std::abs(before[n]));
            }
            EXPECT_GT(peak_last, 1e-3);
            EXPECT_NEAR(peak_last / peak_before, 1.0, 0.01);
        }
    }
}

// Beyond the edge the saturation holds the loop at a level that grows as the
// drive shrinks. From the least drive that admits it up, struck once, the
// self-oscillation stays within full scale at every cut-off; below it the
// resonance stops at the edge, and a sawtooth's peak no longer follows
// 1 / drive down to the smallest drives.
TEST(Ladder, BeyondTheEdgeEveryAdmittedDriveHoldsTheLevelWithinFullScale) {
    constexpr std::size_t length = 2 * rate;
    const auto peak_of = [](const std::vector<double>& y) {
        double peak = 0.0;
        for (const double v : y) peak = std::max(peak, std::abs(v));
        return peak;
    };
    for (const double drive : {ladder_least_drive_beyond_edge, 0.5, 1.0, 10.0}) {
        for (const double resonance : {1.05, ladder_highest_resonance}) {
            for (const double cutoff : {110.0, 1000.0, 8000.0, 21000.0}) {
                SCOPED_TRACE(testing::Message() << "drive " << drive << ", resonance " << resonance
                                                << ", " << cutoff << " Hz");
                EXPECT_LT(peak_of(ladder_of(test::impulse(length), cutoff, resonance, drive)), 1.0);
            }
        }
    }
    std::vector<double> saw(length);
    naive_sawtooth(220.0, rate, saw);
    for (double& v : saw) v = 0.5 * v;
    for (const double drive : {1e-300, 1e-6, 0.001, 0.1, 0.2499}) {
        SCOPED_TRACE(testing::Message() << "drive " << drive);
        EXPECT_LT(peak_of(ladder_of(saw, 1000.0, ladder_highest_resonance, drive)), 3.0);
    }
}

// The cut-off swept four octaves either side of 1 kHz 500 times a second, at
// full resonance: the output stays bounded and does not grow.
TEST(Ladder, StaysBoundedUnderAnAudioRateSweepAtFullResonance) {
    constexpr std::size_t length = 4 * rate;
    const std::vector<double> cutoff = test::wobbling_cutoff(length, 1000.0, 4.0, 500.0, rate);
    std::vector<double> saw(length);
    naive_sawtooth(220.0, rate, saw);
    // The linear filter at the edge rings without decay, each ring adding to
    // those before: bounded here, as no component stays at the moving
    // cut-off, not by construction as the driven ones are.
    struct Case {
        double resonance;
        double drive;
        double bound;
    };
    for (const Case c :
         {Case{1.0, 0.0, 5.0}, Case{1.0, 1.0, 2.0}, Case{1.25, 1.0, 2.0}, Case{1.25, 10.0, 2.0}}) {
        for (const bool struck : {true, false}) {
            SCOPED_TRACE(testing::Message() << "resonance " << c.resonance << ", drive " << c.drive
                                            << (struck ? ", impulse" : ", sawtooth"));
            const std::vector<double> x = struck ? test::impulse(length) : saw;
            std::vector<double> y(length);
            LadderState state;
            ladder_run(state, x, cutoff, c.resonance, c.drive, rate, y);
            double second = 0.0;  // the largest magnitude in the second second
            double fourth = 0.0;  // and in the fourth
            for (std::size_t n = 0; n < length; ++n) {
                ASSERT_TRUE(std::isfinite(y[n])) << n;
                ASSERT_LT(std::abs(y[n]), c.bound) << n;
                if (n / rate == 1) second = std::max(second, std::abs(y[n]));
                if (n / rate == 3) fourth = std::max(fourth, std::abs(y[n]));
            }
            EXPECT_LT(fourth, 1.1 * second);
        }
    }
}

// A sawtooth through a swept ladder, computed in runs of every size, gives the
// bits of one run; the whole-array form is the run of a constant track.
TEST(Ladder, RunsOfAnySizeGiveTheBitsOfOneRun) {
    constexpr std::size_t length = 20000;
    std::vector<double> x(length);
    naive_sawtooth(330.0, rate, x);
    const std::vector<double> swept = test::wobbling_cutoff(length, 1500.0, 3.0, 70.0, rate);
    const std::vector<double> fixed(length, 1500.0);
    for (const double drive : {0.0, 2.0}) {
        for (const auto* track : {&swept, &fixed}) {
            SCOPED_TRACE(testing::Message() << "drive " << drive);
            std::vector<double> whole(length);
            LadderState one;
            ladder_run(one, x, *track, 0.9, drive, rate, whole);
            if (track == &fixed) {
                EXPECT_EQ(ladder_of(x, 1500.0, 0.9, drive), whole);
            }
            for (const std::size_t size : {1U, 7U, 64U, 4096U}) {
                std::vector<double> y(length, -7.0);
                LadderState state;
                test::in_runs(length, size, [&](std::size_t first, std::size_t count) {
                    ladder_run(state, std::span(x).subspan(first, count),
                               std::span(*track).subspan(first, count), 0.9, drive, rate,
                               std::span(y).subspan(first, count));
                });
                EXPECT_EQ(y, whole) << "runs of " << size;
            }
        }
    }
}

// Two filters run as a pair give the bits and states of each run alone: a
// swept track beside a held one and beside another swept one, two held ones,
// the resonance changing between runs at a held cut-off, runs of other lengths on the two
// sides (the longer's rest alone), with and without drive on both.
TEST(Ladder, PairedRunsGiveTheBitsOfRunsAlone) {
    constexpr std::size_t length = 5000;
    std::vector<double> x_a(length);
    std::vector<double> x_b(length);
    naive_sawtooth(330.0, rate, x_a);
    naive_sawtooth(97.0, rate, x_b);
    const std::vector<double> swept = test::wobbling_cutoff(length, 1500.0, 3.0, 70.0, rate);
    const std::vector<double> other = test::wobbling_cutoff(length, 400.0, 2.0, 11.0, rate);
    std::vector<double> steps(length);
    for (std::size_t n = 0; n < length; ++n) steps[n] = 300.0 * static_cast<double>(1 + n / 700);
    struct Case {
        const char* name;
        const std::vector<double>* cutoff_a;
        const std::vector<double>* cutoff_b;
        std::size_t run_a, run_b;  // samples per run
    };
    const Case cases[] = {
        {"swept_beside_steps", &swept, &steps, 256, 256},
        {"two_swept", &swept, &other, 256, 256},
        {"steps_beside_swept_other_runs", &steps, &swept, 100, 257},
        {"single_samples_beside_long_runs", &other, &steps, 1, 1000},
        {"steps_beside_steps", &steps, &steps, 256, 100},
    };
    for (const double drive : {0.0, 1.5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " drive " << drive);
            std::vector<double> alone_a(length), alone_b(length), pair_a(length), pair_b(length);
            LadderState one_a, one_b, two_a, two_b;
            std::size_t at_a = 0;
            std::size_t at_b = 0;
            for (int k = 0; at_a < length || at_b < length; ++k) {
                const double resonance = (k / 3) % 2 == 0 ? 0.4 : 0.95;
                const std::size_t n_a = std::min(c.run_a, length - at_a);
                const std::size_t n_b = std::min(c.run_b, length - at_b);
                const auto run = [&](LadderState& s, const std::vector<double>& x,
                                     const std::vector<double>& cutoff, std::vector<double>& y,
                                     std::size_t at, std::size_t n) {
                    return LadderRun{&s,
                                     std::span(x).subspan(at, n),
                                     std::span(cutoff).subspan(at, n),
                                     resonance,
                                     drive,
                                     std::span(y).subspan(at, n)};
                };
                const LadderRun a = run(one_a, x_a, *c.cutoff_a, alone_a, at_a, n_a);
                const LadderRun b = run(one_b, x_b, *c.cutoff_b, alone_b, at_b, n_b);
                ladder_run(*a.state, a.x, a.cutoff, a.resonance, a.drive, rate, a.y);
                ladder_run(*b.state, b.x, b.cutoff, b.resonance, b.drive, rate, b.y);
                ladder_run_pair(run(two_a, x_a, *c.cutoff_a, pair_a, at_a, n_a),
                                run(two_b, x_b, *c.cutoff_b, pair_b, at_b, n_b), rate);
                at_a += n_a;
                at_b += n_b;
            }
            EXPECT_EQ(pair_a, alone_a);
            EXPECT_EQ(pair_b, alone_b);
            EXPECT_EQ(two_a.s, one_a.s);
            EXPECT_EQ(two_b.s, one_b.s);
        }
    }
}

// Coefficients kept from the sample before give the bits of coefficients
// computed afresh at every sample (the cache forgotten before each one), on a
// track that holds each value for a while, and when the resonance changes
// between runs at the same cut-off.
TEST(Ladder, KeptCoefficientsGiveTheBitsOfFreshOnes) {
    constexpr std::size_t length = 6000;
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    std::vector<double> steps(length);
    for (std::size_t n = 0; n < length; ++n) steps[n] = 300.0 * static_cast<double>(1 + n / 500);
    for (const double drive : {0.0, 1.5}) {
        SCOPED_TRACE(testing::Message() << "drive " << drive);
        std::vector<double> kept(length);
        std::vector<double> fresh(length);
        LadderState a;
        LadderState b;
        for (std::size_t n = 0; n < length; ++n) {
            const double resonance = n < 3250 ? 0.3 : 0.95;  // within a held step
            ladder_run(a, std::span(x).subspan(n, 1), std::span(steps).subspan(n, 1), resonance,
                       drive, rate, std::span(kept).subspan(n, 1));
            b.cutoff = nan;
            ladder_run(b, std::span(x).subspan(n, 1), std::span(steps).subspan(n, 1), resonance,
                       drive, rate, std::span(fresh).subspan(n, 1));
        }
        EXPECT_EQ(kept, fresh);
    }
}

// A thread keeps the ladder's pre-warp by sample index and reuses one only
// for the same argument: tracks that share their first cut-off and every
// index but not their values after it (other gates, another sustain, a
// wobble), each run twice in runs of 256 on this thread, give the bits of the
// same track on a thread that keeps no values.
TEST(Ladder, KeptPreWarpsAreEachSamplesOwn) {
    constexpr std::size_t length = 9000;
    std::vector<double> x(length);
    naive_sawtooth(220.0, rate, x);
    // attack, decay, sustain, release, gate, duration
    const std::array<AdsrTimes, 3> curves{{
        {200, 2000, 0.3, 1500, 7000, 9000},
        {200, 2000, 0.3, 1500, 3000, 9000},
        {200, 2000, 0.6, 1500, 5000, 9000},
    }};
    std::vector<std::vector<double>> tracks;
    for (const AdsrTimes& t : curves) {
        std::vector<double> e(length);
        adsr_envelope(e, t);
        for (double& v : e) v = 300.0 * std::exp2(3.0 * v);
        tracks.push_back(e);
    }
    std::vector<double> wobble = test::wobbling_cutoff(length, 1500.0, 3.0, 70.0, rate);
    wobble[0] = tracks[0][0];
    tracks.push_back(wobble);
    const auto render = [&](const std::vector<double>& track, double drive) {
        std::vector<double> y(length);
        LadderState state;
        test::in_runs(length, 256, [&](std::size_t first, std::size_t count) {
            ladder_run(state, std::span(x).subspan(first, count),
                       std::span(track).subspan(first, count), 0.5, drive, rate,
                       std::span(y).subspan(first, count));
        });
        return y;
    };
    for (const double drive : {0.0, 1.5}) {
        std::vector<std::vector<double>> fresh;
        std::thread([&] {
            keep_values_on_this_thread(false);
            for (const auto& track : tracks) fresh.push_back(render(track, drive));
        }).join();
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = 0; k < tracks.size(); ++k) {
                EXPECT_EQ(render(tracks[k], drive), fresh[k])
                    << "track " << k << " drive " << drive << " pass " << pass;
            }
        }
    }
}

// Out-of-range arguments are held to their ranges: each gives the bits of the
// value it is held to, inside the output span only.
TEST(Ladder, HoldsOutOfRangeArgumentsToTheirRanges) {
    struct Case {
        const char* name;
        double cutoff, resonance, drive;
        double held_cutoff, held_resonance, held_drive;
    };
    const double top = 0.49 * rate;
    const Case cases[] = {
        {"cutoff_zero", 0.0, 0.5, 0.0, 1.0, 0.5, 0.0},
        {"cutoff_negative", -300.0, 0.5, 0.0, 1.0, 0.5, 0.0},
        {"cutoff_nan", nan, 0.5, 0.0, 1.0, 0.5, 0.0},
        {"cutoff_minus_infinity", -inf, 0.5, 0.0, 1.0, 0.5, 0.0},
        {"cutoff_at_nyquist", rate / 2.0, 0.5, 0.0, top, 0.5, 0.0},
        {"cutoff_infinite", inf, 0.5, 0.0, top, 0.5, 0.0},
        {"resonance_negative", 1000.0, -1.0, 0.0, 1000.0, 0.0, 0.0},
        {"resonance_nan", 1000.0, nan, 1.0, 1000.0, 0.0, 1.0},
        {"resonance_beyond_edge_linear", 1000.0, 1.2, 0.0, 1000.0, 1.0, 0.0},
        {"resonance_beyond_top_driven", 1000.0, 9.0, 1.0, 1000.0, 1.25, 1.0},
        // Below the least drive beyond the edge, resonance stops at the edge.
        {"resonance_beyond_edge_tiny_drive", 1000.0, 1.25, 0.001, 1000.0, 1.0, 0.001},
        {"resonance_beyond_edge_drive_below_least", 1000.0, 1.1, 0.2499, 1000.0, 1.0, 0.2499},
        {"resonance_beyond_edge_least_drive", 1000.0, 1.25, 0.25, 1000.0, 1.25, 0.25},
        {"drive_negative", 1000.0, 0.5, -2.0, 1000.0, 0.5, 0.0},
        {"drive_nan", 1000.0, 0.5, nan, 1000.0, 0.5, 0.0},
        {"drive_huge", 1000.0, 0.5, 1e6, 1000.0, 0.5, 10.0},
    };
    constexpr std::size_t length = 3000;
    std::vector<double> x(length);
    naive_sawtooth(440.0, rate, x);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Guarded y(length);
        ladder(x, c.cutoff, c.resonance, c.drive, rate, y.span());
        EXPECT_TRUE(y.guards_intact());
        const std::vector<double> expected =
            ladder_of(x, c.held_cutoff, c.held_resonance, c.held_drive);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), y.span().begin()));
    }
}

TEST(Ladder, RunsOverTheShortestSpanAndIsSilentWithoutASampleRate) {
    std::vector<double> x(100, 1.0);
    const std::vector<double> cutoff(60, 500.0);
    test::Guarded y(80);
    LadderState state;
    ladder_run(state, x, cutoff, 0.5, 0.0, rate, y.span());
    EXPECT_TRUE(y.guards_intact());
    EXPECT_NE(y.at(59), 0.0);
    EXPECT_EQ(y.at(60), 0.0);
    for (const int bad : {0, -44100}) {
        test::Guarded silent(100, 3.0);
        LadderState untouched;
        ladder_run(untouched, x, cutoff, 0.5, 1.0, bad, silent.span());
        EXPECT_TRUE(silent.guards_intact());
        for (std::ptrdiff_t n = 0; n < 60; ++n) EXPECT_EQ(silent.at(n), 0.0) << n;
        EXPECT_EQ(silent.at(60), 3.0);
        EXPECT_EQ(untouched.s, (std::array<double, 4>{}));
    }
}

}  // namespace
}  // namespace subsynth
