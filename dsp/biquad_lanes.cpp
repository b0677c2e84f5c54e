// The biquads in lanes, fixed and swept: see dsp/lanes.hpp and, for the
// equation, biquad_run and biquad_sweep_run (dsp/stream.hpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "dsp/detail/lane_groups.hpp"
#include "dsp/detail/simd.hpp"
#include "dsp/detail/sweep_designs.hpp"
#include "dsp/lanes.hpp"

namespace subsynth {
namespace {

using detail::Doubles;

constexpr std::size_t stretch = 64;

// The five coefficients of a sample as the recurrence multiplies them: b0, b1,
// b2, -a1, -a2 (the negations exact, as biquad_step takes them).
constexpr std::size_t terms = 5;

// A filter's memory in lanes.
template <int W>
struct Recurrence {
    Doubles<W> x1{};
    Doubles<W> x2{};
    Doubles<W> y1{};
    Doubles<W> y2{};

    // One output with every term present (the memory has two samples or
    // more): the terms of biquad_step in its order onto 0.0, c[0 .. 4] its
    // coefficients b0, b1, b2, -a1, -a2.
    [[gnu::always_inline]] Doubles<W> step(Doubles<W> x, const Doubles<W>* c) {
        Doubles<W> sum = c[0] * x + 0.0;
        sum = c[1] * x1 + sum;
        sum = c[2] * x2 + sum;
        sum = c[3] * y1 + sum;
        sum = c[4] * y2 + sum;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = sum;
        return sum;
    }
};

// The next m samples of the n filters whose memories and arrays `lane(j)`
// gives, in W lanes: the inputs gathered and the outputs scattered a stretch
// at a time. With `fixed`, coefficients(j, 0, 1, row) writes lane j's
// coefficients of every sample into row[t * W + j] once; otherwise
// coefficients(j, i0, part, row) writes those of the stretch's samples
// i0 .. i0 + part - 1 (from the chunk's start) into
// row[i * terms * W + t * W + j].
template <int W, bool fixed, class Lane, class Coefficients>
[[gnu::always_inline]] inline void recur(int n, std::size_t m, Lane lane,
                                         Coefficients coefficients) {
    using V = Doubles<W>;
    const auto lanes = static_cast<std::size_t>(n);
    // The inputs, the outputs and the coefficients in one array, the outputs
    // a line past a multiple of 4 KiB from the inputs, so that no store to
    // one is taken for a load of the other.
    constexpr std::size_t rows = stretch * W + 8;
    alignas(64) std::array<double, 2 * rows + (fixed ? 1 : stretch) * terms * W> rows_of{};
    double* const in = rows_of.data();
    double* const out = in + rows;
    double* const c = out + rows;
    Recurrence<W> r;
    std::array<V, terms> held{};
    for (std::size_t j = 0; j < lanes; ++j) {
        const BiquadMemory& memory = *lane(j).memory;
        r.x1[j] = memory.x1;
        r.x2[j] = memory.x2;
        r.y1[j] = memory.y1;
        r.y2[j] = memory.y2;
        if constexpr (fixed) {
            coefficients(j, 0, 1, c);
        }
    }
    if constexpr (fixed) {
        for (std::size_t t = 0; t < terms; ++t) {
            held[t] = detail::load<W>(c + t * W);
        }
    }
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        for (std::size_t j = 0; j < lanes; ++j) {
            const double* const x = lane(j).x + at;
            for (std::size_t i = 0; i < part; ++i) {
                in[i * W + j] = x[i];
            }
            if constexpr (!fixed) {
                coefficients(j, at, part, c);
            }
        }
        for (std::size_t i = 0; i < part; ++i) {
            const V x = detail::load<W>(in + i * W);
            V y;
            if constexpr (fixed) {
                y = r.step(x, held.data());
            } else {
                std::array<V, terms> now;
                for (std::size_t t = 0; t < terms; ++t) {
                    now[t] = detail::load<W>(c + i * terms * W + t * W);
                }
                y = r.step(x, now.data());
            }
            detail::store<W>(out + i * W, y);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            double* const y = lane(j).y + at;
            for (std::size_t i = 0; i < part; ++i) {
                y[i] = out[i * W + j];
            }
        }
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        BiquadMemory& memory = *lane(j).memory;
        memory.x1 = r.x1[j];
        memory.x2 = r.x2[j];
        memory.y1 = r.y1[j];
        memory.y2 = r.y2[j];
        memory.n += static_cast<std::int64_t>(m);
    }
}

// A lane's memory and the arrays of its chunk, from the chunk's first sample.
struct LaneArrays {
    BiquadMemory* memory;
    const double* x;
    double* y;
};

// The samples of a filter that lack terms (the first two since rest), which
// the lanes leave to the one-run function: those of `count` before the
// memory's second sample.
std::size_t first_samples(const BiquadMemory& m, std::size_t count) {
    return m.n >= 2 ? 0 : std::min(count, static_cast<std::size_t>(2 - m.n));
}

// The fixed biquads.
struct FixedSlot {
    const BiquadRun* run = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
};

template <int W>
[[gnu::always_inline]] inline void fixed_chunk(FixedSlot* const* live, int n, std::size_t m) {
    const auto lane = [live](std::size_t j) {
        const FixedSlot& s = *live[j];
        return LaneArrays{s.run->memory, s.run->x.data() + s.done, s.run->y.data() + s.done};
    };
    // The same coefficients at every sample.
    const auto coefficients = [live](std::size_t j, std::size_t /*at*/, std::size_t /*part*/,
                                     double* row) {
        const BiquadRun& r = *live[j]->run;
        const std::array<double, terms> t{r.b[0], r.b[1], r.b[2], -r.a[1], -r.a[2]};
        for (std::size_t k = 0; k < terms; ++k) {
            row[k * W + j] = t[k];
        }
    };
    recur<W, true>(n, m, lane, coefficients);
}

void fixed2(FixedSlot* const* live, int n, std::size_t m) { fixed_chunk<2>(live, n, m); }
SUBSYNTH_TARGET_AVX2 void fixed4(FixedSlot* const* live, int n, std::size_t m) {
    fixed_chunk<4>(live, n, m);
}
SUBSYNTH_TARGET_AVX512 void fixed8(FixedSlot* const* live, int n, std::size_t m) {
    fixed_chunk<8>(live, n, m);
}

void fixed_group(std::span<const BiquadRun* const> runs, int width) {
    std::array<FixedSlot, detail::most_lanes> slots;
    std::size_t count = 0;
    for (const BiquadRun* r : runs) {
        const std::size_t samples = std::min(r->x.size(), r->y.size());
        const std::size_t first = first_samples(*r->memory, samples);
        biquad_run(*r->memory, r->x.first(first), r->y.first(first), r->a, r->b);
        slots[count++] = {r, samples, first};
    }
    detail::run_group(
        std::span<FixedSlot>(slots.data(), count), width,
        [](int w, FixedSlot* const* live, int n, std::size_t m) {
            if (w == 8) {
                fixed8(live, n, m);
            } else if (w == 4) {
                fixed4(live, n, m);
            } else {
                fixed2(live, n, m);
            }
        },
        [](FixedSlot& s) {
            const BiquadRun& r = *s.run;
            biquad_run(*r.memory, r.x.subspan(s.done), r.y.subspan(s.done), r.a, r.b);
        });
}

// The swept biquads of one design kind: each slot's designer computes its
// samples' coefficients as biquad_sweep_run's lane does.
template <class Designer>
struct SweepSlot {
    const BiquadSweep* run = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
    std::optional<Designer> designer;
};

template <int W, class Designer>
[[gnu::always_inline]] inline void sweep_chunk(SweepSlot<Designer>* const* live, int n,
                                               std::size_t m, double rate) {
    const auto lane = [live](std::size_t j) {
        const SweepSlot<Designer>& s = *live[j];
        return LaneArrays{s.run->memory, s.run->x.data() + s.done, s.run->y.data() + s.done};
    };
    const auto coefficients = [live, rate](std::size_t j, std::size_t at, std::size_t part,
                                           double* row) {
        SweepSlot<Designer>& s = *live[j];
        // A local copy, which no store into the rows can alias, keeps the
        // designer's state in registers.
        Designer d = *s.designer;
        const std::size_t from = s.done + at;
        const double* const frequency = s.run->frequency.data() + from;
        const double* const upper = Designer::edges ? s.run->upper.data() + from : nullptr;
        const std::int64_t index = s.run->memory->n + static_cast<std::int64_t>(at);
        // The arguments of the stretch first, in a loop of divisions alone.
        std::array<double, stretch> fc{};
        std::array<double, stretch> second{};
        for (std::size_t i = 0; i < part; ++i) {
            fc[i] = frequency[i] / rate;
        }
        if constexpr (Designer::edges) {
            for (std::size_t i = 0; i < part; ++i) {
                second[i] = upper[i] / rate;
            }
        }
        for (std::size_t i = 0; i < part; ++i) {
            d.design(index + static_cast<std::int64_t>(i), fc[i],
                     Designer::edges ? second[i] : d.Q());
            const double* const a = d.a();
            const double* const b = d.b();
            constexpr auto w = static_cast<std::size_t>(W);
            double* const c = row + i * terms * w + j;
            c[0] = b[0];
            c[w] = b[1];
            c[2 * w] = b[2];
            c[3 * w] = -a[1];
            c[4 * w] = -a[2];
        }
        s.designer.emplace(d);
    };
    recur<W, false>(n, m, lane, coefficients);
}

template <class Designer>
void sweep2(SweepSlot<Designer>* const* live, int n, std::size_t m, double rate) {
    sweep_chunk<2>(live, n, m, rate);
}
template <class Designer>
SUBSYNTH_TARGET_AVX2 void sweep4(SweepSlot<Designer>* const* live, int n, std::size_t m,
                                 double rate) {
    sweep_chunk<4>(live, n, m, rate);
}
template <class Designer>
SUBSYNTH_TARGET_AVX512 void sweep8(SweepSlot<Designer>* const* live, int n, std::size_t m,
                                   double rate) {
    sweep_chunk<8>(live, n, m, rate);
}

std::size_t sweep_count(const BiquadSweep& r) {
    std::size_t count = std::min({r.x.size(), r.y.size(), r.frequency.size()});
    if (has_edges(r.shape.design)) {
        count = std::min(count, r.upper.size());
    }
    return count;
}

// One group of at most `width` runs of one design, its designers made by
// `designers`.
template <class Designers>
void sweep_group(std::span<const BiquadSweep* const> runs, int sample_rate, int width,
                 const Designers& designers) {
    // The samples that lack terms first, each run alone: each call of
    // biquad_sweep_run begins the memo's call, so they all come before the
    // group's.
    std::array<std::size_t, detail::most_lanes> firsts{};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const BiquadSweep& r = *runs[i];
        firsts[i] = first_samples(*r.memory, sweep_count(r));
        if (firsts[i] > 0) {
            const std::size_t f = firsts[i];
            biquad_sweep_run(*r.memory, r.x.first(f), r.y.first(f), r.frequency.first(f),
                             has_edges(r.shape.design) ? r.upper.first(f) : r.upper, sample_rate,
                             r.shape);
        }
    }
    using Designed = typename Designers::Designed;
    using Designer = decltype(designers.designer(BiquadShape{}, nullptr, false));
    // One call of the memo for the group: no lane's block is replaced while
    // they run.
    detail::DesignMemo<Designed>* const memo = detail::begun_design_memo<Designed>();
    std::array<SweepSlot<Designer>, detail::most_lanes> slots;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const BiquadSweep& r = *runs[i];
        const std::size_t count = sweep_count(r);
        slots[i].run = &r;
        slots[i].count = count;
        slots[i].done = firsts[i];
        slots[i].designer.emplace(designers.designer(r.shape, memo, count > firsts[i]));
    }
    const auto rate = static_cast<double>(sample_rate);
    detail::run_group(
        std::span<SweepSlot<Designer>>(slots.data(), runs.size()), width,
        [rate](int w, SweepSlot<Designer>* const* live, int n, std::size_t m) {
            if (w == 8) {
                sweep8(live, n, m, rate);
            } else if (w == 4) {
                sweep4(live, n, m, rate);
            } else {
                sweep2(live, n, m, rate);
            }
        },
        [sample_rate](SweepSlot<Designer>& s) {
            const BiquadSweep& r = *s.run;
            const bool edges = has_edges(r.shape.design);
            biquad_sweep_run(*r.memory, r.x.subspan(s.done), r.y.subspan(s.done),
                             r.frequency.subspan(s.done), edges ? r.upper.subspan(s.done) : r.upper,
                             sample_rate, r.shape);
        });
}

