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

// Everything in front of the first sample byte.
struct WaveHeader {
    WaveFormat format;
    std::optional<std::uint32_t> fact_count;  // the "fact" chunk's sample count
    std::uint32_t data_size = 0;              // the "data" chunk's stated size
    std::uint64_t data_offset = 0;            // where the first sample byte stands in the file
};

}  // namespace subsynth::riff
