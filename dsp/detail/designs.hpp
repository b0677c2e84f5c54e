// The arithmetic of the nine biquad designs of dsp/biquad.hpp, inline so that
// the time-varying filters (lowpass_sweep, biquad_sweep) compute each sample's
// design in their own loop, its coefficients in registers, instead of calling
// out for it: the call and the coefficients' trip through memory cost a fifth
// of a swept filter's time. Internal to the library; biquad.cpp's
// public designs are these functions by their full names.
//
// Each design is its numerator over one of two shared denominator forms. Every
// product and sum is written in the grouping of dsp/biquad.hpp's equations:
// the same terms grouped otherwise round differently (k * w for
// sqrt(1 + g) * 2 * pi * Fc / Q changes the low shelf's last bits for about one
// argument in ten), and tests/dsp pins each design bit for bit.
#pragma once

#include <cmath>
#include <span>

#include "dsp/constants.hpp"

namespace subsynth::detail {

// Fc = tan(pi * fc) / (2 pi): the prototype frequency the bilinear transform
// maps exactly onto fc.
inline double prewarp(double fc) { return std::tan(pi * fc) / two_pi; }

// The terms of a design by centre frequency and Q.
struct QTerms {
    double Fc;
    double w;   // 2 pi Fc / Q
    double P;   // 4 pi^2 Fc Fc
    double P2;  // 8 pi^2 Fc Fc
};

inline QTerms q_terms(double fc, double Q) {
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

inline ShelfTerms shelf_terms(double fc, double Q, double g) {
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

inline EdgeTerms edge_terms(double fc1, double fc2) {
    const double Fc1 = prewarp(fc1);
    const double Fc2 = prewarp(fc2);
    return {Fc1, Fc2, (Fc2 - Fc1) * two_pi, four_pi_squared * Fc1 * Fc2,
            eight_pi_squared * Fc1 * Fc2};
}

// a0 = width + 1 + P into a[0]; a[1], a[2] divided by that stored value.
// `width` is w for the Q form and B for the edge form.
inline void store_denominator(double width, double P, double P2, std::span<double, 3> a) {
    a[0] = width + 1.0 + P;
    a[1] = (P2 - 2.0) / a[0];
    a[2] = (1.0 - width + P) / a[0];
}

// The numerator divided by the stored a0, then a[0] = 1.0 as the last step.
inline void store_numerator(double b0, double b1, double b2, std::span<double, 3> a,
                            std::span<double, 3> b) {
    b[0] = b0 / a[0];
    b[1] = b1 / a[0];
    b[2] = b2 / a[0];
    a[0] = 1.0;
}

inline void lowpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.P, t.P2, t.P, a, b);
}

inline void highpass(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(1.0, -2.0, 1.0, a, b);
}

inline void bandpass(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    const EdgeTerms t = edge_terms(fc1, fc2);
    store_denominator(t.B, t.P, t.P2, a);
    b[0] = t.B / a[0];
    b[1] = 0.0;
    b[2] = (t.Fc2 - t.Fc1) * -two_pi / a[0];
    a[0] = 1.0;
}

inline void bandstop(double fc1, double fc2, std::span<double, 3> a, std::span<double, 3> b) {
    const EdgeTerms t = edge_terms(fc1, fc2);
    store_denominator(t.B, t.P, t.P2, a);
    store_numerator(t.P + 1.0, t.P2 - 2.0, t.P + 1.0, a, b);
}

inline void resonator(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    b[0] = t.w / a[0];
    b[1] = 0.0;
    b[2] = -two_pi * t.Fc / Q / a[0];
    a[0] = 1.0;
}

inline void notch(double fc, double Q, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.P + 1.0, t.P2 - 2.0, t.P + 1.0, a, b);
}

inline void low_shelf(double fc, double Q, double g, std::span<double, 3> a,
                      std::span<double, 3> b) {
    const ShelfTerms s = shelf_terms(fc, Q, g);
    store_denominator(s.q.w, s.q.P, s.q.P2, a);
    store_numerator(s.kw + 1.0 + s.q.P * s.G, s.q.P2 * s.G - 2.0, 1.0 - s.kw + s.q.P * s.G, a, b);
}

inline void high_shelf(double fc, double Q, double g, std::span<double, 3> a,
                       std::span<double, 3> b) {
    const ShelfTerms s = shelf_terms(fc, Q, g);
    store_denominator(s.q.w, s.q.P, s.q.P2, a);
    store_numerator(s.kw + s.G + s.q.P, s.q.P2 - 2.0 * s.G, s.G - s.kw + s.q.P, a, b);
}

inline void peaking(double fc, double Q, double g, std::span<double, 3> a, std::span<double, 3> b) {
    const QTerms t = q_terms(fc, Q);
    const double G = 1.0 + g;
    store_denominator(t.w, t.P, t.P2, a);
    store_numerator(t.w * G + 1.0 + t.P, t.P2 - 2.0, 1.0 - t.w * G + t.P, a, b);
}

}  // namespace subsynth::detail
