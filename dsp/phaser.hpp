// A stereo phaser: a chain of first-order all-passes whose break frequency a
// sine sweeps, fed back and mixed with the dry signal so that the notches
// where the chain turns the phase by an odd multiple of pi sweep.
//
// Each of the N stages is the bilinear image of (1 - s / w) / (1 + s / w),
//
//   A(z) = (a + z^-1) / (1 + a z^-1),   a = (t - 1) / (t + 1),   t = tan(pi fb / fs)
//   y = a x + z,   z <- x - a y                 (transposed direct form II)
//
// of phase -2 atan(tan(pi f / fs) / t): the chain turns the phase at f by
// -2 N atan(tan(pi f / fs) / t). The break frequency fb follows the LFO phase
// theta(n) (rate_hz periods a second, the right channel's lead p pi for spread
// p) on a log scale around the centre,
//
//   fb(n) = centre 2^(depth sin(theta(n) + phi_c))
//
// held to 20 Hz .. 0.45 fs. With f the feedback and m the mix, each channel is
//
//   u[n] = x[n] + f y[n-1],   y[n] = A^N(u)[n],   out = (1 - m) x + m y
//
// At m = 1/2 and f = 0 the output has notches where the chain turns the phase
// by -(2k + 1) pi: tan(pi f_k / fs) = t tan((2k + 1) pi / (2 N)),
// k = 0 .. N/2 - 1 (N/2 notches for even N). Each channel's coefficient a is
// computed afresh every 32 samples (counted from prepare or reset; an exp2 and
// a tan for each end of the stretch) and moves linearly in between, so the
// stages cost no libm call per sample.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The phaser's ranges.
inline constexpr int phaser_fewest_stages = 4;
inline constexpr int phaser_most_stages = 12;
inline constexpr double phaser_lowest_rate_hz = 0.01;
inline constexpr double phaser_highest_rate_hz = 10.0;
inline constexpr double phaser_lowest_centre_hz = 50.0;
inline constexpr double phaser_highest_centre_hz = 10000.0;
inline constexpr double phaser_deepest_octaves = 4.0;
inline constexpr double phaser_highest_feedback = 0.95;
// The samples between two computed coefficients.
inline constexpr int phaser_control_period = 32;

// What the phaser does.
struct PhaserSettings {
    int stages = 6;            // N, 4 .. 12, stepped
    double rate_hz = 0.3;      // LFO periods a second, 0.01 .. 10, stepped (the
                               // phase runs on unbroken)
    double centre_hz = 800.0;  // the break frequency at the sweep's centre,
                               // 50 .. 10000 Hz, smoothed
    double depth = 2.0;        // the sweep's reach either side, 0 .. 4 octaves,
                               // smoothed
    double feedback = 0.3;     // -0.95 .. 0.95, smoothed
    double spread = 0.5;       // the right channel's LFO lead, 0 .. 1 of half a
                               // period, smoothed
    double mix = 0.5;          // 0 dry .. 1 chain alone, smoothed
};

// The phaser's state.
struct Phaser {
    int sample_rate = 0;                              // 0 until prepared
    PhaserSettings settings;                          // as held
    std::array<double, phaser_most_stages> z_left{};  // the stages' states
    std::array<double, phaser_most_stages> z_right{};
    double y_left = 0.0;  // the chains' last outputs
    double y_right = 0.0;
    std::array<double, 2> a{};    // a now, left and right
    std::array<double, 2> da{};   // its step per sample
    std::int64_t n = 0;           // samples since prepare or reset
    std::uint32_t phase = 0;      // theta at sample n
    std::uint32_t increment = 0;  // per sample
    Ramps<5> ramps;               // log2 centre, depth, f, spread, m
    const std::array<double, sine_table_points + 1>* sine = nullptr;
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`.
//   phaser       in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates nothing.
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool phaser_prepare(Phaser& phaser, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   phaser    in/out: the state.
//   settings  in: the phaser.
//   Returns:  nothing.
void phaser_set(Phaser& phaser, const PhaserSettings& settings);

// A block of frames in place.
//   phaser  in/out: a prepared state; advanced.
//   left    in/out: the left channel.
//   right   in/out: the right channel, distinct from `left`.
//   Owns:   writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the stages until reset.
void phaser_process(Phaser& phaser, std::span<double> left, std::span<double> right);

// Back to the prepared state (stages at rest, phase 0) with the settings last
// set.
//   phaser   in/out: the state.
//   Returns: nothing.
void phaser_reset(Phaser& phaser);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB, bounded from the slowest stage and the loop: with r = |a| at the
// lowest break frequency of the sweep (each stage's pole, whose group delay at
// 0 Hz is about 2 / (1 - r) samples), ceil(11.1 (N + 2 N / (1 - |f|)) /
// (1 - r)) + 1; ln(10^(96/20)) is 11.05.
//   settings     in: the phaser (held as phaser_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t phaser_tail(const PhaserSettings& settings, int sample_rate);

}  // namespace subsynth
