// The one render path of the kit: every program, preset and patch file becomes
// sound here, voice by voice, in the order the blocks run.
//
//   per voice   x = oscillator (naive sawtooth, band-limited sawtooth, or the
//                   triangle following its pitch track)
//               y = filter(x): one design and iir_apply, or biquad_sweep with
//                   the tracks e[n] * depth + base; no filter: y = x
//               y[n] = (e[n] * gain) * y[n]        (apply_envelope)
//   mix         mix = voice 1;  mix[n] = voice_k[n] + mix[n] for k = 2, 3, ...
//   fade        edge_fade(mix) when the patch asks for it
//
// The voices are added one at a time in patch order: with three or more, a
// different order would round the sums differently. Every envelope of a voice
// spans the sound's length; its gate is the patch's, or the sound's end when
// it states none.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "synth/patch.hpp"
#include "wavio/sound.hpp"

namespace subsynth {

// What a caller may change in a voice when it plays it as one note.
struct VoiceOverrides {
    // Hz: replaces a fixed oscillator frequency; a swept pitch has its base and
    // depth scaled by frequency / base, so the sweep keeps its shape.
    std::optional<double> frequency;
    // A factor on the voice's gain: the gain becomes gain * level.
    double level = 1.0;
    // Samples: replaces the gate of every envelope of the voice.
    std::optional<int> gate;
};

// Renders one voice of `patch` on its own.
//   voice        in: a voice of a patch that validate_patch() accepted.
//   sample_rate  in: the patch's sample rate, Hz.
//   length       in: the samples to render, 0 or more; the envelopes span it.
//   overrides    in: changes for this rendering; by default none.
//   Owns:        the caller owns the returned array.
//   Returns:     `length` samples.
//
// Limits: an override frequency is checked by nobody: keep it above 0 and
// below half the sample rate, and a gate from 0 to `length`. Throws
// std::bad_alloc when the arrays cannot be allocated.
[[nodiscard]] std::vector<double> render_voice(const Voice& voice, int sample_rate, int length,
                                               const VoiceOverrides& overrides = {});

// Adds a rendered voice into a mix from sample `offset` on:
// mix[offset + n] = voice[n] + mix[offset + n].
//   mix      in/out: the sum so far.
//   voice    in: the samples to add.
//   offset   in: where the voice starts in the mix, in samples.
//   Owns:    works in place on the caller's `mix`; allocates nothing.
//   Returns: nothing.
//
// Limit: what would fall beyond the end of `mix` is left out.
void mix_voice(std::span<double> mix, std::span<const double> voice, std::size_t offset);

// Renders a whole patch: its voices mixed in order, then the edge fade.
//   patch    in: a patch that validate_patch() accepted.
//   Owns:    the caller owns the returned record.
//   Returns: the sound: the patch's sample rate, 16 bits per sample, its
//            length in samples.
//
// Limit: throws std::bad_alloc when the arrays cannot be allocated.
[[nodiscard]] MonoSound render_patch(const Patch& patch);

}  // namespace subsynth
