// Patch files: a patch (synth/patch.hpp) written as TOML, read with
// toml++ and checked by validate_patch(), and a patch printed back as TOML.
// docs/patches.md describes every key.
//
// A faulty file gives one line naming the place, the key, what was expected
// and what was found:
//
//   bass.toml:7:5: voice[1].filter.q must be above 0, got -1
//
// The line and column are those of the value (of the key, for a key that is
// not known), as toml++ records them; a key that is missing points at its
// table. Keys unknown to a table, or that the chosen wave or design does not
// use, are faults, not silently ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "synth/patch.hpp"

namespace subsynth {

// A patch read from a file, or the line that says why there is none.
struct ParsedPatch {
    std::optional<Patch> patch;  // a patch that validate_patch() accepts
    std::string error;           // "<source>:<line>:<column>: <what>", empty with a patch
};

// Reads the TOML text of a patch file.
//   text     in: the file's contents, any bytes.
//   source   in: the name the error line gives the file, such as "bass.toml".
//   Owns:    the caller owns the result.
//   Returns: the patch, or the first fault as one line (no newline).
//
// Limits: never throws for any `text` except std::bad_alloc; allocates in
// proportion to the text only (nothing is rendered).
[[nodiscard]] ParsedPatch parse_patch(std::string_view text, std::string_view source);

// Writes `patch` as the TOML text of a patch file that parse_patch() reads
// back into a patch that renders the same samples: every number in its
// shortest form that reads back as the same double, times in the unit they
// were given in.
//   patch    in: a patch that validate_patch() accepts.
//   comment  in: lines put first as TOML comments ("# ..."), or empty.
//   Owns:    the caller owns the returned text.
//   Returns: the text, ending in a newline.
[[nodiscard]] std::string print_patch(const Patch& patch, std::string_view comment = {});

}  // namespace subsynth
