// The zero-delay-feedback ladder: see dsp/ladder.hpp.
#include "dsp/ladder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "dsp/detail/ladder_parts.hpp"
#include "dsp/detail/lanes.hpp"
#include "dsp/detail/memo.hpp"
#include "dsp/detail/tpt.hpp"

namespace subsynth {
namespace {

using detail::Gains;
using detail::prepare;
using detail::Prewarps;

// The coefficients of cut-off `hz` at sample `index`, unless they are those
// of the last one.
inline void follow(LadderState& s, double hz, std::int64_t index, Prewarps& prewarps) {
    if (hz == s.cutoff) {
        return;
    }
    const double g = prewarps.at(index, hz);
    s.cutoff = hz;
    s.g = g;
    s.b = 1.0 / (1.0 + g);
    s.G = g * s.b;
    s.G2 = s.G * s.G;
    s.G3 = s.G2 * s.G;
    s.G4 = s.G3 * s.G;
    s.inverse = 1.0 / (1.0 + s.k * s.G4);
}

// One filter's run, a sample at a time: the state and coefficients held in
// locals, which no store into `y` can alias, so that they stay in registers.
// `cutoff_at(n)` is sample n's cut-off. With `saturate` false, `drive` is not
// read and no tanh() is called.
template <bool saturate, class CutoffAt>
class Lane {
public:
    Lane(LadderState& state, std::span<const double> x, std::span<double> y, std::size_t count,
         double drive, int sample_rate, bool keep, CutoffAt cutoff_at)
        : state_(state),
          c_(start(state, count, cutoff_at)),
          k_(c_.k),
          s1_(c_.s[0]),
          s2_(c_.s[1]),
          s3_(c_.s[2]),
          s4_(c_.s[3]),
          slope_(c_.slope),
          drive_(drive),
          x_(x.data()),
          y_(y.data()),
          count_(count),
          cutoff_at_(cutoff_at),
          prewarps_(keep, c_, sample_rate) {}

    std::size_t count() const { return count_; }

    // Sample n, every sample before it stepped.
    [[gnu::always_inline]] void step(std::size_t n) {
        follow(c_, cutoff_at_(n), c_.n + static_cast<std::int64_t>(n), prewarps_);
        const double G = c_.G;
        const double in = x_[n];
        const double R2 = G * s1_ + s2_;
        const double R3 = G * R2 + s3_;
        const double R4 = G * R3 + s4_;
        const double S = c_.b * R4;
        double u = 0.0;
        if constexpr (saturate) {
            const double solved = (c_.G4 * slope_ * in + S) / (1.0 + k_ * slope_ * c_.G4);
            const double v = in - k_ * solved;
            u = std::tanh(drive_ * v) / drive_;
            slope_ = v != 0.0 ? u / v : 1.0;
        } else {
            const double solved = (c_.G4 * in + S) * c_.inverse;
            u = in - k_ * solved;
        }
        const double y1 = G * u + c_.b * s1_;
        const double y2 = c_.G2 * u + c_.b * R2;
        const double y3 = c_.G3 * u + c_.b * R3;
        const double y4 = c_.G4 * u + S;
        s1_ = 2.0 * y1 - s1_;
        s2_ = 2.0 * y2 - s2_;
        s3_ = 2.0 * y3 - s3_;
        s4_ = 2.0 * y4 - s4_;
        y_[n] = y4;
    }

    // The state after all `count` samples.
    void finish() {
        c_.s = {s1_, s2_, s3_, s4_};
        c_.slope = slope_;
        c_.n += static_cast<std::int64_t>(count_);
        state_ = c_;
    }

private:
    static LadderState start(const LadderState& state, std::size_t count, CutoffAt& cutoff_at) {
        LadderState c = state;
        if (c.n == 0 && count > 0) {
            c.first = cutoff_at(0);
        }
        return c;
    }

