// The live engine against the offline render of the same notes, a case at a
// time, in periods of 128 samples as a JACK server calls it.
#include "synth/live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/synth/live_cases.hpp"

namespace subsynth {
namespace {

// Plays the messages into the engine at their samples, `period` at a time.
std::vector<float> play_live(LiveEngine& engine, const std::vector<test::LiveMessage>& messages,
                             std::size_t length, std::size_t period) {
    std::vector<float> out(length);
    std::size_t next = 0;
    for (std::size_t first = 0; first < length; first += period) {
        const std::size_t end = std::min(length, first + period);
        std::size_t at = first;
        while (next < messages.size() && static_cast<std::size_t>(messages[next].at) < end) {
            const auto frame = static_cast<std::size_t>(messages[next].at);
            engine.render(std::span(out).subspan(at, frame - at));
            at = frame;
            engine.handle(messages[next].status, messages[next].data1, messages[next].data2);
            ++next;
        }
        engine.render(std::span(out).subspan(at, end - at));
    }
    return out;
}

class LiveCaseTest : public testing::TestWithParam<test::LiveCase> {};

TEST_P(LiveCaseTest, EqualsTheOfflineRenderInFloat) {
    const test::LiveCase& c = GetParam();
    const LivePatches patches = test::live_patches(c.limit);
    const std::vector<double> offline = test::offline_render(c, patches);
    ASSERT_FALSE(offline.empty());
    LiveEngine engine(patches, patches.main.sample_rate);
    // Past the offline end the live mix is silent.
    const std::vector<float> live = play_live(engine, c.messages, offline.size() + 2000, 128);
    std::size_t differ = 0;
    std::size_t first_differ = 0;
    for (std::size_t n = 0; n < live.size(); ++n) {
        const float want = n < offline.size() ? static_cast<float>(offline[n]) : 0.0F;
        if (live[n] != want && differ++ == 0) first_differ = n;
    }
    EXPECT_EQ(differ, 0U) << "first at sample " << first_differ;
    EXPECT_EQ(engine.sounding(), 0U);
    double peak = 0.0;
    for (const double s : offline) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveCaseTest, testing::ValuesIn(test::live_cases()),
                         [](const testing::TestParamInfo<test::LiveCase>& info) {
                             return std::string(info.param.name);
                         });

// A copy of a voice renders the samples of the voice it copies, whatever was
// in the copy before.
TEST(LiveVoice, ACopyRendersAsItsOriginal) {
    const Patch patch = test::example_patch("three_osc_bass");
    VoiceOverrides overrides;
    overrides.frequency = 110.0;
    overrides.gate = 3000;
    VoiceStream original(patch.voices[0], patch.sample_rate, 6000, overrides);
    overrides.frequency = 220.0;
    VoiceStream copy(patch.voices[0], patch.sample_rate, 6000, overrides);
    std::vector<double> scratch(700);
    copy.render(scratch);
    copy = original;
    std::vector<double> want(6000);
    std::vector<double> got(6000);
    original.render(want);
    copy.render(got);
    EXPECT_EQ(got, want);
}

// A voice released later equals one made with its gate and length.
TEST(LiveVoice, AReleaseEqualsTheGateFromTheStart) {
    for (const char* name : {"three_osc_bass", "lowsaw", "sweepsaw", "pluck_bass"}) {
        const Patch patch = test::example_patch(name);
        VoiceOverrides overrides;
        overrides.gate = 5000;
        const std::vector<double> want =
            render_voice(patch.voices[0], patch.sample_rate, 9000, overrides);
        overrides.gate = INT_MAX;
        VoiceStream live(patch.voices[0], patch.sample_rate, INT_MAX, overrides);
        std::vector<double> got(9000);
        live.render(std::span(got).first(5000));
        live.release(5000, 9000);
        live.render(std::span(got).subspan(5000));
        EXPECT_EQ(got, want) << name;
    }
}

TEST(LiveEngine, PatchAtRateRefusesAPitchPastHalfTheRate) {
    std::string error;
    Patch patch = test::example_patch("lowsaw");
    EXPECT_TRUE(patch_at_rate(patch, 48000, error).has_value());
    patch.voices[0].oscillator.frequency.base = 5000.0;
    EXPECT_FALSE(patch_at_rate(patch, 8000, error).has_value());
    EXPECT_NE(error.find("frequency"), std::string::npos) << error;
}

}  // namespace
}  // namespace subsynth
