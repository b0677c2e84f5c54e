// IMA ADPCM files against libsndfile, both ways: it reads ours (256-byte
// blocks, the last completed with silence) as we do, and we read its files,
// with the block sizes it picks for each sample rate, as it does.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/peers/sndfile_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

// A tone, with full-scale square bursts that drive the predictor into its
// clamps and noise bursts that walk the step index over its range.
std::vector<double> test_signal(std::size_t n) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t phase = i % 3000;
        if (phase < 300) {
            s[i] = (i / 20) % 2 == 0 ? 1.0 : -1.0;
        } else if (phase < 600) {
            s[i] = noise(rng);
        } else {
            s[i] = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100.0);
        }
    }
    return s;
}

TEST(ImaAdpcmPeer, ReadsOurFilesAsWeDo) {
    test::TempDir dir;
    for (const std::size_t length : {1u, 504u, 505u, 506u, 3001u, 176400u}) {
        SCOPED_TRACE(length);
        const MonoSound sound{44100, 16, static_cast<std::int32_t>(length), test_signal(length)};
        ASSERT_EQ(write_wav_ima_adpcm_mono(sound, dir / "ours.wav"), WavStatus{});
        MonoSound ours;
        ASSERT_EQ(read_wav_ima_adpcm_mono(ours, dir / "ours.wav"), WavStatus{});
        const test::PeerSound<> peer = test::peer_read(dir / "ours.wav");
        EXPECT_EQ(peer.info.format, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
        // libsndfile counts the frames from the blocks, not from "fact", so it
        // also decodes the silence that completes the last block.
        const std::size_t blocks = (length + 504) / 505;
        ASSERT_EQ(peer.info.frames, static_cast<sf_count_t>(505 * blocks));
        EXPECT_EQ(std::vector<short>(peer.samples.begin(),
                                     peer.samples.begin() + static_cast<std::ptrdiff_t>(length)),
                  test::as_pcm16(ours.samples));
    }
}

TEST(ImaAdpcmPeer, WeReadItsFilesOfEveryBlockSizeAsItDoes) {
    struct Row {
        int sample_rate;
        std::uint16_t block_align, samples_per_block;
    };
    test::TempDir dir;
    std::vector<short> values;
    for (const double s : test_signal(20000))
        values.push_back(static_cast<short>(std::lround(s * 32767)));
    for (const Row row : {Row{8000, 256, 505}, Row{22050, 512, 1017}, Row{32000, 1024, 2041},
                          Row{44100, 2048, 4089}}) {
        SCOPED_TRACE(row.sample_rate);
        const auto file = dir / "theirs.wav";
        test::peer_write(file, SF_FORMAT_IMA_ADPCM, row.sample_rate, values);
        // The block layout libsndfile chose, where its 20-byte "fmt " puts it.
        const std::vector<std::uint8_t> bytes = test::read_bytes(file);
        ASSERT_EQ(test::le16(bytes, 32), row.block_align);
        ASSERT_EQ(test::le16(bytes, 38), row.samples_per_block);
        MonoSound ours;
        ASSERT_EQ(read_wav_ima_adpcm_mono(ours, file), WavStatus{});
        EXPECT_EQ(ours.sample_rate, row.sample_rate);
        EXPECT_EQ(test::as_pcm16(ours.samples), test::peer_read(file).samples);
    }
}

}  // namespace
}  // namespace subsynth
