// A MIDI song played through patches: one note is its patch rendered for the
// note's length, the thread count changes no bit, and the plan's numbers
// (frequency, gate, tail) follow from their definitions.
#include "synth/song.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "synth/engine.hpp"
#include "synth/presets.hpp"

namespace subsynth {
namespace {

// Times are in seconds and `channel` counts from 1, while `ChannelPatches::channel` is indexed
// from 0: a note on channel 10 looks up `channel[9]`.
MidiNote note(double start, double end, int key, int velocity = 127, int channel = 1) {
    MidiNote n;
    n.start = start;
    n.end = end;
    n.key = key;
    n.velocity = velocity;
    n.channel = channel;
    return n;
}

// A band-limited sawtooth through a swept resonant low-pass, with a short
// release: the kind of voice a song plays.
Patch pluck() {
    Voice voice;
    voice.oscillator.wave = Wave::bandlimited_sawtooth;
    // 220 Hz is key 57 at a tuning of 440 Hz, so the "pluck" case below plays this voice at its
    // own pitch, with a ratio of 1.
    voice.oscillator.frequency.base = 220.0;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 2.0, 0.0};
    lowpass.frequency = {400.0, 3000.0, true};
    // This release of 0.1 s outlasts the 0.08 s of the voice's own envelope below. The tail
    // measured in PlanTimesNotesInSamples follows the voice's envelope, not this one.
    lowpass.envelope = {{0.0}, {0.2}, 0.0, {0.1}, std::nullopt};
    voice.filter = lowpass;
    voice.envelope = {{0.005}, {0.3}, 0.6, {0.08}, std::nullopt};
    voice.gain = 0.3;
    return {44100, {1.0}, true, {voice}, 440.0, {}};
}

// A function that returns a value can't use ASSERT, so a fault is only recorded here and the
// caller goes on. Callers that index the result therefore assert its size first. The plays point
// at the patches instead of copying them, so the patches must outlive the plays.
std::vector<NotePlay> planned(const MidiSong& song, const ChannelPatches& patches) {
    std::vector<NotePlay> plays;
    const std::optional<std::string> fault = plan_song(song, patches, plays);
    EXPECT_FALSE(fault) << *fault;
    return plays;
}

// Stricter than `==` on the vectors: 0.0 and -0.0 compare unequal here. The sizes are compared
// first, which keeps `memcmp` within both buffers.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The patch as `subsynth render` would play it for this one note: its
// duration the note's length, every gate the note's, voice 1 at `frequency`.
Patch as_one_note(Patch patch, const NotePlay& play, double frequency) {
    // Taken before the loop, which overwrites the first voice's base; the later voices still need
    // the old proportion.
    const double ratio = frequency / patch.voices[0].oscillator.frequency.base;
    patch.duration = {static_cast<double>(play.length), TimeUnit::samples};
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        Voice& voice = patch.voices[v];
        Control& pitch = voice.oscillator.frequency;
        // The first voice gets the exact frequency, with no rounding from a division and a
        // multiplication. The others keep their interval to it: at 440 Hz, twinsaw's second voice
        // lands on 440.5 Hz.
        const double base = v == 0 ? frequency : pitch.base * ratio;
        // A sweep's depth grows with its base, so the sweep spans the same interval at the new
        // pitch: twice the base, twice the depth. This has to come before the next line replaces
        // the old base.
        pitch.depth = pitch.swept ? pitch.depth * (base / pitch.base) : pitch.depth;
        pitch.base = base;
        // Given in samples, the gate is exactly the planned one; seconds would have to be rounded
        // back to samples.
        const Time gate{static_cast<double>(play.gate), TimeUnit::samples};
        if (voice.envelope) voice.envelope->gate = gate;
        voice.oscillator.envelope.gate = gate;
        if (voice.filter) voice.filter->envelope.gate = gate;
    }
    return patch;
}

