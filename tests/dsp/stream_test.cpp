// The toolkit's streams against their whole-array functions: the same bits for
// every way of cutting the samples into runs.
#include "dsp/stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;

// Run sizes to cut a stream into: single samples, small primes, blocks larger
// than the pulse ring, and a seeded mixture of all of them.
std::vector<std::vector<std::size_t>> cuttings() {
    std::vector<std::vector<std::size_t>> all{{1}, {7}, {64}, {300}, {4096}};
    std::mt19937 random(20261225);
    std::uniform_int_distribution<std::size_t> size(0, 700);
    std::vector<std::size_t> mixed;
    for (int i = 0; i < 64; ++i) mixed.push_back(size(random));
    all.push_back(mixed);
    return all;
}

// Runs `run(out)` over `length` samples in the runs of `cutting`, repeated.
std::vector<double> in_runs(std::size_t length, const std::vector<std::size_t>& cutting,
                            const std::function<void(std::span<double>)>& run) {
    std::vector<double> out(length, -7.0);  // every sample must be overwritten
    std::size_t done = 0;
    for (std::size_t i = 0; done < length; ++i) {
        const std::size_t n = std::min(cutting[i % cutting.size()], length - done);
        run(std::span(out).subspan(done, n));
        done += n;
    }
    return out;
}

TEST(Streams, SawtoothsAreTheirWholeArraysInAnyRuns) {
    struct Case {
        const char* name;
        double f0;
        int length;
    };
    // 441 Hz: a whole period of 100 samples, so pulses fall on samples; 440.5
    // Hz: the twinsaw pitch, whose last pulse decides on the accumulated sum;
    // 30000 Hz and 0 Hz: no pulse at all; a length shorter than one kernel.
    for (const Case& c : {Case{"whole_period", 441.0, 20000}, Case{"twinsaw", 440.5, 30000},
                          Case{"high", 15000.0, 5000}, Case{"above_rate", 50000.0, 500},
                          Case{"zero", 0.0, 500}, Case{"shorter_than_a_kernel", 3000.0, 40}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> whole(static_cast<std::size_t>(c.length));
        std::vector<double> work(whole.size());
        bandlimited_sawtooth(rate, c.f0, c.length, whole, work);
        std::vector<double> naive(whole.size());
        if (c.f0 > 0.0) naive_sawtooth(c.f0, rate, naive);
        for (const auto& cutting : cuttings()) {
            BandlimitedSawtooth saw = bandlimited_sawtooth_start(rate, c.f0, c.length);
            EXPECT_EQ(in_runs(whole.size(), cutting,
                              [&](std::span<double> out) { bandlimited_sawtooth_run(saw, out); }),
                      whole);
            if (c.f0 > 0.0) {
                NaiveSawtooth n = naive_sawtooth_start(c.f0, rate);
                EXPECT_EQ(in_runs(whole.size(), cutting,
                                  [&](std::span<double> out) { naive_sawtooth_run(n, out); }),
                          naive);
            }
        }
    }
}

// A thread keeps a pulse's taps by what they depend on and adds them to any
// pulse with the same key: periods of 100.25 and 100.5 samples put every
// pulse at 128 or more on one of a few fractions, so pulses at different
// places share their kernels; one pitch at two lengths cuts the kernels of
// its last pulses at different samples; a pitch of its own in between. Each
// sawtooth twice, in runs of 256, against the whole-array oscillator.
TEST(Streams, KeptPulseKernelsAreEachPulsesOwn) {
    struct Case {
        int rate;
        double f0;
        int length;
    };
    const std::array<Case, 5> cases{{
        {401, 4.0, 3003},      // a period of 100.25
        {401, 4.0, 6000},      //   longer: the kernels cut at 3003 whole here
        {44100, 440.5, 7777},  // the twinsaw pitch
        {201, 2.0, 5000},      // a period of 100.5
        {401, 4.0, 90},        // shorter than a kernel
    }};
    std::vector<std::vector<double>> whole;
    for (const Case& c : cases) {
        std::vector<double> out(static_cast<std::size_t>(c.length));
        std::vector<double> work(out.size());
        bandlimited_sawtooth(c.rate, c.f0, c.length, out, work);
        whole.push_back(out);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            BandlimitedSawtooth saw = bandlimited_sawtooth_start(c.rate, c.f0, c.length);
            EXPECT_EQ(in_runs(whole[k].size(), {256},
                              [&](std::span<double> out) { bandlimited_sawtooth_run(saw, out); }),
                      whole[k])
                << "case " << k << " pass " << pass;
        }
    }
}

