// The lane kernels against their blocks' one-run functions, bit for bit: a
// dozen voices of each kind rendered in blocks, each voice starting and
// ending inside a block and changing its cut-off, frequency or resonance
// inside blocks, once through the one-run functions and once through the
// lane kernels at every width; and the width the dispatch picks against the
// CPU's own account of its features.
#include "dsp/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/ladder.hpp"
#include "dsp/noise.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/stream.hpp"
#include "dsp/svf.hpp"

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr std::size_t length = 3000;
constexpr int voices = 13;  // a group of 8, then 4, then one alone

// Whether two objects hold the same bytes: doubles compared by their bits
// (NaN cut-offs of states at rest included).
template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A sawtooth's state field by field: its flag is followed by padding.
bool same_bits(const BandlimitedSawtooth& a, const BandlimitedSawtooth& b) {
    return same_bits(a.t0, b.t0) && a.length == b.length && a.next == b.next &&
           same_bits(a.pulse, b.pulse) && same_bits(a.integral, b.integral) &&
           a.silent == b.silent && same_bits(a.pending, b.pending);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Voice v sounds from first(v) to last(v), both inside blocks of 64 and
// different for every voice; its blocks are the song's blocks cut to that.
std::size_t first_of(int v) { return static_cast<std::size_t>(v * 37 % 200); }
std::size_t last_of(int v) { return length - static_cast<std::size_t>(v * 53 % 300); }

// The stretches [from, to) of voice v's samples in each block of `block`
// samples, in order.
struct Cut {
    int block;
    std::size_t from;
    std::size_t to;
};

// Calls run(v, from, count) for each voice sounding in each block: in
// `lanes`, once per block with all of that block's runs (so that a kernel
// call sees lanes of different lengths); otherwise per voice.
void in_blocks(std::size_t block, const std::function<void(std::vector<Cut>&)>& each_block) {
    for (std::size_t at = 0; at < length; at += block) {
        std::vector<Cut> cuts;
        for (int v = 0; v < voices; ++v) {
            const std::size_t from = std::max(at, first_of(v));
            const std::size_t to = std::min({at + block, last_of(v), length});
            if (from < to) {
                cuts.push_back({v, from, to});
            }
        }
        each_block(cuts);
    }
}

// Voice v's input: a naive sawtooth of its own pitch.
std::vector<double> input_of(int v) {
    std::vector<double> x(length);
    naive_sawtooth(110.0 * (1.0 + 0.17 * v), rate, x);
    return x;
}

// Voice v's cut-off track: moving at every sample for some voices, held in
// steps that change inside blocks for others, a few past the held range.
std::vector<double> cutoff_of(int v) {
    std::vector<double> c(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / rate;
        switch (v % 4) {
        case 0: c[n] = 300.0 * std::exp2(3.0 * std::exp(-t * (2.0 + v))); break;
        case 1: c[n] = 500.0 * static_cast<double>(1 + n / 97); break;
        case 2: c[n] = n % 300 < 150 ? 2000.0 : 30000.0; break;
        default: c[n] = 800.0 + 400.0 * std::sin(t * 40.0 * v); break;
        }
    }
    return c;
}

// The widths asked of the kernels; 0 is each kernel's own choice.
const int widths[] = {0, 1, 2, 4, 8};
const std::size_t blocks[] = {64, 1, 100, 1024};

TEST(LaneWidth, IsOneTheCpuRuns) {
    // The CPU's features as the kernel reports them.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            flags = " " + line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    if (!flags.empty()) {
        const int expected = flags.find(" avx512f ") != std::string::npos ? 8
                             : flags.find(" avx2 ") != std::string::npos  ? 4
                                                                          : 2;
        EXPECT_EQ(supported_lane_width(), expected) << flags;
    }
    const int widest = supported_lane_width();
    const char* const asked = std::getenv("SUBSYNTH_LANES");
    const int wanted =
        asked != nullptr && (std::string(asked) == "1" || std::string(asked) == "2" ||
                             std::string(asked) == "4" || std::string(asked) == "8")
            ? std::min(std::atoi(asked), widest)
            : widest;
    EXPECT_EQ(lane_width(), wanted);
    struct Row {
        int asked;
        int held;
    };
    for (const Row& r :
         {Row{0, lane_width()}, Row{-3, lane_width()}, Row{1, 1}, Row{2, std::min(2, widest)},
          Row{3, std::min(2, widest)}, Row{4, std::min(4, widest)}, Row{7, std::min(4, widest)},
          Row{8, widest}, Row{1000, widest}}) {
        EXPECT_EQ(held_lane_width(r.asked), r.held) << "asked " << r.asked;
    }
}

