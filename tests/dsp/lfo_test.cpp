// LFOs and glide measured from their output: each shape's rate and phase from
// its zero crossings or steps, the delay and fade-in from the depth's rise,
// the sample-and-hold's holds, glide times and their line in semitones; and
// the same bits in any runs.
#include "dsp/lfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace subsynth {
namespace {

constexpr int rate = 44100;

std::vector<double> play(const LfoSettings& settings, std::size_t n, std::uint64_t seed = 1) {
    Lfo lfo = lfo_start(settings, rate, seed);
    std::vector<double> out(n, -7.0);
    lfo_run(lfo, out);
    return out;
}

// The times, in samples, of the events that mark a known phase of each shape:
// upward zero crossings (linearly interpolated) for the sine and the triangle
// (phase 0) and the sawtooth (phase 1/2); the step up of the square and every
// change of the sample-and-hold (phase 0), placed half a sample before the
// first sample after it.
struct Events {
    std::vector<double> times;
    double phase;
};

Events events(LfoShape shape, const std::vector<double>& x, std::size_t from) {
    Events e{{}, shape == LfoShape::sawtooth ? 0.5 : 0.0};
    for (std::size_t n = from + 1; n < x.size(); ++n) {
        if (shape == LfoShape::sample_and_hold) {
            if (x[n] != x[n - 1]) e.times.push_back(static_cast<double>(n) - 0.5);
        } else if (x[n - 1] < 0.0 && x[n] >= 0.0) {
            e.times.push_back(static_cast<double>(n - 1) + -x[n - 1] / (x[n] - x[n - 1]));
        }
    }
    return e;
}

TEST(Lfo, RateAndStartPhaseMeasuredForEachShape) {
    struct Case {
        double hz;
        double phase;
        double delay_s;
    };
    const Case cases[] = {{5.0, 0.0, 0.0}, {7.3, 0.3, 0.0}, {0.75, 0.85, 0.1}, {441.0, 0.5, 0.02}};
    for (const LfoShape shape : {LfoShape::sine, LfoShape::triangle, LfoShape::square,
                                 LfoShape::sawtooth, LfoShape::sample_and_hold}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << ", " << c.hz
                                            << " Hz, phase " << c.phase);
            const double period = rate / c.hz;
            const auto delay = static_cast<std::size_t>(std::llround(c.delay_s * rate));
            const auto n = delay + static_cast<std::size_t>(std::ceil(12.0 * period));
            const std::vector<double> x =
                play({shape, c.hz, c.phase, c.delay_s, 0.0}, n, 1234 + static_cast<int>(shape));
            const Events e = events(shape, x, delay);
            ASSERT_GE(e.times.size(), 10U);
            const double measured_period =
                (e.times.back() - e.times.front()) / static_cast<double>(e.times.size() - 1);
            // Each event is placed within half a sample, so the span of them within one.
            EXPECT_NEAR(measured_period, period, 1.0 / static_cast<double>(e.times.size() - 1));
            // The phase at the delay's end, from the first event after it.
            const double since = (e.times.front() - static_cast<double>(delay)) / period;
            const double start = e.phase - since - std::floor(e.phase - since);
            const double error = std::remainder(start - c.phase, 1.0);
            EXPECT_LT(std::abs(error), 1.0 / period) << "start phase measured " << start;
        }
    }
}

