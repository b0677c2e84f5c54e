// The constants of the noises (dsp/noise.hpp) that their one-run functions
// (dsp/noise.cpp) and their lane kernels (dsp/noise_lanes.cpp) share.
// Internal to the library.
#pragma once

#include <array>

namespace subsynth::detail {

// 2^-52: the step of random_uniform's values.
inline constexpr double uniform_step = 0x1p-52;

// The pink sections' poles and zeros, in cascade order.
struct Section {
    double pole;
    double zero;
};
inline constexpr std::array<Section, 7> pink_sections{{
    {0.999498, 0.998973},
    {0.998691, 0.997904},
    {0.995906, 0.992856},
    {0.986868, 0.973274},
    {0.953916, 0.930329},
    {0.863782, 0.679950},
    {0.320784, -0.040426},
}};

}  // namespace subsynth::detail
