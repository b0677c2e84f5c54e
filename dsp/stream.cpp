// The toolkit's blocks as streams: see dsp/stream.hpp. Each run repeats the
// whole-array function's arithmetic for the samples it covers; what the
// whole-array function reads back from its array (earlier outputs, the held
// level of an envelope) the stream keeps in its state.
#include "dsp/stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/biquad.hpp"
#include "dsp/detail/designs.hpp"
#include "dsp/detail/pulse_kernel.hpp"
#include "dsp/oscillator.hpp"

namespace subsynth {
namespace {

constexpr double start_correction = 0.5;
constexpr double leak = 0.98;
constexpr double gain = 2.0;
constexpr std::uint64_t ring = 256;

}  // namespace

NaiveSawtooth naive_sawtooth_start(double f0, int sample_rate) {
    return {period_in_samples(sample_rate, f0), 0};
}

void naive_sawtooth_run(NaiveSawtooth& state, std::span<double> x) {
    const int P = state.period;
    int m = state.m;
    for (double& value : x) {
        value = 1.0 - (m * 2.0) / P;
        m = m + 1;
        if (m >= P) {
            m = 0;
        }
    }
    state.m = m;
}

BandlimitedSawtooth bandlimited_sawtooth_start(int sample_rate, double f0, std::int64_t length) {
    BandlimitedSawtooth state;
    state.t0 = static_cast<double>(sample_rate) / f0;
    state.length = length;
    state.silent = sample_rate <= 0 || !(f0 > 0.0) || !(state.t0 >= 1.0) ||
                   !std::isfinite(state.t0) || length < 1;
    return state;
}

void bandlimited_sawtooth_run(BandlimitedSawtooth& s, std::span<double> out) {
    const auto limit = static_cast<double>(s.length);
    const double mean = 1.0 / s.t0;
    double* const pending = s.pending.data();
    double pulse = s.pulse;
    double integral = s.integral;
    std::int64_t n = s.next;
    for (double& value : out) {
        if (s.silent || n >= s.length) {
            value = 0.0;
            ++n;
            continue;
        }
        // Every pulse that reaches sample n is placed before n is read; pulses
        // come in position order, so each sum takes them in that order.
        while (pulse < limit && detail::first_tap(pulse) <= n) {
            const std::int64_t last = std::min(detail::last_tap(pulse), s.length - 1);
            for (std::int64_t k = std::max<std::int64_t>(detail::first_tap(pulse), 0); k <= last;
                 ++k) {
                double& sum = pending[static_cast<std::uint64_t>(k) & (ring - 1)];
                sum = detail::pulse_tap(pulse, k) + sum;
            }
            pulse = pulse + s.t0;
        }
        double& slot = pending[static_cast<std::uint64_t>(n) & (ring - 1)];
        const double pulses = slot - mean;
        slot = 0.0;
        integral = n == 0 ? pulses - start_correction : leak * integral + pulses;
        value = gain * integral;
        ++n;
    }
    s.pulse = pulse;
    s.integral = integral;
    s.next = n;
}

void pitch_triangle_run(PitchTriangle& state, std::span<const double> pitch, int sample_rate,
                        std::span<double> x) {
    const std::size_t count = std::min(pitch.size(), x.size());
    if (count == 0) {
        return;
    }
    if (!state.started) {
        state.period = period_in_samples(sample_rate, pitch[0]);
        state.m = 0;
        state.started = true;
    }
    int P = state.period;
    int m = state.m;
    for (std::size_t n = 0; n < count; ++n) {
        if (P * 0.5 > m) {
            x[n] = (m * 4.0) / P - 1.0;
        } else {
            x[n] = 3.0 - (m * 4.0) / P;
        }
        m = m + 1;
        if (m >= P) {
            P = period_in_samples(sample_rate, pitch[n]);
            m = 0;
        }
    }
    state.period = P;
    state.m = m;
}

namespace {

// The attack and the decay-and-sustain values at n, as the two passes before
// the release write them (0.0 where neither does), with the times in double as
// adsr_envelope forms them.
double before_release(const AdsrTimes& t, std::int64_t n) {
    if (n < 0 || n >= t.duration) {
        return 0.0;
    }
    if (n >= t.attack && n < t.gate) {
        if (t.decay != 0) {
            const double since_attack = static_cast<double>(n) - static_cast<double>(t.attack);
            return std::exp(since_attack * -5.0 / static_cast<double>(t.decay)) *
                       (1.0 - t.sustain) +
                   t.sustain;
        }
        return t.sustain;
    }
    if (t.attack != 0 && n < t.attack) {
        return 1.0 - std::exp(static_cast<double>(n) * -5.0 / static_cast<double>(t.attack));
    }
    return 0.0;
}

}  // namespace

void adsr_segment(std::span<double> out, const AdsrTimes& t, std::int64_t first) {
    // The release scales the value at gate - 1, when that lies in the curve.
    const std::int64_t held_index = static_cast<std::int64_t>(t.gate) - 1;
    const bool releases = t.release != 0 && held_index >= 0 && held_index < t.duration;
    const double held = releases ? before_release(t, held_index) : 0.0;
    const double release_time = t.release;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t n = first + static_cast<std::int64_t>(i);
        if (releases && n >= t.gate && n < t.duration) {
            const double since_gate = static_cast<double>(n) - t.gate + 1.0;
            out[i] = std::exp(since_gate * -5.0 / release_time) * held;
        } else {
            out[i] = before_release(t, n);
        }
    }
}

