// The voice of every block, measured in its sound: the cutoff following the
// key, glides and legato, stolen voices fading out, unison keeping its level,
// vibrato and pulse-width modulation at their depths, hard sync at the
// master's pitch, the kept factors of the cut-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "dsp/stream.hpp"
#include "synth/engine.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

Patch patch_of(const std::string& text) {
    const ParsedPatch parsed = parse_patch(text, "test.toml");
    EXPECT_TRUE(parsed.patch) << parsed.error;
    return parsed.patch.value_or(Patch{});
}

MidiNote note(double start, double end, int key, int velocity = 127) {
    MidiNote n;
    n.start = start;
    n.end = end;
    n.key = key;
    n.velocity = velocity;
    n.channel = 1;
    return n;
}

std::vector<NotePlay> planned(const Patch& patch, std::vector<MidiNote> notes) {
    MidiSong song;
    song.notes = std::move(notes);
    std::vector<NotePlay> plays;
    const std::optional<std::string> fault = plan_song(song, {&patch, {}}, plays);
    EXPECT_FALSE(fault) << *fault;
    return plays;
}

// The pitch of a sine around sample `at`: upward zero crossings, placed by
// linear interpolation, over `span` samples.
double pitch_at(const std::vector<double>& y, std::size_t at, std::size_t span) {
    std::vector<double> crossings;
    for (std::size_t n = at; n + 1 < at + span && n + 1 < y.size(); ++n) {
        if (y[n] < 0.0 && y[n + 1] >= 0.0) {
            crossings.push_back(static_cast<double>(n) + y[n] / (y[n] - y[n + 1]));
        }
    }
    if (crossings.size() < 2) return 0.0;
    return rate * static_cast<double>(crossings.size() - 1) /
           (crossings.back() - crossings.front());
}

double rms(std::span<const double> y) {
    double sum = 0.0;
    for (const double v : y) sum += v * v;
    return std::sqrt(sum / static_cast<double>(y.size()));
}

// A self-oscillating ladder fed with quiet noise rings at its cutoff, which
// tracking moves with the key of the first oscillator's pitch.
TEST(Voice, KeyTrackingMovesTheCutoffWithTheKey) {
    for (const double frequency : {220.0, 440.0, 880.0}) {
        SCOPED_TRACE(frequency);
        const Patch patch = patch_of(R"(duration = { samples = 32768 }
fade = false
[[voice]]
[voice.oscillator]
wave = "sine"
level = 0.0
frequency = )" + std::to_string(frequency) +
                                     R"(
[voice.noise]
level = 0.001
[voice.filter]
design = "ladder"
frequency = 1000.0
resonance = 0.97
tracking = 1.0
key_center = 69
)");
        const MonoSound sound = render_patch(patch);
        const std::vector<double> tail(sound.samples.begin() + 8192, sound.samples.end());
        const double expected = 1000.0 * frequency / 440.0;
        EXPECT_NEAR(test::peak_frequency(tail, 100.0 / rate, 5000.0 / rate) * rate, expected,
                    0.03 * expected);
    }
}

const std::string legato_sine = R"(duration = 1.0
fade = false
[[voice]]
[voice.oscillator]
wave = "sine"
frequency = 440.0
[play]
mode = "legato"
glide = 0.1
)";

// Two overlapping notes in legato are one voice whose pitch glides from the
// first key to the second over `glide`, linearly in octaves: halfway there
// it is the geometric mean.
TEST(Voice, LegatoGlidesLinearlyInOctaves) {
    const Patch patch = patch_of(legato_sine);
    const std::vector<NotePlay> plays = planned(patch, {note(0.0, 0.6, 57), note(0.5, 1.0, 69)});
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].gate, rate);
    ASSERT_EQ(plays[0].steps.size(), 1u);
    EXPECT_EQ(plays[0].steps[0].at, rate / 2);
    const MonoSound sound = render_song(plays, patch, 1);
    const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    EXPECT_NEAR(pitch_at(sound.samples, at(0.3), 2000), 220.0, 0.5);
    EXPECT_NEAR(pitch_at(sound.samples, at(0.545), 400), 220.0 * std::sqrt(2.0), 3.0);
    EXPECT_NEAR(pitch_at(sound.samples, at(0.7), 2000), 440.0, 0.5);
}

