// The shape every subcommand of `subsynth` shares: it registers its options
// on the command, and runs once the command line has been parsed.
//
// Exit statuses, for every subcommand:
//   0  success
//   1  a file cannot be read or written, or holds bad content for what it is
//      ("subsynth: cannot write out.wav: ...", "cannot read in.wav: not a
//      RIFF/WAVE file")
//   2  a usage, patch or MIDI error ("subsynth: render: ..."); nothing is written
//   128 + N  ended by signal N (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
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

// Prints a usage error as one line, "subsynth: SUB: WHAT (see subsynth SUB
// --help)", or without a subcommand "subsynth: WHAT (see subsynth --help)".
//   subcommand  in: the subcommand's name, or "" for the command itself.
//   what        in: the fault, in the kit's words.
//   Returns: usage_error.
int usage(const std::string& subcommand, const std::string& what);

// The file an input argument names: "-" is standard input.
//   input    in: the argument as given.
//   Returns: "/dev/stdin" for "-", else `input`.
std::string input_file(const std::string& input);

// The file an -o argument names: "-" is standard output, which the writers
// write directly, as it streams.
//   output   in: the argument as given.
//   Returns: "/dev/stdout" for "-", else `output`.
std::string output_file(const std::string& output);

// Adds --format to a subcommand that writes a file: the container to write,
// wav, the one the kit writes, given to write it under a name of another.
//   app      in/out: the subcommand.
//   format   out: where the value goes; must outlive the parse.
void add_format_option(CLI::App& app, std::string& format);

// Checks an output argument against the one container the kit writes, WAV: a
// name the writer gives a file (a new one or a regular one it replaces) must
// end in .wav or .wave, in any case, unless --format wav is given; standard
// output ("-"), a FIFO, a device and a descriptor under /proc take the file as
// they are, whatever their names say.
//   subcommand  in: the subcommand, for the line of a refusal.
//   output      in: the argument as given.
//   format      in: the --format value, "" when it is not given.
//   status      out: usage_error after a refusal.
//   Returns: true, or false after printing one line that says why.
[[nodiscard]] bool output_argument(const std::string& subcommand, const std::string& output,
                                   const std::string& format, int& status);

// Reads and checks a patch file.
//   name     in: the file's name, as the command line gives it; "-" reads
//            standard input.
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