// Threads whose sawtooths place more pulses than the kernels' allowance
// holds, each pitch three times, side by side a run of each in turn, so that
// kernels are made, found, replaced and refused: the first thread alone
// until it has spent the allowance, then, while it holds its kernels, the
// others together from none; every sample against the whole-array
// oscillator.
TEST(Streams, KeptPulseKernelsHoldBeyondTheAllowanceOnEveryThread) {
    constexpr int length = 250000;
    std::array<bool, 4> same{};
    std::latch spent(1);
    std::latch ended(static_cast<std::ptrdiff_t>(same.size() - 1));
    const auto render = [&](std::size_t t) {
        const std::array<double, 3> pitches{3000.0 + static_cast<double>(t), 3700.5, 4400.25};
        bool all = true;
        for (const double f0 : pitches) {
            std::vector<double> whole(length);
            std::vector<double> work(whole.size());
            bandlimited_sawtooth(rate, f0, length, whole, work);
            std::array<BandlimitedSawtooth, 3> saws{};
            std::array<std::vector<double>, 3> runs;
            for (std::size_t k = 0; k < saws.size(); ++k) {
                saws[k] = bandlimited_sawtooth_start(rate, f0, length);
                runs[k].resize(whole.size());
            }
            for (std::size_t at = 0; at < whole.size(); at += 256) {
                const std::size_t n = std::min<std::size_t>(256, whole.size() - at);
                for (std::size_t k = 0; k < saws.size(); ++k) {
                    bandlimited_sawtooth_run(saws[k], std::span(runs[k]).subspan(at, n));
                }
            }
            for (const auto& r : runs) {
                all =
                    all && std::memcmp(r.data(), whole.data(), whole.size() * sizeof(double)) == 0;
            }
        }
        same[t] = all;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        render(0);
        spent.count_down();
        ended.wait();
    });
    for (std::size_t t = 1; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            spent.wait();
            render(t);
            ended.count_down();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < same.size(); ++t) {
        EXPECT_TRUE(same[t]) << "thread " << t;
    }
}

TEST(Streams, PastItsLengthTheSawtoothIsSilent) {
    BandlimitedSawtooth saw = bandlimited_sawtooth_start(rate, 440.0, 100);
    std::vector<double> out(300);
    bandlimited_sawtooth_run(saw, out);
    EXPECT_NE(out[99], 0.0);
    for (std::size_t n = 100; n < out.size(); ++n) EXPECT_EQ(out[n], 0.0) << n;
}

TEST(Streams, EnvelopeSegmentsAreTheCurveAtAnyIndex) {
    // attack, decay, sustain, release, gate, duration
    const std::array<AdsrTimes, 7> cases{{
        {441, 2000, 0.5, 3000, 8000, 12000},  // every segment
        {5000, 1000, 0.2, 700, 3000, 9000},   // a gate inside the attack
        {5000, 1000, 0.2, 0, 3000, 9000},     // ... and no release: the attack goes on
        {0, 0, 1.0, 0, 9000, 9000},           // held at 1
        {300, 400, 0.0, 500, 0, 2000},        // a gate of 0: no held value
        {300, 400, 0.7, 500, 2000, 2000},     // a gate at the end
        {100, 200, 0.4, 300, 2600, 2500},     // a gate past the curve
    }};
    for (const AdsrTimes& t : cases) {
        SCOPED_TRACE(testing::Message() << t.attack << " " << t.gate << " " << t.release);
        std::vector<double> whole(static_cast<std::size_t>(t.duration));
        adsr_envelope(whole, t);
        for (const auto& cutting : cuttings()) {
            std::int64_t first = 0;
            EXPECT_EQ(in_runs(whole.size(), cutting,
                              [&](std::span<double> out) {
                                  adsr_segment(out, t, first);
                                  first += std::ssize(out);
                              }),
                      whole);
        }
        std::array<double, 3> outside{9.0, 9.0, 9.0};
        adsr_segment(outside, t, t.duration);
        EXPECT_EQ(outside, (std::array<double, 3>{0.0, 0.0, 0.0}));
        // One run from before the curve to past its end.
        std::vector<double> padded(whole.size() + 10, 0.0);
        std::copy(whole.begin(), whole.end(), padded.begin() + 5);
        std::vector<double> across(padded.size(), 9.0);
        adsr_segment(across, t, -5);
        EXPECT_EQ(across, padded);
    }
}

