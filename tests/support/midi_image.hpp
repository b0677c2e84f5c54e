// Standard MIDI File images built byte by byte, for the reader's tests and the
// command's: big-endian fields, chunks, and a whole file from its tracks; and
// the hostile songs that the song tests and bench/hostile_songs.cpp play.
#pragma once

#include <cstdint>
#include <vector>

namespace subsynth::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes big_endian(std::uint32_t value, int width) {
    Bytes out;
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

inline Bytes chunk(const char* tag, const Bytes& body) {
    return Bytes(tag, tag + 4) + big_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// A file: the header chunk, then each track's events as an MTrk chunk.
inline Bytes smf(int format, std::uint32_t division, const std::vector<Bytes>& tracks) {
    Bytes file = chunk("MThd", big_endian(format, 2) +
                                   big_endian(static_cast<std::uint32_t>(tracks.size()), 2) +
                                   big_endian(division, 2));
    for (const Bytes& events : tracks) file = file + chunk("MTrk", events);
    return file;
}

inline const Bytes end_of_track = {0x00, 0xFF, 0x2F, 0x00};

// A delta time: a variable-length quantity, 7 bits a byte, the top bit set on
// all but the last.
inline Bytes delta_time(std::uint32_t ticks) {
    Bytes out{static_cast<std::uint8_t>(ticks & 0x7F)};
    for (ticks >>= 7; ticks > 0; ticks >>= 7) {
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (ticks & 0x7F)));
    }
    return out;
}

// `tracks` tracks at 480 ticks per quarter note, each striking every key of
// every channel at tick 0 (2048 note-ons at velocity 100, each with its status
// byte) and ending at tick 480 with no note-off, which ends every note there:
// tracks * 2048 notes at once for a quarter note. 100 tracks are 820 KB.
inline Bytes chord_flood(int tracks) {
    Bytes events;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        for (std::uint8_t key = 0; key < 128; ++key) {
            events.insert(events.end(),
                          {0x00, static_cast<std::uint8_t>(0x90 | channel), key, 100});
        }
    }
    events = events + delta_time(480) + Bytes{0xFF, 0x2F, 0x00};
    return smf(1, 480, std::vector<Bytes>(static_cast<std::size_t>(tracks), events));
}

// One track at 480 ticks per quarter note striking key 60 of channel 1
// `count` times, a tick apart, each note-on with its status byte and none let
// go: every note lasts to the track's end, a quarter note after the last
// strike. 20000 strikes are 80 KB.
inline Bytes one_key_strikes(int count) {
    Bytes events;
    for (int n = 0; n < count; ++n) {
        events.insert(events.end(), {static_cast<std::uint8_t>(n == 0 ? 0 : 1), 0x90, 60, 100});
    }
    return smf(0, 480, {events + delta_time(480) + Bytes{0xFF, 0x2F, 0x00}});
}

// One track at 20000 ticks per quarter note (25 us a tick, a little over a
// sample at 44100 Hz) striking `notes` notes of channel 1 at tick 0 (keys 0 to
// 127 over and over), none let go, then `bends` pitch bends a tick apart,
// swinging between the two ends, every message with its status byte: each
// note holds to the track's end, a tick after the last bend, and so sounds
// through every bend. 1024 notes and 50000 bends are 204 KB and 1.25 s.
inline Bytes held_bends(int notes, int bends) {
    Bytes events;
    for (int n = 0; n < notes; ++n) {
        events.insert(events.end(), {0x00, 0x90, static_cast<std::uint8_t>(n % 128), 100});
    }
    for (int b = 0; b < bends; ++b) {
        const std::uint8_t end = b % 2 == 0 ? 0x7F : 0x00;
        events.insert(events.end(), {0x01, 0xE0, end, end});
    }
    return smf(0, 20000, {events + delta_time(1) + Bytes{0xFF, 0x2F, 0x00}});
}

}  // namespace subsynth::test
