// Voices in vector lanes: the runs of several voices' blocks of one kind (their
// ladders, state-variable filters, biquads, swept biquads, fixed-period
// sawtooths, white and pink noises), each with its own state, inputs and length, computed in one
// loop with voice j's values in lane j of 2, 4 or 8 doubles a register. Every
// lane takes its own voice's IEEE operations in their order, so every output
// and state is the one its block's one-run function gives, to the last bit,
// whatever the width. The libm calls that fix the bits (tan, tanh) stay
// scalar calls of the same functions, lane by lane; what the blocks keep in
// the thread's memos (pre-warps, designs, pulse kernels) they keep and read
// as their one-run functions do.
//
// The width is chosen at run time by the CPU: 8 lanes where it has AVX-512F,
// 4 where it has AVX2, 2 (the baseline's 128-bit registers) on any other.
// The environment variable SUBSYNTH_LANES (1, 2, 4 or 8) asks for a width,
// read at the first call: 1 runs each voice through its one-run function, a
// width the CPU lacks is held to the widest it has. Each kernel also takes a
// width of its own (0 for the chosen one), which tests and benchmarks use.
//
// Each kernel's width 0 is lane_width() but the swept biquads' (see there).
// Within a call the runs go in groups of the width; within a group all lanes
// run together up to the end of the shortest, then the rest go on in the
// narrowest width that holds them (the last alone through the one-run
// function), so that runs of different lengths cost no lane more than its
// own samples. Lanes not filled by a run compute on zeros and store nothing.
#pragma once

#include <array>
#include <span>

#include "dsp/ladder.hpp"
#include "dsp/noise.hpp"
#include "dsp/stream.hpp"
#include "dsp/svf.hpp"

