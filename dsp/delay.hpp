// A stereo echo: a delay line per channel with feedback through a one-pole
// low-pass, straight or ping-pong.
//
// With D the delay in samples, a the loop low-pass's coefficient (1 for none,
// dsp/delay_line.hpp), f the feedback and m the mix, each channel c is
//
//   w[n] = v[n - D],   s[n] = s[n-1] + a (w[n] - s[n-1])
//   v[n] = x[n] + f s[n]                      (straight)
//   y[n] = (1 - m) x[n] + m w[n]
//
// and ping-pong feeds the left line with the two inputs' mean and each line
// with the other's filtered echo,
//
//   vL[n] = (xL[n] + xR[n]) / 2 + f sR[n],   vR[n] = f sL[n]
//
// so an impulse's echoes alternate: left at D, 3D, 5D ..., right at 2D, 4D
// ..., each f times the one before. Without the low-pass the k-th echo of an
// impulse is exactly m f^(k-1) at k D (the same bits as the product).
//
// D = round(time_ms * sample_rate / 1000), at least 2. A new time glides
// there over effect_ramp_s: while it moves the read is the cubic Lagrange
// interpolator at the fractional delay (the echoes under way bend in pitch, as
// a tape's do), and once it arrives the integer tap again. Tempo is the
// caller's: a time in beats is 60000 / bpm ms each.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The delay's ranges.
inline constexpr double delay_shortest_ms = 1.0;
inline constexpr double delay_longest_ms = 4000.0;
inline constexpr double delay_highest_feedback = 0.99;
inline constexpr double delay_lowest_lowpass_hz = 100.0;
inline constexpr double delay_highest_lowpass_hz = 20000.0;

// What the delay does.
struct DelaySettings {
    double time_ms = 375.0;   // ms, 1 .. 4000, smoothed (the read glides)
    double feedback = 0.4;    // each echo over the one before, -0.99 .. 0.99, smoothed
    double lowpass_hz = 0.0;  // the loop low-pass's cut-off, 100 .. 20000 Hz, or 0
                              // for none (below 100 counts as 0), smoothed
    bool ping_pong = false;   // stepped
    double mix = 0.35;        // 0 dry .. 1 echoes alone, smoothed
};

// The delay's state.
struct Delay {
    int sample_rate = 0;     // 0 until prepared
    DelaySettings settings;  // as held
    DelayLine left;          // vL
    DelayLine right;         // vR
    double s_left = 0.0;     // the loop low-passes' outputs
    double s_right = 0.0;
    Ramps<4> ramps;        // D (samples), f, a, m
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`: both lines for delay_longest_ms.
//   delay        in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates the two lines, 2 * 2^k samples, 2^k >=
//                4000 ms * rate + 4 (1 MiB each at 44.1 kHz).
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool delay_prepare(Delay& delay, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   delay     in/out: the state.
//   settings  in: the delay.
//   Returns:  nothing.
void delay_set(Delay& delay, const DelaySettings& settings);

// A block of frames in place.
//   delay  in/out: a prepared state; advanced.
//   left   in/out: the left channel.
//   right  in/out: the right channel, distinct from `left`.
//   Owns:  writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the lines until reset.
void delay_process(Delay& delay, std::span<double> left, std::span<double> right);

// Back to the prepared state (silent lines) with the settings last set.
//   delay    in/out: the state.
//   Returns: nothing.
void delay_reset(Delay& delay);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB: K (D + L) + 1, with K the echoes until m |f|^(K-1) < 10^(-96/20) and
// L = 3 (1 - a) / a the low-pass's spread of each echo.
//   settings     in: the delay (held as delay_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t delay_tail(const DelaySettings& settings, int sample_rate);

}  // namespace subsynth
