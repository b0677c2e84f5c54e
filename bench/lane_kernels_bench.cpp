// The lane kernels of dsp/lanes.hpp at widths 1 (each voice through its
// one-run function), 2, 4 and 8: sixteen voices of one kind of block, each
// with its own pitch and cut-off curve, rendered for one second at 44100 Hz in
// runs of 256 samples from states at rest. The time is per voice and sample
// (items per second: voice-samples). A width the CPU lacks is held to the
// widest it has, and the row says which it ran (the label).
//
//   cmake --build build/bench --target lane_kernels_bench &&
//   taskset -c 2 build/bench/bench/lane_kernels_bench
//
// Second argument 1: the thread keeps its memos (pre-warps, designs, pulse
// kernels) as a song's voices do, so that after the first second every tan
// is found there; 0: every value computed afresh, one tan per voice and
// sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/lanes.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/sweep.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr std::size_t length = rate;
constexpr std::size_t block = 256;
constexpr int voices = 16;

// Sixteen voices' inputs and cut-off curves: naive sawtooths a few semitones
// apart, through one cut-off curve falling three octaves (one patch's filter
// envelope, as a chord's notes have it).
struct Voices {
    std::vector<std::vector<double>> x;
    std::vector<std::vector<double>> cutoff;
    std::vector<std::vector<double>> upper;
    std::vector<std::vector<double>> y;

    Voices() {
        for (int v = 0; v < voices; ++v) {
            std::vector<double> in(length);
            naive_sawtooth(110.0 * std::exp2(v / 7.0), rate, in);
            x.push_back(in);
            std::vector<double> c(length);
            std::vector<double> u(length);
            for (std::size_t n = 0; n < length; ++n) {
                const double t = static_cast<double>(n) / rate;
                c[n] = 300.0 * std::exp2(3.0 * std::exp(-t * 2.0));
                u[n] = 1.5 * c[n];
            }
            cutoff.push_back(c);
            upper.push_back(u);
            y.emplace_back(length);
        }
    }
};

const Voices& the_voices() {
    static const Voices v;
    return v;
}

void label(benchmark::State& state) {
    const int asked = static_cast<int>(state.range(0));
    state.SetLabel("ran " + std::to_string(held_lane_width(asked)) + " lanes");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(voices * length));
    keep_values_on_this_thread(true);
}

// Each iteration: one second of the sixteen voices, every run of a block
// handed to `run(runs of that block)` at once.
template <class Run, class Make>
void render(benchmark::State& state, Make make, Run run) {
    keep_values_on_this_thread(state.range(1) != 0);
    Voices v = the_voices();
    for (auto _ : state) {
        auto states = make();
        for (std::size_t at = 0; at < length; at += block) {
            run(states, v, at, std::min(block, length - at));
        }
        benchmark::DoNotOptimize(v.y[0].data());
        benchmark::ClobberMemory();
    }
    label(state);
}

std::span<double> part(std::vector<double>& a, std::size_t at, std::size_t n) {
    return std::span(a).subspan(at, n);
}

void ladder(benchmark::State& state, double drive) {
    const int width = static_cast<int>(state.range(0));
    render(
        state, [] { return std::vector<LadderState>(voices); },
        [&](std::vector<LadderState>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<LadderRun> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.x[i], at, n), part(v.cutoff[i], at, n), 0.5, drive,
                                part(v.y[i], at, n)});
            }
            ladder_run_lanes(runs, rate, width);
        });
}

void BM_LadderLanes(benchmark::State& state) { ladder(state, 0.0); }

// The same sixteen linear ladders two at a time through ladder_run_pair, the
// song stream's pairs (width argument not read).
void BM_LadderPairs(benchmark::State& state) {
    render(
        state, [] { return std::vector<LadderState>(voices); },
        [&](std::vector<LadderState>& s, Voices& v, std::size_t at, std::size_t n) {
            for (std::size_t i = 0; i < voices; i += 2) {
                ladder_run_pair({&s[i], part(v.x[i], at, n), part(v.cutoff[i], at, n), 0.5, 0.0,
                                 part(v.y[i], at, n)},
                                {&s[i + 1], part(v.x[i + 1], at, n), part(v.cutoff[i + 1], at, n),
                                 0.5, 0.0, part(v.y[i + 1], at, n)},
                                rate);
            }
        });
    state.SetLabel("pairs");
}
void BM_LadderLanesDriven(benchmark::State& state) { ladder(state, 1.5); }

void BM_SvfLanes(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    render(
        state, [] { return std::vector<SvfState>(voices); },
        [&](std::vector<SvfState>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<SvfRun> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.x[i], at, n), part(v.cutoff[i], at, n), 2.0,
                                SvfOutput::lowpass, part(v.y[i], at, n)});
            }
            svf_run_lanes(runs, rate, width);
        });
}

