// The compressor: see dsp/compressor.hpp.
#include "dsp/compressor.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/detail/effect.hpp"
#include "dsp/detail/fast_math.hpp"

namespace subsynth {
namespace {

constexpr double floor_db = -200.0;
constexpr double db_per_octave = 6.020599913279624;    // 20 log10(2)
constexpr double nepers_per_db = 0.11512925464970229;  // ln(10) / 20

CompressorSettings held_settings(const CompressorSettings& s) {
    CompressorSettings h;
    h.threshold_db = detail::held(s.threshold_db, compressor_lowest_threshold_db, 0.0);
    h.ratio = detail::held(s.ratio, 1.0, compressor_highest_ratio);
    h.attack_ms =
        detail::held(s.attack_ms, compressor_shortest_attack_ms, compressor_longest_attack_ms);
    h.release_ms =
        detail::held(s.release_ms, compressor_shortest_release_ms, compressor_longest_release_ms);
    h.knee_db = detail::held(s.knee_db, 0.0, compressor_widest_knee_db);
    h.makeup_db = detail::held(s.makeup_db, 0.0, compressor_highest_makeup_db);
    return h;
}

// y_dB without make-up, for threshold T, slope q = 1/R, knee W and
// bend = (q - 1) / (2 W) (0 without a knee). The three pieces are all formed
// and one chosen, without branches: a level that wanders across the
// threshold would mispredict them.
double curve(double x, double T, double q, double W, double bend) {
    const double over = 2.0 * (x - T);
    const double above = T + (x - T) * q;
    const double k = x - T + W / 2.0;
    const double soft = x + bend * k * k;
    const double upper = over >= W ? above : soft;
    return over <= -W ? x : upper;
}

double bend_of(double q, double W) { return W > 0.0 ? (q - 1.0) / (2.0 * W) : 0.0; }

void apply(Compressor& c) {
    const CompressorSettings& s = c.settings;
    const std::array<double, 4> target{s.threshold_db, 1.0 / s.ratio, s.knee_db, s.makeup_db};
    ramps_to(c.ramps, target, c.started ? effect_ramp_samples(c.sample_rate) : 0);
    c.attack = std::exp(-1.0 / (s.attack_ms / 1000.0 * c.sample_rate));
    c.release = std::exp(-1.0 / (s.release_ms / 1000.0 * c.sample_rate));
}

// Frames [first, first + count) with the parameters in `v` (the ramps'
// values).
void frames(Compressor& c, const std::array<double, 4>& v, std::span<double> left,
            std::span<double> right, std::size_t first, std::size_t count) {
    const double T = v[0];
    const double q = v[1];
    const double W = v[2];
    const double bend = bend_of(q, W);
    double reduction = c.reduction;
    for (std::size_t n = first; n < first + count; ++n) {
        const double peak = std::max(std::fabs(left[n]), std::fabs(right[n]));
        // NaN fails the comparison and counts as silence.
        const double x_db = peak > 1e-10 ? db_per_octave * detail::log2_of(peak) : floor_db;
        const double target = x_db - curve(x_db, T, q, W, bend);
        const double a = target > reduction ? c.attack : c.release;
        reduction = a * reduction + (1.0 - a) * target;
        const double g = detail::exp_of((v[3] - reduction) * nepers_per_db);
        left[n] *= g;
        right[n] *= g;
    }
    c.reduction = reduction;
}

}  // namespace

bool compressor_prepare(Compressor& compressor, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        compressor.sample_rate = 0;
        return false;
    }
    compressor.sample_rate = sample_rate;
    compressor_reset(compressor);
    return true;
}

void compressor_set(Compressor& compressor, const CompressorSettings& settings) {
    compressor.settings = held_settings(settings);
    if (compressor.sample_rate != 0) {
        apply(compressor);
    }
}

double compressor_curve(const CompressorSettings& settings, double x_db) {
    const CompressorSettings s = held_settings(settings);
    const double q = 1.0 / s.ratio;
    return curve(x_db, s.threshold_db, q, s.knee_db, bend_of(q, s.knee_db)) + s.makeup_db;
}

void compressor_process(Compressor& compressor, std::span<double> left, std::span<double> right) {
    if (compressor.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    compressor.started = compressor.started || count > 0;
    auto& r = compressor.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frames(compressor, r.value, left, right, n, 1);
        },
        [&](std::size_t first, std::size_t length) {
            const auto v = r.value;
            frames(compressor, v, left, right, first, length);
        });
}

void compressor_reset(Compressor& compressor) {
    compressor.started = false;
    if (compressor.sample_rate == 0) {
        return;
    }
    compressor.reduction = 0.0;
    apply(compressor);
}

std::int64_t compressor_tail(const CompressorSettings& /*settings*/, int /*sample_rate*/) {
    return 1;
}

}  // namespace subsynth
