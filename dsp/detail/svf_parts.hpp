// What the state-variable filter's one-run loop (dsp/svf.cpp) and its lane
// kernel (dsp/svf_lanes.cpp) share. Internal to the library.
#pragma once

#include "dsp/svf.hpp"

namespace subsynth::detail {

// Q held to [svf_lowest_q, svf_highest_q], NaN as the lowest.
inline double held_q(double Q) {
    const double held = Q >= svf_lowest_q ? Q : svf_lowest_q;
    return held > svf_highest_q ? svf_highest_q : held;
}

}  // namespace subsynth::detail
