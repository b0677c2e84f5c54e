// The sounds the kit makes, pinned: the SHA-256 of the samples (the doubles'
// bytes, before any file encoding) of every preset, every example patch and
// every example and bench song, in mono and in stereo, on one thread and on
// fifteen. A change that moves any sample by one bit fails here, naming the
// sound; a change meant to alter a sound updates its row (SUBSYNTH_GOLDEN=print
// prints the table as it renders now).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/presets.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"
#include "tests/support/sha256.hpp"

namespace subsynth {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the pinned hashes are of little-endian doubles");

const std::filesystem::path source_dir = SOURCE_DIR;

Patch read_patch(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ParsedPatch parsed = parse_patch(text.str(), file.string());
    EXPECT_TRUE(parsed.patch) << parsed.error;
    return parsed.patch.value_or(Patch{});
}

// The hash of one or two channels' samples, the left channel's bytes first.
std::string hash_of(const std::vector<double>& left, const std::vector<double>& right = {}) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((left.size() + right.size()) * sizeof(double));
    for (const std::vector<double>* channel : {&left, &right}) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(channel->data());
        bytes.insert(bytes.end(), first, first + channel->size() * sizeof(double));
    }
    return test::sha256_hex(bytes);
}

// A song of the examples: its MIDI file and the patches of its channels, as
// the README renders it.
struct Song {
    std::string_view midi;                                        // from the source tree
    std::string_view main;                                        // the main patch
    std::vector<std::pair<int, std::string_view>> channels = {};  // (channel, patch)
};

struct Golden {
    std::string_view name;  // "patch:examples/patches/pluck_bass.toml mono", ...
    std::string_view sha256;
};

// Every sound, rendered now.
std::vector<std::pair<std::string, std::string>> render_all() {
    std::vector<std::pair<std::string, std::string>> sounds;
    for (const Preset& preset : presets()) {
        const Patch patch = preset.patch();
        sounds.emplace_back("preset:" + std::string(preset.name) + " mono",
                            hash_of(render_patch(patch).samples));
        const StereoSound stereo = render_patch_stereo(patch);
        sounds.emplace_back("preset:" + std::string(preset.name) + " stereo",
                            hash_of(stereo.left, stereo.right));
    }
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"examples/patches", "examples/midi", "bench"}) {
        for (const auto& entry : std::filesystem::directory_iterator(source_dir / folder)) {
            if (entry.path().extension() == ".toml") {
                files.push_back(std::filesystem::relative(entry.path(), source_dir));
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        const Patch patch = read_patch(source_dir / file);
        sounds.emplace_back("patch:" + file.generic_string() + " mono",
                            hash_of(render_patch(patch).samples));
        const StereoSound stereo = render_patch_stereo(patch);
        sounds.emplace_back("patch:" + file.generic_string() + " stereo",
                            hash_of(stereo.left, stereo.right));
    }
    const Song songs[] = {
        {"examples/midi/piece.mid",
         "examples/midi/pad.toml",
         {{2, "examples/midi/bass.toml"},
          {3, "examples/midi/lead.toml"},
          {10, "examples/midi/tom.toml"}}},
        {"examples/midi/sequence.mid", "examples/midi/sequence.toml"},
        {"examples/midi/pedal_piece.mid",
         "examples/midi/keys.toml",
         {{2, "examples/midi/bend_lead.toml"}}},
        {"bench/ladder_song.mid", "bench/ladder_song.toml"},
    };
    for (const Song& song : songs) {
        MidiSong midi;
        const MidiStatus status = read_midi_file(source_dir / song.midi, midi);
        EXPECT_TRUE(status.ok()) << song.midi << ": " << status.what;
        std::vector<Patch> patches;
        patches.reserve(1 + song.channels.size());
        patches.push_back(read_patch(source_dir / song.main));
        ChannelPatches chosen;
        chosen.main = &patches.front();
        for (const auto& [channel, file] : song.channels) {
            patches.push_back(read_patch(source_dir / file));
            chosen.channel[static_cast<std::size_t>(channel - 1)] = &patches.back();
        }
        SongPlan plan;
        const auto fault = plan_song(midi, chosen, plan);
        EXPECT_FALSE(fault) << song.midi << ": " << fault.value_or("");
        for (const int threads : {1, 15}) {
            const std::string name =
                "song:" + std::string(song.midi) + " threads " + std::to_string(threads);
            sounds.emplace_back(name + " mono",
                                hash_of(render_song(plan.plays, patches.front(), threads).samples));
            const StereoSound stereo = render_song_stereo(plan, patches.front(), threads);
            sounds.emplace_back(name + " stereo", hash_of(stereo.left, stereo.right));
        }
    }
    return sounds;
}

// clang-format off
constexpr Golden golden[] = {
#include "tests/synth/golden_sounds.inc"
};
// clang-format on

TEST(Golden, EverySoundKeepsItsSamples) {
    const auto sounds = render_all();
    if (const char* mode = std::getenv("SUBSYNTH_GOLDEN");
        mode && std::string_view(mode) == "print") {
        for (const auto& [name, hash] : sounds) {
            std::cout << "{\"" << name << "\", \"" << hash << "\"},\n";
        }
    }
    ASSERT_EQ(sounds.size(), std::size(golden))
        << "a sound was added or removed: print the table anew (SUBSYNTH_GOLDEN=print)";
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        EXPECT_EQ(sounds[i].first, golden[i].name);
        EXPECT_EQ(sounds[i].second, golden[i].sha256) << sounds[i].first << " sounds otherwise";
    }
}

}  // namespace
}  // namespace subsynth
