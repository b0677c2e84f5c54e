// The shape every subcommand of `subsynth` shares: it registers its options
// on the command, and runs once the command line has been parsed.
//
// Exit statuses, for every subcommand:
//   0  success
//   1  a file cannot be read or written ("subsynth: cannot write out.wav: ...")
//   2  a usage or patch error; nothing is written
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "synth/patch.hpp"

namespace subsynth::command {

inline constexpr int ok = 0;
inline constexpr int file_error = 1;
inline constexpr int usage_error = 2;

// A registered subcommand and what runs when the command line names it.
struct Subcommand {
    CLI::App* app;
    std::function<int()> run;
};

// Prints "subsynth: <message>" as one line on standard error.
//   message  in: what went wrong, without a final newline.
//   status   in: the exit status to return.
//   Returns: `status`.
int fail(const std::string& message, int status);

// The file an -o argument names: "-" is standard output, which the writers
// write directly, as it streams.
//   output   in: the argument as given.
//   Returns: "/dev/stdout" for "-", else `output`.
std::string output_file(const std::string& output);

// Reads and checks a patch file.
//   name     in: the file's name, as the command line gives it.
//   status   out: on failure, the exit status of the line printed.
//   Returns: the patch, or nothing after printing why: "cannot read NAME:
//            REASON" (status 1) or the patch's fault (status 2).
std::optional<Patch> read_patch_file(const std::string& name, int& status);

// The subcommands: `render` (render.cpp), `presets` (presets.cpp), `info`
// (info.cpp) and `convert` (convert.cpp).
//   command  in/out: the `subsynth` app; each adds its subcommand to it.
//   Returns: the subcommand registered.
Subcommand add_render(CLI::App& command);
Subcommand add_presets(CLI::App& command);
Subcommand add_info(CLI::App& command);
Subcommand add_convert(CLI::App& command);
// `play` (play.cpp), built when libjack is found.
Subcommand add_play(CLI::App& command);

}  // namespace subsynth::command
