// The MIDI file reader: the header, then each track's events in file order,
// notes and channel events kept in ticks until every track (and so every tempo
// event) has been read, then the channel events merged by tick and everything
// timed in seconds through one tempo map.
//
// Every read goes through a bounds check against the chunk that holds it, and
// nothing is sized from a length or count that the file states: the note and
// event lists grow one event at a time, and each event takes bytes of the file.
#include "synth/midi_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "synth/detail/whole_file.hpp"

namespace subsynth {
namespace {

// A fault found in the file: where, and what was wrong.
struct Fault {
    std::size_t offset;
    std::string what;
};

[[noreturn]] void fail(std::size_t offset, std::string what) {
    throw Fault{offset, std::move(what)};
}

std::string hex(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%02X", value);
    return text.data();
}

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Reads one track chunk, bytes [begin, end) of the file; every fault it
// reports names the track.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end, int track)
        : bytes_(bytes), pos_(begin), end_(end), track_(track) {}

    [[nodiscard]] bool at_end() const { return pos_ == end_; }
    [[nodiscard]] std::size_t offset() const { return pos_; }
    [[nodiscard]] std::uint32_t big_endian_at(std::size_t at, int width) const {
        return big_endian(bytes_, at, width);
    }

    [[noreturn]] void fail_at(std::size_t offset, const std::string& what) const {
        fail(offset, "track " + std::to_string(track_) + ": " + what);
    }

    std::uint8_t byte(const char* inside) {
        if (pos_ == end_) fail_at(pos_, std::string("the track ends inside ") + inside);
        return bytes_[pos_++];
    }

    // A data byte of a channel or system common message, which never has its
    // top bit set; system real-time bytes before it are skipped.
    std::uint8_t data_byte(const char* event) {
        for (;;) {
            const std::size_t at = pos_;
            const std::uint8_t value = byte(event);
            if (value < 0x80) return value;
            if (value < 0xF8) {
                fail_at(at, std::string("data byte ") + hex(value) + " of " + event +
                                " has its top bit set");
            }
            skipped_system(at);
        }
    }

    // Counts a skipped system message whose status byte is at `at`.
    void skipped_system(std::size_t at) {
        if (skipped_ == 0) first_skipped_ = at;
        ++skipped_;
    }
    [[nodiscard]] std::size_t skipped() const { return skipped_; }
    [[nodiscard]] std::size_t first_skipped() const { return first_skipped_; }

    // A variable-length quantity: 7 bits a byte, most significant first, the
    // top bit set on every byte but the last, at most 4 bytes (28 bits).
    std::uint32_t quantity(const char* of) {
        const std::size_t at = pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte(of);
            value = (value << 7) | (b & 0x7Fu);
            if (b < 0x80) return value;
        }
        fail_at(at, std::string(of) + " runs over more than 4 bytes");
    }

    void skip(std::uint32_t length, const char* of) {
        if (length > end_ - pos_) {
            fail_at(pos_, std::string(of) + " of " + std::to_string(length) +
                              " bytes runs past the end of the track (" +
                              std::to_string(end_ - pos_) + " bytes left)");
        }
        pos_ += length;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
    std::size_t end_;
    int track_;
    std::size_t skipped_ = 0;
    std::size_t first_skipped_ = 0;
};

// Pairs the note-ons and note-offs of one track, first in, first out for each
// key and channel. Notes go into the list at their note-on, so the list is in
// note-on order.
class NoteBook {
public:
    explicit NoteBook(std::vector<MidiNote>& notes)
        : notes_(notes), slots_(std::size_t{16} * 128) {}

    void note_on(const MidiNote& note) {
        Slot& slot = slot_of(note.channel, note.key);
        if (slot.sounding.empty()) touched_.push_back(&slot);
        slot.sounding.push_back(notes_.size());
        notes_.push_back(note);
    }

    void note_off(std::int64_t tick, int channel, int key) {
        Slot& slot = slot_of(channel, key);
        if (slot.oldest == slot.sounding.size()) return;
        notes_[slot.sounding[slot.oldest++]].end_tick = tick;
        // Once none sound, the slot starts over, so its list never outgrows
        // the notes it holds at once.
        if (slot.oldest == slot.sounding.size()) slot = Slot{};
    }

