// The primitives the effects are built from: a delay line with integer and
// fractional reads (and a stereo one, the two channels of a frame side by
// side), a one-pole low-pass, the Schroeder all-pass and the feedback comb,
// the linear ramps that smooth a parameter between blocks and the table sine
// the modulated effects sweep with.
//
// A delay line is a ring of 2^k samples: the write index advances by one each
// sample and wraps by a mask, so no read or write branches on the wrap. Reads
// come before the write of the same sample: with v[n] the sample written at n,
//
//   tap(D) = v[n - D],   D = 1 .. capacity
//
// and the fractional read at d = i + t (i an integer, 0 <= t < 1, d >= 2) is
// the four-point (cubic) Lagrange interpolator through v[n-i+1] .. v[n-i-2]:
//
//   cubic(d) = c0 v[n-i+1] + c1 v[n-i] + c2 v[n-i-1] + c3 v[n-i-2]
//   c0 = -t (t - 1) (t - 2) / 6,   c1 = (t + 1) (t - 1) (t - 2) / 2,
//   c2 = -(t + 1) t (t - 2) / 2,   c3 = (t + 1) t (t - 1) / 6
//
// (Laakso, Valimaki, Karjalainen and Laine, "Splitting the unit delay", IEEE
// Signal Processing Magazine 13(1), 1996). It is an FIR of four taps, so a
// delay that moves every sample (a chorus, a flanger) costs no state and no
// transient, and at t = 0 it is the integer tap exactly (c1 = 1, the others
// 0). On a sine at a hundredth of the rate it is within 1e-5 of the delayed
// sine; its gain falls towards half the rate (to 0 at t = 1/2). A first-order all-pass
// interpolator would keep a flat gain, but its recursive state rings when the
// delay moves and its delay is exact only at low frequencies, so the moving
// reads here are all Lagrange.
//
// The one-pole low-pass is
//
//   y[n] = y[n-1] + a (x[n] - y[n-1]),   a = 1 - exp(-2 pi fc / fs)
//
// (the impulse-invariant image of 1 / (1 + s / (2 pi fc)); a = 1 passes x
// unchanged). The Schroeder all-pass of delay M and gain g (Schroeder, "Natural
// sounding artificial reverberation", JAES 10(3), 1962) is
//
//   v[n] = x[n] + g v[n-M],   y[n] = v[n-M] - g v[n]
//   H(z) = (z^-M - g) / (1 - g z^-M),   |H| = 1 at every frequency
//
// and the feedback comb of delay M, gain g and a one-pole low-pass of
// coefficient a in its loop (Moorer, "About this reverberation business",
// Computer Music Journal 3(2), 1979) is
//
//   y[n] = v[n-M],   s[n] = s[n-1] + a (y[n] - s[n-1]),   v[n] = x[n] + g s[n]
//   H(z) = z^-M / (1 - g L(z) z^-M),   L(z) = a / (1 - (1 - a) z^-1)
//
// which for a = 1 has peaks of 1 / (1 - g) at multiples of fs / M.
//
// Every function here is inline: the effects call them once or more per
// sample, and their loops keep the line's pointer and mask in registers.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/constants.hpp"

namespace subsynth {

// The sample rates every effect prepares for, in Hz.
inline constexpr int effect_lowest_rate = 8000;
inline constexpr int effect_highest_rate = 192000;

// A ring of past samples.
struct DelayLine {
    std::vector<double> buffer;  // 2^k samples
    std::size_t mask = 0;        // 2^k - 1
    std::size_t write = 0;       // where sample n is written
};

// Allocates the ring for reads up to `longest` samples back, fractional
// reads' neighbours included, and clears it.
//   line     out: its buffer sized to the next power of two at or above
//            longest + 4, zeroed, and the write index 0.
//   longest  in: the longest delay read, in samples, 1 or more.
//   Owns:    the buffer it allocates (the only allocation of the primitives).
//   Returns: nothing.
inline void delay_line_prepare(DelayLine& line, std::size_t longest) {
    const std::size_t size = std::bit_ceil(longest + 4);
    line.buffer.assign(size, 0.0);
    line.mask = size - 1;
    line.write = 0;
}

// Zeros the ring and the write index, keeping its storage.
//   line     in/out: as after delay_line_prepare.
//   Returns: nothing.
inline void delay_line_clear(DelayLine& line) {
    std::fill(line.buffer.begin(), line.buffer.end(), 0.0);
    line.write = 0;
}

// v[n - D], the sample written D samples before the next write.
//   line     in: a prepared line.
//   D        in: 1 .. the longest delay it was prepared for.
//   Returns: the sample.
inline double delay_line_tap(const DelayLine& line, std::size_t D) {
    return line.buffer[(line.write - D) & line.mask];
}

// The cubic Lagrange read at delay d (see above).
//   line     in: a prepared line.
//   d        in: the delay in samples, 2 .. the longest it was prepared for.
//   Returns: the interpolated sample.
inline double delay_line_cubic(const DelayLine& line, double d) {
    // Through a signed integer: the unsigned conversion of a double costs a
    // branch and several instructions on x86-64.
    const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(d));
    const double t = d - static_cast<double>(i);
    const double* b = line.buffer.data();
    const std::size_t at = line.write - i;
    const double tm1 = t - 1.0;
    const double tm2 = t - 2.0;
    const double tp1 = t + 1.0;
    // The weights through the two products they share.
    const double u = t * tm1;
    const double w = tp1 * tm2;
    const double c0 = u * tm2 * (-1.0 / 6.0);
    const double c1 = w * tm1 * 0.5;
    const double c2 = w * t * -0.5;
    const double c3 = u * tp1 * (1.0 / 6.0);
    return c0 * b[(at + 1) & line.mask] + c1 * b[at & line.mask] + c2 * b[(at - 1) & line.mask] +
           c3 * b[(at - 2) & line.mask];
}

