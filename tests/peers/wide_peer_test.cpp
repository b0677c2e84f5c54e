// The encodings wider than 16 bits (24- and 32-bit PCM, 32- and 64-bit float)
// against libsndfile, SoX and FFmpeg, both ways: their files read by the kit
// to exactly the values they decode, and the kit's files decoded by them to
// exactly the codes and floats the kit wrote. Samples are compared as doubles
// (libsndfile's own normalised doubles) or as the raw 32-bit integers and
// 64-bit floats the tools print, never through 16 bits.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "wavio/any.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/file_io.hpp"
#include "wavio/detail/header_writer.hpp"
#include "wavio/detail/stream_writer.hpp"
#include "wavio/probe.hpp"
#include "wavio/quantize.hpp"

namespace subsynth {
namespace {

using test::TempDir;

struct Wide {
    const char* name;
    Encoding encoding;
    int sf;            // libsndfile's subtype
    const char* sox;   // SoX's encoding options
    const char* lavc;  // FFmpeg's codec
    bool floating;
};

const Wide wides[] = {
    {"pcm24", Encoding::pcm24, SF_FORMAT_PCM_24, "-e signed -b 24", "pcm_s24le", false},
    {"pcm32", Encoding::pcm32, SF_FORMAT_PCM_32, "-e signed -b 32", "pcm_s32le", false},
    {"float32", Encoding::float32, SF_FORMAT_FLOAT, "-e floating-point -b 32", "pcm_f32le", true},
    {"float64", Encoding::float64, SF_FORMAT_DOUBLE, "-e floating-point -b 64", "pcm_f64le", true},
};

// Interleaved frames: a tone on the left, another on the right, every value
// of a fine grain so that a lost low bit shows; float files also go beyond
// full scale (to 1.5) and hold values no 24-bit code has.
std::vector<double> tone(int frames, int channels, bool beyond) {
    std::vector<double> v;
    const double level = beyond ? 1.5 : 0.9;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            v.push_back(level * std::sin((0.031 + 0.067 * c) * i) + 1e-9 * (i % 7));
        }
    }
    return v;
}

// What the reader by encoding decodes, interleaved.
std::vector<double> ours(const std::filesystem::path& file, int channels, WavStatus& status) {
    if (channels == 1) {
        MonoSound m;
        status = read_wav(m, file);
        return m.samples;
    }
    StereoSound s;
    status = read_wav(s, file);
    std::vector<double> v;
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        v.push_back(s.left[i]);
        v.push_back(s.right[i]);
    }
    return v;
}

// libsndfile's doubles: integer codes over 2^(bits - 1), floats as stored.
std::vector<double> sndfile_doubles(const std::filesystem::path& file, SF_INFO& info) {
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        ADD_FAILURE() << "libsndfile cannot open " << file << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<double> v(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_double(sf, v.data(), info.frames), info.frames);
    sf_close(sf);
    return v;
}

void sndfile_write(const std::filesystem::path& file, int format, int channels,
                   const std::vector<double>& v) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    const auto n = static_cast<sf_count_t>(v.size()) / channels;
    EXPECT_EQ(sf_writef_double(sf, v.data(), n), n);
    EXPECT_EQ(sf_close(sf), 0);
}

// The kit's file of interleaved `v`.
WavStatus write_ours(const std::filesystem::path& file, Encoding encoding, int channels,
                     const std::vector<double>& v) {
    if (channels == 1) {
        return write_wav(MonoSound{48000, 0, static_cast<std::int32_t>(v.size()), v}, file,
                         encoding);
    }
    StereoSound s{48000, 0, static_cast<std::int32_t>(v.size() / 2), {}, {}};
    for (std::size_t i = 0; i < v.size(); i += 2) {
        s.left.push_back(v[i]);
        s.right.push_back(v[i + 1]);
    }
    return write_wav(s, file, encoding);
}

// What the kit's writer stores for a sample, as the double it reads back as.
double stored(Encoding encoding, double s) {
    switch (encoding) {
    case Encoding::pcm24: return decode_pcm24(quantize_pcm24(s));
    case Encoding::pcm32: return decode_pcm32(quantize_pcm32(s));
    case Encoding::float32: return to_float32(s);
    default: return s;
    }
}

TEST(WidePeer, TheKitReadsLibsndfilesFilesToItsOwnDoubles) {
    TempDir dir;
    const auto file = dir / "peer.wav";
    for (const Wide& w : wides) {
        for (const int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(std::string(w.name) +
                             (container == SF_FORMAT_WAV ? " WAV " : " WAVEX ") +
                             std::to_string(channels));
                sndfile_write(file, container | w.sf, channels, tone(2001, channels, w.floating));
                SF_INFO info{};
                const std::vector<double> theirs = sndfile_doubles(file, info);
                WavInfo probed;
                ASSERT_EQ(probe_wav(probed, file), WavStatus{});
                EXPECT_EQ(probed.encoding, w.encoding) << describe(probed);
                EXPECT_EQ(probed.extensible, container == SF_FORMAT_WAVEX);
                EXPECT_EQ(probed.frames, 2001U);
                WavStatus status;
                EXPECT_EQ(ours(file, channels, status), theirs);
                EXPECT_EQ(status, WavStatus{});
            }
        }
    }
}

