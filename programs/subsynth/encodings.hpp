// How `subsynth` writes a rendered sound: in any of the kit's encodings, a
// mono sound with one channel or two equal ones, a stereo sound (a song that
// pans) with its two, a block at a time as it is made
// (wavio/stream.hpp's WavStreamWriter), so that a sound of any length takes a
// few blocks of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wavio/encoding.hpp"

namespace subsynth::command {

// The names --encoding takes: the names of encoding_kinds (wavio/encoding.hpp),
// in the order of its rows.
//   Returns: a fresh list of the kit's encodings.
[[nodiscard]] std::vector<std::string> encoding_names();

// The same names as --help gives them, in words: "pcm8, pcm16, mulaw, alaw,
// ima_adpcm, pcm24, pcm32, float32 or float64", and a word on the aliases.
//   Returns: the text.
[[nodiscard]] std::string encoding_choices();

// The encoding an --encoding argument names, by its row's name or one of its
// aliases, in any case (encoding_called() of wavio/encoding.hpp).
//   subcommand  in: the subcommand, for the line of a refusal.
//   text        in: the argument.
//   status      out: usage_error after a refusal.
//   Returns: the encoding, or nothing after printing one line that lists the
//            names taken.
[[nodiscard]] std::optional<Encoding> encoding_argument(const std::string& subcommand,
                                                        const std::string& text, int& status);

// Checks a --channels argument.
//   subcommand  in: the subcommand, for the line of a refusal.
//   channels    in: the argument; 0 where the option may be left out.
//   status      out: usage_error after a refusal.
//   Returns: true for 1 or 2 (or 0 when `may_omit`), false after printing why.
[[nodiscard]] bool channels_argument(const std::string& subcommand, int channels, bool may_omit,
                                     int& status);

// Fills the next samples of a sound into the array it is given and returns how
// many it wrote, 0 once the sound is over.
using SoundSource = std::function<std::size_t(std::span<double>)>;
// Fills the next frames of a sound in two channels, left and right, into the
// arrays it is given (of one size) and returns how many it wrote, 0 once the
// sound is over.
using StereoSource = std::function<std::size_t(std::span<double>, std::span<double>)>;

// A rendered sound as the command writes it: its length, its rate, and how to
// start it from its first sample (once, or twice to normalise it): a mono
// source, or a stereo one when `start_stereo` is set (then `start` is unused).
struct Rendering {
    std::int64_t frames = 0;
    int sample_rate = 44100;
    std::function<SoundSource()> start;
    std::function<StereoSource()> start_stereo;
};

// Renders `sound` into `output` and reports the outcome as the command does:
// with `peak`, the sound is rendered once to find its own peak p and again to
// be written scaled, y = clamp(y * (peak / p), -peak, peak) (a silent sound as
// it is); without it, a sound beyond full scale is written clipped and one
// warning on standard error counts the clipped samples, unless the encoding
// is a float one, which keeps every sample as it is. A stereo sound is
// measured, scaled and clipped over both channels alike.
//   sound     in: the sound.
//   peak      in: the peak wanted, above 0 and at most 1, or none.
//   encoding  in: one of the kit's encodings.
//   channels  in: 1 or 2 (both channels carry the sound); a stereo sound is
//             written with 2 whatever this says.
//   output    in: the file as the user named it; "-" for standard output.
//   quiet     in: true to draw no progress line (-q); otherwise one is drawn
//             on standard error when it is a terminal and the job is long.
//   rate      in: Hz to write the sound at, resampled from its own rate
//             (programs/subsynth/resample.hpp) before it is measured or
//             scaled; 0 or the sound's own rate: as it is.
//   Owns:     a block of samples for the call; the file is written whole or,
//             on failure, abandoned as WavStreamWriter says.
//   Returns:  the exit status: 0, or 1 after one line saying why the file
//             cannot be written.
int write_rendering(const Rendering& sound, std::optional<double> peak, Encoding encoding,
                    int channels, const std::string& output, bool quiet, std::uint32_t rate);

}  // namespace subsynth::command
