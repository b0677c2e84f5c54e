// Whether samples are finite numbers, the one test the renders make of what
// they mix. Internal to the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/detail/memo.hpp"

namespace subsynth::detail {

// Whether every sample is a finite number: s - s is +0 for each finite s and
// a NaN for the rest, and the bits of all of them or-ed together are 0 only
// when every one is +0 (a loop the compiler runs on vectors, with no branch).
[[nodiscard]] inline bool all_finite(std::span<const double> y) {
    std::uint64_t any = 0;
    for (const double s : y) {
        any |= bits(s - s);
    }
    return any == 0;
}

// The index of the first sample that is not a finite number, or y.size().
[[nodiscard]] inline std::size_t first_not_finite(std::span<const double> y) {
    return static_cast<std::size_t>(
        std::find_if(y.begin(), y.end(), [](double s) { return !std::isfinite(s); }) - y.begin());
}

}  // namespace subsynth::detail
