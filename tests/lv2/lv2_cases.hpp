// The cases the plugin is played on through a host: the live engine's MIDI
// cases (tests/synth/live_cases.hpp) with a patch file loaded first, and the
// plugin's own events beside them (a patch loaded mid-song, a bad one, the
// controls moved by port and by patch:Set, the gain), each with the offline
// render of the same events it must equal.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lv2/gain_ramp.hpp"
#include "synth/live_controls.hpp"
#include "synth/presets.hpp"
#include "tests/lv2/lv2_host.hpp"
#include "tests/synth/live_cases.hpp"

namespace subsynth::test {

struct Lv2Case {
    LiveCase live;  // the MIDI messages and the reference's notes
    int rate = 44100;
    // The plugin's own events, beside the patch file loaded at frame 0.
    std::vector<HostEvent> extra{};
    // What the reference's Played::reloaded notes play: a patch file of
    // examples/patches loaded (`loaded`), or the main patch with the
    // controls' values of `moves` (no file).
    const char* loaded = nullptr;
    std::vector<std::pair<const char*, double>> moves{};
    // Gain moves, (frame, dB), each as its control's move.
    std::vector<std::pair<std::int64_t, double>> gains{};
    // Lines the plugin logs, each a bad file's patch fault.
    const char* bad_file = nullptr;
};

inline void PrintTo(const Lv2Case& c, std::ostream* out) { *out << c.live.name; }

// The bad patch file of a case.
inline constexpr const char* bad_patch_text = "[[voice]]\ngain = \"loud\"\n";

// A directory of its own for a case's patch files.
inline std::string case_dir(const std::string& name) {
    const std::string dir = testing::TempDir() + "/lv2_" + std::to_string(::getpid()) + "_" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

inline HostEvent load_event(std::int64_t at, const std::string& file) {
    HostEvent e;
    e.at = at;
    e.kind = HostEvent::Kind::load;
    e.text = file;
    return e;
}

inline HostEvent control_event(std::int64_t at, const char* symbol, double value, bool by_port) {
    HostEvent e;
    e.at = at;
    e.kind = by_port ? HostEvent::Kind::port : HostEvent::Kind::set;
    e.text = symbol;
    e.value = static_cast<float>(value);
    return e;
}

// A patch as the plugin plays it at `rate`.
inline Patch at_rate(const Patch& patch, int rate) {
    std::string error;
    Patch moved = *patch_at_rate(patch, rate, error);
    moved.fade = false;
    return moved;
}

inline std::vector<Lv2Case> lv2_cases() {
    std::vector<Lv2Case> cases;
    for (const LiveCase& live : live_cases()) {
        const std::string name = live.name;
        // The MIDI cases whose patches the plugin plays: every one but those
        // of a program other than the presets, of a reload by file, or of
        // the pan (the plugin's mix is always in two channels).
        if (name == "note" || name == "chord" || name == "steal" || name == "pedal" ||
            name == "bend" || name == "mono" || name == "legato" || name == "stereo_centre") {
            cases.push_back({live});
        }
    }
    const auto on = [](std::int64_t at, int key, int velocity = 100) {
        return LiveMessage{at, 0x90, static_cast<std::uint8_t>(key),
                           static_cast<std::uint8_t>(velocity)};
    };
    const auto off = [](std::int64_t at, int key) {
        return LiveMessage{at, 0x80, static_cast<std::uint8_t>(key), 0};
    };
    // Program 2 is the third preset (droptom); 100 names none, the loaded patch.
    cases.push_back({{"program",
                      {on(200, 45),
                       {5000, 0xC0, 2, 0},
                       on(6000, 57, 80),
                       off(9000, 45),
                       off(16000, 57),
                       {17000, 0xC0, 100, 0},
                       on(18000, 45),
                       off(21000, 45)},
                      false,
                      {{200, 9000, 45, 100},
                       {6000, 16000, 57, 80, Played::program},
                       {18000, 21000, 45, 100}}}});
    // A patch loaded mid-song, inside most blocks: the note sounding plays
    // on, the later ones play it; a bad file after is refused with a line.
    {
        Lv2Case load{{"load",
                      {on(200, 45), off(20000, 45), on(60000, 57, 80), off(70000, 57),
                       on(110000, 45), off(118000, 45)},
                      false,
                      {{200, 20000, 45, 100},
                       {60000, 70000, 57, 80, Played::reloaded},
                       {110000, 118000, 45, 100, Played::reloaded}}}};
        load.loaded = "pluck_bass";
        load.bad_file = "bad";
        cases.push_back(load);
    }
    // The controls moved while a note sounds (it keeps its sound), by their
    // ports at a block's start and by patch:Set inside a block.
    const std::vector<LiveMessage> moved_notes{on(200, 45),    off(25000, 45),    on(30000, 50),
                                               off(40000, 50), on(41000, 52, 90), off(50000, 52)};
    const std::vector<ReferenceNote> moved_plays{{200, 25000, 45, 100},
                                                 {30000, 40000, 50, 100, Played::reloaded},
                                                 {41000, 50000, 52, 90, Played::reloaded}};
    {
        Lv2Case port{{"move_by_port", moved_notes, false, moved_plays}};
        port.moves = {{"cutoff", 1.0},  {"attack", 2.0},      {"decay", 0.5},    {"sustain", -0.2},
                      {"release", 0.5}, {"filter_env", -1.5}, {"resonance", 0.3}};
        cases.push_back(port);
    }
    {
        Lv2Case set{{"move_by_set", moved_notes, false, moved_plays}};
        set.live.patch = "vibrato_lead";
        set.moves = {{"lfo_rate", 2.0}, {"lfo_depth", 0.5}, {"cutoff", -0.75}, {"macro3", 0.5}};
        cases.push_back(set);
    }
    // The output's level ramped down while a note sounds, by its port, then
    // up by patch:Set inside a block.
    {
        Lv2Case gain{{"gain", {on(500, 45), off(40000, 45)}}};
        gain.gains = {{10000, -6.0}, {20003, 3.0}};
        cases.push_back(gain);
    }
    // Other rates of the host.
    for (const int rate : {48000, 22050, 96000}) {
        Lv2Case other{{rate == 48000   ? "chord_48000"
                       : rate == 22050 ? "chord_22050"
                                       : "chord_96000",
                       {on(300, 40, 90), on(300, 47, 70), on(301, 52, 110), off(9000, 47),
                        off(15000, 40), off(15001, 52), on(15001, 43), off(22000, 43)}}};
        other.rate = rate;
        cases.push_back(other);
    }
    return cases;
}

// The files of a case, written into its directory: the main patch (loaded
// at frame 0), the one loaded later, the bad one.
struct CaseFiles {
    std::string main;
    std::string loaded;
    std::string bad;
};

inline CaseFiles write_case_files(const Lv2Case& c, const CasePatches& patches,
                                  const std::string& dir) {
    CaseFiles files{dir + "/main.toml", dir + "/loaded.toml", dir + "/bad.toml"};
    std::ofstream(files.main) << print_patch(patches.live.main);
    if (c.loaded != nullptr) std::ofstream(files.loaded) << print_patch(example_patch(c.loaded));
    if (c.bad_file != nullptr) std::ofstream(files.bad) << bad_patch_text;
    return files;
}

// The host's events of a case: the main patch loaded at frame 0, the MIDI,
// the later load and the bad one, the moves (by port in move_by_port, else
// by patch:Set), the gains (the first by port, the next by patch:Set).
inline std::vector<HostEvent> case_events(const Lv2Case& c, const CaseFiles& files) {
    std::vector<HostEvent> events{load_event(0, files.main)};
    for (const LiveMessage& m : c.live.messages) {
        events.push_back(midi_event(m.at, m.status, m.data1, m.data2));
    }
    if (c.loaded != nullptr) events.push_back(load_event(30001, files.loaded));
    if (c.bad_file != nullptr) events.push_back(load_event(80000, files.bad));
    const bool by_port = std::string(c.live.name) == "move_by_port";
    for (const auto& [symbol, value] : c.moves) {
        events.push_back(control_event(by_port ? 20000 : 20001, symbol, value, by_port));
    }
    for (std::size_t g = 0; g < c.gains.size(); ++g) {
        events.push_back(control_event(c.gains[g].first, "gain", c.gains[g].second, g == 0));
    }
    return events;
}

// The patches of the reference at the case's rate: the main patch, the
// program's (the preset droptom), and the patch loaded or moved.
inline CasePatches reference_patches(const Lv2Case& c) {
    CasePatches patches = live_patches(c.live);
    patches.live.main = at_rate(patches.live.main, c.rate);
    patches.live.program[5] = at_rate(droptom_patch(), c.rate);
    if (c.loaded != nullptr) patches.reloaded = at_rate(example_patch(c.loaded), c.rate);
    if (!c.moves.empty()) {
        LiveControlValues values = default_live_controls();
        // A control port and a patch:Set carry a float.
        for (const auto& [symbol, value] : c.moves) {
            values[*live_control_index(symbol)] = static_cast<float>(value);
        }
        std::string error;
        patches.reloaded = *controlled_patch(patches.live.main, values, error);
    }
    return patches;
}

// The offline render of a case in float, both channels, the gains applied,
// and 2000 frames of silence after; empty where it cannot be rendered.
inline std::array<std::vector<float>, 2> reference_render(const Lv2Case& c,
                                                          const CasePatches& patches) {
    LiveCase mono = c.live;
    mono.stereo = false;
    const std::vector<std::vector<double>> offline = offline_render(mono, patches);
    if (offline.empty()) return {};
    const std::size_t length = offline[0].size() + 2000;
    std::array<std::vector<float>, 2> out{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t n = 0; n < length; ++n) {
        const float value = n < offline[0].size() ? static_cast<float>(offline[0][n]) : 0.0F;
        out[0][n] = value;
        out[1][n] = value;
    }
    lv2::GainRamp ramp(c.rate);
    std::size_t next = 0;
    for (std::size_t n = 0; n < length && !c.gains.empty(); ++n) {
        if (next < c.gains.size() && c.gains[next].first == static_cast<std::int64_t>(n)) {
            ramp.set(live_gain_factor(c.gains[next++].second));
        }
        ramp.apply(std::span(out[0]).subspan(n, 1), std::span(out[1]).subspan(n, 1));
    }
    return out;
}

// Where two renders differ: "" when they are the same, bit for bit.
inline std::string differences(const std::array<std::vector<float>, 2>& got,
                               const std::array<std::vector<float>, 2>& want) {
    std::string said;
    for (std::size_t c = 0; c < 2; ++c) {
        std::size_t differ = 0;
        std::size_t first = 0;
        for (std::size_t n = 0; n < std::min(got[c].size(), want[c].size()); ++n) {
            if (std::memcmp(&got[c][n], &want[c][n], sizeof(float)) != 0 && differ++ == 0) {
                first = n;
            }
        }
        if (differ > 0) {
            said += "channel " + std::to_string(c) + ": " + std::to_string(differ) +
                    " samples differ, the first at " + std::to_string(first) + " (" +
                    std::to_string(got[c][first]) + " for " + std::to_string(want[c][first]) +
                    "); ";
        }
    }
    return said;
}

}  // namespace subsynth::test
