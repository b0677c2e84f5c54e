// The four sounds of the kit as patches: each program renders its preset, and
// `subsynth render --preset NAME` renders the same patch through the same path.
#pragma once

#include <span>
#include <string_view>

#include "synth/patch.hpp"

namespace subsynth {

// Each program's own sound as a patch value (synth/presets.cpp states each as
// the blocks and arithmetic the program runs).
//   Returns: a fresh patch that passes validate_patch(); rendered and written
//            as 16-bit mono it is the program's file, byte for byte.
[[nodiscard]] Patch lowsaw_patch();
[[nodiscard]] Patch sweepsaw_patch();
[[nodiscard]] Patch droptom_patch();
[[nodiscard]] Patch twinsaw_patch();

struct Preset {
    std::string_view name;         // the program's name, and "<name>.wav" its file
    std::string_view description;  // one line: what the sound is
    Patch (*patch)();
};

// The presets: lowsaw, sweepsaw, droptom and twinsaw, in that order (the
// order `subsynth presets` lists them in).
//   Returns: a view of a static table of four presets.
[[nodiscard]] std::span<const Preset> presets();

// The preset called `name`.
//   name     in: a preset name, such as "lowsaw".
//   Returns: the preset, or nullptr when there is none of that name.
[[nodiscard]] const Preset* find_preset(std::string_view name);

}  // namespace subsynth
