// Each effect at its default settings on one second of stereo noise at
// 44.1 kHz, in blocks of 256 frames: the time per iteration is the cost of a
// second of stereo audio. The last row runs chorus, delay and reverb in
// series, a pad's usual chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "bench/cases.hpp"
#include "dsp/chorus.hpp"
#include "dsp/compressor.hpp"
#include "dsp/delay.hpp"
#include "dsp/drive.hpp"
#include "dsp/eq.hpp"
#include "dsp/flanger.hpp"
#include "dsp/gain.hpp"
#include "dsp/noise.hpp"
#include "dsp/phaser.hpp"
#include "dsp/reverb.hpp"

namespace subsynth::bench {
namespace {

// Times stereo effects, each processing buffers in place. Registration binds a name to a callable;
// when the benchmark library runs it, the callable builds fresh effect state and hands a per-block
// function to a shared timing loop. That loop refills a working copy from one cached noise signal
// before each iteration, so the input is identical every time, while the effect's own state
// carries over between the iterations of a run.
constexpr int rate = 44100;
// 44100 is not a multiple of 256: a second is 172 full blocks (44032 frames) and a last one of 68.
constexpr std::size_t block = 256;

struct Second {
    std::vector<double> left;
    std::vector<double> right;
};

// Built on the first call and shared by every case afterwards, so callers copy it before
// processing. The two seeds differ to give the channels different signals.
const Second& noise() {
    static const Second s = [] {
        Second n{std::vector<double>(rate), std::vector<double>(rate)};
        WhiteNoise a = white_noise_start(1);
        WhiteNoise b = white_noise_start(2);
        white_noise_run(a, n.left);
        white_noise_run(b, n.right);
        for (double& v : n.left) v *= 0.5;
        for (double& v : n.right) v *= 0.5;
        return n;
    }();
    return s;
}

// `process(left, right)` over the second in blocks; the copy of the input is
// outside the timed region.
template <class Process>
void one_second(benchmark::State& state, Process process) {
    // This first copy also builds the cached noise if needed, before timing starts.
    Second s = noise();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration overwrote s with processed audio; without this refill the effect
        // would be fed its own output. The sizes match, so the assignment reuses the existing
        // storage.
        s = noise();
        state.ResumeTiming();
        for (std::size_t n = 0; n < s.left.size(); n += block) {
            // Shortens the last block to the 68 frames left, since a full 256 would run past the
            // end of both vectors.
            const std::size_t count = std::min(block, s.left.size() - n);
            process(std::span(s.left).subspan(n, count), std::span(s.right).subspan(n, count));
        }
        benchmark::DoNotOptimize(s.left.data());
        benchmark::DoNotOptimize(s.right.data());
    }
    // Items are stereo frames, not single samples: 44100 per iteration, although 88200 values are
    // processed.
    state.SetItemsProcessed(state.iterations() * rate);
}

// State and Settings are deduced from the function pointers, so the three functions and the
// settings value must agree on both types. Settings are applied before prepare runs.
template <class State, class Settings>
void effect(benchmark::State& state, bool (*prepare)(State&, int),
            void (*set)(State&, const Settings&),
            void (*process)(State&, std::span<double>, std::span<double>), Settings settings) {
    auto fx = std::make_unique<State>();
    set(*fx, settings);
    prepare(*fx, rate);
    one_second(state, [&](std::span<double> l, std::span<double> r) { process(*fx, l, r); });
}

// No settings are applied, so the three effects run as default-constructed. Each block passes
// through all three before the next begins, every effect reading what the one before left in the
// same spans.
void pad_chain(benchmark::State& state) {
    auto chorus = std::make_unique<Chorus>();
    auto delay = std::make_unique<Delay>();
    auto reverb = std::make_unique<Reverb>();
    chorus_prepare(*chorus, rate);
    delay_prepare(*delay, rate);
    reverb_prepare(*reverb, rate);
    one_second(state, [&](std::span<double> l, std::span<double> r) {
        chorus_process(*chorus, l, r);
        delay_process(*delay, l, r);
        reverb_process(*reverb, l, r);
    });
}

}  // namespace

// Only registers the cases, so it has to be called before the benchmark library is told to run
// them.
void register_effect_benchmarks() {
    const auto add = [](const char* name, auto fn) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    };
    add("effects/gain", [](benchmark::State& s) {
        effect(s, gain_prepare, gain_set, gain_process, GainSettings{-6.0});
    });
    add("effects/delay", [](benchmark::State& s) {
        effect(s, delay_prepare, delay_set, delay_process, DelaySettings{});
    });
    add("effects/delay_lowpass_ping_pong", [](benchmark::State& s) {
        // The values are positional, so reordering the fields of DelaySettings would silently
        // change what this row measures.
        effect(s, delay_prepare, delay_set, delay_process,
               DelaySettings{375.0, 0.4, 3000.0, true, 0.35});
    });
    add("effects/chorus", [](benchmark::State& s) {
        effect(s, chorus_prepare, chorus_set, chorus_process, ChorusSettings{});
    });
    add("effects/chorus_4_voices", [](benchmark::State& s) {
        ChorusSettings c;
        // Everything else keeps its default, so the gap to effects/chorus is the cost of the
        // changed voice count.
        c.voices = 4;
        effect(s, chorus_prepare, chorus_set, chorus_process, c);
    });
    add("effects/flanger", [](benchmark::State& s) {
        effect(s, flanger_prepare, flanger_set, flanger_process, FlangerSettings{});
    });
    add("effects/phaser", [](benchmark::State& s) {
        effect(s, phaser_prepare, phaser_set, phaser_process, PhaserSettings{});
    });
    add("effects/phaser_12_stages", [](benchmark::State& s) {
        PhaserSettings p;
        p.stages = 12;
        effect(s, phaser_prepare, phaser_set, phaser_process, p);
    });
    add("effects/reverb", [](benchmark::State& s) {
        effect(s, reverb_prepare, reverb_set, reverb_process, ReverbSettings{});
    });
    add("effects/eq_5_bands", [](benchmark::State& s) {
        EqSettings e;
        e.low.on = true;
        // Switches on whatever e.peaks holds; with the low and high bands, the 5 in the name is
        // right only while it holds three.
        for (EqBand& p : e.peaks) p.on = true;
        e.high.on = true;
        effect(s, eq_prepare, eq_set, eq_process, e);
    });
    add("effects/compressor", [](benchmark::State& s) {
        effect(s, compressor_prepare, compressor_set, compressor_process, CompressorSettings{});
    });
    add("effects/drive_tanh", [](benchmark::State& s) {
        effect(s, drive_prepare, drive_set, drive_process, DriveSettings{});
    });
    add("effects/drive_fold", [](benchmark::State& s) {
        effect(s, drive_prepare, drive_set, drive_process,
               DriveSettings{DriveShape::fold, 4.0, 0.0, 1.0});
    });
    // Already has the signature a benchmark needs, so it is passed without a wrapping lambda.
    add("effects/chorus_delay_reverb", pad_chain);
}

}  // namespace subsynth::bench
