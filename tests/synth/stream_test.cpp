// Sounds made a block at a time: every example patch and the example song
// give the same samples whole and in runs of any size, on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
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

// A parse error is recorded as a failure and an empty `Patch` is returned, so the caller goes on
// without dereferencing a missing value. Binary mode hands the parser the file's bytes without
// newline translation.
Patch read_patch(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ParsedPatch parsed = parse_patch(text.str(), file.string());
    EXPECT_TRUE(parsed.patch) << parsed.error;
    return parsed.patch.value_or(Patch{});
}

// Compares representations, not values, so even 0.0 against -0.0 counts as a difference. The size
// check comes first to keep `memcmp` in bounds.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Everything `render` hands out, asked for `run` samples at a time.
template <class Stream>
std::vector<double> in_runs(Stream& stream, std::size_t run) {
    std::vector<double> all;
    std::vector<double> block(run);
    // `render` returns how many samples it wrote, and 0 ends the loop. The last block can be
    // partly filled; copying just `n` samples keeps leftovers of the previous run out of the
    // result.
    for (std::size_t n = stream.render(block); n > 0; n = stream.render(block)) {
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

// Both channels of everything a stereo `render` hands out, `run` frames at a time.
template <class Stream>
StereoSound stereo_in_runs(Stream& stream, std::size_t run) {
    StereoSound all;
    std::vector<double> left(run);
    std::vector<double> right(run);
    // One count serves both channels, so left and right grow in step and stay equally long.
    for (std::size_t n = stream.render(left, right); n > 0; n = stream.render(left, right)) {
        all.left.insert(all.left.end(), left.begin(),
                        left.begin() + static_cast<std::ptrdiff_t>(n));
        all.right.insert(all.right.end(), right.begin(),
                         right.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

// A run of 1 puts a block boundary after each sample; 7 makes boundaries drift against any
// power-of-two block size; 4096 gives long runs.
constexpr std::size_t runs[] = {1, 7, 64, 4096};

TEST(Streams, EveryExamplePatchIsTheSameInAnyRuns) {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {EXAMPLE_PATCHES, EXAMPLE_MIDI}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".toml") files.push_back(entry.path());
        }
    }
    // Guards against a wrong or empty directory, with which the loop below would check nothing and
    // still pass.
    ASSERT_GE(files.size(), 11u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Patch patch = read_patch(file);
        const MonoSound whole = render_patch(patch);
        for (const std::size_t run : runs) {
            SCOPED_TRACE(run);
            // Rendering uses a stream up, so each run size needs a fresh one. Its length is known
            // before the first block, and nothing may remain after the last.
            PatchStream stream(patch);
            EXPECT_EQ(stream.length(), whole.length);
            EXPECT_TRUE(same_bits(in_runs(stream, run), whole.samples));
            EXPECT_EQ(stream.remaining(), 0);
        }
        // In two channels: a patch that pans alike in any runs, any other the
        // mono sound in both.
        const StereoSound stereo = render_patch_stereo(patch);
        EXPECT_EQ(PatchStream(patch).stereo(), pan_moves(patch));
        // Without a moving pan both channels must equal the mono sound bit for bit, with no pan
        // gain applied. The mono runs above have already covered such a patch, so the stereo runs
        // are skipped.
        if (!pan_moves(patch)) {
            EXPECT_TRUE(same_bits(stereo.left, whole.samples));
            EXPECT_TRUE(same_bits(stereo.right, whole.samples));
            continue;
        }
        for (const std::size_t run : runs) {
            SCOPED_TRACE(run);
            PatchStream stream(patch);
            // A panning patch has no mono counterpart to compare with, so the whole stereo render
            // is the reference.
            const StereoSound got = stereo_in_runs(stream, run);
            EXPECT_TRUE(same_bits(got.left, stereo.left));
            EXPECT_TRUE(same_bits(got.right, stereo.right));
        }
    }
}

TEST(Streams, TheExampleSongIsTheSameInAnyRunsAndOnAnyThreads) {
    const std::filesystem::path dir = EXAMPLE_MIDI;
    const Patch pad = read_patch(dir / "pad.toml");
    const Patch bass = read_patch(dir / "bass.toml");
    const Patch lead = read_patch(dir / "lead.toml");
    const Patch tom = read_patch(dir / "tom.toml");
    // `pad` serves the channels without an entry. The indices count from 0, so 1, 2 and 9 are MIDI
    // channels 2, 3 and 10.
    ChannelPatches patches{&pad, {}};
    patches.channel[1] = &bass;
    patches.channel[2] = &lead;
    patches.channel[9] = &tom;
    MidiSong song;
    ASSERT_TRUE(read_midi_file(dir / "piece.mid", song).ok());
    std::vector<NotePlay> plays;
    ASSERT_FALSE(plan_song(song, patches, plays));
    const MonoSound whole = render_song(plays, pad, 1);
    // More than 40 s of sound, so a song that was read or planned as nearly empty can't pass by
    // comparing next to nothing.
    ASSERT_GT(whole.length, 44100 * 40);
    struct Case {
        std::size_t run;
        int threads;
    };
    // Run sizes and thread counts are paired, not fully crossed, which keeps it to five renders of
    // a long song while both still vary.
    for (const Case c : {Case{1, 1}, Case{7, 3}, Case{64, 8}, Case{4096, 2}, Case{4096, 15}}) {
        SCOPED_TRACE(testing::Message() << c.run << " samples a run, " << c.threads << " threads");
        // The stream is built anew from the same plays for each case. The plays point at the four
        // patches above, which must stay alive until the last render.
        SongStream stream(plays, pad, c.threads);
        EXPECT_TRUE(same_bits(in_runs(stream, c.run), whole.samples));
    }
}

// Plays handed over out of their start order, the example song's backwards:
// added in the order given, the same in any runs and on any threads.
TEST(Streams, PlaysOutOfStartOrderAreTheSameInAnyRunsAndOnAnyThreads) {
    const std::filesystem::path dir = EXAMPLE_MIDI;
    const Patch pad = read_patch(dir / "pad.toml");
    MidiSong song;
    ASSERT_TRUE(read_midi_file(dir / "piece.mid", song).ok());
    std::vector<NotePlay> plays;
    ASSERT_FALSE(plan_song(song, {&pad, {}}, plays));
    std::reverse(plays.begin(), plays.end());
    const MonoSound whole = render_song(plays, pad, 1);
    for (const int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        SongStream stream(plays, pad, threads);
        EXPECT_TRUE(same_bits(in_runs(stream, 4096), whole.samples));
    }
}

// The stereo example with a patch that pans itself on channel 1 beside the
// channel pan of controller 10: the same in any runs and on any threads.
TEST(Streams, APanningSongIsTheSameInAnyRunsAndOnAnyThreads) {
    const Patch keys = read_patch(std::filesystem::path(EXAMPLE_PATCHES) / "autopan_keys.toml");
    const Patch lead = read_patch(std::filesystem::path(EXAMPLE_MIDI) / "bend_lead.toml");
    ChannelPatches patches{&keys, {}};
    patches.channel[1] = &lead;
    MidiSong song;
    ASSERT_TRUE(read_midi_file(std::filesystem::path(EXAMPLE_MIDI) / "pedal_piece.mid", song).ok());
    SongPlan plan;
    ASSERT_FALSE(plan_song(song, patches, plan));
    // Without this the test could run on a plan that doesn't call for stereo, and the panning
    // would go unchecked.
    ASSERT_TRUE(plan.stereo);
    const StereoSound whole = render_song_stereo(plan, keys, 1);
    struct Case {
        std::size_t run;
        int threads;
    };
    for (const Case c : {Case{7, 3}, Case{64, 8}, Case{4096, 2}}) {
        SCOPED_TRACE(testing::Message() << c.run << " samples a run, " << c.threads << " threads");
        // The plan's length and the stereo flag are passed on explicitly, because the stream is
        // given the plays and not the plan that holds them.
        SongStream stream(plan.plays, keys, c.threads, plan.length, true);
        const StereoSound got = stereo_in_runs(stream, c.run);
        EXPECT_TRUE(same_bits(got.left, whole.left));
        EXPECT_TRUE(same_bits(got.right, whole.right));
    }
}

}  // namespace
}  // namespace subsynth
