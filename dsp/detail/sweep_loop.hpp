// The loop of the time-varying biquad, shared by lowpass_sweep and
// biquad_sweep. Internal to the library; used by biquad.cpp and sweep.cpp.
//
// The design is a template argument, so that each sweep runs one loop with its
// design inlined: choosing the design and cutting the equation's order to the
// samples present at every sample (biquad_design, then iir_step) would cost
// 40 % of a swept filter's time, and calling out for the design another fifth.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "dsp/biquad.hpp"

namespace subsynth::detail {

// One output of the second-order equation where every term is present (n >= 2):
// the same five terms in the same order as iir_step, the partial sum kept in a
// register, which holds the very double that storing it into y[n] would.
inline void second_order_step(const double* x, double* y, std::size_t n, const double* a,
                              const double* b) {
    double sum = y[n];
    sum = b[0] * x[n] + sum;
    sum = b[1] * x[n - 1] + sum;
    sum = b[2] * x[n - 2] + sum;
    sum = (-a[1]) * y[n - 1] + sum;
    sum = (-a[2]) * y[n - 2] + sum;
    y[n] = sum;
}

// For each n below `count` in increasing order, design(n, a, b) fills the
// coefficients of sample n and the equation computes y[n] with them: iir_step
// for the first two samples, which lack terms, then all five terms.
//   x, y     in, in/out: the signals, each at least `count` long.
//   count    in: the samples to compute.
//   design   in: called as design(n, a, b) with two std::array<double, 3>.
template <class Design>
void sweep_loop(std::span<const double> x, std::span<double> y, std::size_t count,
                Design&& design) {
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    for (std::size_t n = 0; n < count; ++n) {
        design(n, a, b);
        if (n >= 2) {
            second_order_step(x.data(), y.data(), n, a.data(), b.data());
        } else {
            iir_step(x, y, static_cast<int>(n), a, b, 2, 2);
        }
    }
}

}  // namespace subsynth::detail
