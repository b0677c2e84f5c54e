// The chorus, flanger and phaser measured from a sine through them: the swing
// of the delay (or of the phaser's phase) from the sine's instantaneous phase,
// against the depth set; the phaser's notches where its stages put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "dsp/chorus.hpp"
#include "dsp/flanger.hpp"
#include "dsp/phaser.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr double tone_hz = 441.0;  // 100 samples a period
constexpr std::size_t period = 100;

std::vector<double> tone(std::size_t length) {
    std::vector<double> x(length);
    for (std::size_t n = 0; n < length; ++n) {
        x[n] = std::sin(2.0 * std::numbers::pi * tone_hz * static_cast<double>(n) / rate);
    }
    return x;
}

// The phase of y against the tone, unwrapped: y times e^(-j w n) averaged over
// one period of the tone (which cancels the image at 2 w) is (1/2j) e^(j phi).
std::vector<double> phase_against_tone(const std::vector<double>& y, std::size_t from) {
    std::vector<double> phase;
    double last = 0.0;
    double turns = 0.0;
    for (std::size_t n = from; n + period <= y.size(); n += period / 4) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = n; i < n + period; ++i) {
            sum += y[i] * std::polar(1.0, -2.0 * std::numbers::pi * tone_hz *
                                              static_cast<double>(i) / rate);
        }
        double p = std::arg(sum * std::complex<double>(0.0, 2.0));
        if (!phase.empty()) {
            while (p + turns - last > std::numbers::pi) turns -= 2.0 * std::numbers::pi;
            while (p + turns - last < -std::numbers::pi) turns += 2.0 * std::numbers::pi;
        }
        last = p + turns;
        phase.push_back(last);
    }
    return phase;
}

// The swing of the delay in samples that the phase shows: (max - min) / w.
double delay_swing(const std::vector<double>& y, std::size_t from) {
    const std::vector<double> phase = phase_against_tone(y, from);
    const auto [low, high] = std::minmax_element(phase.begin(), phase.end());
    return (*high - *low) / (2.0 * std::numbers::pi * tone_hz / rate);
}

// At spread 1 with two voices the left channel is the first voice alone and
// the right the second.
TEST(Modulation, TheChorusDelaySwingsOverTheDepth) {
    for (const double depth : {1.0, 3.0, 8.0}) {
        for (const double delay : {1.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << depth << " ms from " << delay << " ms");
            Chorus chorus;
            chorus_set(chorus, {2, 2.0, delay, depth, 1.0, 1.0});
            ASSERT_TRUE(chorus_prepare(chorus, rate));
            std::vector<double> left = tone(rate * 2);
            std::vector<double> right = left;
            chorus_process(chorus, left, right);
            const double expected = depth * rate / 1000.0;
            EXPECT_NEAR(delay_swing(left, rate / 10), expected, 0.05 * expected);
            EXPECT_NEAR(delay_swing(right, rate / 10), expected, 0.05 * expected);
        }
    }
}

TEST(Modulation, TheFlangerDelaySwingsOverTheDepth) {
    for (const double depth : {0.5, 2.0, 10.0}) {
        for (const double spread : {0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << depth << " ms, spread " << spread);
            Flanger flanger;
            flanger_set(flanger, {1.0, 0.2, depth, 0.0, spread, 1.0});
            ASSERT_TRUE(flanger_prepare(flanger, rate));
            std::vector<double> left = tone(rate * 2);
            std::vector<double> right = left;
            flanger_process(flanger, left, right);
            const double expected = depth * rate / 1000.0;
            EXPECT_NEAR(delay_swing(left, rate / 10), expected, 0.05 * expected);
            EXPECT_NEAR(delay_swing(right, rate / 10), expected, 0.05 * expected);
        }
    }
}

// The chain alone (mix 1, no feedback) turns the tone's phase by
// -2 N atan(tan(pi f / fs) / tan(pi fb / fs)); its swing over the sweep of fb
// from centre 2^-depth to centre 2^depth is what the stages predict.
TEST(Modulation, ThePhaserPhaseSwingsAsItsStagesPredict) {
    for (const int stages : {4, 8, 12}) {
        for (const double depth : {0.5, 1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << stages << " stages, " << depth << " octaves");
            const double centre = 600.0;
            Phaser phaser;
            phaser_set(phaser, {stages, 1.0, centre, depth, 0.0, 0.0, 1.0});
            ASSERT_TRUE(phaser_prepare(phaser, rate));
            std::vector<double> left = tone(rate * 2);
            std::vector<double> right = left;
            phaser_process(phaser, left, right);
            const auto chain_phase = [&](double fb) {
                return -2.0 * stages *
                       std::atan(std::tan(std::numbers::pi * tone_hz / rate) /
                                 std::tan(std::numbers::pi * fb / rate));
            };
            const double expected =
                chain_phase(centre * std::exp2(depth)) - chain_phase(centre * std::exp2(-depth));
            const std::vector<double> phase = phase_against_tone(left, rate / 10);
            const auto [low, high] = std::minmax_element(phase.begin(), phase.end());
            EXPECT_NEAR(*high - *low, expected, 0.05 * expected);
        }
    }
}

// |sum h[n] e^(-j 2 pi f n)| by a rotating phasor.
double magnitude(const std::vector<double>& h, double f) {
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> z = 1.0;
    std::complex<double> sum = 0.0;
    for (const double v : h) {
        sum += v * z;
        z *= step;
    }
    return std::abs(sum);
}

// With the sweep held (depth 0) and half the chain mixed with the dry signal,
// the notches lie where tan(pi f_k / fs) = tan(pi fb / fs) tan((2k + 1) pi /
// (2 N)).
TEST(Modulation, ThePhaserNotchesLieWhereItsStagesPutThem) {
    for (const int stages : {4, 6, 12}) {
        for (const double centre : {300.0, 1500.0}) {
            SCOPED_TRACE(testing::Message() << stages << " stages at " << centre << " Hz");
            Phaser phaser;
            phaser_set(phaser, {stages, 0.01, centre, 0.0, 0.0, 0.0, 0.5});
            ASSERT_TRUE(phaser_prepare(phaser, rate));
            std::vector<double> left = test::impulse(1 << 13);
            std::vector<double> right = left;
            phaser_process(phaser, left, right);
            const double t = std::tan(std::numbers::pi * centre / rate);
            for (int k = 0; k < stages / 2; ++k) {
                const double f =
                    std::atan(t * std::tan((2 * k + 1) * std::numbers::pi / (2.0 * stages))) *
                    rate / std::numbers::pi;
                if (f > 0.45 * rate) continue;
                // The deepest point within 20 % of f either side.
                double best = f;
                double deepest = 1e9;
                for (double g = f / 1.2; g < std::min(f * 1.2, 0.49 * rate); g *= 1.0005) {
                    const double m = magnitude(left, g / rate);
                    if (m < deepest) {
                        deepest = m;
                        best = g;
                    }
                }
                EXPECT_NEAR(best, f, 0.002 * f) << "notch " << k;
                EXPECT_LT(deepest, 0.01) << "notch " << k;
            }
        }
    }
}

}  // namespace
}  // namespace subsynth