TEST(Streams, TriangleFollowsItsTrackInAnyRuns) {
    std::vector<double> pitch(20000);
    adsr_envelope(pitch, 0, 6000, 0.0, 6000, 20000, 20000);
    scale_track(pitch, 240.0, 40.0);
    std::vector<double> whole(pitch.size());
    pitch_triangle(pitch, rate, whole);
    for (const auto& cutting : cuttings()) {
        PitchTriangle triangle;
        std::size_t at = 0;
        EXPECT_EQ(in_runs(whole.size(), cutting,
                          [&](std::span<double> out) {
                              pitch_triangle_run(triangle, std::span(pitch).subspan(at, out.size()),
                                                 rate, out);
                              at += out.size();
                          }),
                  whole);
    }
}

TEST(Streams, FiltersAreIirApplyAndBiquadSweepInAnyRuns) {
    std::vector<double> x(12000);
    naive_sawtooth(440.0, rate, x);
    std::vector<double> low(x.size());
    adsr_envelope(low, 0, 3000, 0.0, 3000, 6000, static_cast<int>(x.size()));
    std::vector<double> high = low;
    scale_track(low, 1500.0, 300.0);
    scale_track(high, 3000.0, 2000.0);
    for (const BiquadShape& shape :
         {BiquadShape{BiquadDesign::lowpass, 5.0, 0.0}, BiquadShape{BiquadDesign::bandpass},
          BiquadShape{BiquadDesign::peaking, 2.0, 1.5}}) {
        SCOPED_TRACE(static_cast<int>(shape.design));
        std::array<double, 3> a{};
        std::array<double, 3> b{};
        biquad_design(shape, 1000.0 / rate, 3000.0 / rate, a, b);
        std::vector<double> fixed(x.size());
        iir_apply(x, fixed, static_cast<int>(x.size()), a, b, 2, 2);
        std::vector<double> swept(x.size());
        biquad_sweep(x, swept, low, high, rate, shape);
        for (const auto& cutting : cuttings()) {
            BiquadMemory m1;
            BiquadMemory m2;
            std::size_t at1 = 0;
            std::size_t at2 = 0;
            // In place, as the engine runs them: the input run becomes the output.
            EXPECT_EQ(in_runs(x.size(), cutting,
                              [&](std::span<double> out) {
                                  std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at1),
                                              out.size(), out.begin());
                                  biquad_run(m1, out, out, a, b);
                                  at1 += out.size();
                              }),
                      fixed);
            EXPECT_EQ(in_runs(x.size(), cutting,
                              [&](std::span<double> out) {
                                  std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at2),
                                              out.size(), out.begin());
                                  biquad_sweep_run(
                                      m2, out, out, std::span(low).subspan(at2, out.size()),
                                      std::span(high).subspan(at2, out.size()), rate, shape);
                                  at2 += out.size();
                              }),
                      swept);
        }
    }
}

