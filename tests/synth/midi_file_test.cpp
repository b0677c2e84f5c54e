// The MIDI file reader on small images built byte by byte: what notes a run of
// events makes, which channel events it keeps and which system bytes it skips,
// how ticks become seconds, and one table of malformed files, each with the
// byte offset and the words its error must carry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "synth/midi_file.hpp"
#include "tests/support/midi_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::chunk;
using test::end_of_track;
using test::smf;
using test::operator+;

// Reads an image that is meant to be good. The check is an EXPECT because GoogleTest's fatal
// ASSERT macros need a function that returns void, so after a refusal the test goes on with
// whatever parse_midi left in the song. A test that indexes notes or events therefore checks their
// number first, or uses at().
MidiSong parsed(const Bytes& file) {
    MidiSong song;
    const MidiStatus status = parse_midi(file, song);
    EXPECT_TRUE(status.ok()) << "byte " << status.offset << ": " << status.what;
    return song;
}

// A note as the tests state it: ticks, key, velocity, channel, track.
struct Expected {
    // Ticks from the start of the song, the running sum of the file's delta times: a delta of 0x60
    // after tick 96 gives 192.
    std::int64_t start_tick, end_tick;
    // Channels count from 1 and tracks from 0, so status byte 0x93 in the first track means
    // channel 4, track 0.
    int key, velocity, channel, track;
};

// EXPECT_EQ compares through this operator, so a field left out here would go unchecked in the
// whole Events table. A new field of the struct belongs here and in PrintTo.
bool operator==(const Expected& a, const Expected& b) {
    return a.start_tick == b.start_tick && a.end_tick == b.end_tick && a.key == b.key &&
           a.velocity == b.velocity && a.channel == b.channel && a.track == b.track;
}
// GoogleTest finds this overload by argument-dependent lookup, which is why it sits in the
// namespace of Expected. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{ticks " << e.start_tick << ".." << e.end_tick << ", key " << e.key << ", velocity "
        << e.velocity << ", channel " << e.channel << ", track " << e.track << "}";
}

struct EventCase {
    const char* name;
    // The event bytes of the tracks, without chunk headers, which smf puts around them. The
    // end-of-track event is part of these bytes, so a case can leave it out or place it early.
    std::vector<Bytes> tracks;
    // In the order the song must hold them: by start tick, then by track.
    std::vector<Expected> notes;
    // The end of the longest track, which may lie past the last note: in the case of the held
    // notes the last note ends at tick 200 and the song at 328.
    std::int64_t end_tick;
};

class Events : public testing::TestWithParam<EventCase> {};

// The image is a format 1 file with 96 ticks per quarter note. Order matters in the comparison:
// note i of the song must be note i of the case. In the case with skipped messages the closing
// bytes 60, 0 have no status byte of their own, so the running status of the note-on has to
// survive the empty text event before them.
TEST_P(Events, MakeTheseNotes) {
    const EventCase& c = GetParam();
    const MidiSong song = parsed(smf(1, 96, c.tracks));
    // Fatal, because the loop below indexes song.notes by the expected count and would read past
    // the end of a shorter list.
    ASSERT_EQ(song.notes.size(), c.notes.size());
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        const Expected& e = c.notes[i];
        const MidiNote& n = song.notes[i];
        // The note is turned into an Expected so that a mismatch shows its six fields together.
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((Expected{n.start_tick, n.end_tick, n.key, n.velocity, n.channel, n.track}), e)
            << "note " << i;
    }
    EXPECT_EQ(song.end_tick, c.end_tick);
    // A track counts even when it gives no note, as in the last case, where the events after the
    // end-of-track event are ignored.
    EXPECT_EQ(song.tracks, static_cast<int>(c.tracks.size()));
}

