// A song's voices bounded whatever its file says: at most song_voice_cap notes
// at once by the steal rule of the voice modes, counted; a stolen note that
// never sounded left out; a mode's or limit's fades holding the level of the
// notes it lets sound; the same bits on any threads; one rule for a song that
// lasts no sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "synth/song.hpp"
#include "tests/support/midi_image.hpp"

namespace subsynth {
namespace {

using test::operator+;

constexpr int rate = 44100;

MidiNote note(double start, double end, int key = 69, int channel = 1) {
    MidiNote n;
    n.start = start;
    n.end = end;
    n.start_tick = std::llround(start * 1000.0);
    n.end_tick = std::llround(end * 1000.0);
    n.key = key;
    n.velocity = 100;
    n.channel = channel;
    return n;
}

MidiSong song_of(std::vector<MidiNote> notes) {
    MidiSong song;
    song.notes = std::move(notes);
    for (const MidiNote& n : song.notes) {
        song.end = std::max(song.end, n.end);
        song.end_tick = std::max(song.end_tick, n.end_tick);
    }
    return song;
}

// A sawtooth at its full level from its first sample, with a short release:
// every note of it reaches its peak at once.
Patch saw(PlayMode mode = PlayMode::poly, int voices = 0) {
    Voice voice;
    voice.oscillator.wave = Wave::sawtooth;
    voice.oscillator.frequency.base = 440.0;
    voice.envelope = Envelope{{0.0}, {0.0}, 1.0, {0.01}, std::nullopt};
    voice.gain = 0.5;
    Patch patch{rate, {1.0}, false, {voice}, 440.0, {}};
    patch.play.mode = mode;
    patch.play.voices = voices;
    return patch;
}

SongPlan planned(const MidiSong& song, const Patch& patch) {
    SongPlan plan;
    const std::optional<std::string> fault = plan_song(song, {&patch, {}}, plan);
    EXPECT_FALSE(fault) << *fault;
    return plan;
}

// The most voices of the plan that sound at one sample.
std::size_t most_at_once(const std::vector<NotePlay>& plays) {
    std::vector<std::pair<std::int64_t, int>> edges;
    for (const NotePlay& p : plays) {
        edges.emplace_back(p.start, 1);
        edges.emplace_back(std::int64_t{p.start} + p.length, -1);
    }
    std::sort(edges.begin(), edges.end());
    int now = 0;
    int most = 0;
    for (const auto& [at, step] : edges) {
        now += step;
        most = std::max(most, now);
    }
    return static_cast<std::size_t>(most);
}

double peak_of(const std::vector<double>& samples) {
    double peak = 0.0;
    for (const double s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// More notes at once than the cap, on one channel or spread over all: the
// song sounds the cap, the notes stolen at their first sample never sound,
// and both counts say so.
TEST(SongLimits, AFloodOfNotesSoundsTheCapAndCountsTheRest) {
    const Patch patch = saw();
    struct Case {
        const char* name;
        int channels;
    };
    for (const Case c : {Case{"one channel", 1}, Case{"sixteen channels", 16}}) {
        SCOPED_TRACE(c.name);
        std::vector<MidiNote> notes;
        for (int n = 0; n < song_voice_cap + 100; ++n) {
            notes.push_back(note(0.0, 0.1, 40 + n % 40, 1 + n % c.channels));
        }
        const SongPlan plan = planned(song_of(notes), patch);
        EXPECT_EQ(plan.plays.size(), static_cast<std::size_t>(song_voice_cap));
        EXPECT_EQ(plan.dropped, 100u);
        EXPECT_EQ(plan.stolen, 0u);
        EXPECT_LE(most_at_once(plan.plays), static_cast<std::size_t>(song_voice_cap));
    }
    // The same through the MIDI reader: one track of 2048 notes at tick 0.
    MidiSong flood;
    ASSERT_TRUE(parse_midi(test::chord_flood(1), flood).ok());
    ASSERT_EQ(flood.notes.size(), 2048u);
    const SongPlan plan = planned(flood, patch);
    EXPECT_EQ(plan.plays.size(), static_cast<std::size_t>(song_voice_cap));
    EXPECT_EQ(plan.dropped, 2048u - song_voice_cap);
}

// Past the cap a new note takes the place of the note released longest ago,
// else of the oldest, which fades out over cut_fade_seconds: the rule of a
// patch's own voice limit.
TEST(SongLimits, TheCapStealsAsAVoiceLimitDoes) {
    Patch patch = saw();
    patch.voices[0].envelope->release = {1.0};  // released notes sound on
    const int fade = static_cast<int>(std::ceil(cut_fade_seconds * rate));
    std::vector<MidiNote> notes;
    for (int n = 0; n < song_voice_cap; ++n) notes.push_back(note(0.0, 1.0, 40 + n % 40));
    struct Case {
        const char* name;
        std::vector<double> ends;        // the ends of notes 0, 1, ... instead of 1 s
        std::vector<std::size_t> taken;  // the notes stolen by three late ones
    };
    for (const Case& c :
         {Case{"none released: the oldest", {}, {0, 1, 2}},
          Case{"released longest ago first", {1.0, 0.2, 1.0, 0.1, 0.3, 0.15}, {3, 5, 1}}}) {
        SCOPED_TRACE(c.name);
        std::vector<MidiNote> song = notes;
        for (std::size_t n = 0; n < c.ends.size(); ++n) {
            song[n].end = c.ends[n];
            song[n].end_tick = std::llround(c.ends[n] * 1000.0);
        }
        for (int n = 0; n < 3; ++n) song.push_back(note(0.5, 1.0, 90 + n));
        const SongPlan plan = planned(song_of(song), patch);
        ASSERT_EQ(plan.plays.size(), song.size());
        EXPECT_EQ(plan.stolen, 3u);
        EXPECT_EQ(plan.dropped, 0u);
        std::vector<std::size_t> cut;
        for (std::size_t n = 0; n < plan.plays.size(); ++n) {
            const NotePlay& p = plan.plays[n];
            if (!p.cut) continue;
            cut.push_back(n);
            EXPECT_EQ(p.start + *p.cut, rate / 2) << n;
            EXPECT_EQ(p.length, *p.cut + fade) << n;
        }
        std::vector<std::size_t> taken = c.taken;
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(cut, taken);
    }
}

// One place (mono, legato, a limit of 1) or a few under a chord of 128 notes:
// struck at one sample, only as many notes sound as there are places; struck
// a sample apart, at most one fade beside each place's note, so the level
// stays within twice the places' worth of the loudest note's.
TEST(SongLimits, AModesFadesHoldTheLevelOfItsNotes) {
    const Patch poly = saw();
    std::vector<MidiNote> chord;
    std::vector<MidiNote> spread;
    double loudest = 0.0;  // of any one of the 128 notes alone
    for (int n = 0; n < 128; ++n) {
        chord.push_back(note(0.0, 0.2, n));
        spread.push_back(note(n / static_cast<double>(rate), 0.2, n));
        const SongPlan one = planned(song_of({chord.back()}), poly);
        loudest = std::max(loudest, peak_of(render_song(one.plays, poly, 1).samples));
    }
    struct Case {
        const char* name;
        Patch patch;
        std::size_t places;
    };
    for (const Case& c :
         {Case{"mono", saw(PlayMode::mono), 1}, Case{"legato", saw(PlayMode::legato), 1},
          Case{"a limit of 1", saw(PlayMode::poly, 1), 1},
          Case{"a limit of 4", saw(PlayMode::poly, 4), 4}}) {
        SCOPED_TRACE(c.name);
        const double places = static_cast<double>(c.places);
        const SongPlan struck = planned(song_of(chord), c.patch);
        EXPECT_LE(struck.plays.size(), c.places);
        const double chord_peak = peak_of(render_song(struck.plays, c.patch, 1).samples);
        EXPECT_LE(chord_peak, places * loudest) << chord_peak / loudest;
        const SongPlan played = planned(song_of(spread), c.patch);
        EXPECT_LE(most_at_once(played.plays), 2 * c.places);
        const double spread_peak = peak_of(render_song(played.plays, c.patch, 1).samples);
        EXPECT_LE(spread_peak, 2.0 * places * loudest) << spread_peak / loudest;
    }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A song past the cap, notes beginning and ending inside one chunk among
// those that span many: the same samples on any threads and in any runs.
TEST(SongLimits, ACappedSongIsTheSameOnAnyThreadsAndInAnyRuns) {
    const Patch patch = saw();
    std::vector<MidiNote> notes;
    for (int n = 0; n < song_voice_cap + 200; ++n) {
        const double start = (n % 300) * 0.0001;
        notes.push_back(note(start, start + 0.01 + (n % 7) * 0.02, 30 + n % 60, 1 + n % 16));
    }
    for (int n = 0; n < 3000; ++n) {
        const double start = 0.1 + n * 0.00002;
        notes.push_back(note(start, start + 0.00003, 60 + n % 20, 1 + n % 3));
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    const SongPlan plan = planned(song_of(notes), patch);
    ASSERT_GT(plan.stolen + plan.dropped, 0u);
    const MonoSound one = render_song(plan.plays, patch, 1);
    struct Case {
        std::size_t run;
        int threads;
    };
    for (const Case c : {Case{7, 3}, Case{4096, 8}, Case{100000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.run << " samples a run, " << c.threads << " threads");
        SongStream stream(plan.plays, patch, c.threads);
        std::vector<double> all;
        std::vector<double> block(c.run);
        for (std::size_t n = stream.render(block); n > 0; n = stream.render(block)) {
            all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_TRUE(same_bits(all, one.samples));
    }
}

// A song that lasts no sample, whatever left it empty, is one fault in one
// sentence; a song of controllers alone lasts to its end-of-track.
TEST(SongLimits, ASongThatLastsNoSampleIsRefused) {
    const Patch patch = saw();
    MidiSong no_tracks;
    MidiSong silent_note_on;
    MidiSong zero_tick_note = song_of({note(0.0, 0.0)});
    MidiSong short_notes = song_of({note(0.0, 1e-6), note(0.0, 1e-6, 70)});
    struct Case {
        const char* name;
        const MidiSong& song;
        std::string fault;
    };
    ASSERT_TRUE(parse_midi(test::smf(1, 96, {}), no_tracks).ok());
    ASSERT_TRUE(parse_midi(test::smf(0, 96, {test::Bytes{0x00, 0x90, 60, 0} + test::end_of_track}),
                           silent_note_on)
                    .ok());
    const std::string none = "the song has no notes to play and ends where it starts";
    for (const Case& c :
         {Case{"no tracks", no_tracks, none}, Case{"a note-on at velocity 0", silent_note_on, none},
          Case{"a note of 0 ticks", zero_tick_note,
               "the song has no notes to play (its 1 note lasts less than one sample at its "
               "tempo) and ends where it starts"},
          Case{"notes shorter than a sample", short_notes,
               "the song has no notes to play (its 2 notes each last less than one sample at its "
               "tempo) and ends where it starts"}}) {
        SCOPED_TRACE(c.name);
        SongPlan plan;
        const std::optional<std::string> fault = plan_song(c.song, {&patch, {}}, plan);
        ASSERT_TRUE(fault);
        EXPECT_EQ(*fault, c.fault);
    }
    // Notes shorter than a sample in a song that lasts: left out, counted.
    MidiSong lasting = short_notes;
    lasting.end = 0.5;
    lasting.end_tick = 500;
    const SongPlan plan = planned(lasting, patch);
    EXPECT_TRUE(plan.plays.empty());
    EXPECT_EQ(plan.length, rate / 2);
    EXPECT_EQ(plan.too_short, 2u);
}

}  // namespace
}  // namespace subsynth
