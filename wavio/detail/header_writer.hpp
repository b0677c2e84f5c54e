// The header in front of the sample data, as every writer lays it out.
// Internal to the library.
#pragma once

#include "wavio/detail/file_io.hpp"
#include "wavio/detail/format.hpp"

namespace subsynth::riff {

// The bytes of a header that hold no sample: "RIFF", its size, "WAVE" (for
// RF64, "RF64", 0xFFFFFFFF, "WAVE" and the 36 bytes of "ds64"), the "fmt "
// chunk, the "fact" chunk when there is a count, and the "data" chunk's
// identifier and size.
[[nodiscard]] constexpr std::uint32_t header_bytes(const WaveHeader& header) {
    const auto format_chunk = static_cast<std::uint32_t>(8 + 16 + header.format.extra_size);
    return 12 + (header.rf64 ? 36U : 0U) + format_chunk + (header.fact_count ? 12U : 0U) + 8;
}

// Writes the header: "RIFF", the size of all that follows it (header and
// `data_size` bytes of data, in 32-bit arithmetic: the caller keeps it within
// range), "WAVE"; "fmt " with its sixteen shared bytes and the extra ones;
// "fact" when `fact_count` holds a count; then the "data" chunk's header.
// With `rf64`: "RF64", 0xFFFFFFFF, "WAVE", then "ds64" (28 bytes: the 64-bit
// RIFF size, data size and frame count, an empty table), and 0xFFFFFFFF for
// every 32-bit size and count that stands in "ds64".
//   out      in/out: an open file at its first byte.
//   header   in: the fields, written as they stand.
void write_wave_header(FileWriter& out, const WaveHeader& header);

}  // namespace subsynth::riff