    // Ends every note still sounding at `tick`, the end of the track.
    void end_track(std::int64_t tick) {
        for (Slot* slot : touched_) {
            for (std::size_t i = slot->oldest; i < slot->sounding.size(); ++i) {
                notes_[slot->sounding[i]].end_tick = tick;
            }
            *slot = Slot{};
        }
        touched_.clear();
    }

private:
    struct Slot {
        std::vector<std::size_t> sounding;  // indices into notes_; those before `oldest` ended
        std::size_t oldest = 0;
    };
    Slot& slot_of(int channel, int key) {
        return slots_[static_cast<std::size_t>(channel - 1) * 128 + static_cast<std::size_t>(key)];
    }

    std::vector<MidiNote>& notes_;
    std::vector<Slot> slots_;
    std::vector<Slot*> touched_;
};

struct TempoChange {
    std::int64_t tick;
    std::uint32_t microseconds_per_quarter;
};

// The channel messages by the high nibble of their status, 8 to E: their
// names in messages and their data bytes.
struct ChannelMessage {
    const char* name;
    int data_bytes;
};
constexpr std::array<ChannelMessage, 7> channel_messages = {{
    {"a note-off event", 2},
    {"a note-on event", 2},
    {"a key-pressure event", 2},
    {"a control-change event", 2},
    {"a program-change event", 1},
    {"a channel-pressure event", 1},
    {"a pitch-bend event", 2},
}};

// The system messages skipped inside a track, by their status less F0 (F0, F7
// and FF, which a file gives lengths, have no row): their names in messages
// and their data bytes. F8 and above are real-time; the rest are system
// common, which cancel running status.
struct SystemMessage {
    const char* name;
    int data_bytes;
};
constexpr std::array<SystemMessage, 16> system_messages = {{
    {nullptr, 0},
    {"a time-code quarter-frame message", 1},
    {"a song-position message", 2},
    {"a song-select message", 1},
    {"an undefined system common message", 0},
    {"an undefined system common message", 0},
    {"a tune-request message", 0},
    {nullptr, 0},
    {"a timing-clock message", 0},
    {"an undefined system real-time message", 0},
    {"a start message", 0},
    {"a continue message", 0},
    {"a stop message", 0},
    {"an undefined system real-time message", 0},
    {"an active-sensing message", 0},
    {nullptr, 0},
}};

// One channel message whose status byte (or running status) is `status`,
// starting at byte `at`; `first` is its first data byte when running status
// has already read it. Notes go to `book`; control changes, program changes
// and pitch bends to `events`, in ticks, untimed.
void channel_event(TrackReader& reader, NoteBook& book, std::vector<MidiEvent>& events,
                   std::int64_t tick, int track, std::size_t at, std::uint8_t status, int first) {
    const unsigned kind = status >> 4u;
    const ChannelMessage& message = channel_messages[kind - 8];
    const int data1 = first >= 0 ? first : reader.data_byte(message.name);
    const int data2 = message.data_bytes == 2 ? reader.data_byte(message.name) : 0;
    const int channel = (status & 0x0F) + 1;
    switch (kind) {
    case 0x8: book.note_off(tick, channel, data1); break;
    case 0x9:
        if (data2 > 0) {
            book.note_on({tick, tick, 0.0, 0.0, data1, data2, channel, track, at});
        } else {
            book.note_off(tick, channel, data1);
        }
        break;
    case 0xB:
        events.push_back(
            {MidiEventKind::control_change, tick, 0.0, channel, track, data1, data2, at});
        break;
    case 0xC:
        events.push_back({MidiEventKind::program_change, tick, 0.0, channel, track, data1, 0, at});
        break;
    case 0xE:
        // Least significant 7 bits first.
        events.push_back({MidiEventKind::pitch_bend, tick, 0.0, channel, track, 0,
                          ((data2 << 7) | data1) - 8192, at});
        break;
    default: break;
    }
}

// A system common or real-time message whose status byte at `at` has been
// read: its data bytes are read and dropped. It is counted before them, so that
// of a real-time byte among them and itself, it is the first.
void system_message(TrackReader& reader, std::size_t at, std::uint8_t status) {
    const SystemMessage& message = system_messages[status - 0xF0u];
    reader.skipped_system(at);
    for (int i = 0; i < message.data_bytes; ++i) reader.data_byte(message.name);
}

// A meta event after its FF byte. Returns true for the end of the track.
bool meta_event(TrackReader& reader, std::int64_t tick, std::vector<TempoChange>& tempos) {
    const std::uint8_t type = reader.byte("a meta event");
    const std::uint32_t length = reader.quantity("the length of a meta event");
    const std::size_t data = reader.offset();
    reader.skip(length, "a meta event");
    if (type == 0x51) {
        if (length != 3) {
            reader.fail_at(
                data, "a tempo event of " + std::to_string(length) + " bytes; a tempo is 3 bytes");
        }
        tempos.push_back({tick, reader.big_endian_at(data, 3)});
    }
    return type == 0x2F;
}

// Reads the events of one track. Returns the tick at which it ends.
std::int64_t read_track(TrackReader& reader, NoteBook& book, std::vector<MidiEvent>& events,
                        std::vector<TempoChange>& tempos, int track) {
    std::int64_t tick = 0;
    std::uint8_t running = 0;    // the last channel status byte, 0 for none yet
    std::uint8_t cancelled = 0;  // the system common status that cancelled it, if one did
    std::size_t cancelled_at = 0;
    while (!reader.at_end()) {
        tick += reader.quantity("a delta time");
        const std::size_t at = reader.offset();
        const std::uint8_t status = reader.byte("an event");
        if (status < 0x80) {
            if (running == 0) {
                reader.fail_at(
                    at, "data byte " + hex(status) + " where an event starts, " +
                            (cancelled == 0
                                 ? std::string("with no status byte before it to repeat")
                                 : "and the system common message " + hex(cancelled) + " at byte " +
                                       std::to_string(cancelled_at) + " cancelled running status"));
            }
            channel_event(reader, book, events, tick, track, at, running, status);
        } else if (status < 0xF0) {
            running = status;
            channel_event(reader, book, events, tick, track, at, status, -1);
        } else if (status == 0xFF) {
            if (meta_event(reader, tick, tempos)) break;
        } else if (status == 0xF0 || status == 0xF7) {
            reader.skip(reader.quantity("the length of a system-exclusive event"),
                        "a system-exclusive event");
        } else {
            system_message(reader, at, status);
            if (status < 0xF8) {
                running = 0;
                cancelled = status;
                cancelled_at = at;
            }
        }
    }
    book.end_track(tick);
    return tick;
}

// Ticks to seconds: the tempo map for pulses per quarter note, or a fixed
// number of ticks per second for SMPTE.
class Clock {
public:
    // `division` is the header's field, read at byte 12.
    explicit Clock(std::uint32_t division) {
        if ((division & 0x8000u) == 0) {
            quarter_ = static_cast<double>(division);
            if (division == 0) fail(12, "a division of 0 ticks per quarter note");
            return;
        }
        const int rate = 256 - static_cast<int>(division >> 8u);
        const int ticks_per_frame = static_cast<int>(division & 0xFFu);
        if (rate != 24 && rate != 25 && rate != 29 && rate != 30) {
            fail(12, "an SMPTE division of " + std::to_string(rate) +
                         " frames per second; the rates are 24, 25, 29 and 30");
        }
        if (ticks_per_frame == 0) fail(13, "an SMPTE division of 0 ticks per frame");
        // 29 stands for the drop-frame rate, 30000/1001 frames per second.
        numerator_ = rate == 29 ? 1001.0 : 1.0;
        denominator_ = (rate == 29 ? 30000.0 : rate) * ticks_per_frame;
    }

