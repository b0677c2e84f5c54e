// Bank files: which patch file plays each MIDI program, as TOML read with
// toml++:
//
//   [programs]
//   0 = "piano.toml"    # the program as a file sends it, 0 to 127
//   33 = "bass.toml"
//
// The one table `programs` holds one key per program, each a file name; a
// relative name is taken from the bank file's directory by the caller. A
// faulty file gives one line as a patch file does (synth/toml/patch_file.hpp):
// its first fault in the order of the file, the key as a path, at the key
// for a program at fault and at the value for a file, the value spelled as
// the file spells it:
//
//   bank.toml:3:1: programs.200 must be a program from 0 to 127
//   bank.toml:4:5: programs.7 must be a patch file's name, got 7.0
//   bank.toml:5:1: programs.05 gives program 5 again (programs.5 gives it first)
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace subsynth {

// A bank read from a file, or the line that says why there is none.
struct ParsedBank {
    std::vector<std::pair<int, std::string>> programs;  // (program, file), in program order
    std::string error;  // "<source>:<line>:<column>: <what>" ("<source>: <what>" for bytes
                        // that are no text), empty on success
};

// Reads the TOML text of a bank file.
//   text     in: the file's contents, any bytes.
//   source   in: the name the error line gives the file, such as "bank.toml".
//   Owns:    the caller owns the result.
//   Returns: the programs, or the first fault as one line (no newline):
//            bytes that are no text ("not a bank file: it looks like a WAV
//            file"), a text that is not TOML, a key other than `programs` or a
//            `programs` that is not a table, a program that is not a whole
//            number from 0 to 127 or that is given twice, a file that is not a
//            non-empty string.
//
// Limits: never throws for any `text` except std::bad_alloc.
[[nodiscard]] ParsedBank parse_bank(std::string_view text, std::string_view source);

}  // namespace subsynth
