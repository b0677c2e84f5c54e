// A stereo drive: a waveshaper run at eight times the sample rate so that the
// harmonics it makes above half the rate are filtered out instead of folding
// back, then a one-pole tone low-pass and a dry/wet mix.
//
// Each channel's input, times the drive k, is shaped by one of
//
//   tanh       s(v) = tanh(v)
//   hard_clip  s(v) = max(-1, min(1, v))
//   fold       s(v) = 1 - |((v + 1) mod 4) - 2|    (a triangle: v for |v| <= 1,
//                                                   folding back at +-1)
//
// at 8 fs. The oversampling is three stages of two, up and down, each a
// half-band FIR in polyphase form (the half of its taps that are 0 skipped,
// the centre tap 1/2 a bare delay, the other taps in symmetric pairs). The
// taps are the windowed sinc h[k] = sin(pi (k - c) / 2) / (pi (k - c)) w[k]
// (h[c] = 1/2) with the Kaiser window of beta = 0.1102 (110 - 8.7) for 110 dB
// (Kaiser, "Nonrecursive digital filter design using the I0-sinh window
// function", Proc. IEEE ISCAS 1974), L = 4K + 3 taps, c = 2K + 1:
//
//   stage     rate    K    L     pass band to      stop band from
//   1 <-> 2   2 fs    38   155   0.4535 fs         0.5465 fs
//   2 <-> 4   4 fs    7    31    0.4535 fs         1.5465 fs
//   4 <-> 8   8 fs    5    23    0.4535 fs         3.5465 fs
//
// (at 44.1 kHz: flat to 20 kHz, and everything that would fold into 0 .. 20
// kHz at 44.1 kHz attenuated by 110 dB). The chain's delay, 88 samples at fs
// (with 6 samples at 8 fs padded in, so that it is whole), is given to the dry
// signal too, so the mix adds aligned signals:
//
//   w = tone(down(s(k up(x)))),   y[n] = (1 - m) x[n - 88] + m w[n]
//
// tone is the one-pole low-pass of dsp/delay_line.hpp at tone_hz (none for 0).
// tanh is evaluated as 1 - 2 / (exp(2|v|) + 1) with its sign, exp by
// range reduction to 2^j exp(r), |r| <= ln(2) / 2, and a polynomial of degree
// 12 (relative error below 2e-15): no libm call per sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The shapes.
enum class DriveShape {
    tanh,
    hard_clip,
    fold,
};

// The drive's ranges.
inline constexpr double drive_lowest = 1.0;
inline constexpr double drive_highest = 100.0;
inline constexpr double drive_lowest_tone_hz = 100.0;
inline constexpr double drive_highest_tone_hz = 20000.0;
inline constexpr std::size_t drive_oversampling = 8;
// The chain's delay in samples at the sample rate.
inline constexpr std::size_t drive_latency = 88;

// What the drive does.
struct DriveSettings {
    DriveShape shape = DriveShape::tanh;  // stepped
    double drive = 4.0;                   // k, the gain into the shaper, 1 .. 100, smoothed
    double tone_hz = 0.0;                 // the tone low-pass's cut-off, 100 .. 20000 Hz, or 0
                                          // for none (below 100 counts as 0), smoothed
    double mix = 1.0;                     // 0 dry .. 1 shaped alone, smoothed
};

// The taps of a half-band stage with L = 4K + 3 taps: h[2j], j = 0 .. K, the
// first of each symmetric pair on the even phase.
template <std::size_t K>
struct HalfbandTaps {
    std::array<double, K + 1> h{};
};

// The most frames at the sample rate the chain runs in one pass.
inline constexpr std::size_t drive_block = 64;

// A stage's interpolator (up by 2) for blocks of up to F stereo input frames:
// the last 2K + 1 input frames, then room for a block, left and right side by
// side, so that every tap of every output reads one straight run.
template <std::size_t K, std::size_t F>
struct HalfbandUp {
    std::array<double, 2 * (2 * K + 1 + F)> x{};
};

// A stage's decimator (down by 2) for blocks of up to F stereo output frames:
// the last 2K + 1 even and K + 1 odd input frames, then room for a block.
template <std::size_t K, std::size_t F>
struct HalfbandDown {
    std::array<double, 2 * (2 * K + 1 + F)> even{};
    std::array<double, 2 * (K + 1 + F)> odd{};
};

// The stereo oversampling chain: both channels in each stage's memory side by
// side, so that one pass over the taps filters both, and the signal between
// the stages for one block.
struct DriveChain {
    HalfbandUp<38, drive_block> up1;
    HalfbandUp<7, 2 * drive_block> up2;
    HalfbandUp<5, 4 * drive_block> up3;
    HalfbandDown<5, 4 * drive_block> down3;
    HalfbandDown<7, 2 * drive_block> down2;
    HalfbandDown<38, drive_block> down1;
    std::array<double, 2 * drive_block> x1{};   // the block in, at fs
    std::array<double, 4 * drive_block> x2{};   // at 2 fs
    std::array<double, 8 * drive_block> x4{};   // at 4 fs
    std::array<double, 16 * drive_block> x8{};  // at 8 fs
    // The shaped signal at 8 fs, after the 6 frames padded in (the last 6 of
    // the block before).
    std::array<double, 2 * (6 + 8 * drive_block)> shaped{};
    double tone_left = 0.0;  // the tone low-passes' outputs
    double tone_right = 0.0;
};

// The drive's state.
struct Drive {
    int sample_rate = 0;     // 0 until prepared
    DriveSettings settings;  // as held
    HalfbandTaps<38> taps1;
    HalfbandTaps<7> taps2;
    HalfbandTaps<5> taps3;
    DriveChain chain;
    StereoDelayLine dry;   // the dry signal, delayed by drive_latency
    Ramps<3> ramps;        // k, the tone's coefficient, m
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`: designs the three stages' taps.
//   drive        in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates the dry delay line (128 stereo frames).
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool drive_prepare(Drive& drive, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   drive     in/out: the state.
//   settings  in: the drive.
//   Returns:  nothing.
void drive_set(Drive& drive, const DriveSettings& settings);

// A block of frames in place.
//   drive  in/out: a prepared state; advanced.
//   left   in/out: the left channel.
//   right  in/out: the right channel, distinct from `left`.
//   Owns:  writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the filters' memory until reset (the
//   shapers map it to a finite value, the dry path does not).
void drive_process(Drive& drive, std::span<double> left, std::span<double> right);

// Back to the prepared state (silent memory) with the settings last set.
//   drive    in/out: the state.
//   Returns: nothing.
void drive_reset(Drive& drive);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB: the up and down chains' span (2 * 88 samples) and the tone
// low-pass's fall to 10^(-96/20) from the shaper's largest output, plus the
// impulse's own sample.
//   settings     in: the drive (held as drive_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t drive_tail(const DriveSettings& settings, int sample_rate);

}  // namespace subsynth
