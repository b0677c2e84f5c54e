// A stereo feed-forward compressor with a peak detector in the log domain,
// linked across the channels.
//
// The design is the one Giannoulis, Massberg and Reiss recommend ("Digital
// dynamic range compressor design: a tutorial and analysis", JAES 60(6),
// 2012): the level of each frame, x_dB = 20 log10(max(|xL|, |xR|)) (at least
// -200 dB), goes through the static curve of threshold T, ratio R and knee
// width W (dB),
//
//   y_dB = x_dB                                      2 (x_dB - T) <= -W
//          T + (x_dB - T) / R                        2 (x_dB - T) >= W
//          x_dB + (1/R - 1) (x_dB - T + W/2)^2 / (2 W)  between (W > 0 only)
//
// and the gain reduction c = x_dB - y_dB (0 or more, dB) is smoothed by the
// branching peak detector
//
//   r[n] = aA r[n-1] + (1 - aA) c[n]   where c[n] > r[n-1]   (attack)
//          aR r[n-1] + (1 - aR) c[n]   elsewhere             (release)
//   aA = exp(-1 / (attack_s fs)),   aR = exp(-1 / (release_s fs))
//
// so the reduction moves towards a step's new value by 1 - 1/e of the way in
// the attack (rising) or release (falling) time. Both channels take the gain
// 10^((M - r) / 20), M the make-up gain. The level is the peak: a steady
// input |x| = A sits on the static curve exactly; a tone's gain follows its
// peaks with the release between them.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The compressor's ranges.
inline constexpr double compressor_lowest_threshold_db = -60.0;
inline constexpr double compressor_highest_ratio = 50.0;
inline constexpr double compressor_shortest_attack_ms = 0.05;
inline constexpr double compressor_longest_attack_ms = 500.0;
inline constexpr double compressor_shortest_release_ms = 1.0;
inline constexpr double compressor_longest_release_ms = 5000.0;
inline constexpr double compressor_widest_knee_db = 24.0;
inline constexpr double compressor_highest_makeup_db = 24.0;

// What the compressor does.
struct CompressorSettings {
    double threshold_db = -18.0;  // T, -60 .. 0 dB, smoothed
    double ratio = 4.0;           // R, 1 .. 50, smoothed (as 1/R)
    double attack_ms = 10.0;      // 0.05 .. 500 ms, stepped
    double release_ms = 100.0;    // 1 .. 5000 ms, stepped
    double knee_db = 0.0;         // W, 0 .. 24 dB, smoothed
    double makeup_db = 0.0;       // M, 0 .. 24 dB, smoothed
};

// The compressor's state.
struct Compressor {
    int sample_rate = 0;          // 0 until prepared
    CompressorSettings settings;  // as held
    double reduction = 0.0;       // r, dB
    double attack = 0.0;          // aA
    double release = 0.0;         // aR
    Ramps<4> ramps;               // T, 1/R, W, M
    bool started = false;         // a sample has run since prepare or reset
};

// Prepares for `sample_rate`.
//   compressor   in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates nothing.
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool compressor_prepare(Compressor& compressor, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   compressor  in/out: the state.
//   settings    in: the compressor.
//   Returns:    nothing.
void compressor_set(Compressor& compressor, const CompressorSettings& settings);

// The static curve: y_dB for x_dB with the settings given (held as
// compressor_set holds them), make-up gain included.
//   settings  in: the compressor.
//   x_db      in: the input level, dB.
//   Returns:  the output level, dB.
double compressor_curve(const CompressorSettings& settings, double x_db);

// A block of frames in place.
//   compressor  in/out: a prepared state; advanced.
//   left        in/out: the left channel.
//   right       in/out: the right channel, distinct from `left`.
//   Owns:       writes only the two spans and the state; allocates nothing.
//   Returns:    nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   NaN input sample counts as silence for the detector. The level's log and
//   the gain's exponential come from the bits of a double and short
//   polynomials (within 1e-9 dB): no libm call per frame.
void compressor_process(Compressor& compressor, std::span<double> left, std::span<double> right);

// Back to the prepared state (no reduction) with the settings last set.
//   compressor  in/out: the state.
//   Returns:    nothing.
void compressor_reset(Compressor& compressor);

// The compressor's tail: 1 (it holds no signal; silence in, silence out).
//   settings     in: any.
//   sample_rate  in: any.
//   Returns:     1.
std::int64_t compressor_tail(const CompressorSettings& settings, int sample_rate);

}  // namespace subsynth
