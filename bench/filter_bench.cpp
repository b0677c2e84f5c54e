// The ladder and the state-variable filter on the 60-second workload, each at
// a fixed cut-off and at a cut-off swept four octaves either side of 1 kHz 500
// times a second (a new tan() at every sample), beside the time-varying biquad
// low-pass on the same sweep. The counter audio_s is seconds of 44100 Hz audio
// filtered per second: the reciprocal of the cost per second of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "bench/cases.hpp"
#include "bench/workload.hpp"
#include "dsp/biquad.hpp"
#include "dsp/ladder.hpp"
#include "dsp/svf.hpp"

namespace subsynth::bench {
namespace {

constexpr double seconds = static_cast<double>(length) / sample_rate;

const std::vector<double>& swept_cutoff() {
    static const std::vector<double> cutoff = [] {
        std::vector<double> c(length);
        for (std::size_t n = 0; n < length; ++n) {
            const double t = static_cast<double>(n) / sample_rate;
            c[n] = 1000.0 * std::exp2(4.0 * std::sin(2.0 * std::numbers::pi * 500.0 * t));
        }
        return c;
    }();
    return cutoff;
}

const std::vector<double>& fixed_cutoff() {
    static const std::vector<double> cutoff(length, 1000.0);
    return cutoff;
}

void count_audio(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
    state.counters["audio_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void ladder_case(benchmark::State& state, bool swept, double drive) {
    const std::vector<double>& cutoff = swept ? swept_cutoff() : fixed_cutoff();
    std::vector<double> y(length);
    for (auto _ : state) {
        LadderState s;
        ladder_run(s, mono_signal().samples, cutoff, 0.9, drive, sample_rate, y);
        benchmark::DoNotOptimize(y.data());
    }
    count_audio(state);
}

void svf_case(benchmark::State& state, bool swept, SvfOutput output) {
    const std::vector<double>& cutoff = swept ? swept_cutoff() : fixed_cutoff();
    std::vector<double> y(length);
    for (auto _ : state) {
        SvfState s;
        svf_run(s, mono_signal().samples, cutoff, 4.0, output, sample_rate, y);
        benchmark::DoNotOptimize(y.data());
    }
    count_audio(state);
}

// lowpass_sweep adds into its output, which is zeroed outside the timed region.
void biquad_swept(benchmark::State& state) {
    std::vector<double> y(length);
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(y.begin(), y.end(), 0.0);
        state.ResumeTiming();
        lowpass_sweep(mono_signal().samples, y, swept_cutoff(), sample_rate, 4.0);
        benchmark::DoNotOptimize(y.data());
    }
    count_audio(state);
}

}  // namespace

void register_filter_benchmarks() {
    const auto add = [](const char* name, auto fn, auto... args) {
        benchmark::RegisterBenchmark(name, fn, args...)->Unit(benchmark::kMillisecond);
    };
    add("filter/ladder/fixed", ladder_case, false, 0.0);
    add("filter/ladder/fixed_drive", ladder_case, false, 1.0);
    add("filter/ladder/swept", ladder_case, true, 0.0);
    add("filter/ladder/swept_drive", ladder_case, true, 1.0);
    add("filter/svf/fixed_lowpass", svf_case, false, SvfOutput::lowpass);
    add("filter/svf/swept_lowpass", svf_case, true, SvfOutput::lowpass);
    add("filter/svf/swept_notch", svf_case, true, SvfOutput::notch);
    add("filter/lowpass_sweep/swept", biquad_swept);
}

}  // namespace subsynth::bench
