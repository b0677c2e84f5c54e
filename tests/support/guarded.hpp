// An array with sentinel values on both sides, for checking that an operation
// stays inside the span it is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace subsynth::test {

class Guarded {
public:
    static constexpr std::size_t guard = 16;
    static constexpr double sentinel = -12345.0;

    explicit Guarded(std::size_t size, double fill = 0.0)
        : storage_(size + 2 * guard, sentinel), size_(size) {
        std::fill_n(storage_.begin() + guard, size, fill);
    }
    [[nodiscard]] std::span<double> span() { return {storage_.data() + guard, size_}; }
    // True when no element outside the span has changed.
    [[nodiscard]] bool guards_intact() const {
        const auto is_sentinel = [](double v) { return v == sentinel; };
        return std::all_of(storage_.begin(), storage_.begin() + guard, is_sentinel) &&
               std::all_of(storage_.end() - guard, storage_.end(), is_sentinel);
    }
    // The element at `i`, which may lie in the guards (i < 0 or i >= size).
    [[nodiscard]] double at(std::ptrdiff_t i) const {
        return storage_.at(static_cast<std::size_t>(i + static_cast<std::ptrdiff_t>(guard)));
    }

private:
    std::vector<double> storage_;
    std::size_t size_;
};

}  // namespace subsynth::test
