// A stereo equaliser: a low shelf, three peaks and a high shelf in series, each
// a biquad of dsp/biquad.hpp (biquad_low_shelf, biquad_peaking,
// biquad_high_shelf) run in direct form I:
//
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
//
// from left to right. A band's gain G = 10^(gain_db / 20) is the designs'
// 1 + g: a shelf's gain at 0 Hz (low) or at half the rate (high), a peak's at
// its centre. A band that is off has the coefficients b = (1, 0, 0), a = (1,
// 0, 0), which pass every sample unchanged to the bit, so every band runs on
// every sample and switching one costs no state. New settings move each of
// the 25 coefficients linearly to its new design over effect_ramp_s: the
// denominators (a1, a2) of stable biquads form a convex triangle, so every
// filter on the way is stable too.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The equaliser's ranges. Frequencies are also held below 0.45 of the rate.
inline constexpr double eq_lowest_hz = 20.0;
inline constexpr double eq_highest_hz = 20000.0;
inline constexpr double eq_deepest_db = -24.0;
inline constexpr double eq_highest_db = 24.0;
inline constexpr double eq_lowest_q = 0.1;
inline constexpr double eq_highest_q = 18.0;
inline constexpr std::size_t eq_bands = 5;

// One band.
struct EqBand {
    bool on = false;                // stepped (glides like the others)
    double freq_hz = 1000.0;        // the shelf's or the peak's frequency, 20 .. 20000 Hz, smoothed
    double gain_db = 0.0;           // -24 .. 24 dB, smoothed
    double q = 0.7071067811865476;  // 0.1 .. 18, smoothed
};

// What the equaliser does.
struct EqSettings {
    EqBand low{false, 100.0, 0.0, 0.7071067811865476};  // low shelf
    std::array<EqBand, 3> peaks{EqBand{false, 300.0, 0.0, 1.0}, EqBand{false, 1000.0, 0.0, 1.0},
                                EqBand{false, 3000.0, 0.0, 1.0}};
    EqBand high{false, 8000.0, 0.0, 0.7071067811865476};  // high shelf
};

// One band's direct-form-I memory in one channel.
struct EqMemory {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

// The equaliser's state.
struct Eq {
    int sample_rate = 0;                    // 0 until prepared
    EqSettings settings;                    // as held
    std::array<EqMemory, eq_bands> left{};  // low, peaks, high
    std::array<EqMemory, eq_bands> right{};
    Ramps<5 * eq_bands> ramps;  // each band's b0, b1, b2, a1, a2
    bool started = false;       // a sample has run since prepare or reset
};

// Prepares for `sample_rate`.
//   eq           in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates nothing.
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool eq_prepare(Eq& eq, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   eq        in/out: the state.
//   settings  in: the bands.
//   Returns:  nothing.
void eq_set(Eq& eq, const EqSettings& settings);

// The coefficients the equaliser runs band `band` with (0 the low shelf, 1 ..
// 3 the peaks, 4 the high shelf) for `settings` at `sample_rate`.
//   settings     in: the bands (held as eq_set holds them).
//   band         in: 0 .. 4.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   a, b         out: as the designs of dsp/biquad.hpp write them.
//   Returns:     nothing.
void eq_band_design(const EqSettings& settings, std::size_t band, int sample_rate,
                    std::span<double, 3> a, std::span<double, 3> b);

// A block of frames in place.
//   eq     in/out: a prepared state; advanced.
//   left   in/out: the left channel.
//   right  in/out: the right channel, distinct from `left`.
//   Owns:  writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the filters' memory until reset.
void eq_process(Eq& eq, std::span<double> left, std::span<double> right);

// Back to the prepared state (filters at rest) with the settings last set.
//   eq       in/out: the state.
//   Returns: nothing.
void eq_reset(Eq& eq);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB, bounded from the slowest pole: with r the largest pole radius of
// the bands that are on, ceil(ln(10^(96/20) 1000) / (1 - r)) + 3 (the factor
// 1000 for the peak a resonant band may reach first), or 1 with every band off.
//   settings     in: the bands (held as eq_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t eq_tail(const EqSettings& settings, int sample_rate);

}  // namespace subsynth
