// What the two zero-delay-feedback filters (dsp/ladder.hpp, dsp/svf.hpp) share:
// the range a cut-off is held to and the integrator gain it becomes. Internal
// to the library.
#pragma once

#include <cmath>
#include <limits>

#include "dsp/constants.hpp"

namespace subsynth::detail {

// The lowest cut-off in Hz, and the highest as a fraction of the sample rate:
// tan(pi * 0.49) is about 31.8, so the integrators' gain stays finite and
// every pole stays strictly inside the unit circle.
inline constexpr double lowest_cutoff = 1.0;
inline constexpr double highest_cutoff = 0.49;

// `hz` held to [1, 0.49 * sample_rate]: NaN and anything below 1 Hz become
// 1 Hz, then anything above the top becomes the top (so below 3 Hz of sample
// rate every cut-off is the top).
inline double held_cutoff(double hz, int sample_rate) {
    const double top = highest_cutoff * sample_rate;
    double held = hz >= lowest_cutoff ? hz : lowest_cutoff;
    if (held > top) {
        held = top;
    }
    return held;
}

// pi * fc, fc = held cut-off / sample rate: the argument integrator_gain
// takes the tangent of, finite for every `hz`.
inline double prewarp_argument(double hz, int sample_rate) {
    return pi * (held_cutoff(hz, sample_rate) / sample_rate);
}

// g = tan(pi * fc): the gain of a trapezoidal integrator pre-warped so that
// the digital response at fc is the analogue prototype's at its cut-off.
inline double integrator_gain(double hz, int sample_rate) {
    return std::tan(prewarp_argument(hz, sample_rate));
}

// The first value every cut-off cache holds: NaN equals nothing, so the first
// sample always computes its coefficients.
inline constexpr double no_cutoff = std::numeric_limits<double>::quiet_NaN();

}  // namespace subsynth::detail