    LadderState& state_;
    LadderState c_;
    double k_;
    double s1_;
    double s2_;
    double s3_;
    double s4_;
    double slope_;
    double drive_;
    const double* x_;
    double* y_;
    std::size_t count_;
    CutoffAt cutoff_at_;
    Prewarps prewarps_;
};

template <bool saturate, class CutoffAt>
void filter(LadderState& state, std::span<const double> x, std::span<double> y, std::size_t count,
            double drive, int sample_rate, bool keep, CutoffAt cutoff_at) {
    Lane<saturate, CutoffAt> lane(state, x, y, count, drive, sample_rate, keep, cutoff_at);
    detail::run_lane(lane);
}

// Two doubles in one register: each operation on a Pair is that IEEE
// operation on each lane (the presets forbid contraction into fused
// multiply-adds, for vectors as for scalars).
using Pair = double __attribute__((vector_size(16)));

// The first `count` samples of two linear filters' runs side by side, lane 0
// filter a's and lane 1 filter b's: each sample of each takes the operations
// of Lane<false>::step in the same order. Where either lane's g changes, both
// lanes' coefficients are computed from their g and k, which give the lane
// whose g holds the very coefficients it has. The g of the samples are found
// a stretch ahead, in the loop over the stretch before, so that they are
// found in the waits of the filters' chains.
void linear_pair(LadderState& a, LadderState& b, const LadderRun& ra, const LadderRun& rb,
                 std::size_t count, int sample_rate) {
    constexpr std::size_t stretch = 64;
    const double* const xa = ra.x.data();
    const double* const xb = rb.x.data();
    double* const ya = ra.y.data();
    double* const yb = rb.y.data();
    if (a.n == 0) a.first = ra.cutoff[0];
    if (b.n == 0) b.first = rb.cutoff[0];
    Gains gains_a{Prewarps(true, a, sample_rate), ra.cutoff.data(), a.n, a.cutoff, a.g};
    Gains gains_b{Prewarps(true, b, sample_rate), rb.cutoff.data(), b.n, b.cutoff, b.g};
    const Pair k = {a.k, b.k};
    Pair s1 = {a.s[0], b.s[0]};
    Pair s2 = {a.s[1], b.s[1]};
    Pair s3 = {a.s[2], b.s[2]};
    Pair s4 = {a.s[3], b.s[3]};
    Pair G = {a.G, b.G};
    Pair B = {a.b, b.b};
    Pair G2 = {a.G2, b.G2};
    Pair G3 = {a.G3, b.G3};
    Pair G4 = {a.G4, b.G4};
    Pair inverse = {a.inverse, b.inverse};
    // The g the coefficients are for: none (NaN) where the state holds no
    // cut-off, since its coefficients may be for another feedback.
    const double none = std::numeric_limits<double>::quiet_NaN();
    double used_a = std::isnan(a.cutoff) ? none : a.g;
    double used_b = std::isnan(b.cutoff) ? none : b.g;
    // The g of this stretch's samples and of the next's, lane a then b.
    std::array<double, 4 * stretch> gains{};
    double* now = gains.data();
    double* ahead = gains.data() + 2 * stretch;
    const std::size_t first_part = std::min(stretch, count);
    for (std::size_t n = 0; n < first_part; ++n) {
        now[n] = gains_a.at(n);
        now[stretch + n] = gains_b.at(n);
    }
    for (std::size_t at = 0; at < count; at += stretch) {
        const std::size_t part = std::min(stretch, count - at);
        const std::size_t next = at + part;
        const std::size_t next_part = std::min(stretch, count - next);
        for (std::size_t n = 0; n < part; ++n) {
            if (n < next_part) {
                ahead[n] = gains_a.at(next + n);
                ahead[stretch + n] = gains_b.at(next + n);
            }
            const double ga = now[n];
            const double gb = now[stretch + n];
            if (!(ga == used_a) || !(gb == used_b)) {
                used_a = ga;
                used_b = gb;
                const Pair g = {ga, gb};
                B = 1.0 / (1.0 + g);
                G = g * B;
                G2 = G * G;
                G3 = G2 * G;
                G4 = G3 * G;
                inverse = 1.0 / (1.0 + k * G4);
            }
            const Pair in = {xa[at + n], xb[at + n]};
            const Pair R2 = G * s1 + s2;
            const Pair R3 = G * R2 + s3;
            const Pair R4 = G * R3 + s4;
            const Pair S = B * R4;
            const Pair solved = (G4 * in + S) * inverse;
            const Pair u = in - k * solved;
            const Pair y1 = G * u + B * s1;
            const Pair y2 = G2 * u + B * R2;
            const Pair y3 = G3 * u + B * R3;
            const Pair y4 = G4 * u + S;
            s1 = 2.0 * y1 - s1;
            s2 = 2.0 * y2 - s2;
            s3 = 2.0 * y3 - s3;
            s4 = 2.0 * y4 - s4;
            ya[at + n] = y4[0];
            yb[at + n] = y4[1];
        }
        std::swap(now, ahead);
    }
    const auto store = [&](LadderState& s, int j, const Gains& gains) {
        s.s = {s1[j], s2[j], s3[j], s4[j]};
        s.cutoff = gains.held_hz;
        s.g = gains.g;
        s.G = G[j];
        s.b = B[j];
        s.G2 = G2[j];
        s.G3 = G3[j];
        s.G4 = G4[j];
        s.inverse = inverse[j];
        s.n += static_cast<std::int64_t>(count);
    };
    store(a, 0, gains_a);
    store(b, 1, gains_b);
}

// `keep`: whether the run's pre-warps are kept in the memo.
template <class CutoffAt>
void dispatch(LadderState& s, std::span<const double> x, std::span<double> y, std::size_t count,
              double resonance, double drive, int sample_rate, bool keep, CutoffAt cutoff_at) {
    if (!prepare(s, resonance, drive, sample_rate)) {
        std::fill_n(y.begin(), count, 0.0);
        return;
    }
    if (drive > 0.0) {
        filter<true>(s, x, y, count, drive, sample_rate, keep, cutoff_at);
    } else {
        filter<false>(s, x, y, count, drive, sample_rate, keep, cutoff_at);
    }
}

// A run's cut-off of each sample.
struct CutoffOf {
    const double* cutoff;
    double operator()(std::size_t n) const { return cutoff[n]; }
};

}  // namespace

void ladder_run(LadderState& state, std::span<const double> x, std::span<const double> cutoff,
                double resonance, double drive, int sample_rate, std::span<double> y) {
    const std::size_t count = std::min({x.size(), cutoff.size(), y.size()});
    dispatch(state, x, y, count, resonance, drive, sample_rate, true, CutoffOf{cutoff.data()});
}

void ladder_run_pair(const LadderRun& first, const LadderRun& second, int sample_rate) {
    double drive_a = first.drive;
    double drive_b = second.drive;
    const bool live = prepare(*first.state, first.resonance, drive_a, sample_rate) &&
                      prepare(*second.state, second.resonance, drive_b, sample_rate);
    if (!live || (drive_a > 0.0) != (drive_b > 0.0)) {
        ladder_run(*first.state, first.x, first.cutoff, first.resonance, first.drive, sample_rate,
                   first.y);
        ladder_run(*second.state, second.x, second.cutoff, second.resonance, second.drive,
                   sample_rate, second.y);
        return;
    }
    const auto pair = [&]<bool saturate>() {
        const std::size_t count_a = std::min({first.x.size(), first.cutoff.size(), first.y.size()});
        const std::size_t count_b =
            std::min({second.x.size(), second.cutoff.size(), second.y.size()});
        Lane<saturate, CutoffOf> a(*first.state, first.x, first.y, count_a, drive_a, sample_rate,
                                   true, CutoffOf{first.cutoff.data()});
        Lane<saturate, CutoffOf> b(*second.state, second.x, second.y, count_b, drive_b, sample_rate,
                                   true, CutoffOf{second.cutoff.data()});
        detail::run_lanes(a, b);
    };
    if (drive_a > 0.0) {
        pair.template operator()<true>();
        return;
    }
    const std::size_t count_a = std::min({first.x.size(), first.cutoff.size(), first.y.size()});
    const std::size_t count_b = std::min({second.x.size(), second.cutoff.size(), second.y.size()});
    const std::size_t both = std::min(count_a, count_b);
    if (both == 0) {
        pair.template operator()<false>();
        return;
    }
    linear_pair(*first.state, *second.state, first, second, both, sample_rate);
    // The longer run's rest alone.
    const auto rest = [&](const LadderRun& r, std::size_t count) {
        filter<false>(*r.state, r.x.subspan(both), r.y.subspan(both), count - both, 0.0,
                      sample_rate, true, CutoffOf{r.cutoff.data() + both});
    };
    rest(first, count_a);
    rest(second, count_b);
}

void ladder(std::span<const double> x, double cutoff, double resonance, double drive,
            int sample_rate, std::span<double> y) {
    LadderState state;
    dispatch(state, x, y, std::min(x.size(), y.size()), resonance, drive, sample_rate, false,
             [cutoff](std::size_t) { return cutoff; });
}

}  // namespace subsynth
