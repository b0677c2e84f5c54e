// LFOs and glide: see dsp/lfo.hpp for the shapes and the equations.
#include "dsp/lfo.hpp"

#include <cmath>

#include "dsp/constants.hpp"

namespace subsynth {
namespace {

// 2^-53 and 2^-52: the phase's step as a double in [0, 1), and twice it.
constexpr double phase_step = 0x1p-53;
constexpr double twice_phase_step = 0x1p-52;
constexpr double four_phase_step = 0x1p-51;
constexpr std::uint64_t half_period = std::uint64_t{1} << 63U;
constexpr std::uint64_t quarter_period = std::uint64_t{1} << 62U;
constexpr std::uint64_t three_quarters = half_period + quarter_period;

// A NaN fails both comparisons, so it counts as invalid.
bool time_valid(double seconds) { return seconds >= 0.0 && seconds <= lfo_longest_time_s; }

// A fraction of a period in [0, 1] as 2^-64 steps, 1 wrapping to 0.
std::uint64_t to_phase(double fraction) {
    // Written as a negation so that NaN also gives 0. Below 1 the scaled value stays under 2^64
    // and fits the integer: 0.25 becomes 2^62, a quarter period.
    if (!(fraction < 1.0)) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::ldexp(fraction, 64));
}

// The wave at `phase`; the sample-and-hold draws its value at a period's
// first sample.
template <LfoShape shape>
double shape_value(std::uint64_t phase, bool new_period, Lfo& lfo) {
    // The top 53 bits of the phase, as many as a double holds exactly, so the conversion never
    // rounds up to a full period.
    const auto steps = static_cast<double>(phase >> 11U);
    if constexpr (shape == LfoShape::sine) {
        return std::sin(two_pi * (steps * phase_step));
    } else if constexpr (shape == LfoShape::triangle) {
        // Four times the fraction of the period, folded into a wave that starts at 0 and peaks at
        // +1 and -1: at 3/8 of a period 2 - 1.5 = 0.5, at 7/8 3.5 - 4 = -0.5.
        if (phase < quarter_period) return steps * four_phase_step;
        if (phase < three_quarters) return 2.0 - steps * four_phase_step;
        return steps * four_phase_step - 4.0;
    } else if constexpr (shape == LfoShape::square) {
        return phase < half_period ? 1.0 : -1.0;
    } else if constexpr (shape == LfoShape::sawtooth) {
        return steps * twice_phase_step - 1.0;
    } else {
        if (new_period) lfo.held = random_uniform(lfo.random);
        return lfo.held;
    }
}

// The run of one shape, the place in the period and the sample count kept
// in locals.
template <LfoShape shape>
void run_shape(Lfo& lfo, std::span<double> out) {
    const auto fade = static_cast<double>(lfo.fade);
    std::uint64_t phase = lfo.phase;
    bool new_period = lfo.new_period;
    std::int64_t n = lfo.n;
    for (double& value : out) {
        // Samples since the delay ended. While this is negative the phase stands still, so the
        // wave begins at its start phase once the delay is over.
        const std::int64_t since = n - lfo.delay;
        ++n;
        if (since < 0) {
            value = 0.0;
            continue;
        }
        const double wave = shape_value<shape>(phase, new_period, lfo);
        // A fade of 4 samples gives gains 0, 0.25, 0.5, 0.75, then 1. With no fade the condition
        // is never true here, so nothing is divided by zero.
        value = since < lfo.fade ? wave * (static_cast<double>(since) / fade) : wave;
        const std::uint64_t next = phase + lfo.increment;
        // Unsigned addition wraps at the end of a period, and only then is the sum below the old
        // phase. An increment of 0 never starts a new period.
        new_period = next < phase;
        phase = next;
    }
    // Written back so that the next run continues exactly where this one stopped.
    lfo.phase = phase;
    lfo.new_period = new_period;
    lfo.n = n;
}

}  // namespace

