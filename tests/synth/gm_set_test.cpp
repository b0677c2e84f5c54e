// The General MIDI set of sounds/gm/ held to what docs/gm.md states of it:
// the two tables name every program and drum key and every file of the set
// once, every file parses and validates, and each sound, played as a song
// plays a note (velocity 100, held one second), is finite and lies within
// its level band; every pitched program sounds its key's pitch within
// 5 cents with nothing below it; a drum sounds the same however short its
// note, and the tuned toms rise with their keys.
//
// The measures are those of tools/gm_levels.py, which writes docs/gm.md: a
// program's level is its loudest RMS over 400 ms of the one-second note, a
// drum's its loudest RMS over 50 ms, both in dB of full scale, a stereo
// render counted as sqrt((L^2 + R^2) / 2); a pitch is the power-weighted mean
// frequency of the spectrum within 3 % of the key's, from 0.05 s to 1 s.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "synth/midi_file.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth {
namespace {

const std::filesystem::path set_dir = std::filesystem::path(SOURCE_DIR) / "sounds" / "gm";

// The bands of docs/gm.md (tools/gm_levels.py states the same numbers).
constexpr double program_level = -23.0;  // dBFS, the loudest 400 ms of the note
const std::map<std::string, double> class_levels = {
    {"drum", -21.0}, {"metal", -31.0}, {"hand", -22.0}};  // dBFS, the loudest 50 ms
constexpr double band = 3.0;                              // dB either side
constexpr double pitch_cents = 5.0;
constexpr int rate = 44100;
constexpr int velocity = 100;

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Sound {
    int number = 0;  // the program, or the drum key
    std::filesystem::path file;
    int key = 60;  // the key played: the program's, or the drum key
    bool pitched = true;
    int group = 0;
    bool fixed = false;
    std::string level_class;
    Patch patch;
};

Patch parsed(const std::filesystem::path& file) {
    ParsedPatch result = parse_patch(read_text(file), file.string());
    EXPECT_TRUE(result.patch) << result.error;
    return result.patch ? *result.patch : Patch{};
}

std::vector<Sound> programs() {
    const toml::table table = toml::parse_file((set_dir / "programs.toml").string());
    std::vector<Sound> sounds;
    for (int n = 0; n < 128; ++n) {
        const toml::node_view row = table["programs"][std::to_string(n)];
        Sound s;
        s.number = n;
        s.file = set_dir / row["file"].value_or(std::string());
        s.key = row["key"].value_or(-1);
        s.pitched = row["pitched"].value_or(true);
        s.patch = parsed(s.file);
        sounds.push_back(std::move(s));
    }
    return sounds;
}

std::vector<Sound> drums() {
    const toml::table table = toml::parse_file((set_dir / "drums" / "kit.toml").string());
    std::vector<Sound> sounds;
    for (int k = 35; k <= 81; ++k) {
        const toml::node_view row = table["keys"][std::to_string(k)];
        Sound s;
        s.number = k;
        s.key = k;
        s.file = set_dir / "drums" / row["file"].value_or(std::string());
        s.group = row["group"].value_or(-1);
        s.fixed = row["fixed"].value_or(false);
        s.level_class = row["class"].value_or(std::string());
        s.patch = parsed(s.file);
        sounds.push_back(std::move(s));
    }
    return sounds;
}

// A file's name begins with its program or key in three digits: "007_".
std::string prefix(int number) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%03d_", number);
    return text.data();
}

double key_hz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// The first second of one note of `patch` at `key`, velocity 100, held
// `held` seconds, as a song plays it; a drum (`fixed`) at its patch's own
// frequency.
struct Channels {
    std::vector<double> left, right;
};

Channels one_note(const Patch& patch, int key, bool fixed, double held = 1.0) {
    MidiSong song;
    MidiNote note;
    note.end = held;
    note.key = key;
    note.velocity = velocity;
    note.channel = 1;
    song.notes.push_back(note);
    song.end = 1.0;
    ChannelPatches patches;
    patches.main = &patch;
    SongPlan plan;
    const std::optional<std::string> fault = plan_song(song, patches, plan);
    EXPECT_FALSE(fault) << *fault;
    if (fixed) {
        for (NotePlay& play : plan.plays)
            play.frequency = patch.voices[0].oscillator.frequency.base;
    }
    SongStream stream(plan.plays, patch, 1, plan.length, plan.stereo);
    Channels out{std::vector<double>(rate), std::vector<double>(rate)};
    const std::size_t got = stream.render(out.left, out.right);
    EXPECT_EQ(got, static_cast<std::size_t>(rate));
    return out;
}

