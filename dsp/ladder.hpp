// The four-pole resonant low-pass of the transistor-ladder kind: 24 dB per
// octave above its cut-off, resonance up to self-oscillation, an optional
// saturating drive, in a zero-delay-feedback form that stays stable however
// fast its cut-off moves.
//
// The analogue prototype is four equal one-pole low-passes in a row with the
// last one's output fed back, inverted, to the first one's input through a
// saturation:
//
//   dy1/dt = w (sat(x - k y4) - y1),   dyi/dt = w (y(i-1) - yi),  i = 2, 3, 4
//
// With sat(v) = v its response is H(s) = G^4 / (1 + k G^4), G = w / (s + w):
// gain 1 / (1 + k) at 0 Hz, falling 24 dB per octave well above w, and at
// k = 4 a pair of poles on the imaginary axis at s = +/- j w, so the filter
// rings at its cut-off without decay (the edge of self-oscillation).
// Resonance r gives k = 4 r; drive d > 0 gives sat(v) = tanh(d v) / d, of
// slope 1 at 0 and never beyond +/- 1/d, so drive sets the level at which the
// feedback saturates, not the gain; d = 0 is the linear filter.
//
// Each one-pole is discretised by the trapezoidal rule with the cut-off
// pre-warped, g = tan(pi * fc), fc = cut-off / sample rate, G = g / (1 + g),
// b = 1 / (1 + g), each stage with a state s (twice its integrator's charge):
//
//   y = G u + b s,   s <- 2 y - s
//
// and the loop is solved for the current sample (no delay in the feedback).
// Given the first stage's input u, the stages' outputs are
//
//   yi = G^i u + b Ri,   R1 = s1,   Ri = G R(i-1) + si
//
// (each from u directly, not from the stage before, so that the four are
// independent of one another), and with S = b R4 the fourth is solved as
//
//   linear:  y4 = (G^4 x + S) / (1 + k G^4)
//   drive:   y4 = (G^4 p x + S) / (1 + k p G^4)
//
// where p = sat(v) / v from the sample before (1 at rest and after v = 0), the
// saturation's slope through the origin at the last operating point. Then
// v = x - k y4, u = sat(v), the four yi from u and the states updated; the
// output is y4 from u. The powers of G are ((G G) G) G and its prefixes, the
// linear denominator is taken as a multiplication by its reciprocal, and every
// other expression is evaluated from left to right as written. The linear
// filter's digital response at any f is the prototype's at s = j tan(pi * f)
// with w = g: its self-oscillation lies at the cut-off itself. With drive the
// first stage's input never exceeds 1/d, and every stage is a trapezoidal
// one-pole whose state contracts by |1 - g| / (1 + g) < 1 each sample, so the
// output is bounded for every finite input and every track of cut-offs.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace subsynth {

// The filter between runs: the four stages' states, the saturation's slope of
// the last sample and the coefficients of the last cut-off seen, so that a
// cut-off equal to the previous sample's (the same double) costs no tan() and
// gives the same bits as computing it afresh.
struct LadderState {
    std::array<double, 4> s{};  // the stages' states, input side first
    double slope = 1.0;         // sat(v) / v of the last sample
    // The cut-off in Hz the coefficients are for; NaN, equal to no cut-off,
    // until the first sample.
    double cutoff = std::numeric_limits<double>::quiet_NaN();
    double k = 0.0;        // the feedback they are for
    double g = 0.0;        // the integrator gain of the cut-off
    double G = 0.0;        // g / (1 + g)
    double b = 0.0;        // 1 / (1 + g)
    double G2 = 0.0;       // G G
    double G3 = 0.0;       // (G G) G
    double G4 = 0.0;       // ((G G) G) G
    double inverse = 0.0;  // 1 / (1 + k G4), for the linear filter
    // The samples filtered since rest, and the cut-off of the first: the
    // index and the curve by which the calling thread's memo keeps g.
    std::int64_t n = 0;
    double first = 0.0;
};

// The held ranges of resonance and drive (cut-offs are held to 1 Hz .. 0.49 *
// sample rate). Resonance 1 is k = 4, the edge of self-oscillation; with a
// drive of at least ladder_least_drive_beyond_edge it may go on to 1.25
// (k = 5), where the filter self-oscillates at a level set by the saturation.
// That level is that of the first stage's input, which sat() keeps within
// +/- 1/d, so it grows as the drive shrinks: without drive a linear filter
// beyond the edge grows without bound, and a drive near 0 only moves the
// bound out of reach. Below the least drive, resonance is held to 1.
inline constexpr double ladder_edge_resonance = 1.0;
inline constexpr double ladder_highest_resonance = 1.25;
inline constexpr double ladder_highest_drive = 10.0;
inline constexpr double ladder_least_drive_beyond_edge = 0.25;

