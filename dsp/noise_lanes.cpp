// The noises in lanes: see dsp/lanes.hpp and, for the generator and the
// sections, dsp/noise.hpp.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/detail/lane_groups.hpp"
#include "dsp/detail/noise_parts.hpp"
#include "dsp/detail/simd.hpp"
#include "dsp/lanes.hpp"

namespace subsynth {
namespace {

using detail::Doubles;
using detail::Words;

constexpr std::size_t stretch = 64;

// W generators' words, each operation that of random_next on every lane.
template <int W>
struct Generators {
    std::array<Words<W>, 4> s{};

    template <unsigned r>
    [[gnu::always_inline]] static Words<W> rotl(Words<W> x) {
        return (x << r) | (x >> (64U - r));
    }

    // A word below 2^53 as the double of its value, exactly: its two halves
    // each made a double by placing them in the mantissa of 2^52 and taking
    // 2^52 away, then the upper half scaled by 2^32 and the lower added, each
    // step exact. (No instruction of AVX2 or AVX-512F converts 64-bit words.)
    [[gnu::always_inline]] static Doubles<W> to_double(Words<W> x) {
        const Words<W> exponent = Words<W>{} + 0x4330000000000000U;
        const Words<W> lower = (x & 0xFFFFFFFFU) | exponent;
        const Words<W> upper = (x >> 32U) | exponent;
        Doubles<W> low;
        Doubles<W> high;
        __builtin_memcpy(&low, &lower, sizeof low);
        __builtin_memcpy(&high, &upper, sizeof high);
        return (high - 0x1p52) * 0x1p32 + (low - 0x1p52);
    }

    // The next output of every lane as random_uniform's double:
    // (x >> 11) * 2^-52 - 1.0.
    [[gnu::always_inline]] Doubles<W> uniform() {
        const Words<W> result = rotl<7>(s[1] * 5U) * 9U;
        const Words<W> t = s[1] << 17U;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl<45>(s[3]);
        return to_double(result >> 11U) * detail::uniform_step - 1.0;
    }
};

// A noise's run in a group: its generator, its sections' memory (pink only)
// and its output.
struct Slot {
    Random* random = nullptr;
    std::array<double, 8>* memory = nullptr;
    std::span<double> out;
    std::size_t count = 0;
    std::size_t done = 0;
};

// The next m samples of the n noises live[0 .. n - 1] in W lanes, through
// the pink sections where `pink`: each lane takes white_noise_run's or
// pink_noise_run's operations in their order. The outputs are scattered from
// rows of W after each stretch.
template <int W, bool pink>
[[gnu::always_inline]] inline void chunk(Slot* const* live, int n, std::size_t m) {
    using V = Doubles<W>;
    const auto lanes = static_cast<std::size_t>(n);
    alignas(64) std::array<double, stretch * W> out{};
    Generators<W> g;
    std::array<V, 8> memory{};
    for (std::size_t j = 0; j < lanes; ++j) {
        for (std::size_t w = 0; w < 4; ++w) {
            g.s[w][j] = live[j]->random->s[w];
        }
        if constexpr (pink) {
            for (std::size_t k = 0; k < 8; ++k) {
                memory[k][j] = (*live[j]->memory)[k];
            }
        }
    }
    for (std::size_t at = 0; at < m; at += stretch) {
        const std::size_t part = std::min(stretch, m - at);
        for (std::size_t i = 0; i < part; ++i) {
            V u = g.uniform();
            if constexpr (pink) {
                for (std::size_t k = 0; k < detail::pink_sections.size(); ++k) {
                    const detail::Section& c = detail::pink_sections[k];
                    const V v = (u - c.zero * memory[k]) + c.pole * memory[k + 1];
                    memory[k] = u;
                    u = v;
                }
                memory[7] = u;
                u = u * pink_noise_gain;
            }
            detail::store<W>(out.data() + i * W, u);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            double* const y = live[j]->out.data() + live[j]->done + at;
            for (std::size_t i = 0; i < part; ++i) {
                y[i] = out[i * W + j];
            }
        }
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        for (std::size_t w = 0; w < 4; ++w) {
            live[j]->random->s[w] = g.s[w][j];
        }
        if constexpr (pink) {
            for (std::size_t k = 0; k < 8; ++k) {
                (*live[j]->memory)[k] = memory[k][j];
            }
        }
    }
}

void chunk2(Slot* const* live, int n, std::size_t m, bool pink) {
    pink ? chunk<2, true>(live, n, m) : chunk<2, false>(live, n, m);
}
SUBSYNTH_TARGET_AVX2 void chunk4(Slot* const* live, int n, std::size_t m, bool pink) {
    pink ? chunk<4, true>(live, n, m) : chunk<4, false>(live, n, m);
}
SUBSYNTH_TARGET_AVX512 void chunk8(Slot* const* live, int n, std::size_t m, bool pink) {
    pink ? chunk<8, true>(live, n, m) : chunk<8, false>(live, n, m);
}

// The runs in groups of `width`, slot(run) making each one's slot and
// alone(slot) running the last one left.
template <class Run, class Make, class Alone>
void in_groups(std::span<const Run> runs, int width, bool pink, Make slot, Alone alone) {
    for (std::size_t first = 0; first < runs.size(); first += static_cast<std::size_t>(width)) {
        const std::size_t count = std::min(runs.size() - first, static_cast<std::size_t>(width));
        std::array<Slot, detail::most_lanes> slots;
        for (std::size_t i = 0; i < count; ++i) {
            slots[i] = slot(runs[first + i]);
        }
        detail::run_group(
            std::span<Slot>(slots.data(), count), width,
            [pink](int w, Slot* const* live, int n, std::size_t m) {
                if (w == 8) {
                    chunk8(live, n, m, pink);
                } else if (w == 4) {
                    chunk4(live, n, m, pink);
                } else {
                    chunk2(live, n, m, pink);
                }
            },
            alone);
    }
}

}  // namespace

void white_noise_run_lanes(std::span<const WhiteNoiseRun> runs, int width) {
    const int w = held_lane_width(width);
    if (w == 1) {
        for (const WhiteNoiseRun& r : runs) {
            white_noise_run(*r.noise, r.out);
        }
        return;
    }
    in_groups(
        runs, w, false,
        [](const WhiteNoiseRun& r) {
            return Slot{&r.noise->random, nullptr, r.out, r.out.size(), 0};
        },
        [](Slot& s) {
            WhiteNoise noise{*s.random};
            white_noise_run(noise, s.out.subspan(s.done));
            *s.random = noise.random;
        });
}

void pink_noise_run_lanes(std::span<const PinkNoiseRun> runs, int width) {
    const int w = held_lane_width(width);
    if (w == 1) {
        for (const PinkNoiseRun& r : runs) {
            pink_noise_run(*r.noise, r.out);
        }
        return;
    }
    in_groups(
        runs, w, true,
        [](const PinkNoiseRun& r) {
            return Slot{&r.noise->random, &r.noise->memory, r.out, r.out.size(), 0};
        },
        [](Slot& s) {
            PinkNoise noise{*s.random, *s.memory};
            pink_noise_run(noise, s.out.subspan(s.done));
            *s.random = noise.random;
            *s.memory = noise.memory;
        });
}

}  // namespace subsynth
