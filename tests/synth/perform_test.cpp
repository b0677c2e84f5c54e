// The channel events of a song as they are heard: the pedal's gates, the
// bend's pitch from the spectrum, the pan law's and the level's factors, the
// mod wheel's route, programs switching patches, the channel mode messages,
// and a song of controllers alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "synth/song.hpp"
#include "tests/support/response.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

// Ticks of a millisecond, so that the ticks keep the times' order.
std::int64_t tick_of(double seconds) { return std::llround(seconds * 1000.0); }

MidiNote note(double start, double end, int key = 69, int channel = 1) {
    MidiNote n;
    n.start = start;
    n.end = end;
    n.start_tick = tick_of(start);
    n.end_tick = tick_of(end);
    n.key = key;
    n.velocity = 127;
    n.channel = channel;
    return n;
}

MidiEvent control(double time, int number, int value, int channel = 1) {
    MidiEvent e;
    e.kind = MidiEventKind::control_change;
    e.time = time;
    e.tick = tick_of(time);
    e.channel = channel;
    e.number = number;
    e.value = value;
    return e;
}

MidiEvent event(MidiEventKind kind, double time, int value, int number = 0) {
    MidiEvent e = control(time, number, value);
    e.kind = kind;
    return e;
}

MidiSong song_of(std::vector<MidiNote> notes, std::vector<MidiEvent> events, double end = 2.0) {
    MidiSong song;
    song.notes = std::move(notes);
    song.events = std::move(events);
    song.end = end;
    song.end_tick = tick_of(end);
    return song;
}

// A sine held at its level from the note's first sample, with a short release.
Patch sine(double gain = 0.5) {
    Voice voice;
    voice.oscillator.wave = Wave::sine;
    voice.oscillator.frequency.base = 440.0;
    voice.envelope = Envelope{{0.0}, {0.0}, 1.0, {0.02}, std::nullopt};
    voice.gain = gain;
    Patch patch{rate, {1.0}, false, {voice}, 440.0, {}};
    return patch;
}

SongPlan planned(const MidiSong& song, const ChannelPatches& patches) {
    SongPlan plan;
    const std::optional<std::string> fault = plan_song(song, patches, plan);
    EXPECT_FALSE(fault) << *fault;
    return plan;
}

std::vector<double> mono(const SongPlan& plan, const Patch& main) {
    SongStream stream(plan.plays, main, 2, plan.length);
    std::vector<double> out(static_cast<std::size_t>(stream.length()));
    stream.render(out);
    return out;
}

// The RMS of `x` over [from, to) seconds.
double level(const std::vector<double>& x, double from, double to) {
    const auto a = static_cast<std::size_t>(from * rate);
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * rate));
    double sum = 0.0;
    for (std::size_t n = a; n < b; ++n) sum += x[n] * x[n];
    return std::sqrt(sum / static_cast<double>(b - a));
}

int samples(double seconds) { return static_cast<int>(seconds * rate); }

