// Band-limited oscillators of any pitch: sawtooth, square, pulse, triangle and
// sine, each from one phase that may move at a different speed every sample
// (vibrato, glide, detune), and hard sync of one oscillator to another.
//
// The naive waves, functions of the phase p (0 <= p < 1) with peak amplitude 1:
//
//   sawtooth  1 - 2p                      (+1 at p = 0, falling; a step of +2 at the wrap)
//   square    +1 for p < 0.5, -1 after
//   pulse     +1 for p < w,   -1 after    (0 < w < 1; its mean 2w - 1 is kept)
//   triangle  4p - 1 for p < 0.5, 3 - 4p after   (-1 at p = 0, +1 at p = 0.5)
//   sine      sin(2 pi p)                 (std::sin of two_pi * p: exact, no correction)
//
// The phase at sample n: p[0] is the start phase, p[n+1] = p[n] + frequency[n]
// / sample_rate, less 1 when it reaches 1. Between two samples the phase moves
// in a straight line, the frequency held from sample n to n + 1; the pulse
// width moves in a straight line from width[n] to width[n+1].
//
// Method: the naive wave at each sample plus, for each jump and each corner
// of the wave between two samples, the difference between the band-limited
// and the naive step (BLEP) or ramp (BLAMP) at the exact, fractional time of
// the event. Both come from one kernel, a windowed sinc of 32 samples:
//
//   h(x) = 0.9 sinc(0.9 x) I0(9 sqrt(1 - (x/16)^2)) / I0(9),  |x| <= 16
//          (sinc(y) = sin(pi y) / (pi y): cut at 0.45 of the sample rate, Kaiser window, beta 9)
//   step residual  r(x) = H(x) / H(16) - u(x),  H(x) the integral of h from -16 to x
//   ramp residual  q(x) = integral of r from -16 to x
//
// sampled at 64 points per sample and read by linear interpolation between
// them; a jump of a at time t adds a r(n - t) to the samples n within 16 of t,
// a change of slope s (per sample) adds s q(n - t). The result is the naive
// wave (piecewise straight; the sine needs none) filtered by h and sampled:
// harmonic k of the wave at f Hz is its Fourier amplitude times h's response
// at k f, which is flat within 0.4 dB to 0.40 of the sample rate (17.6 kHz at
// 44100 Hz), 6 dB down at 0.45 and at least 89 dB down from 0.54 on; the
// linear interpolation's chord lowers it on average by a further factor
// 1 - (2 pi k f / (64 sample_rate))^2 / 12 (1 - 1.3e-4 at 0.40). So every
// alias that lands below 0.46 of the sample rate (20.3 kHz at 44100 Hz) lies
// at least 89 dB below the harmonic it comes from; only harmonics between 0.50
// and 0.54 of the sample rate, folded to between 0.46 and 0.50, are less
// attenuated (by 28 dB at 0.50). tests/dsp/waves_test.cpp measures it.
//
// Corrections reach 16 samples either side of an event, so the stream lags
// its phase by a fixed `wave_delay` = 16 samples: the run's output sample n
// shows the wave at phase p[n - 16]. Before its first sample the wave holds
// that sample's naive value. bandlimited_wave() removes the delay.
//
// Exactness: the same inputs give the same bits on any machine with IEEE
// doubles: the arithmetic is +, -, *, / and sqrt, in a fixed order, plus
// std::sin (the kernel's sinc, when its tables are built; the sine's samples)
// and std::cos (the slope of a synced sine at its reset). A stream gives the
// same bits in runs of any size. The tables are built by the first run in the
// process (in static storage, safe from any thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace subsynth {

// The waves, one row each in `oscillator_shapes`.
enum class OscillatorShape { sawtooth, square, pulse, triangle, sine };

// A wave as it is named, and whether it reads the pulse width.
struct OscillatorShapeRow {
    OscillatorShape shape;
    std::string_view name;
    bool reads_width;
};

// The rows in the order of the enum.
inline constexpr std::array<OscillatorShapeRow, 5> oscillator_shapes{{
    {OscillatorShape::sawtooth, "sawtooth", false},
    {OscillatorShape::square, "square", false},
    {OscillatorShape::pulse, "pulse", true},
    {OscillatorShape::triangle, "triangle", false},
    {OscillatorShape::sine, "sine", false},
}};

// The samples by which a stream's output lags its phase.
inline constexpr int wave_delay = 16;

// The pulse widths a pulse takes: below or above are clamped to these; a NaN
// width counts as 0.5.
inline constexpr double narrowest_width = 0.001;
inline constexpr double widest_width = 0.999;

