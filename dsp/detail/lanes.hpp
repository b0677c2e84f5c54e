// Streams stepped a sample at a time as lanes, one alone or two in one loop.
// A lane is any object with count() (its samples), step(i) (computes sample
// i, in order from 0) and finish() (stores its state). Internal to the
// library; used by stream.cpp and ladder.cpp.
#pragma once

#include <algorithm>
#include <cstddef>

namespace subsynth::detail {

// A lane's run alone.
template <class A>
void run_lane(A& a) {
    for (std::size_t i = 0; i < a.count(); ++i) {
        a.step(i);
    }
    a.finish();
}

// Two lanes' runs in one loop, each sample of each by its own lane's
// operations in their order: their chains of dependent steps interleave, so
// that each runs in the other's waits. Where one run is longer its rest
// follows alone.
template <class A, class B>
void run_lanes(A& a, B& b) {
    const std::size_t both = std::min(a.count(), b.count());
    for (std::size_t i = 0; i < both; ++i) {
        a.step(i);
        b.step(i);
    }
    for (std::size_t i = both; i < a.count(); ++i) {
        a.step(i);
    }
    for (std::size_t i = both; i < b.count(); ++i) {
        b.step(i);
    }
    a.finish();
    b.finish();
}

}  // namespace subsynth::detail