    // Builds the tempo map from every track's tempo events.
    void set_tempos(std::vector<TempoChange> tempos) {
        std::stable_sort(
            tempos.begin(), tempos.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        map_.assign(1, {0, 0.0, 500000.0});
        for (const TempoChange& change : tempos) {
            const double at = seconds(change.tick);
            map_.push_back({change.tick, at, static_cast<double>(change.microseconds_per_quarter)});
        }
    }

    [[nodiscard]] double seconds(std::int64_t tick) const {
        if (quarter_ == 0.0) return static_cast<double>(tick) * numerator_ / denominator_;
        // The last segment starting at or before `tick`: of several at one
        // tick, the one set last.
        const auto next = std::upper_bound(
            map_.begin(), map_.end(), tick,
            [](std::int64_t t, const Segment& segment) { return t < segment.tick; });
        const Segment& segment = *(next - 1);
        return segment.seconds + static_cast<double>(tick - segment.tick) *
                                     segment.microseconds_per_quarter / (1e6 * quarter_);
    }

private:
    struct Segment {
        std::int64_t tick;
        double seconds;
        double microseconds_per_quarter;
    };
    double quarter_ = 0.0;  // ticks per quarter note; 0 for SMPTE
    double numerator_ = 1.0;
    double denominator_ = 1.0;
    std::vector<Segment> map_{{0, 0.0, 500000.0}};
};

struct Header {
    int format;
    int tracks;
    std::uint32_t division;
    std::size_t end;  // offset of the first chunk after the header
};

Header read_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        fail(0, "not a MIDI file: it does not start with an MThd chunk");
    }
    const std::uint32_t length = big_endian(bytes, 4, 4);
    if (length < 6) {
        fail(4, "a header chunk of " + std::to_string(length) + " bytes; it holds at least 6");
    }
    if (length > bytes.size() - 8) {
        fail(4, "the header chunk of " + std::to_string(length) +
                    " bytes runs past the end of the file");
    }
    const Header header{static_cast<int>(big_endian(bytes, 8, 2)),
                        static_cast<int>(big_endian(bytes, 10, 2)), big_endian(bytes, 12, 2),
                        8 + std::size_t{length}};
    if (header.format == 2) {
        fail(8, "format 2 (independent sequences) is not supported; formats 0 and 1 are");
    }
    if (header.format > 2) {
        fail(8, "format " + std::to_string(header.format) + " is not a MIDI file format");
    }
    return header;
}

