// Oscillators: the band-limited sawtooth and the two naive waves the programs
// compute sample by sample.
//
// The band-limited sawtooth integrates a band-limited pulse train: one
// windowed-sinc pulse per period, centred on the period's exact, fractional
// start, so each step of the ramp falls between samples without the aliasing a
// sampled jump brings. With the period t0 = sample_rate / f0 samples:
//
//   pulses   p[n] = sum over t = 0, t0, t0 + t0, ... below length of
//                   w(t - n) sinc((t - n) pi),  |t - n| <= 64
//            w(d) = cos((d * 2 pi) / 257) * 0.5 + 0.5
//   sawtooth s[n] = 2 v[n],  v[0] = p[0] - 1/t0 - 0.5,
//                   v[n] = 0.98 v[n-1] + (p[n] - 1/t0)
//
// The sinc is the ideal low-pass at the Nyquist frequency, cut to 64 samples
// either side under a raised cosine whose period, 257, is about twice the
// 129-sample span, so the window is still near 0.503 where the kernel is cut.
// At 44100 Hz the kernel passes within 0.15 dB up to 21.5 kHz, is 6 dB down at
// the Nyquist frequency and at least 40 dB down from 22.6 kHz on; at 3520 Hz the
// worst alias lies 61.5 dB below the fundamental. Removing the train's mean
// 1/t0 leaves the integral with no drift; the leak of 0.98 forgets the start
// and any rounding within a few hundred samples; the 0.5 lowers the first step
// so that the ramp starts about centred on 0, not on +1; and the gain of 2
// makes each step about 2, full scale.
//
// The positions are accumulated by repeated addition, not computed as k * t0:
// the two differ in the last bits, and that decides whether a pulse just below
// `length` is placed (1763 pulses for 440.5 Hz over 176400 samples at 44100 Hz).
// Each sample sums its pulses' contributions in pulse order, and each
// contribution is window times sinc, the cosine scaled before the 0.5 is added:
// the written sound depends on each of those roundings.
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
// visited in ascending order, each getting window times sinc added onto what
// it holds (see above for why that order is kept).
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

// Naive sawtooth, not band-limited, over one fixed whole period
// P = period_in_samples(sample_rate, f0), with m = n mod P the sample within it:
//
//   x[n] = 1.0 - (m * 2.0) / P
//
// Each period falls in steps of 2/P from +1.0 to 1 - 2(P-1)/P. The product
// comes before the quotient: m * (2.0 / P) rounds differently (for 10 of the
// 100 values at P = 100), and lowsaw and sweepsaw are built on these values.
// A whole-sample period keeps every alias on a harmonic of sample_rate / P, at
// the price of the pitch: the fundamental is sample_rate / P (441 Hz for 440 Hz
// at 44100 Hz), not f0.
//   f0           in: the frequency asked for in Hz, above 0 and below
//                `sample_rate`.
//   sample_rate  in: samples per second (Hz), positive.
//   x            out: the wave, every element overwritten.
//   Owns:        writes only into the caller's `x`; allocates nothing.
//   Returns:     nothing.
void naive_sawtooth(double f0, int sample_rate, std::span<double> x);

// Triangle whose period follows a pitch track in Hz. The track is read once per
// period, at the period's last sample: the next period lasts
// period_in_samples(sample_rate, pitch[n]) when the current one ends at n (the
// first one period_in_samples(sample_rate, pitch[0])), so every period keeps
// one whole length and starts at exactly -1.0. With m the sample within a
// period of length P:
//
//   x[n] = (m * 4.0) / P - 1.0     while m < P / 2 (the rising half)
//   x[n] = 3.0 - (m * 4.0) / P     over the falling half
//
// the halves told apart by comparing P * 0.5 with m in floating point, so for
// an odd P the two middle samples are equal. Each value is formed in this order
// because droptom's file depends on its rounding.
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
