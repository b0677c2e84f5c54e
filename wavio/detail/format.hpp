// The fields in front of the sample data, in the one shape that the chunk walk
// fills and the header writer writes. Internal to the library.
//
// A RIFF/WAVE file is "RIFF", a 32-bit size, "WAVE", then chunks, each a
// four-byte identifier, a 32-bit little-endian body size, the body, and one pad
// byte when the size is odd. Three chunks carry the fields below: "fmt " (16
// bytes every encoding shares, then the encoding's own), "fact" (a sample
// count) and "data" (the samples).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wavio/encoding.hpp"

namespace subsynth::riff {

// The body of a "fmt " chunk.
struct WaveFormat {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    // The bytes after the sixteen shared ones, from the 16-bit extension size
    // on where an encoding has one. A reader keeps as many as fit here.
    std::array<std::uint8_t, 32> extra{};
    std::size_t extra_size = 0;

    [[nodiscard]] std::span<const std::uint8_t> extension() const {
        return std::span(extra).first(extra_size);
    }
};

// The data size that stands for "to the end of the input" where the input's
// size cannot be told (a FIFO, a pipe): more bytes than any input brings, and
// far enough below 2^64 that no count formed from it overflows.
inline constexpr std::uint64_t unstated_size = std::uint64_t{1} << 62;

// Everything in front of the first sample byte.
struct WaveHeader {
    WaveFormat format;
    // The "fact" chunk's sample count; in an RF64 file whose "fact" states
    // 0xFFFFFFFF, the 64-bit count of its "ds64" chunk.
    std::optional<std::uint64_t> fact_count;
    // The bytes of sample data: the "data" chunk's stated size, an RF64
    // file's 64-bit size from "ds64", or unstated_size for a header that
    // states none (`streamed`).
    std::uint64_t data_size = 0;
    std::uint64_t data_offset = 0;  // where the first sample byte stands in the file
    // The file is RF64 (or BW64), its sizes in "ds64": read from a file, or
    // written for data beyond what a RIFF size states.
    bool rf64 = false;
    // On a FIFO or a pipe, a data size that a writer streaming into one leaves
    // as a placeholder (FFmpeg's 0xFFFFFFFF, SoX's 0x7FFFF000, or 0): the
    // data runs to the end of the input, and a "fact" count, a placeholder
    // too, is dropped. A regular file's size is taken as it states it.
    bool streamed = false;
};

}  // namespace subsynth::riff
