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
    const auto N = static_cast<std::size_t>(s.voices);
    for (std::size_t i = 0; i < N; ++i) {
        const double q =
            s.spread * (2.0 * static_cast<double>(i) / static_cast<double>(N - 1) - 1.0);
        target[gains + 2 * i] = (1.0 - q) / static_cast<double>(N);
        target[gains + 2 * i + 1] = (1.0 + q) / static_cast<double>(N);
    }
    ramps_to(c.ramps, target, c.started ? effect_ramp_samples(c.sample_rate) : 0);
    c.increment = phase_increment(s.rate_hz, c.sample_rate);
}

constexpr std::int64_t control_period = 16;

// Where a run of frames keeps the voices' delays: locals, out of the state.
struct Voices {
    std::array<double, chorus_most_voices> d;
    std::array<double, chorus_most_voices> dd;
};

// At a control point (LFO phase `phase`): each voice's delay here and its
// step to the next point.
template <std::size_t N>
void control(const Chorus& c, const std::array<double, 3 + 2 * chorus_most_voices>& v,
             std::uint32_t phase, Voices& voices) {
    const std::uint32_t later = phase + c.increment * static_cast<std::uint32_t>(control_period);
    for (std::size_t i = 0; i < N; ++i) {
        const auto offset = static_cast<std::uint32_t>(i * (0x100000000ULL / N));
        const double now = v[base] + v[width] * (1.0 + table_sine(*c.sine, phase + offset)) * 0.5;
        const double next = v[base] + v[width] * (1.0 + table_sine(*c.sine, later + offset)) * 0.5;
        voices.d[i] = now;
        voices.dd[i] = (next - now) / static_cast<double>(control_period);
    }
}

// Frames [first, first + count) with the parameters in `v` (the ramps'
// values).
template <std::size_t N>
void frames(Chorus& c, const std::array<double, 3 + 2 * chorus_most_voices>& v,
            std::span<double> left, std::span<double> right, std::size_t first, std::size_t count) {
    Voices voices{c.d, c.dd};
    std::uint32_t phase = c.phase;
    std::int64_t at = c.n;
    for (std::size_t n = first; n < first + count; ++n) {
        if (at % control_period == 0) {
            control<N>(c, v, phase, voices);
        }
        double wl = 0.0;
        double wr = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::array<double, 2> w = delay_line_cubic(c.line, voices.d[i]);
            wl += v[gains + 2 * i] * w[0];
            wr += v[gains + 2 * i + 1] * w[1];
            voices.d[i] += voices.dd[i];
        }
        delay_line_write(c.line, left[n], right[n]);
        phase += c.increment;
        ++at;
        left[n] = (1.0 - v[mix]) * left[n] + v[mix] * wl;
        right[n] = (1.0 - v[mix]) * right[n] + v[mix] * wr;
    }
    c.d = voices.d;
    c.dd = voices.dd;
    c.phase = phase;
    c.n = at;
}

template <std::size_t N>
void run(Chorus& c, std::span<double> left, std::span<double> right, std::size_t count) {
    auto& r = c.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frames<N>(c, r.value, left, right, n, 1);
        },
        [&](std::size_t first, std::size_t length) {
            const auto v = r.value;
            frames<N>(c, v, left, right, first, length);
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
    delay_line_prepare(chorus.line, longest);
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
    delay_line_clear(chorus.line);
    chorus.phase = 0;
    chorus.n = 0;
    chorus.d = {};
    chorus.dd = {};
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