bool finite(const Channels& c) {
    return std::all_of(c.left.begin(), c.left.end(), [](double v) { return std::isfinite(v); }) &&
           std::all_of(c.right.begin(), c.right.end(), [](double v) { return std::isfinite(v); });
}

// The loudest RMS over `window` samples, starting every `hop`, in dBFS.
double loudest_rms_db(const Channels& c, std::size_t window, std::size_t hop) {
    std::vector<double> sums(c.left.size() + 1, 0.0);
    for (std::size_t n = 0; n < c.left.size(); ++n) {
        sums[n + 1] = sums[n] + (c.left[n] * c.left[n] + c.right[n] * c.right[n]) / 2.0;
    }
    double loudest = 0.0;
    for (std::size_t start = 0; start + window <= c.left.size(); start += hop) {
        loudest = std::max(loudest, (sums[start + window] - sums[start]) / window);
    }
    return 10.0 * std::log10(loudest);
}

// The mono mix from 0.05 s on, Hann-windowed, for its spectrum.
std::vector<double> windowed(const Channels& c) {
    const std::size_t first = rate / 20;
    const std::size_t count = c.left.size() - first;
    std::vector<double> x(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                 static_cast<double>(count));
        x[n] = hann * (c.left[first + n] + c.right[first + n]) / 2.0;
    }
    return x;
}

// |X(f)|^2 of the windowed mix at f Hz, by the Goertzel recursion.
double power_at(const std::vector<double>& x, double f) {
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : x) {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The spectrum over [low, high] Hz at `steps` + 1 evenly spread points.
struct Band {
    double centre = 0.0;  // Hz, the power-weighted mean frequency
    double power = 0.0;   // the summed power of the points
};

Band band_of(const std::vector<double>& x, double low, double high, int steps) {
    Band result;
    double weighted = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double f = low + (high - low) * i / steps;
        const double p = power_at(x, f);
        result.power += p;
        weighted += p * f;
    }
    result.centre = weighted / result.power;
    return result;
}

TEST(GmSet, TablesNameEveryFileOnceAndEveryFileParses) {
    const std::vector<Sound> progs = programs();
    const std::vector<Sound> kit = drums();
    std::set<std::filesystem::path> named;
    for (const Sound& s : progs) {
        SCOPED_TRACE(s.file.string());
        EXPECT_TRUE(named.insert(s.file).second);
        EXPECT_EQ(s.file.filename().string().substr(0, 4), prefix(s.number));
        EXPECT_GE(s.key, 21);
        EXPECT_LE(s.key, 108);
        // Rendered alone, a program plays the note it is measured at.
        for (const Voice& voice : s.patch.voices) {
            EXPECT_DOUBLE_EQ(voice.oscillator.frequency.base, key_hz(s.key));
        }
        // Only the sound effects (and the reverse cymbal) lack a pitch.
        if (!s.pitched) {
            EXPECT_GE(s.number, 119);
        }
        // The first line names the program: "# 000 Acoustic Grand Piano: ...".
        EXPECT_EQ(read_text(s.file).substr(0, 6), "# " + prefix(s.number).substr(0, 3) + " ");
    }
    // The exclusive groups of the percussion map; every other key in none.
    const std::vector<std::vector<int>> groups = {
        {42, 44, 46}, {71, 72}, {73, 74}, {78, 79}, {80, 81}};
    std::map<int, int> group_of;
    for (const std::vector<int>& g : groups) {
        for (const int key : g) group_of[key] = g.front();
    }
    for (const Sound& s : kit) {
        SCOPED_TRACE(s.file.string());
        EXPECT_TRUE(named.insert(s.file).second);
        EXPECT_EQ(s.file.filename().string().substr(0, 4), prefix(s.number));
        EXPECT_TRUE(s.fixed);
        EXPECT_TRUE(class_levels.contains(s.level_class)) << s.level_class;
        EXPECT_GE(s.group, 0);
        EXPECT_EQ(read_text(s.file).substr(0, 6), "# " + prefix(s.number).substr(0, 3) + " ");
    }
    for (const Sound& s : kit) {
        SCOPED_TRACE(s.number);
        for (const Sound& t : kit) {
            const bool together = group_of.contains(s.number) && group_of.contains(t.number) &&
                                  group_of[s.number] == group_of[t.number];
            if (s.number != t.number && s.group != 0) {
                EXPECT_EQ(s.group == t.group, together) << t.number;
            }
        }
        EXPECT_EQ(s.group != 0, group_of.contains(s.number));
    }
    // No file of the set lies outside the two tables.
    for (const char* folder : {"programs", "drums"}) {
        for (const auto& entry : std::filesystem::directory_iterator(set_dir / folder)) {
            if (entry.path().filename() == "kit.toml") continue;
            EXPECT_TRUE(named.contains(entry.path())) << entry.path();
        }
    }
    EXPECT_EQ(named.size(), 128U + 47U);
}