// Voice v's state before its first sample: at rest, or for the sawtooths
// started at the voice's pitch, for a length that ends before the voice's
// last sample for some voices, one that refuses the pitch for one.
template <class State>
State start_of(int /*v*/) {
    return State{};
}
template <>
BandlimitedSawtooth start_of<BandlimitedSawtooth>(int v) {
    const double f0 = v == 5 ? 0.0 : 80.0 * (1.0 + 0.37 * v);
    const auto samples = static_cast<std::int64_t>(v % 2 == 0 ? length : length / 2 + 17 * v);
    return bandlimited_sawtooth_start(rate, f0, samples);
}

template <>
WhiteNoise start_of<WhiteNoise>(int v) {
    return white_noise_start(static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15U);
}
template <>
PinkNoise start_of<PinkNoise>(int v) {
    return pink_noise_start(static_cast<std::uint64_t>(v) + 1000U);
}

// Renders `voices` voices in blocks of every size, once each run through
// alone(run) and once each block's runs through lanes(runs, width) at every
// width and with none asked, with the thread's memos kept and not, and expects the same bits in
// every output and state. make(state, v, from, count, y) is voice v's run of
// samples from .. from + count - 1 into y.
template <class State, class Run, class Make, class Alone, class Lanes>
void expect_bits_of_one_runs(Make make, Alone alone, Lanes lanes) {
    const auto render = [&](int width, std::size_t block, std::vector<State>& states) {
        std::vector<std::vector<double>> y(voices, std::vector<double>(length));
        states.clear();
        for (int v = 0; v < voices; ++v) {
            states.push_back(start_of<State>(v));
        }
        in_blocks(block, [&](std::vector<Cut>& cuts) {
            std::vector<Run> runs;
            for (const Cut& c : cuts) {
                const auto v = static_cast<std::size_t>(c.block);
                runs.push_back(make(states[v], c.block, c.from, c.to - c.from, y[v]));
            }
            if (width < 0) {
                for (const Run& r : runs) {
                    alone(r);
                }
            } else {
                lanes(std::span<const Run>(runs), width);
            }
        });
        return y;
    };
    for (const bool keep : {false, true}) {
        keep_values_on_this_thread(keep);
        for (const std::size_t block : blocks) {
            std::vector<State> alone_states;
            const auto expected = render(-1, block, alone_states);
            for (const int width : widths) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " block " << block << " keep " << keep);
                std::vector<State> lane_states;
                const auto got = render(width, block, lane_states);
                for (int v = 0; v < voices; ++v) {
                    const auto i = static_cast<std::size_t>(v);
                    EXPECT_TRUE(same_bits(got[i], expected[i])) << "voice " << v;
                    EXPECT_TRUE(same_bits(lane_states[i], alone_states[i]))
                        << "voice " << v << "'s state";
                }
            }
        }
    }
    keep_values_on_this_thread(true);
}

