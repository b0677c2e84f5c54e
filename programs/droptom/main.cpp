// droptom: a one-second percussive tone. A triangle whose pitch falls from
// 160 Hz towards 40 Hz passes a resonant low-pass (Q = 5) whose cut-off falls
// from 320 Hz towards 80 Hz, with a level that decays on the same time scale;
// scaled by 0.9, faded over 10 ms at both ends and written to "droptom.wav"
// (16-bit PCM mono, 44100 Hz).
//
//   e[n] = exp(-5n / 17640);  pitch[n] = e[n] * 120 + 40;  cutoff[n] = e[n] * 240 + 80
//   x = triangle(pitch);  y = lowpass_sweep(x, cutoff);  y[n] = (e[n] * 0.9) * y[n];  fade(y)
#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "programs/common/run.hpp"
#include "wavio/wav.hpp"

namespace {

constexpr char program[] = "droptom";
constexpr char file_name[] = "droptom.wav";
constexpr int sample_rate = 44100;
constexpr int bits_per_sample = 16;
constexpr int length = sample_rate;
// 44100 * 0.4 truncated: the time over which every movement falls by e^-5.
constexpr int envelope_time = static_cast<int>(sample_rate * 0.4);
constexpr double pitch_base = 40.0;
constexpr double pitch_depth = 120.0;
constexpr double cutoff_base = 80.0;
constexpr double cutoff_depth = 240.0;
constexpr double Q = 5.0;
constexpr double gain = 0.9;

// Pitch, cut-off and level share one shape: no attack, a decay towards 0 over
// the whole second, and a gate at the end, which leaves no release.
void fill_envelope(std::vector<double>& envelope) {
    subsynth::adsr_envelope(envelope, 0, envelope_time, 0.0, envelope_time, sample_rate,
                            sample_rate);
}

subsynth::WavStatus render() {
    using namespace subsynth;

    MonoSound source{sample_rate, bits_per_sample, length, std::vector<double>(length)};

    std::vector<double> pitch(source.length);
    fill_envelope(pitch);
    scale_track(pitch, pitch_depth, pitch_base);
    pitch_triangle(pitch, source.sample_rate, source.samples);

    std::vector<double> cutoff(source.length);
    fill_envelope(cutoff);
    scale_track(cutoff, cutoff_depth, cutoff_base);

    MonoSound output{source.sample_rate, source.bits_per_sample, source.length,
                     std::vector<double>(source.length)};
    lowpass_sweep(source.samples, output.samples, cutoff, output.sample_rate, Q);

    std::vector<double> envelope(output.length);
    fill_envelope(envelope);
    apply_envelope(output.samples, envelope, gain);

    edge_fade(output.samples, output.sample_rate);
    return write_wav_pcm16_mono(output, file_name);
}

}  // namespace

int main() { return subsynth::programs::run(program, file_name, render); }
