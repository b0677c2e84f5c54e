// Second-order (biquad) IIR filter designs and the difference equation that
// runs them.
//
//   y[n] = y[n] + b[0] x[n] + b[1] x[n-1] + ... + b[J] x[n-J]
//               - a[1] y[n-1] - ... - a[I] y[n-I]
//
//   H(z) = (b[0] + b[1] z^-1 + b[2] z^-2) / (1 + a[1] z^-1 + a[2] z^-2)
//
// The sum starts from whatever y[n] holds and takes the feed-forward terms,
// then the feedback terms, each in increasing m, with one rounding per term:
// the written sounds depend on every one of those roundings, so the order is
// part of what the equation computes. Terms with n - m < 0 are left out (the
// filter starts at rest). The state is the signals themselves (direct form I),
// so coefficients may change between samples with nothing to reset.
//
// The designs are the standard second-order analogue prototypes taken to the
// z-plane by the bilinear transform s = (1 - z^-1) / (1 + z^-1), with each
// normalised frequency fc (Hz / sample rate, strictly between 0 and 0.5)
// pre-warped to
//
//   Fc = tan(pi * fc) / (2 pi)
//
// so that the digital response at fc is the prototype's at 2 pi Fc: the
// transform compresses the whole analogue axis below Nyquist, and pre-warping
// puts the design frequency back where it was asked for. The normaliser a0 is
// held in a[0] while the other five coefficients are divided by it, and a[0]
// becomes 1.0 last. With w = 2 pi Fc / Q, P = 4 pi^2 Fc Fc and P2 = 8 pi^2 Fc Fc
// (for the two-edge designs B = (Fc2 - Fc1) 2 pi, P = 4 pi^2 Fc1 Fc2,
// P2 = 8 pi^2 Fc1 Fc2), the denominators are
//
//   a0 = w + 1 + P,   a[1] = (P2 - 2) / a0,   a[2] = (1 - w + P) / a0
//
// (B in place of w for the two-edge designs). Every expression is evaluated
// from left to right as written, each product as constant * Fc * Fc: grouping
// the same terms otherwise gives other last bits, and the sounds built on these
// filters would no longer be the same files.
//
// Callers keep 0 < fc < 0.5, Q > 0, fc1 < fc2 and g >= -1; outside that the
// coefficients are infinite, not numbers, or describe an unstable filter. The
// designs write only the three elements of `a` and of `b`.
#pragma once

#include <span>

#include "dsp/constants.hpp"  // pi, two_pi, four_pi_squared, eight_pi_squared

namespace subsynth {

// Every design below takes its frequencies first and `a`, `b` last:
//   fc, fc1, fc2  in: normalised frequencies, Hz / sample rate, strictly
//                 between 0 and 0.5: the cut-off or centre, or the two edges.
//   Q             in: quality factor, above 0; 1/sqrt(2) is the flattest pass
//                 band, more gives a resonant peak at fc.
//   g             in: gain term of the equalisers, -1 or more; linear gain 1 + g.
//   a             out: feedback coefficients, a[0] = 1.0, a[1], a[2].
//   b             out: feed-forward coefficients b[0], b[1], b[2].
//   Owns:         writes only the caller's two arrays; allocates nothing.
//   Returns:      nothing.

// Low-pass, H(s) = w^2 / (s^2 + (w/Q) s + w^2): gain 1 at 0 Hz, Q at fc, 0 at
// Nyquist. b = (P, P2, P) / a0.
void biquad_lowpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b);

// High-pass, s^2 / (s^2 + (w/Q) s + w^2): 0 at 0 Hz, Q at fc, 1 at Nyquist.
// b = (1, -2, 1) / a0.
void biquad_highpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b);

// Band-pass between the edges fc1 < fc2, B s / (s^2 + B s + w1 w2): 0 at 0 Hz
// and Nyquist, 1 at the centre (tan(pi f0)^2 = tan(pi fc1) tan(pi fc2)),
// 1/sqrt(2) at both edges. b = (B, 0, -B) / a0, b[1] the constant 0.0.
void biquad_bandpass(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b);

// Band-stop between fc1 < fc2, (s^2 + w1 w2) / (s^2 + B s + w1 w2): 1 at 0 Hz
// and Nyquist, 0 at the centre, 1/sqrt(2) at both edges.
// b = (P + 1, P2 - 2, P + 1) / a0.
void biquad_bandstop(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b);

// Resonator, (w/Q) s / (s^2 + (w/Q) s + w^2): 0 at 0 Hz and Nyquist, 1 at fc.
// b = (w, 0, -w) / a0, b[1] the constant 0.0.
void biquad_resonator(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b);

// Notch, (s^2 + w^2) / (s^2 + (w/Q) s + w^2): 1 at 0 Hz and Nyquist, 0 at fc.
// b = (P + 1, P2 - 2, P + 1) / a0.
void biquad_notch(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b);

