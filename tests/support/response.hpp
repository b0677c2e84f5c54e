// Measuring a filter from what it writes: its frequency response from its
// impulse response, the pitch of a tone from its spectrum, the tracks and the
// cuttings into runs that the filter tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

namespace subsynth::test {

// A unit impulse at sample 0 followed by `length - 1` zeros.
inline std::vector<double> impulse(std::size_t length) {
    std::vector<double> x(length, 0.0);
    x.at(0) = 1.0;
    return x;
}

// The discrete-time Fourier transform of `h` at normalised frequency `f`
// (cycles per sample): sum of h[n] e^(-j 2 pi f n), each phase computed afresh.
// For an impulse response that has decayed within `h`, the filter's response.
inline std::complex<double> dtft(std::span<const double> h, double f) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        sum += h[n] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n));
    }
    return sum;
}

// The frequency (cycles per sample) of the strongest line of `x` between `low`
// and `high`: the Hann-windowed spectrum's largest bin, refined by golden
// section within a bin either side.
inline double peak_frequency(std::span<const double> x, double low, double high) {
    const std::size_t N = x.size();
    std::vector<double> w(N);
    for (std::size_t n = 0; n < N; ++n) {
        w[n] = x[n] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                            static_cast<double>(N)));
    }
    const auto magnitude = [&w](double f) {
        // A rotating phasor: far cheaper than a sine and cosine per sample,
        // and its slow drift moves no peak.
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f);
        std::complex<double> z = 1.0;
        std::complex<double> sum = 0.0;
        for (const double v : w) {
            sum += v * z;
            z *= step;
        }
        return std::abs(sum);
    };
    const double bin = 1.0 / static_cast<double>(N);
    double best = low;
    double best_magnitude = -1.0;
    for (double f = low; f <= high; f += bin) {
        const double m = magnitude(f);
        if (m > best_magnitude) {
            best_magnitude = m;
            best = f;
        }
    }
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = best - bin;
    double b = best + bin;
    for (int i = 0; i < 40; ++i) {
        const double c = b - ratio * (b - a);
        const double d = a + ratio * (b - a);
        if (magnitude(c) > magnitude(d)) {
            b = d;
        } else {
            a = c;
        }
    }
    return (a + b) / 2.0;
}

// The audio-rate sweep of the filter tests: base * 2^(octaves sin(2 pi rate t))
// Hz at `sample_rate`.
inline std::vector<double> wobbling_cutoff(std::size_t length, double base, double octaves,
                                           double hz, int sample_rate) {
    std::vector<double> cutoff(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        cutoff[n] = base * std::exp2(octaves * std::sin(2.0 * std::numbers::pi * hz * t));
    }
    return cutoff;
}

// Calls run(first, count) over `length` samples in runs of `size` (the last
// one shorter).
inline void in_runs(std::size_t length, std::size_t size,
                    const std::function<void(std::size_t, std::size_t)>& run) {
    for (std::size_t first = 0; first < length; first += size) {
        run(first, std::min(size, length - first));
    }
}

}  // namespace subsynth::test