// A note of key 69 from 0 to 0.2 s on channel 1, the song ending at 2 s.
TEST(Perform, PedalAndModeMessagesSetTheGate) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        double gate_end;  // seconds; of a cut voice, where its fade starts
        bool cut = false;
    };
    const Case cases[] = {
        {"no_pedal", {}, 0.2},
        {"pedal_held_to_its_release", {control(0.1, 64, 127), control(0.6, 64, 0)}, 0.6},
        {"pedal_down_at_64", {control(0.1, 64, 64), control(0.6, 64, 63)}, 0.6},
        {"pedal_never_lifted_holds_to_the_end", {control(0.1, 64, 127)}, 2.0},
        {"pedal_at_the_note_off_holds_it", {control(0.2, 64, 127), control(0.6, 64, 0)}, 0.6},
        {"pedal_after_the_note_off", {control(0.3, 64, 127), control(0.6, 64, 0)}, 0.2},
        {"another_channels_pedal", {control(0.1, 64, 127, 2)}, 0.2},
        {"all_notes_off_releases_the_pedals_note",
         {control(0.1, 64, 127), control(0.5, 123, 0)},
         0.5},
        {"all_notes_off_releases_a_held_key", {control(0.1, 123, 0)}, 0.1},
        {"reset_all_controllers_lifts_the_pedal",
         {control(0.1, 64, 127), control(0.5, 121, 0)},
         0.5},
        {"all_sound_off_cuts", {control(0.1, 120, 0)}, 0.1, true},
    };
    const Patch patch = sine();
    const int fade = static_cast<int>(std::ceil(cut_fade_seconds * rate));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SongPlan plan = planned(song_of({note(0.0, 0.2)}, c.events), {&patch, {}});
        ASSERT_EQ(plan.plays.size(), 1u);
        const NotePlay& play = plan.plays[0];
        if (c.cut) {
            EXPECT_EQ(play.cut, samples(c.gate_end));
            EXPECT_EQ(play.length, samples(c.gate_end) + fade);
        } else {
            EXPECT_FALSE(play.cut);
            EXPECT_EQ(play.gate, samples(c.gate_end));
        }
        EXPECT_EQ(plan.length, std::max<std::int64_t>(samples(2.0), plan.plays[0].length));
    }
}