// At the voice limit the new note takes the place of the voice released
// longest ago, else of the oldest, which fades out over 5 ms.
TEST(Voice, AStolenVoiceIsTheRightOneAndFadesOut) {
    const Patch patch = patch_of(R"(duration = 1.0
fade = false
[[voice]]
[voice.oscillator]
wave = "sine"
frequency = 440.0
[voice.envelope]
release = 0.5
[play]
voices = 2
)");
    const int fade = static_cast<int>(std::ceil(cut_fade_seconds * rate));
    struct Case {
        const char* name;
        std::vector<MidiNote> notes;
        std::size_t stolen;
    };
    for (const Case& c :
         {Case{"released first", {note(0.0, 0.2, 60), note(0.0, 1.0, 64), note(0.5, 1.0, 67)}, 0},
          Case{"released before", {note(0.0, 1.0, 60), note(0.1, 0.2, 64), note(0.5, 1.0, 67)}, 1},
          Case{"none released: the oldest",
               {note(0.0, 1.0, 60), note(0.1, 1.0, 64), note(0.5, 1.0, 67)},
               0}}) {
        SCOPED_TRACE(c.name);
        const std::vector<NotePlay> plays = planned(patch, c.notes);
        ASSERT_EQ(plays.size(), 3u);
        for (std::size_t n = 0; n < 2; ++n) {
            EXPECT_EQ(plays[n].cut.has_value(), n == c.stolen);
        }
        const NotePlay& stolen = plays[c.stolen];
        EXPECT_EQ(stolen.start + *stolen.cut, plays[2].start);
        EXPECT_EQ(stolen.length, *stolen.cut + fade);
    }
    // The fade, heard: one note cut by a quieter one, the mix within the
    // first's falling line plus the second's level, and the second alone after.
    const std::vector<NotePlay> plays =
        planned(patch, {note(0.0, 1.0, 69), note(0.1, 1.0, 69, 1), note(0.5, 1.0, 81, 1)});
    const MonoSound sound = render_song(plays, patch, 1);
    const auto cut = static_cast<std::size_t>(plays[2].start);
    const double quiet = 2.0 / 127.0;
    for (int k = 0; k < fade + 100; ++k) {
        const double line = std::max(1.0 - static_cast<double>(k) / fade, 0.0);
        EXPECT_LE(std::fabs(sound.samples[cut + k]), line + quiet + 1e-12) << k;
    }
}

// The velocity curve sets a note's level: (velocity / 127)^curve.
TEST(Voice, VelocityCurveSetsTheLevel) {
    for (const double curve : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(curve);
        const Patch patch = patch_of(R"(duration = 1.0
fade = false
[[voice]]
[voice.oscillator]
wave = "sine"
frequency = 440.0
[play]
velocity_curve = )" + std::to_string(curve) +
                                     "\n");
        const std::vector<NotePlay> plays =
            planned(patch, {note(0.0, 0.5, 69, 127), note(0.5, 1.0, 69, 64)});
        const MonoSound sound = render_song(plays, patch, 1);
        const std::span<const double> all(sound.samples);
        const double loud = rms(all.subspan(0, rate / 2));
        const double soft = rms(all.subspan(rate / 2, rate / 2));
        EXPECT_NEAR(soft / loud, std::pow(64.0 / 127.0, curve), 1e-3);
    }
}

// N copies spread over a detune, with spread phases, keep the level of one
// over the time their beats take to pass.
TEST(Voice, UnisonKeepsTheLevelOfOneCopy) {
    const auto level = [](int copies) {
        const Patch patch = patch_of(R"(duration = 4.0
fade = false
[[voice]]
[voice.oscillator]
wave = "sawtooth"
frequency = 220.0
unison = )" + std::to_string(copies) +
                                     R"(
detune = 100.0
)");
        return rms(render_patch(patch).samples);
    };
    const double one = level(1);
    for (const int copies : {2, 4, 7, 16}) {
        SCOPED_TRACE(copies);
        EXPECT_NEAR(20.0 * std::log10(level(copies) / one), 0.0, 1.5);
    }
}

// A sine LFO on the pitch swings it by its depth in cents either way.
TEST(Voice, VibratoSwingsThePitchByItsDepth) {
    const Patch patch = patch_of(R"(duration = 2.0
fade = false
[[voice]]
[voice.oscillator]
wave = "sine"
frequency = 440.0
[[voice.lfo]]
rate = 2.0
pitch = 100.0
)");
    const MonoSound sound = render_patch(patch);
    double low = 1e9;
    double high = 0.0;
    for (std::size_t at = 0; at + 600 < sound.samples.size(); at += 300) {
        const double f = pitch_at(sound.samples, at, 600);
        low = std::min(low, f);
        high = std::max(high, f);
    }
    EXPECT_NEAR(high, 440.0 * std::exp2(1.0 / 12.0), 3.0);
    EXPECT_NEAR(low, 440.0 * std::exp2(-1.0 / 12.0), 3.0);
}

