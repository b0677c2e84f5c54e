// The table of presets: see programs/common/presets.hpp.
#include "programs/common/presets.hpp"

#include <algorithm>
#include <array>

namespace subsynth::programs {
namespace {

// Keeps the presets in one constant table, which is handed out whole or searched by name. A row
// holds the function that makes its patch, not the patch itself.
constexpr std::array<Preset, 4> table{{
    {"lowsaw",
     "a 4 s 440 Hz naive sawtooth through a fixed 4000 Hz low-pass, slow attack and release",
     lowsaw_patch},
    {"sweepsaw", "a 4 s 440 Hz naive sawtooth, its low-pass falling from 1000 Hz towards 500 Hz",
     sweepsaw_patch},
    {"droptom", "a 1 s tom: a triangle falling from 160 Hz, through a resonant falling low-pass",
     droptom_patch},
    {"twinsaw", "two band-limited sawtooths at 440 Hz and 440.5 Hz that beat every 2 s",
     twinsaw_patch},
}};

}  // namespace

std::span<const Preset> presets() { return table; }

const Preset* find_preset(std::string_view name) {
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const Preset& p) { return p.name == name; });
    // The pointer leads into the static table, so it stays valid for the whole run; an unmatched
    // name gives null.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace subsynth::programs
