// filtered_note: a consumer of the installed subsynth package. Renders half a
// second of a decaying 220 Hz tone and writes it as a 16-bit mono WAV file,
// by default "filtered_note.wav" in the current directory.
//
//   filtered_note [output.wav]
//
// Exits with 0 when the file was written; otherwise prints why and exits with 1.
#include <cmath>
#include <cstdio>
#include <vector>

#include "wavio/wav.hpp"

int main(int argc, char** argv) {
    const char* file_name = argc > 1 ? argv[1] : "filtered_note.wav";

    constexpr int sample_rate = 44100;
    constexpr int length = sample_rate / 2;
    subsynth::MonoSound note{sample_rate, 16, length, std::vector<double>(length, 0.0)};
    for (int n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        note.samples[n] = 0.5 * std::exp(-6.0 * t) * std::sin(2.0 * 3.141592653589793 * 220.0 * t);
    }

    if (const auto status = subsynth::write_wav_pcm16_mono(note, file_name); !status.ok()) {
        std::fprintf(stderr, "filtered_note: cannot write %s: %s\n", file_name,
                     subsynth::describe(status).c_str());
        return 1;
    }
    return 0;
}
