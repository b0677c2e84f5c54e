// How a note of a patch is played, in one place for the song's plan
// (synth/song.cpp) and the live engine (synth/live.cpp), so that a note played
// live and the same note rendered offline are one sound: its pitch from its
// key, its level from its velocity, the voices' pitches, the check that every
// voice can sound it, the tail after its gate, the fade of a voice cut short
// and the note a new one steals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "synth/patch.hpp"
#include "synth/song.hpp"

namespace subsynth::detail {

// The pitch of a key: tuning * 2^((key - 69) / 12), the patch's A4 at 69.
//   patch    in: the note's patch.
//   key      in: the MIDI key, 0..127.
//   Returns: Hz, of the patch's first voice.
[[nodiscard]] inline double key_frequency(const Patch& patch, int key) {
    return patch.tuning * std::pow(2.0, (key - 69) / 12.0);
}

// A note's level from its velocity: (velocity / 127)^velocity_curve, exactly
// velocity / 127 for the curve of 1.
//   patch     in: the note's patch.
//   velocity  in: 1..127.
//   Returns:  the factor on every voice's gain.
[[nodiscard]] inline double note_level(const Patch& patch, int velocity) {
    const double v = velocity / 127.0;
    const double curve = patch.play.velocity_curve;
    return curve == 1.0 ? v : std::pow(v, curve);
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

// A voice that cannot sound a note: its place in the patch and the pitch.
struct BadPitch {
    std::size_t voice = 0;
    double hz = 0.0;
};

// The first voice of a note whose pitch, at either end of a sweep, is not
// strictly between 0 and half the sample rate.
//   patch    in: the note's patch.
//   first    in: Hz, of the first voice.
//   Returns: that voice and pitch, or nothing when every voice sounds it.
[[nodiscard]] inline std::optional<BadPitch> bad_pitch(const Patch& patch, double first) {
    const double nyquist = patch.sample_rate / 2.0;
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        const Control& pitch = patch.voices[v].oscillator.frequency;
        const double f = voice_frequency(patch, v, first);
        const double swept_end = pitch.swept ? f + pitch.depth * (f / pitch.base) : f;
        for (const double hz : {f, swept_end}) {
            if (!(hz > 0.0 && hz < nyquist)) return BadPitch{v, hz};
        }
    }
    return std::nullopt;
}

// The samples after the gate until the amplitude release exp(-5 n / release)
// falls below 2^-16 of its level: the longest over the patch's voices of
// ceil(release * 16 ln 2 / 5).
//   patch    in: the note's patch.
//   Returns: samples, 0 or more.
[[nodiscard]] inline std::int64_t tail_of(const Patch& patch) {
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        if (!voice.envelope) continue;
        const double release = to_samples(voice.envelope->release, patch.sample_rate);
        tail = std::max(tail, static_cast<std::int64_t>(std::ceil(release * per_release)));
    }
    return tail;
}

// The samples of the fade of a voice cut short: cut_fade_seconds at the rate,
// rounded up, at least 1.
//   sample_rate  in: Hz.
//   Returns:     samples, 1 or more.
[[nodiscard]] inline int cut_fade_samples(int sample_rate) {
    return std::max(1, static_cast<int>(std::ceil(cut_fade_seconds * sample_rate)));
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
