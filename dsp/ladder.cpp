// The zero-delay-feedback ladder: see dsp/ladder.hpp.
#include "dsp/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/detail/tpt.hpp"

namespace subsynth {
namespace {

// `value` held to [0, top], NaN as 0.
double held(double value, double top) {
    const double low = value >= 0.0 ? value : 0.0;
    return low > top ? top : low;
}

// The coefficients of cut-off `hz`, unless they are those of the last one.
void follow(LadderState& s, double hz, int sample_rate) {
    if (hz == s.cutoff) {
        return;
    }
    const double g = detail::integrator_gain(hz, sample_rate);
    s.cutoff = hz;
    s.b = 1.0 / (1.0 + g);
    s.G = g * s.b;
    s.G2 = s.G * s.G;
    s.G3 = s.G2 * s.G;
    s.G4 = s.G3 * s.G;
    s.inverse = 1.0 / (1.0 + s.k * s.G4);
}

// The loop of both entry points; `cutoff_at(n)` is sample n's cut-off. With
// `saturate` false, `drive` is not read and no tanh() is called.
template <bool saturate, class CutoffAt>
void filter(LadderState& state, std::span<const double> x, std::span<double> y, std::size_t count,
            double drive, int sample_rate, CutoffAt cutoff_at) {
    // A local copy, which no store into `y` can alias, keeps the state and the
    // coefficients in registers.
    LadderState c = state;
    const double k = c.k;
    double s1 = c.s[0];
    double s2 = c.s[1];
    double s3 = c.s[2];
    double s4 = c.s[3];
    double slope = c.slope;
    for (std::size_t n = 0; n < count; ++n) {
        follow(c, cutoff_at(n), sample_rate);
        const double G = c.G;
        const double in = x[n];
        const double R2 = G * s1 + s2;
        const double R3 = G * R2 + s3;
        const double R4 = G * R3 + s4;
        const double S = c.b * R4;
        double u = 0.0;
        if constexpr (saturate) {
            const double solved = (c.G4 * slope * in + S) / (1.0 + k * slope * c.G4);
            const double v = in - k * solved;
            u = std::tanh(drive * v) / drive;
            slope = v != 0.0 ? u / v : 1.0;
        } else {
            const double solved = (c.G4 * in + S) * c.inverse;
            u = in - k * solved;
        }
        const double y1 = G * u + c.b * s1;
        const double y2 = c.G2 * u + c.b * R2;
        const double y3 = c.G3 * u + c.b * R3;
        const double y4 = c.G4 * u + S;
        s1 = 2.0 * y1 - s1;
        s2 = 2.0 * y2 - s2;
        s3 = 2.0 * y3 - s3;
        s4 = 2.0 * y4 - s4;
        y[n] = y4;
    }
    c.s = {s1, s2, s3, s4};
    c.slope = slope;
    state = c;
}

template <class CutoffAt>
void dispatch(LadderState& s, std::span<const double> x, std::span<double> y, std::size_t count,
              double resonance, double drive, int sample_rate, CutoffAt cutoff_at) {
    if (sample_rate < 1) {
        std::fill_n(y.begin(), count, 0.0);
        return;
    }
    const double d = held(drive, ladder_highest_drive);
    const double r = held(resonance, d > 0.0 ? ladder_highest_resonance : ladder_edge_resonance);
    const double k = 4.0 * r;
    if (k != s.k) {
        s.k = k;
        s.cutoff = detail::no_cutoff;
    }
    if (d > 0.0) {
        filter<true>(s, x, y, count, d, sample_rate, cutoff_at);
    } else {
        filter<false>(s, x, y, count, d, sample_rate, cutoff_at);
    }
}

}  // namespace

void ladder_run(LadderState& state, std::span<const double> x, std::span<const double> cutoff,
                double resonance, double drive, int sample_rate, std::span<double> y) {
    const std::size_t count = std::min({x.size(), cutoff.size(), y.size()});
    dispatch(state, x, y, count, resonance, drive, sample_rate,
             [cutoff](std::size_t n) { return cutoff[n]; });
}

void ladder(std::span<const double> x, double cutoff, double resonance, double drive,
            int sample_rate, std::span<double> y) {
    LadderState state;
    dispatch(state, x, y, std::min(x.size(), y.size()), resonance, drive, sample_rate,
             [cutoff](std::size_t) { return cutoff; });
}

}  // namespace subsynth
