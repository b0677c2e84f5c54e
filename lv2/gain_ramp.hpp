// The plugin's output level, moved without a click: a new level is reached
// along a straight line over ramp_seconds, sample by sample, from the frame
// it was set at. At level 1 with no ramp running the samples pass untouched.
//
//   set(g) at frame f:  step = (g - current) / N,  N = max(1, ceil(ramp_seconds * rate))
//   each sample:        current = current + step (exactly g at the N-th);
//                       out = float(in * current)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace subsynth::lv2 {

inline constexpr double ramp_seconds = 0.01;

class GainRamp {
public:
    // A ramp at `sample_rate` Hz, at level 1.
    explicit GainRamp(double sample_rate)
        : length_(std::max<std::int64_t>(
              1, static_cast<std::int64_t>(std::ceil(ramp_seconds * sample_rate)))) {}

    // Moves toward `level` from the next sample on.
    //   level    in: a factor, 0 or more.
    //   Returns: nothing.
    void set(double level) {
        if (level == target_) return;
        target_ = level;
        left_ = length_;
        step_ = (target_ - current_) / static_cast<double>(length_);
    }

    // Scales the next frames of both channels by the level at each.
    //   left, right  in/out: the same number of frames.
    //   Owns:        works in place; allocates nothing.
    void apply(std::span<float> left, std::span<float> right) {
        const std::size_t frames = std::min(left.size(), right.size());
        if (left_ == 0 && current_ == 1.0) return;
        for (std::size_t n = 0; n < frames; ++n) {
            if (left_ > 0) {
                --left_;
                current_ = left_ == 0 ? target_ : current_ + step_;
            }
            left[n] = static_cast<float>(static_cast<double>(left[n]) * current_);
            right[n] = static_cast<float>(static_cast<double>(right[n]) * current_);
        }
    }

private:
    std::int64_t length_;
    std::int64_t left_ = 0;
    double current_ = 1.0;
    double target_ = 1.0;
    double step_ = 0.0;
};

}  // namespace subsynth::lv2
