// Low-frequency oscillators and glide: the streams that move a voice's pitch,
// cutoff, level or pulse width (see dsp/stream.hpp for what a stream is).
//
// An LFO's place in its period is a 64-bit phase, in units of 2^-64 of a
// period, advanced by a fixed increment each sample and wrapping by unsigned
// overflow: it never drifts, and the rate it plays is the one asked for within
// 2^-64 of a period per sample. With p = (phase >> 11) * 2^-53, the phase as a
// multiple of 2^-53 in [0, 1), the shapes are
//
//   sine             sin(2 pi p)          0 at p = 0, rising; +1 at 1/4, -1 at 3/4
//   triangle         4p          p < 1/4  0 at p = 0, rising; the sine's peaks
//                    2 - 4p      p < 3/4
//                    4p - 4      p >= 3/4
//   square           +1 for p < 1/2, -1 from 1/2 on (+1 from p = 0)
//   sawtooth         2p - 1               -1 at p = 0, rising to +1, falling
//                                         back at the period's end
//   sample_and_hold  a value drawn at the period's first sample and held to
//                    its end: random_uniform (dsp/noise.hpp), in [-1, 1)
//
// All but the sine are exact (a power-of-two product and one sum each). The
// LFO is silent (0.0) for its delay, then starts at its start phase and its
// depth rises linearly over its fade-in:
//
//   out[n] = 0                                  n < D
//            shape(p) * ((n - D) / F)           D <= n < D + F
//            shape(p)                           n >= D + F
//
// with D = llround(delay_s * sample_rate) and F = llround(fade_s *
// sample_rate), the quotient formed in double; p is the start phase at n = D.
// The sample-and-hold's first value is drawn at n = D, so a start phase other
// than 0 shortens its first hold.
//
// Glide turns each note's pitch into a frequency per sample that moves from
// the frequency it is at to the new one linearly in pitch (log frequency, so
// equal semitones in equal times) over a set time, whatever the interval.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/noise.hpp"

namespace subsynth {

// The LFO's waves, in the order of the table above.
enum class LfoShape {
    sine,
    triangle,
    square,
    sawtooth,
    sample_and_hold,
};

// The longest delay or fade-in an LFO takes, in seconds.
inline constexpr double lfo_longest_time_s = 3600.0;

// What an LFO plays.
struct LfoSettings {
    LfoShape shape = LfoShape::sine;
    double rate_hz = 1.0;      // periods per second, 0 to half the sample rate
    double start_phase = 0.0;  // the phase at the first sample after the delay, 0 to 1 of a period
    double delay_s = 0.0;      // seconds of 0 before it starts, 0 to lfo_longest_time_s
    double fade_s = 0.0;       // seconds of its depth's rise from 0 to 1, 0 to lfo_longest_time_s
};

// An LFO's state.
struct Lfo {
    LfoShape shape = LfoShape::sine;
    std::uint64_t phase = 0;      // the place in the period, in 2^-64 of a period
    std::uint64_t increment = 0;  // per sample, in 2^-64 of a period
    std::int64_t delay = 0;       // D, samples
    std::int64_t fade = 0;        // F, samples
    std::int64_t n = 0;           // the sample the next run starts at
    bool new_period = true;       // the next sample starts a period (draws a held value)
    double held = 0.0;            // the sample-and-hold's value
    Random random;                // where the held values come from
    bool silent = true;           // settings that lfo_start refuses
};

// Tells whether lfo_start plays `settings` at `sample_rate`: every field
// finite and in the range its comment gives, and `sample_rate` positive.
//   settings     in: the LFO asked for.
//   sample_rate  in: samples per second (Hz).
//   Returns:     true where the LFO plays, false where it is silent.
[[nodiscard]] bool lfo_settings_valid(const LfoSettings& settings, int sample_rate);

// The LFO of `settings` before its first sample.
//   settings     in: the shape, rate, start phase, delay and fade-in.
//   sample_rate  in: samples per second (Hz), positive.
//   seed         in: the sample-and-hold's values, random_start(seed)'s
//                sequence; any value (unused by the other shapes).
//   Returns:     the state: increment = (rate_hz / sample_rate) * 2^64 cut to
//                an integer, phase = start_phase * 2^64 likewise (a start phase
//                of 1 is 0); silent (every sample 0.0) where
//                lfo_settings_valid is false.
[[nodiscard]] Lfo lfo_start(const LfoSettings& settings, int sample_rate, std::uint64_t seed);

// The next out.size() samples of the LFO, by the equations above.
//   lfo    in/out: advanced past the samples written.
//   out    out: every element overwritten, each in [-1, 1].
//   Owns:  writes only into the caller's `out`; allocates nothing.
//   Returns: nothing.
//
// Limits: the sine's bits are those of the platform's std::sin; the other
// shapes are the same everywhere. The phase advances by the truncated
// increment, so the rate played lies below rate_hz by less than 2^-64 of a
// period per sample.
void lfo_run(Lfo& lfo, std::span<double> out);

// A glide's state: the frequency of the last sample written and the glide
// under way, if any.
struct Glide {
    double current = 0.0;     // Hz, the last sample written (or the start)
    double from = 0.0;        // Hz, where the glide under way started
    double to = 0.0;          // Hz, where it ends
    double octaves = 0.0;     // log2(to / from)
    std::int64_t length = 0;  // N, the glide's samples
    std::int64_t step = 0;    // samples of it written
};

// The longest glide, in seconds.
inline constexpr double glide_longest_time_s = 3600.0;

// A glide resting at `frequency_hz`: every sample that frequency until
// glide_to.
//   frequency_hz  in: the first note's frequency in Hz, above 0 and finite.
//   Returns:      the state.
[[nodiscard]] Glide glide_start(double frequency_hz);

// Starts a glide from where the stream is (the last sample written, or the
// start frequency) to `frequency_hz`: with f0 that frequency, N =
// llround(time_s * sample_rate) and j = 1, 2, ... the samples from here on,
//
//   f[j] = f0 * exp2(log2(frequency_hz / f0) * (j / N))     1 <= j < N
//   f[j] = frequency_hz                                     j >= N
//
// the quotient j / N and the product before exp2. A glide set while another
// is under way starts from where that one is and replaces it.
//   glide         in/out: the glide; unchanged where it returns false.
//   frequency_hz  in: the new note's frequency in Hz, above 0 and finite.
//   time_s        in: the glide's time in seconds, 0 to glide_longest_time_s;
//                 a time under half a sample jumps at the next sample.
//   sample_rate   in: samples per second (Hz), positive.
//   Returns:      true, or false for a frequency, time or rate outside its
//                 range.
//
// Limits: where the frequency the stream is at is not above 0 and finite
// (glide_start given such a value), the next sample is the target at once.
[[nodiscard]] bool glide_to(Glide& glide, double frequency_hz, double time_s, int sample_rate);

// The next frequency_out.size() frequencies in Hz, by the equations above.
//   glide          in/out: advanced past the samples written.
//   frequency_out  out: every element overwritten.
//   Owns:          writes only into the caller's `frequency_out`; allocates nothing.
//   Returns:       nothing.
//
// Limits: the frequencies inside a glide are the platform's std::exp2 and
// std::log2; the start and the end are the frequencies given, exactly.
void glide_run(Glide& glide, std::span<double> frequency_out);

}  // namespace subsynth
