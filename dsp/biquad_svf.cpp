// The biquad designs in the state-variable form: see dsp/biquad_svf.hpp.
#include "dsp/biquad_svf.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/detail/tpt.hpp"

namespace subsynth {
namespace {

// The output's mix of the input, the band-pass and the low-pass:
// y = x_part x + band bp + low lp.
struct Mix {
    double x_part = 0.0;
    double band = 0.0;
    double low = 0.0;
};

// The mix of a design by a frequency and Q, at damping k = 1/Q.
Mix mix_of(const BiquadShape& shape, double k) {
    const double g = shape.g;
    switch (shape.design) {
    case BiquadDesign::lowpass: return {0.0, 0.0, 1.0};
    case BiquadDesign::highpass: return {1.0, -k, -1.0};
    case BiquadDesign::resonator: return {0.0, k, 0.0};
    case BiquadDesign::notch: return {1.0, -k, 0.0};
    case BiquadDesign::low_shelf: return {1.0, (std::sqrt(1.0 + g) - 1.0) * k, g};
    case BiquadDesign::high_shelf: return {1.0 + g, (std::sqrt(1.0 + g) - (1.0 + g)) * k, -g};
    case BiquadDesign::peaking: return {1.0, g * k, 0.0};
    case BiquadDesign::bandpass:
    case BiquadDesign::bandstop: break;  // their k moves with the edges: edge_mix()
    }
    return {};
}

// The mix of a two-edge design at the edges' damping k.
Mix edge_mix(BiquadDesign design, double k) {
    return design == BiquadDesign::bandpass ? Mix{0.0, k, 0.0} : Mix{1.0, -k, 0.0};
}

// The loop's coefficients of one integrator gain and damping.
struct Loop {
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
};

Loop loop_of(double g, double k) {
    Loop l;
    l.a1 = 1.0 / (1.0 + g * (g + k));
    l.a2 = g * l.a1;
    l.a3 = g * l.a2;
    return l;
}

// One step of the loop of dsp/svf.hpp, mixed.
inline double step(double in, const Loop& l, const Mix& m, double& s1, double& s2) {
    const double v3 = in - s2;
    const double v1 = l.a1 * s1 + l.a2 * v3;
    const double v2 = s2 + l.a2 * s1 + l.a3 * v3;
    s1 = 2.0 * v1 - s1;
    s2 = 2.0 * v2 - s2;
    return m.x_part * in + m.band * v1 + m.low * v2;
}

// A design by a frequency and Q: k and the mix fixed, g of each frequency,
// computed again only where it changes.
void by_q(BiquadSvfState& state, std::span<const double> x, std::span<double> y,
          std::span<const double> frequency, std::size_t count, int sample_rate,
          const BiquadShape& shape) {
    const double k = 1.0 / shape.Q;
    const Mix mix = mix_of(shape, k);
    double s1 = state.s1;
    double s2 = state.s2;
    double last = detail::no_cutoff;
    Loop loop;
    for (std::size_t n = 0; n < count; ++n) {
        if (frequency[n] != last) {
            last = frequency[n];
            loop = loop_of(detail::integrator_gain(last, sample_rate), k);
        }
        y[n] = step(x[n], loop, mix, s1, s2);
    }
    state.s1 = s1;
    state.s2 = s2;
}

// The two edges held to 1 Hz .. 0.49 * sample_rate together: a pair beyond
// either end moves by one factor, keeping its ratio and with it the damping,
// so that a pair pushed to the top is not held there as one frequency, an
// undamped loop. A pair wider than the whole range is held at both ends.
void hold_edges(double& lower, double& upper, int sample_rate) {
    const double top = detail::highest_cutoff * sample_rate;
    if (upper > top) {
        lower = lower * (top / upper);
        upper = top;
    }
    if (lower < detail::lowest_cutoff) {
        upper = std::min(upper * (detail::lowest_cutoff / lower), top);
        lower = detail::lowest_cutoff;
    }
    lower = detail::held_cutoff(lower, sample_rate);
    upper = detail::held_cutoff(upper, sample_rate);
}

// A design by two edges: g = sqrt(w1 w2) and k = (w2 - w1) / g of each pair.
void by_edges(BiquadSvfState& state, std::span<const double> x, std::span<double> y,
              std::span<const double> lower, std::span<const double> upper, std::size_t count,
              int sample_rate, BiquadDesign design) {
    double s1 = state.s1;
    double s2 = state.s2;
    double last_lower = detail::no_cutoff;
    double last_upper = detail::no_cutoff;
    Loop loop;
    Mix mix;
    for (std::size_t n = 0; n < count; ++n) {
        if (lower[n] != last_lower || upper[n] != last_upper) {
            last_lower = lower[n];
            last_upper = upper[n];
            double low = last_lower;
            double high = last_upper;
            hold_edges(low, high, sample_rate);
            const double w1 = std::tan(pi * (low / sample_rate));
            const double w2 = std::tan(pi * (high / sample_rate));
            const double g = std::sqrt(w1 * w2);
            const double k = std::max((w2 - w1) / g, 0.0);
            loop = loop_of(g, k);
            mix = edge_mix(design, k);
        }
        y[n] = step(x[n], loop, mix, s1, s2);
    }
    state.s1 = s1;
    state.s2 = s2;
}

}  // namespace

void biquad_svf_run(BiquadSvfState& state, std::span<const double> x, std::span<double> y,
                    std::span<const double> frequency, std::span<const double> upper,
                    int sample_rate, const BiquadShape& shape) {
    const bool edges = has_edges(shape.design);
    std::size_t count = std::min({x.size(), y.size(), frequency.size()});
    if (edges) {
        count = std::min(count, upper.size());
    }
    if (sample_rate < 1) {
        std::fill_n(y.begin(), count, 0.0);
        return;
    }
    if (edges) {
        by_edges(state, x, y, frequency, upper, count, sample_rate, shape.design);
    } else {
        by_q(state, x, y, frequency, count, sample_rate, shape);
    }
}

}  // namespace subsynth
