// The record layer: the contract of wavio/wav.hpp, kept in one place for every
// encoding, both channel layouts and both directions. Internal to the library.
//
// A write checks the record before it creates any file: a negative `length` is
// invalid_record, a header whose sizes overflow 32 bits too_large, an array
// shorter than `length` invalid_record, in that order. A read decodes into
// fresh arrays and hands them over only when they hold samples (none or
// truncated); after any other status the caller's record is left empty. An
// allocation failure on either side is out_of_memory.
#pragma once

#include <filesystem>
#include <optional>

#include "wavio/detail/format.hpp"
#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// Reads the file as `encoding` into `sound`: the read contract of wavio/wav.hpp.
// With no encoding, in the file's own (the read contract of wavio/any.hpp).
WavStatus read_record(MonoSound& sound, const std::filesystem::path& file_name,
                      std::optional<Encoding> encoding);
WavStatus read_record(StereoSound& sound, const std::filesystem::path& file_name,
                      std::optional<Encoding> encoding);

// Writes `sound` as `encoding`: the write contract of wavio/wav.hpp.
WavStatus write_record(const MonoSound& sound, const std::filesystem::path& file_name,
                       Encoding encoding);
WavStatus write_record(const StereoSound& sound, const std::filesystem::path& file_name,
                       Encoding encoding);

}  // namespace subsynth::codec