// An LFO on the width moves the pulse's duty cycle by its depth either way.
TEST(Voice, PulseWidthFollowsItsLfo) {
    const Patch patch = patch_of(R"(duration = 2.0
fade = false
[[voice]]
[voice.oscillator]
wave = "pulse"
frequency = 110.0
width = 0.5
[[voice.lfo]]
shape = "triangle"
rate = 0.5
width = 0.3
)");
    const MonoSound sound = render_patch(patch);
    // The part of each period above 0: a period is 400.9 samples.
    double low = 1.0;
    double high = 0.0;
    for (std::size_t at = 0; at + 401 < sound.samples.size(); at += 401) {
        const auto above =
            std::count_if(sound.samples.begin() + static_cast<std::ptrdiff_t>(at),
                          sound.samples.begin() + static_cast<std::ptrdiff_t>(at + 401),
                          [](double v) { return v > 0.0; });
        low = std::min(low, above / 401.0);
        high = std::max(high, above / 401.0);
    }
    EXPECT_NEAR(high, 0.8, 0.02);
    EXPECT_NEAR(low, 0.2, 0.02);
}

// A sine LFO on the pan swings a steady tone across the stereo field: the
// two channels' power is the mono voice's at every sample (sin^2 + cos^2),
// their levels follow the pan law of the LFO's place and swing in antiphase
// at its rate, and each sample sits at the place the voice's stream renders.
TEST(Voice, PanSwingsTheVoiceAcrossTheField) {
    const Patch patch = patch_of(R"(duration = 2.0
fade = false
[[voice]]
gain = 0.5
[voice.oscillator]
wave = "sine"
frequency = 441.0
[[voice.lfo]]
rate = 2.0
pan = 1.0
)");
    ASSERT_TRUE(pan_moves(patch));
    const std::vector<double> y = render_patch(patch).samples;
    const StereoSound sound = render_patch_stereo(patch);
    ASSERT_EQ(sound.left.size(), y.size());
    double worst_power = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double power = sound.left[n] * sound.left[n] + sound.right[n] * sound.right[n];
        worst_power = std::max(worst_power, std::abs(power - 2.0 * y[n] * y[n]));
    }
    EXPECT_LT(worst_power, 1e-15);

    // Each period of the tone (100 samples): the channels' levels against the
    // mono voice's, and the law's factors at the LFO's place mid-period.
    constexpr std::size_t period = 100;
    std::vector<double> left_level;
    std::vector<double> right_level;
    double worst_law = 0.0;
    for (std::size_t at = 0; at + period <= y.size(); at += period) {
        const auto part = [&](const std::vector<double>& x) {
            return rms(std::span(x).subspan(at, period));
        };
        left_level.push_back(part(sound.left) / part(y));
        right_level.push_back(part(sound.right) / part(y));
        const double t = (static_cast<double>(at) + period / 2.0) / rate;
        const double theta =
            (std::sin(2.0 * std::numbers::pi * 2.0 * t) + 1.0) * std::numbers::pi / 4.0;
        worst_law =
            std::max({worst_law, std::abs(left_level.back() - std::sqrt(2.0) * std::cos(theta)),
                      std::abs(right_level.back() - std::sqrt(2.0) * std::sin(theta))});
    }
    EXPECT_LT(worst_law, 0.01);
    // The swing of the left level, its mean taken off: a line at the LFO's rate.
    std::vector<double> swing = left_level;
    const double mean = std::accumulate(swing.begin(), swing.end(), 0.0) / std::ssize(swing);
    for (double& v : swing) v -= mean;
    const double per_second = static_cast<double>(rate) / period;
    EXPECT_NEAR(test::peak_frequency(swing, 0.5 / per_second, 10.0 / per_second) * per_second, 2.0,
                0.02);
    // A quarter of the LFO's period in, hard right; three quarters, hard left.
    const std::size_t quarter = left_level.size() / 16;
    EXPECT_LT(left_level[quarter], 0.01);
    EXPECT_NEAR(right_level[quarter], std::sqrt(2.0), 0.01);
    EXPECT_NEAR(left_level[3 * quarter], std::sqrt(2.0), 0.01);
    EXPECT_LT(right_level[3 * quarter], 0.01);

    VoiceStream voice(patch.voices[0], rate, static_cast<int>(y.size()));
    EXPECT_TRUE(voice.pans());
    std::vector<double> out(y.size());
    std::vector<double> place(y.size());
    voice.render(out, place);
    EXPECT_EQ(out, y);
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double lfo = std::sin(2.0 * std::numbers::pi * 2.0 * static_cast<double>(n) / rate);
        ASSERT_NEAR(place[n], lfo, 1e-9) << n;
        ASSERT_EQ(sound.left[n], pan_gains(place[n]).left * y[n]) << n;
        ASSERT_EQ(sound.right[n], pan_gains(place[n]).right * y[n]) << n;
    }
}

