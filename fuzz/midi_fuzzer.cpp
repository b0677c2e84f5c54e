// A libFuzzer target for the MIDI file reader. Whatever the bytes, parse_midi
// must end in one of two states:
//   - success: every note has a key and velocity that a data byte can hold
//     (velocity above 0), a channel 1..16, a track among those read, a note-on
//     offset inside the file, an end at or after its start in ticks and in
//     finite seconds, within the song's end; the notes are ordered by start
//     tick, and there are no more of them than a note-on per three bytes;
//     every channel event is a control change, program change or pitch bend
//     with a number and value in its kind's range, a channel 1..16, a track
//     among those read, an offset inside the file, a tick and finite time
//     within the song's end; the events are ordered by tick, no more than one
//     per two bytes; the skipped system messages are
//     no more than the bytes, the first of them inside the file;
//   - a fault: an offset within the file, a message, and an empty song.
// A violation names itself on stderr and aborts, which libFuzzer reports as a
// crash. fuzz/run.sh bounds the memory of every run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "synth/midi_file.hpp"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

void check_note(const subsynth::MidiNote& note, const subsynth::MidiSong& song, std::size_t size) {
    require(note.key >= 0 && note.key < 128, "key 0..127");
    require(note.velocity > 0 && note.velocity < 128, "velocity 1..127");
    require(note.channel >= 1 && note.channel <= 16, "channel 1..16");
    require(note.track >= 0 && note.track < song.tracks, "a track that was read");
    require(note.start_tick >= 0 && note.start_tick <= note.end_tick,
            "0 <= start_tick <= end_tick");
    require(note.end_tick <= song.end_tick, "the note ends by the song's end");
    require(note.offset < size, "the note-on's offset lies within the file");
    require(std::isfinite(note.start) && std::isfinite(note.end), "finite seconds");
    require(note.start >= 0.0 && note.start <= note.end && note.end <= song.end,
            "0 <= start <= end <= the song's end in seconds");
}

void check_event(const subsynth::MidiEvent& event, const subsynth::MidiSong& song,
                 std::size_t size) {
    using Kind = subsynth::MidiEventKind;
    switch (event.kind) {
    case Kind::control_change:
        require(event.number >= 0 && event.number < 128 && event.value >= 0 && event.value < 128,
                "a control change's controller and value 0..127");
        break;
    case Kind::program_change:
        require(event.number >= 0 && event.number < 128 && event.value == 0,
                "a program change's program 0..127, value 0");
        break;
    case Kind::pitch_bend:
        require(event.number == 0 && event.value >= -8192 && event.value <= 8191,
                "a pitch bend -8192..8191");
        break;
    case Kind::bend_range: require(false, "no bend range from the reader"); break;
    }
    require(event.channel >= 1 && event.channel <= 16, "an event's channel 1..16");
    require(event.track >= 0 && event.track < song.tracks, "an event of a track that was read");
    require(event.tick >= 0 && event.tick <= song.end_tick, "an event within the song in ticks");
    require(std::isfinite(event.time) && event.time >= 0.0 && event.time <= song.end,
            "an event within the song in seconds");
    require(event.offset < size, "an event's offset lies within the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    subsynth::MidiSong song;
    const auto status = subsynth::parse_midi(std::span(data, size), song);
    if (!status.ok()) {
        require(status.offset <= size, "a fault's offset lies within the file");
        require(song.notes.empty() && song.events.empty() && song.tracks == 0 &&
                    song.skipped_system_messages == 0,
                "a fault leaves the song empty");
        return 0;
    }
    require(song.format == 0 || song.format == 1, "format 0 or 1");
    require(song.notes.size() <= size / 3, "at most one note per three bytes");
    for (std::size_t i = 0; i < song.notes.size(); ++i) {
        check_note(song.notes[i], song, size);
        require(i == 0 || song.notes[i - 1].start_tick <= song.notes[i].start_tick,
                "notes ordered by start tick");
    }
    require(song.events.size() * 2 <= size, "at most one event per two bytes");
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        check_event(song.events[i], song, size);
        require(i == 0 || song.events[i - 1].tick <= song.events[i].tick, "events ordered by tick");
    }
    require(song.skipped_system_messages <= size, "at most one skipped message per byte");
    require(song.skipped_system_messages == 0 || song.first_skipped_system_offset < size,
            "the first skipped message lies within the file");
    return 0;
}
