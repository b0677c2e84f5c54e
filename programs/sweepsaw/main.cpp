// sweepsaw: a 4-second 440 Hz naive sawtooth through a low-pass redesigned at
// every sample, its cut-off falling from 1000 Hz towards 500 Hz, with a level
// that decays over the whole note; scaled by 0.1, faded over 10 ms at both ends
// and written to "sweepsaw.wav" (16-bit PCM mono, 44100 Hz).
//
//   cutoff[n] = e_c[n] * 500 + 500;  y = lowpass_sweep(x, cutoff)
//   y[n] = (e_a[n] * 0.1) * y[n];  fade(y)
#include <cmath>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "programs/common/run.hpp"
#include "wavio/wav.hpp"

namespace {

constexpr char program[] = "sweepsaw";
constexpr char file_name[] = "sweepsaw.wav";
constexpr int sample_rate = 44100;
constexpr int bits_per_sample = 16;
constexpr int length = 4 * sample_rate;
constexpr double frequency = 440.0;
constexpr double cutoff_base = 500.0;
constexpr double cutoff_depth = 500.0;
constexpr double gain = 0.1;

// The cut-off falls by e^-5 of its way in one second and goes on falling.
struct EnvelopeTimes {
    int attack;
    int decay;
    double sustain;
    int release;
    int gate;
    int duration;
};
constexpr EnvelopeTimes cutoff_times{0,           sample_rate, 0.0,
                                     sample_rate, sample_rate, 4 * sample_rate};
// The level decays over all four seconds; the gate at the end leaves no release.
constexpr EnvelopeTimes level_times{0,           4 * sample_rate, 0.0,
                                    sample_rate, 4 * sample_rate, 4 * sample_rate};

void fill(std::vector<double>& envelope, const EnvelopeTimes& t) {
    subsynth::adsr_envelope(envelope, t.attack, t.decay, t.sustain, t.release, t.gate, t.duration);
}

subsynth::WavStatus render() {
    using namespace subsynth;
    const double Q = 1.0 / std::sqrt(2.0);

    MonoSound source{sample_rate, bits_per_sample, length, std::vector<double>(length)};
    naive_sawtooth(frequency, source.sample_rate, source.samples);

    std::vector<double> cutoff(source.length);
    fill(cutoff, cutoff_times);
    scale_track(cutoff, cutoff_depth, cutoff_base);

    MonoSound output{source.sample_rate, source.bits_per_sample, source.length,
                     std::vector<double>(source.length)};
    lowpass_sweep(source.samples, output.samples, cutoff, output.sample_rate, Q);

    std::vector<double> envelope(output.length);
    fill(envelope, level_times);
    apply_envelope(output.samples, envelope, gain);

    edge_fade(output.samples, output.sample_rate);
    return write_wav_pcm16_mono(output, file_name);
}

}  // namespace

int main() { return subsynth::programs::run(program, file_name, render); }
