// How a MIDI channel's controllers move its notes, and which note a new one
// steals, in one place for the song renderer (synth/song.cpp) and the live
// engine (synth/live.cpp), so that a song played live and rendered offline is
// the same sound.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "synth/patch.hpp"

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

// Adds a voice's samples into both channels from `offset` on at one pair of
// factors: left[offset + n] = l * voice[n] + left[offset + n], right alike.
//   left, right  in/out: the channels, each at least offset + voice.size().
//   voice        in: the samples.
//   offset       in: the first sample of the channels written.
//   l, r         in: the factors of the voice's place (pan_gains()).
inline void mix_at_factors(std::span<double> left, std::span<double> right,
                           std::span<const double> voice, std::size_t offset, double l, double r) {
    for (std::size_t n = 0; n < voice.size(); ++n) {
        left[offset + n] = l * voice[n] + left[offset + n];
        right[offset + n] = r * voice[n] + right[offset + n];
    }
}

// The frequency voice v of a patch plays for a note whose first voice plays
// `first`: every other voice keeps its ratio to the first.
//   patch    in: the note's patch.
//   v        in: the voice, 0 for the first.
//   first    in: Hz, of the first voice.
//   Returns: Hz.
[[nodiscard]] inline double voice_frequency(const Patch& patch, std::size_t v, double first) {
    if (v == 0) return first;
    const double ratio = first / patch.voices[0].oscillator.frequency.base;
    return patch.voices[v].oscillator.frequency.base * ratio;
}

// The note whose place a note struck at `now` takes when its channel (or the
// song) is at its limit: of the notes sounding, the one released longest ago
// (the earliest gate end at or before `now`, the first of two at one sample),
// else the oldest (the first).
//   first, last  in: the notes sounding, oldest first; those for which
//                `counts` gives false are passed over.
//   now          in: the sample of the note struck.
//   counts       in: whether a note is one of the channel's sounding notes.
//   gate_end     in: a note's gate end in samples; past `now` for a note
//                still held.
//   Returns: the note chosen, or `last` when none counts.
template <class It, class Counts, class GateEnd>
[[nodiscard]] It steal_victim(It first, It last, std::int64_t now, Counts counts,
                              GateEnd gate_end) {
    It released = last;
    It oldest = last;
    for (It it = first; it != last; ++it) {
        if (!counts(*it)) continue;
        if (oldest == last) oldest = it;
        const std::int64_t end = gate_end(*it);
        if (end <= now && (released == last || end < gate_end(*released))) released = it;
    }
    return released != last ? released : oldest;
}

}  // namespace subsynth::detail
