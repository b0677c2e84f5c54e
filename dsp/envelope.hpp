// Envelopes and the per-sample scalings that use them.
//
// adsr_envelope fills an attack-decay-sustain-release curve whose three moving
// segments follow exp(-5 t) over their normalised time t:
//
//   attack   e[n] = 1 - exp(n * (-5) / attack)                         0 <= n < attack
//   decay    e[n] = exp((n - attack) * (-5) / decay) * (1 - sustain) + sustain
//                                                                   attack <= n < gate
//   release  e[n] = exp((n - gate + 1) * (-5) / release) * e[gate - 1]
//                                                                     gate <= n < duration
//
// `decay` and `release` are time constants, not segment lengths: over that many
// samples the curve covers all but e^-5 (about -43.4 dB) of its way. All times
// are counts of samples. A `decay` of 0 holds `sustain` from `attack` to
// `gate` - 1; a `release` of 0 writes nothing from `gate` on, so a zero-filled
// array keeps its zeros there.
//
// The other three operations are the steps that turn an envelope into sound:
// a control track scaled into Hz, a signal shaped by an envelope and a gain,
// and the 10 ms fade that silences both ends of a sound.
#pragma once

#include <span>

namespace subsynth {

// Fills `envelope` with the attack, then the decay and sustain, then the
// release, one exp per value written. The release scales whatever the curve
// holds at `gate` - 1 once the segments before it are written, so a `gate`
// inside the attack releases from the attack's value there.
//   envelope  out: the curve, one value per sample, 0.0 to 1.0 for a `sustain`
//             in that range; overwritten from index 0 up to `duration` - 1
//             (the release segment only where `release` > 0).
//   attack    in: length of the attack in samples, 0 or more (0: the curve
//             starts at 1.0).
//   decay     in: time constant of the decay in samples, 0 or more (0: hold
//             `sustain` at once).
//   sustain   in: the level the decay falls towards, a fraction of full level.
//   release   in: time constant of the release in samples, 0 or more.
//   gate      in: the sample at which the release starts, 0 to `duration`.
//   duration  in: the samples the curve spans; the release runs from `gate` to
//             `duration` - 1.
//   Owns:     writes only into the caller's `envelope`; allocates nothing.
//   Returns:  nothing.
//
// Limits: nothing outside `envelope` is read or written, whatever `attack`,
// `gate` or `duration` say; the values inside follow the equations above as if
// the array were long enough. With `gate` below 1 there is no held value to
// release from (e[gate - 1] lies outside the array), and the release pass
// writes nothing. Callers keep `attack`, `decay` and `release` 0 or positive
// (a negative one gives no attack, or a rising curve).
void adsr_envelope(std::span<double> envelope, int attack, int decay, double sustain, int release,
                   int gate, int duration);

// The arguments of adsr_envelope after the array, kept as one value so that a
// sound description can hold its envelopes; every time a count of samples, as
// above.
struct AdsrTimes {
    int attack = 0;
    int decay = 0;
    double sustain = 1.0;
    int release = 0;
    int gate = 0;
    int duration = 0;
};

// adsr_envelope(envelope, times.attack, times.decay, times.sustain,
// times.release, times.gate, times.duration), with the same limits.
//   envelope  out: the curve, as above.
//   times     in: the six envelope arguments.
//   Owns:     writes only into the caller's `envelope`; allocates nothing.
//   Returns:  nothing.
void adsr_envelope(std::span<double> envelope, const AdsrTimes& times);

// A control track from an envelope, in place: track[n] = track[n] * depth + base
// (the product first, then the sum).
//   track    in/out: the control values, usually an envelope of 0.0 to 1.0; on
//            return the track in the unit of `base`, such as Hz.
//   depth    in: the change that a control value of 1.0 adds, in that unit.
//   base     in: the value for a control value of 0.0, in that unit.
//   Owns:    works in place on the caller's `track`; allocates nothing.
//   Returns: nothing.
void scale_track(std::span<double> track, double depth, double base);

// Shapes a signal by an envelope and a fixed gain, in place:
// y[n] = (envelope[n] * gain) * y[n]. The envelope and the gain are multiplied
// first; the other order rounds differently. Runs over the shorter of the two.
//   y         in/out: the signal, full scale at -1.0 and +1.0.
//   envelope  in: one factor per sample, usually 0.0 to 1.0.
//   gain      in: a linear factor for the whole signal.
//   Owns:     works in place on the caller's `y`; allocates nothing.
//   Returns:  nothing.
void apply_envelope(std::span<double> y, std::span<const double> envelope, double gain);

// Fades both ends of `y` linearly over 0.01 * sample_rate samples (441 at
// 44100 Hz): for each n with n < 0.01 * sample_rate, compared in floating point,
//
//   g = n / (0.01 * sample_rate);   y[n] = g * y[n];   y[L-1-n] = g * y[L-1-n]
//
// with L the length of `y`, fade-in first. The first and the last sample become
// 0. On a signal shorter than twice the fade the two ramps overlap and scale the
// shared samples twice.
//   y            in/out: the signal, faded in place at both ends.
//   sample_rate  in: samples per second (Hz), positive; the fade lasts 10 ms.
//   Owns:        works in place on the caller's `y`; allocates nothing.
//   Returns:     nothing.
//
// Limit: the loop also stops at n = L, so a signal shorter than the fade is
// faded over its own length and nothing outside `y` is touched.
void edge_fade(std::span<double> y, int sample_rate);

}  // namespace subsynth