TEST(Song, OneNoteIsItsPatchRenderedForTheNote) {
    struct Case {
        const char* name;
        Patch patch;
        int key;
        double frequency;  // tuning * 2^((key - 69) / 12)
    };
    // twinsaw with its second voice unenveloped: held at 1.0 through the
    // first voice's release, not cut at the note-off.
    Patch half_enveloped = twinsaw_patch();
    half_enveloped.voices[1].envelope.reset();
    for (const Case& c :
         {Case{"pluck", pluck(), 57, 220.0}, Case{"twinsaw", twinsaw_patch(), 81, 880.0},
          Case{"droptom", droptom_patch(), 69, 440.0},
          Case{"one_voice_without_envelope", half_enveloped, 69, 440.0}}) {
        SCOPED_TRACE(c.name);
        MidiSong song;
        song.notes = {note(0.0, 0.5, c.key)};
        const std::vector<NotePlay> plays = planned(song, {&c.patch, {}});
        ASSERT_EQ(plays.size(), 1u);
        // Exact equality holds because these keys lie whole octaves from 69, where the factor is a
        // power of two: key 57 gives 440 * 2^-1 = 220.
        EXPECT_EQ(plays[0].frequency, c.frequency);
        EXPECT_EQ(plays[0].gate, 22050);
        const MonoSound played = render_song(plays, c.patch, 1);
        const MonoSound rendered = render_patch(as_one_note(c.patch, plays[0], c.frequency));
        EXPECT_EQ(played.length, rendered.length);
        EXPECT_EQ(played.samples, rendered.samples);
    }
    MidiSong song;
    song.notes = {note(0.0, 0.5, 69)};
    const std::vector<NotePlay> plays = planned(song, {&half_enveloped, {}});
    // The comparison above would also pass if both renderers cut this voice at the note-off.
    // Rendering it alone, with the planned length and gate, shows directly that it still sounds in
    // the last sample.
    const std::vector<double> held =
        render_voice(half_enveloped.voices[1], 44100, plays[0].length,
                     {.frequency = 440.5, .level = 1.0, .gate = plays[0].gate});
    EXPECT_NE(held.back(), 0.0) << "the unenveloped voice sounds to the note's end";
}

// Thirty overlapping notes on two patches: the same bits for any thread count.
TEST(Song, EveryThreadCountGivesTheSameSamples) {
    const Patch lead = pluck();
    const Patch pair = twinsaw_patch();
    MidiSong song;
    // Notes start 50 ms apart and last 0.1 to 0.22 s, so neighbours overlap. Keys stay within 40
    // to 79 and velocities within 20 to 127; each third note goes to channel 10.
    for (int i = 0; i < 30; ++i) {
        const double start = 0.05 * i;
        song.notes.push_back(note(start, start + 0.1 + 0.02 * (i % 7), 40 + (i * 7) % 40,
                                  20 + (i * 13) % 108, i % 3 == 0 ? 10 : 1));
    }
    ChannelPatches patches{&lead, {}};
    patches.channel[9] = &pair;
    const std::vector<NotePlay> plays = planned(song, patches);
    ASSERT_EQ(plays.size(), 30u);
    const MonoSound one = render_song(plays, lead, 1);
    // Two empty sounds would compare equal, so the reference must hold samples.
    ASSERT_GT(one.length, 0);
    // 4 and 8 don't divide the thirty notes evenly, so uneven shares are covered too.
    for (const int threads : {2, 3, 4, 8, 15}) {
        EXPECT_TRUE(same_bits(render_song(plays, lead, threads).samples, one.samples))
            << threads << " threads";
    }
}

TEST(Song, NotesStartAtTheirSampleAtTheirVelocitysLevel) {
    Patch patch = pluck();
    patch.fade = false;
    MidiSong song;
    song.notes = {note(0.0, 0.25, 60)};
    const MonoSound first = render_song(planned(song, {&patch, {}}), patch, 1);
    // The same key and length, moved by 0.25 s. That is exactly 11025 samples, so truncation can't
    // change the gate between the two songs.
    song.notes = {note(0.25, 0.5, 60, 127)};
    const MonoSound later = render_song(planned(song, {&patch, {}}), patch, 1);
    const std::size_t start = 11025;  // 0.25 s
    ASSERT_EQ(later.samples.size(), start + first.samples.size());
    for (std::size_t n = 0; n < start; ++n) ASSERT_EQ(later.samples[n], 0.0) << n;
    EXPECT_TRUE(same_bits({later.samples.begin() + start, later.samples.end()}, first.samples));

    song.notes = {note(0.0, 0.25, 60, 64)};
    const MonoSound softer = render_song(planned(song, {&patch, {}}), patch, 1);
    ASSERT_EQ(softer.samples.size(), first.samples.size());
    for (std::size_t n = 0; n < first.samples.size(); ++n) {
        // The level may be multiplied in before other steps, so scaling the finished sample can
        // round differently in the last bits; hence a tolerance and not equal bits.
        EXPECT_NEAR(softer.samples[n], first.samples[n] * (64.0 / 127.0), 1e-15) << n;
    }
}