namespace {

// One output of the second-order equation on the remembered samples: the
// terms iir_step adds for the sample's index, in its order, onto 0.0.
inline double biquad_step(BiquadMemory& m, double x, const double* a, const double* b) {
    double sum = 0.0;
    sum = b[0] * x + sum;
    if (m.n >= 1) {
        sum = b[1] * m.x1 + sum;
        if (m.n >= 2) {
            sum = b[2] * m.x2 + sum;
        }
        sum = (-a[1]) * m.y1 + sum;
        if (m.n >= 2) {
            sum = (-a[2]) * m.y2 + sum;
        }
    }
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = sum;
    ++m.n;
    return sum;
}

}  // namespace

void biquad_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                std::span<const double, 3> a, std::span<const double, 3> b) {
    const std::size_t count = std::min(x.size(), y.size());
    BiquadMemory m = memory;
    for (std::size_t n = 0; n < count; ++n) {
        y[n] = biquad_step(m, x[n], a.data(), b.data());
    }
    memory = m;
}

namespace {

using Coefficients = std::span<double, 3>;
using ByFrequency = void (*)(double, double, Coefficients, Coefficients);
using ByGain = void (*)(double, double, double, Coefficients, Coefficients);

struct SweepRun {
    BiquadMemory& memory;
    std::span<const double> x;
    std::span<double> y;
    std::span<const double> frequency;
    std::span<const double> upper;
    double rate;
    std::size_t count;
};

// Each sample designed by `design(n, a, b)`, then filtered.
template <class Design>
void sweep_run(const SweepRun& r, Design&& design) {
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    BiquadMemory m = r.memory;
    for (std::size_t n = 0; n < r.count; ++n) {
        design(n, a, b);
        r.y[n] = biquad_step(m, r.x[n], a.data(), b.data());
    }
    r.memory = m;
}

template <ByFrequency Design>
void run_q(const SweepRun& r, double Q) {
    sweep_run(r,
              [&](std::size_t n, auto& a, auto& b) { Design(r.frequency[n] / r.rate, Q, a, b); });
}

template <ByFrequency Design>
void run_edges(const SweepRun& r) {
    sweep_run(r, [&](std::size_t n, auto& a, auto& b) {
        Design(r.frequency[n] / r.rate, r.upper[n] / r.rate, a, b);
    });
}

template <ByGain Design>
void run_gain(const SweepRun& r, double Q, double g) {
    sweep_run(
        r, [&](std::size_t n, auto& a, auto& b) { Design(r.frequency[n] / r.rate, Q, g, a, b); });
}

}  // namespace

void biquad_sweep_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                      std::span<const double> frequency, std::span<const double> upper,
                      int sample_rate, const BiquadShape& shape) {
    std::size_t count = std::min({x.size(), y.size(), frequency.size()});
    if (has_edges(shape.design)) {
        count = std::min(count, upper.size());
    }
    const SweepRun r{memory, x, y, frequency, upper, static_cast<double>(sample_rate), count};
    const double Q = shape.Q;
    const double g = shape.g;
    switch (shape.design) {
    case BiquadDesign::lowpass: run_q<detail::lowpass>(r, Q); return;
    case BiquadDesign::highpass: run_q<detail::highpass>(r, Q); return;
    case BiquadDesign::bandpass: run_edges<detail::bandpass>(r); return;
    case BiquadDesign::bandstop: run_edges<detail::bandstop>(r); return;
    case BiquadDesign::resonator: run_q<detail::resonator>(r, Q); return;
    case BiquadDesign::notch: run_q<detail::notch>(r, Q); return;
    case BiquadDesign::low_shelf: run_gain<detail::low_shelf>(r, Q, g); return;
    case BiquadDesign::high_shelf: run_gain<detail::high_shelf>(r, Q, g); return;
    case BiquadDesign::peaking: run_gain<detail::peaking>(r, Q, g); return;
    }
}

void edge_fade_segment(std::span<double> y, int sample_rate, std::int64_t first,
                       std::int64_t length) {
    const double fade = 0.01 * sample_rate;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::int64_t j = first + static_cast<std::int64_t>(i);
        if (j < 0 || j >= length) {
            continue;
        }
        // Sample j meets the fade-in at step j and the fade-out at step
        // length - 1 - j; the earlier step scales first, the fade-in first
        // within one step.
        const std::int64_t in_step = j;
        const std::int64_t out_step = length - 1 - j;
        const bool fades_in = static_cast<double>(in_step) < fade;
        const bool fades_out = static_cast<double>(out_step) < fade;
        const double g_in = static_cast<double>(in_step) / fade;
        const double g_out = static_cast<double>(out_step) / fade;
        if (fades_in && fades_out && out_step < in_step) {
            y[i] = g_out * y[i];
            y[i] = g_in * y[i];
            continue;
        }
        if (fades_in) {
            y[i] = g_in * y[i];
        }
        if (fades_out) {
            y[i] = g_out * y[i];
        }
    }
}

}  // namespace subsynth
