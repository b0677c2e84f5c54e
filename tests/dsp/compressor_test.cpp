// The compressor measured from what it writes: steady levels against the
// threshold and ratio law, and its attack and release times on steps.
#include "dsp/compressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace subsynth {
namespace {

constexpr int rate = 44100;

// The threshold and ratio law with a soft knee of width W and make-up M.
double law(double x, double T, double R, double W, double M) {
    if (2.0 * (x - T) <= -W) return x + M;
    if (2.0 * (x - T) >= W) return T + (x - T) / R + M;
    const double k = x - T + W / 2.0;
    return x + (1.0 / R - 1.0) * k * k / (2.0 * W) + M;
}

TEST(Compressor, SteadyLevelsFollowTheThresholdAndRatioLaw) {
    struct Case {
        double T, R, W, M;
    };
    for (const Case c : {Case{-20.0, 4.0, 0.0, 0.0}, Case{-30.0, 10.0, 0.0, 6.0},
                         Case{-12.0, 2.0, 12.0, 3.0}, Case{-40.0, 50.0, 24.0, 0.0}}) {
        for (double level = -60.0; level <= 0.0; level += 2.5) {
            for (const double sign : {1.0, -1.0}) {
                SCOPED_TRACE(testing::Message() << "T " << c.T << ", R " << c.R << ", W " << c.W
                                                << ", at " << level << " dB");
                Compressor compressor;
                compressor_set(compressor, {c.T, c.R, 1.0, 20.0, c.W, c.M});
                ASSERT_TRUE(compressor_prepare(compressor, rate));
                std::vector<double> left(rate / 2, sign * std::pow(10.0, level / 20.0));
                std::vector<double> right(left.size(), 0.0);
                compressor_process(compressor, left, right);
                EXPECT_NEAR(20.0 * std::log10(std::fabs(left.back())),
                            law(level, c.T, c.R, c.W, c.M), 0.5);
                EXPECT_EQ(right.back(), 0.0);
            }
        }
    }
}

// A step from -40 dB to 0 dB and back: the gain reduction covers 1 - 1/e of
// its change in the attack time rising and in the release time falling.
TEST(Compressor, AttackAndReleaseTimesMeasuredOnSteps) {
    for (const double attack : {0.5, 5.0, 50.0}) {
        for (const double release : {20.0, 200.0}) {
            SCOPED_TRACE(testing::Message()
                         << "attack " << attack << " ms, release " << release << " ms");
            Compressor compressor;
            compressor_set(compressor, {-20.0, 4.0, attack, release, 0.0, 0.0});
            ASSERT_TRUE(compressor_prepare(compressor, rate));
            const std::size_t step = rate / 2;
            const std::size_t length = 3 * rate;
            std::vector<double> left(length, 0.01);
            for (std::size_t n = step; n < 2 * step + rate / 2; ++n) left[n] = 1.0;
            const std::vector<double> input = left;
            std::vector<double> right = left;
            compressor_process(compressor, left, right);
            const auto reduction = [&](std::size_t n) {
                return 20.0 * std::log10(input[n] / left[n]);
            };
            const double full = 15.0;  // 0 dB in, -20 + 20 / 4 out
            std::size_t n = step;
            while (reduction(n) < (1.0 - std::exp(-1.0)) * full) ++n;
            const double measured_attack = 1000.0 * static_cast<double>(n - step) / rate;
            EXPECT_NEAR(measured_attack, attack, 0.05 * attack + 1000.0 / rate);
            const std::size_t fall = 2 * step + rate / 2;
            ASSERT_NEAR(reduction(fall - 1), full, 0.01);
            n = fall;
            while (reduction(n) > std::exp(-1.0) * full) ++n;
            const double measured_release = 1000.0 * static_cast<double>(n - fall) / rate;
            EXPECT_NEAR(measured_release, release, 0.05 * release + 1000.0 / rate);
        }
    }
}

}  // namespace
}  // namespace subsynth
