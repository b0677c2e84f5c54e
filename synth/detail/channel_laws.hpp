// How a MIDI channel's controllers move its notes, in one place for the song
// renderer (synth/song.cpp) and the live engine (synth/live.cpp), so that a
// song played live and rendered offline is the same sound.
#pragma once

#include <algorithm>
#include <cmath>

namespace subsynth::detail {

// The pitch factor of a 14-bit bend (-8192 to 8191) over a range in cents:
// below the centre range * value / 8192, above it range * value / 8191, so
// that both ends reach the whole range; the centre is exactly 1.
//   value        in: the bend, -8192 to 8191.
//   range_cents  in: the channel's bend range (RPN 0), in cents.
//   Returns:     2^(cents / 1200).
[[nodiscard]] inline double bend_factor(int value, int range_cents) {
    if (value == 0) return 1.0;
    const double cents =
        value < 0 ? range_cents * (value / 8192.0) : range_cents * (value / 8191.0);
    return std::exp2(cents / 1200.0);
}

// The channel's level from volume (controller 7) and expression (11):
// (v / 127)^2 (e / 127)^2, each squared as a product, 1 at 127 and 127.
//   volume, expression  in: 0 to 127.
//   Returns:            the factor, 0 to 1.
[[nodiscard]] inline double level_factor(int volume, int expression) {
    const double v = volume / 127.0;
    const double e = expression / 127.0;
    return (v * v) * (e * e);
}

// The place of a pan controller (10): p = clamp((v - 64) / 63, -1, 1).
//   value    in: 0 to 127.
//   Returns: p, -1 (hard left) to 1 (hard right), 0 at 64.
[[nodiscard]] inline double pan_position(int value) {
    return std::clamp((value - 64) / 63.0, -1.0, 1.0);
}

}  // namespace subsynth::detail
