// The toolkit's blocks as streams: each keeps its state (an oscillator's place
// in its period or pulse train, a filter's memory, the sample an envelope has
// reached) and computes the next run of samples into a caller's array, so that
// a sound of any length is made a block at a time in fixed memory.
//
// Every stream gives, sample for sample and bit for bit, what its whole-array
// counterpart writes into an array of the full length: the same operations in
// the same order on the same values, whatever the runs it is asked for (one
// sample, seven, a thousand). A state is a plain struct made by its *_start
// function (or value-initialised where it says so) and advanced by its *_run
// function; copying a state copies the stream.
//
//   naive_sawtooth_run        naive_sawtooth over the next samples
//   bandlimited_sawtooth_run  bandlimited_sawtooth: the pulses are placed as
//                             the samples they reach come due, the integrator
//                             carried from run to run
//   pitch_triangle_run        pitch_triangle, the period and the place in it
//                             carried from run to run
//   adsr_segment              adsr_envelope's values at any stretch of indexes
//   biquad_run, biquad_sweep_run
//                             iir_apply (I = J = 2) and biquad_sweep, the two
//                             inputs and outputs before the run carried in
//                             BiquadMemory
//   edge_fade_segment         edge_fade's factors on any stretch of a signal
//                             of known length
//
// The modulation streams and the noise have no whole-array counterpart; their
// runs give the same bits however the samples are cut: lfo_run and glide_run
// (dsp/lfo.hpp), white_noise_run and pink_noise_run (dsp/noise.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/envelope.hpp"
#include "dsp/sweep.hpp"