// An oscillator's state: the phase at the last sample computed and what
// carries it on to the next, and the corrections waiting for the samples
// still to come out (sample k at k % 32).
struct PhaseOscillator {
    double phase = 0.0;      // 0 <= phase < 1
    double increment = 0.0;  // cycles per sample from that sample to the next
    double width = 0.5;      // the pulse width at that sample
    std::int64_t next = 0;   // the index of the next sample to compute
    bool started = false;    // a sample has been computed
    std::array<double, std::size_t{2} * wave_delay> pending{};
};

// An oscillator before its first sample.
//   phase    in: the start phase in cycles, any double; reduced to 0 <= p < 1
//            (phase - floor(phase)); a NaN or infinite phase starts at 0.
//   Returns: the state.
[[nodiscard]] PhaseOscillator phase_oscillator_start(double phase);

// The next out.size() samples of the band-limited wave (see above).
//   osc          in/out: advanced past the samples written.
//   shape        in: the wave.
//   frequency    in: Hz for each sample, 0 < f < sample_rate / 2. A value at or
//                above sample_rate / 2 (or +infinity) plays at sample_rate / 2;
//                0, negative or NaN holds the phase where it is.
//   width        in: the pulse width for each sample, read only by the pulse
//                (may be empty for the others); clamped to
//                [narrowest_width, widest_width], NaN as 0.5.
//   sample_rate  in: samples per second (Hz), positive; 0 or below holds the phase.
//   out          out: every element of the run overwritten.
//   Owns:        writes only into the caller's `out` and the state; allocates nothing.
//   Returns:     nothing.
//   Limits: runs over the shortest of `frequency`, `out` and, for the pulse,
//   `width`.
void bandlimited_wave_run(PhaseOscillator& osc, OscillatorShape shape,
                          std::span<const double> frequency, std::span<const double> width,
                          int sample_rate, std::span<double> out);

// Hard sync: bandlimited_wave_run, with the phase sent back to 0 at the times
// `sync` gives, and the times this oscillator's own phase returns to 0
// reported in `wraps`. A time is given at the sample that follows it, as the
// fraction d of a sample since it (0 <= d <= 1, d = 1 at the sample before);
// a negative value or NaN means none in the sample's interval, and values
// above 1 count as 1. A master's `wraps` is its slave's `sync`: the two run
// over the same samples, and both lag by `wave_delay`. The jump in the
// slave's value at a reset gets the step correction, and its change of slope
// the ramp correction (the saw's slope does not change). A synced sine's jump
// in curvature is left uncorrected: its aliases lie about 70 dB below the
// fundamental with an 880 Hz master and a slave at 1.7 times that, but only
// about 43 dB with a 3520 Hz master; the other waves' lie 88 dB or more below
// there. The first sample of a new oscillator has no interval before it, so
// its `sync` is not read.
//   osc, shape, frequency, width, sample_rate, out: as bandlimited_wave_run.
//   sync    in: resets for each sample, or empty for none.
//   wraps   out: this oscillator's returns to 0 for each sample (a wrap, or a
//           reset), -1.0 where none; empty when not wanted. Where one interval
//           holds both, the later is reported.
//   Owns:   writes only into `out`, `wraps` and the state; allocates nothing.
//   Returns: nothing.
//   Limits: runs over the shortest of `frequency`, `out`, `width` for the
//   pulse, and `sync` and `wraps` where they are not empty.
void bandlimited_wave_sync_run(PhaseOscillator& osc, OscillatorShape shape,
                               std::span<const double> frequency, std::span<const double> width,
                               int sample_rate, std::span<const double> sync, std::span<double> out,
                               std::span<double> wraps);

// The wave at a fixed frequency and width as one array, without the delay:
// element n shows the wave at phase p[n] (the stream run for length + 16
// samples, its first 16 dropped).
//   shape        in: the wave.
//   frequency    in: Hz, as bandlimited_wave_run's.
//   width        in: the pulse width, as bandlimited_wave_run's; read by the pulse only.
//   sample_rate  in: samples per second (Hz), positive.
//   length       in: the samples wanted; 0 or below gives none.
//   phase        in: the start phase, as phase_oscillator_start's.
//   Owns:        nothing kept.
//   Returns:     `length` samples.
[[nodiscard]] std::vector<double> bandlimited_wave(OscillatorShape shape, double frequency,
                                                   double width, int sample_rate, int length,
                                                   double phase);

}  // namespace subsynth