// The tail is the first count of samples after which exp(-5 n / release) lies
// at or below 2^-16; every envelope is gated for the note's samples.
TEST(Song, PlanTimesNotesInSamples) {
    const Patch patch = pluck();  // release 0.08 s = 3528 samples
    MidiSong song;
    // The middle note lasts 0.044 of a sample: 16537.5 and 16537.54 both truncate to 16537, which
    // leaves a gate of 0.
    song.notes = {note(0.125, 0.375, 69), note(0.375, 0.375 + 1e-6, 70), note(0.375, 0.625, 71)};
    const std::vector<NotePlay> plays = planned(song, {&patch, {}});
    ASSERT_EQ(plays.size(), 2u) << "the note shorter than a sample is left out";
    EXPECT_EQ(plays[0].start, 5512);  // 5512.5 truncated
    EXPECT_EQ(plays[0].gate, 16537 - 5512);
    EXPECT_EQ(plays[1].start, 16537);  // the next note starts where the first one's gate ends
    // For a release of 3528 samples the bound is 3528 * 16 ln 2 / 5 = 7825.4, so the tail is 7826.
    // The two checks below bracket it: it is long enough, and one sample less would not be.
    const int tail = plays[0].length - plays[0].gate;
    EXPECT_LE(std::exp(-5.0 * tail / 3528), std::ldexp(1.0, -16));
    EXPECT_GT(std::exp(-5.0 * (tail - 1) / 3528), std::ldexp(1.0, -16));
    EXPECT_EQ(plays[1].length - plays[1].gate, tail);
    // The song lasts until the last tail has ended: 16537 + 11025 + 7826 = 35388 samples.
    EXPECT_EQ(render_song(plays, patch, 1).length, plays[1].start + plays[1].length);
}

TEST(Song, TuningAndChannelsChooseFrequencyAndPatch) {
    Patch main = pluck();
    main.tuning = 432.0;
    const Patch drums = droptom_patch();
    ChannelPatches patches{&main, {}};
    patches.channel[9] = &drums;
    MidiSong song;
    // Channel 16 has no patch of its own and falls back to `main`; channel 10 takes the drums.
    song.notes = {note(0, 1, 69), note(0, 1, 81), note(0, 1, 60, 127, 10), note(0, 1, 69, 127, 16)};
    const std::vector<NotePlay> plays = planned(song, patches);
    ASSERT_EQ(plays.size(), 4u);
    EXPECT_EQ(plays[0].frequency, 432.0);
    EXPECT_EQ(plays[1].frequency, 864.0);
    // Key 60 lies 9 semitones below 69, about 261.63 Hz. The 440 is the drum patch's own tuning;
    // the 432 of `main` doesn't carry over to other channels' patches.
    EXPECT_NEAR(plays[2].frequency, 440.0 * std::pow(2.0, -9.0 / 12.0), 1e-12);
    EXPECT_EQ(plays[0].patch, &main);
    EXPECT_EQ(plays[2].patch, &drums);
    EXPECT_EQ(plays[3].patch, &main);
}

// An oscillator moved past half the rate by its octave at a high key (and a
// sine above all, which would alias) sounds nothing there: the note plays as
// the voice without it, where its first oscillator lies below half the rate.
TEST(Song, AnOscillatorPastHalfTheRateAtAHighKeySoundsNothing) {
    for (const Wave wave : {Wave::sine, Wave::sawtooth}) {
        Patch alone = pluck();
        alone.voices[0].oscillator.wave = wave;
        Patch octave_up = alone;
        octave_up.voices[0].more = {octave_up.voices[0].oscillator};
        octave_up.voices[0].more[0].octave = 1;
        octave_up.voices[0].more[0].level = 0.0;  // the first oscillator's level alone
        ASSERT_FALSE(validate_patch(octave_up));
        octave_up.voices[0].more[0].level = 1.0;
        MidiSong song;
        song.notes = {note(0, 0.2, 125)};  // 11175 Hz: its octave up lies past 22050 Hz
        std::vector<NotePlay> with;
        std::vector<NotePlay> without;
        ASSERT_FALSE(plan_song(song, {&octave_up, {}}, with));
        ASSERT_FALSE(plan_song(song, {&alone, {}}, without));
        const MonoSound a = render_song(with, octave_up, 1);
        const MonoSound b = render_song(without, alone, 1);
        EXPECT_TRUE(a.samples == b.samples) << name_of(wave);
        EXPECT_GT(loudness(a.samples).peak, 1e-3) << name_of(wave);
    }
}