// A synced oscillator restarts with the first: its sound holds only the
// master's harmonics, none at its own pitch.
TEST(Voice, HardSyncPlaysAtTheMastersPitch) {
    const Patch patch = patch_of(R"(duration = { samples = 16384 }
fade = false
[[voice]]
[[voice.oscillator]]
wave = "sawtooth"
frequency = 220.0
level = 0.0
[[voice.oscillator]]
wave = "sawtooth"
semitones = 7.0
sync = true
)");
    std::vector<double> y = render_patch(patch).samples;
    for (std::size_t n = 0; n < y.size(); ++n) {  // a Hann window
        y[n] *= 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                     static_cast<double>(y.size()));
    }
    const double own = 220.0 * std::exp2(7.0 / 12.0);
    const auto magnitude = [&](double hz) { return std::abs(test::dtft(y, hz / rate)); };
    EXPECT_NEAR(test::peak_frequency(y, 150.0 / rate, 300.0 / rate) * rate, 220.0, 1.0);
    EXPECT_LT(magnitude(own), 0.01 * magnitude(220.0));
}

// Two voices rendered side by side (their ladders in one loop) give each
// voice's own bits: different pitches and lengths, a voice ending inside a
// run, a bend step inside a run, drive on both, on one or on neither.
TEST(Voice, PairedVoicesRenderEachVoicesOwnBits) {
    const auto ladder = [](double drive) {
        return R"(
sample_rate = 44100
duration = 0.2
[[voice]]
[[voice.oscillator]]
wave = "sawtooth"
frequency = 220.0
[[voice.oscillator]]
wave = "square"
octave = -1
level = 0.6
sync = true
[voice.filter]
design = "ladder"
frequency = 300.0
resonance = 0.7
drive = )" + std::to_string(drive) +
               R"(
amount = 3.0
[voice.filter.envelope]
attack = 0.01
decay = 0.05
sustain = 0.3
release = 0.02
)";
    };
    // A voice of the first blocks: the fixed-period sawtooth through a biquad
    // (`filter` its table's keys; empty for none) and an envelope.
    const auto first = [](const std::string& filter) {
        return R"(
sample_rate = 44100
duration = 0.2
[[voice]]
[voice.oscillator]
wave = "bandlimited_sawtooth"
frequency = 220.0
)" + filter + R"(
[voice.envelope]
attack = 0.01
decay = 0.05
sustain = 0.5
release = 0.02
)";
    };
    const std::string swept_lowpass = R"(
[voice.filter]
design = "lowpass"
frequency = { base = 2200.0, depth = -1600.0 }
q = 2.0
[voice.filter.envelope]
attack = 0.0
decay = 0.05
sustain = 0.0
release = 0.02
)";
    const std::string swept_bandpass = R"(
[voice.filter]
design = "bandpass"
low = { base = 300.0, depth = 900.0 }
high = { base = 900.0, depth = 2000.0 }
[voice.filter.envelope]
attack = 0.0
decay = 0.05
sustain = 0.2
release = 0.02
)";
    const std::string fixed_lowpass = R"(
