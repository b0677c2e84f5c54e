// The phaser: see dsp/phaser.hpp.
#include "dsp/phaser.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/constants.hpp"
#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Sweeps notches through a stereo signal in place, using a chain of all-pass stages per channel
// whose coefficients follow a sine. Settings are clamped, then become ramp targets and a phase
// step; each processed frame reads the ramps, refreshes the coefficients at control points, and
// runs both chains with feedback. A sample rate of 0 marks the state as unprepared, so settings
// are then only stored, and take effect once preparing succeeds.
constexpr double lowest_break_hz = 20.0;
constexpr double highest_break = 0.45;  // of the sample rate

PhaserSettings held_settings(const PhaserSettings& s) {
    PhaserSettings h;
    h.stages = std::clamp(s.stages, phaser_fewest_stages, phaser_most_stages);
    h.rate_hz = detail::held(s.rate_hz, phaser_lowest_rate_hz, phaser_highest_rate_hz);
    h.centre_hz = detail::held(s.centre_hz, phaser_lowest_centre_hz, phaser_highest_centre_hz);
    h.depth = detail::held(s.depth, 0.0, phaser_deepest_octaves);
    h.feedback = detail::held(s.feedback, -phaser_highest_feedback, phaser_highest_feedback);
    h.spread = detail::held(s.spread, 0.0, 1.0);
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

// The coefficient of the break frequency 2^octave Hz.
double coefficient(double octave, int sample_rate) {
    // The upper bound keeps the tangent's argument below pi / 2, so t stays positive and finite
    // and the result lies strictly between -1 and 1, which keeps each stage stable.
    const double fb = std::clamp(std::exp2(octave), lowest_break_hz, highest_break * sample_rate);
    const double t = std::tan(pi * fb / sample_rate);
    return (t - 1.0) / (t + 1.0);
}

// Both channels' coefficients at the LFO phase `phase` with the ramps' values.
std::array<double, 2> coefficients(const Phaser& p, std::uint32_t phase) {
    const auto& v = p.ramps.value;
    const double sl = table_sine(*p.sine, phase);
    const double sr = table_sine(*p.sine, phase + phase_of(v[3]));
    // Adding octaves to a log2 frequency multiplies it: centre 800 Hz and depth 2 sweep from 200
    // to 3200 Hz.
    return {coefficient(v[0] + v[1] * sl, p.sample_rate),
            coefficient(v[0] + v[1] * sr, p.sample_rate)};
}

void apply(Phaser& p) {
    const PhaserSettings& s = p.settings;
    // The order here fixes the indices that coefficients() and run() read. Halving the spread
    // makes 1.0 a lead of half a period.
    const std::array<double, 5> target{std::log2(s.centre_hz), s.depth, s.feedback, s.spread * 0.5,
                                       s.mix};
    ramps_to(p.ramps, target, p.started ? effect_ramp_samples(p.sample_rate) : 0);
    p.increment = phase_increment(s.rate_hz, p.sample_rate);
}

// At a control point: the coefficients here, and the steps that reach the next
// point's.
void control(Phaser& p) {
    const std::array<double, 2> now = coefficients(p, p.phase);
    const std::array<double, 2> next =
        coefficients(p, p.phase + p.increment * static_cast<std::uint32_t>(phaser_control_period));
    for (std::size_t c = 0; c < 2; ++c) {
        // Restarting from the computed value stops the rounding of the added steps from building
        // up past one control period.
        p.a[c] = now[c];
        p.da[c] = (next[c] - now[c]) / phaser_control_period;
    }
}

// Runs u through N stages, each one's output feeding the next. With a = 0.5 and z at rest, an
// input of 1 gives y = 0.5 and leaves z = 0.75, which the next sample puts out.
template <int N>
double chain(std::array<double, phaser_most_stages>& z, double a, double u) {
    for (int i = 0; i < N; ++i) {
        const double y = a * u + z[i];
        z[i] = u - a * y;
        u = y;
    }
    return u;
}

template <int N>
void frame(Phaser& p, double f, double m, double& xl, double& xr) {
    // True at n = 0, so the coefficients zeroed by a reset are replaced before their first use.
    if (p.n % phaser_control_period == 0) {
        control(p);
    }
    // The y_left on the right is still the previous sample's output, taken before the dry signal
    // is mixed in.
    p.y_left = chain<N>(p.z_left, p.a[0], xl + f * p.y_left);
    p.y_right = chain<N>(p.z_right, p.a[1], xr + f * p.y_right);
    xl = (1.0 - m) * xl + m * p.y_left;
    xr = (1.0 - m) * xr + m * p.y_right;
    p.a[0] += p.da[0];
    p.a[1] += p.da[1];
    p.phase += p.increment;
    ++p.n;
}

template <int N>
void run(Phaser& p, std::span<double> left, std::span<double> right, std::size_t count) {
    auto& r = p.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frame<N>(p, r.value[2], r.value[4], left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            const double f = r.value[2];
            const double m = r.value[4];
            for (std::size_t n = first; n < first + frames; ++n) {
                frame<N>(p, f, m, left[n], right[n]);
            }
        });
}

// Exactly one instantiation runs, since the held stage count is always in range: 6 stages match Ns
// = 2.
template <int... Ns>
void dispatch(Phaser& p, std::span<double> left, std::span<double> right, std::size_t count,
              std::integer_sequence<int, Ns...> /*stages*/) {
    const int N = p.settings.stages;
    ((N == Ns + phaser_fewest_stages ? run<Ns + phaser_fewest_stages>(p, left, right, count)
                                     : void()),
     ...);
}

}  // namespace

bool phaser_prepare(Phaser& phaser, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        phaser.sample_rate = 0;
        return false;
    }
    phaser.sample_rate = sample_rate;
    phaser.sine = &sine_table();
    phaser_reset(phaser);
    return true;
}

void phaser_set(Phaser& phaser, const PhaserSettings& settings) {
    phaser.settings = held_settings(settings);
    if (phaser.sample_rate != 0) {
        apply(phaser);
    }
}

void phaser_process(Phaser& phaser, std::span<double> left, std::span<double> right) {
    if (phaser.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    // An empty block doesn't count as a start, so settings changed after it still get a ramp
    // length of 0.
    phaser.started = phaser.started || count > 0;
    dispatch(phaser, left, right, count,
             std::make_integer_sequence<int, phaser_most_stages - phaser_fewest_stages + 1>{});
}

void phaser_reset(Phaser& phaser) {
    // Cleared before apply(), which then asks for no ramp.
    phaser.started = false;
    if (phaser.sample_rate == 0) {
        return;
    }
    phaser.z_left = {};
    phaser.z_right = {};
    phaser.y_left = 0.0;
    phaser.y_right = 0.0;
    phaser.a = {};
    phaser.da = {};
    phaser.n = 0;
    phaser.phase = 0;
    apply(phaser);
}

std::int64_t phaser_tail(const PhaserSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const PhaserSettings s = held_settings(settings);
    const double r = std::fabs(coefficient(std::log2(s.centre_hz) - s.depth, sample_rate));
    const double N = s.stages;
    // Held feedback keeps the divisor at 0.05 or more; 6 stages at feedback 0.3 give 6 + 12 / 0.7,
    // about 23.1.
    const double loop = N + 2.0 * N / (1.0 - std::fabs(s.feedback));
    return static_cast<std::int64_t>(std::ceil(11.1 * loop / (1.0 - r))) + 1;
}

}  // namespace subsynth
