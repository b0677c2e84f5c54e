// How `subsynth` writes a rendered mono sound: in any of the kit's encodings
// (wavio/any.hpp's write_wav), with one channel or two equal ones.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "wavio/encoding.hpp"
#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth::command {

// The names --encoding takes, as encoding_name() spells them, in the order
// --help lists them.
//   Returns: a fresh list of the kit's five encodings.
[[nodiscard]] std::vector<std::string> encoding_names();

// Writes a mono sound in `encoding` with one or two channels; two channels
// carry the same samples, left and right equal.
//   sound     in: the sound to write.
//   encoding  in: one of the kit's five encodings.
//   channels  in: 1 or 2.
//   file      in: the file to write.
//   Owns:     reads `sound`; a stereo copy lives for the call only.
//   Returns:  the writer's status.
WavStatus write_sound(const MonoSound& sound, Encoding encoding, int channels,
                      const std::filesystem::path& file);

}  // namespace subsynth::command
