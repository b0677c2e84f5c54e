// A chord of three sawtooths, re-struck every two seconds with a fast attack
// and an exponential decay, through two one-pole low-passes, plus noise at
// about -50 dB from a fixed linear congruential generator. It is self-contained
// so that the I/O benchmarks do not depend on the toolkit they do not measure.
#include "bench/workload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace subsynth::bench {
namespace {

std::vector<double> chord(const std::array<double, 3>& hz, std::uint32_t seed) {
    std::vector<double> out(length);
    std::array<double, 3> phase{};
    double lp1 = 0.0;
    double lp2 = 0.0;
    const double pole = std::exp(-2.0 * 3.141592653589793 * 3000.0 / sample_rate);
    std::uint32_t noise = seed;
    constexpr std::size_t strike = 2 * sample_rate;
    for (std::size_t n = 0; n < length; ++n) {
        double saw = 0.0;
        for (std::size_t v = 0; v < hz.size(); ++v) {
            saw += 2.0 * phase[v] - 1.0;
            phase[v] += hz[v] / sample_rate;
            phase[v] -= std::floor(phase[v]);
        }
        lp1 = (1.0 - pole) * saw + pole * lp1;
        lp2 = (1.0 - pole) * lp1 + pole * lp2;
        const double t = static_cast<double>(n % strike) / sample_rate;
        const double envelope = std::min(1.0, t / 0.01) * std::exp(-1.5 * t);
        noise = noise * 1664525U + 1013904223U;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        out[n] = 0.3 * envelope * lp2 + 0.003 * white;
    }
    return out;
}

}  // namespace

const MonoSound& mono_signal() {
    static const MonoSound sound{sample_rate, 16, static_cast<int>(length),
                                 chord({220.0, 277.18, 329.63}, 1)};
    return sound;
}

const StereoSound& stereo_signal() {
    static const StereoSound sound{sample_rate, 16, static_cast<int>(length),
                                   chord({220.0, 277.18, 329.63}, 2),
                                   chord({164.81, 220.0, 277.18}, 3)};
    return sound;
}

const std::vector<double>& stereo_interleaved() {
    static const std::vector<double> frames = [] {
        const StereoSound& s = stereo_signal();
        std::vector<double> f(2 * length);
        for (std::size_t i = 0; i < length; ++i) {
            f[2 * i] = s.left[i];
            f[2 * i + 1] = s.right[i];
        }
        return f;
    }();
    return frames;
}

}  // namespace subsynth::bench
