// The band-limited waves of any pitch (dsp/waves.hpp): the cost of one second
// of audio at 44100 Hz for each wave, made in runs of 256 samples as a voice
// makes it, at a fixed pitch (440 Hz and 3520 Hz) and with the pitch moving
// every sample (vibrato of +-1 % at 5.5 Hz around 440 Hz; the pulse's width
// swept too), and a sawtooth hard-synced to a 440 Hz master. Each iteration
// is one second; items are samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "bench/cases.hpp"
#include "bench/workload.hpp"
#include "dsp/waves.hpp"

namespace subsynth::bench {
namespace {

constexpr std::size_t second = sample_rate;
constexpr std::size_t block = 256;

struct Tracks {
    std::vector<double> frequency;
    std::vector<double> width;
};

Tracks tracks(double hz, bool modulated) {
    Tracks t{std::vector<double>(second, hz), std::vector<double>(second, 0.5)};
    if (modulated) {
        for (std::size_t n = 0; n < second; ++n) {
            const double time = static_cast<double>(n) / sample_rate;
            t.frequency[n] = hz * (1.0 + 0.01 * std::sin(2.0 * std::numbers::pi * 5.5 * time));
            t.width[n] = 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.7 * time);
        }
    }
    return t;
}

void wave(benchmark::State& state, OscillatorShape shape, double hz, bool modulated) {
    const Tracks t = tracks(hz, modulated);
    std::vector<double> out(block);
    PhaseOscillator osc = phase_oscillator_start(0.0);
    for (auto _ : state) {
        for (std::size_t at = 0; at < second; at += block) {
            const std::size_t size = std::min(block, second - at);
            bandlimited_wave_run(osc, shape, std::span(t.frequency).subspan(at, size),
                                 std::span(t.width).subspan(at, size), sample_rate,
                                 std::span(out).first(size));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(second));
}

// The master's wraps and the slave, at 1.7 times its pitch, both included.
void synced(benchmark::State& state) {
    const std::vector<double> master_f(second, 440.0);
    const std::vector<double> slave_f(second, 440.0 * 1.7);
    std::vector<double> master(block);
    std::vector<double> resets(block);
    std::vector<double> out(block);
    PhaseOscillator m = phase_oscillator_start(0.0);
    PhaseOscillator s = phase_oscillator_start(0.0);
    for (auto _ : state) {
        for (std::size_t at = 0; at < second; at += block) {
            const std::size_t size = std::min(block, second - at);
            bandlimited_wave_sync_run(m, OscillatorShape::sawtooth,
                                      std::span(master_f).subspan(at, size), {}, sample_rate, {},
                                      std::span(master).first(size), std::span(resets).first(size));
            bandlimited_wave_sync_run(
                s, OscillatorShape::sawtooth, std::span(slave_f).subspan(at, size), {}, sample_rate,
                std::span(resets).first(size), std::span(out).first(size), {});
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(second));
}

}  // namespace

void register_wave_benchmarks() {
    for (const OscillatorShapeRow& row : oscillator_shapes) {
        const std::string base = "waves/" + std::string(row.name);
        const OscillatorShape shape = row.shape;
        benchmark::RegisterBenchmark((base + "/440").c_str(), wave, shape, 440.0, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "/3520").c_str(), wave, shape, 3520.0, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "/440_modulated").c_str(), wave, shape, 440.0, true)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("waves/sawtooth_synced_440", synced)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace subsynth::bench