TEST(Song, NotesThatCannotBePlayedAreFaults) {
    Patch low_rate = pluck();
    low_rate.sample_rate = 8000;
    low_rate.voices[0].filter->frequency = {400.0, 3000.0, true};
    MidiSong song;
    // Key 60 is about 262 Hz and fits below 4000 Hz; key 127 is about 12544 Hz and doesn't, so the
    // fault must name the second note.
    song.notes = {note(0, 1, 60), note(0, 1, 127)};
    song.notes[1].offset = 42;
    std::vector<NotePlay> plays;
    const std::optional<std::string> high = plan_song(song, {&low_rate, {}}, plays);
    ASSERT_TRUE(high);
    EXPECT_NE(high->find("note 127 on channel 1 at byte 42"), std::string::npos) << *high;
    EXPECT_NE(high->find("half the sample rate (4000 Hz)"), std::string::npos) << *high;

    const Patch patch = pluck();
    // 50000 s at 44100 Hz is 2,205,000,000 samples, above the limit of 2,147,483,647, which is
    // reached after about 48696 s.
    song.notes = {note(0, 50000.0, 60)};
    const std::optional<std::string> long_song = plan_song(song, {&patch, {}}, plays);
    ASSERT_TRUE(long_song);
    EXPECT_NE(long_song->find("2^31 - 1 samples"), std::string::npos) << *long_song;
}

TEST(Song, LoudnessCountsClipsAndNormalizeMeetsThePeak) {
    // The peak is the largest magnitude, whatever its sign. Only -1.5 and 2.0 count as clipped;
    // samples at exactly 1.0 or -1.0 don't.
    std::vector<double> samples = {0.5, -1.5, 1.0, -1.0, 2.0, 0.0};
    const Loudness before = loudness(samples);
    EXPECT_EQ(before.peak, 2.0);
    EXPECT_EQ(before.clipped, 2);
    // The gain is 0.9 / 2.0 = 0.45, applied to each sample, so -1.5 becomes -0.675.
    normalize(samples, 0.9);
    EXPECT_EQ(loudness(samples).peak, 0.9);
    EXPECT_EQ(loudness(samples).clipped, 0);
    EXPECT_NEAR(samples[1], -1.5 * 0.45, 1e-15);
    std::vector<double> silence(4, 0.0);
    // Silence has a peak of 0, from which no gain can be derived; the samples must stay 0 and not
    // turn into NaN.
    normalize(silence, 1.0);
    EXPECT_EQ(silence, std::vector<double>(4, 0.0));
}

// A song whose voice's samples stop being finite numbers stops, naming the
// note, the voice and the sample of the song (the second: the attack starts
// at 0); of two such notes the one that diverges first, on one thread and on
// several (which render voices ahead of the mix); the notes before it are not
// blamed, and a later call throws again.
TEST(Song, StopsAtTheFirstNoteWhoseSamplesAreNotFinite) {
    Patch fine = pluck();
    Patch loud = pluck();
    loud.voices.push_back(loud.voices[0]);
    loud.voices[1].oscillator.level = 1e300;
    loud.voices[1].gain = 1e300;
    MidiSong song;
    song.notes = {note(0.0, 0.4, 60), note(0.5, 0.9, 62, 127, 2), note(0.6, 0.8, 64, 127, 2)};
    ChannelPatches patches{&fine, {}};
    patches.channel[1] = &loud;
    const std::vector<NotePlay> plays = planned(song, patches);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        SongStream stream(plays, fine, threads);
        std::vector<double> out(4096);
        for (int call = 0; call < 2; ++call) {
            try {
                while (stream.render(out) > 0) {
                }
                ADD_FAILURE() << "rendered without a throw";
            } catch (const RenderDiverged& e) {
                EXPECT_EQ(std::string(e.what()),
                          "the note 62 on channel 2 struck at 0.5 s: voice[2]'s samples are not "
                          "finite numbers from sample 22051 (0.500023 s) on: its levels and gain "
                          "take them beyond the range of doubles");
            }
        }
    }
}

// A NaN or an infinity is counted on its own, takes no part in the peak or
// the clipped count, and normalize leaves it as it is: no scale or clamp
// makes it a sample, and the writers refuse it.
TEST(Song, LoudnessCountsNonFiniteSamplesAndNormalizeKeepsThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> samples = {0.5, nan, -2.0, inf, -inf, 1.0};
    const Loudness before = loudness(samples);
    EXPECT_EQ(before.peak, 2.0);
    EXPECT_EQ(before.clipped, 1);
    EXPECT_EQ(before.non_finite, 3);
    normalize(samples, 0.5);
    EXPECT_EQ(samples[0], 0.125);
    EXPECT_TRUE(std::isnan(samples[1]));
    EXPECT_EQ(samples[2], -0.5);
    EXPECT_EQ(samples[3], inf);
    EXPECT_EQ(samples[4], -inf);
    EXPECT_EQ(loudness(samples).non_finite, 3);
}

}  // namespace
}  // namespace subsynth
