// How the lane kernels (dsp/*_lanes.cpp) share out runs of different lengths
// among their lanes. Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "dsp/detail/simd.hpp"

namespace subsynth::detail {

// A group of at most `width` runs to the end of each, a slot each: a slot has
// count (its samples) and done (those computed, 0 at first). While two or
// more are left, chunk(w, live, n, m) computes the next m samples of the n
// slots live[0 .. n - 1] (m the fewest any of them has left, w the narrowest
// width of 2, 4 or 8 that holds n, at most `width`), and each slot's done
// grows by m; the last slot left goes on through alone(slot).
template <class Slot, class Chunk, class Alone>
void run_group(std::span<Slot> slots, int width, Chunk&& chunk, Alone&& alone) {
    for (;;) {
        std::array<Slot*, most_lanes> live{};
        int n = 0;
        std::size_t m = 0;
        for (Slot& s : slots) {
            if (s.done < s.count) {
                const std::size_t left = s.count - s.done;
                m = n == 0 ? left : std::min(m, left);
                live[static_cast<std::size_t>(n++)] = &s;
            }
        }
        if (n == 0) {
            return;
        }
        if (n == 1) {
            alone(*live[0]);
            live[0]->done = live[0]->count;
            return;
        }
        const int w = std::min(width, static_cast<int>(std::bit_ceil(static_cast<unsigned>(n))));
        chunk(w, live.data(), n, m);
        for (int j = 0; j < n; ++j) {
            live[static_cast<std::size_t>(j)]->done += m;
        }
    }
}

}  // namespace subsynth::detail
