// A stereo chorus: two to four copies of the signal, each through a delay
// swept by its own phase of one sine, spread across the stereo field.
//
// With N voices, i = 0 .. N-1, the LFO phase theta(n) (rate_hz periods a
// second), the base delay B and the depth W (both in samples) and the spread
// p, voice i reads each channel's line at
//
//   d_i(n) = B + W (1 + sin(theta(n) + 2 pi i / N)) / 2
//
// so every voice's delay swings over W, from B to B + W, and the voices are
// evenly spaced in phase. Voice i sits at the position q_i = p (2 i / (N - 1)
// - 1) (left -1 to right +1) and the channels are
//
//   wetL = sum_i (1 - q_i) / N  cubicL(d_i),   wetR = sum_i (1 + q_i) / N  cubicR(d_i)
//   y = (1 - m) x + m wet
//
// (cubic: the Lagrange read of dsp/delay_line.hpp). At spread 0 each channel
// is the mean of its voices; at spread 1 with two voices the first is the
// left channel alone and the second the right. The sine is the table sine of
// dsp/delay_line.hpp, and each d_i is computed from it every 16 samples
// (counted from prepare or reset) and moves linearly in between: no libm
// call per sample, and the straight steps stay within (2 pi 16 rate / fs)^2 / 8
// of the half-swing from the sine (7e-5 at 10 Hz and 44.1 kHz).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The chorus's ranges.
inline constexpr int chorus_fewest_voices = 2;
inline constexpr int chorus_most_voices = 4;
inline constexpr double chorus_lowest_rate_hz = 0.01;
inline constexpr double chorus_highest_rate_hz = 10.0;
inline constexpr double chorus_shortest_delay_ms = 1.0;
inline constexpr double chorus_longest_delay_ms = 30.0;
inline constexpr double chorus_deepest_ms = 10.0;

// What the chorus does.
struct ChorusSettings {
    int voices = 3;         // 2 .. 4, stepped
    double rate_hz = 0.8;   // LFO periods a second, 0.01 .. 10, stepped (the
                            // phase runs on unbroken)
    double delay_ms = 8.0;  // the shortest delay B, 1 .. 30 ms, smoothed
    double depth_ms = 3.0;  // the delay's swing W, 0 .. 10 ms, smoothed
    double spread = 0.7;    // the voices' stereo spread, 0 .. 1, smoothed
    double mix = 0.5;       // 0 dry .. 1 voices alone, smoothed
};

// The chorus's state.
struct Chorus {
    int sample_rate = 0;                          // 0 until prepared
    ChorusSettings settings;                      // as held
    StereoDelayLine line;                         // both channels' past input
    std::uint32_t phase = 0;                      // theta at sample n, 2^32 a period
    std::uint32_t increment = 0;                  // per sample
    std::int64_t n = 0;                           // samples since prepare or reset
    std::array<double, chorus_most_voices> d{};   // each voice's delay now, samples
    std::array<double, chorus_most_voices> dd{};  // and its step per sample
    // B and W in samples, each voice's left and right gain, the mix.
    Ramps<3 + 2 * chorus_most_voices> ramps;
    const std::array<double, sine_table_points + 1>* sine = nullptr;
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`: the line for 40 ms.
//   chorus       in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates the stereo line (2^k >= 40 ms * rate + 4 frames).
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool chorus_prepare(Chorus& chorus, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   chorus    in/out: the state.
//   settings  in: the chorus.
//   Returns:  nothing.
void chorus_set(Chorus& chorus, const ChorusSettings& settings);

// A block of frames in place.
//   chorus  in/out: a prepared state; advanced.
//   left    in/out: the left channel.
//   right   in/out: the right channel, distinct from `left`.
//   Owns:   writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing.
void chorus_process(Chorus& chorus, std::span<double> left, std::span<double> right);

// Back to the prepared state (silent lines, phase 0) with the settings last set.
//   chorus   in/out: the state.
//   Returns: nothing.
void chorus_reset(Chorus& chorus);

// The samples after an impulse beyond which the output is 0: the longest
// delay B + W plus the interpolator's two samples, plus the impulse's own.
//   settings     in: the chorus (held as chorus_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t chorus_tail(const ChorusSettings& settings, int sample_rate);

}  // namespace subsynth