TEST(WidePeer, LibsndfileReadsTheKitsFilesToExactlyWhatWasWritten) {
    TempDir dir;
    const auto file = dir / "ours.wav";
    for (const Wide& w : wides) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(channels));
            const std::vector<double> v = tone(1999, channels, w.floating);
            ASSERT_EQ(write_ours(file, w.encoding, channels, v), WavStatus{});
            SF_INFO info{};
            const std::vector<double> theirs = sndfile_doubles(file, info);
            EXPECT_EQ(info.format, SF_FORMAT_WAVEX | w.sf);
            ASSERT_EQ(theirs.size(), v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                ASSERT_EQ(theirs[i], stored(w.encoding, v[i])) << i;
            }
            if (w.floating) {
                EXPECT_GT(*std::max_element(theirs.begin(), theirs.end()), 1.4);  // not clipped
            }
        }
    }
}

// ------------------------------------------------------------ SoX and FFmpeg

#ifdef SUBSYNTH_HAVE_TOOL_PEERS
constexpr bool have_tools = true;
#else
constexpr bool have_tools = false;
#endif

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The raw little-endian values a command prints: 32-bit signed integers as
// codes over 2^31, or 64-bit floats, as doubles.
std::vector<double> raw_output(const std::string& command, bool floating) {
    std::vector<double> v;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"),
                                                     pclose);
    if (!pipe) {
        return v;
    }
    std::array<unsigned char, 8> b{};
    const std::size_t width = floating ? 8 : 4;
    while (std::fread(b.data(), 1, width, pipe.get()) == width) {
        std::uint64_t u = 0;
        for (std::size_t i = 0; i < width; ++i) {
            u |= std::uint64_t{b[i]} << (8 * i);
        }
        v.push_back(floating ? std::bit_cast<double>(u)
                             : static_cast<std::int32_t>(static_cast<std::uint32_t>(u)) * 0x1p-31);
    }
    return v;
}

std::string quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

std::string sox_decode(const Wide& w, const std::filesystem::path& file) {
    return "sox " + quoted(file) + " -t raw " +
           (w.floating ? "-e floating-point -b 64" : "-e signed -b 32") + " -";
}
const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
std::string ffmpeg_decode(const Wide& w, const std::filesystem::path& file) {
    return ffmpeg + "-i " + quoted(file) + (w.floating ? " -f f64le -" : " -f s32le -");
}

// SoX carries every sample as a 32-bit integer code over 2^31: the floats it
// decodes are the stored floats on that grid, a 64-bit float rounded to the
// nearest code (halves away from 0), a 32-bit one cut towards 0.
std::vector<double> on_sox_grid(std::vector<double> v, Encoding encoding) {
    for (double& s : v) {
        s = (encoding == Encoding::float32 ? std::trunc(s * 0x1p31) : std::round(s * 0x1p31)) *
            0x1p-31;
    }
    return v;
}

TEST(WidePeer, SoxAndFfmpegDecodeTheKitsFilesToExactlyWhatWasWritten) {
    if (!have_tools) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    TempDir dir;
    const auto file = dir / "ours.wav";
    for (const Wide& w : wides) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(channels));
            // SoX carries samples as 32-bit integers, so it clips what lies
            // beyond full scale: its file stays within.
            for (const bool beyond : {false, true}) {
                const std::vector<double> v = tone(1501, channels, w.floating && beyond);
                ASSERT_EQ(write_ours(file, w.encoding, channels, v), WavStatus{});
                std::vector<double> expected;
                for (const double s : v) expected.push_back(stored(w.encoding, s));
                if (!beyond) {
                    EXPECT_EQ(raw_output(sox_decode(w, file), w.floating),
                              w.floating ? on_sox_grid(expected, w.encoding) : expected)
                        << "SoX";
                }
                EXPECT_EQ(raw_output(ffmpeg_decode(w, file), w.floating), expected) << "FFmpeg";
            }
        }
    }
}

