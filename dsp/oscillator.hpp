// Oscillators: the band-limited sawtooth and the two naive waves the programs
// compute sample by sample.
//
// Band-limited sawtooth, period t0 = sample_rate / f0 samples:
//
//   pulses   out[n] += w(d) * sinc(d * pi),  d = t - n,  |d| <= 64,
//            for each pulse position t = 0, t0, t0 + t0, ... below length
//            w(d) = cos((d * 2 pi) / 257) * 0.5 + 0.5
//   mean     out[n] = out[n] - 1 / t0
//   leak     work[0] = out[0] - 0.5;  work[n] = 0.98 * work[n-1] + out[n]
//   gain     out[n] = 2.0 * work[n]
//
// Each pulse is a truncated sinc under a raised cosine (whose period, 257, is
// about twice the 129-sample span, so it is cut off near 0.503, not at 0); the
// integrator turns the train into a ramp with band-limited steps. The positions
// are accumulated by repeated addition, not computed as k * t0: the two differ
// in the last bits, and that decides whether a pulse just below `length` is
// placed (1763 pulses for 440.5 Hz over 176400 samples at 44100 Hz).
#pragma once

#include <span>

namespace subsynth {

// sin(x) / x, and exactly 1.0 where x is neither below nor above 0 (+0, -0 and
// NaN). Whole multiples of pi get no special case: sinc(pi) is about 4e-17.
//   x        in: the argument in radians, any double.
//   Returns: sin(x) / x, 1.0 at x = 0.
[[nodiscard]] double sinc(double x);

// Adds the windowed-sinc pulse train of period `t0` into out[0 .. length-1]
// and returns the number of pulses placed. A pulse at t reaches the integers n
// with t - 64 <= n <= t + 64: 129 of them when t is whole, 128 otherwise,
// visited in ascending order; out[n] = w * s + out[n].
//   t0       in: the period in samples, positive and finite.
//   length   in: the samples the train covers, from index 0.
//   out      in/out: the pulses are added into what it holds.
//   Owns:    writes only into the caller's `out`; allocates nothing.
//   Returns: the number of pulses placed, 0 or more.
//
// Limits: writes go only to indexes inside both `length` and `out`; the pulse
// positions still run up to `length`, so the samples written are the same as
// with an array of `length` elements. A `t0` below one sample or not finite
// places no pulse and returns 0: a shorter period would make a train that never
// ends in practice.
int add_pulse_train(double t0, int length, std::span<double> out);

// Fills `out` (zeros on entry: the pulses are added into it) with the
// band-limited sawtooth at f0 Hz; `work` is scratch that every call writes
// before reading, and holds the integrator's output, exactly half of `out`, on
// return. The result rises by a smooth step of about 2 at each pulse and
// overshoots beyond +-1 (about -0.974 to 1.572 at 440 Hz).
//   sample_rate  in: samples per second (Hz), positive.
//   f0           in: the fundamental in Hz, above 0 and below `sample_rate`
//                (a pulse at least every sample).
//   length       in: the number of samples to produce.
//   out          in/out: zeros on entry; the sawtooth on return.
//   work         out: scratch of `length` values; half of `out` on return.
//   Owns:        writes only into the caller's two arrays; allocates nothing.
//   Returns:     nothing.
//
// Limits: the run covers the indexes below `length` that both `out` and `work`
// hold; a `length` below 1 touches nothing. A `sample_rate` or `f0` that is
// zero, negative or not finite, or a period below one sample (`f0` above the
// sample rate), writes nothing and returns at once.
void bandlimited_sawtooth(int sample_rate, double f0, int length, std::span<double> out,
                          std::span<double> work);

// A whole period in samples: frequency_hz gives sample_rate / frequency_hz in
// floating point, truncated toward zero.
//   sample_rate   in: samples per second (Hz).
//   frequency_hz  in: the frequency in Hz, any double (see the limits).
//   Returns:      the period in whole samples, 1 to the largest int.
//
// Limits: a period below one sample (a frequency at or above the sample rate,
// zero, negative or NaN) counts as one sample, and one beyond the largest int
// as the largest int, so the conversion is always defined and a period always
// ends.
[[nodiscard]] int period_in_samples(int sample_rate, double frequency_hz);

// Naive sawtooth, not band-limited: one fixed period P = period_in_samples(
// sample_rate, f0), a phase counter m from 0, and for each n
//
//   x[n] = 1.0 - (m * 2.0) / P;   m = m + 1, back to 0 when m >= P.
//
// Each period falls in steps of 2/P from +1.0 to 1 - 2(P-1)/P; the fundamental
// is sample_rate / P (441 Hz for 440 Hz at 44100 Hz), not f0.
//   f0           in: the frequency asked for in Hz, above 0 and below
//                `sample_rate`.
//   sample_rate  in: samples per second (Hz), positive.
//   x            out: the wave, every element overwritten.
//   Owns:        writes only into the caller's `x`; allocates nothing.
//   Returns:     nothing.
void naive_sawtooth(double f0, int sample_rate, std::span<double> x);

// Triangle whose period follows a pitch track in Hz, read once per period at
// its last sample. P starts as period_in_samples(sample_rate, pitch[0]), m at
// 0, and for each n
//
//   x[n] = (m * 4.0) / P - 1.0     if P * 0.5 > m (the rising half)
//   x[n] = 3.0 - (m * 4.0) / P     otherwise;
//   m = m + 1; when m >= P: P = period_in_samples(sample_rate, pitch[n]), m = 0.
//
// Each period starts at -1.0; for an odd P the two middle samples are equal.
//   pitch        in: the frequency for each sample in Hz, above 0 and below
//                `sample_rate`.
//   sample_rate  in: samples per second (Hz), positive.
//   x            out: the wave, overwritten.
//   Owns:        writes only into the caller's `x`; allocates nothing.
//   Returns:     nothing.
//
// Limit: runs over the shorter of `pitch` and `x`.
void pitch_triangle(std::span<const double> pitch, int sample_rate, std::span<double> x);

}  // namespace subsynth