void BM_BiquadLanes(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    biquad_design({BiquadDesign::lowpass, 3.0, 0.0}, 1000.0 / rate, 0.0, a, b);
    render(
        state, [] { return std::vector<BiquadMemory>(voices); },
        [&](std::vector<BiquadMemory>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<BiquadRun> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.x[i], at, n), part(v.y[i], at, n), a, b});
            }
            biquad_run_lanes(runs, width);
        });
}

void sweep(benchmark::State& state, BiquadDesign design) {
    const int width = static_cast<int>(state.range(0));
    render(
        state, [] { return std::vector<BiquadMemory>(voices); },
        [&](std::vector<BiquadMemory>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<BiquadSweep> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.x[i], at, n), part(v.y[i], at, n),
                                part(v.cutoff[i], at, n), part(v.upper[i], at, n),
                                BiquadShape{design, 3.0, 0.0}});
            }
            biquad_sweep_run_lanes(runs, rate, width);
        });
}

void BM_BiquadSweepLanes(benchmark::State& state) { sweep(state, BiquadDesign::lowpass); }

// The swept low-passes two at a time through biquad_sweep_run_pair, the song
// stream's pairs (width argument not read).
void BM_BiquadSweepPairs(benchmark::State& state) {
    render(
        state, [] { return std::vector<BiquadMemory>(voices); },
        [&](std::vector<BiquadMemory>& s, Voices& v, std::size_t at, std::size_t n) {
            const BiquadShape shape{BiquadDesign::lowpass, 3.0, 0.0};
            for (std::size_t i = 0; i < voices; i += 2) {
                biquad_sweep_run_pair(
                    {&s[i], part(v.x[i], at, n), part(v.y[i], at, n), part(v.cutoff[i], at, n),
                     part(v.upper[i], at, n), shape},
                    {&s[i + 1], part(v.x[i + 1], at, n), part(v.y[i + 1], at, n),
                     part(v.cutoff[i + 1], at, n), part(v.upper[i + 1], at, n), shape},
                    rate);
            }
        });
    state.SetLabel("pairs");
}

void BM_BiquadSweepLanesBandpass(benchmark::State& state) { sweep(state, BiquadDesign::bandpass); }

// Sixteen sawtooths a few semitones apart, each one second long.
void BM_SawtoothLanes(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    render(
        state,
        [] {
            std::vector<BandlimitedSawtooth> s;
            for (int v = 0; v < voices; ++v) {
                s.push_back(bandlimited_sawtooth_start(rate, 110.0 * std::exp2(v / 7.0),
                                                       static_cast<std::int64_t>(length)));
            }
            return s;
        },
        [&](std::vector<BandlimitedSawtooth>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<SawtoothRun> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.y[i], at, n)});
            }
            bandlimited_sawtooth_run_lanes(runs, width);
        });
}

// Sixteen white or pink noises of their own seeds.
template <class Noise, class Run>
void noises(benchmark::State& state, Noise (*start)(std::uint64_t),
            void (*lanes)(std::span<const Run>, int)) {
    const int width = static_cast<int>(state.range(0));
    render(
        state,
        [start] {
            std::vector<Noise> s;
            for (int v = 0; v < voices; ++v) {
                s.push_back(start(static_cast<std::uint64_t>(v)));
            }
            return s;
        },
        [&](std::vector<Noise>& s, Voices& v, std::size_t at, std::size_t n) {
            std::vector<Run> runs;
            for (std::size_t i = 0; i < voices; ++i) {
                runs.push_back({&s[i], part(v.y[i], at, n)});
            }
            lanes(runs, width);
        });
}

void BM_WhiteNoiseLanes(benchmark::State& state) {
    noises<WhiteNoise, WhiteNoiseRun>(state, white_noise_start, white_noise_run_lanes);
}
void BM_PinkNoiseLanes(benchmark::State& state) {
    noises<PinkNoise, PinkNoiseRun>(state, pink_noise_start, pink_noise_run_lanes);
}

void lane_args(benchmark::internal::Benchmark* b) {
    for (const int keep : {1, 0}) {
        for (const int width : {1, 2, 4, 8}) {
            b->Args({width, keep});
        }
    }
    b->ArgNames({"width", "keep"});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LadderLanes)->Apply(lane_args);
BENCHMARK(BM_LadderPairs)
    ->Args({2, 1})
    ->Args({2, 0})
    ->ArgNames({"width", "keep"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LadderLanesDriven)->Apply(lane_args);
BENCHMARK(BM_SvfLanes)->Apply(lane_args);
BENCHMARK(BM_BiquadLanes)->Apply(lane_args);
BENCHMARK(BM_BiquadSweepLanes)->Apply(lane_args);
BENCHMARK(BM_BiquadSweepPairs)
    ->Args({2, 1})
    ->Args({2, 0})
    ->ArgNames({"width", "keep"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiquadSweepLanesBandpass)->Apply(lane_args);
BENCHMARK(BM_SawtoothLanes)->Apply(lane_args);
BENCHMARK(BM_WhiteNoiseLanes)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->ArgNames({"width", "keep"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PinkNoiseLanes)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->ArgNames({"width", "keep"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace subsynth

BENCHMARK_MAIN();