TEST(Perform, APedalHeldNoteSoundsUntilThePedalLifts) {
    const Patch patch = sine();
    const MidiSong held =
        song_of({note(0.0, 0.2)}, {control(0.1, 64, 127), control(0.6, 64, 0)}, 1.0);
    const MidiSong dry = song_of({note(0.0, 0.2)}, {}, 1.0);
    const std::vector<double> pedal = mono(planned(held, {&patch, {}}), patch);
    const std::vector<double> none = mono(planned(dry, {&patch, {}}), patch);
    const double before = level(pedal, 0.05, 0.15);
    EXPECT_NEAR(before, 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(level(pedal, 0.3, 0.55), before, 1e-3) << "still sounding after the note-off";
    EXPECT_LT(level(none, 0.3, 0.55), 1e-6 * before) << "released without the pedal";
    EXPECT_LT(level(pedal, 0.8, 1.0), 1e-6 * before) << "released with the pedal";
}

TEST(Perform, AKeyStruckAgainUnderThePedalEndsTheHeldNote) {
    const Patch patch = sine();
    const MidiSong song = song_of({note(0.0, 0.2), note(0.4, 0.6), note(0.45, 0.5, 72)},
                                  {control(0.1, 64, 127), control(1.0, 64, 0)});
    const SongPlan plan = planned(song, {&patch, {}});
    ASSERT_EQ(plan.plays.size(), 3u);
    EXPECT_EQ(plan.plays[0].gate, samples(0.4)) << "released at the new strike";
    EXPECT_EQ(plan.plays[1].start, samples(0.4)) << "a voice of its own";
    EXPECT_EQ(plan.plays[1].gate, samples(1.0) - samples(0.4));
    EXPECT_EQ(plan.plays[2].gate, samples(1.0) - samples(0.45)) << "another key is held on";
}

// Full bend up and down over ranges of 2, 12 and 24 semitones (registered
// parameter 0 set by its control changes), from the spectrum of a bent A4.
TEST(Perform, FullBendMovesThePitchByTheRange) {
    const Patch patch = sine();
    for (const int semitones : {2, 12, 24}) {
        for (const int bend : {8191, -8192}) {
            SCOPED_TRACE(std::to_string(semitones) + " semitones, bend " + std::to_string(bend));
            const MidiSong song =
                song_of({note(0.0, 1.0)},
                        {control(0.0, 101, 0), control(0.0, 100, 0), control(0.0, 6, semitones),
                         event(MidiEventKind::pitch_bend, 0.5, bend)},
                        1.0);
            const std::vector<double> y = mono(planned(song, {&patch, {}}), patch);
            const std::vector<double> before(y.begin() + samples(0.1), y.begin() + samples(0.45));
            const std::vector<double> after(y.begin() + samples(0.55), y.begin() + samples(0.95));
            const double expected = 440.0 * std::exp2((bend > 0 ? semitones : -semitones) / 12.0);
            EXPECT_NEAR(test::peak_frequency(before, 300.0 / rate, 600.0 / rate) * rate, 440.0,
                        0.5);
            EXPECT_NEAR(test::peak_frequency(after, 0.8 * std::min(expected, 440.0) / rate,
                                             1.2 * std::max(expected, 440.0) / rate) *
                            rate,
                        expected, 1e-3 * expected);
        }
    }
    // Until a range is set it is 2 semitones.
    const MidiSong song =
        song_of({note(0.0, 1.0)}, {event(MidiEventKind::pitch_bend, 0.0, -8192)}, 1.0);
    const std::vector<double> y = mono(planned(song, {&patch, {}}), patch);
    const std::vector<double> held(y.begin() + samples(0.1), y.begin() + samples(0.9));
    EXPECT_NEAR(test::peak_frequency(held, 300.0 / rate, 500.0 / rate) * rate,
                440.0 * std::exp2(-2.0 / 12.0), 0.4);
}

// Pan hard left, centre and hard right: each channel the mono voice times the
// law's factor, the centre the mono voice in both to the bit.
TEST(Perform, PanSplitsTheVoiceByTheConstantPowerLaw) {
    struct Case {
        int pan;
        double left;
        double right;
    };
    const Patch patch = sine();
    const MidiSong plain = song_of({note(0.0, 0.5)}, {}, 0.6);
    const std::vector<double> alone = mono(planned(plain, {&patch, {}}), patch);
    for (const Case& c :
         {Case{0, std::sqrt(2.0), 0.0}, Case{64, 1.0, 1.0}, Case{127, 0.0, std::sqrt(2.0)},
          Case{96, std::sqrt(2.0) * std::cos((32.0 / 63.0 + 1.0) * std::numbers::pi / 4.0),
               std::sqrt(2.0) * std::sin((32.0 / 63.0 + 1.0) * std::numbers::pi / 4.0)}}) {
        SCOPED_TRACE("pan " + std::to_string(c.pan));
        const SongPlan plan =
            planned(song_of({note(0.0, 0.5)}, {control(0.0, 10, c.pan)}, 0.6), {&patch, {}});
        EXPECT_TRUE(plan.stereo);
        const StereoSound sound = render_song_stereo(plan, patch, 2);
        ASSERT_EQ(sound.left.size(), alone.size());
        const double mono_level = level(alone, 0.0, 0.6);
        EXPECT_NEAR(level(sound.left, 0.0, 0.6), c.left * mono_level, 1e-12);
        EXPECT_NEAR(level(sound.right, 0.0, 0.6), c.right * mono_level, 1e-12);
        if (c.pan == 64) {
            EXPECT_EQ(std::memcmp(sound.left.data(), alone.data(), alone.size() * sizeof(double)),
                      0);
            EXPECT_EQ(sound.left, sound.right);
        }
    }
    // Without a pan event the song is mono, and its stereo both channels of it.
    const SongPlan plan = planned(plain, {&patch, {}});
    EXPECT_FALSE(plan.stereo);
    const StereoSound both = render_song_stereo(plan, patch, 2);
    EXPECT_EQ(both.left, alone);
    EXPECT_EQ(both.right, alone);
}

// Volume and expression from the event's sample on: (v7 / 127)^2 (v11 / 127)^2.
TEST(Perform, VolumeAndExpressionScaleTheChannel) {
    struct Case {
        const char* name;
        std::vector<MidiEvent> events;
        double factor;
    };
    const auto square = [](double v) { return (v / 127.0) * (v / 127.0); };
    const Case cases[] = {
        {"none", {}, 1.0},
        {"volume", {control(0.5, 7, 100)}, square(100)},
        {"expression", {control(0.5, 11, 64)}, square(64)},
        {"both", {control(0.5, 7, 100), control(0.5, 11, 64)}, square(100) * square(64)},
        {"full", {control(0.5, 7, 127), control(0.5, 11, 127)}, 1.0},
        {"reset_keeps_volume",
         {control(0.2, 7, 100), control(0.2, 11, 10), control(0.5, 121, 0)},
         square(100)},
        {"another_channel", {control(0.5, 7, 10, 2)}, 1.0},
    };
    const Patch patch = sine();
    const std::vector<double> plain =
        mono(planned(song_of({note(0.0, 1.0)}, {}, 1.0), {&patch, {}}), patch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> y =
            mono(planned(song_of({note(0.0, 1.0)}, c.events, 1.0), {&patch, {}}), patch);
        ASSERT_EQ(y.size(), plain.size());
        EXPECT_NEAR(level(y, 0.5, 0.95), c.factor * level(plain, 0.5, 0.95), 1e-12);
        const auto from = static_cast<std::size_t>(samples(0.5));
        if (c.factor == 1.0) {
            EXPECT_EQ(y, plain);
        } else if (std::string(c.name) != "reset_keeps_volume") {
            EXPECT_EQ(std::vector<double>(y.begin(), y.begin() + from),
                      std::vector<double>(plain.begin(), plain.begin() + from))
                << "unchanged before the event";
            EXPECT_EQ(y[from], c.factor * plain[from]) << "scaled from its sample";
        }
    }
}

// An LFO's amplitude route marked mod_wheel rests at 0 in a song and moves
// with controller 1 from its sample on.
TEST(Perform, TheModWheelScalesItsRoutes) {
    Patch patch = sine();
    VoiceLfo tremolo;
    tremolo.rate = 8.0;
    tremolo.amplitude = 1.0;
    tremolo.mod_wheel = true;
    patch.voices[0].lfos = {tremolo};
    const std::vector<double> y =
        mono(planned(song_of({note(0.0, 1.0)}, {control(0.5, 1, 127)}, 1.0), {&patch, {}}), patch);
    const double held = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(level(y, 0.1, 0.2), held, 1e-3) << "no tremolo before the wheel";
    // Eight periods of 1 - (1 - lfo) / 2 over a sine: RMS sqrt(3/8) of full.
    EXPECT_NEAR(level(y, 0.5, 1.0), held * std::sqrt(3.0 / 8.0), 2e-3);
}

// A patch whose LFO pans makes the song stereo without a pan controller, and
// the channel's pan and the LFO's add and clamp at the sides: panned hard to
// one side, the other channel is silent while the LFO pushes further out,
// and holds the mono voice where the LFO's opposite peak brings the voice
// back to the centre.
TEST(Perform, ChannelPanAndLfoPanClampAtTheSides) {
    Patch patch = sine();
    VoiceLfo swing;
    swing.rate = 2.0;
    swing.pan = 1.0;
    patch.voices[0].lfos = {swing};
    const Patch still = sine();
    const MidiSong plain = song_of({note(0.0, 1.0)}, {}, 1.0);
    EXPECT_FALSE(planned(plain, {&still, {}}).stereo);
    const SongPlan unpanned = planned(plain, {&patch, {}});
    EXPECT_TRUE(unpanned.stereo);
    const std::vector<double> alone = mono(unpanned, patch);
    struct Case {
        int pan;
        bool right;         // the side it is panned to
        double clamped_at;  // seconds: the half period in which the LFO pushes it further out
    };
    for (const Case& c : {Case{127, true, 0.0}, Case{0, false, 0.25}}) {
        SCOPED_TRACE("pan " + std::to_string(c.pan));
        const SongPlan plan =
            planned(song_of({note(0.0, 1.0)}, {control(0.0, 10, c.pan)}, 1.0), {&patch, {}});
        const StereoSound sound = render_song_stereo(plan, patch, 2);
        ASSERT_EQ(sound.left.size(), alone.size());
        const std::vector<double>& side = c.right ? sound.right : sound.left;
        const std::vector<double>& other = c.right ? sound.left : sound.right;
        for (int n = samples(c.clamped_at + 0.001); n < samples(c.clamped_at + 0.249); ++n) {
            const auto i = static_cast<std::size_t>(n);
            ASSERT_EQ(other[i], 0.0) << n;
            ASSERT_EQ(side[i], std::sqrt(2.0) * alone[i]) << n;
        }
        // Midway through the next half period the LFO's opposite peak: the centre.
        const double centre = c.clamped_at + 0.375;
        EXPECT_NEAR(level(other, centre - 0.002, centre + 0.002),
                    level(alone, centre - 0.002, centre + 0.002), 0.002);
    }
}

// A pan route under the mod wheel rests at the centre until controller 1
// moves it: the mono voice in both channels to the bit, then a swing whose
// power is still the mono voice's.
TEST(Perform, APanRouteUnderTheWheelRestsAtTheCentre) {
    Patch patch = sine();
    VoiceLfo swing;
    swing.rate = 3.0;
    swing.pan = 1.0;
    swing.mod_wheel = true;
    patch.voices[0].lfos = {swing};
    const SongPlan plan =
        planned(song_of({note(0.0, 1.0)}, {control(0.5, 1, 127)}, 1.0), {&patch, {}});
    const std::vector<double> alone = mono(plan, patch);
    const StereoSound sound = render_song_stereo(plan, patch, 3);
    ASSERT_EQ(sound.left.size(), alone.size());
    const auto wheel = static_cast<std::size_t>(samples(0.5));
    for (std::size_t n = 0; n < wheel; ++n) {
        ASSERT_EQ(sound.left[n], alone[n]) << n;
        ASSERT_EQ(sound.right[n], alone[n]) << n;
    }
    EXPECT_GT(std::abs(level(sound.left, 0.55, 0.65) - level(sound.right, 0.55, 0.65)), 0.05);
    for (std::size_t n = wheel; n < alone.size(); ++n) {
        const double power = sound.left[n] * sound.left[n] + sound.right[n] * sound.right[n];
        ASSERT_NEAR(power, 2.0 * alone[n] * alone[n], 1e-15) << n;
    }
}

// A program change on channel 1 switches the later notes to the program's patch.
TEST(Perform, AProgramChangeSwitchesPatches) {
    const Patch main = sine(0.5);
    const Patch quiet = sine(0.1);
    ChannelPatches patches{&main, {}};
    patches.program[5] = &quiet;
    const MidiSong song = song_of({note(0.0, 0.3), note(0.5, 0.8), note(1.0, 1.3)},
                                  {event(MidiEventKind::program_change, 0.5, 0, 5),
                                   event(MidiEventKind::program_change, 1.0, 0, 6)},
                                  1.5);
    const SongPlan plan = planned(song, patches);
    ASSERT_EQ(plan.plays.size(), 3u);
    EXPECT_EQ(plan.plays[0].patch, &main);
    EXPECT_EQ(plan.plays[1].patch, &quiet);
    EXPECT_EQ(plan.plays[2].patch, &main) << "a program without a patch falls back";
    const std::vector<double> y = mono(plan, main);
    EXPECT_NEAR(level(y, 0.55, 0.75) / level(y, 0.05, 0.25), 0.2, 1e-6);
}

TEST(Perform, ASongOfControllersAloneIsSilenceOfItsLength) {
    const Patch patch = sine();
    const SongPlan plan =
        planned(song_of({}, {control(0.1, 7, 90), control(0.2, 10, 0)}, 1.5), {&patch, {}});
    EXPECT_TRUE(plan.plays.empty());
    EXPECT_EQ(plan.length, samples(1.5));
    const StereoSound sound = render_song_stereo(plan, patch, 1);
    EXPECT_EQ(sound.left, std::vector<double>(static_cast<std::size_t>(samples(1.5)), 0.0));
    EXPECT_EQ(sound.right, sound.left);
}

}  // namespace
}  // namespace subsynth
