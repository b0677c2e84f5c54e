// The ladder in lanes: see dsp/lanes.hpp and, for the equations, dsp/ladder.hpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "dsp/detail/ladder_parts.hpp"
#include "dsp/detail/lane_groups.hpp"
#include "dsp/detail/simd.hpp"
#include "dsp/lanes.hpp"

namespace subsynth {
namespace {

using detail::Doubles;
using detail::splat;

// One run in a group: its arrays, its held drive, the g of its samples and
// the samples computed.
struct Slot {
    const LadderRun* run = nullptr;
    std::size_t count = 0;
    double drive = 0.0;
    detail::Gains gains{detail::Prewarps(false, LadderState{}, 1), nullptr, 0, 0.0, 0.0};
    std::size_t done = 0;
};

// The samples a lane kernel gathers, computes and scatters at a time, and
// finds the g of a stretch ahead.
constexpr std::size_t stretch = 64;

// The next m samples of the n runs live[0 .. n - 1], in W lanes (n <= W): each
// lane takes the operations of one step of ladder_run (dsp/ladder.cpp) in
// their order. Where any lane's g changes, every lane's coefficients are
// computed from its g and k, which gives a lane whose g holds the very
// coefficients it has. The inputs and the g are gathered into rows of W, a
// stretch at a time, the g of the next stretch in the loop over this one, so
// that the scalar lookups run in the waits of the filters' chains; the
// outputs are scattered from rows of W after each stretch. Lanes past n
// compute on zeros.
template <int W, bool saturate>
[[gnu::always_inline]] inline void chunk(Slot* const* live, int n, std::size_t m) {
    using V = Doubles<W>;
    const auto lanes = static_cast<std::size_t>(n);
    alignas(64) std::array<double, stretch * W> in{};
    alignas(64) std::array<double, stretch * W> out{};
    alignas(64) std::array<double, 2 * stretch * W> gains{};
    double* now = gains.data();
    double* ahead = gains.data() + stretch * W;
    const double none = std::numeric_limits<double>::quiet_NaN();
    V k{};
    V s1{};
    V s2{};
    V s3{};
    V s4{};
    V G{};
    V B{};
    V G2{};
    V G3{};
    V G4{};
    V inverse{};
    V used{};
    V slope = splat<W>(1.0);
    V drive = splat<W>(1.0);
    for (std::size_t j = 0; j < lanes; ++j) {
        const LadderState& s = *live[j]->run->state;
        k[j] = s.k;
        s1[j] = s.s[0];
        s2[j] = s.s[1];
        s3[j] = s.s[2];
        s4[j] = s.s[3];
        G[j] = s.G;
        B[j] = s.b;
        G2[j] = s.G2;
        G3[j] = s.G3;
        G4[j] = s.G4;
        inverse[j] = s.inverse;
        // The g the coefficients are for: none (NaN) where the state holds
        // no cut-off, since its coefficients may be for another feedback.
        used[j] = std::isnan(s.cutoff) ? none : s.g;
        slope[j] = s.slope;
        drive[j] = saturate ? live[j]->drive : 1.0;
    }
    const auto find = [&](double* row, std::size_t at, std::size_t part) {
        for (std::size_t j = 0; j < lanes; ++j) {
            Slot& s = *live[j];
            for (std::size_t i = 0; i < part; ++i) {
                row[i * W + j] = s.gains.at(s.done + at + i);
            }
        }
    };
    find(now, 0, std::min(stretch, m));
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        const std::size_t next = at + part;
        const std::size_t next_part = std::min(stretch, m - next);
        for (std::size_t j = 0; j < lanes; ++j) {
            const double* const x = live[j]->run->x.data() + live[j]->done + at;
            for (std::size_t i = 0; i < part; ++i) {
                in[i * W + j] = x[i];
            }
        }
        for (std::size_t i = 0; i < part; ++i) {
            if (i < next_part) {
                for (std::size_t j = 0; j < lanes; ++j) {
                    Slot& s = *live[j];
                    ahead[i * W + j] = s.gains.at(s.done + next + i);
                }
            }
            const V g = detail::load<W>(now + i * W);
            if (!detail::all_equal<W>(g, used)) {
                used = g;
                B = 1.0 / (1.0 + g);
                G = g * B;
                G2 = G * G;
                G3 = G2 * G;
                G4 = G3 * G;
                inverse = 1.0 / (1.0 + k * G4);
            }
            const V x = detail::load<W>(in.data() + i * W);
            const V R2 = G * s1 + s2;
            const V R3 = G * R2 + s3;
            const V R4 = G * R3 + s4;
            const V S = B * R4;
            V u;
            if constexpr (saturate) {
                const V solved = (G4 * slope * x + S) / (1.0 + k * slope * G4);
                const V v = x - k * solved;
                const V dv = drive * v;
                V t;
                for (int j = 0; j < W; ++j) {
                    t[j] = std::tanh(dv[j]);
                }
                u = t / drive;
                slope = v != 0.0 ? u / v : splat<W>(1.0);
            } else {
                const V solved = (G4 * x + S) * inverse;
                u = x - k * solved;
            }
            const V y1 = G * u + B * s1;
            const V y2 = G2 * u + B * R2;
            const V y3 = G3 * u + B * R3;
            const V y4 = G4 * u + S;
            s1 = 2.0 * y1 - s1;
            s2 = 2.0 * y2 - s2;
            s3 = 2.0 * y3 - s3;
            s4 = 2.0 * y4 - s4;
            detail::store<W>(out.data() + i * W, y4);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            double* const y = live[j]->run->y.data() + live[j]->done + at;
            for (std::size_t i = 0; i < part; ++i) {
                y[i] = out[i * W + j];
            }
        }
        std::swap(now, ahead);
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        LadderState& s = *live[j]->run->state;
        const detail::Gains& gains_j = live[j]->gains;
        s.s = {s1[j], s2[j], s3[j], s4[j]};
        s.slope = saturate ? slope[j] : s.slope;
        s.cutoff = gains_j.held_hz;
        s.g = gains_j.g;
        s.G = G[j];
        s.b = B[j];
        s.G2 = G2[j];
        s.G3 = G3[j];
        s.G4 = G4[j];
        s.inverse = inverse[j];
        s.n += static_cast<std::int64_t>(m);
    }
}

void chunk2(Slot* const* live, int n, std::size_t m, bool saturate) {
    saturate ? chunk<2, true>(live, n, m) : chunk<2, false>(live, n, m);
}
SUBSYNTH_TARGET_AVX2 void chunk4(Slot* const* live, int n, std::size_t m, bool saturate) {
    saturate ? chunk<4, true>(live, n, m) : chunk<4, false>(live, n, m);
}
SUBSYNTH_TARGET_AVX512 void chunk8(Slot* const* live, int n, std::size_t m, bool saturate) {
    saturate ? chunk<8, true>(live, n, m) : chunk<8, false>(live, n, m);
}

std::size_t count_of(const LadderRun& r) {
    return std::min({r.x.size(), r.cutoff.size(), r.y.size()});
}

// One group: at most `width` runs, all with drive or all without.
void group(std::span<const LadderRun* const> runs, int sample_rate, int width, bool saturate) {
    std::array<Slot, detail::most_lanes> slots;
    std::size_t count = 0;
    for (const LadderRun* r : runs) {
        LadderState& s = *r->state;
        const std::size_t samples = count_of(*r);
        double drive = r->drive;
        detail::prepare(s, r->resonance, drive, sample_rate);
        if (s.n == 0 && samples > 0) {
            s.first = r->cutoff[0];
        }
        // Every lane's memo begun before any lane reads it: no block one
        // lane holds is replaced while the group runs.
        slots[count++] = {r, samples, drive,
                          detail::Gains{detail::Prewarps(true, s, sample_rate), r->cutoff.data(),
                                        s.n, s.cutoff, s.g}};
    }
    detail::run_group(
        std::span<Slot>(slots.data(), count), width,
        [saturate](int w, Slot* const* live, int n, std::size_t m) {
            if (w == 8) {
                chunk8(live, n, m, saturate);
            } else if (w == 4) {
                chunk4(live, n, m, saturate);
            } else {
                chunk2(live, n, m, saturate);
            }
        },
        [sample_rate](Slot& s) {
            const LadderRun& r = *s.run;
            ladder_run(*r.state, r.x.subspan(s.done), r.cutoff.subspan(s.done), r.resonance,
                       r.drive, sample_rate, r.y.subspan(s.done));
        });
}

}  // namespace

void ladder_run_lanes(std::span<const LadderRun> runs, int sample_rate, int width) {
    const int w = held_lane_width(width);
    if (w == 1 || sample_rate < 1) {
        for (const LadderRun& r : runs) {
            ladder_run(*r.state, r.x, r.cutoff, r.resonance, r.drive, sample_rate, r.y);
        }
        return;
    }
    // The runs with drive and those without, each in groups of the width.
    for (const bool saturate : {false, true}) {
        std::array<const LadderRun*, detail::most_lanes> members{};
        std::size_t n = 0;
        for (std::size_t i = 0; i <= runs.size(); ++i) {
            if (i < runs.size()) {
                const LadderRun& r = runs[i];
                double drive = r.drive;
                detail::prepare(*r.state, r.resonance, drive, sample_rate);
                if ((drive > 0.0) == saturate) {
                    members[n++] = &r;
                }
            }
            if (n == static_cast<std::size_t>(w) || (i == runs.size() && n > 0)) {
                group(std::span(members.data(), n), sample_rate, w, saturate);
                n = 0;
            }
        }
    }
}

}  // namespace subsynth
