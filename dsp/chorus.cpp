// The chorus: see dsp/chorus.hpp.
#include "dsp/chorus.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

constexpr std::size_t base = 0;
constexpr std::size_t width = 1;
constexpr std::size_t mix = 2;
constexpr std::size_t gains = 3;  // left of voice i at 3 + 2 i, right at 4 + 2 i

ChorusSettings held_settings(const ChorusSettings& s) {
    ChorusSettings h;
    h.voices = std::clamp(s.voices, chorus_fewest_voices, chorus_most_voices);
    h.rate_hz = detail::held(s.rate_hz, chorus_lowest_rate_hz, chorus_highest_rate_hz);
    h.delay_ms = detail::held(s.delay_ms, chorus_shortest_delay_ms, chorus_longest_delay_ms);
    h.depth_ms = detail::held(s.depth_ms, 0.0, chorus_deepest_ms);
    h.spread = detail::held(s.spread, 0.0, 1.0);
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

void apply(Chorus& c) {
    const ChorusSettings& s = c.settings;
    const double ms = c.sample_rate / 1000.0;
    std::array<double, 3 + 2 * chorus_most_voices> target{};
    target[base] = std::max(s.delay_ms * ms, 2.0);
    target[width] = s.depth_ms * ms;
    target[mix] = s.mix;
    const int N = s.voices;
    for (int i = 0; i < N; ++i) {
        const double q = s.spread * (2.0 * i / (N - 1) - 1.0);
        target[gains + 2 * i] = (1.0 - q) / N;
        target[gains + 2 * i + 1] = (1.0 + q) / N;
    }
    ramps_to(c.ramps, target, c.started ? effect_ramp_samples(c.sample_rate) : 0);
    c.increment = phase_increment(s.rate_hz, c.sample_rate);
}

// One frame with the parameters in `v` (the ramps' values).
template <int N>
void frame(Chorus& c, const std::array<double, 3 + 2 * chorus_most_voices>& v, double& xl,
           double& xr) {
    double wl = 0.0;
    double wr = 0.0;
    for (int i = 0; i < N; ++i) {
        const std::uint32_t offset = static_cast<std::uint32_t>(i) * (0xFFFFFFFFU / N + 1U);
        const double s = table_sine(*c.sine, c.phase + offset);
        const double d = v[base] + v[width] * (1.0 + s) * 0.5;
        const std::array<double, 2> w = delay_line_cubic_pair(c.left, c.right, d);
        wl += v[gains + 2 * i] * w[0];
        wr += v[gains + 2 * i + 1] * w[1];
    }
    delay_line_write(c.left, xl);
    delay_line_write(c.right, xr);
    c.phase += c.increment;
    xl = (1.0 - v[mix]) * xl + v[mix] * wl;
    xr = (1.0 - v[mix]) * xr + v[mix] * wr;
}

template <int N>
void run(Chorus& c, std::span<double> left, std::span<double> right, std::size_t count) {
    auto& r = c.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frame<N>(c, r.value, left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            const auto v = r.value;
            for (std::size_t n = first; n < first + frames; ++n) frame<N>(c, v, left[n], right[n]);
        });
}

}  // namespace

bool chorus_prepare(Chorus& chorus, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        chorus.sample_rate = 0;
        return false;
    }
    chorus.sample_rate = sample_rate;
    const auto longest = static_cast<std::size_t>(
        std::ceil((chorus_longest_delay_ms + chorus_deepest_ms) * sample_rate / 1000.0));
    delay_line_prepare(chorus.left, longest);
    delay_line_prepare(chorus.right, longest);
    chorus.sine = &sine_table();
    chorus_reset(chorus);
    return true;
}

void chorus_set(Chorus& chorus, const ChorusSettings& settings) {
    chorus.settings = held_settings(settings);
    if (chorus.sample_rate != 0) {
        apply(chorus);
    }
}

void chorus_process(Chorus& chorus, std::span<double> left, std::span<double> right) {
    if (chorus.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    chorus.started = chorus.started || count > 0;
    switch (chorus.settings.voices) {
    case 2: run<2>(chorus, left, right, count); return;
    case 3: run<3>(chorus, left, right, count); return;
    default: run<4>(chorus, left, right, count); return;
    }
}

void chorus_reset(Chorus& chorus) {
    chorus.started = false;
    if (chorus.sample_rate == 0) {
        return;
    }
    delay_line_clear(chorus.left);
    delay_line_clear(chorus.right);
    chorus.phase = 0;
    apply(chorus);
}

std::int64_t chorus_tail(const ChorusSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const ChorusSettings s = held_settings(settings);
    const double longest =
        std::max(s.delay_ms * sample_rate / 1000.0, 2.0) + s.depth_ms * sample_rate / 1000.0;
    return static_cast<std::int64_t>(std::ceil(longest)) + 3;
}

}  // namespace subsynth
