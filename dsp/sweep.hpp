// Every biquad design by name, and its time-varying form: a filter redesigned
// at every sample from frequency tracks in Hz.
//
// biquad_design dispatches one of the nine designs of dsp/biquad.hpp from a
// BiquadShape, the parameters that stay fixed while the frequencies move.
// biquad_sweep is the counterpart of lowpass_sweep for every design: for each n
// in increasing order it designs the shape at frequency[n] / sample_rate (and,
// for the two-edge designs, upper[n] / sample_rate) and computes output n with
// those coefficients (iir_step, I = J = 2). The outputs y[n-1], y[n-2] that the
// feedback reads were made with earlier coefficients and are used as they
// stand (direct form I); with the low-pass design the result is lowpass_sweep's
// to the last bit, and with a constant track it is one design followed by
// iir_apply.
#pragma once

#include <span>

namespace subsynth {

// The nine designs of dsp/biquad.hpp.
enum class BiquadDesign {
    lowpass,
    highpass,
    bandpass,  // two edges
    bandstop,  // two edges
    resonator,
    notch,
    low_shelf,   // with a gain term
    high_shelf,  // with a gain term
    peaking,     // with a gain term
};

// Tells whether `design` is given by two edges (fc1 < fc2) rather than by a
// frequency and Q.
//   design   in: any design.
//   Returns: true for the band-pass and the band-stop.
[[nodiscard]] constexpr bool has_edges(BiquadDesign design) {
    return design == BiquadDesign::bandpass || design == BiquadDesign::bandstop;
}

// Tells whether `design` takes the gain term g of the equalisers.
//   design   in: any design.
//   Returns: true for both shelves and the peaking design.
[[nodiscard]] constexpr bool has_gain_term(BiquadDesign design) {
    return design == BiquadDesign::low_shelf || design == BiquadDesign::high_shelf ||
           design == BiquadDesign::peaking;
}

// The fixed part of a design: which one, its Q and its gain term. Fields a
// design does not take are not read.
struct BiquadShape {
    BiquadDesign design = BiquadDesign::lowpass;
    double Q = 0.7071067811865475;  // 1.0 / sqrt(2.0): the flattest pass band
    double g = 0.0;                 // linear gain 1 + g of the equalisers
};

// Designs `shape` into `a` and `b` by the function of dsp/biquad.hpp that
// bears its name, with that function's arguments in its order.
//   shape    in: the design, with Q (above 0) and g (-1 or more) as it takes them.
//   fc       in: normalised frequency (Hz / sample rate), strictly between 0
//            and 0.5; the lower edge fc1 for the two-edge designs.
//   fc2      in: the upper edge of the two-edge designs, above `fc` and below
//            0.5; not read by the other designs.
//   a, b     out: the coefficients, as dsp/biquad.hpp states them.
//   Owns:    writes only the caller's two arrays; allocates nothing.
//   Returns: nothing.
void biquad_design(const BiquadShape& shape, double fc, double fc2, std::span<double, 3> a,
                   std::span<double, 3> b);

// Time-varying filtering with any design: for each n in increasing order,
// biquad_design(shape, frequency[n] / sample_rate, upper[n] / sample_rate),
// then output n by the difference equation with those coefficients. `y` must
// hold zeros on entry for a filter at rest.
//   x            in: the input signal.
//   y            in/out: the output signal, zeros on entry.
//   frequency    in: the frequency of each sample in Hz (the lower edge for
//                the two-edge designs), strictly between 0 and half the sample
//                rate.
//   upper        in: the upper edge of each sample in Hz for the two-edge
//                designs, above the lower one and below half the sample rate;
//                not read by the other designs (an empty span will do).
//   sample_rate  in: samples per second (Hz), positive.
//   shape        in: the design and its fixed Q and g.
//   Owns:        reads and writes only the caller's arrays; allocates nothing.
//   Returns:     nothing.
//
// Limit: runs over the shortest of `x`, `y`, `frequency` and, for the two-edge
// designs, `upper`.
void biquad_sweep(std::span<const double> x, std::span<double> y, std::span<const double> frequency,
                  std::span<const double> upper, int sample_rate, const BiquadShape& shape);

}  // namespace subsynth
