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

struct Slot {
    const SawtoothRun* run = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
    std::optional<detail::SawtoothPulses> pulses;
};

constexpr std::size_t stretch = 64;

// The next m samples of the n sawtooths live[0 .. n - 1] in W lanes, every
// one of them sounding and none the first of its sawtooth: each lane's pulse
// sums taken lane by lane a stretch at a time (their pulses placed as the
// one-run loop places them), then the integrators of all lanes run together,
// each sample by SawtoothLane::step's operations.
template <int W>
[[gnu::always_inline]] inline void chunk(Slot* const* live, int n, std::size_t m) {
    using V = Doubles<W>;
    const auto lanes = static_cast<std::size_t>(n);
    // The sums and the outputs, the outputs a line past a multiple of 4 KiB
    // from the sums, so that no store to one is taken for a load of the
    // other.
    constexpr std::size_t rows = stretch * W + 8;
    alignas(64) std::array<double, 2 * rows> rows_of{};
    double* const sums = rows_of.data();
    double* const out = sums + rows;
    V integral{};
    for (std::size_t j = 0; j < lanes; ++j) {
        integral[j] = live[j]->run->state->integral;
    }
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        for (std::size_t j = 0; j < lanes; ++j) {
            detail::SawtoothPulses pulses = *live[j]->pulses;
            for (std::size_t i = 0; i < part; ++i) {
                double sum = 0.0;
                bool first = false;
                pulses.next(sum, first);
                sums[i * W + j] = sum;
            }
            live[j]->pulses.emplace(pulses);
        }
        for (std::size_t i = 0; i < part; ++i) {
            integral = detail::leak * integral + detail::load<W>(sums + i * W);
            detail::store<W>(out + i * W, detail::gain * integral);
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
SUBSYNTH_TARGET_AVX2 void chunk4(Slot* const* live, int n, std::size_t m) { chunk<4>(live, n, m); }
SUBSYNTH_TARGET_AVX512 void chunk8(Slot* const* live, int n, std::size_t m) {
    chunk<8>(live, n, m);
}

// The samples of a run that the lanes leave to the one-run function: none
// of a silent sawtooth, and of a sounding one its first sample (the
// integrator's start) and those at or past its length (zeros).
struct Sounding {
    std::size_t first;  // the run's samples before the lanes' part
    std::size_t count;  // the end of the lanes' part
};

Sounding sounding_of(const BandlimitedSawtooth& s, std::size_t samples) {
    if (s.silent || s.next >= s.length) {
        return {0, 0};
    }
    const std::size_t first = s.next == 0 ? std::min<std::size_t>(1, samples) : 0;
    const auto left = static_cast<std::size_t>(s.length - s.next);
    return {first, std::max(first, std::min(samples, left))};
}

void group(std::span<const SawtoothRun* const> runs, int width) {
    std::array<Slot, detail::most_lanes> slots;
    std::size_t count = 0;
    for (const SawtoothRun* r : runs) {
        const Sounding part = sounding_of(*r->state, r->out.size());
        bandlimited_sawtooth_run(*r->state, r->out.first(part.first));
        Slot& s = slots[count++];
        s.run = r;
        s.count = part.count;
        s.done = part.first;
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
            bandlimited_sawtooth_run(*s.run->state, s.run->out.subspan(s.done, s.count - s.done));
        });
    // The place each reached stored, and the silent rest of each run alone.
    for (std::size_t i = 0; i < count; ++i) {
        Slot& s = slots[i];
        if (s.pulses) {
            s.pulses->finish();
        }
        bandlimited_sawtooth_run(*s.run->state, s.run->out.subspan(s.count));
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
