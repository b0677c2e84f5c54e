// The trapezoidal state-variable filter: see dsp/svf.hpp.
#include "dsp/svf.hpp"

#include <algorithm>
#include <cstddef>

#include "dsp/detail/svf_parts.hpp"
#include "dsp/detail/tpt.hpp"

namespace subsynth {
namespace {

using detail::held_q;

// The coefficients of cut-off `hz`, unless they are those of the last one.
void follow(SvfState& s, double hz, int sample_rate) {
    if (hz == s.cutoff) {
        return;
    }
    const double g = detail::integrator_gain(hz, sample_rate);
    s.cutoff = hz;
    s.a1 = 1.0 / (1.0 + g * (g + s.k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
}

// The loop of both entry points; `cutoff_at(n)` is sample n's cut-off. The
// response is a template argument so that each loop has one output formed in
// it, not a choice made at every sample.
template <SvfOutput output, class CutoffAt>
void filter(SvfState& s, std::span<const double> x, std::span<double> y, std::size_t count,
            int sample_rate, CutoffAt cutoff_at) {
    // A local copy, which no store into `y` can alias, keeps the coefficients
    // in registers.
    SvfState c = s;
    const double k = c.k;
    double s1 = c.s1;
    double s2 = c.s2;
    for (std::size_t n = 0; n < count; ++n) {
        follow(c, cutoff_at(n), sample_rate);
        const double in = x[n];
        const double v3 = in - s2;
        const double v1 = c.a1 * s1 + c.a2 * v3;
        const double v2 = s2 + c.a2 * s1 + c.a3 * v3;
        s1 = 2.0 * v1 - s1;
        s2 = 2.0 * v2 - s2;
        if constexpr (output == SvfOutput::lowpass) {
            y[n] = v2;
        } else if constexpr (output == SvfOutput::bandpass) {
            y[n] = k * v1;
        } else if constexpr (output == SvfOutput::notch) {
            y[n] = in - k * v1;
        } else {
            y[n] = in - k * v1 - v2;
        }
    }
    c.s1 = s1;
    c.s2 = s2;
    s = c;
}

template <class CutoffAt>
void dispatch(SvfState& s, std::span<const double> x, std::span<double> y, std::size_t count,
              double Q, SvfOutput output, int sample_rate, CutoffAt cutoff_at) {
    if (sample_rate < 1) {
        std::fill_n(y.begin(), count, 0.0);
        return;
    }
    const double k = 1.0 / held_q(Q);
    if (k != s.k) {
        s.k = k;
        s.cutoff = detail::no_cutoff;
    }
    switch (output) {
    case SvfOutput::lowpass:
        filter<SvfOutput::lowpass>(s, x, y, count, sample_rate, cutoff_at);
        return;
    case SvfOutput::highpass:
        filter<SvfOutput::highpass>(s, x, y, count, sample_rate, cutoff_at);
        return;
    case SvfOutput::bandpass:
        filter<SvfOutput::bandpass>(s, x, y, count, sample_rate, cutoff_at);
        return;
    case SvfOutput::notch: filter<SvfOutput::notch>(s, x, y, count, sample_rate, cutoff_at); return;
    }
    std::fill_n(y.begin(), count, 0.0);
}

}  // namespace

void svf_run(SvfState& state, std::span<const double> x, std::span<const double> cutoff, double Q,
             SvfOutput output, int sample_rate, std::span<double> y) {
    const std::size_t count = std::min({x.size(), cutoff.size(), y.size()});
    dispatch(state, x, y, count, Q, output, sample_rate,
             [cutoff](std::size_t n) { return cutoff[n]; });
}

void svf(std::span<const double> x, double cutoff, double Q, SvfOutput output, int sample_rate,
         std::span<double> y) {
    SvfState state;
    dispatch(state, x, y, std::min(x.size(), y.size()), Q, output, sample_rate,
             [cutoff](std::size_t) { return cutoff; });
}

}  // namespace subsynth
