// sawtooth_pair: the two sawtooths of the aliasing picture, one second each at
// 3520 Hz and 44100 Hz, written as 16-bit mono WAV files into a directory:
//
//   naive_sawtooth.wav        x[n] = 1 - 2 * frac(n * f0 / fs), the ramp
//                             sampled as it is, with its jump once per period
//   bandlimited_sawtooth.wav  bandlimited_sawtooth(fs, f0, ...)
//
// Both are scaled by 0.5, which keeps the band-limited wave's overshoot inside
// full scale. The naive ramp here keeps the fractional period that f0 asks for
// (12.53 samples), so the harmonics above the Nyquist frequency fold back
// between the ones below it. The kit's naive_sawtooth rounds its period down to
// whole samples instead, which puts every alias on a multiple of fs / P: no
// stray lines, but 3675 Hz instead of 3520 Hz, and no way to detune by half a
// hertz as twinsaw does. That is why twinsaw's voices use the band-limited
// oscillator.
//
//   sawtooth_pair <directory>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "dsp/oscillator.hpp"
#include "wavio/wav.hpp"

namespace {

constexpr int sample_rate = 44100;
constexpr int length = sample_rate;
constexpr double frequency = 3520.0;
constexpr double level = 0.5;

bool write(const subsynth::MonoSound& sound, const std::filesystem::path& file_name) {
    const subsynth::WavStatus status = subsynth::write_wav_pcm16_mono(sound, file_name);
    if (!status.ok()) {
        std::fprintf(stderr, "sawtooth_pair: cannot write %s: %s\n", file_name.c_str(),
                     subsynth::describe(status).c_str());
    }
    return status.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sawtooth_pair <directory>\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];

    subsynth::MonoSound naive{sample_rate, 16, length, std::vector<double>(length)};
    for (int n = 0; n < length; ++n) {
        const double phase = static_cast<double>(n) * frequency / sample_rate;
        naive.samples[n] = level * (1.0 - 2.0 * (phase - std::floor(phase)));
    }

    subsynth::MonoSound bandlimited{sample_rate, 16, length, std::vector<double>(length, 0.0)};
    std::vector<double> work(length);
    subsynth::bandlimited_sawtooth(sample_rate, frequency, length, bandlimited.samples, work);
    for (double& s : bandlimited.samples) {
        s *= level;
    }

    const bool ok = write(naive, directory / "naive_sawtooth.wav") &&
                    write(bandlimited, directory / "bandlimited_sawtooth.wav");
    return ok ? 0 : 1;
}
