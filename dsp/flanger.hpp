// A stereo flanger: each channel through a short delay swept by a sine, fed
// back, and mixed with the dry signal so that the comb's notches sweep.
//
// With theta(n) the LFO phase (rate_hz periods a second), B the shortest
// delay and W the swing (both in samples), p the spread, f the feedback and
// m the mix, channel c (phase offset phi_L = 0, phi_R = p pi) is
//
//   d_c(n) = B + W (1 + sin(theta(n) + phi_c)) / 2
//   w[n] = cubic_c(d_c(n)),   v[n] = x[n] + f w[n],   y[n] = (1 - m) x[n] + m w[n]
//
// (cubic: the Lagrange read of dsp/delay_line.hpp, at least 2 samples back).
// At m = 1/2 and f = 0 the response has notches at odd multiples of
// fs / (2 d); feedback deepens them (f > 0) or moves them to the even
// multiples (f < 0).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The flanger's ranges.
inline constexpr double flanger_lowest_rate_hz = 0.01;
inline constexpr double flanger_highest_rate_hz = 10.0;
inline constexpr double flanger_shortest_delay_ms = 0.1;
inline constexpr double flanger_longest_delay_ms = 10.0;
inline constexpr double flanger_deepest_ms = 10.0;
inline constexpr double flanger_highest_feedback = 0.95;

// What the flanger does.
struct FlangerSettings {
    double rate_hz = 0.25;  // LFO periods a second, 0.01 .. 10, stepped (the
                            // phase runs on unbroken)
    double delay_ms = 0.5;  // the shortest delay B, 0.1 .. 10 ms (at least 2
                            // samples), smoothed
    double depth_ms = 3.0;  // the delay's swing W, 0 .. 10 ms, smoothed
    double feedback = 0.5;  // -0.95 .. 0.95, smoothed
    double spread = 0.5;    // the right channel's LFO lead, 0 .. 1 of half a
                            // period, smoothed
    double mix = 0.5;       // 0 dry .. 1 delayed alone, smoothed
};

// The flanger's state.
struct Flanger {
    int sample_rate = 0;       // 0 until prepared
    FlangerSettings settings;  // as held
    DelayLine left;
    DelayLine right;
    std::uint32_t phase = 0;      // theta, 2^32 a period
    std::uint32_t increment = 0;  // per sample
    Ramps<5> ramps;               // B, W (samples), f, spread (as a phase fraction), m
    const std::array<double, sine_table_points + 1>* sine = nullptr;
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`: both lines for 20 ms.
//   flanger      in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates the two lines (2^k >= 20 ms * rate + 4 samples).
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool flanger_prepare(Flanger& flanger, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   flanger   in/out: the state.
//   settings  in: the flanger.
//   Returns:  nothing.
void flanger_set(Flanger& flanger, const FlangerSettings& settings);

// A block of frames in place.
//   flanger  in/out: a prepared state; advanced.
//   left     in/out: the left channel.
//   right    in/out: the right channel, distinct from `left`.
//   Owns:    writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the lines until reset.
void flanger_process(Flanger& flanger, std::span<double> left, std::span<double> right);

// Back to the prepared state (silent lines, phase 0) with the settings last set.
//   flanger  in/out: the state.
//   Returns: nothing.
void flanger_reset(Flanger& flanger);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB: the echoes of the feedback loop at the longest delay B + W + 2,
// K of them until |f|^(K-1) < 10^(-96/20), plus the impulse's own sample.
//   settings     in: the flanger (held as flanger_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t flanger_tail(const FlangerSettings& settings, int sample_rate);

}  // namespace subsynth
