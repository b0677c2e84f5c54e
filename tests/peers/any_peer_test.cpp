// The probe and the reader by encoding against files that other programs
// write: libsndfile (every subtype of the kit's encodings, plain and
// extensible, mono and stereo, several rates), FFmpeg (with its LIST chunk),
// SoX and Python's wave module. The samples are compared with each program's
// own decoding of its file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/sndfile_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/any.hpp"
#include "wavio/probe.hpp"

namespace subsynth {
namespace {

using test::TempDir;

// Interleaved 16-bit frames: a tone on the left, another an octave and a bit
// above on the right, so that a channel swap or a shifted frame shows.
std::vector<short> tone_frames(int frames, int channels) {
    std::vector<short> v;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            v.push_back(static_cast<short>(20000 * std::sin((0.031 + 0.067 * c) * i)));
        }
    }
    return v;
}

// What the reader by encoding decodes, as interleaved 16-bit values.
std::vector<short> our_frames(const std::filesystem::path& file, int channels, WavStatus& status) {
    std::vector<short> v;
    if (channels == 1) {
        MonoSound m;
        status = read_wav(m, file);
        return test::as_pcm16(m.samples);
    }
    StereoSound s;
    status = read_wav(s, file);
    const std::vector<short> left = test::as_pcm16(s.left);
    const std::vector<short> right = test::as_pcm16(s.right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        v.push_back(left[i]);
        v.push_back(right[i]);
    }
    return v;
}

// libsndfile's frames and decoded values of a file.
struct Peer {
    SF_INFO info{};
    std::vector<short> values;
};

Peer sndfile_read(const std::filesystem::path& file) {
    Peer peer;
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &peer.info);
    if (sf == nullptr) {
        ADD_FAILURE() << "libsndfile cannot open " << file << ": " << sf_strerror(nullptr);
        return peer;
    }
    peer.values.resize(static_cast<std::size_t>(peer.info.frames * peer.info.channels));
    EXPECT_EQ(sf_readf_short(sf, peer.values.data(), peer.info.frames), peer.info.frames);
    sf_close(sf);
    return peer;
}

bool sndfile_write(const std::filesystem::path& file, int format, int channels, int rate,
                   const std::vector<short>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (sf_format_check(&info) == 0) {
        return false;
    }
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
    if (sf == nullptr) {
        return false;
    }
    const auto n = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    EXPECT_EQ(sf_writef_short(sf, frames.data(), n), n);
    EXPECT_EQ(sf_close(sf), 0);
    return true;
}

struct Subtype {
    const char* name;
    int sf;
    Encoding encoding;
};

const Subtype subtypes[] = {
    {"pcm_u8", SF_FORMAT_PCM_U8, Encoding::pcm8},
    {"pcm_16", SF_FORMAT_PCM_16, Encoding::pcm16},
    {"ulaw", SF_FORMAT_ULAW, Encoding::mulaw},
    {"alaw", SF_FORMAT_ALAW, Encoding::alaw},
    {"ima_adpcm", SF_FORMAT_IMA_ADPCM, Encoding::ima_adpcm},
};

// The probe agrees with libsndfile's info and the reader with its samples.
// libsndfile counts an IMA ADPCM file's frames from its whole blocks and
// ignores the "fact" count, so it reports up to a block more than the file
// holds; the probe's count is the one that was written.
void expect_agreement(const std::filesystem::path& file, Encoding encoding, bool extensible,
                      int channels, int rate, int frames) {
    WavInfo info;
    ASSERT_EQ(probe_wav(info, file), WavStatus{}) << describe(info);
    const Peer peer = sndfile_read(file);
    EXPECT_EQ(info.encoding, encoding);
    EXPECT_EQ(info.extensible, extensible);
    EXPECT_EQ(info.channels, peer.info.channels);
    EXPECT_EQ(info.sample_rate, static_cast<std::uint32_t>(peer.info.samplerate));
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.sample_rate, static_cast<std::uint32_t>(rate));
    const auto peer_frames = static_cast<std::uint64_t>(peer.info.frames);
    if (encoding == Encoding::ima_adpcm) {
        // Blocks are whole: a writer may count the silence that completes the last.
        EXPECT_GE(info.frames, static_cast<std::uint64_t>(frames));
        EXPECT_LT(info.frames, static_cast<std::uint64_t>(frames) + info.samples_per_block);
        EXPECT_EQ(peer_frames, (info.frames + info.samples_per_block - 1) / info.samples_per_block *
                                   info.samples_per_block);
    } else {
        EXPECT_EQ(info.frames, static_cast<std::uint64_t>(frames));
        EXPECT_EQ(peer_frames, info.frames);
    }
    WavStatus status;
    const std::vector<short> ours = our_frames(file, channels, status);
    EXPECT_EQ(status, WavStatus{}) << describe(status);
    ASSERT_EQ(ours.size(), info.frames * info.channels);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), peer.values.begin()));
}

