// What the effects' sources share: holding a setting to its range, the level
// a tail ends at, and the cutting of a block into the frames where parameters
// glide and those where they hold. Internal to the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth::detail {

// `v` held to [lo, hi]; NaN becomes lo.
inline double held(double v, double lo, double hi) {
    if (!(v >= lo)) {
        return lo;
    }
    return v > hi ? hi : v;
}

// 10^(-96/20): the level a tail ends at.
inline constexpr double tail_level = 1.5848931924611134e-05;

// Whether `sample_rate` is one the effects prepare for.
inline bool effect_rate_ok(int sample_rate) {
    return sample_rate >= effect_lowest_rate && sample_rate <= effect_highest_rate;
}

// 10^(db / 20).
inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

// Runs `moving(n)` for each frame n of [0, count) while `left` frames of a
// glide remain (the caller's ramps advance there), then `steady(first,
// count)` once for the rest: the steady frames run in a loop of their own with
// every parameter a constant, and a block cut anywhere gives the same frames
// the same values.
template <class Moving, class Steady>
void in_segments(std::size_t count, const std::int64_t& left, Moving moving, Steady steady) {
    std::size_t n = 0;
    while (n < count && left > 0) {
        moving(n);
        ++n;
    }
    if (n < count) {
        steady(n, count - n);
    }
}

// The frames a stereo block holds: the shorter of the two channels.
inline std::size_t frames_of(std::span<double> left, std::span<double> right) {
    return std::min(left.size(), right.size());
}

}  // namespace subsynth::detail