namespace subsynth {

// The naive sawtooth's place: the whole period P and the sample m within it.
struct NaiveSawtooth {
    int period = 1;
    int m = 0;
};

// The naive sawtooth of f0 Hz from its first sample.
//   f0           in: the frequency asked for in Hz (see naive_sawtooth).
//   sample_rate  in: samples per second (Hz), positive.
//   Returns:     the state before sample 0: period_in_samples(sample_rate, f0), m = 0.
[[nodiscard]] NaiveSawtooth naive_sawtooth_start(double f0, int sample_rate);

// The next x.size() samples of naive_sawtooth: x[n] = 1.0 - (m * 2.0) / P.
//   state  in/out: the place in the period, advanced past the samples written.
//   x      out: every element overwritten.
//   Owns:  writes only into the caller's `x`; allocates nothing.
//   Returns: nothing.
void naive_sawtooth_run(NaiveSawtooth& state, std::span<double> x);

// The band-limited sawtooth's state. The pulse train's sums for the samples
// ahead wait in a ring of 256 (a pulse reaches 64 samples either side of its
// position, so no sum reaches further than 128 samples past the one due).
struct BandlimitedSawtooth {
    double t0 = 0.0;                    // the period in samples
    std::int64_t length = 0;            // the samples of the whole sawtooth; pulses lie below it
    std::int64_t next = 0;              // the sample the next run starts at
    double pulse = 0.0;                 // the position of the first pulse not yet placed
    double integral = 0.0;              // the integrator's output at next - 1
    bool silent = true;                 // parameters that bandlimited_sawtooth refuses
    std::array<double, 256> pending{};  // pulse sums, sample n at n % 256
};

// The band-limited sawtooth of f0 Hz over `length` samples, before sample 0.
//   sample_rate  in: samples per second (Hz), positive.
//   f0           in: the fundamental in Hz, above 0 and below `sample_rate`.
//   length       in: the samples of the whole sawtooth, as bandlimited_sawtooth's
//                `length`: the pulses are those it places.
//   Returns:     the state; silent (every sample 0.0, as bandlimited_sawtooth
//                leaves zeros) where bandlimited_sawtooth writes nothing.
[[nodiscard]] BandlimitedSawtooth bandlimited_sawtooth_start(int sample_rate, double f0,
                                                             std::int64_t length);

// The next out.size() samples of bandlimited_sawtooth: each pulse placed in
// position order as the first sample it reaches comes due, each sample's
// pulse sum taken in that order from 0.0, less 1/t0, through the leaky
// integrator (the first sample less 0.5) and doubled.
//   state  in/out: advanced past the samples written.
//   out    out: every element overwritten; samples at or past `length` are 0.0.
//   Owns:  writes only into the caller's `out`, the state and the calling
//          thread's memo of pulse kernels: each pulse's taps, kept by the
//          bits of its position's fraction (of the position itself below
//          128), so that a later note of the same pitch adds them without
//          computing them. The kernels of all threads together hold at most
//          32 MiB; when none is left a thread replaces a kernel of its own that
//          has long gone unfound (see dsp/stream.cpp), or keeps nothing more
//          (kept only where memory can be had, and never on a thread that
//          keeps no values). A kept tap is the double the pulse's windowed
//          sinc gives, added in the same order.
//   Returns: nothing.
void bandlimited_sawtooth_run(BandlimitedSawtooth& state, std::span<double> out);

// Two sawtooths' next runs at once: the same outputs and states, to the last
// bit, as bandlimited_sawtooth_run(a, out_a) followed by
// bandlimited_sawtooth_run(b, out_b), each sample of each computed by the
// same operations in the same order; the two integrators' chains of
// dependent steps are interleaved so that each runs in the other's waits.
//   a, b          in/out: two distinct states, each advanced past its run.
//   out_a, out_b  out: two distinct arrays of any lengths, as out of
//                 bandlimited_sawtooth_run.
//   Owns:         as bandlimited_sawtooth_run, for each.
//   Returns:      nothing.
void bandlimited_sawtooth_run_pair(BandlimitedSawtooth& a, std::span<double> out_a,
                                   BandlimitedSawtooth& b, std::span<double> out_b);

// The pitch-tracking triangle's place: the current period's length P and the
// sample m within it; P is read from the first pitch value of the first run.
struct PitchTriangle {
    int period = 1;
    int m = 0;
    bool started = false;
};

// The next samples of pitch_triangle, over the shorter of `pitch` and `x`:
// pitch[n] is the track's value for the same sample as x[n].
//   state        in/out: value-initialised before the first sample; advanced
//                past the samples written.
//   pitch        in: the frequency for each sample in Hz (see pitch_triangle).
//   sample_rate  in: samples per second (Hz), positive.
//   x            out: the wave.
//   Owns:        writes only into the caller's `x`; allocates nothing.
//   Returns:     nothing.
void pitch_triangle_run(PitchTriangle& state, std::span<const double> pitch, int sample_rate,
                        std::span<double> x);

// Whether the streams run on the calling thread keep the values they compute
// (the memos of adsr_segment, biquad_sweep_run, bandlimited_sawtooth_run,
// ladder_run and the synth voices' cut-off factors) for later voices. A thread
// that must never allocate, such as a real-time audio callback, turns it off
// before its first run: its streams then compute every value, the same
// doubles, and make no memo. On by default on every thread.
//   keep     in: true to keep values, false to keep none from now on.
//   Owns:    a flag of the calling thread; allocates nothing.
//   Returns: nothing.
void keep_values_on_this_thread(bool keep);

// Values first .. first + out.size() - 1 of the curve adsr_envelope(e, times)
// writes into a zero-filled array `e` of times.duration elements; indexes at
// or past the duration, or below 0, are 0.0.
//   out    out: every element overwritten.
//   times  in: the six envelope arguments, as for adsr_envelope.
//   first  in: the index of out[0] in the curve.
//   Owns:  writes only into the caller's `out` and the calling thread's
//          memo of exponentials: exp(j * -5 / T) for each time T of the
//          envelope and index j, kept in blocks of 1024 indexes as the runs
//          meet them. The blocks of all threads together hold at most
//          4 MiB; when none is left a thread reuses a block of its own that
//          has gone unread the longest, or keeps nothing more (see the memo in
//          dsp/stream.cpp; kept only where memory can be had). A kept value
//          is the very double exp gives.
//   Returns: nothing.
void adsr_segment(std::span<double> out, const AdsrTimes& times, std::int64_t first);

// What a second-order filter remembers between runs: the last two inputs and
// outputs and how many samples it has filtered (the first two outputs lack
// the terms that reach before the start).
struct BiquadMemory {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    std::int64_t n = 0;
};

// The next outputs of iir_apply(x, y, length, a, b, 2, 2) on a `y` of zeros:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], the terms
// added in that order onto 0.0.
//   memory  in/out: value-initialised for a filter at rest; advanced.
//   x       in: the input run.
//   y       out: the output run, x.size() samples; may be `x` itself.
//   a, b    in: the coefficients, a[0] = 1 not read.
//   Owns:   writes only into the caller's `y`; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shorter of `x` and `y`.
void biquad_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                std::span<const double, 3> a, std::span<const double, 3> b);