[voice.filter]
design = "lowpass"
frequency = 900.0
q = 1.0
)";
    struct Case {
        std::string a, b;
        int length_a, length_b;
        double pitch_a, pitch_b;
        int bend_at;  // a bend step of voice b, or -1
    };
    const Case cases[] = {
        {ladder(0.0), ladder(0.0), 5000, 1000, 220.0, 331.0, -1},
        {ladder(2.0), ladder(2.0), 777, 6001, 98.0, 440.0, -1},
        {ladder(0.0), ladder(2.0), 3000, 3000, 220.0, 220.0, -1},
        {ladder(0.0), ladder(0.0), 4000, 3500, 150.0, 610.0, 1300},
        {first(swept_lowpass), first(swept_lowpass), 5000, 1000, 220.0, 331.0, -1},
        {first(swept_bandpass), first(swept_bandpass), 777, 6001, 98.0, 440.0, -1},
        {first(swept_lowpass), first(swept_bandpass), 3000, 3000, 220.0, 220.0, -1},
        {first(fixed_lowpass), first(swept_lowpass), 4000, 3500, 150.0, 610.0, -1},
        {first(""), first(swept_lowpass), 2000, 4500, 1500.0, 55.0, -1},
    };
    const std::size_t chunks[] = {700, 256, 1, 513};
    for (const Case& c : cases) {
        const Patch a_patch = patch_of(c.a);
        const Patch b_patch = patch_of(c.b);
        VoiceOverrides a_over;
        a_over.frequency = c.pitch_a;
        a_over.gate = c.length_a / 2;
        VoiceOverrides b_over;
        b_over.frequency = c.pitch_b;
        b_over.gate = c.length_b / 2;
        if (c.bend_at >= 0) b_over.bend = ControlLane(1.0, {{c.bend_at, 1.5}});
        const std::size_t total = 2 * static_cast<std::size_t>(std::max(c.length_a, c.length_b));
        std::vector<double> a_alone(total), b_alone(total), a_paired(total), b_paired(total);
        VoiceStream a(a_patch.voices[0], rate, c.length_a, a_over);
        VoiceStream b(b_patch.voices[0], rate, c.length_b, b_over);
        ASSERT_TRUE(a.pairs_with(b));
        VoiceStream a2(a_patch.voices[0], rate, c.length_a, a_over);
        VoiceStream b2(b_patch.voices[0], rate, c.length_b, b_over);
        // Voice b runs behind voice a by a chunk's part, as voices begun at
        // different samples of a song.
        std::size_t at_a = 0;
        std::size_t at_b = 0;
        for (std::size_t k = 0; at_a < total || at_b < total; ++k) {
            const std::size_t step = chunks[k % std::size(chunks)];
            const std::size_t n_a = std::min(step, total - at_a);
            const std::size_t n_b = std::min(step / 2 + 1, total - at_b);
            a.render(std::span(a_alone).subspan(at_a, n_a));
            b.render(std::span(b_alone).subspan(at_b, n_b));
            VoiceStream::render_pair(a2, std::span(a_paired).subspan(at_a, n_a), b2,
                                     std::span(b_paired).subspan(at_b, n_b));
            at_a += n_a;
            at_b += n_b;
        }
        EXPECT_EQ(a_paired, a_alone) << c.a << " " << c.length_a;
        EXPECT_EQ(b_paired, b_alone) << c.b << " " << c.length_b;
        EXPECT_NE(std::count(a_alone.begin(), a_alone.end(), 0.0), std::ssize(a_alone));
    }
}

// A thread keeps the 2^ of a filter's curve of octaves by the voice's sample
// index and reuses one only for the same octaves: notes of one patch with
// other gates, pitches, keys and velocities (key tracking and velocity move
// the curve), a ladder, a swept biquad and a state-variable filter whose
// cut-off an LFO wobbles, each rendered twice in runs on this thread, give
// the bits of the same note on a thread that keeps no values.
TEST(Voice, KeptCutoffFactorsAreEachSamplesOwn) {
    const std::string envelope = R"(
amount = 3.0
tracking = 0.5
velocity = 1.0
[voice.filter.envelope]
attack = 0.01
decay = 0.05
sustain = 0.3
release = 0.02
)";
    const std::string head = R"(
