// The render path every sound takes: presets, voice overrides, the mix.
#include "synth/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"

#include "synth/presets.hpp"

namespace subsynth {
namespace {

TEST(Presets, AreValidPatches) {
    ASSERT_EQ(presets().size(), 4u);
    for (const Preset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        const std::optional<PatchError> error = validate_patch(preset.patch());
        EXPECT_FALSE(error) << error->key << " " << error->message;
        EXPECT_EQ(find_preset(preset.name), &preset);
    }
    EXPECT_EQ(find_preset("lowsaw.wav"), nullptr);
}

// droptom's envelope time: 0.4 s at 44100 Hz truncates to 17640 samples.
TEST(Patch, SecondsTruncateToSamples) {
    EXPECT_EQ(to_samples({0.4}, 44100), 17640);
    EXPECT_EQ(to_samples({4.0}, 44100), 176400);
    EXPECT_EQ(to_samples({1.0 / 44100 * 0.999}, 44100), 0);
    EXPECT_EQ(to_samples({17641.0, TimeUnit::samples}, 44100), 17641);
}

// A voice played as a note: each override gives what the patch with that value
// written into it gives, and no override changes nothing.
TEST(RenderVoice, OverridesActAsTheEditedVoice) {
    const Patch droptom = droptom_patch();
    const Voice& voice = droptom.voices[0];
    const int rate = droptom.sample_rate;
    const int length = 8000;
    const std::vector<double> plain = render_voice(voice, rate, length);
    EXPECT_EQ(render_voice(voice, rate, length, {.level = 1.0}), plain);

    Voice louder = voice;
    louder.gain = voice.gain * 0.5;
    EXPECT_EQ(render_voice(voice, rate, length, {.level = 0.5}),
              render_voice(louder, rate, length));

    Voice gated = voice;
    for (Envelope* e : {&*gated.envelope, &gated.oscillator.envelope, &gated.filter->envelope}) {
        e->gate = Time{3000.0, TimeUnit::samples};
    }
    const std::vector<double> short_note = render_voice(gated, rate, length);
    EXPECT_EQ(render_voice(voice, rate, length, {.level = 1.0, .gate = 3000}), short_note);
    EXPECT_NE(short_note, plain);

    // A swept pitch an octave up: base and depth both doubled.
    Voice higher = voice;
    higher.oscillator.frequency.base = 80.0;
    higher.oscillator.frequency.depth = 240.0;
    EXPECT_EQ(render_voice(voice, rate, length, {.frequency = 80.0, .level = 1.0}),
              render_voice(higher, rate, length));
}

// A gate always ends the note: a gate of 0 leaves nothing to release, and a
// release of 0 silences the voice at its gate even within the attack. The
// toolkit's own curve is kept everywhere else.
TEST(RenderVoice, AGateEndsTheNote) {
    struct Case {
        const char* name;
        Envelope envelope;
        int silent_from;  // samples from here on are 0
    };
    const Time gate{3000.0, TimeUnit::samples};
    const Time zero{0.0, TimeUnit::samples};
    const Time long_attack{5000.0, TimeUnit::samples};
    for (const Case& c :
         {Case{"gate_zero", {long_attack, {0.1}, 0.5, {0.2}, zero}, 0},
          Case{"gate_zero_no_attack", {zero, {0.1}, 0.5, {0.2}, zero}, 0},
          Case{"no_release_inside_the_attack", {long_attack, {0.1}, 0.5, zero, gate}, 3000},
          Case{"no_release_after_the_decay", {zero, {0.01}, 0.5, zero, gate}, 3000}}) {
        SCOPED_TRACE(c.name);
        Voice voice;
        voice.oscillator.frequency.base = 441.0;
        voice.envelope = c.envelope;
        const std::vector<double> y = render_voice(voice, 44100, 8000);
        for (int n = c.silent_from; n < 8000; ++n) ASSERT_EQ(y[n], 0.0) << n;
        if (c.silent_from > 0) {
            // Before the gate the curve is adsr_envelope's.
            std::vector<double> e(8000);
            adsr_envelope(e, envelope_times(c.envelope, 44100, 8000, std::nullopt));
            std::vector<double> x(8000);
            naive_sawtooth(441.0, 44100, x);
            for (int n = 0; n < c.silent_from; ++n) ASSERT_EQ(y[n], (e[n] * 1.0) * x[n]) << n;
        }
    }
}

TEST(MixVoice, AddsFromItsOffsetAndStopsAtTheEnd) {
    std::vector<double> mix{1, 1, 1, 1};
    mix_voice(mix, std::vector<double>{0.5, 0.25, 0.125}, 2);
    EXPECT_EQ(mix, (std::vector<double>{1, 1, 1.5, 1.25}));
    mix_voice(mix, std::vector<double>{9}, 4);
    EXPECT_EQ(mix, (std::vector<double>{1, 1, 1.5, 1.25}));
}

// The pan law of controller 10: sqrt(2) cos and sin of (p + 1) pi / 4, the
// centre exactly 1 and 1, the sides and beyond exactly sqrt(2) and 0, and the
// power left^2 + right^2 = 2 at every place.
TEST(PanGains, AreTheConstantPowerLawOfController10) {
    for (const double p : {-3.0, -1.0, -0.75, -0.1, 0.0, 0.3, 0.999, 1.0, 2.0}) {
        SCOPED_TRACE(p);
        const PanGains g = pan_gains(p);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 2.0, 1e-15);
        const double theta = (std::clamp(p, -1.0, 1.0) + 1.0) * std::numbers::pi / 4.0;
        EXPECT_NEAR(g.left, std::sqrt(2.0) * std::cos(theta), 1e-15);
        EXPECT_NEAR(g.right, std::sqrt(2.0) * std::sin(theta), 1e-15);
    }
    EXPECT_EQ(pan_gains(0.0).left, 1.0);
    EXPECT_EQ(pan_gains(0.0).right, 1.0);
    EXPECT_EQ(pan_gains(-1.0).left, std::sqrt(2.0));
    EXPECT_EQ(pan_gains(-1.0).right, 0.0);
    EXPECT_EQ(pan_gains(1.0).left, 0.0);
    EXPECT_EQ(pan_gains(1.0).right, std::sqrt(2.0));
}

// Each sample into both channels at its own place, from the offset, and
// nothing past the shorter channel or the shorter of voice and place.
TEST(MixVoicePanned, AddsEachSampleAtItsPlace) {
    std::vector<double> left{1, 1, 1, 1, 1};
    std::vector<double> right{1, 1, 1, 1};
    const std::vector<double> voice{0.5, 0.5, 0.5, 0.5};
    const std::vector<double> place{0.0, -1.0, 1.0};
    mix_voice_panned(left, right, voice, place, 1);
    const double root2 = std::sqrt(2.0);
    EXPECT_EQ(left, (std::vector<double>{1, 1.5, root2 * 0.5 + 1, 1, 1}));
    EXPECT_EQ(right, (std::vector<double>{1, 1.5, 1, root2 * 0.5 + 1}));
    mix_voice_panned(left, right, voice, place, 4);
    EXPECT_EQ(right, (std::vector<double>{1, 1.5, 1, root2 * 0.5 + 1}));
    EXPECT_EQ(left[4], 1.0);
}

// A copy of a voice carries the channel's level and pan steps: it renders the
// samples and places the voice it copies renders.
TEST(VoiceStreamCopy, CarriesTheChannelsSteps) {
    Voice voice;
    voice.oscillator.wave = Wave::sine;
    voice.oscillator.frequency.base = 440.0;
    VoiceLfo lfo;
    lfo.rate = 3.0;
    lfo.pan = 0.5;
    voice.lfos = {lfo};
    VoiceOverrides overrides;
    overrides.gains = ControlLane(1.0, {{100, 0.5}, {700, 0.25}});
    overrides.pan_steps = ControlLane(0.0, {{300, -0.75}, {900, 1.0}});
    VoiceStream original(voice, 44100, 2000, overrides);
    std::vector<double> first(50);
    std::vector<double> place(50);
    original.render(first, place);
    const VoiceStream copy(original);
    std::vector<double> want(1500);
    std::vector<double> want_place(1500);
    original.render(want, want_place);
    VoiceStream again(copy);
    std::vector<double> got(1500);
    std::vector<double> got_place(1500);
    again.render(got, got_place);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_place, want_place);
}