struct Inputs {
    std::vector<std::vector<double>> x;
    std::vector<std::vector<double>> cutoff;
    Inputs() {
        for (int v = 0; v < voices; ++v) {
            x.push_back(input_of(v));
            cutoff.push_back(cutoff_of(v));
        }
    }
    [[nodiscard]] std::span<const double> x_of(int v, std::size_t from, std::size_t n) const {
        return std::span(x[static_cast<std::size_t>(v)]).subspan(from, n);
    }
    [[nodiscard]] std::span<const double> cutoff_of_run(int v, std::size_t from,
                                                        std::size_t n) const {
        return std::span(cutoff[static_cast<std::size_t>(v)]).subspan(from, n);
    }
};

TEST(Lanes, LaddersGiveTheBitsOfTheirOneRuns) {
    const Inputs in;
    // Drive for some voices, none for others; the resonance changes at
    // sample 1500 for every third voice, beyond the edge with drive.
    const auto drive_of = [](int v) { return v % 3 == 1 ? 0.0 : (v % 3 == 0 ? 1.5 : 0.4); };
    const auto resonance_of = [](int v, std::size_t at) {
        return v % 3 == 0 && at >= 1500 ? 1.1 : 0.2 + 0.06 * v;
    };
    expect_bits_of_one_runs<LadderState, LadderRun>(
        [&](LadderState& s, int v, std::size_t from, std::size_t n, std::vector<double>& y) {
            return LadderRun{&s,
                             in.x_of(v, from, n),
                             in.cutoff_of_run(v, from, n),
                             resonance_of(v, from),
                             drive_of(v),
                             std::span(y).subspan(from, n)};
        },
        [](const LadderRun& r) {
            ladder_run(*r.state, r.x, r.cutoff, r.resonance, r.drive, rate, r.y);
        },
        [](std::span<const LadderRun> runs, int width) { ladder_run_lanes(runs, rate, width); });
}

TEST(Lanes, StateVariableFiltersGiveTheBitsOfTheirOneRuns) {
    const Inputs in;
    // Every response, and Q changing at sample 1500 for every third voice.
    const SvfOutput outputs[] = {SvfOutput::lowpass, SvfOutput::highpass, SvfOutput::bandpass,
                                 SvfOutput::notch};
    expect_bits_of_one_runs<SvfState, SvfRun>(
        [&](SvfState& s, int v, std::size_t from, std::size_t n, std::vector<double>& y) {
            return SvfRun{&s,
                          in.x_of(v, from, n),
                          in.cutoff_of_run(v, from, n),
                          v % 3 == 0 && from >= 1500 ? 12.0 : 0.5 + v,
                          outputs[v % 4],
                          std::span(y).subspan(from, n)};
        },
        [](const SvfRun& r) { svf_run(*r.state, r.x, r.cutoff, r.Q, r.output, rate, r.y); },
        [](std::span<const SvfRun> runs, int width) { svf_run_lanes(runs, rate, width); });
}

TEST(Lanes, FixedBiquadsGiveTheBitsOfTheirOneRuns) {
    const Inputs in;
    // A low-pass of each voice's own cut-off and Q, the design changing at
    // sample 1500 for every third voice.
    expect_bits_of_one_runs<BiquadMemory, BiquadRun>(
        [&](BiquadMemory& m, int v, std::size_t from, std::size_t n, std::vector<double>& y) {
            BiquadRun r{&m, in.x_of(v, from, n), std::span(y).subspan(from, n)};
            const double hz = v % 3 == 0 && from >= 1500 ? 5000.0 : 200.0 + 300.0 * v;
            std::array<double, 3> a{};
            std::array<double, 3> b{};
            biquad_design({BiquadDesign::lowpass, 0.5 + 0.3 * v, 0.0}, hz / rate, 0.0, a, b);
            r.a = a;
            r.b = b;
            return r;
        },
        [](const BiquadRun& r) { biquad_run(*r.memory, r.x, r.y, r.a, r.b); },
        [](std::span<const BiquadRun> runs, int width) { biquad_run_lanes(runs, width); });
}

