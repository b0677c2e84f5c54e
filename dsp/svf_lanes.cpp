// The state-variable filter in lanes: see dsp/lanes.hpp and, for the
// equations, dsp/svf.hpp.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/detail/lane_groups.hpp"
#include "dsp/detail/simd.hpp"
#include "dsp/detail/svf_parts.hpp"
#include "dsp/detail/tpt.hpp"
#include "dsp/lanes.hpp"

namespace subsynth {
namespace {

using detail::Doubles;
using detail::Mask;

// One run's progress through a group: count is the shortest of its three arrays, and done is the
// offset at which chunk starts reading and writing. chunk does not advance done itself.
struct Slot {
    const SvfRun* run = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
};

constexpr std::size_t stretch = 64;

// The next m samples of the n runs live[0 .. n - 1] in W lanes: each lane
// takes the operations of one step of svf_run (dsp/svf.cpp) in their order.
// A lane's coefficients are computed where its cut-off is not the double of
// the sample before, as svf_run computes them, and held where it is; each
// lane's output is its own response's expression. The g of each stretch's
// samples are found lane by lane before it.
template <int W>
[[gnu::always_inline]] inline void chunk(Slot* const* live, int n, std::size_t m, int sample_rate) {
    using V = Doubles<W>;
    using M = Mask<W>;
    const auto lanes = static_cast<std::size_t>(n);
    // Sample i of lane j sits at i * W + j, so each row of W loads as one vector; with W = 4,
    // sample 3 of lane 2 is element 14. Lanes from n up to W keep their zeros here and are
    // computed but never written out.
    alignas(64) std::array<double, stretch * W> in{};
    alignas(64) std::array<double, stretch * W> out{};
    alignas(64) std::array<double, stretch * W> gains{};
    alignas(64) std::array<std::int64_t, stretch * W> moved{};
    std::array<double, W> held{};
    V k{};
    V s1{};
    V s2{};
    V a1{};
    V a2{};
    V a3{};
    M lowpass{};
    M bandpass{};
    M notch{};
    for (std::size_t j = 0; j < lanes; ++j) {
        // Lanes run on copies of the states and store them at the end, so two runs in a group must
        // not share a state: both would start from the same values and the later store would win.
        const SvfState& s = *live[j]->run->state;
        k[j] = s.k;
        s1[j] = s.s1;
        s2[j] = s.s2;
        a1[j] = s.a1;
        a2[j] = s.a2;
        a3[j] = s.a3;
        held[j] = s.cutoff;
        const SvfOutput o = live[j]->run->output;
        // Masks are all ones or all zeros per lane. High-pass has none of its own: it is what
        // remains when all three are clear.
        lowpass[j] = o == SvfOutput::lowpass ? -1 : 0;
        bandpass[j] = o == SvfOutput::bandpass ? -1 : 0;
        notch[j] = o == SvfOutput::notch ? -1 : 0;
    }
    // With m = 150 the parts are 64, 64 and 22 samples. The held cut-offs, coefficients and
    // integrator states carry over from one part to the next.
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        for (std::size_t j = 0; j < lanes; ++j) {
            const Slot& s = *live[j];
            const double* const x = s.run->x.data() + s.done + at;
            const double* const cutoff = s.run->cutoff.data() + s.done + at;
            double last = held[j];
            for (std::size_t i = 0; i < part; ++i) {
                // Inputs are copied before any output of this part is stored, which is what lets a
                // run's y be its own x.
                in[i * W + j] = x[i];
                const double hz = cutoff[i];
                // A NaN on either side compares unequal, so a state whose cut-off is still NaN
                // computes its gain at the first sample.
                const bool change = !(hz == last);
                moved[i * W + j] = change ? -1 : 0;
                if (change) {
                    gains[i * W + j] = detail::integrator_gain(hz, sample_rate);
                    last = hz;
                }
            }
            held[j] = last;
        }
        for (std::size_t i = 0; i < part; ++i) {
            M change;
            __builtin_memcpy(&change, moved.data() + i * W, sizeof change);
            std::int64_t any = 0;
            for (int j = 0; j < W; ++j) {
                any |= change[j];
            }
            // Rows where no lane's cut-off moved skip the division and keep the coefficients they
            // have.
            if (any != 0) {
                const V g = detail::load<W>(gains.data() + i * W);
                // These are computed for every lane, including those whose gain is zero or left
                // from an earlier part; the selects below discard them wherever change is clear.
                // For g = 1 and k = 1 all three come to 1/3.
                const V b1 = 1.0 / (1.0 + g * (g + k));
                const V b2 = g * b1;
                const V b3 = g * b2;
                a1 = change != 0 ? b1 : a1;
                a2 = change != 0 ? b2 : a2;
                a3 = change != 0 ? b3 : a3;
            }
            const V x = detail::load<W>(in.data() + i * W);
            const V v3 = x - s2;
            const V v1 = a1 * s1 + a2 * v3;
            const V v2 = s2 + a2 * s1 + a3 * v3;
            s1 = 2.0 * v1 - s1;
            s2 = 2.0 * v2 - s2;
            const V bp = k * v1;
            const V nt = x - k * v1;
            const V hp = nt - v2;
            const V y = lowpass != 0 ? v2 : (bandpass != 0 ? bp : (notch != 0 ? nt : hp));
            detail::store<W>(out.data() + i * W, y);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            double* const y = live[j]->run->y.data() + live[j]->done + at;
            for (std::size_t i = 0; i < part; ++i) {
                y[i] = out[i * W + j];
            }
        }
    }
    // k is not stored back because group has already set it in the state.
    for (std::size_t j = 0; j < lanes; ++j) {
        SvfState& s = *live[j]->run->state;
        s.s1 = s1[j];
        s.s2 = s2[j];
        s.cutoff = held[j];
        s.a1 = a1[j];
        s.a2 = a2[j];
        s.a3 = a3[j];
    }
}

void chunk2(Slot* const* live, int n, std::size_t m, int sample_rate) {
    chunk<2>(live, n, m, sample_rate);
}
// chunk is always inlined, so its body is built for the instruction set its wrapper names.
SUBSYNTH_TARGET_AVX2 void chunk4(Slot* const* live, int n, std::size_t m, int sample_rate) {
    chunk<4>(live, n, m, sample_rate);
}
SUBSYNTH_TARGET_AVX512 void chunk8(Slot* const* live, int n, std::size_t m, int sample_rate) {
    chunk<8>(live, n, m, sample_rate);
}

// chunk would treat any other value as high-pass, so svf_run_lanes uses this to keep such runs out
// of the groups.
bool known(SvfOutput o) {
    return o == SvfOutput::lowpass || o == SvfOutput::highpass || o == SvfOutput::bandpass ||
           o == SvfOutput::notch;
}

void group(std::span<const SvfRun* const> runs, int sample_rate, int width) {
    std::array<Slot, detail::most_lanes> slots;
    std::size_t count = 0;
    for (const SvfRun* r : runs) {
        SvfState& s = *r->state;
        const double k = 1.0 / detail::held_q(r->Q);
        // Coefficients depend on k as well as on the cut-off, so a new Q drops the remembered
        // cut-off and forces them to be recomputed. This has to happen before chunk copies the
        // state into its lanes.
        if (k != s.k) {
            s.k = k;
            s.cutoff = detail::no_cutoff;
        }
        slots[count++] = {r, std::min({r->x.size(), r->cutoff.size(), r->y.size()}), 0};
    }
    detail::run_group(
        std::span<Slot>(slots.data(), count), width,
        [sample_rate](int w, Slot* const* live, int n, std::size_t m) {
            if (w == 8) {
                chunk8(live, n, m, sample_rate);
            } else if (w == 4) {
                chunk4(live, n, m, sample_rate);
            } else {
                chunk2(live, n, m, sample_rate);
            }
        },
        [sample_rate](Slot& s) {
            // The scalar filter can take over a run part-way because chunk leaves the state just
            // as svf_run would at that sample.
            const SvfRun& r = *s.run;
            svf_run(*r.state, r.x.subspan(s.done), r.cutoff.subspan(s.done), r.Q, r.output,
                    sample_rate, r.y.subspan(s.done));
        });
}

}  // namespace

// Gathers runs into groups of up to w and filters each group together. Runs in a group advance
// side by side, so none may read another's output.
void svf_run_lanes(std::span<const SvfRun> runs, int sample_rate, int width) {
    const int w = held_lane_width(width);
    std::array<const SvfRun*, detail::most_lanes> members{};
    std::size_t n = 0;
    // The extra pass at i == runs.size() flushes a last group that is not full: ten runs at w = 4
    // go as 4, 4 and 2.
    for (std::size_t i = 0; i <= runs.size(); ++i) {
        if (i < runs.size()) {
            const SvfRun& r = runs[i];
            // svf_run handles a bad rate or response by writing zeros and leaving the state alone,
            // which group would not do since it updates k first.
            if (w == 1 || sample_rate < 1 || !known(r.output)) {
                svf_run(*r.state, r.x, r.cutoff, r.Q, r.output, sample_rate, r.y);
            } else {
                members[n++] = &r;
            }
        }
        if (n == static_cast<std::size_t>(w) || (i == runs.size() && n > 0)) {
            group(std::span(members.data(), n), sample_rate, w);
            n = 0;
        }
    }
}

}  // namespace subsynth
