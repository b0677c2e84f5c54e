// Patch files as the command reads them: whole, up to 1 MiB, then checked by
// parse_patch() (synth/toml/patch_file.hpp), from a name, standard input, a
// FIFO or a pipe, or, for `play`, which reads its files again while it plays,
// from a regular file only.
#pragma once

#include <optional>
#include <string>

#include "synth/patch.hpp"

namespace subsynth::command {

// What a patch file may be.
enum class PatchOpening {
    any,      // any file that reads: standard input, a FIFO and a pipe to their end
    regular,  // a regular file, opened without blocking; anything else is refused
};

// A patch file read, or the line that says why there is none.
struct PatchRead {
    std::optional<Patch> patch;
    std::string error;  // the line without "subsynth: ", empty with a patch
    int status = 0;     // file_error or usage_error with an error, else ok
};

// Reads and checks a patch file.
//   name     in: the file's name, as the command line gives it; "-" reads
//            standard input.
//   opening  in: what the file may be.
//   Owns:    the caller owns the result.
//   Returns: the patch, or why there is none: "cannot read NAME: REASON"
//            (file_error), or the patch's fault (usage_error), a MIDI file
//            given as a patch with "; use --midi" added.
[[nodiscard]] PatchRead read_patch(const std::string& name, PatchOpening opening);

}  // namespace subsynth::command