// The highest resonance a drive admits.
//   drive    in: the drive, as held (0 .. 10).
//   Returns: ladder_highest_resonance for a drive of at least
//            ladder_least_drive_beyond_edge, ladder_edge_resonance for any
//            other (NaN too).
[[nodiscard]] constexpr double ladder_resonance_limit(double drive) {
    return drive >= ladder_least_drive_beyond_edge ? ladder_highest_resonance
                                                   : ladder_edge_resonance;
}

// The next outputs of the ladder: for each n in increasing order, the
// coefficients of cutoff[n] (reused when cutoff[n] is the double of the sample
// before) and one step of the equations above.
//   state        in/out: value-initialised for a filter at rest; advanced.
//   x            in: the input run.
//   cutoff       in: the cut-off of each sample in Hz; held to 1 Hz .. 0.49 *
//                sample_rate (NaN as 1 Hz).
//   resonance    in: 0 .. 1 (k = 4 * resonance) for the whole run; held to 0 ..
//                ladder_resonance_limit(drive): 1.25 with a drive of 0.25 or
//                more, 1 with less (NaN as 0).
//   drive        in: 0 for the linear filter, above 0 for sat(v) = tanh(d v)
//                / d; held to 0 .. 10 (NaN as 0).
//   sample_rate  in: samples per second (Hz), 1 or more.
//   y            out: the output run; may be `x` itself.
//   Owns:        writes only into the caller's `y`, the state and the calling
//                thread's memo of pre-warps: the held cut-off and g for each
//                sample index from the filter's first sample (state.n), for
//                each first cut-off and sample rate, kept in blocks of 1024
//                indexes as the runs meet them. The blocks of all threads
//                together hold at most 16 MiB with the swept biquads' designs
//                (biquad_sweep_run, dsp/stream.hpp); when none is left a thread
//                reuses a block of its own that has gone unread the longest,
//                or keeps nothing more (kept only where memory can be had,
//                and never on a thread that keeps no values,
//                keep_values_on_this_thread() of dsp/stream.hpp). A kept g is
//                used only for a sample whose held cut-off is its very bits
//                (tan's argument is a function of it and the rate), so every
//                g is the double tan() gives.
//   Returns:     nothing.
//   Limits: runs over the shortest of `x`, `cutoff` and `y`. A sample rate
//   below 1 writes zeros and leaves the state as it was. The linear filter at
//   resonance 1 has two poles on the unit circle: it rings without decay, and
//   an input held at exactly the cut-off grows its output without bound; with
//   drive every output is bounded. A non-finite input sample makes the state
//   non-finite: every later output is NaN until the state is value-initialised
//   again. The libm functions called are tan() and, with drive, tanh().
void ladder_run(LadderState& state, std::span<const double> x, std::span<const double> cutoff,
                double resonance, double drive, int sample_rate, std::span<double> y);

// One filter's run for ladder_run_pair: ladder_run's arguments but the rate.
struct LadderRun {
    LadderState* state = nullptr;
    std::span<const double> x;
    std::span<const double> cutoff;
    double resonance = 0.0;
    double drive = 0.0;
    std::span<double> y;
};

// Two ladders' runs at once: the same outputs and states, to the last bit, as
// ladder_run(first) followed by ladder_run(second), each sample of each
// computed by the same operations in the same order; the two filters' chains
// of dependent steps are interleaved so that each runs in the other's waits.
//   first, second  in/out: the two runs, each as ladder_run's arguments (its
//                  state advanced, its `y` written); the two states and the
//                  two outputs must be distinct, and neither `y` may be the
//                  other run's `x` or `cutoff`.
//   sample_rate    in: samples per second (Hz) of both, 1 or more.
//   Owns:          as ladder_run, for each run.
//   Returns:       nothing.
//   Limits: as ladder_run for each, each over its own shortest array; a pair
//   of which one has drive and the other none runs one after the other.
void ladder_run_pair(const LadderRun& first, const LadderRun& second, int sample_rate);

// The whole signal through a ladder at rest with one fixed cut-off: ladder_run
// from a value-initialised state with cutoff[n] = `cutoff` for every n, to the
// last bit (tan() is called once).
//   x            in: the input signal.
//   cutoff       in: the cut-off in Hz, held as for ladder_run.
//   resonance    in: as for ladder_run.
//   drive        in: as for ladder_run.
//   sample_rate  in: samples per second (Hz), 1 or more.
//   y            out: the output signal; may be `x` itself.
//   Owns:        writes only into the caller's `y`; allocates nothing.
//   Returns:     nothing.
//   Limits: as ladder_run, over the shorter of `x` and `y`.
void ladder(std::span<const double> x, double cutoff, double resonance, double drive,
            int sample_rate, std::span<double> y);

}  // namespace subsynth
