// Oscillators: see dsp/oscillator.hpp for the equations.
#include "dsp/oscillator.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/detail/pulse_kernel.hpp"
#include "dsp/stream.hpp"

namespace subsynth {
namespace {

constexpr double start_correction = 0.5;
constexpr double leak = 0.98;
constexpr double gain = 2.0;

// A period of at least one sample, and finite: shorter periods (a frequency
// above the sample rate) would make a train that never ends in practice, or,
// once t + t0 == t, never ends at all.
bool valid_period(double t0) { return t0 >= 1.0 && std::isfinite(t0); }

}  // namespace

double sinc(double x) { return detail::sinc_of(x); }

int add_pulse_train(double t0, int length, std::span<double> out) {
    if (!valid_period(t0)) {
        return 0;
    }
    const auto end = std::min<std::int64_t>(length, static_cast<std::int64_t>(out.size()));
    int pulses = 0;
    // Positions stay below `length`, an int, so truncating them is defined;
    // the index range is formed in 64 bits.
    // Accumulated, not k * t0: the last bits decide whether a pulse just below
    // `length` is placed.
    for (double t = 0.0; t < static_cast<double>(length); t = t + t0) {
        const std::int64_t last = detail::last_tap(t);
        for (std::int64_t n = detail::first_tap(t); n <= last; ++n) {
            if (n < 0 || n >= end) {
                continue;
            }
            out[n] = detail::pulse_tap(t, n) + out[n];
        }
        ++pulses;
    }
    return pulses;
}

void bandlimited_sawtooth(int sample_rate, double f0, int length, std::span<double> out,
                          std::span<double> work) {
    const double t0 = static_cast<double>(sample_rate) / f0;
    if (sample_rate <= 0 || !(f0 > 0.0) || !valid_period(t0)) {
        return;
    }
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
        {length, static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(work.size())}));
    if (length < 1 || count == 0) {
        return;
    }

    add_pulse_train(t0, length, out.first(count));

    for (std::size_t n = 0; n < count; ++n) {
        out[n] = out[n] - 1.0 / t0;
    }
    work[0] = out[0] - start_correction;
    for (std::size_t n = 1; n < count; ++n) {
        work[n] = leak * work[n - 1] + out[n];
    }
    for (std::size_t n = 0; n < count; ++n) {
        out[n] = gain * work[n];
    }
}

int period_in_samples(int sample_rate, double frequency_hz) {
    const double period = static_cast<double>(sample_rate) / frequency_hz;
    if (!(period >= 1.0)) {
        return 1;
    }
    if (period >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(period);
}

void naive_sawtooth(double f0, int sample_rate, std::span<double> x) {
    const int P = period_in_samples(sample_rate, f0);
    int m = 0;
    for (double& value : x) {
        value = 1.0 - (m * 2.0) / P;
        m = m + 1;
        if (m >= P) {
            m = 0;
        }
    }
}

void pitch_triangle(std::span<const double> pitch, int sample_rate, std::span<double> x) {
    PitchTriangle state;
    pitch_triangle_run(state, pitch, sample_rate, x);
}

}  // namespace subsynth
