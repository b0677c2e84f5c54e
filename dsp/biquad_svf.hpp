// Every biquad design of dsp/biquad.hpp in the state-variable form: the same
// transfer function at fixed frequencies, in a form that stays bounded
// however fast its frequencies move, for a filter whose cut-off an LFO moves.
//
// Each design's prototype has the denominator s^2 + (w/Q) s + w^2, w = 2 pi Fc
// = tan(pi fc) after the pre-warp (for the two-edge designs w^2 = w1 w2 and
// w/Q = B = w2 - w1, the centre w = sqrt(w1 w2) and k = B / w). With s' = s / w
// and k = 1/Q every prototype is
//
//   H = (n2 s'^2 + n1 s' + n0) / (s'^2 + k s' + 1)
//
//   design             n2          n1          n0
//   lowpass            0           0           1
//   highpass           1           0           0
//   bandpass           0           k           0      (the edges' k)
//   bandstop           1           0           1      (the edges' k)
//   resonator          0           k           0
//   notch              1           0           1
//   low_shelf          1           sqrt(G) k   G      G = 1 + g
//   high_shelf         G           sqrt(G) k   1
//   peaking            1           G k         1
//
// The two integrators of dsp/svf.hpp's filter, with g = w and the same k,
// give hp = s'^2/D, bp = s'/D and lp = 1/D of one input through the bilinear
// transform s = (1 - z^-1) / (1 + z^-1), and H = n2 hp + n1 bp + n0 lp. With
// hp = x - k bp - lp, each output is formed as
//
//   y = cx x + cb bp + cl lp,  cx = n2,  cb = n1 - n2 k,  cl = n0 - n2
//
// (G - 1 as g itself, the shelves' sqrt(G) as sqrt(1 + g)), so
// that the response at fixed frequencies is the design's own, the bilinear
// image of the same prototype, up to rounding. The state is the integrators'
// charges, not past outputs: a new g or k moves the poles without the jump in
// stored energy a direct form's redesign makes. The continuous loop loses
// energy at every w(t) for k >= 0 (d/dt (bp^2 + lp^2) = -2 w k bp^2 without
// input), and the trapezoidal rule keeps that for each step's g and k, so the
// state stays bounded for any track of frequencies.
#pragma once

#include <span>

#include "dsp/sweep.hpp"

namespace subsynth {

// The filter between runs: the two integrators' states (twice their
// charges), band-pass first.
struct BiquadSvfState {
    double s1 = 0.0;
    double s2 = 0.0;
};

// The next outputs of a design in the state-variable form: for each n in
// increasing order, the integrators' gain and damping of frequency[n] (and
// upper[n]) and one step of the loop of dsp/svf.hpp, the output mixed as
// above.
//   state        in/out: value-initialised for a filter at rest; advanced.
//   x            in: the input run.
//   y            out: the output run; may be `x` itself.
//   frequency    in: Hz for each sample (the lower edge of the two-edge
//                designs); held to 1 Hz .. 0.49 * sample_rate (NaN as 1 Hz).
//   upper        in: the upper edge in Hz for each sample, two-edge designs
//                only (an empty span will do for the others). The two edges
//                are held together: a pair beyond 0.49 * sample_rate or below
//                1 Hz moves by one factor, keeping its ratio (and so its
//                damping); an upper edge at or below the lower one gives k = 0.
//   sample_rate  in: samples per second (Hz), 1 or more.
//   shape        in: the design and its fixed Q (above 0) and g (-1 or more).
//   Owns:        writes only into the caller's `y` and the state; allocates
//                nothing.
//   Returns:     nothing.
//   Limits: runs over the shortest of `x`, `y`, `frequency` and, for the
//   two-edge designs, `upper`. A sample rate below 1 writes zeros and leaves
//   the state as it was. A non-finite input sample makes the state
//   non-finite: every later output is NaN until the state is
//   value-initialised again. The libm functions called are tan() and sqrt().
void biquad_svf_run(BiquadSvfState& state, std::span<const double> x, std::span<double> y,
                    std::span<const double> frequency, std::span<const double> upper,
                    int sample_rate, const BiquadShape& shape);

}  // namespace subsynth
