// The lane kernels against their blocks' one-run functions, bit for bit: a
// dozen voices of each kind rendered in blocks, each voice starting and
// ending inside a block and changing its cut-off, frequency or resonance
// inside blocks, once through the one-run functions and once through the
// lane kernels at every width; and the width the dispatch picks against the
// CPU's own account of its features.
#include "dsp/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/ladder.hpp"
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

const int widths[] = {1, 2, 4, 8};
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
    const int wanted = asked != nullptr && (std::string(asked) == "1" || std::string(asked) == "2" ||
                                            std::string(asked) == "4" || std::string(asked) == "8")
                           ? std::min(std::atoi(asked), widest)
                           : widest;
    EXPECT_EQ(lane_width(), wanted);
    struct Row {
        int asked;
        int held;
    };
    for (const Row& r : {Row{0, lane_width()}, Row{-3, lane_width()}, Row{1, 1},
                         Row{2, std::min(2, widest)}, Row{3, std::min(2, widest)},
                         Row{4, std::min(4, widest)}, Row{7, std::min(4, widest)}, Row{8, widest},
                         Row{1000, widest}}) {
        EXPECT_EQ(held_lane_width(r.asked), r.held) << "asked " << r.asked;
    }
}

TEST(Lanes, LaddersGiveTheBitsOfTheirOneRuns) {
    std::vector<std::vector<double>> x;
    std::vector<std::vector<double>> cutoff;
    for (int v = 0; v < voices; ++v) {
        x.push_back(input_of(v));
        cutoff.push_back(cutoff_of(v));
    }
    // Drive for some voices, none for others; the resonance changes at
    // sample 1500 for every third voice.
    const auto drive_of = [](int v) { return v % 3 == 1 ? 0.0 : (v % 3 == 0 ? 1.5 : 0.4); };
    const auto resonance_of = [](int v, std::size_t at) {
        return v % 3 == 0 && at >= 1500 ? 1.1 : 0.2 + 0.06 * v;
    };
    const auto render = [&](int width, std::size_t block, std::vector<LadderState>& states) {
        std::vector<std::vector<double>> y(voices, std::vector<double>(length));
        states.assign(voices, LadderState{});
        in_blocks(block, [&](std::vector<Cut>& cuts) {
            std::vector<LadderRun> runs;
            for (const Cut& c : cuts) {
                const std::size_t n = c.to - c.from;
                runs.push_back({&states[static_cast<std::size_t>(c.block)],
                                std::span(x[static_cast<std::size_t>(c.block)]).subspan(c.from, n),
                                std::span(cutoff[static_cast<std::size_t>(c.block)])
                                    .subspan(c.from, n),
                                resonance_of(c.block, c.from), drive_of(c.block),
                                std::span(y[static_cast<std::size_t>(c.block)]).subspan(c.from, n)});
            }
            if (width == 0) {
                for (const LadderRun& r : runs) {
                    ladder_run(*r.state, r.x, r.cutoff, r.resonance, r.drive, rate, r.y);
                }
            } else {
                ladder_run_lanes(runs, rate, width);
            }
        });
        return y;
    };
    for (const bool keep : {false, true}) {
        keep_values_on_this_thread(keep);
        for (const std::size_t block : blocks) {
            std::vector<LadderState> alone;
            const auto expected = render(0, block, alone);
            for (const int width : widths) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " block " << block << " keep " << keep);
                std::vector<LadderState> lanes;
                const auto got = render(width, block, lanes);
                for (int v = 0; v < voices; ++v) {
                    const auto i = static_cast<std::size_t>(v);
                    EXPECT_TRUE(same_bits(got[i], expected[i])) << "voice " << v;
                    EXPECT_TRUE(same_bits(lanes[i], alone[i])) << "voice " << v << "'s state";
                }
            }
        }
    }
    keep_values_on_this_thread(true);
}

}  // namespace
}  // namespace subsynth