// Two streams run side by side in one loop give each its own bits: runs of
// unequal lengths (one ends inside the other's run, one starts behind), two
// sawtooths of other pitches and lengths, and pairs of swept filters of one
// design (their Q apart) and of two designs.
TEST(Streams, PairedRunsAreEachStreamsOwn) {
    constexpr std::size_t length = 9000;
    const std::array<double, 2> pitches{220.0, 1234.5};
    const std::array<std::int64_t, 2> lengths{9000, 5333};
    std::array<std::vector<double>, 2> whole;
    std::array<BandlimitedSawtooth, 2> saws{};
    for (std::size_t k = 0; k < 2; ++k) {
        whole[k].resize(length);
        std::vector<double> work(length);
        bandlimited_sawtooth(rate, pitches[k], static_cast<int>(lengths[k]), whole[k], work);
        saws[k] = bandlimited_sawtooth_start(rate, pitches[k], lengths[k]);
    }
    std::vector<double> low(length);
    adsr_envelope(low, 0, 3000, 0.0, 3000, 6000, static_cast<int>(length));
    std::vector<double> high = low;
    scale_track(low, 1500.0, 300.0);
    scale_track(high, 3000.0, 2000.0);
    const std::array<std::array<BiquadShape, 2>, 3> shapes{{
        {BiquadShape{BiquadDesign::lowpass, 5.0, 0.0},
         BiquadShape{BiquadDesign::lowpass, 0.7, 0.0}},
        {BiquadShape{BiquadDesign::bandpass}, BiquadShape{BiquadDesign::bandpass}},
        {BiquadShape{BiquadDesign::peaking, 2.0, 1.5},
         BiquadShape{BiquadDesign::lowpass, 1.0, 0.0}},
    }};
    std::array<std::array<std::vector<double>, 2>, 3> filtered;
    for (std::size_t p = 0; p < shapes.size(); ++p) {
        for (std::size_t k = 0; k < 2; ++k) {
            filtered[p][k].resize(length);
            biquad_sweep(whole[k], filtered[p][k], low, high, rate, shapes[p][k]);
        }
    }
    std::array<std::vector<double>, 2> saw_out{std::vector<double>(length, -7.0),
                                               std::vector<double>(length, -7.0)};
    std::array<std::array<std::vector<double>, 2>, 3> filter_out;
    std::array<std::array<BiquadMemory, 2>, 3> memory{};
    for (auto& pair : filter_out) {
        pair = {std::vector<double>(length, -7.0), std::vector<double>(length, -7.0)};
    }
    const std::array<std::size_t, 4> steps{700, 1, 256, 513};
    std::array<std::size_t, 2> at{};
    for (std::size_t i = 0; at[0] < length || at[1] < length; ++i) {
        // The second stream takes about half the first's run: it falls behind.
        const std::array<std::size_t, 2> n{std::min(steps[i % 4], length - at[0]),
                                           std::min(steps[i % 4] / 2 + 1, length - at[1])};
        bandlimited_sawtooth_run_pair(saws[0], std::span(saw_out[0]).subspan(at[0], n[0]), saws[1],
                                      std::span(saw_out[1]).subspan(at[1], n[1]));
        for (std::size_t p = 0; p < shapes.size(); ++p) {
            const auto run = [&](std::size_t k) {
                return BiquadSweep{&memory[p][k],
                                   std::span<const double>(whole[k]).subspan(at[k], n[k]),
                                   std::span(filter_out[p][k]).subspan(at[k], n[k]),
                                   std::span<const double>(low).subspan(at[k], n[k]),
                                   std::span<const double>(high).subspan(at[k], n[k]),
                                   shapes[p][k]};
            };
            biquad_sweep_run_pair(run(0), run(1), rate);
        }
        at[0] += n[0];
        at[1] += n[1];
    }
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(saw_out[k], whole[k]) << "sawtooth " << k;
        for (std::size_t p = 0; p < shapes.size(); ++p) {
            EXPECT_EQ(filter_out[p][k], filtered[p][k]) << "filters " << p << ", " << k;
        }
    }
}

// A thread keeps the designs of a swept filter by sample index and reuses one
// only for the same arguments: filters that share an index, a design and its
// Q or g but not their tracks, one after another on this thread, each give
// biquad_sweep's per-sample design bit for bit, over a held sustain too.
TEST(Streams, KeptDesignsAreEachSamplesOwn) {
    std::vector<double> x(9000);
    naive_sawtooth(220.0, rate, x);
    // attack, decay, sustain, release, gate, duration: the same decay with
    // two gates and a long held sustain; a sustain of its own.
    const std::array<AdsrTimes, 3> curves{{
        {0, 400, 0.3, 2000, 7000, 9000},
        {0, 400, 0.3, 2000, 3000, 9000},
        {0, 400, 0.6, 2000, 5000, 9000},
    }};
    const std::array<BiquadShape, 5> shapes{{
        {BiquadDesign::lowpass, 2.0, 0.0},
        {BiquadDesign::lowpass, 3.0, 0.0},
        {BiquadDesign::highpass, 2.0, 0.0},
        {BiquadDesign::peaking, 2.0, 1.5},
        {BiquadDesign::peaking, 2.0, 0.5},
    }};
    for (int pass = 0; pass < 2; ++pass) {
        for (const BiquadShape& shape : shapes) {
            for (const AdsrTimes& t : curves) {
                SCOPED_TRACE(testing::Message()
                             << static_cast<int>(shape.design) << " Q " << shape.Q << " g "
                             << shape.g << " gate " << t.gate << " sustain " << t.sustain);
                std::vector<double> low(x.size());
                adsr_envelope(low, t);
                std::vector<double> high = low;
                scale_track(low, 1500.0, 300.0);
                scale_track(high, 3000.0 * (1.0 + pass), 2000.0);
                for (const BiquadShape& s : {shape, BiquadShape{BiquadDesign::bandpass}}) {
                    std::vector<double> whole(x.size());
                    biquad_sweep(x, whole, low, high, rate, s);
                    BiquadMemory m;
                    std::vector<double> runs(x.size());
                    for (std::size_t at = 0; at < x.size(); at += 256) {
                        const std::size_t n = std::min<std::size_t>(256, x.size() - at);
                        biquad_sweep_run(
                            m, std::span(x).subspan(at, n), std::span(runs).subspan(at, n),
                            std::span(low).subspan(at, n), std::span(high).subspan(at, n), rate, s);
                    }
                    EXPECT_EQ(std::memcmp(runs.data(), whole.data(), whole.size() * sizeof(double)),
                              0);
                }
            }
        }
    }
}

