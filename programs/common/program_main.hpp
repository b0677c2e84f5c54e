// The main() of the four programs: each renders its preset into "<name>.wav"
// in the current directory.
//
//   <name>          writes the file; exit 0, or 1 with one line on standard
//                   error when the file cannot be written
//   <name> --help   says what the program makes; exit 0, nothing written
//   anything else   one line of usage on standard error; exit 2, nothing written
//
// SIGXFSZ is ignored, so that a file-size limit makes the write fail with
// EFBIG and the program say "File too large" instead of dying silently.
// SIGINT, SIGTERM and SIGHUP remove a named temporary of the write before they
// end the program (wavio/interrupt.hpp). A --help that cannot be printed
// whole is exit 1 with one line on standard error.
#pragma once

#include <string_view>

namespace subsynth {

// Runs the program `name` on its command line.
//   argc, argv  in: main()'s arguments.
//   name        in: a preset name (synth/presets.hpp).
//   Returns:    the exit status: 0, 1 (the file cannot be written) or 2 (usage).
int program_main(int argc, char** argv, std::string_view name);

}  // namespace subsynth
