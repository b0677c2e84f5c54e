// A Standard MIDI File read into the notes it plays and the channel events a
// player acts on.
//
// The file is big-endian chunks: "MThd" (format, track count, division) then
// one "MTrk" chunk per track; chunks of any other type are skipped by their
// length. A track is a run of events, each a variable-length delta time (at
// most 4 bytes of 7 bits, the top bit set on all but the last) and then
//
//   8n..En  a channel message, 1 or 2 data bytes; a data byte where a status
//           byte is expected repeats the last channel status (running status),
//           also across meta, system-exclusive and system real-time events;
//   F0, F7  system exclusive: a length, then that many bytes, skipped;
//   FF      meta: a type byte, a length, then that many bytes; only the tempo
//           (51, three bytes of microseconds per quarter note) and the end of
//           the track (2F) mean anything here;
//   F1..F6  system common, which a file has no use for: skipped with their data
//           bytes (F1 and F3 one, F2 two, F4, F5 and F6 none); they cancel
//           running status, so a data byte after one where an event starts
//           is a fault;
//   F8..FE  system real-time, skipped; running status goes on across them.
//
// A system real-time byte (F8 to FF) where a data byte of a channel or system
// common message is expected is skipped too, as a receiver skips one that
// arrives inside a message; there FF is a system reset, not a meta event. A
// system common or real-time message at an event's start is an event of its
// own: the next event has its own delta time. The skipped messages are counted
// (MidiSong::skipped_system_messages) so that a caller can say so.
//
// Ticks become seconds through the division. Pulses per quarter note: the
// tempo map, 500000 us per quarter note until the first tempo event, built from
// the tempo events of every track merged by tick (of two at the same tick the
// later track's wins), so a note that spans a tempo change is timed piecewise.
// SMPTE: frames per second (24, 25, 29 for 30000/1001, 30) times ticks per
// frame, ticks per second fixed and tempo events ignored.
//
// How notes are formed, within each track on its own:
//   - a note-on with velocity 0 is a note-off;
//   - overlapping notes of one key on one channel close first in, first out:
//     each note-off ends the oldest note of that key and channel still sounding;
//     a note-off with no note sounding is ignored;
//   - a note still sounding when its track ends lasts to that track's end (the
//     tick of its end-of-track event, or of its last event when it has none);
//   - a note-on and its note-off at the same tick give a note of length 0;
//   - every channel is read alike, channel 10 (percussion by convention) too:
//     which patch plays a channel is for the caller to say.
//
// The channel events kept (MidiEvent), of every track merged by tick, each as
// the file holds it:
//   - every control change, controllers 0 to 127 alike (channel mode messages
//     120 to 127, and the parameter selection and data entry of 98 to 101, 6
//     and 38, included): what each one does is for the player to say, and a
//     channel's state (synth/channel.hpp) says it for the song and the live
//     engine alike, the pitch-bend range of registered parameter 0 among it;
//   - every program change and pitch bend.
// Key pressure and channel pressure are read and skipped.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace subsynth {

// One note: when it sounds, which key, how hard, on which channel.
struct MidiNote {
    std::int64_t start_tick = 0;  // ticks from the start of the file
    std::int64_t end_tick = 0;    // start_tick or later
    double start = 0.0;           // seconds from the start of the file
    double end = 0.0;             // seconds, start or later
    int key = 0;                  // 0..127; 69 is A4, 60 middle C
    int velocity = 0;             // 1..127, of the note-on
    int channel = 0;              // 1..16, as people number them
    int track = 0;                // 0-based index among the file's MTrk chunks
    std::size_t offset = 0;       // byte offset of its note-on's status (or first data) byte
    friend bool operator==(const MidiNote&, const MidiNote&) = default;
};

// The channel events a MidiEvent holds.
enum class MidiEventKind {
    control_change,  // number: the controller, 0..127; value: 0..127
    program_change,  // number: the program, 0..127 as sent (people's program 1 is 0); value 0
    pitch_bend,      // number 0; value: the 14-bit bend less 8192, -8192..8191, 0 at rest
    // number 0; value: the channel's pitch-bend range in cents, 100 * semitones
    // + cents, set directly. The reader makes none: it hands on the control
    // changes of registered parameter 0 as they stand, which the channel's
    // state resolves (synth/channel.hpp); a song built in code may set a range
    // with it.
    bend_range,
};

