// The designs by name and the time-varying filter: see dsp/sweep.hpp.
#include "dsp/sweep.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

#include "dsp/biquad.hpp"
#include "dsp/detail/designs.hpp"
#include "dsp/detail/sweep_loop.hpp"

namespace subsynth {

// Turns a choice of filter design into calls of the matching coefficient function, once for a
// fixed filter or at every sample for a moving one. The single-design path switches on the shape
// and passes on just the parameters that design takes; a value outside the enumeration leaves both
// arrays untouched. The sweep first settles how many samples all the needed spans can supply,
// packs the spans into a Run, then switches once to a loop instantiated for that design. Each loop
// hands a small lambda to the shared sweep loop, which calls it for the coefficients of sample n.
void biquad_design(const BiquadShape& shape, double fc, double fc2, std::span<double, 3> a,
                   std::span<double, 3> b) {
    switch (shape.design) {
    case BiquadDesign::lowpass: biquad_lowpass(fc, shape.Q, a, b); return;
    case BiquadDesign::highpass: biquad_highpass(fc, shape.Q, a, b); return;
    case BiquadDesign::bandpass: biquad_bandpass(fc, fc2, a, b); return;
    case BiquadDesign::bandstop: biquad_bandstop(fc, fc2, a, b); return;
    case BiquadDesign::resonator: biquad_resonator(fc, shape.Q, a, b); return;
    case BiquadDesign::notch: biquad_notch(fc, shape.Q, a, b); return;
    case BiquadDesign::low_shelf: biquad_low_shelf(fc, shape.Q, shape.g, a, b); return;
    case BiquadDesign::high_shelf: biquad_high_shelf(fc, shape.Q, shape.g, a, b); return;
    case BiquadDesign::peaking: biquad_peaking(fc, shape.Q, shape.g, a, b); return;
    }
}

namespace {

using Coefficients = std::span<double, 3>;
using ByFrequency = void (*)(double, double, Coefficients, Coefficients);
using ByGain = void (*)(double, double, double, Coefficients, Coefficients);

// What every sample of a sweep reads: the signals, the tracks in Hz and how
// many samples there are.
struct Run {
    std::span<const double> x;
    std::span<double> y;
    std::span<const double> frequency;
    // Read by the two-edge loops alone, so it may be shorter than count, or empty, for the other
    // designs.
    std::span<const double> upper;
    // Held as a double so that the tracks are divided by it directly; multiplying by a stored
    // reciprocal could round differently and change the coefficients' last bits.
    double rate;
    std::size_t count;
};

// One loop per design, the design's function called directly at every sample
// (see dsp/detail/sweep_loop.hpp): by frequency and Q, by the two edges, and
// by frequency, Q and gain term.
template <ByFrequency Design>
void sweep_q(const Run& r, double Q) {
    detail::sweep_loop(r.x, r.y, r.count, [&](std::size_t n, auto& a, auto& b) {
        Design(r.frequency[n] / r.rate, Q, a, b);
    });
}

template <ByFrequency Design>
void sweep_edges(const Run& r) {
    detail::sweep_loop(r.x, r.y, r.count, [&](std::size_t n, auto& a, auto& b) {
        // Both edges are normalised by the same rate: at 48000 Hz, edges of 1200 and 2400 Hz
        // become 0.025 and 0.05.
        Design(r.frequency[n] / r.rate, r.upper[n] / r.rate, a, b);
    });
}

template <ByGain Design>
void sweep_gain(const Run& r, double Q, double g) {
    detail::sweep_loop(r.x, r.y, r.count, [&](std::size_t n, auto& a, auto& b) {
        Design(r.frequency[n] / r.rate, Q, g, a, b);
    });
}

}  // namespace

void biquad_sweep(std::span<const double> x, std::span<double> y, std::span<const double> frequency,
                  std::span<const double> upper, int sample_rate, const BiquadShape& shape) {
    std::size_t count = std::min({x.size(), y.size(), frequency.size()});
    // With 1000 samples in x and y, 800 frequencies and an empty upper, a low-pass runs 800
    // samples but a band-pass none. A design sent to sweep_edges below must also be listed in
    // has_edges, or upper could be read past its end.
    if (has_edges(shape.design)) {
        count = std::min(count, upper.size());
    }
    // iir_step counts its index in an int.
    count = std::min<std::size_t>(count, INT_MAX);
    const Run r{x, y, frequency, upper, static_cast<double>(sample_rate), count};
    const double Q = shape.Q;
    const double g = shape.g;
    // Choosing here, outside the loop, keeps the design a compile-time constant within it.
    switch (shape.design) {
    case BiquadDesign::lowpass: sweep_q<detail::lowpass>(r, Q); return;
    case BiquadDesign::highpass: sweep_q<detail::highpass>(r, Q); return;
    case BiquadDesign::bandpass: sweep_edges<detail::bandpass>(r); return;
    case BiquadDesign::bandstop: sweep_edges<detail::bandstop>(r); return;
    case BiquadDesign::resonator: sweep_q<detail::resonator>(r, Q); return;
    case BiquadDesign::notch: sweep_q<detail::notch>(r, Q); return;
    case BiquadDesign::low_shelf: sweep_gain<detail::low_shelf>(r, Q, g); return;
    case BiquadDesign::high_shelf: sweep_gain<detail::high_shelf>(r, Q, g); return;
    case BiquadDesign::peaking: sweep_gain<detail::peaking>(r, Q, g); return;
    }
}

}  // namespace subsynth
