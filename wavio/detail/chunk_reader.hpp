// The chunk walk of every reader: from the start of a file to its first sample
// byte. Internal to the library.
#pragma once

#include <filesystem>

#include "wavio/detail/file_io.hpp"
#include "wavio/detail/format.hpp"
#include "wavio/status.hpp"

namespace subsynth::riff {

// Walks the chunks from the start of the file up to the header of the "data"
// chunk and leaves `in` at the first byte of the sample data. "fmt " and "fact"
// fill `header` wherever they stand before "data"; other chunks are skipped
// with their pad byte. A "fact" chunk shorter than its count is skipped too.
// An RF64 (or BW64) file's "ds64" chunk gives the data size its "data" chunk
// states as 0xFFFFFFFF; on a FIFO or a pipe, a size that states none is taken
// as WaveHeader says (`streamed`).
//   in       in/out: a file open at its first byte.
//   header   out: the fields found; only meaningful on success.
//   Returns: none, or short_header (the file ends inside the RIFF header, a
//            chunk header, or a "fmt " or "fact" body), not_wave, rf64 (an
//            RF64 file whose sizes stand in no "ds64" chunk), format_too_short, no_format_chunk,
//            no_data_chunk, chunk_past_end, read_failed.
[[nodiscard]] WavStatus read_wave_header(FileReader& in, WaveHeader& header);

// Opens the file with mode "rb" and walks its chunks up to the sample data.
//   Returns: cannot_open, or what read_wave_header returns.
[[nodiscard]] WavStatus open_wave(FileReader& in, const std::filesystem::path& file_name,
                                  WaveHeader& header);

}  // namespace subsynth::riff
