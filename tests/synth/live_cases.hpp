// The cases a live performance is checked on, shared by the engine's test and
// the JACK test: MIDI messages at chosen samples, and the offline render of the
// same notes through the song's library (synth/song.hpp) they must equal.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/live.hpp"
#include "synth/midi_file.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"
#include "tests/support/midi_image.hpp"

namespace subsynth::test {

struct LiveMessage {
    std::int64_t at = 0;  // the sample it acts at
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// Which patch of live_patches() plays a reference note.
enum class Played { main, program, reloaded };

// A note of the offline reference, as plan_song would plan it.
struct ReferenceNote {
    std::int64_t on = 0;
    std::int64_t off = 0;  // the gate's end
    int key = 60;
    int velocity = 100;
    Played patch = Played::main;
};

struct LiveCase {
    const char* name;
    std::vector<LiveMessage> messages;
    // Messages whose reference the offline path makes itself: read as a MIDI
    // file (parse_midi) and planned (plan_song), limits, steals and the
    // channel's controllers included.
    bool planned = true;
    // Otherwise the notes as the pedal or the program make them.
    std::vector<ReferenceNote> notes{};
    int limit = 0;  // the main patch's voice limit, 0 for none
    // The channel's bend from this sample on, as a factor; 0 for none.
    std::int64_t bend_at = 0;
    double bend = 1.0;
    // Played and rendered in two channels.
    bool stereo = false;
    // The main patch's voice swings in the stereo field by an LFO of its own.
    bool lfo_pan = false;
    // The main patch's play mode and glide (seconds).
    PlayMode mode = PlayMode::poly;
    double glide = 0.0;
    // The main patch replaced by the reloaded one (live_patches().reloaded)
    // at this period boundary, and a bad edit of it after `bad_at` that
    // keeps it; 0 for none.
    std::int64_t swap_at = 0;
    std::int64_t bad_at = 0;
    // The main patch's file replaced by a FIFO after this sample, before the
    // reload's edit, which then waits for play's line refusing it; 0 for none.
    std::int64_t fifo_at = 0;
    // The main patch, of examples/patches/, and the voice limit of program
    // 5's (0 for none).
    const char* patch = "three_osc_bass";
    int program_limit = 0;
    // The wave of the main patch's first oscillator, when not its own.
    std::optional<Wave> wave{};
};

// A case is named by its name in the tests' listings.
inline void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.name; }

// The patches of a case, and the one a reload brings.
struct CasePatches {
    LivePatches live;
    Patch reloaded;
};

inline Patch example_patch(const std::string& name) {
    std::ifstream in(std::string(EXAMPLE_PATCHES) + "/" + name + ".toml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Patch patch = *parse_patch(text, name).patch;
    // A live session has no end to fade toward.
    patch.fade = false;
    return patch;
}

// The main patch of a case (a three-oscillator ladder unless it names
// another), and its program 5;
// a reload brings a plucked bass as the main patch.
inline CasePatches live_patches(const LiveCase& c) {
    CasePatches patches;
    patches.live.main = example_patch(c.patch);
    if (c.wave) patches.live.main.voices[0].oscillator.wave = *c.wave;
    patches.live.main.play.voices = c.limit;
    patches.live.main.play.mode = c.mode;
    patches.live.main.play.glide = Time{c.glide, TimeUnit::seconds};
    if (c.lfo_pan) {
        VoiceLfo swing;
        swing.rate = 6.0;
        swing.phase = 0.25;
        swing.pan = 0.7;
        patches.live.main.voices[0].lfos.push_back(swing);
    }
    patches.live.program[5] = example_patch("vibrato_lead");
    patches.live.program[5]->play.voices = c.program_limit;
    patches.reloaded = example_patch("pluck_bass");
    return patches;
}

// The patches of a case after its reload.
inline LivePatches reloaded_patches(const CasePatches& patches) {
    LivePatches after = patches.live;
    after.main = patches.reloaded;
    return after;
}

inline std::vector<LiveCase> live_cases() {
    const auto on = [](std::int64_t at, int key, int velocity = 100) {
        return LiveMessage{at, 0x90, static_cast<std::uint8_t>(key),
                           static_cast<std::uint8_t>(velocity)};
    };
    const auto off = [](std::int64_t at, int key) {
        return LiveMessage{at, 0x80, static_cast<std::uint8_t>(key), 0};
    };
    std::vector<LiveCase> cases;
    cases.push_back({"note", {on(1000, 45), off(20000, 45)}});
    cases.push_back({"chord",
                     {on(300, 40, 90), on(300, 47, 70), on(301, 52, 110), off(9000, 47),
                      off(15000, 40), off(15001, 52), on(15001, 43), off(22000, 43)}});
    cases.push_back({"steal",
                     {on(100, 40), on(2000, 44), on(4000, 47), off(5000, 44), on(6000, 50),
                      off(9000, 40), off(12000, 47), off(14000, 50)},
                     true,
                     {},
                     2});
    cases.push_back({"pedal",
                     {on(500, 40),
                      {3000, 0xB0, 64, 127},
                      off(4000, 40),
                      on(5000, 45),
                      off(6000, 45),
                      on(8000, 40),
                      off(9000, 40),
                      {12000, 0xB0, 64, 0}},
                     false,
                     {{500, 8000, 40, 100}, {5000, 12000, 45, 100}, {8000, 12000, 40, 100}}});
    cases.push_back(
        {"program",
         {on(200, 45),
          {5000, 0xC0, 5, 0},
          on(6000, 57, 80),
          off(9000, 45),
          off(16000, 57),
          {17000, 0xC0, 0, 0},
          on(18000, 45),
          off(21000, 45)},
         false,
         {{200, 9000, 45, 100}, {6000, 16000, 57, 80, Played::program}, {18000, 21000, 45, 100}}});
    // Two semitones up (the 14-bit value 16383) from sample 7000.
    cases.push_back({"bend",
                     {on(400, 45), {7000, 0xE0, 127, 127}, off(15000, 45)},
                     false,
                     {{400, 15000, 45, 100}},
                     0,
                     7000,
                     std::exp2(200.0 / 1200.0)});
    // The bend range as files set it, a note bent full up before and while
    // the range moves and full down after: registered parameter 0 selected by
    // 101 and 100 in either order, data entry 6 and 38 in either order and 6
    // again (each 6 setting the cents to 0), cents past 99, a non-registered
    // parameter (99/98) taking the data entry, 121 selecting none, 127/127
    // none.
    struct Range {
        const char* name;
        std::vector<std::pair<int, int>> controls;  // (controller, value)
    };
    for (const Range& r :
         {Range{"bend_range_cents_first", {{101, 0}, {100, 0}, {38, 50}, {6, 12}}},
          Range{"bend_range_cents_past_99", {{100, 0}, {101, 0}, {6, 1}, {38, 120}}},
          Range{"bend_range_non_registered",
                {{101, 0}, {100, 0}, {6, 7}, {99, 0}, {98, 0}, {6, 12}, {38, 40}}},
          Range{"bend_range_reset_selects_none",
                {{101, 0}, {100, 0}, {6, 4}, {121, 0}, {6, 12}, {38, 30}}},
          Range{"bend_range_set_again_then_none",
                {{101, 0}, {100, 0}, {6, 3}, {38, 25}, {6, 5}, {101, 127}, {100, 127}, {6, 9}}}}) {
        LiveCase range{r.name, {on(300, 45), {1000, 0xE0, 127, 127}}};
        std::int64_t at = 2000;
        for (const auto& [number, value] : r.controls) {
            range.messages.push_back(
                {at, 0xB0, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)});
            at += 500;
        }
        range.messages.push_back({9000, 0xE0, 0, 0});
        range.messages.push_back(off(14000, 45));
        cases.push_back(range);
    }
    // Pan: hard left then a little right, moved while both notes sound, then
    // the centre; the volume moves too.
    {
        LiveCase pan{"pan",
                     {{0, 0xB0, 10, 0},
                      on(500, 45),
                      {2000, 0xB0, 10, 90},
                      on(3000, 52, 80),
                      {6000, 0xB0, 7, 100},
                      {9000, 0xB0, 10, 64},
                      off(12000, 45),
                      off(14000, 52)}};
        pan.stereo = true;
        cases.push_back(pan);
    }
    // A voice that pans itself, around its channel's pan as that moves: the
    // place clamped where the two reach past a side.
    {
        LiveCase swing{"lfo_pan",
                       {on(500, 45),
                        {2500, 0xB0, 10, 127},
                        on(3000, 52, 80),
                        {8000, 0xB0, 10, 30},
                        off(12000, 45),
                        off(14000, 52)}};
        swing.stereo = true;
        swing.lfo_pan = true;
        cases.push_back(swing);
    }
    // Two channels' worth of stereo with no pan sent: both channels the mono mix.
    {
        LiveCase centre{"stereo_centre", {on(300, 40), on(2000, 47), off(9000, 40), off(9500, 47)}};
        centre.stereo = true;
        cases.push_back(centre);
    }
    // Mono: a note struck while one sounds cuts it and glides from its pitch;
    // one struck after a release glides too.
    {
        LiveCase mono{"mono",
                      {on(500, 45), on(4000, 52), off(6000, 45), off(9000, 52), on(15000, 40),
                       off(21000, 40)}};
        mono.mode = PlayMode::mono;
        mono.glide = 0.05;
        cases.push_back(mono);
    }
    // Legato: a key struck while the last is held goes on in its voice, the
    // gate to the later release; one struck after the phrase cuts its tail.
    {
        LiveCase legato{"legato",
                        {on(500, 45), on(3000, 49), off(5000, 45), on(7000, 52, 60), off(8000, 49),
                         off(11000, 52), on(12000, 57), off(18000, 57)}};
        legato.mode = PlayMode::legato;
        legato.glide = 0.05;
        cases.push_back(legato);
    }
    // The first note of a legato or mono channel, alone or starting a
    // phrase, of a patch whose pitch is swept (a falling triangle, and the
    // same fall on a band-limited sawtooth of any pitch) or of one fixed
    // period (a band-limited sawtooth): its voice sounds as a plain one
    // until the phrase moves it.
    struct Kind {
        const char* legato;
        const char* mono;
        const char* patch;
        std::optional<Wave> wave;
    };
    for (const Kind& kind : {Kind{"legato_swept", "mono_swept", "droptom", std::nullopt},
                             Kind{"legato_swept_saw", "mono_swept_saw", "droptom", Wave::sawtooth},
                             Kind{"legato_saw", "mono_saw", "pluck_bass", std::nullopt}}) {
        for (const PlayMode mode : {PlayMode::legato, PlayMode::mono}) {
            LiveCase alone{mode == PlayMode::legato ? kind.legato : kind.mono,
                           {on(500, 45), off(6000, 45), on(9000, 52), off(14000, 52)}};
            alone.mode = mode;
            alone.glide = 0.05;
            alone.patch = kind.patch;
            alone.wave = kind.wave;
            cases.push_back(alone);
        }
    }
    {
        LiveCase phrase{"legato_swept_phrase",
                        {on(500, 45), on(3000, 49), off(5000, 45), off(8000, 49)}};
        phrase.mode = PlayMode::legato;
        phrase.glide = 0.05;
        phrase.patch = "droptom";
        phrase.wave = Wave::sawtooth;
        cases.push_back(phrase);
    }
    // A program change to a patch of another voice limit: the channel keeps
    // the limit of its first note's patch, stealing on both sides of it.
    {
        LiveCase limits{"program_limit",
                        {on(100, 40),
                         on(1000, 44),
                         on(2000, 47),
                         off(3000, 40),
                         off(3500, 44),
                         off(4000, 47),
                         {5000, 0xC0, 5, 0},
                         on(6000, 57),
                         on(7000, 60),
                         on(8000, 64),
                         off(12000, 57),
                         off(12500, 60),
                         off(13000, 64)}};
        limits.limit = 2;
        limits.program_limit = 4;
        cases.push_back(limits);
    }
    // A reload: the note struck before it plays on with the old patch, the
    // one after with the new; a bad edit later keeps the new one. The later
    // notes leave a reload taken at any period of a second.
    {
        LiveCase reload{"reload",
                        {on(200, 45), off(20000, 45), on(60000, 57, 80), off(70000, 57),
                         on(110000, 45), off(118000, 45)},
                        false,
                        {{200, 20000, 45, 100},
                         {60000, 70000, 57, 80, Played::reloaded},
                         {110000, 118000, 45, 100, Played::reloaded}}};
        reload.swap_at = 4096;
        reload.bad_at = 80000;
        cases.push_back(reload);
        // The same with a FIFO put in the file's place first: refused with a
        // line, never waited on, so that the edit after it is seen.
        reload.name = "reload_past_a_fifo";
        reload.fifo_at = 2048;
        cases.push_back(reload);
    }
    return cases;
}

// The messages as a Standard MIDI File of one track on channel 1, each at its
// sample: at rate / 50 ticks per quarter note and 10000 us a quarter, two
// ticks a sample, each message a tick into its sample, so that its seconds
// times the rate truncate back to it.
inline test::Bytes file_of(const std::vector<LiveMessage>& messages, int rate) {
    test::Bytes events{0x00, 0xFF, 0x51, 0x03, 0x00, 0x27, 0x10};
    std::int64_t last = 0;
    for (const LiveMessage& m : messages) {
        const std::int64_t tick = 2 * m.at + 1;
        events = events + test::delta_time(static_cast<std::uint32_t>(tick - last));
        last = tick;
        events.push_back(m.status);
        events.push_back(m.data1);
        if ((m.status >> 4) != 0xC) events.push_back(m.data2);
    }
    return test::smf(0, static_cast<std::uint32_t>(rate / 50), {events + test::end_of_track});
}

// The case rendered offline: the messages read as a file and planned
// (plan_song), or its notes, then render_song (in two channels
// render_song_stereo); a bent case's voices rendered with their bend set at
// its sample. One array a channel.
inline std::vector<std::vector<double>> offline_render(const LiveCase& c,
                                                       const CasePatches& patches) {
    const Patch& main = patches.live.main;
    SongPlan plan;
    std::vector<NotePlay>& plays = plan.plays;
    if (c.planned) {
        MidiSong song;
        const MidiStatus read = parse_midi(file_of(c.messages, main.sample_rate), song);
        if (!read.ok()) return {};
        ChannelPatches channels;
        channels.main = &main;
        channels.program[5] = &*patches.live.program[5];
        if (plan_song(song, channels, plan)) return {};
    } else {
        for (const ReferenceNote& n : c.notes) {
            const Patch& patch = n.patch == Played::program    ? *patches.live.program[5]
                                 : n.patch == Played::reloaded ? patches.reloaded
                                                               : main;
            int tail = 0;
            for (const Voice& voice : patch.voices) {
                if (voice.envelope) {
                    const double release = to_samples(voice.envelope->release, patch.sample_rate);
                    tail = std::max(
                        tail, static_cast<int>(std::ceil(release * (16.0 * std::log(2.0) / 5.0))));
                }
            }
            NotePlay play;
            play.patch = &patch;
            play.start = static_cast<int>(n.on);
            play.gate = static_cast<int>(n.off - n.on);
            play.length = play.gate + tail;
            play.frequency = patch.tuning * std::pow(2.0, (n.key - 69) / 12.0);
            play.level = n.velocity / 127.0;
            play.key = n.key;
            play.velocity = n.velocity / 127.0;
            plays.push_back(play);
        }
    }
    if (c.stereo) {
        StereoSound sound = render_song_stereo(plan, main, 1);
        return {std::move(sound.left), std::move(sound.right)};
    }
    if (c.bend_at == 0) return {render_song(plays, main, 1).samples};
    // One voice bent at a sample: the stream rendered to it, bent, then on.
    const NotePlay& play = plays.front();
    VoiceOverrides overrides;
    overrides.frequency = play.frequency;
    overrides.level = play.level;
    overrides.gate = play.gate;
    overrides.key = play.key;
    overrides.velocity = play.velocity;
    overrides.wheel = 0.0;
    overrides.bends = true;
    VoiceStream voice(main.voices[0], main.sample_rate, play.length, overrides);
    std::vector<double> out(static_cast<std::size_t>(play.start + play.length));
    const auto before = static_cast<std::size_t>(c.bend_at - play.start);
    voice.render(std::span(out).subspan(static_cast<std::size_t>(play.start), before));
    voice.set_bend(c.bend);
    voice.render(std::span(out).subspan(static_cast<std::size_t>(play.start) + before));
    return {out};
}

}  // namespace subsynth::test
