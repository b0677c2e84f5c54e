// Biquad designs and the difference equation: see dsp/biquad.hpp.
//
// Each design is its numerator over one of two shared denominator forms. Every
// product and sum is written in the grouping of the header's equations: the
// same terms grouped otherwise round differently (k * w for
// sqrt(1 + g) * 2 * pi * Fc / Q changes the low shelf's last bits for about one
// argument in ten), and tests/dsp pins each design bit for bit.
#include "dsp/biquad.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace subsynth {
namespace {

// Fc = tan(pi * fc) / (2 pi): the prototype frequency the bilinear transform
// maps exactly onto fc.
double prewarp(double fc) { return std::tan(pi * fc) / two_pi; }

// The terms of a design by centre frequency and Q.
struct QTerms {
    double Fc;
    double w;   // 2 pi Fc / Q
    double P;   // 4 pi^2 Fc Fc
    double P2;  // 8 pi^2 Fc Fc
};

QTerms q_terms(double fc, double Q) {
    const double Fc = prewarp(fc);
    return {Fc, two_pi * Fc / Q, four_pi_squared * Fc * Fc, eight_pi_squared * Fc * Fc};
}

// The terms of the two shelves: the Q terms, G = 1 + g, and k w formed as
// sqrt(1 + g) * 2 * pi * Fc / Q from left to right (k * w rounds differently).
struct ShelfTerms {
    QTerms q;
    double G;
    double kw;
};

ShelfTerms shelf_terms(double fc, double Q, double g) {
    const QTerms q = q_terms(fc, Q);
    return {q, 1.0 + g, std::sqrt(1.0 + g) * 2.0 * pi * q.Fc / Q};
}

// The terms of a design by two edges, Fc1 warped before Fc2.
struct EdgeTerms {
    double Fc1;
    double Fc2;
    double B;   // (Fc2 - Fc1) 2 pi
    double P;   // 4 pi^2 Fc1 Fc2
    double P2;  // 8 pi^2 Fc1 Fc2
};

EdgeTerms edge_terms(double fc1, double fc2) {
    const double Fc1 = prewarp(fc1);
    const double Fc2 = prewarp(fc2);
    return {Fc1, Fc2, (Fc2 - Fc1) * two_pi, four_pi_squared * Fc1 * Fc2,
            eight_pi_squared * Fc1 * Fc2};
}

// a0 = width + 1 + P into a[0]; a[1], a[2] divided by that stored value.
// `width` is w for the Q form and B for the edge form.
void store_denominator(double width, double P, double P2, std::span<double, 3> a) {
    a[0] = width + 1.0 + P;
    a[1] = (P2 - 2.0) / a[0];
    a[2] = (1.0 - width + P) / a[0];
}

// The numerator divided by the stored a0, then a[0] = 1.0 as the last step.
void store_numerator(double b0, double b1, double b2, std::span<double, 3> a,
                     std::span<double, 3> b) {
    b[0] = b0 / a[0];
    b[1] = b1 / a[0];
    b[2] = b2 / a[0];
    a[0] = 1.0;
}

}  // namespace

void biquad_lowpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.P, t.P2, t.P, a, b);
}

void biquad_highpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(1.0, -2.0, 1.0, a, b);
}

void biquad_bandpass(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    const EdgeTerms t = edge_terms(fc1, fc2);
    store_denominator(t.B, t.P, t.P2, a);
    b[0] = t.B / a[0];
    b[1] = 0.0;
    b[2] = (t.Fc2 - t.Fc1) * -two_pi / a[0];
    a[0] = 1.0;
}

void biquad_bandstop(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    const EdgeTerms t = edge_terms(fc1, fc2);
    store_denominator(t.B, t.P, t.P2, a);
    store_numerator(t.P + 1.0, t.P2 - 2.0, t.P + 1.0, a, b);
}

void biquad_resonator(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    b[0] = t.w / a[0];
    b[1] = 0.0;
    b[2] = -two_pi * t.Fc / Q / a[0];
    a[0] = 1.0;
}

void biquad_notch(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.P + 1.0, t.P2 - 2.0, t.P + 1.0, a, b);
}

void biquad_low_shelf(double fc, double Q, double g, std::span<double, 3> a,
                      std::span<double, 3> b) {
    const ShelfTerms s = shelf_terms(fc, Q, g);
    store_denominator(s.q.w, s.q.P, s.q.P2, a);
    store_numerator(s.kw + 1.0 + s.q.P * s.G, s.q.P2 * s.G - 2.0, 1.0 - s.kw + s.q.P * s.G, a, b);
}

void biquad_high_shelf(double fc, double Q, double g, std::span<double, 3> a,
                       std::span<double, 3> b) {
    const ShelfTerms s = shelf_terms(fc, Q, g);
    store_denominator(s.q.w, s.q.P, s.q.P2, a);
    store_numerator(s.kw + s.G + s.q.P, s.q.P2 - 2.0 * s.G, s.G - s.kw + s.q.P, a, b);
}

void biquad_peaking(double fc, double Q, double g, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    const double G = 1.0 + g;
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.w * G + 1.0 + t.P, t.P2 - 2.0, 1.0 - t.w * G + t.P, a, b);
}

namespace {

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

}  // namespace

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
    const std::ptrdiff_t last_a =
        std::min({static_cast<std::ptrdiff_t>(I), static_cast<std::ptrdiff_t>(n),
                  static_cast<std::ptrdiff_t>(a.size()) - 1});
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
    const std::size_t count =
        std::min({static_cast<std::size_t>(std::max(length, 0)), x.size(), y.size()});
    std::size_t n = 0;
    if (I == 2 && J == 2 && a.size() >= 3 && b.size() >= 3) {
        // The biquad: the first two outputs lack terms, the rest have all five.
        for (; n < std::min<std::size_t>(count, 2); ++n) {
            iir_step(x, y, static_cast<int>(n), a, b, I, J);
        }
        for (; n < count; ++n) {
            second_order_step(x.data(), y.data(), n, a.data(), b.data());
        }
        return;
    }
    for (; n < count; ++n) {
        iir_step(x, y, static_cast<int>(n), a, b, I, J);
    }
}

void lowpass_sweep(std::span<const double> x, std::span<double> y, std::span<const double> cutoff,
                   int sample_rate, double Q) {
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    const std::size_t count = std::min({x.size(), y.size(), cutoff.size()});
    for (std::size_t n = 0; n < count; ++n) {
        biquad_lowpass(cutoff[n] / sample_rate, Q, a, b);
        if (n >= 2) {
            second_order_step(x.data(), y.data(), n, a.data(), b.data());
        } else {
            iir_step(x, y, static_cast<int>(n), a, b, 2, 2);
        }
    }
}

}  // namespace subsynth