// Calls group(members) for `runs` of which keep(run) holds, in groups of at
// most `width`, in their order.
template <class Run, class Keep, class Group>
void in_groups(std::span<const Run> runs, int width, Keep keep, Group group) {
    std::array<const Run*, detail::most_lanes> members{};
    std::size_t n = 0;
    for (const Run& r : runs) {
        if (keep(r)) {
            members[n++] = &r;
        }
        if (n == static_cast<std::size_t>(width)) {
            group(std::span<const Run* const>(members.data(), n));
            n = 0;
        }
    }
    if (n > 0) {
        group(std::span<const Run* const>(members.data(), n));
    }
}

}  // namespace

void biquad_run_lanes(std::span<const BiquadRun> runs, int width) {
    const int w = held_lane_width(width);
    if (w == 1) {
        for (const BiquadRun& r : runs) {
            biquad_run(*r.memory, r.x, r.y, r.a, r.b);
        }
        return;
    }
    in_groups(
        runs, w, [](const BiquadRun&) { return true; },
        [w](std::span<const BiquadRun* const> group) { fixed_group(group, w); });
}

void biquad_sweep_run_lanes(std::span<const BiquadSweep> runs, int sample_rate, int width) {
    if (width <= 0) {
        // The one-run loops one after another: where the memo holds the
        // designs, each lane's design is the larger part of a sample's work,
        // and the lanes' gathering and scattering (or a pair's two designers
        // in one loop) cost more than the recurrence they share
        // (docs/PERFORMANCE.md).
        width = 1;
    }
    const int w = held_lane_width(width);
    if (w == 1) {
        for (const BiquadSweep& r : runs) {
            biquad_sweep_run(*r.memory, r.x, r.y, r.frequency, r.upper, sample_rate, r.shape);
        }
        return;
    }
    // The runs of each design in lanes of their own.
    for (const BiquadDesign design :
         {BiquadDesign::lowpass, BiquadDesign::highpass, BiquadDesign::bandpass,
          BiquadDesign::bandstop, BiquadDesign::resonator, BiquadDesign::notch,
          BiquadDesign::low_shelf, BiquadDesign::high_shelf, BiquadDesign::peaking}) {
        detail::by_design(design, [&](const auto& designers) {
            in_groups(
                runs, w, [design](const BiquadSweep& r) { return r.shape.design == design; },
                [&](std::span<const BiquadSweep* const> group) {
                    sweep_group(group, sample_rate, w, designers);
                });
        });
    }
}

}  // namespace subsynth
