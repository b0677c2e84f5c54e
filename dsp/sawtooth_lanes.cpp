// The fixed-period band-limited sawtooth in lanes: see dsp/lanes.hpp and
// bandlimited_sawtooth_run (dsp/stream.hpp).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dsp/detail/lane_groups.hpp"
#include "dsp/detail/sawtooth_parts.hpp"
#include "dsp/detail/simd.hpp"
#include "dsp/lanes.hpp"

namespace subsynth {
namespace {

using detail::Doubles;
using detail::Mask;

struct Slot {
    const SawtoothRun* run = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
    std::optional<detail::SawtoothPulses> pulses;
};

constexpr std::size_t stretch = 64;

// The next m samples of the n sawtooths live[0 .. n - 1] in W lanes: each
// lane's pulse sums taken lane by lane a stretch at a time (their pulses
// placed as the one-run loop places them), then the integrators of all lanes
// run together, each sample by SawtoothLane::step's operations: silent
// samples write 0.0 and leave the integrator as it is.
template <int W>
[[gnu::always_inline]] inline void chunk(Slot* const* live, int n, std::size_t m) {
    using V = Doubles<W>;
    using M = Mask<W>;
    const auto lanes = static_cast<std::size_t>(n);
    alignas(64) std::array<double, stretch * W> sums{};
    alignas(64) std::array<std::int64_t, stretch * W> sounding{};
    alignas(64) std::array<std::int64_t, stretch * W> firsts{};
    alignas(64) std::array<double, stretch * W> out{};
    V integral{};
    for (std::size_t j = 0; j < lanes; ++j) {
        integral[j] = live[j]->run->state->integral;
    }
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        for (std::size_t j = 0; j < lanes; ++j) {
            detail::SawtoothPulses& pulses = *live[j]->pulses;
            for (std::size_t i = 0; i < part; ++i) {
                double sum = 0.0;
                bool first = false;
                sounding[i * W + j] = pulses.next(sum, first) ? -1 : 0;
                sums[i * W + j] = sum;
                firsts[i * W + j] = first ? -1 : 0;
            }
        }
        for (std::size_t i = 0; i < part; ++i) {
            M on;
            M first;
            __builtin_memcpy(&on, sounding.data() + i * W, sizeof on);
            __builtin_memcpy(&first, firsts.data() + i * W, sizeof first);
            const V pulses = detail::load<W>(sums.data() + i * W);
            const V next =
                first != 0 ? pulses - detail::start_correction : detail::leak * integral + pulses;
            integral = on != 0 ? next : integral;
            const V y = on != 0 ? detail::gain * integral : V{};
            detail::store<W>(out.data() + i * W, y);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            double* const y = live[j]->run->out.data() + live[j]->done + at;
            for (std::size_t i = 0; i < part; ++i) {
                y[i] = out[i * W + j];
            }
        }
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        live[j]->run->state->integral = integral[j];
    }
}

void chunk2(Slot* const* live, int n, std::size_t m) { chunk<2>(live, n, m); }
SUBSYNTH_TARGET_AVX2 void chunk4(Slot* const* live, int n, std::size_t m) {
    chunk<4>(live, n, m);
}
SUBSYNTH_TARGET_AVX512 void chunk8(Slot* const* live, int n, std::size_t m) {
    chunk<8>(live, n, m);
}

void group(std::span<const SawtoothRun* const> runs, int width) {
    std::array<Slot, detail::most_lanes> slots;
    std::size_t count = 0;
    for (const SawtoothRun* r : runs) {
        Slot& s = slots[count++];
        s.run = r;
        s.count = r->out.size();
        s.pulses.emplace(*r->state);
    }
    detail::run_group(
        std::span<Slot>(slots.data(), count), width,
        [](int w, Slot* const* live, int n, std::size_t m) {
            if (w == 8) {
                chunk8(live, n, m);
            } else if (w == 4) {
                chunk4(live, n, m);
            } else {
                chunk2(live, n, m);
            }
        },
        [](Slot& s) {
            // The place reached so far stored before the rest runs alone.
            s.pulses->finish();
            s.pulses.reset();
            bandlimited_sawtooth_run(*s.run->state, s.run->out.subspan(s.done));
        });
    for (std::size_t i = 0; i < count; ++i) {
        if (slots[i].pulses) {
            slots[i].pulses->finish();
        }
    }
}

}  // namespace

void bandlimited_sawtooth_run_lanes(std::span<const SawtoothRun> runs, int width) {
    const int w = held_lane_width(width);
    if (w == 1) {
        for (const SawtoothRun& r : runs) {
            bandlimited_sawtooth_run(*r.state, r.out);
        }
        return;
    }
    std::array<const SawtoothRun*, detail::most_lanes> members{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        members[n++] = &runs[i];
        if (n == static_cast<std::size_t>(w) || i + 1 == runs.size()) {
            group(std::span(members.data(), n), w);
            n = 0;
        }
    }
}

}  // namespace subsynth
