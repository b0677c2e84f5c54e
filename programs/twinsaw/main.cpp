// twinsaw: two band-limited sawtooths, 440 Hz and 440.5 Hz, each through a
// fixed 4000 Hz low-pass, shaped by a one-second attack, a hold and a
// one-second release and scaled by 0.1; the second voice is added into the
// first, which beats once every two seconds, and the mix is written unfaded to
// "twinsaw.wav" (16-bit PCM mono, 44100 Hz).
//
//   y_v = lowpass(bandlimited_sawtooth(f_v));  y_v[n] = (e_v[n] * 0.1) * y_v[n]
//   y_1[n] = y_2[n] + y_1[n]
#include <vector>

#include "dsp/oscillator.hpp"
#include "programs/common/filtered_note.hpp"
#include "programs/common/run.hpp"
#include "wavio/wav.hpp"

namespace {

constexpr char program[] = "twinsaw";
constexpr char file_name[] = "twinsaw.wav";
constexpr int sample_rate = 44100;
constexpr int bits_per_sample = 16;
constexpr int length = 4 * sample_rate;
constexpr double first_frequency = 440.0;
constexpr double second_frequency = 440.5;

// One voice, complete: oscillator, then the fixed low-pass, note envelope and
// gain. `work` is the oscillator's scratch, shared by the voices: the
// oscillator writes each element before reading it, so it needs no clearing.
subsynth::MonoSound voice(double frequency, std::vector<double>& work) {
    using namespace subsynth;
    MonoSound source{sample_rate, bits_per_sample, length, std::vector<double>(length)};
    bandlimited_sawtooth(source.sample_rate, frequency, source.length, source.samples, work);
    return programs::filtered_note(source);
}

subsynth::WavStatus render() {
    std::vector<double> work(length);
    subsynth::MonoSound mix = voice(first_frequency, work);
    const subsynth::MonoSound second = voice(second_frequency, work);
    for (std::size_t n = 0; n < mix.samples.size(); ++n) {
        mix.samples[n] = second.samples[n] + mix.samples[n];
    }
    return subsynth::write_wav_pcm16_mono(mix, file_name);
}

}  // namespace

int main() { return subsynth::programs::run(program, file_name, render); }
