// The live engine against the offline render of the same notes, a case at a
// time, in periods of 128 samples as a JACK server calls it.
#include "synth/live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/synth/live_cases.hpp"

namespace subsynth {
namespace {

// Plays the messages into the engine at their samples, `period` at a time,
// one array a channel (two for a stereo case); a case's new patches offered
// and taken at its period boundary.
std::vector<std::vector<float>> play_live(LiveEngine& engine, const test::LiveCase& c,
                                          const test::CasePatches& patches, std::size_t length,
                                          std::size_t period) {
    std::vector<std::vector<float>> out(c.stereo ? 2 : 1, std::vector<float>(length));
    const auto render = [&](std::size_t from, std::size_t to) {
        if (c.stereo) {
            engine.render(std::span(out[0]).subspan(from, to - from),
                          std::span(out[1]).subspan(from, to - from));
        } else {
            engine.render(std::span(out[0]).subspan(from, to - from));
        }
    };
    const std::vector<test::LiveMessage>& messages = c.messages;
    std::size_t next = 0;
    for (std::size_t first = 0; first < length; first += period) {
        if (c.swap_at > 0 && first == static_cast<std::size_t>(c.swap_at)) {
            EXPECT_TRUE(engine.offer(LiveEngine::prepare(test::reloaded_patches(patches),
                                                         patches.live.main.sample_rate)));
        }
        engine.take_offer();
        const std::size_t end = std::min(length, first + period);
        std::size_t at = first;
        while (next < messages.size() && static_cast<std::size_t>(messages[next].at) < end) {
            const auto frame = static_cast<std::size_t>(messages[next].at);
            render(at, frame);
            at = frame;
            engine.handle(messages[next].status, messages[next].data1, messages[next].data2);
            ++next;
        }
        render(at, end);
    }
    return out;
}

class LiveCaseTest : public testing::TestWithParam<test::LiveCase> {};

TEST_P(LiveCaseTest, EqualsTheOfflineRenderInFloat) {
    const test::LiveCase& c = GetParam();
    const test::CasePatches patches = test::live_patches(c);
    const std::vector<std::vector<double>> offline = test::offline_render(c, patches);
    ASSERT_FALSE(offline.empty());
    LiveEngine engine(patches.live, patches.live.main.sample_rate);
    // Past the offline end the live mix is silent.
    const std::vector<std::vector<float>> live =
        play_live(engine, c, patches, offline[0].size() + 2000, 128);
    ASSERT_EQ(live.size(), offline.size());
    for (std::size_t channel = 0; channel < live.size(); ++channel) {
        std::size_t differ = 0;
        std::size_t first_differ = 0;
        for (std::size_t n = 0; n < live[channel].size(); ++n) {
            const float want =
                n < offline[channel].size() ? static_cast<float>(offline[channel][n]) : 0.0F;
            if (live[channel][n] != want && differ++ == 0) first_differ = n;
        }
        EXPECT_EQ(differ, 0U) << "channel " << channel << ", first at sample " << first_differ;
        double peak = 0.0;
        for (const double s : offline[channel]) peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.01);
    }
    EXPECT_EQ(engine.sounding(), 0U);
    // The set a reload replaced is handed back once its notes have ended.
    EXPECT_EQ(engine.taken(), c.swap_at > 0 ? 1U : 0U);
    EXPECT_EQ(engine.reclaim(), c.swap_at > 0 ? 1U : 0U);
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

// The voice a live mono or legato note starts in, able to glide but resting
// at its own pitch, renders the samples of the plain voice a song plays for
// the note, to the last bit of the doubles: a swept pitch, waves of one fixed
// period, a pitch-tracking triangle, several oscillators.
TEST(LiveVoice, AGlideAtRestIsThePlainVoice) {
    struct Made {
        const char* name;
        std::optional<Wave> wave;
    };
    for (const Made& made : {Made{"droptom", std::nullopt}, Made{"droptom", Wave::sawtooth},
                             Made{"droptom", Wave::sine}, Made{"pluck_bass", std::nullopt},
                             Made{"lowsaw", std::nullopt}, Made{"resonant_drop", std::nullopt},
                             Made{"three_osc_bass", std::nullopt}}) {
        Patch patch = test::example_patch(made.name);
        if (made.wave) patch.voices[0].oscillator.wave = *made.wave;
        for (const Voice& voice : patch.voices) {
            VoiceOverrides plain;
            plain.frequency = 2.5 * voice.oscillator.frequency.base;
            plain.gate = 6000;
            plain.key = 50;
            plain.wheel = 0.0;
            const std::vector<double> want = render_voice(voice, patch.sample_rate, 9000, plain);
            VoiceOverrides resting = plain;
            resting.bends = true;
            resting.glides = true;
            resting.glide = 2205;
            EXPECT_EQ(render_voice(voice, patch.sample_rate, 9000, resting), want)
                << made.name << (made.wave ? " as another wave" : "");
        }
    }
}

// No sample that is not a finite number reaches the output: a voice whose
// levels and gain overflow doubles is silent from its first such run, and an
// oscillator that its octave moves past half the rate at a high key sounds
// nothing there, the rest of the note playing.
TEST(LiveEngine, NothingThatIsNotFiniteOrPastHalfTheRateSounds) {
    Voice voice;
    voice.oscillator.wave = Wave::sine;
    voice.oscillator.frequency.base = 220.0;
    voice.oscillator.level = 1e300;
    voice.gain = 1e300;
    LivePatches loud;
    loud.main = Patch{44100, {1.0}, false, {voice}, 440.0, {}};
    ASSERT_FALSE(validate_patch(loud.main));
    LiveEngine engine(loud, 44100);
    engine.handle(0x90, 60, 100);
    std::vector<float> out(4096, 1.0F);
    engine.render(out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0F; }));

    voice.oscillator.wave = Wave::sawtooth;
    voice.oscillator.level = 1.0;
    voice.gain = 0.5;
    voice.more = {voice.oscillator};
    voice.more[0].octave = 1;
    LivePatches high;
    high.main = Patch{44100, {1.0}, false, {voice}, 440.0, {}};
    ASSERT_FALSE(validate_patch(high.main));
    // 11175 Hz: its octave up lies past 22050 Hz and sounds nothing there, so
    // the note plays as the sawtooth alone.
    LiveEngine highest(high, 44100);
    highest.handle(0x90, 125, 100);
    highest.render(out);
    EXPECT_EQ(highest.sounding(), 1U);
    LivePatches one = high;
    one.main.voices[0].more.clear();
    LiveEngine alone(one, 44100);
    alone.handle(0x90, 125, 100);
    std::vector<float> single(out.size());
    alone.render(single);
    EXPECT_TRUE(out == single);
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
