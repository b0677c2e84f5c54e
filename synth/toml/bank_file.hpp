// Bank files: which patch file plays each MIDI program, as TOML read with
// toml++:
//
//   [programs]
//   0 = "piano.toml"    # the program as a file sends it, 0 to 127
//   33 = "bass.toml"
//
// The one table `programs` holds one key per program, each a file name; a
// relative name is taken from the bank file's directory by the caller. A
// faulty file gives one line as a patch file does:
//
//   bank.toml:3:1: programs.200 must be a program from 0 to 127
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace subsynth {

// A bank read from a file, or the line that says why there is none.
struct ParsedBank {
    std::vector<std::pair<int, std::string>> programs;  // (program, file), in program order
    std::string error;  // "<source>:<line>:<column>: <what>", empty on success
};

// Reads the TOML text of a bank file.
//   text     in: the file's contents, any bytes.
//   source   in: the name the error line gives the file, such as "bank.toml".
//   Owns:    the caller owns the result.
//   Returns: the programs, or the first fault as one line (no newline): a
//            text that is not TOML, a key other than `programs` or a
//            `programs` that is not a table, a program that is not a whole
//            number from 0 to 127, a file that is not a non-empty string.
//
// Limits: never throws for any `text` except std::bad_alloc.
[[nodiscard]] ParsedBank parse_bank(std::string_view text, std::string_view source);

}  // namespace subsynth
