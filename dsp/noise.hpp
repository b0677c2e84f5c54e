// Seeded noise: the integer generator every random value of the toolkit comes
// from, and white and pink noise as streams (see dsp/stream.hpp for what a
// stream is).
//
// The generator is xoshiro256** with its four 64-bit words filled by four
// successive outputs of splitmix64 from the 64-bit seed; only integer
// operations, so a seed gives the same sequence on every platform. An output x
// becomes a double exactly: u = (x >> 11) * 2^-52 - 1.0, a multiple of 2^-52
// in [-1, 1) (the product and the difference both round nothing).
//
// White noise is u itself, one output per sample: uniform in [-1, 1), peak
// level 1.0, RMS 1/sqrt(3) (about 0.577, -4.77 dB below a full-scale square
// wave), the same power in every band of equal width.
//
// Pink noise is the same white sequence through seven first-order sections in
// cascade, each
//
//   v[n] = (u[n] - z_k * u[n-1]) + p_k * v[n-1]      (u the section's input)
//
//   k    p_k        z_k
//   0    0.999498   0.998973
//   1    0.998691   0.997904
//   2    0.995906   0.992856
//   3    0.986868   0.973274
//   4    0.953916   0.930329
//   5    0.863782   0.679950
//   6    0.320784  -0.040426
//
// and the last section's output times pink_noise_gain. Poles and zeros
// alternate at nearly even steps of log frequency, so that each pair turns
// the slope down by half of a pole's 6 dB per octave: the power density falls
// 3 dB per octave, within +-0.15 dB of that line from 1e-4 to 0.45 of the
// sample rate (4.4 Hz to 19.8 kHz at 44100 Hz); below it the density levels
// off. The coefficients are fixed numbers, not designed from the sample rate,
// so the band scales with the rate and the bits do not depend on a library's
// exp. The gain makes the RMS of the stationary output 1/sqrt(3), the white
// noise's: the two colours are equally loud by RMS. Pink noise is close to
// Gaussian, so about 8 % of its samples lie beyond +-1.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace subsynth {

// The four words of a xoshiro256** generator.
struct Random {
    std::array<std::uint64_t, 4> s{};
};

// The generator of `seed`: its words are splitmix64's first four outputs from
// state `seed` (never all zero).
//   seed     in: any 64-bit value.
//   Returns: the generator before its first output.
[[nodiscard]] Random random_start(std::uint64_t seed);

// The next xoshiro256** output: rotl(s1 * 5, 7) * 9, then the words advanced.
//   random   in/out: advanced by one output.
//   Returns: the output, any 64-bit value.
std::uint64_t random_next(Random& random);

// The next output as a double: (x >> 11) * 2^-52 - 1.0.
//   random   in/out: advanced by one output.
//   Returns: a multiple of 2^-52 in [-1, 1).
double random_uniform(Random& random);

// The factor on the last pink section's output: 1 / sqrt(sum of h[n]^2) of the
// seven sections' impulse response h, so the output's variance is the white
// input's, 1/3.
inline constexpr double pink_noise_gain = 0.5192313804412214;

// White noise: the generator and nothing else.
struct WhiteNoise {
    Random random;
};

// White noise from `seed`.
//   seed     in: any 64-bit value; the same seed gives the same samples.
//   Returns: the stream before its first sample.
[[nodiscard]] WhiteNoise white_noise_start(std::uint64_t seed);

// The next out.size() samples of white noise: random_uniform, one per sample.
//   noise    in/out: advanced past the samples written.
//   out      out: every element overwritten, each in [-1, 1).
//   Owns:    writes only into the caller's `out`; allocates nothing.
//   Returns: nothing.
void white_noise_run(WhiteNoise& noise, std::span<double> out);

// Pink noise: the generator and the sections' last inputs and output;
// memory[k] is section k's last input (memory[0] the last white sample) and
// memory[7] the last section's last output.
struct PinkNoise {
    Random random;
    std::array<double, 8> memory{};
};

// Pink noise from `seed`, its sections at rest.
//   seed     in: any 64-bit value; the same seed gives the same samples, whose
//            white input is white_noise_start(seed)'s.
//   Returns: the stream before its first sample.
[[nodiscard]] PinkNoise pink_noise_start(std::uint64_t seed);

// The next out.size() samples of pink noise: each white sample through the
// sections in order 0 to 6, then times pink_noise_gain.
//   noise    in/out: advanced past the samples written.
//   out      out: every element overwritten.
//   Owns:    writes only into the caller's `out`; allocates nothing.
//   Returns: nothing.
//
// Limits: the sections start at rest, so the lowest frequencies build up over
// the first time constants of the slowest pole (1 / (1 - 0.999498), about
// 2000 samples); the level is the stated RMS from about 10000 samples on.
// The output is unbounded in principle (peaks well past 1.0 are rare but do
// occur); a mixer scales it.
void pink_noise_run(PinkNoise& noise, std::span<double> out);

}  // namespace subsynth
