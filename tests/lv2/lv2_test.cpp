// The installed plugin (subsynth.lv2 in the test's own prefix) in an offline
// lilv host: a table of event lists at block sizes 1, 7, 64, 512, 4096 and at
// random sizes, each output equal to the offline render of the same events
// in 32-bit float, bit for bit; its run() calling no allocator, lock or
// system-call wrapper; its state saved in one host and restored in a fresh
// one; its presets; the sample rates it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lv2/uris.hpp"
#include "tests/lv2/counted_calls.hpp"
#include "tests/lv2/lv2_cases.hpp"

namespace subsynth {
namespace {

using test::HostEvent;
using test::Lv2Host;

// The bundles of the test's prefix, then the system's.
const std::string lv2_path = std::string(LV2_BUNDLES) + ":/usr/lib/lv2";

// Block sizes: one size throughout, or (0) random sizes from 1 to 8192,
// spread over the octaves, drawn from a seed of the case.
struct Blocks {
    std::uint32_t size;
    std::function<std::uint32_t()> make(std::uint32_t seed) const {
        if (size > 0) return [n = size] { return n; };
        auto draw = std::make_shared<std::mt19937>(seed);
        return [draw] {
            const std::uint32_t octave = (*draw)() % 14;
            const std::uint32_t low = 1U << octave;
            return std::min<std::uint32_t>(Lv2Host::max_block, low + (*draw)() % low);
        };
    }
};

struct Run {
    test::Lv2Case c;
    Blocks blocks;
};

// A run is named by its case and its blocks in the tests' listings.
void PrintTo(const Run& run, std::ostream* out) {
    *out << run.c.live.name << " in blocks of "
         << (run.blocks.size == 0 ? std::string("random sizes") : std::to_string(run.blocks.size));
}

class Lv2Case : public testing::TestWithParam<Run> {};

TEST_P(Lv2Case, EqualsTheOfflineRenderInFloat) {
    const test::Lv2Case& c = GetParam().c;
    const test::CasePatches patches = test::reference_patches(c);
    const std::array<std::vector<float>, 2> want = test::reference_render(c, patches);
    ASSERT_FALSE(want[0].empty());
    const std::string dir = test::case_dir(c.live.name);
    const test::CaseFiles files = test::write_case_files(c, test::live_patches(c.live), dir);
    Lv2Host host(lv2_path, lv2::plugin_uri, c.rate);
    ASSERT_TRUE(host.ok()) << host.error();
    const auto length = static_cast<std::int64_t>(want[0].size());
    const std::array<std::vector<float>, 2> got =
        host.render(test::case_events(c, files), length,
                    GetParam().blocks.make(static_cast<std::uint32_t>(length)));
    EXPECT_EQ(test::differences(got, want), "");
    double peak = 0.0;
    for (const float s : want[0]) peak = std::max(peak, std::fabs(static_cast<double>(s)));
    EXPECT_GT(peak, 0.01);
    // A bad file: one line, the parser's, and the patch playing goes on.
    std::vector<std::string> lines;
    if (c.bad_file != nullptr) {
        lines.push_back("subsynth: " + parse_patch(test::bad_patch_text, files.bad).error +
                        " (the patch playing goes on)\n");
    }
    EXPECT_EQ(host.log(), lines);
    // Each file loaded is announced on the notify output (a host's file
    // chooser shows it); a bad one is not.
    std::vector<std::string> announced{files.main};
    if (c.loaded != nullptr) announced.push_back(files.loaded);
    EXPECT_EQ(host.announced(), announced);
    std::filesystem::remove_all(dir);
}

std::vector<Run> runs() {
    std::vector<Run> all;
    for (const test::Lv2Case& c : test::lv2_cases()) {
        for (const std::uint32_t size : {1U, 7U, 64U, 512U, 4096U, 0U}) all.push_back({c, {size}});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2Case, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<Run>& info) {
                             const std::uint32_t size = info.param.blocks.size;
                             return std::string(info.param.c.live.name) + "_" +
                                    (size == 0 ? std::string("random") : std::to_string(size));
                         });

// One run that loads a patch, plays a chord, bends, sustains, moves the
// controls by port and by patch:Set, loads a bad file and another patch:
// no call inside run() to the allocator, a lock or a system-call wrapper.
TEST(Lv2Plugin, RunAllocatesNothingAndTakesNoLock) {
#ifndef SUBSYNTH_COUNT_CALLS
    GTEST_SKIP() << "the sanitizers' allocator is not counted";
#endif
    const std::string dir = test::case_dir("counted");
    const std::string main = dir + "/main.toml";
    const std::string next = dir + "/next.toml";
    const std::string bad = dir + "/bad.toml";
    std::ofstream(main) << print_patch(test::example_patch("three_osc_bass"));
    std::ofstream(next) << print_patch(test::example_patch("vibrato_lead"));
    std::ofstream(bad) << test::bad_patch_text;
    std::vector<HostEvent> events{test::load_event(0, main)};
    const auto midi = [&](std::int64_t at, std::uint8_t s, std::uint8_t a, std::uint8_t b) {
        events.push_back(test::midi_event(at, s, a, b));
    };
    midi(100, 0x90, 45, 100);
    midi(130, 0x90, 52, 90);
    midi(500, 0xB0, 64, 127);
    midi(900, 0x80, 45, 0);
    midi(2000, 0xE0, 0, 100);
    events.push_back(test::control_event(3000, "cutoff", 1.5, true));
    events.push_back(test::control_event(3500, "resonance", -0.2, false));
    events.push_back(test::control_event(3700, "gain", -3.0, true));
    midi(4000, 0x90, 57, 80);
    events.push_back(test::load_event(5000, bad));
    events.push_back(test::load_event(6000, next));
    midi(7000, 0x90, 60, 100);
    midi(8000, 0xB0, 64, 0);
    midi(9000, 0xC0, 1, 0);
    midi(9100, 0x90, 64, 100);
    midi(20000, 0xB0, 123, 0);
    Lv2Host host(lv2_path, lv2::plugin_uri, 44100);
    ASSERT_TRUE(host.ok()) << host.error();
    // A thread's first run() touches the kit's thread-local memos, whose
    // block the dynamic loader allocates for a library loaded with dlopen,
    // once per thread: the frame before the counted run is that.
    host.render({}, 1, [] { return 1U; });
    const long before = test::calls_in_run.load();
    const auto out = host.render(events, 60000, Blocks{0}.make(7));
    EXPECT_EQ(test::calls_in_run.load() - before, 0) << "calls inside run()";
    EXPECT_EQ(host.log().size(), 1U);
    double peak = 0.0;
    for (const float s : out[0]) peak = std::max(peak, std::fabs(static_cast<double>(s)));
    EXPECT_GT(peak, 0.01);
    std::filesystem::remove_all(dir);
}

// The state saved in one host (a patch loaded from a file, a control moved)
// and restored in a fresh one, the file gone: the same bytes for the same
// notes, and the port's value restored with it.
TEST(Lv2Plugin, StateRestoredInAFreshHostRendersTheSameBytes) {
    const std::string dir = test::case_dir("state");
    const std::string file = dir + "/patch.toml";
    std::ofstream(file) << print_patch(test::example_patch("pluck_bass"));
    std::vector<HostEvent> notes;
    for (const auto& [at, status, key] : std::vector<std::tuple<int, int, int>>{
             {100, 0x90, 40}, {3000, 0x90, 47}, {9000, 0x80, 40}, {12000, 0x80, 47}}) {
        notes.push_back(test::midi_event(at, static_cast<std::uint8_t>(status),
                                         static_cast<std::uint8_t>(key), 100));
    }
    std::array<std::vector<float>, 2> first;
    {
        Lv2Host host(lv2_path, lv2::plugin_uri, 48000);
        ASSERT_TRUE(host.ok()) << host.error();
        ASSERT_TRUE(host.set_port("cutoff", 0.5F));
        std::vector<HostEvent> events = notes;
        events.push_back(test::load_event(0, file));
        first = host.render(events, 30000, [] { return 256U; });
        ASSERT_TRUE(host.save(dir + "/saved"));
    }
    std::filesystem::remove(file);
    Lv2Host fresh(lv2_path, lv2::plugin_uri, 48000);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    ASSERT_TRUE(fresh.restore(dir + "/saved"));
    const auto second = fresh.render(notes, 30000, [] { return 256U; });
    EXPECT_EQ(test::differences(second, first), "");
    EXPECT_EQ(fresh.log(), std::vector<std::string>{});
    // The first host's sound is the patch's, not the default one's.
    Lv2Host plain(lv2_path, lv2::plugin_uri, 48000);
    EXPECT_NE(test::differences(plain.render(notes, 30000, [] { return 256U; }), first), "");
    std::filesystem::remove_all(dir);
}

// Each built-in preset, applied by the host from the bundle, plays its
// preset's patch: the offline render of the same notes.
TEST(Lv2Plugin, PresetsPlayTheirPatches) {
    for (const Preset& preset : presets()) {
        test::LiveCase c{"preset",
                         {{100, 0x90, 57, 100},
                          {3000, 0x90, 64, 90},
                          {15000, 0x80, 57, 0},
                          {16000, 0x80, 64, 0}}};
        test::CasePatches patches = test::live_patches(c);
        patches.live.main = test::at_rate(preset.patch(), 44100);
        const std::vector<std::vector<double>> offline = test::offline_render(c, patches);
        ASSERT_FALSE(offline.empty());
        Lv2Host host(lv2_path, lv2::plugin_uri, 44100);
        ASSERT_TRUE(host.ok()) << host.error();
        ASSERT_TRUE(host.preset(std::string(lv2::preset_prefix) + std::string(preset.name)));
        std::vector<HostEvent> events;
        for (const test::LiveMessage& m : c.messages) {
            events.push_back(test::midi_event(m.at, m.status, m.data1, m.data2));
        }
        const auto length = static_cast<std::int64_t>(offline[0].size() + 1000);
        const auto got = host.render(events, length, [] { return 512U; });
        std::array<std::vector<float>, 2> want;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            want[ch].assign(static_cast<std::size_t>(length), 0.0F);
            for (std::size_t n = 0; n < offline[0].size(); ++n) {
                want[ch][n] = static_cast<float>(offline[0][n]);
            }
        }
        EXPECT_EQ(test::differences(got, want), "") << preset.name;
    }
}

// A rate outside the kit's range, or not a whole number of Hz: no instance,
// and the line that says why.
TEST(Lv2Plugin, RefusesARateOutsideTheKitsRange) {
    for (const double rate : {500.0, 400000.0, 44100.5}) {
        const Lv2Host host(lv2_path, lv2::plugin_uri, rate);
        EXPECT_FALSE(host.ok()) << rate;
        ASSERT_EQ(host.log().size(), 1U) << rate;
        EXPECT_NE(host.log()[0].find("is not a whole number from 1000 to 384000"),
                  std::string::npos)
            << host.log()[0];
    }
}

}  // namespace
}  // namespace subsynth