TEST(Lanes, SweptBiquadsGiveTheBitsOfTheirOneRuns) {
    const Inputs in;
    // The cut-off tracks below the Nyquist frequency, the upper edges above.
    std::vector<std::vector<double>> lower;
    std::vector<std::vector<double>> upper;
    for (int v = 0; v < voices; ++v) {
        std::vector<double> l = in.cutoff[static_cast<std::size_t>(v)];
        std::vector<double> u(l.size());
        for (std::size_t n = 0; n < l.size(); ++n) {
            l[n] = std::min(l[n], 15000.0);
            u[n] = std::min(1.4 * l[n], 20000.0);
        }
        lower.push_back(l);
        upper.push_back(u);
    }
    // Every design, several voices of each, each with its own Q and g.
    const BiquadDesign designs[] = {
        BiquadDesign::lowpass,   BiquadDesign::highpass,   BiquadDesign::bandpass,
        BiquadDesign::bandstop,  BiquadDesign::resonator,  BiquadDesign::notch,
        BiquadDesign::low_shelf, BiquadDesign::high_shelf, BiquadDesign::peaking};
    const auto shape_of = [&](int v) {
        const BiquadDesign d = v < 6 ? BiquadDesign::lowpass : designs[v % 9];
        return BiquadShape{d, 0.6 + 0.2 * v, v % 2 == 0 ? 1.5 : -0.5};
    };
    expect_bits_of_one_runs<BiquadMemory, BiquadSweep>(
        [&](BiquadMemory& m, int v, std::size_t from, std::size_t n, std::vector<double>& y) {
            return BiquadSweep{&m,
                               in.x_of(v, from, n),
                               std::span(y).subspan(from, n),
                               std::span(lower[static_cast<std::size_t>(v)]).subspan(from, n),
                               std::span(upper[static_cast<std::size_t>(v)]).subspan(from, n),
                               shape_of(v)};
        },
        [](const BiquadSweep& r) {
            biquad_sweep_run(*r.memory, r.x, r.y, r.frequency, r.upper, rate, r.shape);
        },
        [](std::span<const BiquadSweep> runs, int width) {
            biquad_sweep_run_lanes(runs, rate, width);
        });
}

TEST(Lanes, BandlimitedSawtoothsGiveTheBitsOfTheirOneRuns) {
    expect_bits_of_one_runs<BandlimitedSawtooth, SawtoothRun>(
        [](BandlimitedSawtooth& s, int /*v*/, std::size_t from, std::size_t n,
           std::vector<double>& y) {
            return SawtoothRun{&s, std::span(y).subspan(from, n)};
        },
        [](const SawtoothRun& r) { bandlimited_sawtooth_run(*r.state, r.out); },
        [](std::span<const SawtoothRun> runs, int width) {
            bandlimited_sawtooth_run_lanes(runs, width);
        });
}

TEST(Lanes, NoisesGiveTheBitsOfTheirOneRuns) {
    expect_bits_of_one_runs<WhiteNoise, WhiteNoiseRun>(
        [](WhiteNoise& s, int /*v*/, std::size_t from, std::size_t n, std::vector<double>& y) {
            return WhiteNoiseRun{&s, std::span(y).subspan(from, n)};
        },
        [](const WhiteNoiseRun& r) { white_noise_run(*r.noise, r.out); },
        [](std::span<const WhiteNoiseRun> runs, int width) { white_noise_run_lanes(runs, width); });
    expect_bits_of_one_runs<PinkNoise, PinkNoiseRun>(
        [](PinkNoise& s, int /*v*/, std::size_t from, std::size_t n, std::vector<double>& y) {
            return PinkNoiseRun{&s, std::span(y).subspan(from, n)};
        },
        [](const PinkNoiseRun& r) { pink_noise_run(*r.noise, r.out); },
        [](std::span<const PinkNoiseRun> runs, int width) { pink_noise_run_lanes(runs, width); });
}

}  // namespace
}  // namespace subsynth
