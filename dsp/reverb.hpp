// A stereo reverb: a feedback delay network of eight lines with a unitary
// feedback matrix and per-line absorption filters, after a pre-delay and a
// diffusing chain of all-passes.
//
// The design is Jot and Chaigne's ("Digital delay networks for designing
// artificial reverberators", AES 90th Convention, 1991, preprint 3030; the
// absorption filters as in Jot, "An analysis/synthesis approach to real-time
// artificial reverberation", ICASSP 1992). Eight lines of m_i samples
// (mutually prime, about 31 to 74 ms times the size) each read o_i = v_i[n -
// m_i], pass it through a one-pole absorption filter
//
//   z_i[n] = g_i (1 - b_i) o_i[n] + b_i z_i[n-1]
//
// and write back the feedback matrix's mix of all eight plus the input:
//
//   v_i[n] = (H z[n])_i / sqrt(8) + u_i[n]
//
// H is the 8 x 8 Hadamard matrix (a unitary matrix of equal-magnitude entries
// mixes every line into every other at once; run as three butterfly stages).
// With b_i = 0 the loop is lossless but for the line gains, which map the
// decay time T (RT60, seconds) at 0 Hz to
//
//   g_i = 10^(-3 m_i / (T fs))
//
// so that every path through the network loses 60 dB per T seconds of delay
// it travels, whatever lines it takes: the decay is exponential with one rate.
// Damping d sets the decay time at half the sample rate to alpha T, alpha = 1 -
// 0.8 d, through
//
//   b_i = (ln 10 / 4) log10(g_i) (1 - 1 / alpha^2)
//
// held to 0 .. 0.9 (the formula is a first-order fit and asks for more than a
// pole can give at the shortest decays and largest sizes). The input first
// goes through the pre-delay, then four Schroeder all-passes per channel
// (gain 0.6, 3 to 12 ms, different for each channel: dsp/delay_line.hpp) that
// smear each arrival into a dense burst; the left channel feeds lines 0 .. 3
// and the right lines 4 .. 7. The outputs take the lines' filtered outputs with
// two orthogonal sign patterns (Walsh rows, orthogonal to each other and to the
// all-ones row), so the two channels are nearly uncorrelated:
//
//   wetL = (z0 - z1 + z2 - z3 + z4 - z5 + z6 - z7) / sqrt(8)
//   wetR = (z0 + z1 - z2 - z3 + z4 + z5 - z6 - z7) / sqrt(8)
//   y = (1 - m) x + m wet
//
// The delays of the lines at size 1 are the primes nearest 31.3, 37.1, 41.9,
// 47.3, 53.1, 59.3, 67.1 and 73.7 ms at the sample rate, times the size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/delay_line.hpp"

namespace subsynth {

// The reverb's ranges.
inline constexpr double reverb_shortest_decay_s = 0.1;
inline constexpr double reverb_longest_decay_s = 30.0;
inline constexpr double reverb_longest_predelay_ms = 250.0;
inline constexpr double reverb_smallest_size = 0.25;
inline constexpr double reverb_largest_size = 2.0;
inline constexpr std::size_t reverb_lines = 8;
inline constexpr std::size_t reverb_diffusers = 4;

// What the reverb does.
struct ReverbSettings {
    double decay_s = 2.0;       // RT60 at 0 Hz, 0.1 .. 30 s, smoothed
    double predelay_ms = 10.0;  // 0 .. 250 ms, stepped
    double damping = 0.5;       // 0 (the same decay at every frequency) .. 1 (the
                                // decay at half the rate 0.2 of it), smoothed
    double size = 1.0;          // the lines' lengths, 0.25 .. 2 times the base, stepped
    double mix = 0.3;           // 0 dry .. 1 reverb alone, smoothed
};

// The reverb's state.
struct Reverb {
    int sample_rate = 0;                // 0 until prepared
    ReverbSettings settings;            // as held
    std::array<DelayLine, 2> predelay;  // left, right
    std::size_t predelay_samples = 0;
    std::array<DelayLine, 2 * reverb_diffusers> diffusers;  // left's four, right's four
    std::array<std::size_t, 2 * reverb_diffusers> diffuser_samples{};
    std::array<DelayLine, reverb_lines> lines;
    std::array<std::size_t, reverb_lines> line_samples{};  // m_i
    std::array<double, reverb_lines> z{};                  // the absorption filters' outputs
    // g_i (1 - b_i) for the eight lines, b_i for the eight, and the mix.
    Ramps<2 * reverb_lines + 1> ramps;
    bool started = false;  // a sample has run since prepare or reset
};

// Prepares for `sample_rate`: every line for the largest size and the longest
// pre-delay.
//   reverb       in/out: its settings kept, everything else set afresh.
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Owns:        allocates the eight lines (2^k >= 150 ms * rate each), the
//                pre-delays (2^k >= 250 ms * rate each) and the diffusers.
//   Returns:     true, or false for a rate outside the range (the state is
//                then unprepared, and process leaves every sample as it is).
bool reverb_prepare(Reverb& reverb, int sample_rate);

// New settings, held to their ranges (NaN as the lowest).
//   reverb    in/out: the state.
//   settings  in: the reverb.
//   Returns:  nothing.
void reverb_set(Reverb& reverb, const ReverbSettings& settings);

// A block of frames in place.
//   reverb  in/out: a prepared state; advanced.
//   left    in/out: the left channel.
//   right   in/out: the right channel, distinct from `left`.
//   Owns:   writes only the two spans and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter span; an unprepared state writes nothing. A
//   non-finite input sample stays in the lines until reset.
void reverb_process(Reverb& reverb, std::span<double> left, std::span<double> right);

// Back to the prepared state (silent lines) with the settings last set.
//   reverb   in/out: the state.
//   Returns: nothing.
void reverb_reset(Reverb& reverb);

// The samples after an impulse of 1.0 beyond which the output stays below
// -96 dB: the pre-delay, 22 times each diffuser's delay (0.6^22 < 10^(-96/20)),
// the longest line, and 96 / 60 of the decay time, plus the impulse's own
// sample. The network starts below 0 dB, so the bound holds with room.
//   settings     in: the reverb (held as reverb_set holds them).
//   sample_rate  in: effect_lowest_rate .. effect_highest_rate Hz.
//   Returns:     the tail in samples; 0 for a rate outside the range.
std::int64_t reverb_tail(const ReverbSettings& settings, int sample_rate);

}  // namespace subsynth
