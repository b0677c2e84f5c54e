// The designs by name and the time-varying filter: see dsp/sweep.hpp.
#include "dsp/sweep.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

#include "dsp/biquad.hpp"

namespace subsynth {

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

void biquad_sweep(std::span<const double> x, std::span<double> y, std::span<const double> frequency,
                  std::span<const double> upper, int sample_rate, const BiquadShape& shape) {
    const bool edges = has_edges(shape.design);
    std::size_t count = std::min({x.size(), y.size(), frequency.size()});
    if (edges) {
        count = std::min(count, upper.size());
    }
    // iir_step counts its index in an int.
    count = std::min<std::size_t>(count, INT_MAX);
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    for (std::size_t n = 0; n < count; ++n) {
        const double fc2 = edges ? upper[n] / sample_rate : 0.0;
        biquad_design(shape, frequency[n] / sample_rate, fc2, a, b);
        iir_step(x, y, static_cast<int>(n), a, b, 2, 2);
    }
}

}  // namespace subsynth