// In the overlap case key 60 starts at ticks 0 and 10. The offs at 30 and 50 close the older note
// first, giving 0..30 and 10..50, and the third off at 60 finds nothing open and changes only the
// song's end. In the held case track 0 ends at tick 100 and closes its two notes there, while
// track 1 runs for 200 + 128 = 328 ticks (0x81 0x48, then 0x81 0x00). Its off for key 61 matches
// no note and is ignored.
INSTANTIATE_TEST_SUITE_P(
    MidiFile, Events,
    testing::Values(
        EventCase{
            "RunningStatusAndVelocityZeroOffs",
            {Bytes{0x00, 0x90, 60, 64, 0x60, 60, 0, 0x00, 62, 80, 0x60, 62, 0} + end_of_track},
            {{0, 96, 60, 64, 1, 0}, {96, 192, 62, 80, 1, 0}},
            192},
        EventCase{"OverlapsOfOneKeyCloseOldestFirst",
                  {Bytes{0x00, 0x93, 60,   10,   0x0A, 0x93, 60,   20,   0x14, 0x83,
                         60,   0,    0x14, 0x83, 60,   0,    0x0A, 0x83, 60,   0} +
                   end_of_track},
                  {{0, 30, 60, 10, 4, 0}, {10, 50, 60, 20, 4, 0}},
                  60},
        EventCase{"HeldNotesLastToTheirTracksEnd",
                  {Bytes{0x00, 0x90, 60, 1, 0x00, 0x91, 60, 2, 0x00, 0x80, 61, 0} +
                       Bytes{0x64, 0xFF, 0x2F, 0x00},
                   Bytes{0x00, 0x90, 64, 3, 0x81, 0x48, 0x80, 64, 0} +
                       Bytes{0x81, 0x00, 0xFF, 0x2F, 0x00}},
                  {{0, 100, 60, 1, 1, 0}, {0, 100, 60, 2, 2, 0}, {0, 200, 64, 3, 1, 1}},
                  328},
        EventCase{"ChannelTenIsReadLikeAnyOther",
                  {Bytes{0x00, 0x99, 36, 127, 0x18, 0x89, 36, 64} + end_of_track},
                  {{0, 24, 36, 127, 10, 0}},
                  24},
        EventCase{"MetaSysexAndOtherMessagesAreSkipped",
                  {Bytes{0x00, 0xFF, 0x03, 0x04, 'l',  'e',  'a',  'd',  0x00, 0xF0, 0x03, 0x7E,
                         0x09, 0xF7, 0x00, 0xF7, 0x01, 0xF7, 0x00, 0xB0, 7,    100,  0x00, 0xC0,
                         5,    0x00, 0xD0, 30,   0x00, 0xE0, 0,    64,   0x00, 0xA0, 60,   9,
                         0x00, 0x90, 60,   50,   0x00, 0xFF, 0x01, 0x00, 0x10, 60,   0} +
                   end_of_track},
                  {{0, 16, 60, 50, 1, 0}},
                  16},
        EventCase{"NotesOfAllTracksOrderedByStartThenTrack",
                  {Bytes{0x10, 0x90, 72, 1, 0x10, 72, 0} + end_of_track,
                   Bytes{0x00, 0x95, 48, 2, 0x10, 50, 3, 0x20, 48, 0, 0x00, 50, 0} + end_of_track},
                  {{0, 48, 48, 2, 6, 1}, {16, 32, 72, 1, 1, 0}, {16, 48, 50, 3, 6, 1}},
                  48},
        EventCase{"ATrackWithoutEndOfTrackEndsAtItsLastEvent",
                  {Bytes{0x00, 0x90, 60, 9, 0x30, 0xB0, 1, 1}},
                  {{0, 48, 60, 9, 1, 0}},
                  48},
        EventCase{"BytesAfterEndOfTrackAreIgnored",
                  {end_of_track + Bytes{0x00, 0x90, 60, 9, 0xF4}},
                  {},
                  0}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The offset a note keeps is that of its note-on's status byte, or under
// running status of its first data byte: where an error about it points.
TEST(MidiFile, NotesKnowTheByteOfTheirNoteOn) {
    // The header chunk takes 14 bytes and the track's chunk header 8, so the first delta time is
    // byte 22 and the status byte 0x90 is byte 23. The second note-on has its delta time at byte
    // 29 and, with no status byte, starts at its key, byte 30. It has no note-off, and still
    // counts as a note.
    const MidiSong song =
        parsed(smf(0, 96, {Bytes{0x00, 0x90, 60, 64, 0x60, 60, 0, 0x00, 62, 80} + end_of_track}));
    ASSERT_EQ(song.notes.size(), 2u);
    EXPECT_EQ(song.notes[0].offset, 23u);
    EXPECT_EQ(song.notes[1].offset, 30u);
}

// Seconds from ticks, each expected value written from the division and
// tempo by hand; all are exact in binary.
TEST(MidiFile, TempoChangesTimeANoteInPieces) {
    // Track 0 halves the quarter note (500000 -> 250000 us) at tick 48, half
    // way through track 1's note of 96 ticks at 96 per quarter note.
    const Bytes tempo_track = Bytes{0x30, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90} + end_of_track;
    // The deltas 0, 0x60, 0x60 and 0x30 put the first note at ticks 0..96 and the second at
    // 192..240, after the tempo change.
    const Bytes note_track =
        Bytes{0x00, 0x90, 60, 64, 0x60, 0x80, 60, 0, 0x60, 0x90, 62, 64, 0x30, 0x80, 62, 0} +
        end_of_track;
    const MidiSong song = parsed(smf(1, 96, {tempo_track, note_track}));
    ASSERT_EQ(song.notes.size(), 2u);
    EXPECT_EQ(song.notes[0].start, 0.0);
    // The first 48 ticks are half a quarter note of 0.5 s, so 0.25 s; the other 48 are half of one
    // of 0.25 s, so 0.125 s. A reader that used one tempo for the whole note would give 0.5 or
    // 0.25.
    EXPECT_EQ(song.notes[0].end, 0.25 + 0.125);
    // The 96 ticks of silence up to tick 192 are a whole quarter note at the new tempo, 0.25 s
    // after the first note's end at 0.375.
    EXPECT_EQ(song.notes[1].start, 0.375 + 0.25);
    EXPECT_EQ(song.notes[1].end, 0.625 + 0.125);
    EXPECT_EQ(song.end, 0.75);
}

// The note lasts 96 ticks, one quarter note, so its end in seconds is the tempo in force. Both
// orders of the two tempo tracks are read, since one order alone could pass by always taking the
// faster or the slower tempo.
TEST(MidiFile, OfTwoTempoEventsAtOneTickTheLaterTrackWins) {
    const Bytes slow = Bytes{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40} + end_of_track;  // 1 s
    const Bytes fast = Bytes{0x00, 0xFF, 0x51, 0x03, 0x01, 0xE8, 0x48} + end_of_track;  // 125 ms
    const Bytes note = Bytes{0x00, 0x90, 60, 64, 0x60, 60, 0} + end_of_track;
    // at() throws when the song has no note, which GoogleTest reports as a failure; plain indexing
    // would be undefined there.
    EXPECT_EQ(parsed(smf(1, 96, {slow, fast, note})).notes.at(0).end, 0.125);
    EXPECT_EQ(parsed(smf(1, 96, {fast, slow, note})).notes.at(0).end, 1.0);
}

TEST(MidiFile, SmpteDivisionsCountTicksPerSecond) {
    // The delta 0x82 0x2C is 2 * 128 + 44 = 300 ticks. The tempo of 125000 us in front would
    // change the result if it were applied.
    const Bytes track =
        Bytes{0x00, 0xFF, 0x51, 0x03, 0x01, 0xE8, 0x48, 0x00, 0x90, 60, 64, 0x82, 0x2C, 60, 0} +
        end_of_track;  // a note of 300 ticks; the tempo event changes nothing
    struct Rate {
        int frames, ticks_per_frame;
        double seconds;
    };
    // 24 frames of 50 ticks are 1200 ticks a second, so 300 ticks last 0.25 s. The rate written as
    // 29 means 30000/1001 frames per second, so at 10 ticks a frame the note lasts 300 * 1001 /
    // 300000 = 1.001 s, not 300/290.
    for (const Rate rate : {Rate{24, 50, 0.25}, Rate{25, 40, 0.3}, Rate{30, 10, 1.0},
                            Rate{29, 10, 300 * 1001.0 / (30000.0 * 10)}}) {
        // An SMPTE division keeps the negated frame rate as a signed byte in its high half and the
        // ticks per frame in its low half: 24 and 50 give 256 - 24 = 232, so 0xE832.
        const std::uint32_t division = ((256u - rate.frames) << 8) | rate.ticks_per_frame;
        const MidiSong song = parsed(smf(0, division, {track}));
        ASSERT_EQ(song.notes.size(), 1u);
        EXPECT_EQ(song.notes[0].end, rate.seconds) << rate.frames << " frames per second";
    }
}

// A channel event as the tests state it, without its time and offset.
struct Event {
    MidiEventKind kind;
    std::int64_t tick;
    // For a controller, number is the controller and value its setting. A program change has its
    // program in number and 0 in value, and a bend has 0 in number and its signed amount in value.
    int channel, track, number, value;
};

// As with Expected, a field missing here would go unchecked in the ChannelEvents table.
bool operator==(const Event& a, const Event& b) {
    return a.kind == b.kind && a.tick == b.tick && a.channel == b.channel && a.track == b.track &&
           a.number == b.number && a.value == b.value;
}
void PrintTo(const Event& e, std::ostream* os) {
    *os << "{kind " << static_cast<int>(e.kind) << ", tick " << e.tick << ", channel " << e.channel
        << ", track " << e.track << ", number " << e.number << ", value " << e.value << "}";
}

constexpr MidiEventKind cc = MidiEventKind::control_change;
constexpr MidiEventKind program = MidiEventKind::program_change;
// A bend's two data bytes are 7 bits each, the low one first, and the value is counted from the
// centre: 0x00 0x40 is 64 * 128 - 8192 = 0, 0x7F 0x7F is 8191 and 0x00 0x00 is -8192.
constexpr MidiEventKind bend = MidiEventKind::pitch_bend;

struct ChannelCase {
    const char* name;
    std::vector<Bytes> tracks;
    std::vector<Event> events;
    // Just the number of notes; what notes hold is the matter of the Events table.
    std::size_t notes;
    std::size_t skipped;        // system messages skipped
    std::size_t first_skipped;  // the offset of the first, 0 for none
};

class ChannelEvents : public testing::TestWithParam<ChannelCase> {};

// Events that share a tick stay in track order, and in file order within a track. Inside a message
// the byte 0xFF counts as a real-time byte to skip, not as the start of a meta event: 0xB0 0xF8 7
// 0xFF 80 is controller 7 at 80, with two messages skipped.
TEST_P(ChannelEvents, AreKeptInTickOrder) {
    const ChannelCase& c = GetParam();
    const MidiSong song = parsed(smf(1, 96, c.tracks));
    ASSERT_EQ(song.events.size(), c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const MidiEvent& e = song.events[i];
        EXPECT_EQ((Event{e.kind, e.tick, e.channel, e.track, e.number, e.value}), c.events[i])
            << "event " << i;
    }
    EXPECT_EQ(song.notes.size(), c.notes);
    EXPECT_EQ(song.skipped_system_messages, c.skipped);
    // In TracksMergeByTick the first track holds 14 bytes, so the second one's events start at 22
    // + 14 + 8 = 44, and its 0xF8 is the fourteenth byte from there, 57.
    EXPECT_EQ(song.first_skipped_system_offset, c.first_skipped);
}

// The one track of each case starts its events at byte 22; a second track's
// start at 22 + 8 + the first's length.
INSTANTIATE_TEST_SUITE_P(
    MidiFile, ChannelEvents,
    testing::Values(
        ChannelCase{"ControllersProgramsAndBendsUnderRunningStatus",
                    {Bytes{0x00, 0xB0, 7,    100,  0x00, 10,   32,   0x10, 0xE1, 0x00, 0x40,
                           0x00, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x10, 0xC2, 5,    0x00, 6,
                           0x00, 0xD0, 30,   0x00, 0xA0, 60,   9,    0x00, 0xBF, 127,  0} +
                     end_of_track},
                    {{cc, 0, 1, 0, 7, 100},
                     {cc, 0, 1, 0, 10, 32},
                     {bend, 16, 2, 0, 0, 0},
                     {bend, 16, 2, 0, 0, 8191},
                     {bend, 16, 2, 0, 0, -8192},
                     {program, 32, 3, 0, 5, 0},
                     {program, 32, 3, 0, 6, 0},
                     {cc, 32, 16, 0, 127, 0}},
                    0,
                    0,
                    0},
        ChannelCase{"RealTimeBytesBetweenEventsKeepRunningStatus",
                    {Bytes{0x00, 0xB0, 64,   127,  0x00, 0xF8, 0x00, 0xFA, 0x00, 0xFB, 0x00,
                           0xFC, 0x00, 0xFE, 0x00, 0xF9, 0x00, 0xFD, 0x10, 64,   0} +
                     end_of_track},
                    {{cc, 0, 1, 0, 64, 127}, {cc, 16, 1, 0, 64, 0}},
                    0,
                    7,
                    27},
        ChannelCase{
            "RealTimeBytesInsideAMessageAreSkipped",
            {Bytes{0x00, 0xB0, 0xF8, 7,    0xFF, 80,   0x00, 0xE0, 0x00, 0xFE, 0x40, 0x00, 0x90,
                   60,   0xFC, 64,   0x10, 0xF2, 0xF8, 0x01, 0x02, 0x00, 0x80, 60,   0} +
             end_of_track},
            {{cc, 0, 1, 0, 7, 80}, {bend, 0, 1, 0, 0, 0}},
            1,
            6,
            24},
        ChannelCase{"SystemCommonMessagesAreSkippedWithTheirData",
                    {Bytes{0x00, 0xF1, 0xF8, 0x12, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05,
                           0x00, 0xF4, 0x00, 0xF5, 0x00, 0xF6, 0x20, 0xB3, 1,    64} +
                     end_of_track},
                    {{cc, 32, 4, 0, 1, 64}},
                    0,
                    7,
                    23},
        ChannelCase{"ParameterSelectionAndDataEntryAreKeptAsTheyStand",
                    {Bytes{0x00, 0xB0, 101,  0,   0x00, 100,  0,   0x00, 6,    12,  0x00, 38,
                           50,   0x00, 6,    24,  0x00, 101,  127, 0x00, 100,  127, 0x00, 6,
                           5,    0x00, 0xB1, 101, 0,    0x00, 100, 0,    0x00, 38,  25} +
                     end_of_track},
                    {{cc, 0, 1, 0, 101, 0},
                     {cc, 0, 1, 0, 100, 0},
                     {cc, 0, 1, 0, 6, 12},
                     {cc, 0, 1, 0, 38, 50},
                     {cc, 0, 1, 0, 6, 24},
                     {cc, 0, 1, 0, 101, 127},
                     {cc, 0, 1, 0, 100, 127},
                     {cc, 0, 1, 0, 6, 5},
                     {cc, 0, 2, 0, 101, 0},
                     {cc, 0, 2, 0, 100, 0},
                     {cc, 0, 2, 0, 38, 25}},
                    0,
                    0,
                    0},
        ChannelCase{"NonRegisteredParametersAndResetAreKeptAsTheyStand",
                    {Bytes{0x00, 0xB0, 99,  0, 0x00, 98,  0, 0x00, 6, 12, 0x00, 101,
                           0,    0x00, 100, 0, 0x00, 121, 0, 0x00, 6, 12, 0x00, 101,
                           0,    0x00, 100, 0, 0x00, 99,  0, 0x00, 6, 12} +
                     end_of_track},
                    {{cc, 0, 1, 0, 99, 0},
                     {cc, 0, 1, 0, 98, 0},
                     {cc, 0, 1, 0, 6, 12},
                     {cc, 0, 1, 0, 101, 0},
                     {cc, 0, 1, 0, 100, 0},
                     {cc, 0, 1, 0, 121, 0},
                     {cc, 0, 1, 0, 6, 12},
                     {cc, 0, 1, 0, 101, 0},
                     {cc, 0, 1, 0, 100, 0},
                     {cc, 0, 1, 0, 99, 0},
                     {cc, 0, 1, 0, 6, 12}},
                    0,
                    0,
                    0},
        ChannelCase{"TracksMergeByTick",
                    {Bytes{0x00, 0xB4, 101, 0, 0x00, 100, 0, 0x20, 7, 16} + end_of_track,
                     Bytes{0x00, 0xB1, 7, 32, 0x10, 0xB4, 6, 7, 0x10, 0xB1, 7, 48, 0x00, 0xF8} +
                         end_of_track},
                    {{cc, 0, 5, 0, 101, 0},
                     {cc, 0, 5, 0, 100, 0},
                     {cc, 0, 2, 1, 7, 32},
                     {cc, 16, 5, 1, 6, 7},
                     {cc, 32, 5, 0, 7, 16},
                     {cc, 32, 2, 1, 7, 48}},
                    0,
                    1,
                    57}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// An event's time comes through the same tempo map as the notes', and its
// offset is that of its status byte, or under running status of its first
// data byte.
TEST(MidiFile, EventsKnowTheirTimeAndByte) {
    // At 96 ticks per quarter note the quarter halves to 250000 us at tick 48.
    const Bytes events = Bytes{0x00, 0xB0, 101,  0,    0x00, 100, 0,    0x30, 0xFF, 0x51, 0x03,
                               0x03, 0xD0, 0x90, 0x00, 6,    12,  0x30, 0xE0, 0,    0x40} +
                         end_of_track;
    const MidiSong song = parsed(smf(0, 96, {events}));
    ASSERT_EQ(song.events.size(), 4u);
    // The third event shares tick 48 with the tempo change, 0.25 s in. The bend comes 48 ticks
    // later at the halved quarter note, which adds 0.125 s.
    const std::vector<double> times = {0.0, 0.0, 0.25, 0.375};
    // The third event follows the tempo event without a status byte, so running status carries
    // over the meta event and the offset is that of its controller number, byte 37.
    const std::vector<std::size_t> offsets = {23, 27, 37, 40};
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        EXPECT_EQ(song.events[i].time, times[i]) << "event " << i;
        EXPECT_EQ(song.events[i].offset, offsets[i]) << "event " << i;
    }
}

// A song of controllers and silence is a song: no notes, its events, and its
// end where its longest track ends.
TEST(MidiFile, ASongWithoutANoteIsASong) {
    // The tracks end at 3 * 128 + 96 = 480 and 7 * 128 + 64 = 960 ticks, and the longer one sets
    // the end. With no tempo event a quarter note lasts 0.5 s, so 960 / 96 = 10 of them make 5 s.
    const MidiSong song = parsed(smf(1, 96,
                                     {Bytes{0x00, 0xB0, 64, 127, 0x83, 0x60, 0xFF, 0x2F, 0x00},
                                      Bytes{0x87, 0x40, 0xFF, 0x2F, 0x00}}));
    EXPECT_TRUE(song.notes.empty());
    EXPECT_EQ(song.events.size(), 1u);
    EXPECT_EQ(song.end_tick, 960);
    EXPECT_EQ(song.end, 5.0);
}

struct FaultCase {
    const char* name;
    Bytes file;
    // Counted from the start of the file, not of the track. It is compared exactly.
    std::size_t offset;
    // A part of the message, searched for as a substring, so the words around it may change
    // without breaking the case.
    const char* words;  // what the message must contain
};

class Malformed : public testing::TestWithParam<FaultCase> {};

TEST_P(Malformed, IsRefusedAtItsOffset) {
    const FaultCase& c = GetParam();
    MidiSong song;
    // The song starts with stale entries, so the checks at the end show that a refusal empties it
    // and does not merely leave it untouched.
    song.notes.resize(3);
    song.events.resize(3);
    const MidiStatus status = parse_midi(c.file, song);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.offset, c.offset) << status.what;
    EXPECT_NE(status.what.find(c.words), std::string::npos) << status.what;
    // The bytes come from memory, so a fault of the format must not pass for an error of the
    // operating system.
    EXPECT_EQ(status.os_error, 0);
    EXPECT_TRUE(song.notes.empty());
    EXPECT_TRUE(song.events.empty());
    EXPECT_EQ(song.tracks, 0);
}

// Events of a one-track file, whose first event starts at byte 22.
Bytes one_track(const Bytes& events) { return smf(0, 96, {events}); }

// The track holds nothing but its end, so the header field under test is what the reader can
// object to.
Bytes with_header(int format, std::uint32_t division) {
    return smf(format, division, {end_of_track});
}

// Needs a file that is not empty. The chunk lengths stay as they were, so the last chunk then
// claims one byte more than there is.
Bytes without_last_byte(Bytes file) {
    file.pop_back();
    return file;
}

// An offset is that of the byte at fault, or the place where the bytes ran out. A bad data byte is
// named itself: 0, 0x90, 60, 0x90 from byte 22 puts the second 0x90 at 25. A track that stops
// after 0, 0x90, 60 is faulted at 25 too, just past its last byte. A chunk that is too long is
// faulted at its length field, byte 4 or 18. In the second track the events start at 22 + 4 + 8 =
// 34, so its fourth byte is 37.
INSTANTIATE_TEST_SUITE_P(
    MidiFile, Malformed,
    testing::Values(
        FaultCase{"EmptyFile", {}, 0, "not a MIDI file"},
        FaultCase{"WaveFile", chunk("RIFF", Bytes(12, 0)), 0, "not a MIDI file"},
        FaultCase{"HeaderChunkTooShort", chunk("MThd", Bytes(5, 0)), 4, "at least 6"},
        FaultCase{"HeaderChunkPastTheEnd", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0}, 4,
                  "runs past the end of the file"},
        FaultCase{"FormatTwo", with_header(2, 96), 8, "format 2 (independent sequences)"},
        FaultCase{"FormatThree", with_header(3, 96), 8, "format 3 is not"},
        FaultCase{"DivisionZero", with_header(0, 0), 12, "0 ticks per quarter note"},
        FaultCase{"SmpteRate23", with_header(0, 0xE900 | 40), 12, "23 frames per second"},
        FaultCase{"SmpteZeroTicksPerFrame", with_header(0, 0xE700), 13, "0 ticks per frame"},
        FaultCase{"FewerTracksThanCounted",
                  chunk("MThd", Bytes{0, 1, 0, 2, 0, 96}) + chunk("MTrk", end_of_track), 26,
                  "ends after 1 of its 2 tracks"},
        FaultCase{
            "FileEndsInAChunkHeader",
            chunk("MThd", Bytes{0, 1, 0, 2, 0, 96}) + chunk("MTrk", end_of_track) + Bytes{'M', 'T'},
            26, "inside a chunk header"},
        FaultCase{"TrackChunkPastTheEnd", without_last_byte(with_header(0, 96)), 18,
                  "a chunk of 4 bytes runs past the end of the file (3 bytes left)"},
        FaultCase{"DeltaTimeOfFiveBytes", one_track({0x81, 0x81, 0x81, 0x81, 0x00}), 22,
                  "a delta time runs over more than 4 bytes"},
        FaultCase{"TrackEndsInADeltaTime", one_track({0x00, 0x90, 60, 1, 0x81}), 27,
                  "track 0: the track ends inside a delta time"},
        FaultCase{"RunningStatusWithNoStatus", one_track({0x00, 0x40, 0x40}), 23,
                  "no status byte before it"},
        FaultCase{"StatusByteAsData", one_track({0x00, 0x90, 60, 0x90}), 25,
                  "data byte 0x90 of a note-on event has its top bit set"},
        FaultCase{"TrackEndsInANoteOn", one_track({0x00, 0x90, 60}), 25,
                  "the track ends inside a note-on event"},
        FaultCase{"MetaEventPastTheTrack", one_track({0x00, 0xFF, 0x01, 0x10, 'a'}), 26,
                  "a meta event of 16 bytes runs past the end of the track (1 bytes left)"},
        FaultCase{"MetaLengthOfFiveBytes",
                  one_track({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}), 25,
                  "the length of a meta event runs over more than 4 bytes"},
        FaultCase{"TempoOfTwoBytes", one_track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), 26,
                  "a tempo event of 2 bytes"},
        FaultCase{"SysexPastTheTrack", one_track({0x00, 0xF0, 0x05, 0x01, 0xF7}), 25,
                  "a system-exclusive event of 5 bytes runs past"},
        FaultCase{"SystemCommonCutShort", one_track({0x00, 0xF3}), 24,
                  "the track ends inside a song-select message"},
        FaultCase{"SystemCommonDataWithItsTopBitSet", one_track({0x00, 0xF2, 0x01, 0x90}), 25,
                  "data byte 0x90 of a song-position message has its top bit set"},
        FaultCase{"RunningStatusAfterSystemCommon",
                  one_track({0x00, 0x90, 60, 64, 0x00, 0xF6, 0x00, 62, 64}), 29,
                  "the system common message 0xF6 at byte 27 cancelled running status"},
        FaultCase{"FaultInTheSecondTrack", smf(1, 96, {end_of_track, Bytes{0x00, 0x90, 60, 0xC0}}),
                  37, "track 1: data byte 0xC0"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Cutting a file anywhere leaves a track chunk longer than the bytes after it,
// or fewer tracks than the header counts: every cut is a fault, never a crash.
TEST(MidiFile, EveryCutOfAFileIsAFault) {
    const Bytes file = smf(1, 96,
                           {Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} + end_of_track,
                            Bytes{0x00, 0x90, 60, 64, 0x83, 0x00, 60, 0} + end_of_track});
    // Stops short of the full size, since the whole file is a good one.
    for (std::size_t size = 0; size < file.size(); ++size) {
        MidiSong song;
        const MidiStatus status = parse_midi(Bytes(file.begin(), file.begin() + size), song);
        EXPECT_FALSE(status.ok()) << "cut at " << size;
        // The offset may equal the size, when the fault is that the bytes ran out, but must not
        // point beyond what was given.
        EXPECT_LE(status.offset, size) << "cut at " << size;
    }
}

// An error of the system comes back in os_error, while a refusal by the reader's own limit leaves
// it 0 and explains itself in what.
TEST(MidiFile, FilesThatCannotBeReadGiveTheSystemsReason) {
    const test::TempDir dir;
    MidiSong song;
    const MidiStatus missing = read_midi_file(dir / "missing.mid", song);
    EXPECT_EQ(missing.os_error, ENOENT);
    EXPECT_FALSE(missing.ok());

    const std::filesystem::path large = dir / "large.mid";
    test::write_bytes(large, one_track(end_of_track));
    // The file is a good song stretched to one byte above the limit, so the size is what has to be
    // refused. Setting the size avoids building that many bytes in memory.
    std::filesystem::resize_file(large, max_midi_file_bytes + 1);
    const MidiStatus refused = read_midi_file(large, song);
    EXPECT_EQ(refused.os_error, 0);
    EXPECT_NE(refused.what.find("larger than"), std::string::npos) << refused.what;

    const std::filesystem::path small = dir / "small.mid";
    test::write_bytes(small, one_track(Bytes{0x00, 0x90, 60, 64, 0x60, 60, 0} + end_of_track));
    // The same song object is used again after the two failures, and must then hold this file's
    // one note.
    ASSERT_TRUE(read_midi_file(small, song).ok());
    EXPECT_EQ(song.notes.size(), 1u);
}

}  // namespace
}  // namespace subsynth