// A square's depth is |out|: 0 for the delay, a line over the fade-in, then 1.
// The line's ends are extrapolated from where it passes 0.1 and 0.9.
TEST(Lfo, DelayAndFadeInMeasuredFromTheDepth) {
    struct Case {
        double delay_s;
        double fade_s;
    };
    for (const Case c : {Case{0.25, 0.5}, Case{0.0, 0.1}, Case{0.2, 0.0}, Case{0.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay_s << ", fade " << c.fade_s);
        const std::vector<double> x = play({LfoShape::square, 3.0, 0.0, c.delay_s, c.fade_s}, rate);
        const auto first_above = [&](double level) {
            const auto at =
                std::find_if(x.begin(), x.end(), [&](double v) { return std::abs(v) >= level; });
            return static_cast<double>(at - x.begin());
        };
        for (std::size_t n = 0; n < x.size(); ++n) ASSERT_LE(std::abs(x[n]), 1.0) << n;
        const double low = first_above(0.1);
        const double high = first_above(0.9);
        const double per_unit = (high - low) / 0.8;
        const double start = c.fade_s > 0.0 ? low - 0.1 * per_unit : first_above(1e-300);
        const double full = first_above(1.0);
        EXPECT_NEAR(start / rate, c.delay_s, 1.0 / rate);
        EXPECT_NEAR(full / rate, c.delay_s + c.fade_s, 1.0 / rate);
        for (std::size_t n = static_cast<std::size_t>(full); n < x.size(); ++n) {
            ASSERT_EQ(std::abs(x[n]), 1.0) << n;
        }
    }
}

TEST(Lfo, SampleAndHoldHoldsOnePeriodAndFollowsItsSeed) {
    const LfoSettings settings{LfoShape::sample_and_hold, 7.3, 0.25, 0.0, 0.0};
    const std::vector<double> x = play(settings, 20 * rate, 42);
    const double period = rate / 7.3;
    const Events e = events(LfoShape::sample_and_hold, x, 0);
    // The first hold is the 3/4 of a period left after the start phase.
    EXPECT_NEAR(e.times.front() + 0.5, std::ceil(0.75 * period), 1.0);
    for (std::size_t i = 1; i < e.times.size(); ++i) {
        const double hold = e.times[i] - e.times[i - 1];
        EXPECT_TRUE(hold == std::floor(period) || hold == std::ceil(period)) << hold;
    }
    EXPECT_EQ(play(settings, 20 * rate, 42), x);
    const std::vector<double> other = play(settings, 20 * rate, 43);
    EXPECT_NE(other[0], x[0]);
    EXPECT_NE(other.back(), x.back());

    // Over many holds the values fill [-1, 1) evenly: mean near 0, both ends reached.
    const std::vector<double> fast = play({LfoShape::sample_and_hold, 2205.0}, 40000, 5);
    double sum = 0.0;
    for (std::size_t n = 0; n < fast.size(); n += 20) sum += fast[n];
    EXPECT_NEAR(sum / 2000.0, 0.0, 0.05);
    EXPECT_LT(*std::min_element(fast.begin(), fast.end()), -0.99);
    EXPECT_GT(*std::max_element(fast.begin(), fast.end()), 0.99);
}

TEST(Lfo, SettingsOutsideTheirRangesAreSilent) {
    const LfoSettings good{LfoShape::sine, 5.0, 0.5, 0.1, 0.1};
    EXPECT_TRUE(lfo_settings_valid(good, rate));
    const auto with = [&](auto change) {
        LfoSettings s = good;
        change(s);
        return s;
    };
    const double nan = std::nan("");
    const LfoSettings bad[] = {
        with([](LfoSettings& s) { s.rate_hz = -1.0; }),
        with([](LfoSettings& s) { s.rate_hz = 22050.5; }),
        with([&](LfoSettings& s) { s.rate_hz = nan; }),
        with([](LfoSettings& s) { s.start_phase = 1.5; }),
        with([](LfoSettings& s) { s.delay_s = -0.1; }),
        with([](LfoSettings& s) { s.fade_s = 1e300; }),
        with([](LfoSettings& s) { s.shape = static_cast<LfoShape>(9); }),
    };
    for (const LfoSettings& s : bad) {
        EXPECT_FALSE(lfo_settings_valid(s, rate));
        EXPECT_EQ(play(s, 100), std::vector<double>(100, 0.0));
    }
    EXPECT_FALSE(lfo_settings_valid(good, 0));
}

std::vector<double> glide(Glide g, std::size_t n) {
    std::vector<double> out(n, -7.0);
    glide_run(g, out);
    return out;
}

// Sample j after glide_to (j = 1 first) lies at j / N of the way in semitones,
// and sample N is the target, exactly, whatever the interval.
TEST(Glide, LinearInSemitonesAndOnTimeForEveryInterval) {
    const double time_s = 0.1;
    const auto N = static_cast<std::size_t>(std::llround(time_s * rate));
    for (const double to : {880.0, 146.8323839587038, 233.08188075904496, 220.0}) {
        SCOPED_TRACE(to);
        Glide g = glide_start(220.0);
        ASSERT_TRUE(glide_to(g, to, time_s, rate));
        const std::vector<double> f = glide(g, N + 500);
        const double semitones = 12.0 * std::log2(to / 220.0);
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const double expected = semitones * static_cast<double>(i + 1) / static_cast<double>(N);
            ASSERT_NEAR(12.0 * std::log2(f[i] / 220.0), expected, 1e-9) << i;
        }
        if (to != 220.0) {
            EXPECT_NE(f[N - 2], to);
        }
        for (std::size_t i = N - 1; i < f.size(); ++i) ASSERT_EQ(f[i], to) << i;
    }
}

