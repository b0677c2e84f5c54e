// The two-pole state-variable filter: low-, high-, band-pass and notch from one
// pair of integrators, in the trapezoidal (topology-preserving) form that
// stays stable however fast its cut-off moves.
//
// The analogue prototype is two integrators of gain w in a loop with damping
// k = 1/Q:
//
//   hp = x - k bp - lp,   bp = (w/s) hp,   lp = (w/s) bp
//
//   LP(s) = w^2 / D,   HP(s) = s^2 / D,   BP(s) = k w s / D,
//   notch(s) = (s^2 + w^2) / D,   D = s^2 + k w s + w^2
//
// so the low- and high-pass have gain Q at w, the band-pass (taken as k bp)
// has gain 1 at w and the notch 0. Each integrator w/s is discretised by the
// trapezoidal rule, the bilinear transform s = (1 - z^-1) / (1 + z^-1) with
// the cut-off pre-warped to g = tan(pi * fc), fc = cut-off / sample rate: the
// digital response at any f is the prototype's at s = j tan(pi * f) with
// w = g. The loop is solved for the current sample (no delay in the feedback),
// with a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2:
//
//   v3 = x - s2,   v1 = a1 s1 + a2 v3,   v2 = s2 + a2 s1 + a3 v3
//   s1 <- 2 v1 - s1,   s2 <- 2 v2 - s2
//   lp = v2,   bp = k v1,   notch = x - k v1,   hp = notch - v2
//
// each expression evaluated from left to right as written. The state s1, s2 is
// the integrators' own (twice their charge), not past outputs, so a new g at
// each sample moves the poles without the jump in stored energy that a direct
// form's redesign makes: the tests sweep the cut-off at audio rate at the
// highest Q and the output stays bounded.
#pragma once

#include <limits>
#include <span>

namespace subsynth {

// Which of the four responses a state-variable filter writes.
enum class SvfOutput {
    lowpass,   // w^2 / D: 1 at 0 Hz, Q at the cut-off, 0 at Nyquist
    highpass,  // s^2 / D: 0 at 0 Hz, Q at the cut-off, 1 at Nyquist
    bandpass,  // k w s / D: 0 at 0 Hz and Nyquist, 1 at the cut-off
    notch,     // (s^2 + w^2) / D: 1 at 0 Hz and Nyquist, 0 at the cut-off
};

// The filter between runs: the integrators' states and the coefficients of the
// last cut-off seen, so that a cut-off equal to the previous sample's (the same
// double) costs no tan() and gives the same bits as computing it afresh.
struct SvfState {
    double s1 = 0.0;  // band-pass integrator
    double s2 = 0.0;  // low-pass integrator
    // The cut-off in Hz the coefficients are for; NaN, equal to no cut-off,
    // until the first sample.
    double cutoff = std::numeric_limits<double>::quiet_NaN();
    double k = 0.0;  // 1 / Q they are for
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
};

// The range Q is held to (cut-offs are held to 1 Hz .. 0.49 * sample rate).
inline constexpr double svf_lowest_q = 0.1;
inline constexpr double svf_highest_q = 100.0;

// The next outputs of the state-variable filter: for each n in increasing
// order, the coefficients of cutoff[n] (reused when cutoff[n] is the double of
// the sample before) and one step of the equations above.
//   state        in/out: value-initialised for a filter at rest; advanced.
//   x            in: the input run.
//   cutoff       in: the cut-off of each sample in Hz; held to 1 Hz .. 0.49 *
//                sample_rate (NaN as 1 Hz).
//   Q            in: quality factor for the whole run; held to 0.1 .. 100 (NaN
//                as 0.1).
//   output       in: the response written.
//   sample_rate  in: samples per second (Hz), 1 or more.
//   y            out: the output run; may be `x` itself.
//   Owns:        writes only into the caller's `y` and the state; allocates nothing.
//   Returns:     nothing.
//   Limits: runs over the shortest of `x`, `cutoff` and `y`. A sample rate
//   below 1, or an `output` that is none of the four, writes zeros and leaves
//   the state as it was. A non-finite input
//   sample makes the state non-finite: every later output is NaN until the
//   state is value-initialised again. The only libm function called is tan().
void svf_run(SvfState& state, std::span<const double> x, std::span<const double> cutoff, double Q,
             SvfOutput output, int sample_rate, std::span<double> y);

// The whole signal through a filter at rest with one fixed cut-off: svf_run
// from a value-initialised state with cutoff[n] = `cutoff` for every n, to the
// last bit (tan() is called once).
//   x            in: the input signal.
//   cutoff       in: the cut-off in Hz, held as for svf_run.
//   Q            in: quality factor, held as for svf_run.
//   output       in: the response written.
//   sample_rate  in: samples per second (Hz), 1 or more.
//   y            out: the output signal; may be `x` itself.
//   Owns:        writes only into the caller's `y`; allocates nothing.
//   Returns:     nothing.
//   Limits: as svf_run, over the shorter of `x` and `y`.
void svf(std::span<const double> x, double cutoff, double Q, SvfOutput output, int sample_rate,
         std::span<double> y);

}  // namespace subsynth
