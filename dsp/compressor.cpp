// The compressor: see dsp/compressor.hpp.
#include "dsp/compressor.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

constexpr double floor_db = -200.0;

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

// y_dB without make-up, for threshold T, slope q = 1/R and knee W.
double curve(double x, double T, double q, double W) {
    const double over = 2.0 * (x - T);
    if (over <= -W) {
        return x;
    }
    if (over >= W) {
        return T + (x - T) * q;
    }
    const double k = x - T + W / 2.0;
    return x + (q - 1.0) * k * k / (2.0 * W);
}

void apply(Compressor& c) {
    const CompressorSettings& s = c.settings;
    const std::array<double, 4> target{s.threshold_db, 1.0 / s.ratio, s.knee_db, s.makeup_db};
    ramps_to(c.ramps, target, c.started ? effect_ramp_samples(c.sample_rate) : 0);
    c.attack = std::exp(-1.0 / (s.attack_ms / 1000.0 * c.sample_rate));
    c.release = std::exp(-1.0 / (s.release_ms / 1000.0 * c.sample_rate));
}

void frame(Compressor& c, const std::array<double, 4>& v, double& xl, double& xr) {
    const double peak = std::max(std::fabs(xl), std::fabs(xr));
    // NaN fails the comparison and counts as silence.
    const double x_db = peak > 1e-10 ? 20.0 * std::log10(peak) : floor_db;
    const double target = x_db - curve(x_db, v[0], v[1], v[2]);
    const double a = target > c.reduction ? c.attack : c.release;
    c.reduction = a * c.reduction + (1.0 - a) * target;
    const double g = std::pow(10.0, (v[3] - c.reduction) / 20.0);
    xl *= g;
    xr *= g;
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
    return curve(x_db, s.threshold_db, 1.0 / s.ratio, s.knee_db) + s.makeup_db;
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
            frame(compressor, r.value, left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            const auto v = r.value;
            for (std::size_t n = first; n < first + frames; ++n) {
                frame(compressor, v, left[n], right[n]);
            }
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
