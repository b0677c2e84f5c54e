// lowsaw: a 4-second 440 Hz naive sawtooth through a fixed 4000 Hz low-pass,
// shaped by a one-second attack, a hold and a one-second release, scaled by 0.1,
// faded over 10 ms at both ends and written to "lowsaw.wav" (16-bit PCM mono,
// 44100 Hz).
//
//   x = naive sawtooth;  y = lowpass(x);  y[n] = (e[n] * 0.1) * y[n];  fade(y)
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "programs/common/filtered_note.hpp"
#include "programs/common/run.hpp"
#include "wavio/wav.hpp"

namespace {

constexpr char program[] = "lowsaw";
constexpr char file_name[] = "lowsaw.wav";
constexpr int sample_rate = 44100;
constexpr int bits_per_sample = 16;
constexpr int length = 4 * sample_rate;
constexpr double frequency = 440.0;

subsynth::WavStatus render() {
    using namespace subsynth;

    MonoSound source{sample_rate, bits_per_sample, length, std::vector<double>(length)};
    naive_sawtooth(frequency, source.sample_rate, source.samples);

    // Fixed low-pass into the output record, then the note envelope and gain.
    MonoSound output = programs::filtered_note(source);

    edge_fade(output.samples, output.sample_rate);
    return write_wav_pcm16_mono(output, file_name);
}

}  // namespace

int main() { return subsynth::programs::run(program, file_name, render); }