bool lfo_settings_valid(const LfoSettings& s, int sample_rate) {
    if (sample_rate <= 0) return false;
    const bool shape_known = s.shape == LfoShape::sine || s.shape == LfoShape::triangle ||
                             s.shape == LfoShape::square || s.shape == LfoShape::sawtooth ||
                             s.shape == LfoShape::sample_and_hold;
    // A rate of at most half the sample rate keeps the increment at or below 2^63, half a period
    // per sample.
    return shape_known && s.rate_hz >= 0.0 && s.rate_hz <= 0.5 * sample_rate &&
           s.start_phase >= 0.0 && s.start_phase <= 1.0 && time_valid(s.delay_s) &&
           time_valid(s.fade_s);
}

Lfo lfo_start(const LfoSettings& settings, int sample_rate, std::uint64_t seed) {
    Lfo lfo;
    if (!lfo_settings_valid(settings, sample_rate)) {
        return lfo;
    }
    const double rate = sample_rate;
    lfo.shape = settings.shape;
    lfo.increment = to_phase(settings.rate_hz / rate);
    lfo.phase = to_phase(settings.start_phase);
    lfo.delay = std::llround(settings.delay_s * rate);
    lfo.fade = std::llround(settings.fade_s * rate);
    lfo.random = random_start(seed);
    // Cleared only once the settings have passed, since lfo_run() reads the shape and phase only
    // when this is false.
    lfo.silent = false;
    return lfo;
}

void lfo_run(Lfo& lfo, std::span<double> out) {
    if (lfo.silent) {
        for (double& value : out) value = 0.0;
        return;
    }
    // The shape is chosen once per run, which keeps the choice out of the sample loop.
    switch (lfo.shape) {
    case LfoShape::sine: run_shape<LfoShape::sine>(lfo, out); return;
    case LfoShape::triangle: run_shape<LfoShape::triangle>(lfo, out); return;
    case LfoShape::square: run_shape<LfoShape::square>(lfo, out); return;
    case LfoShape::sawtooth: run_shape<LfoShape::sawtooth>(lfo, out); return;
    case LfoShape::sample_and_hold: run_shape<LfoShape::sample_and_hold>(lfo, out); return;
    }
}

Glide glide_start(double frequency_hz) {
    // Step and length are both 0, so glide_run() gives this frequency until glide_to() sets
    // another target.
    return {frequency_hz, frequency_hz, frequency_hz, 0.0, 0, 0};
}

bool glide_to(Glide& glide, double frequency_hz, double time_s, int sample_rate) {
    // The negated comparisons reject NaN too, and a rejected call leaves the glide as it was.
    if (!(frequency_hz > 0.0) || !std::isfinite(frequency_hz) || !(time_s >= 0.0) ||
        !(time_s <= glide_longest_time_s) || sample_rate <= 0) {
        return false;
    }
    // Starting from the last frequency put out lets a new target arrive in mid-glide without a
    // jump.
    const double from = glide.current;
    const bool from_valid = from > 0.0 && std::isfinite(from);
    glide.from = from;
    glide.to = frequency_hz;
    // With no usable start frequency the length is 0, which jumps to the target and keeps the
    // logarithm below from an invalid ratio.
    glide.length = from_valid ? std::llround(time_s * sample_rate) : 0;
    glide.octaves = glide.length > 0 ? std::log2(frequency_hz / from) : 0.0;
    glide.step = 0;
    return true;
}

void glide_run(Glide& glide, std::span<double> frequency_out) {
    const auto length = static_cast<double>(glide.length);
    for (double& value : frequency_out) {
        if (glide.step < glide.length) {
            // Stepping first means the first sample has already moved and the last lands on the
            // target itself: 220 to 880 Hz over 4 samples gives about 311, 440, 622, 880.
            ++glide.step;
        }
        if (glide.step >= glide.length) {
            value = glide.to;
        } else {
            const auto j = static_cast<double>(glide.step);
            value = glide.from * std::exp2(glide.octaves * (j / length));
        }
    }
    // An empty run has no last element to read and leaves the current frequency alone.
    if (!frequency_out.empty()) {
        glide.current = frequency_out.back();
    }
}

}  // namespace subsynth