sample_rate = 44100
duration = 0.2
[[voice]]
[[voice.oscillator]]
wave = "sawtooth"
frequency = 220.0
[voice.filter]
)";
    const Patch patches[] = {
        patch_of(head + "design = \"ladder\"\nfrequency = 300.0\nresonance = 0.5\n" + envelope),
        patch_of(head + "design = \"lowpass\"\nfrequency = 500.0\n" + envelope),
        patch_of(head + "design = \"svf_lowpass\"\nfrequency = 800.0\n" + envelope +
                 "[[voice.lfo]]\nrate = 7.0\ncutoff = 0.5\n"),
    };
    struct Note {
        int length, gate;
        double pitch, key, velocity;
    };
    const Note notes[] = {
        {6000, 3000, 220.0, 57.0, 1.0},
        {6000, 4500, 220.0, 57.0, 1.0},
        {5000, 3000, 330.0, 64.0, 1.0},
        {6000, 3000, 220.0, 57.0, 0.5},
    };
    const auto render = [&](const Patch& patch, const Note& n) {
        VoiceOverrides over;
        over.frequency = n.pitch;
        over.key = n.key;
        over.gate = n.gate;
        over.velocity = n.velocity;
        VoiceStream voice(patch.voices[0], rate, n.length, over);
        std::vector<double> y(static_cast<std::size_t>(n.length));
        for (std::size_t at = 0; at < y.size(); at += 300) {
            voice.render(std::span(y).subspan(at, std::min<std::size_t>(300, y.size() - at)));
        }
        return y;
    };
    for (const Patch& patch : patches) {
        std::vector<std::vector<double>> fresh;
        std::thread([&] {
            keep_values_on_this_thread(false);
            for (const Note& n : notes) fresh.push_back(render(patch, n));
        }).join();
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = 0; k < std::size(notes); ++k) {
                EXPECT_EQ(render(patch, notes[k]), fresh[k]) << "note " << k << " pass " << pass;
            }
        }
    }
}

// A square LFO throwing the cutoff ten octaves either way, over a sawtooth
// of peak 0.5: a biquad whose cutoff an LFO moves runs in a form that stays
// bounded (every design, the edges of the two-edge ones moving together),
// as the ladder and the state-variable filter of the same patch do, where a
// redesigned direct form reached hundreds of times the input. Without the
// route a moving biquad keeps its direct form, and its samples.
TEST(Voice, AnLfoOnABiquadsCutoffKeepsItBounded) {
    const auto patch_with = [](const std::string& filter, bool lfo) {
        return patch_of(R"(sample_rate = 44100
duration = 2.0
[[voice]]
gain = 0.5
[voice.oscillator]
wave = "naive_sawtooth"
frequency = 110.0
[voice.filter]
)" + filter +
                        (lfo ? "\n[[voice.lfo]]\nshape = \"square\"\nrate = 5.0\ncutoff = 10.0\n"
                             : "\ntracking = 0.5\n"));
    };
    const std::string filters[] = {
        "design = \"lowpass\"\nfrequency = 1000.0",
        "design = \"highpass\"\nfrequency = 1000.0\nq = 5.0",
        "design = \"bandpass\"\nlow = 1000.0\nhigh = 2000.0",
        "design = \"bandstop\"\nlow = 1000.0\nhigh = 2000.0",
        "design = \"resonator\"\nfrequency = 1000.0\nq = 5.0",
        "design = \"notch\"\nfrequency = 1000.0",
        "design = \"low_shelf\"\nfrequency = 1000.0\ng = 1.0",
        "design = \"high_shelf\"\nfrequency = 1000.0\ng = 1.0",
        "design = \"peaking\"\nfrequency = 1000.0\nq = 5.0\ng = 1.0",
        "design = \"ladder\"\nfrequency = 1000.0",
        "design = \"svf_lowpass\"\nfrequency = 1000.0",
    };
    const auto peak = [](const std::vector<double>& y) {
        double p = 0.0;
        for (const double v : y) p = std::max(p, std::abs(v));
        return p;
    };
    for (const std::string& filter : filters) {
        SCOPED_TRACE(filter);
        const MonoSound sound = render_patch(patch_with(filter, true));
        EXPECT_LT(peak(sound.samples), 4.0 * 0.5 * 5.0);
    }
    // A biquad that key tracking moves, without an LFO: the direct form's
    // samples, biquad_sweep_run over the cutoff the tracking gives.
    const Patch tracked = patch_with(filters[1], false);
    const double key = 69.0 + 12.0 * std::log2(110.0 / 440.0);
    const double cutoff = 1000.0 * std::exp2(0.5 * (key - 60) / 12.0 + 0.0 * 1.0);
    std::vector<double> x(static_cast<std::size_t>(length_in_samples(tracked)));
    Voice source;
    source.oscillator = tracked.voices[0].oscillator;
    VoiceStream(source, rate, static_cast<int>(x.size())).render(x);
    std::vector<double> y(x.size());
    BiquadMemory memory;
    biquad_sweep_run(memory, x, y, std::vector<double>(x.size(), cutoff), {}, rate,
                     tracked.voices[0].filter->shape);
    std::vector<double> want(y.size());
    for (std::size_t n = 0; n < y.size(); ++n) want[n] = (1.0 * 0.5) * y[n];
    edge_fade_segment(want, rate, 0, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(render_patch(tracked).samples, want);
}

}  // namespace
}  // namespace subsynth