// A ring of past stereo frames, the two channels of a frame side by side, so
// that one read of a frame's pair serves both (and vectorises).
struct StereoDelayLine {
    std::vector<double> buffer;  // 2 * 2^k samples: left, right, left, ...
    std::size_t mask = 0;        // 2^k - 1, in frames
    std::size_t write = 0;       // the frame where frame n is written
};

// Allocates the ring for reads up to `longest` frames back (fractional
// reads' neighbours included) and clears it.
//   line     out: 2^k >= longest + 4 frames, zeroed, the write index 0.
//   longest  in: the longest delay read, in frames, 1 or more.
//   Owns:    the buffer it allocates.
//   Returns: nothing.
inline void delay_line_prepare(StereoDelayLine& line, std::size_t longest) {
    const std::size_t size = std::bit_ceil(longest + 4);
    line.buffer.assign(2 * size, 0.0);
    line.mask = size - 1;
    line.write = 0;
}

// Zeros the ring and the write index, keeping its storage.
//   line     in/out: as after delay_line_prepare.
//   Returns: nothing.
inline void delay_line_clear(StereoDelayLine& line) {
    std::fill(line.buffer.begin(), line.buffer.end(), 0.0);
    line.write = 0;
}

// The cubic Lagrange read of both channels at delay d (see above): one set of
// weights for both.
//   line     in: a prepared line.
//   d        in: the delay in frames, 2 .. the longest it was prepared for.
//   Returns: the interpolated left and right samples.
inline std::array<double, 2> delay_line_cubic(const StereoDelayLine& line, double d) {
    const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(d));
    const double t = d - static_cast<double>(i);
    const std::size_t at = line.write - i;
    const double tm1 = t - 1.0;
    const double tm2 = t - 2.0;
    const double tp1 = t + 1.0;
    // The weights through the two products they share.
    const double u = t * tm1;
    const double w = tp1 * tm2;
    const double c0 = u * tm2 * (-1.0 / 6.0);
    const double c1 = w * tm1 * 0.5;
    const double c2 = w * t * -0.5;
    const double c3 = u * tp1 * (1.0 / 6.0);
    const double* b = line.buffer.data();
    const double* f0 = b + 2 * ((at + 1) & line.mask);
    const double* f1 = b + 2 * (at & line.mask);
    const double* f2 = b + 2 * ((at - 1) & line.mask);
    const double* f3 = b + 2 * ((at - 2) & line.mask);
    return {c0 * f0[0] + c1 * f1[0] + c2 * f2[0] + c3 * f3[0],
            c0 * f0[1] + c1 * f1[1] + c2 * f2[1] + c3 * f3[1]};
}

// Writes frame n and moves on to n + 1.
//   line         in/out: a prepared line.
//   left, right  in: the frame.
//   Returns:     nothing.
inline void delay_line_write(StereoDelayLine& line, double left, double right) {
    line.buffer[2 * line.write] = left;
    line.buffer[2 * line.write + 1] = right;
    line.write = (line.write + 1) & line.mask;
}

// Writes v[n] and moves on to n + 1.
//   line     in/out: a prepared line.
//   v        in: the sample.
//   Returns: nothing.
inline void delay_line_write(DelayLine& line, double v) {
    line.buffer[line.write] = v;
    line.write = (line.write + 1) & line.mask;
}

// a = 1 - exp(-2 pi fc / fs), the one-pole low-pass's coefficient.
//   cutoff_hz    in: above 0; held to 0.49 of the rate.
//   sample_rate  in: samples per second, 1 or more.
//   Returns:     a in (0, 1).
inline double one_pole_coefficient(double cutoff_hz, int sample_rate) {
    const double top = 0.49 * sample_rate;
    const double fc = cutoff_hz < top ? cutoff_hz : top;
    return 1.0 - std::exp(-two_pi * fc / sample_rate);
}

// One step of the one-pole low-pass: y <- y + a (x - y).
//   y        in/out: the last output, then this one.
//   x        in: the input sample.
//   a        in: the coefficient, 0 .. 1.
//   Returns: the new y.
inline double one_pole_step(double& y, double x, double a) {
    y = y + a * (x - y);
    return y;
}

