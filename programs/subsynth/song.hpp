// `subsynth render PATCH --midi SONG.mid`: a Standard MIDI File played through
// the patch (synth/song.hpp says how every note becomes a voice),
// other patches for the channels that --patch names.
//
//   --midi FILE           the song
//   --patch CHANNEL=FILE  the patch of one MIDI channel (1 to 16), repeatable;
//                         the main patch plays every other channel
//   --program N=FILE      the patch of program N (0 to 127, as the file sends
//                         it) for the notes after a program change, before
//                         --patch and the main patch; repeatable
//   --bank FILE           a bank file (synth/toml/bank_file.hpp) of programs'
//                         patches, named relative to the bank; --program wins
//                         over a program it lists too
//   --threads N           voices rendered on N threads at once (0, the
//                         default: one per core); the file is the same for any N
//
// --normalize [PEAK] (of every render, with a song or without) is parsed here
// too. Every fault of
// the song or the options is found before anything is rendered: one line, exit
// 2 ("subsynth: song.mid: byte 57: track 1: ..."), nothing written; a file that
// cannot be read is exit 1. A song in which a channel pans is written in
// stereo, as --channels 2 asks; system messages the reader skipped are
// counted on one warning line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "programs/subsynth/encodings.hpp"
#include "synth/patch.hpp"

namespace subsynth::command {

struct SongOptions {
    std::string midi;
    std::vector<std::string> patches;   // "CHANNEL=FILE"
    std::vector<std::string> programs;  // "N=FILE"
    std::string bank;
    std::string normalize;  // the PEAK of --normalize, "" for 1
    int threads = 0;
    const CLI::Option* normalize_option = nullptr;
    const CLI::Option* threads_option = nullptr;

    // Tells whether an option that goes with --midi was given without it.
    //   Returns: true when --patch, --program, --bank or --threads is there.
    [[nodiscard]] bool given_without_midi() const;

    // The peak --normalize asks for.
    //   peak     out: the peak (1 when the option is given without one), or
    //            none when the option is not given.
    //   Returns: true, or false after printing why the option's value is not a
    //            peak above 0 and at most 1.
    [[nodiscard]] bool normalize_peak(std::optional<double>& peak) const;
};

// Adds --midi, --patch, --program, --bank, --normalize and --threads to `render`.
//   render   in/out: the render subcommand.
//   options  out: where the parsed values go; must outlive the parse.
//   Returns: nothing.
void add_song_options(CLI::App& render, SongOptions& options);

// Renders the song of `options` through `main` and writes it.
//   options   in: the song options, parsed.
//   main      in: the main patch, accepted by validate_patch().
//   encoding  in: the encoding to write.
//   channels  in: 1 or 2 (both carrying the sound); a song that pans is
//             written with 2.
//   output    in: the file to write, "-" for standard output.
//   peak      in: the peak of --normalize, or none (see write_rendering).
//   quiet     in: -q: no progress line.
//   rate      in: Hz to write at, 0 for the patch's (see write_rendering).
//   Owns:     the song, its voices and the other patches live for the call.
//   Returns:  the exit status, after printing its one line when it is not 0.
int render_song_file(const SongOptions& options, const Patch& main, Encoding encoding, int channels,
                     const std::string& output, std::optional<double> peak, bool quiet,
                     std::uint32_t rate);

}  // namespace subsynth::command
