// Spectra for the tests: the amplitudes of a DFT's bins, for tones; an
// averaged periodogram (Hann-windowed, non-overlapping segments, a radix-2
// FFT) and the mean power density over bands of it, for a noise's colour.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace subsynth::test {

// The amplitude of the cosine in each bin 0 .. points/2 of a rectangular
// `points`-point DFT of x[skip] .. x[skip + points - 1]: for tones that fall on
// whole bins, their amplitudes, with nothing leaked.
inline std::vector<double> bin_amplitudes(std::span<const double> x, std::size_t skip,
                                          std::size_t points) {
    std::vector<std::complex<double>> turn(points);
    for (std::size_t i = 0; i < points; ++i) {
        turn[i] = std::polar(
            1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(points));
    }
    std::vector<double> result(points / 2 + 1);
    for (std::size_t k = 0; k < result.size(); ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t n = 0; n < points; ++n) {
            sum += x[skip + n] * turn[k * n % points];
        }
        result[k] = 2.0 * std::abs(sum) / static_cast<double>(points);
    }
    return result;
}

// In-place radix-2 FFT; x.size() a power of two.
inline void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1U;
        for (; (j & bit) != 0; bit >>= 1U) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1U) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// One-sided power spectral density of `x` (power per Hz) at the bins
// k * sample_rate / segment, k = 0 .. segment / 2, averaged over the whole
// segments `x` holds; scaled so that its sum times the bin width is the mean
// square of the signal.
inline std::vector<double> averaged_periodogram(std::span<const double> x, std::size_t segment,
                                                double sample_rate) {
    std::vector<double> window(segment);
    double window_power = 0.0;
    for (std::size_t i = 0; i < segment; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                         static_cast<double>(segment));
        window_power += window[i] * window[i];
    }
    std::vector<double> psd(segment / 2 + 1, 0.0);
    const std::size_t count = x.size() / segment;
    std::vector<std::complex<double>> buffer(segment);
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t i = 0; i < segment; ++i) buffer[i] = x[s * segment + i] * window[i];
        fft(buffer);
        for (std::size_t k = 0; k < psd.size(); ++k) {
            const double one_sided = (k == 0 || k == segment / 2) ? 1.0 : 2.0;
            psd[k] += one_sided * std::norm(buffer[k]) /
                      (window_power * sample_rate * static_cast<double>(count));
        }
    }
    return psd;
}

// The mean of `psd` over the bins whose frequencies lie in [low, high).
inline double band_density(std::span<const double> psd, std::size_t segment, double sample_rate,
                           double low, double high) {
    double sum = 0.0;
    int bins = 0;
    for (std::size_t k = 0; k < psd.size(); ++k) {
        const double f = static_cast<double>(k) * sample_rate / static_cast<double>(segment);
        if (f >= low && f < high) {
            sum += psd[k];
            ++bins;
        }
    }
    return bins > 0 ? sum / bins : 0.0;
}

}  // namespace subsynth::test