// One sample of the Schroeder all-pass: v = x + g v[n-M], y = v[n-M] - g v.
//   line     in/out: its ring, prepared for M.
//   M        in: the delay, 1 .. the line's longest.
//   g        in: the gain, -1 < g < 1.
//   x        in: the input sample.
//   Returns: y[n].
inline double allpass_step(DelayLine& line, std::size_t M, double g, double x) {
    const double delayed = delay_line_tap(line, M);
    const double v = x + g * delayed;
    delay_line_write(line, v);
    return delayed - g * v;
}

// One sample of the feedback comb with a one-pole low-pass in its loop.
//   line     in/out: its ring, prepared for M.
//   s        in/out: the loop low-pass's output.
//   M        in: the delay, 1 .. the line's longest.
//   g        in: the loop gain, -1 < g < 1.
//   a        in: the loop low-pass's coefficient, 0 < a <= 1 (1 for none).
//   x        in: the input sample.
//   Returns: y[n] = v[n-M].
inline double comb_step(DelayLine& line, double& s, std::size_t M, double g, double a, double x) {
    const double y = delay_line_tap(line, M);
    one_pole_step(s, y, a);
    delay_line_write(line, x + g * s);
    return y;
}

// Values that move together from where they are to new targets over the same
// number of samples, in equal steps: a parameter set between blocks glides to
// its new value instead of jumping. The last step lands on the target exactly.
template <std::size_t N>
struct Ramps {
    std::array<double, N> value{};   // the values of the last sample
    std::array<double, N> target{};  // where they are going
    std::array<double, N> step{};    // added each sample while moving
    std::int64_t left = 0;           // samples until value == target
};

// Sets new targets, reached after `samples` steps (at once for 0 or less).
//   r        in/out: the ramps.
//   target   in: the new targets.
//   samples  in: the length of the glide.
//   Returns: nothing.
template <std::size_t N>
void ramps_to(Ramps<N>& r, const std::array<double, N>& target, std::int64_t samples) {
    r.target = target;
    if (samples <= 0) {
        r.value = target;
        r.step = {};
        r.left = 0;
        return;
    }
    for (std::size_t i = 0; i < N; ++i) {
        r.step[i] = (target[i] - r.value[i]) / static_cast<double>(samples);
    }
    r.left = samples;
}

// One sample further along: each value one step on, or the target on the
// last step.
//   r        in/out: the ramps, `left` above 0.
//   Returns: nothing.
template <std::size_t N>
void ramps_advance(Ramps<N>& r) {
    --r.left;
    for (std::size_t i = 0; i < N; ++i) {
        r.value[i] = r.left == 0 ? r.target[i] : r.value[i] + r.step[i];
    }
}

// The glide of a parameter set between blocks, in seconds: 20 ms, long enough
// that a step of a gain or a delay makes no click, short enough to follow a
// hand on a control.
inline constexpr double effect_ramp_s = 0.02;

// effect_ramp_s in samples at `sample_rate`.
inline std::int64_t effect_ramp_samples(int sample_rate) {
    return static_cast<std::int64_t>(effect_ramp_s * sample_rate + 0.5);
}

// The sine the modulated effects sweep with: a 32-bit phase (2^32 a period)
// read from a table of 1024 points of sin(2 pi k / 1024) with linear
// interpolation, error below 5e-6 of full scale, no libm call per sample and
// no drift: the phase wraps by unsigned overflow.
inline constexpr std::size_t sine_table_points = 1024;

// The table, sine_table_points + 1 values (the last equals the first), filled
// on the first call; the effects' prepare functions call it so that no run
// fills it.
inline const std::array<double, sine_table_points + 1>& sine_table() {
    static const std::array<double, sine_table_points + 1> table = [] {
        std::array<double, sine_table_points + 1> t{};
        for (std::size_t k = 0; k < sine_table_points; ++k) {
            t[k] = std::sin(two_pi * static_cast<double>(k) / sine_table_points);
        }
        t[sine_table_points] = t[0];
        return t;
    }();
    return table;
}

// sin(2 pi phase / 2^32) from the table.
//   table    in: sine_table().
//   phase    in: any 32-bit value.
//   Returns: the sine, within 5e-6 of std::sin.
inline double table_sine(const std::array<double, sine_table_points + 1>& table,
                         std::uint32_t phase) {
    const std::uint32_t k = phase >> 22U;
    const double t = static_cast<double>(phase & 0x3FFFFFU) * (1.0 / 4194304.0);
    return table[k] + t * (table[k + 1] - table[k]);
}

// The phase increment of `rate_hz` at `sample_rate`: rate / rate * 2^32, cut
// to an integer.
//   rate_hz      in: 0 .. half the sample rate.
//   sample_rate  in: samples per second, 1 or more.
//   Returns:     the increment per sample.
inline std::uint32_t phase_increment(double rate_hz, int sample_rate) {
    return static_cast<std::uint32_t>(rate_hz / sample_rate * 4294967296.0);
}

// A fraction of a period, 0 .. 1, as a 32-bit phase.
inline std::uint32_t phase_of(double fraction) {
    const double wrapped = fraction - std::floor(fraction);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wrapped * 4294967296.0));
}

}  // namespace subsynth