// Threads whose streams meet more values than the memos' allowance holds:
// each thread's envelopes and swept filters run side by side, a run of each
// in turn, so that blocks are taken, reused and given back while other
// threads do the same; every sample against the whole-array functions.
TEST(Streams, KeptValuesHoldBeyondTheAllowanceOnEveryThread) {
    constexpr std::size_t length = 150000;
    constexpr std::size_t run = 256;
    std::vector<double> x(length);
    naive_sawtooth(110.0, rate, x);
    std::array<bool, 4> same{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            const std::array<AdsrTimes, 3> curves{{
                {441, 30000 + static_cast<int>(t), 0.0, 9000, 100000, length},
                {0, 20000, 0.1, 40000 + static_cast<int>(t), 60000, length},
                {2000, 50000, 0.2, 30000, 90000, length},
            }};
            const std::array<BiquadShape, 3> shapes{{
                {BiquadDesign::lowpass, 1.0 + static_cast<double>(t), 0.0},
                {BiquadDesign::bandpass},
                {BiquadDesign::high_shelf, 2.0, 0.5},
            }};
            std::array<std::vector<double>, 3> curve;
            std::array<std::vector<double>, 3> low;
            std::array<std::vector<double>, 3> high;
            std::array<std::vector<double>, 3> whole;
            for (std::size_t k = 0; k < 3; ++k) {
                curve[k].resize(length);
                adsr_envelope(curve[k], curves[k]);
                low[k] = curve[k];
                high[k] = curve[k];
                scale_track(low[k], 1500.0, 300.0);
                scale_track(high[k], 3000.0, 2000.0);
                whole[k].resize(length);
                biquad_sweep(x, whole[k], low[k], high[k], rate, shapes[k]);
            }
            std::array<BiquadMemory, 3> memory{};
            std::array<std::vector<double>, 3> segments;
            std::array<std::vector<double>, 3> runs;
            for (std::size_t k = 0; k < 3; ++k) {
                segments[k].resize(length);
                runs[k].resize(length);
            }
            for (std::size_t at = 0; at < length; at += run) {
                const std::size_t n = std::min(run, length - at);
                for (std::size_t k = 0; k < 3; ++k) {
                    adsr_segment(std::span(segments[k]).subspan(at, n), curves[k],
                                 static_cast<std::int64_t>(at));
                    biquad_sweep_run(memory[k], std::span(x).subspan(at, n),
                                     std::span(runs[k]).subspan(at, n),
                                     std::span(low[k]).subspan(at, n),
                                     std::span(high[k]).subspan(at, n), rate, shapes[k]);
                }
            }
            bool all = true;
            for (std::size_t k = 0; k < 3; ++k) {
                all = all &&
                      std::memcmp(segments[k].data(), curve[k].data(), length * sizeof(double)) ==
                          0 &&
                      std::memcmp(runs[k].data(), whole[k].data(), length * sizeof(double)) == 0;
            }
            same[t] = all;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < same.size(); ++t) {
        EXPECT_TRUE(same[t]) << "thread " << t;
    }
}

TEST(Streams, EdgeFadeSegmentsAreTheWholeFade) {
    // Longer than both ramps; shorter than both, so that they overlap; odd.
    for (const std::size_t length : {5000u, 600u, 441u, 1u}) {
        SCOPED_TRACE(length);
        std::vector<double> whole(length);
        naive_sawtooth(440.0, rate, whole);
        const std::vector<double> plain = whole;
        edge_fade(whole, rate);
        for (const auto& cutting : cuttings()) {
            std::int64_t first = 0;
            EXPECT_EQ(in_runs(length, cutting,
                              [&](std::span<double> out) {
                                  std::copy_n(plain.begin() + first, out.size(), out.begin());
                                  edge_fade_segment(out, rate, first,
                                                    static_cast<std::int64_t>(length));
                                  first += std::ssize(out);
                              }),
                      whole);
        }
    }
}

}  // namespace
}  // namespace subsynth
