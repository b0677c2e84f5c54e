// The zero-delay-feedback ladder: see dsp/ladder.hpp.
#include "dsp/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/detail/memo.hpp"
#include "dsp/detail/tpt.hpp"

namespace subsynth {
namespace {

// `value` held to [0, top], NaN as 0.
double held(double value, double top) {
    const double low = value >= 0.0 ? value : 0.0;
    return low > top ? top : low;
}

// A sample's pre-warp kept: tan's argument by its bits and the g tan gives
// for it. No argument has the bits of this NaN (prewarp_argument() is
// finite), so an empty slot matches none.
constexpr std::uint64_t no_argument = ~std::uint64_t{0};
struct KeptGain {
    std::uint64_t argument = no_argument;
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
using PrewarpMemo = detail::Memo<CurveKey, KeptGain, detail::design_allowance>;

PrewarpMemo& prewarp_memo() {
    thread_local PrewarpMemo memo;
    return memo;
}

// The g of the samples one run reads: the memo's where its argument is the
// kept entry's very bits, else tan's (then kept at that index where a block
// can be had).
class Prewarps {
public:
    Prewarps(bool keep, const LadderState& s, int sample_rate) : sample_rate_(sample_rate) {
        if (keep && detail::keeps_values()) {
            memo_ = &prewarp_memo();
            memo_->begin();
            context_ = memo_->context({detail::bits(s.first), sample_rate});
        }
    }

    [[gnu::always_inline]] double at(std::int64_t index, double hz) {
        const double argument = detail::prewarp_argument(hz, sample_rate_);
        const std::uint64_t key = detail::bits(argument);
        const auto offset = static_cast<std::uint64_t>(index - first_);
        if (offset < PrewarpMemo::width && block_ != nullptr && block_[offset].argument == key) {
            return block_[offset].g;
        }
        return reach(index, argument, key);
    }

private:
    // g computed, kept at `index` where a block can be had.
    [[gnu::noinline]] double reach(std::int64_t index, double argument, std::uint64_t key) {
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

// The coefficients of cut-off `hz` at sample `index`, unless they are those
// of the last one.
inline void follow(LadderState& s, double hz, std::int64_t index, Prewarps& prewarps) {
    if (hz == s.cutoff) {
        return;
    }
    const double g = prewarps.at(index, hz);
    s.cutoff = hz;
    s.b = 1.0 / (1.0 + g);
    s.G = g * s.b;
    s.G2 = s.G * s.G;
    s.G3 = s.G2 * s.G;
    s.G4 = s.G3 * s.G;
    s.inverse = 1.0 / (1.0 + s.k * s.G4);
}

// The loop of both entry points; `cutoff_at(n)` is sample n's cut-off. With
// `saturate` false, `drive` is not read and no tanh() is called.
template <bool saturate, class CutoffAt>
void filter(LadderState& state, std::span<const double> x, std::span<double> y, std::size_t count,
            double drive, int sample_rate, bool keep, CutoffAt cutoff_at) {
    // A local copy, which no store into `y` can alias, keeps the state and the
    // coefficients in registers.
    LadderState c = state;
    const double k = c.k;
    double s1 = c.s[0];
    double s2 = c.s[1];
    double s3 = c.s[2];
    double s4 = c.s[3];
    double slope = c.slope;
    if (c.n == 0 && count > 0) {
        c.first = cutoff_at(0);
    }
    Prewarps prewarps(keep, c, sample_rate);
    for (std::size_t n = 0; n < count; ++n) {
        follow(c, cutoff_at(n), c.n + static_cast<std::int64_t>(n), prewarps);
        const double G = c.G;
        const double in = x[n];
        const double R2 = G * s1 + s2;
        const double R3 = G * R2 + s3;
        const double R4 = G * R3 + s4;
        const double S = c.b * R4;
        double u = 0.0;
        if constexpr (saturate) {
            const double solved = (c.G4 * slope * in + S) / (1.0 + k * slope * c.G4);
            const double v = in - k * solved;
            u = std::tanh(drive * v) / drive;
            slope = v != 0.0 ? u / v : 1.0;
        } else {
            const double solved = (c.G4 * in + S) * c.inverse;
            u = in - k * solved;
        }
        const double y1 = G * u + c.b * s1;
        const double y2 = c.G2 * u + c.b * R2;
        const double y3 = c.G3 * u + c.b * R3;
        const double y4 = c.G4 * u + S;
        s1 = 2.0 * y1 - s1;
        s2 = 2.0 * y2 - s2;
        s3 = 2.0 * y3 - s3;
        s4 = 2.0 * y4 - s4;
        y[n] = y4;
    }
    c.s = {s1, s2, s3, s4};
    c.slope = slope;
    c.n += static_cast<std::int64_t>(count);
    state = c;
}

// `keep`: whether the run's pre-warps are kept in the memo.
template <class CutoffAt>
void dispatch(LadderState& s, std::span<const double> x, std::span<double> y, std::size_t count,
              double resonance, double drive, int sample_rate, bool keep, CutoffAt cutoff_at) {
    if (sample_rate < 1) {
        std::fill_n(y.begin(), count, 0.0);
        return;
    }
    const double d = held(drive, ladder_highest_drive);
    const double r = held(resonance, d > 0.0 ? ladder_highest_resonance : ladder_edge_resonance);
    const double k = 4.0 * r;
    if (k != s.k) {
        s.k = k;
        s.cutoff = detail::no_cutoff;
    }
    if (d > 0.0) {
        filter<true>(s, x, y, count, d, sample_rate, keep, cutoff_at);
    } else {
        filter<false>(s, x, y, count, d, sample_rate, keep, cutoff_at);
    }
}

}  // namespace

void ladder_run(LadderState& state, std::span<const double> x, std::span<const double> cutoff,
                double resonance, double drive, int sample_rate, std::span<double> y) {
    const std::size_t count = std::min({x.size(), cutoff.size(), y.size()});
    dispatch(state, x, y, count, resonance, drive, sample_rate, true,
             [cutoff](std::size_t n) { return cutoff[n]; });
}

void ladder(std::span<const double> x, double cutoff, double resonance, double drive,
            int sample_rate, std::span<double> y) {
    LadderState state;
    dispatch(state, x, y, std::min(x.size(), y.size()), resonance, drive, sample_rate, false,
             [cutoff](std::size_t) { return cutoff; });
}

}  // namespace subsynth