// One channel event at its place in the song.
struct MidiEvent {
    MidiEventKind kind = MidiEventKind::control_change;
    std::int64_t tick = 0;   // ticks from the start of the file
    double time = 0.0;       // seconds from the start of the file, through the tempo map
    int channel = 0;         // 1..16, as people number them
    int track = 0;           // 0-based index among the file's MTrk chunks
    int number = 0;          // as MidiEventKind says
    int value = 0;           // as MidiEventKind says
    std::size_t offset = 0;  // byte offset of its status (or first data) byte
    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// What a file holds.
struct MidiSong {
    int format = 0;             // 0 or 1
    int division = 0;           // the header's 16-bit division field as read
    int tracks = 0;             // MTrk chunks read (the header's count)
    std::int64_t end_tick = 0;  // the end of the longest track (its end-of-track event)
    double end = 0.0;           // that end in seconds
    // Ordered by start tick; notes starting at one tick by track, then in the
    // order of their note-on events. Empty for a song without a note, which
    // is a song like any other.
    std::vector<MidiNote> notes;
    // Ordered by tick; events at one tick by track, then in file order.
    std::vector<MidiEvent> events;
    // System common and real-time messages skipped (each status byte with its
    // data bytes counts once), and the byte offset of the first of them (0
    // when none was).
    std::size_t skipped_system_messages = 0;
    std::size_t first_skipped_system_offset = 0;
};

// The outcome of a read: success, or what was wrong and where.
struct MidiStatus {
    std::string what;        // empty on success; otherwise one sentence
    std::size_t offset = 0;  // byte offset of the fault from the start of the file
    int os_error = 0;        // the errno when the file could not be opened or read
    bool too_large = false;  // refused before reading: above max_midi_file_bytes
    // Tells whether the read succeeded.
    //   Returns: true when `what` is empty.
    [[nodiscard]] bool ok() const { return what.empty(); }
};

// Files above this size are refused before they are read: no MIDI file comes
// near it, and the whole file is held in memory while it is parsed.
inline constexpr std::size_t max_midi_file_bytes = std::size_t{64} << 20;

// Parses the image of a Standard MIDI File into its notes.
//   bytes    in: the whole file.
//   song     out: the file's notes, channel events and timing; on failure
//            left empty (no notes, no events, every field 0).
//   Owns:    the caller owns `song`; memory taken grows with `bytes.size()`,
//            never with a count or length that the file states: at most one
//            note per 3 bytes and one event per 2 bytes of the file.
//   Returns: success, or the first fault found: its byte offset and a sentence
//            naming the track and what was wrong ("track 2: the track ends
//            inside a note-on event"). Format 2, an SMPTE rate other than 24,
//            25, 29 or 30, a division of 0, a variable-length quantity of more
//            than 4 bytes, a chunk or event running past what holds it (a
//            system common message cut short too), a data byte with its top
//            bit set other than a system real-time byte, running status with
//            no status before it or after a system common message, and a tempo
//            event of other than 3 bytes are faults. Bytes after the last
//            track are ignored.
//
// Limits: a format 0 file with several tracks is read as format 1; bytes after
// a track's end-of-track event are skipped.
MidiStatus parse_midi(std::span<const std::uint8_t> bytes, MidiSong& song);

// Reads the file at `path` and parses it with parse_midi.
//   path     in: the file to read.
//   song     out: as for parse_midi.
//   Owns:    the caller owns `song`; the file's bytes are held only during the call.
//   Returns: as parse_midi; when the file cannot be opened or read, `os_error`
//            holds the errno and `what` its message; a file larger than
//            max_midi_file_bytes is refused at offset 0.
MidiStatus read_midi_file(const std::filesystem::path& path, MidiSong& song);

}  // namespace subsynth