namespace subsynth {

// The widest lanes the CPU runs: 8 with AVX-512F, 4 with AVX2, else 2.
//   Returns: 2, 4 or 8.
[[nodiscard]] int supported_lane_width();

// The width the lane kernels use when given none: SUBSYNTH_LANES where it is
// 1, 2, 4 or 8 (held to supported_lane_width()), else supported_lane_width().
// The environment is read once, at the first call.
//   Returns: 1, 2, 4 or 8.
[[nodiscard]] int lane_width();

// A width asked of a lane kernel as it runs: 0 (or below) is lane_width();
// any other is the largest of 1, 2, 4, 8 not above it, held to
// supported_lane_width().
//   asked    in: the width asked for.
//   Returns: 1, 2, 4 or 8.
[[nodiscard]] int held_lane_width(int asked);

// The ladders' runs: for each run, the same outputs and state as
// ladder_run(*run.state, run.x, run.cutoff, run.resonance, run.drive,
// sample_rate, run.y), to the last bit. Runs with drive and runs without go in
// lanes of their own.
//   runs         in/out: each as ladder_run's arguments (its state advanced,
//                its `y` written); distinct states and outputs, no run's `y`
//                another run's `x` or `cutoff` (a `y` may be its own `x`).
//   sample_rate  in: samples per second (Hz) of all of them, 1 or more.
//   width        in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:        as ladder_run, for each run.
//   Returns:     nothing.
//   Limits: as ladder_run for each, each over its own shortest array.
void ladder_run_lanes(std::span<const LadderRun> runs, int sample_rate, int width = 0);

// One filter's run for svf_run_lanes: svf_run's arguments but the rate.
struct SvfRun {
    SvfState* state = nullptr;
    std::span<const double> x;
    std::span<const double> cutoff;
    double Q = 0.0;
    SvfOutput output = SvfOutput::lowpass;
    std::span<double> y;
};

// The state-variable filters' runs: for each run, the same outputs and state
// as svf_run(*run.state, run.x, run.cutoff, run.Q, run.output, sample_rate,
// run.y), to the last bit. The responses may differ from lane to lane.
//   runs         in/out: as ladder_run_lanes' runs, for svf_run.
//   sample_rate  in: samples per second (Hz) of all of them, 1 or more.
//   width        in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:        writes only into each run's `y` and state; allocates nothing.
//   Returns:     nothing.
//   Limits: as svf_run for each.
void svf_run_lanes(std::span<const SvfRun> runs, int sample_rate, int width = 0);

// One filter's run for biquad_run_lanes: biquad_run's arguments.
struct BiquadRun {
    BiquadMemory* memory = nullptr;
    std::span<const double> x;
    std::span<double> y;
    std::array<double, 3> a{1.0, 0.0, 0.0};
    std::array<double, 3> b{};
};

// The fixed biquads' runs: for each run, the same outputs and memory as
// biquad_run(*run.memory, run.x, run.y, run.a, run.b), to the last bit.
//   runs     in/out: as ladder_run_lanes' runs, for biquad_run.
//   width    in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:    writes only into each run's `y` and memory; allocates nothing.
//   Returns: nothing.
void biquad_run_lanes(std::span<const BiquadRun> runs, int width = 0);

// The swept biquads' runs: for each run, the same outputs and memory as
// biquad_sweep_run(*run.memory, run.x, run.y, run.frequency, run.upper,
// sample_rate, run.shape), to the last bit. Each sample's design is computed
// (or found in the memo) lane by lane, as the one-run function does; the
// recurrence runs in the lanes. Runs of one design go in lanes together, each
// with its own Q and g.
//   runs         in/out: as ladder_run_lanes' runs, for biquad_sweep_run.
//   sample_rate  in: samples per second (Hz) of all of them, positive.
//   width        in: the lanes, as held_lane_width(); 0 (or below) for the
//                fastest way measured, each run through biquad_sweep_run in
//                turn: the designs found lane by lane bound the lanes
//                (docs/PERFORMANCE.md).
//   Owns:        as biquad_sweep_run, for each run.
//   Returns:     nothing.
void biquad_sweep_run_lanes(std::span<const BiquadSweep> runs, int sample_rate, int width = 0);

// One sawtooth's run for bandlimited_sawtooth_run_lanes.
struct SawtoothRun {
    BandlimitedSawtooth* state = nullptr;
    std::span<double> out;
};

// The fixed-period band-limited sawtooths' runs: for each run, the same
// output and state as bandlimited_sawtooth_run(*run.state, run.out), to the
// last bit. The pulses are placed lane by lane into each state's ring, as
// the one-run function places them; the integrators run in the lanes.
//   runs     in/out: distinct states and outputs.
//   width    in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:    as bandlimited_sawtooth_run, for each run.
//   Returns: nothing.
void bandlimited_sawtooth_run_lanes(std::span<const SawtoothRun> runs, int width = 0);

// One white noise's run for white_noise_run_lanes.
struct WhiteNoiseRun {
    WhiteNoise* noise = nullptr;
    std::span<double> out;
};

// The white noises' runs: for each run, the same output and generator as
// white_noise_run(*run.noise, run.out), to the last bit: the generators'
// integer steps and the conversion to doubles in the lanes.
//   runs     in/out: distinct generators and outputs.
//   width    in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:    writes only into each run's `out` and generator; allocates nothing.
//   Returns: nothing.
void white_noise_run_lanes(std::span<const WhiteNoiseRun> runs, int width = 0);

// One pink noise's run for pink_noise_run_lanes.
struct PinkNoiseRun {
    PinkNoise* noise = nullptr;
    std::span<double> out;
};

// The pink noises' runs: for each run, the same output and state as
// pink_noise_run(*run.noise, run.out), to the last bit: the generators and
// the seven sections of every lane in the lanes.
//   runs     in/out: distinct states and outputs.
//   width    in: the lanes, as held_lane_width(); 0 for lane_width().
//   Owns:    writes only into each run's `out` and state; allocates nothing.
//   Returns: nothing.
void pink_noise_run_lanes(std::span<const PinkNoiseRun> runs, int width = 0);

}  // namespace subsynth
