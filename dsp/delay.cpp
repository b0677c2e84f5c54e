// The stereo echo: see dsp/delay.hpp.
#include "dsp/delay.hpp"

#include <cmath>

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Rounding to a whole sample lets a settled delay be read with the integer tap: 375 ms at 44100 Hz
// is 16537.5, so 16538. The floor of 2 is what the cubic read needs, since it also takes the
// sample one newer than the delay's whole part.
double delay_samples(const DelaySettings& s, int sample_rate) {
    const double d = std::round(s.time_ms * sample_rate / 1000.0);
    return d < 2.0 ? 2.0 : d;
}

// A cut-off of 0 must not reach one_pole_coefficient: it would give a = 0, a low-pass that never
// moves, and delay_tail divides by a.
double loop_coefficient(const DelaySettings& s, int sample_rate) {
    return s.lowpass_hz == 0.0 ? 1.0 : one_pole_coefficient(s.lowpass_hz, sample_rate);
}

DelaySettings held_settings(const DelaySettings& s) {
    DelaySettings h;
    h.time_ms = detail::held(s.time_ms, delay_shortest_ms, delay_longest_ms);
    h.feedback = detail::held(s.feedback, -delay_highest_feedback, delay_highest_feedback);
    // The comparison is false for NaN too, so NaN switches the low-pass off. A cut-off of 50 also
    // becomes 0 rather than being raised to 100.
    h.lowpass_hz =
        s.lowpass_hz >= delay_lowest_lowpass_hz
            ? detail::held(s.lowpass_hz, delay_lowest_lowpass_hz, delay_highest_lowpass_hz)
            : 0.0;
    h.ping_pong = s.ping_pong;
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

void apply(Delay& d) {
    const DelaySettings& s = d.settings;
    const std::array<double, 4> target{delay_samples(s, d.sample_rate), s.feedback,
                                       loop_coefficient(s, d.sample_rate), s.mix};
    // Before the first frame the values jump to their targets. After it they glide from wherever
    // they are, over 882 samples at 44100 Hz, so a call during a glide starts a new one of full
    // length.
    ramps_to(d.ramps, target, d.started ? effect_ramp_samples(d.sample_rate) : 0);
}

// One frame: `wl`, `wr` the lines' outputs, written back as the frame's
// output; the parameters as given.
template <bool ping_pong, bool filtered>
void frame(Delay& d, double& xl, double& xr, double wl, double wr, double f, double a, double m) {
    if constexpr (filtered) {
        one_pole_step(d.s_left, wl, a);
        one_pole_step(d.s_right, wr, a);
    } else {
        // The low-pass states follow the echoes even when unfiltered, so a glide to a lower
        // coefficient starts from the current signal.
        d.s_left = wl;
        d.s_right = wr;
    }
    if constexpr (ping_pong) {
        delay_line_write(d.left, (xl + xr) * 0.5 + f * d.s_right);
        delay_line_write(d.right, f * d.s_left);
    } else {
        delay_line_write(d.left, xl + f * d.s_left);
        delay_line_write(d.right, xr + f * d.s_right);
    }
    // xl and xr refer to the caller's samples, so they are overwritten only after both lines have
    // taken the dry input.
    xl = (1.0 - m) * xl + m * wl;
    xr = (1.0 - m) * xr + m * wr;
}

template <bool ping_pong, bool filtered>
void steady(Delay& d, std::span<double> left, std::span<double> right, std::size_t first,
            std::size_t count) {
    // The cast loses nothing: a finished ramp holds its target exactly, and delay_samples made
    // that a whole number.
    const auto D = static_cast<std::size_t>(d.ramps.value[0]);
    const double f = d.ramps.value[1];
    const double a = d.ramps.value[2];
    const double m = d.ramps.value[3];
    for (std::size_t n = first; n < first + count; ++n) {
        const double wl = delay_line_tap(d.left, D);
        const double wr = delay_line_tap(d.right, D);
        frame<ping_pong, filtered>(d, left[n], right[n], wl, wr, f, a, m);
    }
}

template <bool ping_pong>
void run(Delay& d, std::span<double> left, std::span<double> right, std::size_t count) {
    Ramps<4>& r = d.ramps;
    // r.left is passed by reference and ramps_advance counts it down, which is how the segment
    // loop sees the glide end inside a block.
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            const double wl = delay_line_cubic(d.left, r.value[0]);
            const double wr = delay_line_cubic(d.right, r.value[0]);
            frame<ping_pong, true>(d, left[n], right[n], wl, wr, r.value[1], r.value[2],
                                   r.value[3]);
        },
        [&](std::size_t first, std::size_t frames) {
            // The exact comparison works because the ramp's last step copies the target instead of
            // adding to it.
            if (r.value[2] == 1.0) {
                steady<ping_pong, false>(d, left, right, first, frames);
            } else {
                steady<ping_pong, true>(d, left, right, first, frames);
            }
        });
}

}  // namespace

bool delay_prepare(Delay& delay, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        delay.sample_rate = 0;
        return false;
    }
    delay.sample_rate = sample_rate;
    const auto longest =
        static_cast<std::size_t>(std::ceil(delay_longest_ms * sample_rate / 1000.0));
    delay_line_prepare(delay.left, longest);
    delay_line_prepare(delay.right, longest);
    // The rate and both lines must be set first, because delay_reset returns early at rate 0 and
    // derives the ramp targets from the rate.
    delay_reset(delay);
    return true;
}

void delay_set(Delay& delay, const DelaySettings& settings) {
    // Settings given before preparation are kept, and delay_prepare applies them through
    // delay_reset.
    delay.settings = held_settings(settings);
    if (delay.sample_rate != 0) {
        apply(delay);
    }
}

void delay_process(Delay& delay, std::span<double> left, std::span<double> right) {
    if (delay.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    // An empty block does not count as a start, so settings changed after it still take effect at
    // once.
    delay.started = delay.started || count > 0;
    if (delay.settings.ping_pong) {
        run<true>(delay, left, right, count);
    } else {
        run<false>(delay, left, right, count);
    }
}

void delay_reset(Delay& delay) {
    // Cleared before apply runs, so that the ramps jump to the settings instead of gliding.
    delay.started = false;
    if (delay.sample_rate == 0) {
        return;
    }
    delay_line_clear(delay.left);
    delay_line_clear(delay.right);
    delay.s_left = 0.0;
    delay.s_right = 0.0;
    apply(delay);
}

std::int64_t delay_tail(const DelaySettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const DelaySettings s = held_settings(settings);
    const double D = delay_samples(s, sample_rate);
    const double a = loop_coefficient(s, sample_rate);
    const double spread = std::ceil(3.0 * (1.0 - a) / a);
    const double f = std::fabs(s.feedback);
    // Echo k (from 1) has the peak m f^(k-1); count those at or above the level.
    double echoes = 0.0;
    if (s.mix >= detail::tail_level) {
        // With mix 1 and feedback 0.5 the logarithms' ratio is about 15.9, giving 16 echoes:
        // 0.5^15 is still above the level and 0.5^16 is below it. The held feedback stays under 1,
        // so log(f) is never 0.
        echoes =
            f == 0.0 ? 1.0 : 1.0 + std::floor(std::log(detail::tail_level / s.mix) / std::log(f));
    }
    return static_cast<std::int64_t>(echoes * (D + spread)) + 1;
}

}  // namespace subsynth
