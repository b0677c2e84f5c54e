// The live engine's callback cost: the time LiveEngine::render takes for one
// period, for 1, 8, 32 and 64 notes held of the three-oscillator ladder patch
// (examples/patches/three_osc_bass.toml), at 64, 128 and 256 frames a period,
// over a minute of audio at 44100 Hz each: the mean and the worst period as a
// fraction of the period's own time (the budget of a callback).
//
// Not a test: nothing here fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "synth/live.hpp"
#include "synth/toml/patch_file.hpp"

int main() {
    using namespace subsynth;
    std::ifstream in(THREE_OSC_BASS, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LivePatches patches;
    patches.main = *parse_patch(text, "three_osc_bass.toml").patch;
    patches.main.play.voices = 64;
    constexpr int rate = 44100;
    std::printf("notes  frames  mean/period  worst/period\n");
    for (const int notes : {1, 8, 32, 64}) {
        for (const std::size_t frames : {64U, 128U, 256U}) {
            LiveEngine engine(patches, rate);
            for (int n = 0; n < notes; ++n) {
                // Keys 24 up, a semitone apart; all held through the minute.
                engine.handle(0x90, static_cast<std::uint8_t>(24 + n), 100);
            }
            std::vector<float> out(frames);
            const std::size_t periods = 60 * rate / frames;
            double total = 0.0;
            double worst = 0.0;
            for (std::size_t p = 0; p < periods; ++p) {
                const auto start = std::chrono::steady_clock::now();
                engine.render(out);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                total += took.count();
                worst = std::max(worst, took.count());
            }
            const double budget = static_cast<double>(frames) / rate;
            std::printf("%5d  %6zu  %10.1f %%  %11.1f %%\n", notes, frames,
                        100.0 * total / periods / budget, 100.0 * worst / budget);
        }
    }
    return 0;
}
