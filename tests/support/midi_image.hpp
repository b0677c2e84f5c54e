// Standard MIDI File images built byte by byte, for the reader's tests and the
// command's: big-endian fields, chunks, and a whole file from its tracks.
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

}  // namespace subsynth::test
