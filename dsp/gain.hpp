// A gain in decibels for a stereo signal: the simplest effect, and the shape
// every effect of the kit follows.
//
//   y[n] = G[n] x[n],   G = 10^(gain_db / 20)
//
// G glides linearly to a new value over effect_ramp_s (dsp/delay_line.hpp)
// when the settings change between blocks, so a moved gain makes no click.
//
// Every effect has the same six entry points, named after its kind:
//   *_prepare(state, sample_rate)   allocates whatever the effect needs at
//                                   the longest times its settings allow;
//   *_set(state, settings)          new settings: held to their ranges; the
//                                   ones marked "smoothed" glide over
//                                   effect_ramp_s, the ones marked "stepped"
//                                   apply at the next sample;
//   *_process(state, left, right)   a block of stereo frames in place, of any
//                                   size, allocating nothing; a mono signal is
//                                   processed as the same samples in both
//                                   channels (copy it into both spans);
//   *_reset(state)                  back to the state prepare left, with the
//                                   settings last set;
//   *_tail(settings, sample_rate)   the samples after an impulse of 1.0 (the
//                                   impulse's own included) beyond which the
//                                   output stays below -96 dB (1.58e-5).
// Cutting a signal into blocks anywhere gives the same output bits. Settings
// given before prepare, or before the first sample after prepare or reset,
// apply at once.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The gain's ranges.
inline constexpr double gain_lowest_db = -96.0;
inline constexpr double gain_highest_db = 24.0;

// What the gain does.
struct GainSettings {
    double gain_db = 0.0;  // dB, -96 .. 24, smoothed
};

// The gain's state.
struct Gain {
    int sample_rate = 0;    // 0 until prepared
    GainSettings settings;  // as held
    Ramps<1> ramps;         // G
    bool started = false;   // a sample has run since prepare or reset
};

// Prepares for `sample_rate`.
//   gain         in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates nothing.
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool gain_prepare(Gain& gain, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   gain      in/out: the state.
//   settings  in: the gain.
//   Returns:  nothing.
void gain_set(Gain& gain, const GainSettings& settings);

// A block of frames in place.
//   gain   in/out: a prepared state; advanced.
//   left   in/out: the left channel.
//   right  in/out: the right channel, distinct from `left`.
//   Owns:  writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing.
void gain_process(Gain& gain, std::span<double> left, std::span<double> right);

// Back to the prepared state with the settings last set.
//   gain     in/out: the state.
//   Returns: nothing.
void gain_reset(Gain& gain);

// The gain's tail: 1 (the impulse's own sample).
//   settings     in: any.
//   sample_rate  in: any.
//   Returns:     1.
std::int64_t gain_tail(const GainSettings& settings, int sample_rate);

}  // namespace subsynth
