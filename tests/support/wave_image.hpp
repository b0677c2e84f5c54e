// Byte images of RIFF/WAVE files built chunk by chunk: the files a writer
// should produce, to compare its output with, and files in layouts that the
// writers never produce (other chunk orders, other block sizes, malformed
// headers). Also the little-endian fields of an image, for reading and
// patching one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace subsynth::test {

using Bytes = std::vector<std::uint8_t>;

inline void append_le16(Bytes& b, std::uint16_t v) {
    const std::size_t at = b.size();
    b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void append_le32(Bytes& b, std::uint32_t v) {
    append_le16(b, static_cast<std::uint16_t>(v));
    append_le16(b, static_cast<std::uint16_t>(v >> 16));
}

// A chunk: identifier, the body's size, the body and a pad byte when that size
// is odd. `stated_size` overrides the size field, for chunks that lie about it.
inline Bytes chunk(std::string_view id, const Bytes& body, long long stated_size = -1) {
    Bytes b(id.begin(), id.end());
    append_le32(b, static_cast<std::uint32_t>(stated_size < 0 ? body.size() : stated_size));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        b.push_back(0);
    }
    return b;
}

// "RIFF", the size of the rest, "WAVE", then the chunks in order.
inline Bytes riff_wave(std::initializer_list<Bytes> chunks) {
    Bytes rest{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) {
        rest.insert(rest.end(), c.begin(), c.end());
    }
    Bytes b{'R', 'I', 'F', 'F'};
    append_le32(b, static_cast<std::uint32_t>(rest.size()));
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// The body of a "fmt " chunk: the sixteen bytes every format has, then `extra`.
inline Bytes format_body(std::uint16_t tag, std::uint32_t sample_rate, std::uint32_t byte_rate,
                         std::uint16_t block_align, std::uint16_t bits, const Bytes& extra = {},
                         std::uint16_t channels = 1) {
    Bytes b;
    append_le16(b, tag);
    append_le16(b, channels);
    append_le32(b, sample_rate);
    append_le32(b, byte_rate);
    append_le16(b, block_align);
    append_le16(b, bits);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

inline Bytes le32_body(std::uint32_t v) {
    Bytes b;
    append_le32(b, v);
    return b;
}

// Little-endian fields of a byte image, for building and checking headers in tests.
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (std::uint32_t{b.at(at + 3)} << 24);
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return {b.begin() + static_cast<std::ptrdiff_t>(at),
            b.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

}  // namespace subsynth::test
