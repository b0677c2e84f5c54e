// The echo measured from what it writes: an impulse's echoes at exactly the
// set time at 44.1 and 48 kHz, each the feedback times the last, straight and
// ping-pong; the loop low-pass's response on the second echo.
#include "dsp/delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "tests/support/response.hpp"

namespace subsynth {
namespace {

struct Impulse {
    std::vector<double> left;
    std::vector<double> right;
};

Impulse impulse_through(const DelaySettings& settings, int rate, std::size_t length) {
    Delay delay;
    delay_set(delay, settings);
    EXPECT_TRUE(delay_prepare(delay, rate));
    Impulse out{std::vector<double>(length), std::vector<double>(length)};
    out.left[0] = 1.0;
    out.right[0] = 1.0;
    delay_process(delay, out.left, out.right);
    return out;
}

TEST(Delay, EchoesComeAtTheSetTimeEachTheFeedbackTimesTheLast) {
    for (const int rate : {44100, 48000}) {
        for (const double ms : {1.0, 10.3, 250.0, 375.0}) {
            for (const bool ping_pong : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, " << ms << " ms" << (ping_pong ? ", ping-pong" : ""));
                const double f = 0.6;
                const double m = 0.75;
                const auto D = static_cast<std::size_t>(std::lround(ms * rate / 1000.0));
                const Impulse out = impulse_through({ms, f, 0.0, ping_pong, m}, rate, 6 * D + 10);
                // The dry impulse at 0, then echo k at k D only.
                double echo = m;
                for (std::size_t n = 0; n < out.left.size(); ++n) {
                    double want_left = n == 0 ? 1.0 - m : 0.0;
                    double want_right = want_left;
                    if (n > 0 && n % D == 0) {
                        const std::size_t k = n / D;
                        const bool on_left = !ping_pong || k % 2 == 1;
                        const bool on_right = !ping_pong || k % 2 == 0;
                        // Ping-pong feeds the mean of the channels: the same
                        // impulse in both is the impulse.
                        want_left = on_left ? echo : 0.0;
                        want_right = on_right ? echo : 0.0;
                        echo *= f;
                    }
                    ASSERT_NEAR(out.left[n], want_left, 1e-15 * (1.0 + want_left)) << n;
                    ASSERT_NEAR(out.right[n], want_right, 1e-15 * (1.0 + want_right)) << n;
                }
            }
        }
    }
}

// The loop's low-pass shapes each echo after the first: the second is f times
// the one-pole's response, the first is the impulse itself.
TEST(Delay, TheSecondEchoIsTheLoopLowPassTimesTheFeedback) {
    const int rate = 44100;
    const double f = 0.5;
    for (const double cutoff : {500.0, 3000.0}) {
        SCOPED_TRACE(cutoff);
        const std::size_t D = 4410;
        const Impulse out = impulse_through({100.0, f, cutoff, false, 1.0}, rate, 3 * D);
        EXPECT_EQ(out.left[D], 1.0);
        const std::vector<double> second(out.left.begin() + 2 * D, out.left.end());
        const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate);
        for (const double hz : {50.0, 500.0, 2000.0, 10000.0}) {
            const double w = 2.0 * std::numbers::pi * hz / rate;
            const double expected = f * std::abs(a / (1.0 - (1.0 - a) * std::polar(1.0, -w)));
            EXPECT_NEAR(std::abs(test::dtft(second, hz / rate)), expected, 1e-9) << hz << " Hz";
        }
    }
}

}  // namespace
}  // namespace subsynth
