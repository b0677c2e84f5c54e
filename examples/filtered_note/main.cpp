// filtered_note: a consumer of the installed subsynth package. Renders one
// second of a 220 Hz band-limited sawtooth through a resonant 1200 Hz low-pass,
// shaped by a short attack, a decay to half level and a release, and writes it
// as a 16-bit mono WAV file, by default "filtered_note.wav" in the current
// directory.
//
//   filtered_note [output.wav]
//
// Exits with 0 when the file was written; otherwise prints why and exits with 1.
#include <array>
#include <cstdio>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "wavio/wav.hpp"

int main(int argc, char** argv) {
    const char* file_name = argc > 1 ? argv[1] : "filtered_note.wav";

    constexpr int sample_rate = 44100;
    constexpr int length = sample_rate;

    // The oscillator adds into zeros and needs a scratch array of its own length.
    std::vector<double> source(length, 0.0);
    std::vector<double> work(length);
    subsynth::bandlimited_sawtooth(sample_rate, 220.0, length, source, work);

    // One fixed low-pass; the output of the filter must start at zero too.
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    subsynth::biquad_lowpass(1200.0 / sample_rate, 2.0, a, b);
    subsynth::MonoSound note{sample_rate, 16, length, std::vector<double>(length, 0.0)};
    subsynth::iir_apply(source, note.samples, length, a, b, 2, 2);

    // Times in samples: 10 ms attack, 200 ms decay towards 0.5, release from 0.7 s.
    std::vector<double> envelope(length, 0.0);
    subsynth::adsr_envelope(envelope, sample_rate / 100, sample_rate / 5, 0.5, sample_rate / 5,
                            sample_rate * 7 / 10, length);
    subsynth::apply_envelope(note.samples, envelope, 0.25);
    subsynth::edge_fade(note.samples, sample_rate);

    if (const auto status = subsynth::write_wav_pcm16_mono(note, file_name); !status.ok()) {
        std::fprintf(stderr, "filtered_note: cannot write %s: %s\n", file_name,
                     subsynth::describe(status).c_str());
        return 1;
    }
    return 0;
}