// The equalisers take a gain term g: linear gain G = 1 + g (g = 0 is flat) and
// k = sqrt(1 + g). The shelves form k w as sqrt(1 + g) * 2 * pi * Fc / Q, from
// left to right.
//
// Both shelves have gain sqrt(G + (G - 1)^2 Q^2) at fc, which is k = sqrt(G)
// only in the limit of small Q (1.58 for g = 1 and Q = 1/sqrt(2)).
//
// Low shelf, (s^2 + k (w/Q) s + G w^2) / (s^2 + (w/Q) s + w^2): G at 0 Hz, 1 at
// Nyquist. b = (k w + 1 + P G, P2 G - 2, 1 - k w + P G) / a0.
void biquad_low_shelf(double fc, double Q, double g, std::span<double, 3> a,
                      std::span<double, 3> b);

// High shelf, (G s^2 + k (w/Q) s + w^2) / (s^2 + (w/Q) s + w^2): 1 at 0 Hz, G
// at Nyquist. b = (k w + G + P, P2 - 2 G, G - k w + P) / a0.
void biquad_high_shelf(double fc, double Q, double g, std::span<double, 3> a,
                       std::span<double, 3> b);

// Peaking, (s^2 + G (w/Q) s + w^2) / (s^2 + (w/Q) s + w^2): 1 at 0 Hz and
// Nyquist, G at fc. b = (w G + 1 + P, P2 - 2, 1 - w G + P) / a0.
void biquad_peaking(double fc, double Q, double g, std::span<double, 3> a, std::span<double, 3> b);

// Computes output n of the difference equation, adding into y[n] whatever it
// holds: feed-forward terms m = 0..J, then feedback terms m = 1..I, reading the
// inputs x[n-m] and the finished outputs y[n-m]. a[0] is never read.
//   n        in: the index of the output to compute, 0 or more.
//   x        in: the input signal.
//   y        in/out: the output signal, computed in place (see above).
//   a        in: feedback coefficients; a[1] .. a[I] are read.
//   b        in: feed-forward coefficients; b[0] .. b[J] are read.
//   I, J     in: feedback and feed-forward order, 2 for a biquad.
//   Owns:    reads and writes only the caller's arrays; allocates nothing.
//   Returns: nothing.
//
// Limits: an `n` outside `x` or `y` writes nothing; terms beyond the elements
// that `a` and `b` hold are left out, as are those with n - m < 0.
void iir_step(std::span<const double> x, std::span<double> y, int n, std::span<const double> a,
              std::span<const double> b, int I, int J);

// Runs the difference equation over n = 0 .. length-1 (iir_step for each n in
// increasing order). `y` must hold zeros on entry for a filter at rest; any
// other values are the starting point of every sum and reach later outputs
// through the feedback. `x` and `y` are distinct arrays.
//   length   in: the number of outputs to compute, from index 0.
//   x        in: the input signal.
//   y        in/out: the output signal, computed in place (see above).
//   a        in: feedback coefficients; a[1] .. a[I] are read.
//   b        in: feed-forward coefficients; b[0] .. b[J] are read.
//   I, J     in: feedback and feed-forward order, 2 for a biquad.
//   Owns:    reads and writes only the caller's arrays; allocates nothing.
//   Returns: nothing.
//
// Limits: the run stops at the end of the shorter of `x` and `y`, and orders
// beyond what `a` and `b` hold are cut to them (as in iir_step). A `length` of
// 0 or less writes nothing; `I` below 1 adds no feedback, `J` below 0 no
// feed-forward.
void iir_apply(std::span<const double> x, std::span<double> y, int length,
               std::span<const double> a, std::span<const double> b, int I, int J);

// Time-varying low-pass: for each n in increasing order, designs
// biquad_lowpass(cutoff[n] / sample_rate, Q) and computes output n with it
// (iir_step, I = J = 2). The outputs y[n-1] and y[n-2] that the feedback reads
// were made with earlier coefficients; nothing is compensated when the
// coefficients change. `y` must hold zeros on entry.
//   x            in: the input signal.
//   y            in/out: the output signal, zeros on entry.
//   cutoff       in: the cut-off for each sample in Hz, strictly between 0 and
//                half the sample rate.
//   sample_rate  in: samples per second (Hz), positive.
//   Q            in: quality factor for every sample, above 0.
//   Owns:        reads and writes only the caller's arrays; allocates nothing.
//   Returns:     nothing.
//
// Limit: runs over the shortest of `x`, `y` and `cutoff`.
void lowpass_sweep(std::span<const double> x, std::span<double> y, std::span<const double> cutoff,
                   int sample_rate, double Q);

}  // namespace subsynth
