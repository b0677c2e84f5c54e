// G.711 files against libsndfile, both ways: it reads ours as we do, and we
// read its files (its own header layout) as it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/sndfile_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

// One row per companding law. The four members after the name must describe the same law, because
// the tests pass files between the kit's functions and libsndfile by way of them.
struct Law {
    std::string name;
    WavStatus (*read)(MonoSound&, const std::filesystem::path&);
    WavStatus (*write)(const MonoSound&, const std::filesystem::path&);
    std::uint16_t format_tag;
    int subformat;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its law's
// name instead of a dump of the struct's bytes.
void PrintTo(const Law& law, std::ostream* os) { *os << law.name; }

class G711Peer : public testing::TestWithParam<Law> {
protected:
    // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
    // read the caller still gets whatever the reader left in the record, and its own comparisons
    // run on that.
    MonoSound read_ours(const std::filesystem::path& file) {
        MonoSound sound;
        EXPECT_EQ(GetParam().read(sound, file), WavStatus{});
        return sound;
    }
    test::TempDir dir;
};

// Every 16-bit value once, then a few to make the length odd.
std::vector<short> every_value() {
    std::vector<short> v;
    // The counter is an int because a short can't reach 32768, so the loop would not end. It gives
    // 65536 values, 65539 with the three added below.
    for (int x = -32768; x < 32768; ++x) v.push_back(static_cast<short>(x));
    v.insert(v.end(), {0, -1, 12345});
    return v;
}

TEST_P(G711Peer, ReadsAFileOfEveryCodeAsWeDo) {
    using namespace test;
    Bytes codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<std::uint8_t>(c);
    const auto file = dir / "codes.wav";
    // Building the file by hand puts each of the 256 codes in it once, whatever codes an encoder
    // would choose. The byte rate equals the sample rate because a mono frame is one byte.
    write_bytes(
        file,
        riff_wave({chunk("fmt ", format_body(GetParam().format_tag, 8000, 8000, 1, 8, {0, 0})),
                   chunk("fact", le32_body(256)), chunk("data", codes)}));
    const test::PeerSound<> peer = test::peer_read(file);
    EXPECT_EQ(peer.samples, as_pcm16(read_ours(file).samples));
}

TEST_P(G711Peer, ReadsOurFilesAsWeDo) {
    const std::vector<short> values = every_value();
    MonoSound sound{11025, 16, static_cast<std::int32_t>(values.size()), {}};
    // Division by a power of two is exact in a double: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (const short v : values) sound.samples.push_back(v / 32768.0);
    const auto file = dir / "ours.wav";
    ASSERT_EQ(GetParam().write(sound, file), WavStatus{});
    const test::PeerSound<> peer = test::peer_read(file);
    EXPECT_EQ(peer.info.samplerate, 11025);
    EXPECT_EQ(peer.info.format, SF_FORMAT_WAV | GetParam().subformat);
    // Neither side is compared with the input, since eight-bit codes can't keep 65536 values
    // apart. What must match is how the two decoders expand the same stored codes.
    EXPECT_EQ(peer.samples, test::as_pcm16(read_ours(file).samples));
}

TEST_P(G711Peer, WeReadItsFilesAsItDoesAndCodeEveryPositiveValueAlike) {
    const std::vector<short> values = every_value();
    const auto theirs = dir / "theirs.wav";
    test::peer_write(theirs, GetParam().subformat, 8000, values);
    const MonoSound from_peer = read_ours(theirs);
    EXPECT_EQ(from_peer.sample_rate, 8000);
    EXPECT_EQ(test::as_pcm16(from_peer.samples), test::peer_read(theirs).samples);

    // Positive codes expand to distinct values, so equal values mean equal codes.
    MonoSound sound{8000, 16, static_cast<std::int32_t>(values.size()), {}};
    for (const short v : values) sound.samples.push_back(v / 32768.0);
    const auto ours = dir / "ours.wav";
    ASSERT_EQ(GetParam().write(sound, ours), WavStatus{});
    const MonoSound from_us = read_ours(ours);
    // Fatal, because the loop below indexes both records and must not run with one shorter than
    // the other.
    ASSERT_EQ(from_us.samples.size(), from_peer.samples.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // For negative inputs the two encoders may pick different codes here: those files are
        // checked only through the decoding comparisons.
        if (values[i] >= 0) {
            ASSERT_EQ(from_us.samples[i], from_peer.samples[i]) << "v = " << values[i];
        }
    }
}

// 7 and 6 are the WAV format tags of mu-law and A-law. GoogleTest builds test names from the names
// given here, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Laws, G711Peer,
    testing::Values(Law{"mulaw", read_wav_mulaw_mono, write_wav_mulaw_mono, 7, SF_FORMAT_ULAW},
                    Law{"alaw", read_wav_alaw_mono, write_wav_alaw_mono, 6, SF_FORMAT_ALAW}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace subsynth