MidiSong parse(std::span<const std::uint8_t> bytes) {
    const Header header = read_header(bytes);
    Clock clock(header.division);
    MidiSong song;
    song.format = header.format;
    song.division = static_cast<int>(header.division);
    NoteBook book(song.notes);
    std::vector<MidiEvent> events;
    std::vector<TempoChange> tempos;
    std::size_t pos = header.end;
    while (song.tracks < header.tracks) {
        if (pos == bytes.size()) {
            fail(pos, "the file ends after " + std::to_string(song.tracks) + " of its " +
                          std::to_string(header.tracks) + " tracks");
        }
        if (bytes.size() - pos < 8) fail(pos, "the file ends inside a chunk header");
        const std::uint32_t length = big_endian(bytes, pos + 4, 4);
        if (length > bytes.size() - pos - 8) {
            fail(pos + 4, "a chunk of " + std::to_string(length) +
                              " bytes runs past the end of the file (" +
                              std::to_string(bytes.size() - pos - 8) + " bytes left)");
        }
        const std::size_t begin = pos + 8;
        pos = begin + length;
        // Chunks of other types may stand among the tracks; they are skipped.
        if (std::memcmp(bytes.data() + begin - 8, "MTrk", 4) != 0) continue;
        TrackReader reader(bytes, begin, pos, song.tracks);
        song.end_tick =
            std::max(song.end_tick, read_track(reader, book, events, tempos, song.tracks));
        if (reader.skipped() > 0 && song.skipped_system_messages == 0) {
            song.first_skipped_system_offset = reader.first_skipped();
        }
        song.skipped_system_messages += reader.skipped();
        ++song.tracks;
    }
    clock.set_tempos(std::move(tempos));
    for (MidiNote& note : song.notes) {
        note.start = clock.seconds(note.start_tick);
        note.end = clock.seconds(note.end_tick);
    }
    song.end = clock.seconds(song.end_tick);
    std::stable_sort(
        song.notes.begin(), song.notes.end(),
        [](const MidiNote& a, const MidiNote& b) { return a.start_tick < b.start_tick; });
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    song.events = std::move(events);
    for (MidiEvent& event : song.events) event.time = clock.seconds(event.tick);
    return song;
}

}  // namespace

MidiStatus parse_midi(std::span<const std::uint8_t> bytes, MidiSong& song) {
    song = MidiSong{};
    try {
        song = parse(bytes);
    } catch (const Fault& fault) {
        return {fault.what, fault.offset, 0};
    } catch (const std::bad_alloc&) {
        return {"not enough memory for the notes and events of the file", 0, 0};
    }
    return {};
}

MidiStatus read_midi_file(const std::filesystem::path& path, MidiSong& song) {
    song = MidiSong{};
    std::vector<std::uint8_t> bytes;
    const WholeFile read = read_whole_file(path, max_midi_file_bytes, bytes);
    if (read.os_error != 0) {
        return {std::strerror(read.os_error), 0, read.os_error};
    }
    if (read.too_large) {
        return {"larger than " + std::to_string(max_midi_file_bytes >> 20) +
                    " MiB, too large for a MIDI file",
                0, 0, true};
    }
    return parse_midi(bytes, song);
}

}  // namespace subsynth