TEST(GmSet, ProgramsAreFiniteInTheirBandAtTheirPitch) {
    for (const Sound& s : programs()) {
        SCOPED_TRACE(s.file.filename().string());
        const Channels note = one_note(s.patch, s.key, false);
        ASSERT_TRUE(finite(note));
        const double level = loudest_rms_db(note, rate * 2 / 5, rate / 100);
        EXPECT_NEAR(level, program_level, band);
        if (!s.pitched) continue;
        const double f0 = key_hz(s.key);
        const std::vector<double> x = windowed(note);
        const Band partial = band_of(x, f0 * 0.97, f0 * 1.03, 80);
        EXPECT_NEAR(1200.0 * std::log2(partial.centre / f0), 0.0, pitch_cents);
        // Nothing an octave below: the key's pitch is the fundamental.
        const Band below = band_of(x, f0 * 0.485, f0 * 0.515, 40);
        EXPECT_LT(10.0 * std::log10(below.power / partial.power), -20.0);
    }
}

// A General MIDI file may strike any key: a program whose pitch sweep or
// voice went past half the sample rate at some key would fail the whole song.
TEST(GmSet, EveryProgramPlaysEveryKey) {
    for (const Sound& s : programs()) {
        SCOPED_TRACE(s.file.filename().string());
        MidiSong song;
        for (int key = 0; key < 128; ++key) {
            MidiNote note;
            note.start = 0.01 * key;
            note.end = note.start + 0.01;
            note.key = key;
            note.velocity = 127;
            note.channel = 1;
            song.notes.push_back(note);
        }
        song.end = 1.28;
        ChannelPatches patches;
        patches.main = &s.patch;
        std::vector<NotePlay> plays;
        const std::optional<std::string> fault = plan_song(song, patches, plays);
        EXPECT_FALSE(fault) << *fault;
        for (const int key : {0, 127}) {
            EXPECT_TRUE(finite(one_note(s.patch, key, false, 0.05))) << key;
        }
    }
}

TEST(GmSet, DrumsAreFiniteInTheirClassBands) {
    for (const Sound& s : drums()) {
        SCOPED_TRACE(s.file.filename().string());
        const Channels hit = one_note(s.patch, s.key, s.fixed);
        ASSERT_TRUE(finite(hit));
        EXPECT_NEAR(loudest_rms_db(hit, rate / 20, rate / 200), class_levels.at(s.level_class),
                    band);
    }
}

// A drum sounds the same however short its note: every envelope of a drum
// patch falls to 0 with its release equal to its decay, so a note released
// after its attack follows the curve it would have followed held.
TEST(GmSet, DrumsIgnoreTheirNotesLengths) {
    for (const Sound& s : drums()) {
        SCOPED_TRACE(s.file.filename().string());
        const Channels held = one_note(s.patch, s.key, s.fixed);
        const Channels tapped = one_note(s.patch, s.key, s.fixed, 0.01);
        double peak = 0.0;
        double apart = 0.0;
        for (std::size_t n = 0; n < held.left.size(); ++n) {
            peak = std::max(peak, std::abs(held.left[n]));
            apart = std::max(apart, std::abs(held.left[n] - tapped.left[n]));
        }
        EXPECT_LT(apart, peak * 1e-4);
    }
}

TEST(GmSet, TunedTomsRiseWithTheirKeys) {
    std::map<int, Sound> kit;
    for (Sound& s : drums()) kit[s.number] = std::move(s);
    double last = 0.0;
    for (const int key : {41, 43, 45, 47, 48, 50}) {
        SCOPED_TRACE(key);
        const std::vector<double> x = windowed(one_note(kit[key].patch, key, true));
        // The strongest frequency from 40 Hz to 400 Hz on a grid of 10 cents.
        double best = 0.0;
        double strongest = 0.0;
        for (double f = 40.0; f < 400.0; f *= std::pow(2.0, 10.0 / 1200.0)) {
            const double p = power_at(x, f);
            if (p > strongest) {
                strongest = p;
                best = f;
            }
        }
        EXPECT_GT(best, last * std::pow(2.0, 1.0 / 12.0));
        last = best;
    }
}

}  // namespace
}  // namespace subsynth
