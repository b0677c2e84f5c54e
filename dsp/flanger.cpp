// The flanger: see dsp/flanger.hpp.
#include "dsp/flanger.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Mixes each channel with a copy of itself read from a delay line whose length a sine sweeps, and
// feeds that copy back into the line. Settings are held to their ranges and turned by apply into
// five ramped values plus a phase increment, which frame uses for each sample. Both channels share
// one phase, the right one reading the sine ahead by the spread. flanger_prepare must succeed
// first, since it sizes the lines and sets the sine table.
FlangerSettings held_settings(const FlangerSettings& s) {
    FlangerSettings h;
    h.rate_hz = detail::held(s.rate_hz, flanger_lowest_rate_hz, flanger_highest_rate_hz);
    h.delay_ms = detail::held(s.delay_ms, flanger_shortest_delay_ms, flanger_longest_delay_ms);
    h.depth_ms = detail::held(s.depth_ms, 0.0, flanger_deepest_ms);
    h.feedback = detail::held(s.feedback, -flanger_highest_feedback, flanger_highest_feedback);
    h.spread = detail::held(s.spread, 0.0, 1.0);
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

// The sweep's lower end in samples, at least 2: at 48000 Hz, 1 ms is 48 samples, and anything
// under about 0.042 ms becomes 2.
double shortest(const FlangerSettings& s, int sample_rate) {
    return std::max(s.delay_ms * sample_rate / 1000.0, 2.0);
}

void apply(Flanger& f) {
    const FlangerSettings& s = f.settings;
    // frame reads these by position. The spread is halved into periods, so a spread of 1 puts the
    // right channel half a period ahead.
    const std::array<double, 5> target{shortest(s, f.sample_rate),
                                       s.depth_ms * f.sample_rate / 1000.0, s.feedback,
                                       s.spread * 0.5, s.mix};
    ramps_to(f.ramps, target, f.started ? effect_ramp_samples(f.sample_rate) : 0);
    // The rate is not ramped: the new increment applies at once, and the phase runs on from where
    // it is.
    f.increment = phase_increment(s.rate_hz, f.sample_rate);
}

// One frame; `lead` is the right channel's phase lead, 2^32 a period.
void frame(Flanger& f, const std::array<double, 5>& v, std::uint32_t lead, double& xl, double& xr) {
    const double sl = table_sine(*f.sine, f.phase);
    const double sr = table_sine(*f.sine, f.phase + lead);
    // The sine's -1 to 1 becomes 0 to 1, so the depth only lengthens the delay: 48 samples with a
    // depth of 96 sweeps from 48 to 144.
    const double wl = delay_line_cubic(f.left, v[0] + v[1] * (1.0 + sl) * 0.5);
    const double wr = delay_line_cubic(f.right, v[0] + v[1] * (1.0 + sr) * 0.5);
    delay_line_write(f.left, xl + v[2] * wl);
    delay_line_write(f.right, xr + v[2] * wr);
    f.phase += f.increment;
    // Must follow the writes above, which need the dry input that this overwrites.
    xl = (1.0 - v[4]) * xl + v[4] * wl;
    xr = (1.0 - v[4]) * xr + v[4] * wr;
}

}  // namespace

bool flanger_prepare(Flanger& flanger, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        flanger.sample_rate = 0;
        return false;
    }
    flanger.sample_rate = sample_rate;
    // Sized for the longest settings allowed, so later changes need no new allocation.
    const auto longest = static_cast<std::size_t>(
        std::ceil((flanger_longest_delay_ms + flanger_deepest_ms) * sample_rate / 1000.0));
    delay_line_prepare(flanger.left, longest + 2);
    delay_line_prepare(flanger.right, longest + 2);
    flanger.sine = &sine_table();
    // Last, because it clears the lines just sized and computes the ramps from the new rate.
    flanger_reset(flanger);
    return true;
}

void flanger_set(Flanger& flanger, const FlangerSettings& settings) {
    flanger.settings = held_settings(settings);
    if (flanger.sample_rate != 0) {
        apply(flanger);
    }
}

void flanger_process(Flanger& flanger, std::span<double> left, std::span<double> right) {
    if (flanger.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    flanger.started = flanger.started || count > 0;
    auto& r = flanger.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frame(flanger, r.value, phase_of(r.value[3]), left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            const auto v = r.value;
            // The spread is steady here, so the lead is converted once; while ramping it is
            // converted for each frame.
            const std::uint32_t lead = phase_of(v[3]);
            for (std::size_t n = first; n < first + frames; ++n) {
                frame(flanger, v, lead, left[n], right[n]);
            }
        });
}

void flanger_reset(Flanger& flanger) {
    // Cleared before apply, so that the settings take effect without a glide.
    flanger.started = false;
    if (flanger.sample_rate == 0) {
        return;
    }
    delay_line_clear(flanger.left);
    delay_line_clear(flanger.right);
    flanger.phase = 0;
    apply(flanger);
}

std::int64_t flanger_tail(const FlangerSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const FlangerSettings s = held_settings(settings);
    const double longest = shortest(s, sample_rate) + s.depth_ms * sample_rate / 1000.0 + 2.0;
    // Negative feedback flips the echoes' sign but leaves their decay the same.
    const double f = std::fabs(s.feedback);
    // Counts the passes until the echo falls below the tail level; zero feedback is split off
    // because its logarithm is infinite. At -96 dB, feedback 0.5 gives 1 + floor(15.9) = 16, since
    // 0.5^15 is still above the level and 0.5^16 is below it.
    const double echoes =
        f == 0.0 ? 1.0 : 1.0 + std::floor(std::log(detail::tail_level) / std::log(f));
    return static_cast<std::int64_t>(std::ceil(echoes * longest)) + 1;
}

}  // namespace subsynth
