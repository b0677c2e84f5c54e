// The encodings `subsynth` writes, by name: the one place that maps an
// --encoding value and a channel count onto a writer of wavio/wav.hpp.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth::command {

struct Encoding {
    std::string_view name;  // as --encoding takes it
    WavStatus (*mono)(const MonoSound&, const std::filesystem::path&);
    WavStatus (*stereo)(const StereoSound&, const std::filesystem::path&);  // nullptr: mono only
};

// Every encoding, in the order --help lists them.
//   Returns: a view of a static table.
[[nodiscard]] std::span<const Encoding> encodings();

// The encoding called `name`.
//   name     in: an --encoding value, such as "pcm16".
//   Returns: the encoding, or nullptr when there is none of that name.
[[nodiscard]] const Encoding* find_encoding(std::string_view name);

// Writes a mono sound in `encoding` with one or two channels; two channels
// carry the same samples, left and right equal.
//   sound     in: the sound to write.
//   encoding  in: a table entry; with `channels` 2 it must have a stereo writer.
//   channels  in: 1 or 2.
//   file      in: the file to write.
//   Owns:     reads `sound`; a stereo copy lives for the call only.
//   Returns:  the writer's status.
WavStatus write_sound(const MonoSound& sound, const Encoding& encoding, int channels,
                      const std::filesystem::path& file);

}  // namespace subsynth::command