TEST(Glide, NewTargetMidGlideStartsFromWhereItIs) {
    Glide g = glide_start(220.0);
    ASSERT_TRUE(glide_to(g, 880.0, 0.1, rate));
    std::vector<double> first(2000);
    glide_run(g, first);
    ASSERT_TRUE(glide_to(g, 330.0, 0.05, rate));
    std::vector<double> second(3000);
    glide_run(g, second);
    const double from = first.back();
    EXPECT_NEAR(from / (220.0 * std::exp2(2.0 * 2000.0 / 4410.0)), 1.0, 1e-12);
    const double semitones = 12.0 * std::log2(330.0 / from);
    for (std::size_t i = 0; i + 1 < 2205; ++i) {
        ASSERT_NEAR(12.0 * std::log2(second[i] / from), semitones * (i + 1.0) / 2205.0, 1e-9) << i;
    }
    EXPECT_NE(second[2203], 330.0);
    EXPECT_EQ(second[2204], 330.0);
    EXPECT_EQ(second.back(), 330.0);
}

TEST(Glide, RestsJumpsAndRefusesBadValues) {
    Glide g = glide_start(440.0);
    EXPECT_EQ(glide(g, 3), std::vector<double>(3, 440.0));
    ASSERT_TRUE(glide_to(g, 660.0, 0.0, rate));
    EXPECT_EQ(glide(g, 3), std::vector<double>(3, 660.0));
    const Glide before = g;
    const double nan = std::nan("");
    EXPECT_FALSE(glide_to(g, 0.0, 0.1, rate));
    EXPECT_FALSE(glide_to(g, nan, 0.1, rate));
    EXPECT_FALSE(glide_to(g, 500.0, -0.1, rate));
    EXPECT_FALSE(glide_to(g, 500.0, nan, rate));
    EXPECT_FALSE(glide_to(g, 500.0, 1e300, rate));
    EXPECT_FALSE(glide_to(g, 500.0, 0.1, 0));
    EXPECT_EQ(glide(g, 3), glide(before, 3));
    // From a start that is no frequency, the first target is reached at once.
    Glide broken = glide_start(nan);
    ASSERT_TRUE(glide_to(broken, 500.0, 0.1, rate));
    EXPECT_EQ(glide(broken, 3), std::vector<double>(3, 500.0));
}

// Run sizes to cut a stream into, and a seeded mixture of them.
std::vector<std::vector<std::size_t>> cuttings() {
    std::vector<std::vector<std::size_t>> all{{1}, {7}, {64}, {4096}};
    std::mt19937 random(20261231);
    std::uniform_int_distribution<std::size_t> size(0, 700);
    std::vector<std::size_t> mixed;
    for (int i = 0; i < 64; ++i) mixed.push_back(size(random));
    all.push_back(mixed);
    return all;
}

TEST(Streams, LfosAndGlideAreTheSameBitsInAnyRuns) {
    const std::size_t length = 30000;
    for (const LfoShape shape : {LfoShape::sine, LfoShape::triangle, LfoShape::square,
                                 LfoShape::sawtooth, LfoShape::sample_and_hold}) {
        const LfoSettings s{shape, 37.3, 0.6, 0.05, 0.2};
        const std::vector<double> whole = play(s, length, 77);
        for (const auto& cutting : cuttings()) {
            Lfo lfo = lfo_start(s, rate, 77);
            std::vector<double> out(length, -7.0);
            for (std::size_t done = 0, i = 0; done < length; ++i) {
                const std::size_t n = std::min(cutting[i % cutting.size()], length - done);
                lfo_run(lfo, std::span(out).subspan(done, n));
                done += n;
            }
            EXPECT_EQ(out, whole) << "shape " << static_cast<int>(shape);
        }
    }
    // A glide whose target changes at fixed samples, each run stopping there.
    struct Note {
        std::size_t at;
        double hz;
        double time_s;
    };
    const Note notes[] = {{0, 300.0, 0.05},
                          {1500, 200.0, 0.1},
                          {9000, 1000.0, 0.0},
                          {9001, 50.0, 0.3},
                          {length, 0.0, 0.0}};
    const auto render = [&](const std::vector<std::size_t>& cutting) {
        Glide g = glide_start(100.0);
        std::vector<double> out(length, -7.0);
        std::size_t done = 0;
        std::size_t i = 0;
        for (std::size_t k = 0; k + 1 < std::size(notes); ++k) {
            EXPECT_TRUE(glide_to(g, notes[k].hz, notes[k].time_s, rate));
            while (done < notes[k + 1].at) {
                const std::size_t n =
                    std::min(cutting[i++ % cutting.size()], notes[k + 1].at - done);
                glide_run(g, std::span(out).subspan(done, n));
                done += n;
            }
        }
        return out;
    };
    const std::vector<double> whole = render({length});
    for (const auto& cutting : cuttings()) EXPECT_EQ(render(cutting), whole);
}

}  // namespace
}  // namespace subsynth
