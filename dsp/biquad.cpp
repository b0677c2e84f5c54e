// Biquad designs and the difference equation: see dsp/biquad.hpp. The designs'
// arithmetic is in dsp/detail/designs.hpp, where the swept filters inline it.
#include "dsp/biquad.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "dsp/detail/designs.hpp"
#include "dsp/detail/sweep_loop.hpp"

namespace subsynth {

// The named designs are thin entry points that pass their arguments on unchanged. lowpass_sweep
// below skips them and calls the same detail::lowpass directly, so a change to that formula
// reaches both fixed and swept filters.
void biquad_lowpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    detail::lowpass(fc, Q, a, b);
}

void biquad_highpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    detail::highpass(fc, Q, a, b);
}

// The second argument is the upper edge, not a Q. Both are plain doubles, so a mix-up with the fc,
// Q designs still compiles.
void biquad_bandpass(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    detail::bandpass(fc1, fc2, a, b);
}

void biquad_bandstop(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    detail::bandstop(fc1, fc2, a, b);
}

void biquad_resonator(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    detail::resonator(fc, Q, a, b);
}

void biquad_notch(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    detail::notch(fc, Q, a, b);
}

// g is linear, not decibels: g = 1 doubles the level at 0 Hz and g = -0.5 halves it.
void biquad_low_shelf(double fc, double Q, double g, std::span<double, 3> a,
                      std::span<double, 3> b) {
    detail::low_shelf(fc, Q, g, a, b);
}

void biquad_high_shelf(double fc, double Q, double g, std::span<double, 3> a,
                       std::span<double, 3> b) {
    detail::high_shelf(fc, Q, g, a, b);
}

void biquad_peaking(double fc, double Q, double g, std::span<double, 3> a, std::span<double, 3> b) {
    detail::peaking(fc, Q, g, a, b);
}

void iir_step(std::span<const double> x, std::span<double> y, int n, std::span<const double> a,
              std::span<const double> b, int I, int J) {
    if (n < 0 || static_cast<std::size_t>(n) >= x.size() ||
        static_cast<std::size_t>(n) >= y.size()) {
        return;
    }
    // Orders cut to the coefficients present and to the samples before n.
    const std::ptrdiff_t last_b =
        std::min({static_cast<std::ptrdiff_t>(J), static_cast<std::ptrdiff_t>(n),
                  static_cast<std::ptrdiff_t>(b.size()) - 1});
    // Sizes are made signed before the 1 is taken off, so an empty array gives -1 and its loop
    // never runs. With I = J = 2, three coefficients each and n = 1, both limits are 1: the sum
    // takes b[0] x[1], b[1] x[0] and a[1] y[0].
    const std::ptrdiff_t last_a =
        std::min({static_cast<std::ptrdiff_t>(I), static_cast<std::ptrdiff_t>(n),
                  static_cast<std::ptrdiff_t>(a.size()) - 1});
    // Starting from y[n] means a second call for the same n adds to the first result instead of
    // replacing it.
    double sum = y[n];
    for (std::ptrdiff_t m = 0; m <= last_b; ++m) {
        sum = b[m] * x[n - m] + sum;
    }
    for (std::ptrdiff_t m = 1; m <= last_a; ++m) {
        sum = (-a[m]) * y[n - m] + sum;
    }
    y[n] = sum;
}

void iir_apply(std::span<const double> x, std::span<double> y, int length,
               std::span<const double> a, std::span<const double> b, int I, int J) {
    // The clamp comes before the cast: a length of -1 would otherwise become a huge unsigned value
    // and the whole signal would run.
    const std::size_t count =
        std::min({static_cast<std::size_t>(std::max(length, 0)), x.size(), y.size()});
    std::size_t n = 0;
    if (I == 2 && J == 2 && a.size() >= 3 && b.size() >= 3) {
        // The biquad: the first two outputs lack terms, the rest have all five.
        for (; n < std::min<std::size_t>(count, 2); ++n) {
            iir_step(x, y, static_cast<int>(n), a, b, I, J);
        }
        // n is at least 2 here, so n - 2 is a valid index. The raw pointers carry no sizes, which
        // is why count and the coefficient sizes are settled beforehand.
        for (; n < count; ++n) {
            detail::second_order_step(x.data(), y.data(), n, a.data(), b.data());
        }
        return;
    }
    for (; n < count; ++n) {
        iir_step(x, y, static_cast<int>(n), a, b, I, J);
    }
}

void lowpass_sweep(std::span<const double> x, std::span<double> y, std::span<const double> cutoff,
                   int sample_rate, double Q) {
    // cutoff counts towards the minimum because the callback indexes it by sample.
    const std::size_t count = std::min({x.size(), y.size(), cutoff.size()});
    detail::sweep_loop(x, y, count, [&](std::size_t n, auto& a, auto& b) {
        detail::lowpass(cutoff[n] / sample_rate, Q, a, b);
    });
}

}  // namespace subsynth