// The next outputs of biquad_sweep: each sample designed from its own
// frequency (and upper edge) and filtered with those coefficients.
//   memory       in/out: value-initialised for a filter at rest; advanced.
//   x            in: the input run.
//   y            out: the output run; may be `x` itself.
//   frequency    in: Hz for each sample (the lower edge of the two-edge designs).
//   upper        in: the upper edge in Hz for each sample, two-edge designs only.
//   sample_rate  in: samples per second (Hz), positive.
//   shape        in: the design and its fixed Q and g.
//   Owns:        writes only into the caller's `y` and the calling thread's
//                memo of designs: for each design with its Q and g, the
//                arguments and coefficients of each sample index from a
//                filter's first sample (memory.n), kept in blocks of 1024
//                indexes as the runs meet them. The blocks of all threads
//                together hold at most 16 MiB with the ladder's pre-warps
//                (ladder_run, dsp/ladder.hpp); when none is left a thread
//                reuses a block of its own that has gone unread the longest,
//                or keeps nothing more (kept only where memory can be had). A kept design is used
//                only for a sample whose arguments are its very bits, so every coefficient is the
//                double the design computes.
//   Returns:     nothing.
//   Limits: runs over the shortest of `x`, `y`, `frequency` and, for the
//   two-edge designs, `upper`, as biquad_sweep does.
void biquad_sweep_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                      std::span<const double> frequency, std::span<const double> upper,
                      int sample_rate, const BiquadShape& shape);

// One filter's run for biquad_sweep_run_pair: biquad_sweep_run's arguments
// but the rate.
struct BiquadSweep {
    BiquadMemory* memory = nullptr;
    std::span<const double> x;
    std::span<double> y;
    std::span<const double> frequency;
    std::span<const double> upper;
    BiquadShape shape;
};

// Two swept filters' runs at once: the same outputs and memories, to the last
// bit, as biquad_sweep_run(first) followed by biquad_sweep_run(second), each
// sample of each designed and filtered by the same operations in the same
// order. Where both have one design their chains of dependent steps are
// interleaved in one loop; filters of two designs run one after the other.
//   first, second  in/out: the two runs, each as biquad_sweep_run's arguments
//                  (distinct memories; each `y` may be its own `x`).
//   sample_rate    in: samples per second (Hz), positive, for both.
//   Owns:          as biquad_sweep_run, for each.
//   Returns:       nothing.
//   Limits: each runs over its own arrays' shortest, as biquad_sweep_run.
void biquad_sweep_run_pair(const BiquadSweep& first, const BiquadSweep& second, int sample_rate);

// edge_fade on samples first .. first + y.size() - 1 of a signal of `length`
// samples: each sample scaled by the fade-in and the fade-out factors that
// reach it, in the order edge_fade applies them.
//   y            in/out: the stretch, faded in place.
//   sample_rate  in: samples per second (Hz), positive.
//   first        in: the index of y[0] in the signal, 0 or more.
//   length       in: the signal's whole length in samples.
//   Owns:        works in place on the caller's `y`; allocates nothing.
//   Returns:     nothing.
//   Limits: samples at or past `length` are left as they are.
void edge_fade_segment(std::span<double> y, int sample_rate, std::int64_t first,
                       std::int64_t length);

}  // namespace subsynth
