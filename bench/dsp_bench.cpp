// The signal toolkit on the same 60-second workload: fixed filtering with
// iir_apply (I = J = 2), the time-varying low-pass, the envelope and the
// band-limited sawtooth, in samples per second; and each biquad design, in
// designs per second. Output arrays are zeroed outside the timed region, as
// the routines add into them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bench/cases.hpp"
#include "bench/workload.hpp"
#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/lfo.hpp"
#include "dsp/noise.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/sweep.hpp"

namespace subsynth::bench {
namespace {

// The routines below take their sample counts as int, so the length is narrowed once here. Sixty
// seconds at 44100 Hz is 2,646,000 samples, well inside the range of int.
constexpr int n = static_cast<int>(length);

// Has to run in every iteration, before the routine: without it each pass would add to the sum of
// the earlier ones, and the values would grow with the iteration count.
void zero_untimed(benchmark::State& state, std::vector<double>& y) {
    state.PauseTiming();
    std::fill(y.begin(), y.end(), 0.0);
    state.ResumeTiming();
}

// Called after the timing loop, when iterations() is final. That count is 64-bit, so the product
// with n does not overflow int in long runs.
void count_samples(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * n); }

void iir_fixed(benchmark::State& state) {
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    // The cut-off is given as a fraction of the sampling rate: 4000 / 44100 is about 0.0907. The
    // design fills a and b once, ahead of the loop, so only the filtering is timed.
    biquad_lowpass(4000.0 / sample_rate, 0.7071067811865475, a, b);
    std::vector<double> y(length);
    for (auto _ : state) {
        zero_untimed(state, y);
        iir_apply(mono_signal().samples, y, n, a, b, 2, 2);
        // Makes the contents of y count as used; otherwise the compiler could drop stores that
        // nothing reads.
        benchmark::DoNotOptimize(y.data());
    }
    count_samples(state);
}

// sweepsaw's kind of track: from 1000 Hz falling towards 500 Hz.
std::vector<double> falling_cutoff() {
    std::vector<double> cutoff(length);
    // The envelope adds into an array that the constructor has just zeroed, so no clearing is
    // needed. The scaling below then turns a level of 1 into 500 + 500 = 1000 Hz and a level of 0
    // into 500 Hz.
    adsr_envelope(cutoff, 0, 4 * sample_rate, 0.0, 0, n, n);
    scale_track(cutoff, 500.0, 500.0);
    return cutoff;
}

void lowpass_time_varying(benchmark::State& state) {
    // The track is built before the loop, so its envelope and scaling stay out of the measured
    // time.
    const std::vector<double> cutoff = falling_cutoff();
    std::vector<double> y(length);
    for (auto _ : state) {
        zero_untimed(state, y);
        lowpass_sweep(mono_signal().samples, y, cutoff, sample_rate, 0.7071067811865475);
        benchmark::DoNotOptimize(y.data());
    }
    count_samples(state);
}

// The time-varying filter of any design on the same track (the band-pass's
// upper edge 1.25 times its lower one): with the low-pass it computes what
// lowpass_sweep does and should take its time.
void biquad_time_varying(benchmark::State& state, BiquadShape shape) {
    const std::vector<double> lower = falling_cutoff();
    std::vector<double> upper(lower);
    // Keeps the ratio of the two edges constant while the track falls: 1000 and 1250 Hz at the
    // start, nearing 500 and 625 Hz.
    for (double& f : upper) f *= 1.25;
    std::vector<double> y(length);
    for (auto _ : state) {
        zero_untimed(state, y);
        biquad_sweep(mono_signal().samples, y, lower, upper, sample_rate, shape);
        benchmark::DoNotOptimize(y.data());
    }
    count_samples(state);
}

void envelope(benchmark::State& state) {
    std::vector<double> e(length);
    for (auto _ : state) {
        zero_untimed(state, e);
        // At 44100 Hz, 441 samples are 10 ms, 22050 half a second and 44100 one second; n - 2 *
        // sample_rate is 58 seconds, or 2,557,800 samples.
        adsr_envelope(e, 441, 22050, 0.6, 44100, n - 2 * sample_rate, n);
        benchmark::DoNotOptimize(e.data());
    }
    count_samples(state);
}

void sawtooth(benchmark::State& state, double hz) {
    std::vector<double> out(length);
    // Scratch space allocated once, so that no allocation is timed. Only out is cleared between
    // iterations; work keeps whatever the last call left in it.
    std::vector<double> work(length);
    for (auto _ : state) {
        zero_untimed(state, out);
        bandlimited_sawtooth(sample_rate, hz, n, out, work);
        benchmark::DoNotOptimize(out.data());
    }
    count_samples(state);
}

// A design over 64 cut-offs from 20 Hz to 20 kHz, so that nothing is computed
// once for all; items are designs.
template <class Design>
void design(benchmark::State& state, Design d) {
    std::array<double, 64> fc{};
    for (std::size_t i = 0; i < fc.size(); ++i) {
        // The steps are linear: i = 0 gives 20 Hz and i = 63 gives 20 + 312 * 63 = 19676 Hz, each
        // divided by the rate to become a fraction of it.
        fc[i] = (20.0 + 312.0 * static_cast<double>(i)) / sample_rate;
    }
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    for (auto _ : state) {
        for (const double f : fc) {
            d(f, a, b);
            // Both arrays are overwritten by the next design, so they are marked as used inside
            // the inner loop; after it, only the last of the 64 results would be sure to be
            // computed.
            benchmark::DoNotOptimize(a.data());
            benchmark::DoNotOptimize(b.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fc.size()));
}

using Coefficients = std::array<double, 3>;

// The modulation streams and noise, one second of audio per iteration in one
// run, so the time per iteration is the cost of a second.
constexpr std::int64_t one_second = sample_rate;

// Calls start once, before timing, and hands the same stream to run in each iteration, so
// successive iterations continue one signal instead of repeating its first second. Whatever run
// needs between calls must live in the stream or in its own captures.
template <class Start, class Run>
void one_second_of(benchmark::State& state, Start start, Run run) {
    std::vector<double> out(static_cast<std::size_t>(one_second));
    auto stream = start();
    for (auto _ : state) {
        run(stream, std::span<double>(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * one_second);
}

// Only the start function captures the shape; the run function captures nothing and gets
// everything through the Lfo.
void lfo(benchmark::State& state, LfoShape shape) {
    one_second_of(
        state,
        [shape] {
            return lfo_start({shape, 5.3, 0.0, 0.0, 0.0}, sample_rate, 1);
        },
        [](Lfo& l, std::span<double> out) { lfo_run(l, out); });
}

// A glide under way for the whole second: each iteration glides a fifth up or
// down over one second.
void glide(benchmark::State& state) {
    // Captured by reference, so the direction survives from one iteration to the next.
    bool up = true;
    one_second_of(
        state, [] { return glide_start(220.0); },
        [&up](Glide& g, std::span<double> out) {
            // The first glide goes from 220 to 330, the next back to 220, a ratio of 1.5 each way.
            // The flag flips only once a glide is accepted, so the next target is never the pitch
            // just reached.
            if (!glide_to(g, up ? 330.0 : 220.0, 1.0, sample_rate)) return;
            up = !up;
            glide_run(g, out);
        });
}

}  // namespace

// Must be called before the benchmarks are run, since it only registers them. Arguments after the
// function are stored and passed to it at each run.
void register_dsp_benchmarks() {
    benchmark::RegisterBenchmark("dsp/iir_apply_2_2", iir_fixed)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dsp/lowpass_time_varying", lowpass_time_varying)
        ->Unit(benchmark::kMillisecond);
    // Uses the same Q as lowpass_time_varying, so the two rows can be compared directly.
    benchmark::RegisterBenchmark("dsp/biquad_sweep/lowpass", biquad_time_varying,
                                 BiquadShape{BiquadDesign::lowpass, 0.7071067811865475, 0.0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dsp/biquad_sweep/bandpass", biquad_time_varying,
                                 BiquadShape{BiquadDesign::bandpass, 0.0, 0.0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dsp/adsr_envelope", envelope)->Unit(benchmark::kMillisecond);
    // A period is about 100 samples at 440 Hz and about 10 at 4400 Hz, so the two cases differ
    // tenfold in periods per second of output.
    benchmark::RegisterBenchmark("dsp/bandlimited_sawtooth_440", sawtooth, 440.0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dsp/bandlimited_sawtooth_4400", sawtooth, 4400.0)
        ->Unit(benchmark::kMillisecond);
    for (const auto& [name, shape] :
         {std::pair{"dsp/lfo/sine", LfoShape::sine},
          std::pair{"dsp/lfo/triangle", LfoShape::triangle},
          std::pair{"dsp/lfo/square", LfoShape::square},
          std::pair{"dsp/lfo/sawtooth", LfoShape::sawtooth},
          std::pair{"dsp/lfo/sample_and_hold", LfoShape::sample_and_hold}}) {
        benchmark::RegisterBenchmark(name, lfo, shape)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("dsp/noise/white", [](benchmark::State& s) {
        one_second_of(
            s, [] { return white_noise_start(1); },
            [](WhiteNoise& w, std::span<double> out) { white_noise_run(w, out); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dsp/noise/pink", [](benchmark::State& s) {
        one_second_of(
            s, [] { return pink_noise_start(1); },
            [](PinkNoise& p, std::span<double> out) { pink_noise_run(p, out); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dsp/glide", glide)->Unit(benchmark::kMicrosecond);
    const auto add = [](const char* name, auto fn) {
        // Captures fn by copy, because the benchmark runs after add has returned. Each fn has its
        // own type, so design is instantiated separately for each one and calls it directly.
        benchmark::RegisterBenchmark(name, [fn](benchmark::State& s) { design(s, fn); });
    };
    // These lambdas bring designs with differing parameters to the one signature that design
    // calls, (f, a, b), by fixing the rest.
    add("dsp/design/lowpass", [](double f, Coefficients& a, Coefficients& b) {
        biquad_lowpass(f, 0.7071067811865475, a, b);
    });
    add("dsp/design/highpass", [](double f, Coefficients& a, Coefficients& b) {
        biquad_highpass(f, 0.7071067811865475, a, b);
    });
    add("dsp/design/bandpass",
        [](double f, Coefficients& a, Coefficients& b) { biquad_bandpass(f, f * 1.25, a, b); });
    add("dsp/design/bandstop",
        [](double f, Coefficients& a, Coefficients& b) { biquad_bandstop(f, f * 1.25, a, b); });
    add("dsp/design/resonator",
        [](double f, Coefficients& a, Coefficients& b) { biquad_resonator(f, 5.0, a, b); });
    add("dsp/design/notch",
        [](double f, Coefficients& a, Coefficients& b) { biquad_notch(f, 5.0, a, b); });
    add("dsp/design/low_shelf", [](double f, Coefficients& a, Coefficients& b) {
        biquad_low_shelf(f, 0.7071067811865475, 1.0, a, b);
    });
    add("dsp/design/high_shelf", [](double f, Coefficients& a, Coefficients& b) {
        biquad_high_shelf(f, 0.7071067811865475, 1.0, a, b);
    });
    add("dsp/design/peaking",
        [](double f, Coefficients& a, Coefficients& b) { biquad_peaking(f, 2.0, 1.0, a, b); });
}

}  // namespace subsynth::bench
