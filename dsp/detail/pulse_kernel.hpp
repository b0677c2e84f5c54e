// The windowed-sinc pulse of the band-limited sawtooth, shared by the
// whole-array oscillator and its stream. Internal to the library; used by
// oscillator.cpp and stream.cpp.
//
// A pulse at position t reaches the integers n with t - 64 <= n <= t + 64, and
// adds w(t - n) sinc((t - n) pi) to each (dsp/oscillator.hpp): the window's
// cosine scaled before the 0.5 is added, window times sinc, then added onto
// the sum so far.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/constants.hpp"

namespace subsynth::detail {

// A pulse reaches kernel_width / 2 = 64 samples either side of its position,
// and the raised cosine over it has a period of 2 * kernel_width + 1 = 257.
inline constexpr std::int64_t kernel_width = 128;
inline constexpr std::int64_t half_width = kernel_width / 2;
inline constexpr double window_length = 2 * kernel_width + 1;

// The first integer a pulse at t (0 or more, below 2^63) reaches: 129 of them
// when t is whole, 128 otherwise.
inline std::int64_t first_tap(double t) {
    const auto k = static_cast<std::int64_t>(t);
    return (t == static_cast<double>(k)) ? k - half_width : k - half_width + 1;
}

// The last integer a pulse at t reaches.
inline std::int64_t last_tap(double t) { return static_cast<std::int64_t>(t) + half_width; }

// sin(x) / x, and exactly 1.0 where x is neither below nor above 0: the body
// of the public sinc(), here so that the pulse loops inline it.
inline double sinc_of(double x) {
    if (!(x < 0.0) && !(x > 0.0)) {
        return 1.0;
    }
    return std::sin(x) / x;
}

// What a pulse at t adds to sample n.
inline double pulse_tap(double t, std::int64_t n) {
    const double d = t - static_cast<double>(n);
    const double s = sinc_of(d * pi);
    const double w = std::cos((d * two_pi) / window_length) * 0.5 + 0.5;
    return w * s;
}

}  // namespace subsynth::detail