TEST(AnyPeer, ProbeAndReaderAgreeWithLibsndfileOnEverySubtype) {
    TempDir dir;
    for (const bool extensible : {false, true}) {
        for (const Subtype& t : subtypes) {
            for (const int channels : {1, 2}) {
                for (const int rate : {8000, 44100, 96000}) {
                    SCOPED_TRACE(std::string(t.name) + (extensible ? " WAVEX " : " WAV ") +
                                 std::to_string(channels) + " ch " + std::to_string(rate));
                    const auto file = dir / "peer.wav";
                    const int frames = 3001 + rate / 1000;
                    const int format = (extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | t.sf;
                    if (!sndfile_write(file, format, channels, rate,
                                       tone_frames(frames, channels))) {
                        // libsndfile writes no extensible IMA ADPCM: FFmpeg's is tested below.
                        EXPECT_TRUE(extensible && t.encoding == Encoding::ima_adpcm);
                        continue;
                    }
                    expect_agreement(file, t.encoding, extensible, channels, rate, frames);
                }
            }
        }
    }
}

// The writer by encoding, read back by libsndfile: every encoding in both
// channel layouts, among them the stereo G.711 and IMA ADPCM layouts that only
// write_wav() produces.
TEST(AnyPeer, LibsndfileReadsEveryEncodingWeWriteInBothLayouts) {
    TempDir dir;
    const int frames = 1517;
    const std::vector<short> values = tone_frames(frames, 2);
    StereoSound stereo{22050, 16, frames, {}, {}};
    for (std::size_t i = 0; i < values.size(); i += 2) {
        stereo.left.push_back(values[i] / 32768.0);
        stereo.right.push_back(values[i + 1] / 32768.0);
    }
    const MonoSound mono{22050, 16, frames, stereo.left};
    for (const Subtype& t : subtypes) {
        SCOPED_TRACE(t.name);
        const auto file = dir / "ours.wav";
        ASSERT_EQ(write_wav(mono, file, t.encoding), WavStatus{});
        expect_agreement(file, t.encoding, false, 1, 22050, frames);
        WavInfo info;
        EXPECT_EQ(probe_wav(info, file), WavStatus{});
        EXPECT_EQ(info.frames, static_cast<std::uint64_t>(frames));
        ASSERT_EQ(write_wav(stereo, file, t.encoding), WavStatus{});
        expect_agreement(file, t.encoding, false, 2, 22050, frames);
        EXPECT_EQ(probe_wav(info, file), WavStatus{});
        EXPECT_EQ(info.frames, static_cast<std::uint64_t>(frames));
    }
}

// Files libsndfile writes in encodings the kit does not decode: the probe
// names them and tells their block layout, and the reader refuses them.
TEST(AnyPeer, OtherEncodingsAreNamedAndRefused) {
    TempDir dir;
    struct Row {
        int format;
        int channels;
        const char* named;
    };
    const Row rows[] = {
        {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, "MS ADPCM stereo"},
        {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, "MS ADPCM mono"},
        {SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, "GSM 6.10 mono"},
        {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 3, "16-bit PCM, 3 channels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        const auto file = dir / "other.wav";
        ASSERT_TRUE(
            sndfile_write(file, row.format, row.channels, 8000, tone_frames(800, row.channels)));
        WavInfo info;
        ASSERT_TRUE(probe_wav(info, file).ok());
        EXPECT_EQ(describe(info), row.named);
        if (info.format_tag == 2) {
            // An MS ADPCM block: a 7-byte header per channel, whose two
            // samples are followed by two 4-bit codes a byte.
            EXPECT_EQ(info.samples_per_block,
                      (info.block_align - 7U * info.channels) * 2 / info.channels + 2);
        }
        MonoSound m;
        StereoSound s;
        EXPECT_EQ(read_wav(m, file).error, WavError::unsupported_encoding);
        EXPECT_EQ(read_wav(s, file).error, WavError::unsupported_encoding);
    }
}

// ------------------------------------------------------------ other programs

#ifdef SUBSYNTH_HAVE_TOOL_PEERS
constexpr bool have_tools = true;
#else
constexpr bool have_tools = false;
#endif

// Runs a shell command; true when it exits 0.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The interleaved 16-bit values a command writes to its standard output.
std::vector<short> s16_output(const std::string& command) {
    std::vector<short> v;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"),
                                                     pclose);
    if (!pipe) {
        return v;
    }
    std::array<unsigned char, 2> b{};
    while (std::fread(b.data(), 1, 2, pipe.get()) == 2) {
        v.push_back(static_cast<short>(b[0] | (b[1] << 8)));
    }
    return v;
}

struct ToolFile {
    const char* what;
    std::string make;  // writes the file $F
    // Decodes $F to 16-bit little-endian values on standard output; empty:
    // libsndfile decodes the file. FFmpeg's IMA ADPCM decoder forms each step's
    // difference by a multiplication rather than the standard's sum of shifted
    // steps, so its values stray from the standard's (by up to 49 in a tone);
    // libsndfile decodes by the standard.
    std::string decode;
    Encoding encoding;
    int channels;
};

void PrintTo(const ToolFile& row, std::ostream* os) { *os << row.what; }

std::string with_file(std::string command, const std::filesystem::path& file) {
    for (std::size_t at; (at = command.find("$F")) != std::string::npos;) {
        command.replace(at, 2, "'" + file.string() + "'");
    }
    return command;
}

class ToolPeer : public testing::TestWithParam<ToolFile> {};

TEST_P(ToolPeer, ReadsTheFileAsItsWriterDecodesIt) {
    if (!have_tools) {
        GTEST_SKIP() << "sox, ffmpeg or python3 is not installed";
    }
    const ToolFile& row = GetParam();
    TempDir dir;
    const auto file = dir / "tool.wav";
    ASSERT_TRUE(run(with_file(row.make, file))) << with_file(row.make, file);
    WavInfo info;
    ASSERT_EQ(probe_wav(info, file), WavStatus{});
    EXPECT_EQ(info.encoding, row.encoding) << describe(info);
    EXPECT_EQ(info.channels, row.channels);
    WavStatus status;
    const std::vector<short> ours = our_frames(file, row.channels, status);
    EXPECT_EQ(status, WavStatus{}) << describe(status);
    std::vector<short> theirs =
        row.decode.empty() ? sndfile_read(file).values : s16_output(with_file(row.decode, file));
    EXPECT_EQ(ours.size(), info.frames * info.channels);
    // A decoder may deliver the silence that completes the last IMA ADPCM
    // block, which the "fact" count leaves out.
    const std::size_t spare = theirs.size() - std::min(theirs.size(), ours.size());
    EXPECT_LT(spare,
              row.encoding == Encoding::ima_adpcm ? info.samples_per_block * info.channels : 1);
    theirs.resize(std::min(theirs.size(), ours.size()));
    EXPECT_EQ(ours, theirs);
}

const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
const std::string ffmpeg_decode = ffmpeg + "-i $F -f s16le -";
const std::string sox_decode = "sox $F -t raw -e signed -b 16 -";
std::string ffmpeg_make(const std::string& input, const std::string& codec) {
    return ffmpeg + "-f lavfi -i " + input + " -c:a " + codec + " $F";
}
std::string sox_make(const std::string& format, int channels) {
    return "sox -n -r 11025 -c " + std::to_string(channels) + " " + format +
           " $F synth 0.4 sine 440 sine 660";
}
std::string python_make(int width, int channels) {
    return "python3 -c \"import wave,math\nw=wave.open('$PY','wb')\nw.setnchannels(" +
           std::to_string(channels) + ")\nw.setsampwidth(" + std::to_string(width) +
           ")\nw.setframerate(16000)\nw.writeframes(bytes((i*7+i//9)%256 for i in range(" +
           std::to_string(width * channels * 999) + ")))\nw.close()\"";
}

std::vector<ToolFile> tool_files() {
    const std::string sine = "sine=f=440:r=44100:d=0.3";
    const std::string stereo =
        "\"sine=f=440:r=44100:d=0.3[a];sine=f=700:r=44100:d=0.3[b];"
        "[a][b]amerge=inputs=2\"";
    return {
        {"ffmpeg_ima_stereo", ffmpeg_make(stereo, "adpcm_ima_wav"), "", Encoding::ima_adpcm, 2},
        {"ffmpeg_ima_mono", ffmpeg_make(sine, "adpcm_ima_wav"), "", Encoding::ima_adpcm, 1},
        {"ffmpeg_pcm16_stereo_list", ffmpeg_make(stereo, "pcm_s16le"), ffmpeg_decode,
         Encoding::pcm16, 2},
        {"ffmpeg_pcm8_mono_list", ffmpeg_make(sine, "pcm_u8"), ffmpeg_decode, Encoding::pcm8, 1},
        {"ffmpeg_mulaw_stereo", ffmpeg_make(stereo, "pcm_mulaw"), ffmpeg_decode, Encoding::mulaw,
         2},
        {"ffmpeg_alaw_mono", ffmpeg_make(sine, "pcm_alaw"), ffmpeg_decode, Encoding::alaw, 1},
        {"sox_pcm16_stereo", sox_make("-e signed -b 16", 2), sox_decode, Encoding::pcm16, 2},
        {"sox_pcm8_mono", sox_make("-e unsigned -b 8", 1), sox_decode, Encoding::pcm8, 1},
        {"sox_mulaw_stereo", sox_make("-e u-law", 2), sox_decode, Encoding::mulaw, 2},
        {"sox_alaw_mono", sox_make("-e a-law", 1), sox_decode, Encoding::alaw, 1},
        {"sox_ima_mono", sox_make("-e ima-adpcm", 1), sox_decode, Encoding::ima_adpcm, 1},
        {"sox_ima_stereo", sox_make("-e ima-adpcm", 2), sox_decode, Encoding::ima_adpcm, 2},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ToolPeer, testing::ValuesIn(tool_files()),
                         [](const auto& p) { return std::string(p.param.what); });

// 96 kHz makes FFmpeg write an extensible IMA ADPCM file, whose extension
// holds the valid bits (4) where a plain one states samples per block: its
// 1024-byte blocks hold (1024 - 4) * 2 + 1 = 2041 samples. libsndfile does not
// open the extensible layout, so the same blocks behind a plain IMA ADPCM
// "fmt " (samples per block 2041) are its peer.
TEST(ToolPeerCount, FfmpegsExtensibleImaFileReadsEverySample) {
    if (!have_tools) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    const auto file = dir / "x.wav";
    ASSERT_TRUE(run(with_file(ffmpeg_make("sine=f=440:r=96000:d=0.5", "adpcm_ima_wav"), file)));
    WavInfo info;
    ASSERT_EQ(probe_wav(info, file), WavStatus{});
    EXPECT_TRUE(info.extensible);
    EXPECT_EQ(info.block_align, 1024);
    EXPECT_EQ(info.samples_per_block, 2041U);
    MonoSound m;
    ASSERT_EQ(read_wav(m, file), WavStatus{});
    // Every sample the "fact" chunk counts: FFmpeg's decoder delivers as many.
    EXPECT_EQ(static_cast<std::uint64_t>(m.length), info.stated_frames);
    EXPECT_EQ(s16_output(with_file(ffmpeg_decode, file)).size(), info.stated_frames);
    EXPECT_EQ(info.stated_frames % 2041, 0U);

    const std::vector<std::uint8_t> bytes = test::read_bytes(file);
    test::Bytes fmt_body =
        test::format_body(17, 96000, 96000 * 1024 / 2041, 1024, 4, {2, 0, 0xF9, 0x07});
    const test::Bytes data(
        bytes.begin() + static_cast<std::ptrdiff_t>(info.data_offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(info.data_offset + info.data_size));
    const auto plain = dir / "plain.wav";
    test::write_bytes(
        plain,
        test::riff_wave(
            {test::chunk("fmt ", fmt_body),
             test::chunk("fact", test::le32_body(static_cast<std::uint32_t>(info.stated_frames))),
             test::chunk("data", data)}));
    const Peer peer = sndfile_read(plain);
    ASSERT_EQ(peer.values.size(), static_cast<std::size_t>(m.length));
    EXPECT_EQ(test::as_pcm16(m.samples), peer.values);
}

// Python's wave module writes plain PCM with a 16-byte "fmt "; libsndfile decodes it.
TEST(PythonWavePeer, EveryWidthAndChannelCountAgreesWithLibsndfile) {
    if (!have_tools) {
        GTEST_SKIP() << "python3 is not installed";
    }
    TempDir dir;
    const auto file = dir / "py.wav";
    for (const int width : {1, 2}) {
        for (const int channels : {1, 2}) {
            std::string make = python_make(width, channels);
            make.replace(make.find("$PY"), 3, file.string());
            ASSERT_TRUE(run(make));
            expect_agreement(file, width == 1 ? Encoding::pcm8 : Encoding::pcm16, false, channels,
                             16000, 999);
        }
    }
}

}  // namespace
}  // namespace subsynth
