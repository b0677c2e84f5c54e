// Patch files: a patch (synth/patch.hpp) written as TOML, read with
// toml++ and checked by validate_patch(), and a patch printed back as TOML.
// docs/patches.md describes every key.
//
// A faulty file gives one line naming the place, the key, what was expected
// and what was found:
//
//   bass.toml:7:5: voice[1].filter.q must be above 0, got -1
//
// The key is a path into the file as it is written, whichever check finds the
// fault: tables by name, and the tables of an array ([[voice]],
// [[voice.oscillator]], [[voice.lfo]]) by their place in it, counted from 1, so
// that one oscillator written [[voice.oscillator]] is voice[1].oscillator[1]
// and one written [voice.oscillator] is voice[1].oscillator. The line and
// column are those of the value (of the key, for a key that is not known or
// does not apply; of its table, for a key that is missing), as toml++ records
// them, and a value the line shows is shown as the file spells it ("got 1.0",
// "got 0x80"). Keys unknown to a table, or that the chosen wave or design does
// not use, are faults, not silently ignored.
//
// Bytes that cannot be TOML text (a WAV or MIDI file, UTF-16 text, a NUL byte)
// give one line without a place:
//
//   tom.wav: not a patch file: it looks like a WAV file
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "synth/patch.hpp"

namespace subsynth {

// A patch read from a file, or the line that says why there is none.
struct ParsedPatch {
    std::optional<Patch> patch;  // a patch that validate_patch() accepts
    std::string error;           // "<source>:<line>:<column>: <what>" ("<source>: <what>" for bytes
                                 // that are no text), empty with a patch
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
