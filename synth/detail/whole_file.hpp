// A small input file read whole into memory, a stretch at a time, up to a
// bound: the inputs of the synthesiser and the command (patch files, MIDI
// files) are small, and a name that leads to something far larger (a device,
// a huge file) is refused once the bound is passed, before it can fill the
// memory. Internal to the library; used by the MIDI file reader and the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace subsynth {

// How a read of a whole file ended.
struct WholeFile {
    int os_error = 0;        // the errno of a failed open or read; 0 otherwise
    bool too_large = false;  // the file holds more than the bound
    //   Returns: true when the bytes are the whole file.
    [[nodiscard]] bool ok() const { return os_error == 0 && !too_large; }
};

// Reads the file at `path` whole.
//   path     in: the file; a FIFO or a pipe is read to its end.
//   limit    in: the most bytes accepted.
//   bytes    out: the file's bytes; on failure what was read before it, which
//            callers ignore.
//   Owns:    the caller owns `bytes`; the file is closed before the call returns.
//   Returns: ok(), or the errno of the open or the read (EIO for a read that
//            failed without one), or too_large.
//   Limits:  holds at most `limit` plus one stretch (64 KiB) of bytes.
[[nodiscard]] WholeFile read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                        std::vector<std::uint8_t>& bytes);

}  // namespace subsynth