// A render whose samples stop being finite numbers stops, naming the voice and
// the block, mono and in stereo, and every later call throws the same: a
// peaking design whose Q and gain overflow its coefficients (beyond what
// validate_patch() admits, so the guard holds past the checks too), and
// levels and a gain within the ranges whose product leaves the range of
// doubles, each as the second voice of two; and two voices, each finite,
// whose sum is not.
TEST(PatchStream, StopsAtTheFirstSampleThatIsNotFinite) {
    Voice plain;
    plain.oscillator.wave = Wave::sine;
    plain.oscillator.frequency.base = 220.0;
    Voice peaking = plain;
    peaking.oscillator.wave = Wave::naive_sawtooth;
    peaking.filter = Filter{};
    peaking.filter->shape = {BiquadDesign::peaking, 1e-300, 1e10};
    peaking.filter->frequency.base = 1000.0;
    Voice loud = plain;
    loud.oscillator.level = 1e300;
    loud.gain = 1e300;
    Voice half_of_the_range = plain;
    half_of_the_range.gain = 1.5e308;
    struct Case {
        const char* name;
        Voice first;
        Voice second;
        std::string sentence;  // the whole of it, or its start where a pan moves the sample
    };
    const Case cases[] = {
        {"filter", plain, peaking,
         "voice[2].filter (peaking) diverges: its samples are not finite numbers from sample 0 "
         "(0 s) on"},
        // The sine's first sample is 0: its second is the first that overflows.
        {"levels", plain, loud,
         "voice[2]'s samples are not finite numbers from sample 1 (2.26757e-05 s) on: its levels "
         "and gain take them beyond the range of doubles"},
        {"mix", half_of_the_range, half_of_the_range,
         "the mix of the voices is not finite numbers from sample "},
    };
    for (const Case& c : cases) {
        for (const bool stereo : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stereo ? " stereo" : " mono"));
            Patch patch;
            patch.duration = {0.1};
            patch.voices = {c.first, c.second};
            if (stereo) {
                VoiceLfo pan;
                pan.pan = 0.5;
                patch.voices[0].lfos = {pan};
            }
            PatchStream stream(patch);
            ASSERT_EQ(stream.stereo(), stereo);
            std::vector<double> left(1000);
            std::vector<double> right(1000);
            std::string told;
            for (int call = 0; call < 2; ++call) {
                try {
                    static_cast<void>(stereo ? stream.render(left, right) : stream.render(left));
                    ADD_FAILURE() << "rendered without a throw";
                } catch (const RenderDiverged& e) {
                    EXPECT_TRUE(std::string(e.what()).starts_with(c.sentence)) << e.what();
                    if (call == 1) {
                        EXPECT_EQ(e.what(), told);
                    }
                    told = e.what();
                }
            }
        }
    }
}

}  // namespace
}  // namespace subsynth
