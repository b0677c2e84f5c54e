// The C++ side of python/bench/bench.py: the calls the module makes, timed
// from C++ in the same way (the fastest of N runs, in seconds).
//
//   python_call_bench read FILE N      read_wav into a record, mono or stereo
//   python_call_bench render PRESET N  render_patch of a preset
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "synth/engine.hpp"
#include "synth/presets.hpp"
#include "wavio/any.hpp"
#include "wavio/probe.hpp"

namespace {

double fastest(int runs, const std::function<void()>& call) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: python_call_bench read FILE N | render PRESET N\n");
        return 2;
    }
    const std::string what = argv[1];
    const std::string name = argv[2];
    const int runs = std::atoi(argv[3]);
    double seconds = 0.0;
    if (what == "read") {
        subsynth::WavInfo info;
        if (!subsynth::probe_wav(info, name).ok()) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        seconds = fastest(runs, [&] {
            if (info.channels == 1) {
                subsynth::MonoSound sound;
                if (!subsynth::read_wav(sound, name).ok()) std::exit(1);
            } else {
                subsynth::StereoSound sound;
                if (!subsynth::read_wav(sound, name).ok()) std::exit(1);
            }
        });
    } else if (what == "render") {
        const subsynth::Preset* preset = subsynth::find_preset(name);
        if (preset == nullptr) return 2;
        const subsynth::Patch patch = preset->patch();
        seconds = fastest(runs, [&] {
            const subsynth::MonoSound sound = subsynth::render_patch(patch);
            if (sound.samples.empty()) std::exit(1);
        });
    } else {
        return 2;
    }
    std::printf("%.9f\n", seconds);
    return 0;
}
