// Sounds made a block at a time: every example patch and the example song
// give the same samples whole and in runs of any size, on any thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth {
namespace {

Patch read_patch(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ParsedPatch parsed = parse_patch(text.str(), file.string());
    EXPECT_TRUE(parsed.patch) << parsed.error;
    return parsed.patch.value_or(Patch{});
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Everything `render` hands out, asked for `run` samples at a time.
template <class Stream>
std::vector<double> in_runs(Stream& stream, std::size_t run) {
    std::vector<double> all;
    std::vector<double> block(run);
    for (std::size_t n = stream.render(block); n > 0; n = stream.render(block)) {
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

constexpr std::size_t runs[] = {1, 7, 64, 4096};

TEST(Streams, EveryExamplePatchIsTheSameInAnyRuns) {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {EXAMPLE_PATCHES, EXAMPLE_MIDI}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".toml") files.push_back(entry.path());
        }
    }
    ASSERT_GE(files.size(), 11u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Patch patch = read_patch(file);
        const MonoSound whole = render_patch(patch);
        for (const std::size_t run : runs) {
            SCOPED_TRACE(run);
            PatchStream stream(patch);
            EXPECT_EQ(stream.length(), whole.length);
            EXPECT_TRUE(same_bits(in_runs(stream, run), whole.samples));
            EXPECT_EQ(stream.remaining(), 0);
        }
    }
}

TEST(Streams, TheExampleSongIsTheSameInAnyRunsAndOnAnyThreads) {
    const std::filesystem::path dir = EXAMPLE_MIDI;
    const Patch pad = read_patch(dir / "pad.toml");
    const Patch bass = read_patch(dir / "bass.toml");
    const Patch lead = read_patch(dir / "lead.toml");
    const Patch tom = read_patch(dir / "tom.toml");
    ChannelPatches patches{&pad, {}};
    patches.channel[1] = &bass;
    patches.channel[2] = &lead;
    patches.channel[9] = &tom;
    MidiSong song;
    ASSERT_TRUE(read_midi_file(dir / "piece.mid", song).ok());
    std::vector<NotePlay> plays;
    ASSERT_FALSE(plan_song(song, patches, plays));
    const MonoSound whole = render_song(plays, pad, 1);
    ASSERT_GT(whole.length, 44100 * 40);
    struct Case {
        std::size_t run;
        int threads;
    };
    for (const Case c : {Case{1, 1}, Case{7, 3}, Case{64, 8}, Case{4096, 2}, Case{4096, 15}}) {
        SCOPED_TRACE(testing::Message() << c.run << " samples a run, " << c.threads << " threads");
        SongStream stream(plays, pad, c.threads);
        EXPECT_TRUE(same_bits(in_runs(stream, c.run), whole.samples));
    }
}

}  // namespace
}  // namespace subsynth
