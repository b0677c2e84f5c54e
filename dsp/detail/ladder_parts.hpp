// The parts of the ladder (dsp/ladder.hpp) that its one-run loop
// (dsp/ladder.cpp) and its lane kernel (dsp/ladder_lanes.cpp) share: the
// held ranges, the thread's memo of pre-warps and the g of each sample.
// Internal to the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/detail/memo.hpp"
#include "dsp/detail/tpt.hpp"
#include "dsp/ladder.hpp"

namespace subsynth::detail {

// `value` held to [0, top], NaN as 0.
inline double held(double value, double top) {
    const double low = value >= 0.0 ? value : 0.0;
    return low > top ? top : low;
}

// A sample's pre-warp kept: the held cut-off by its bits and the g tan gives
// for it (its argument a function of the held cut-off and the curve's rate).
// No held cut-off has the bits of this NaN (held_cutoff() is finite), so an
// empty slot matches none.
constexpr std::uint64_t no_cutoff_bits = ~std::uint64_t{0};
struct KeptGain {
    std::uint64_t held = no_cutoff_bits;
    double g = 0.0;
};

// A curve of cut-offs: the first sample's cut-off by its bits and the rate.
struct CurveKey {
    std::uint64_t first = 0;
    int sample_rate = 0;
    bool operator==(const CurveKey&) const = default;
};

// The g of each sample by its index from the filter's first sample
// (LadderState::n), for each curve: the notes of a patch sweep one cut-off
// curve by index up to their gates (a chord's notes throughout), so a later
// note meets the arguments an earlier one took the tangent of.
using PrewarpMemo = Memo<CurveKey, KeptGain, design_allowance>;

inline PrewarpMemo& prewarp_memo() {
    thread_local PrewarpMemo memo;
    return memo;
}

// The g of the samples one run reads: the memo's where its held cut-off is
// the kept entry's very bits, else tan's (then kept at that index where a
// block can be had).
class Prewarps {
public:
    Prewarps(bool keep, const LadderState& s, int sample_rate) : sample_rate_(sample_rate) {
        if (keep && keeps_values()) {
            memo_ = &prewarp_memo();
            memo_->begin();
            context_ = memo_->context({bits(s.first), sample_rate});
        }
    }

    [[gnu::always_inline]] double at(std::int64_t index, double hz) {
        const double held = held_cutoff(hz, sample_rate_);
        const std::uint64_t key = bits(held);
        const auto offset = static_cast<std::uint64_t>(index - first_);
        if (offset < PrewarpMemo::width && block_ != nullptr && block_[offset].held == key) {
            return block_[offset].g;
        }
        return reach(index, held, key);
    }

private:
    // g computed, kept at `index` where a block can be had (held_cutoff()
    // leaves a held cut-off as it is: the argument is the sample's own).
    [[gnu::noinline]] double reach(std::int64_t index, double held, std::uint64_t key) {
        const double argument = prewarp_argument(held, sample_rate_);
        constexpr auto width = static_cast<std::int64_t>(PrewarpMemo::width);
        const std::int64_t number = index / width;
        if (number != number_) {
            number_ = number;
            first_ = number * width;
            block_ = memo_ != nullptr ? memo_->find(context_, number) : nullptr;
        }
        const double g = std::tan(argument);
        if (block_ != nullptr) {
            block_[static_cast<std::size_t>(index - first_)] = {key, g};
        }
        return g;
    }

    int sample_rate_;
    PrewarpMemo* memo_ = nullptr;
    int context_ = -1;
    std::int64_t number_ = -1;
    std::int64_t first_ = -1;  // the index of block_[0]
    KeptGain* block_ = nullptr;
};

// The g of a filter's samples as follow() takes them: computed (or found in
// the memo) where the cut-off moves, held where it does not.
struct Gains {
    Prewarps prewarps;
    const double* cutoff;  // of the run's samples
    std::int64_t first;    // the index of the run's first sample
    double held_hz;
    double g;

    [[gnu::always_inline]] double at(std::size_t n) {
        const double hz = cutoff[n];
        if (!(hz == held_hz)) {
            g = prewarps.at(first + static_cast<std::int64_t>(n), hz);
            held_hz = hz;
        }
        return g;
    }
};

// The feedback and drive of a run as held, the state's coefficients dropped
// where the feedback changed; false where the sample rate leaves no filter.
inline bool prepare(LadderState& s, double resonance, double& drive, int sample_rate) {
    if (sample_rate < 1) {
        return false;
    }
    const double d = held(drive, ladder_highest_drive);
    const double r = held(resonance, ladder_resonance_limit(d));
    const double k = 4.0 * r;
    if (k != s.k) {
        s.k = k;
        s.cutoff = no_cutoff;
    }
    drive = d;
    return true;
}

}  // namespace subsynth::detail