TEST(WidePeer, TheKitReadsSoxsAndFfmpegsFilesAsTheyDecodeThem) {
    if (!have_tools) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    TempDir dir;
    const auto file = dir / "tool.wav";
    for (const Wide& w : wides) {
        for (const int channels : {1, 2}) {
            const std::string sox_make = "sox -n -r 22050 -c " + std::to_string(channels) + " " +
                                         w.sox + " " + quoted(file) +
                                         " synth 0.2 sine 440 sine 660 vol 0.9";
            const std::string layout = channels == 1 ? "mono" : "stereo";
            const std::string ffmpeg_make = ffmpeg +
                                            "-f lavfi -i \"sine=f=440:r=44100:d=0.2,volume=1.7,"
                                            "aformat=channel_layouts=" +
                                            layout + "\" -c:a " + w.lavc + " " + quoted(file);
            for (const auto& [make, decode] : {std::pair{sox_make, sox_decode(w, file)},
                                               std::pair{ffmpeg_make, ffmpeg_decode(w, file)}}) {
                SCOPED_TRACE(make);
                ASSERT_TRUE(run(make));
                WavInfo probed;
                ASSERT_EQ(probe_wav(probed, file), WavStatus{});
                EXPECT_EQ(probed.encoding, w.encoding) << describe(probed);
                WavStatus status;
                const std::vector<double> read = ours(file, channels, status);
                EXPECT_EQ(status, WavStatus{});
                EXPECT_FALSE(read.empty());
                EXPECT_EQ(read, raw_output(decode, w.floating));
            }
        }
    }
}

// A file that FFmpeg streams into a pipe states no size (0xFFFFFFFF): read
// from a pipe it runs to the end of the data, exactly as FFmpeg decodes it;
// kept in a regular file, the stated size is taken as it is (and the file
// reads as truncated, which it is).
TEST(WidePeer, AStreamFromFfmpegsPipeIsReadToItsEnd) {
    if (!have_tools) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    const auto kept = dir / "kept.wav";
    ASSERT_TRUE(run("(" + ffmpeg +
                    "-f lavfi -i sine=f=440:r=8000:d=0.5 -c:a pcm_f32le -f wav - > " +
                    quoted(kept) + ")"));
    const std::vector<double> theirs =
        raw_output(ffmpeg + "-i " + quoted(kept) + " -f f64le -", true);
    ASSERT_EQ(theirs.size(), 4000U);
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("cat " + quoted(kept)).c_str(), "r"),
                                                     pclose);
    ASSERT_TRUE(pipe);
    MonoSound m;
    EXPECT_EQ(read_wav(m, "/dev/fd/" + std::to_string(fileno(pipe.get()))), WavStatus{});
    EXPECT_EQ(m.samples, theirs);
    EXPECT_EQ(read_wav(m, kept), WavStatus{WavError::truncated});
    EXPECT_EQ(m.samples, theirs);
}

// RF64, both ways: FFmpeg's file (-rf64 always) read as FFmpeg decodes it,
// and the header the stream writer states for data beyond 4 GiB, written here
// in front of a short tone, read by libsndfile and FFmpeg as the kit reads it.
TEST(WidePeer, Rf64FilesReadAlikeEitherWay) {
    if (!have_tools) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    const auto theirs = dir / "theirs.wav";
    ASSERT_TRUE(run(ffmpeg + "-f lavfi -i sine=f=440:r=8000:d=0.3 -c:a pcm_f32le -rf64 always " +
                    quoted(theirs)));
    WavInfo probed;
    ASSERT_EQ(probe_wav(probed, theirs), WavStatus{});
    EXPECT_TRUE(probed.rf64);
    EXPECT_EQ(probed.frames, 2400U);
    MonoSound m;
    ASSERT_EQ(read_wav(m, theirs), WavStatus{});
    EXPECT_EQ(m.samples, raw_output(ffmpeg + "-i " + quoted(theirs) + " -f f64le -", true));

    for (const Wide& w : wides) {
        SCOPED_TRACE(w.name);
        const std::vector<double> v = tone(1200, 2, false);
        const codec::Codec& steps = codec::codec_of(w.encoding);
        riff::WaveHeader header;
        ASSERT_EQ(codec::plan_write(steps, 8000, 2, 1200, header), WavStatus{});
        header.rf64 = true;
        const auto file = dir / "ours.wav";
        {
            riff::FileWriter out;
            ASSERT_EQ(out.open(file), WavStatus{});
            riff::write_wave_header(out, header);
            std::vector<double> left;
            std::vector<double> right;
            for (std::size_t i = 0; i < v.size(); i += 2) {
                left.push_back(v[i]);
                right.push_back(v[i + 1]);
            }
            const std::array<std::span<const double>, 2> channels{left, right};
            codec::EncodeState state;
            const auto bytes = static_cast<std::size_t>(header.data_size);
            steps.encode(state, channels, std::span(out.space(bytes), bytes));
            ASSERT_EQ(out.close(), WavStatus{});
        }
        ASSERT_EQ(probe_wav(probed, file), WavStatus{});
        EXPECT_TRUE(probed.rf64);
        WavStatus status;
        const std::vector<double> read = ours(dir / "ours.wav", 2, status);
        ASSERT_EQ(status, WavStatus{});
        SF_INFO info{};
        EXPECT_EQ(sndfile_doubles(file, info), read);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(raw_output(ffmpeg_decode(w, file), w.floating), read);
    }
}

}  // namespace
}  // namespace subsynth
