// The MIDI file reader against Python's mido: midi_peer.py writes a table of
// files with mido (both formats, all four SMPTE rates and pulses per quarter
// note, tempo changes inside notes, running status, zero-velocity note-offs,
// many channels and tracks, controllers, registered parameters, pitch bends,
// program changes, stray system common and real-time messages) and derives
// each file's notes and channel events from mido's reading of it; the kit's
// note list must be the same note for note, its control changes, program
// changes and pitch bends the same event for event, and it must skip as many
// system messages as mido reads. The example piece of examples/midi must be
// what its mido script writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/midi_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace subsynth {
namespace {

#ifdef SUBSYNTH_MIDO_PYTHON

// Both sides time a note from the same tempo map, in another order of
// operations: they agree to a few units in the last place.
constexpr double seconds_tolerance = 1e-9;

struct Listing {
    std::vector<MidiNote> notes;
    std::int64_t end_tick = 0;
    double end = 0.0;
};

Listing read_listing(const std::filesystem::path& file) {
    Listing listing;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (line.rfind("end ", 0) == 0) {
            std::string word;
            fields >> word >> listing.end_tick >> listing.end;
            continue;
        }
        MidiNote n;
        fields >> n.start_tick >> n.end_tick >> n.start >> n.end >> n.key >> n.velocity >>
            n.channel >> n.track;
        EXPECT_FALSE(fields.fail()) << file << ": " << line;
        listing.notes.push_back(n);
    }
    return listing;
}

struct EventListing {
    std::vector<MidiEvent> events;
    std::size_t skipped = 0;
};

EventListing read_event_listing(const std::filesystem::path& file) {
    EventListing listing;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (line.rfind("skipped ", 0) == 0) {
            std::string word;
            fields >> word >> listing.skipped;
            continue;
        }
        MidiEvent e;
        int kind = 0;
        fields >> kind >> e.tick >> e.time >> e.channel >> e.track >> e.number >> e.value;
        EXPECT_FALSE(fields.fail()) << file << ": " << line;
        e.kind = kind == 0   ? MidiEventKind::control_change
                 : kind == 1 ? MidiEventKind::program_change
                             : MidiEventKind::pitch_bend;
        listing.events.push_back(e);
    }
    return listing;
}

// Runs midi_peer.py into a new directory and calls `check` with the kit's
// reading of each file it wrote and the path of that file.
template <typename Check>
void for_each_peer_file(Check check) {
    const test::TempDir dir;
    const std::string command = std::string(SUBSYNTH_MIDO_PYTHON) + " '" + MIDI_PEER_SCRIPT +
                                "' '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".mid") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        MidiSong song;
        const MidiStatus status = read_midi_file(entry.path(), song);
        ASSERT_TRUE(status.ok()) << "byte " << status.offset << ": " << status.what;
        check(song, entry.path());
    }
    EXPECT_GT(files, 0) << "midi_peer.py wrote no MIDI files";
}

TEST(MidoPeer, NoteListsAgree) {
    for_each_peer_file([](const MidiSong& song, const std::filesystem::path& file) {
        const Listing peer = read_listing(std::filesystem::path(file).replace_extension(".notes"));
        ASSERT_EQ(song.notes.size(), peer.notes.size());
        for (std::size_t i = 0; i < peer.notes.size(); ++i) {
            const MidiNote& kit = song.notes[i];
            const MidiNote& want = peer.notes[i];
            EXPECT_EQ(kit.start_tick, want.start_tick) << "note " << i;
            EXPECT_EQ(kit.end_tick, want.end_tick) << "note " << i;
            EXPECT_NEAR(kit.start, want.start, seconds_tolerance) << "note " << i;
            EXPECT_NEAR(kit.end, want.end, seconds_tolerance) << "note " << i;
            EXPECT_EQ(kit.key, want.key) << "note " << i;
            EXPECT_EQ(kit.velocity, want.velocity) << "note " << i;
            EXPECT_EQ(kit.channel, want.channel) << "note " << i;
            EXPECT_EQ(kit.track, want.track) << "note " << i;
        }
        EXPECT_EQ(song.end_tick, peer.end_tick);
        EXPECT_NEAR(song.end, peer.end, seconds_tolerance);
    });
}

// The kit hands the channel events on as the file holds them, as mido does.
TEST(MidoPeer, EventListsAgree) {
    for_each_peer_file([](const MidiSong& song, const std::filesystem::path& file) {
        const EventListing peer =
            read_event_listing(std::filesystem::path(file).replace_extension(".events"));
        const std::vector<MidiEvent>& kit = song.events;
        ASSERT_EQ(kit.size(), peer.events.size());
        for (std::size_t i = 0; i < kit.size(); ++i) {
            const MidiEvent& want = peer.events[i];
            EXPECT_EQ(kit[i].kind, want.kind) << "event " << i;
            EXPECT_EQ(kit[i].tick, want.tick) << "event " << i;
            EXPECT_NEAR(kit[i].time, want.time, seconds_tolerance) << "event " << i;
            EXPECT_EQ(kit[i].channel, want.channel) << "event " << i;
            EXPECT_EQ(kit[i].track, want.track) << "event " << i;
            EXPECT_EQ(kit[i].number, want.number) << "event " << i;
            EXPECT_EQ(kit[i].value, want.value) << "event " << i;
        }
        EXPECT_EQ(song.skipped_system_messages, peer.skipped);
    });
}

// examples/midi/piece.mid is what its script writes, byte for byte.
TEST(MidoPeer, TheExamplePieceIsWhatItsScriptWrites) {
    const test::TempDir dir;
    const std::string command = std::string(SUBSYNTH_MIDO_PYTHON) + " '" + EXAMPLE_MIDI +
                                "/make_piece.py' '" + (dir / "piece.mid").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(test::read_bytes(dir / "piece.mid") ==
                test::read_bytes(std::filesystem::path(EXAMPLE_MIDI) / "piece.mid"));
}

#else

TEST(MidoPeer, NoteListsAgree) {
    GTEST_SKIP() << "Python 3 with mido not found: install python3-mido to run the MIDI peer test";
}

TEST(MidoPeer, EventListsAgree) {
    GTEST_SKIP() << "Python 3 with mido not found: install python3-mido to run the MIDI peer test";
}

#endif

}  // namespace
}  // namespace subsynth
