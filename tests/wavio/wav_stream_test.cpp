// The streams against the records: for every encoding and layout and a table
// of run sizes (1 frame, an IMA ADPCM block and its neighbours, an output
// buffer, a million), streamed reading gives the record reader's samples and
// status, and streamed writing the record writer's bytes. Then the faults of a
// stream, copies from one stream into another against the same copy through
// doubles, and a sparse file of more frames than a record can count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/doubles_copy.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/any.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/file_io.hpp"
#include "wavio/detail/header_writer.hpp"
#include "wavio/detail/stream_writer.hpp"
#include "wavio/stream.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_bytes;
using test::TempDir;
using Channels = std::vector<std::vector<double>>;

// 3 IMA ADPCM blocks and a part, past 65536 bytes of 16-bit stereo data and
// never a multiple of a run size of the table below.
constexpr std::size_t frames = 17 * 1024 + 3;

std::vector<double> tone(double hz, double level) {
    std::vector<double> s(frames);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = level * std::sin(hz * static_cast<double>(i) / 8000.0);
    }
    return s;
}

// What a record read delivers: its status and arrays.
struct Read {
    WavStatus status;
    Channels arrays;
};

// An encoding and layout, with its record writer and reader.
struct Layout {
    const char* name;
    Encoding encoding;
    std::size_t channels;
    std::function<WavStatus(const Channels&, const fs::path&)> write;
    std::function<Read(const fs::path&)> read;
};

template <class Write, class Read_>
Layout mono(const char* name, Encoding encoding, Write write, Read_ read) {
    return {name, encoding, 1,
            [=](const Channels& c, const fs::path& p) {
                return write(MonoSound{8000, 16, static_cast<std::int32_t>(c[0].size()), c[0]}, p);
            },
            [=](const fs::path& p) {
                MonoSound s;
                const WavStatus status = read(s, p);
                return Read{status, {s.samples}};
            }};
}

template <class Write, class Read_>
Layout stereo(const char* name, Encoding encoding, Write write, Read_ read) {
    return {name, encoding, 2,
            [=](const Channels& c, const fs::path& p) {
                return write(
                    StereoSound{8000, 16, static_cast<std::int32_t>(c[0].size()), c[0], c[1]}, p);
            },
            [=](const fs::path& p) {
                StereoSound s;
                const WavStatus status = read(s, p);
                return Read{status, {s.left, s.right}};
            }};
}

// The stereo layouts that only the writer by encoding writes.
template <Encoding E>
WavStatus by_encoding(const StereoSound& sound, const fs::path& p) {
    return write_wav(sound, p, E);
}
WavStatus read_by_encoding(StereoSound& sound, const fs::path& p) { return read_wav(sound, p); }

const Layout layouts[] = {
    mono("pcm8 mono", Encoding::pcm8, write_wav_pcm8_mono, read_wav_pcm8_mono),
    stereo("pcm8 stereo", Encoding::pcm8, write_wav_pcm8_stereo, read_wav_pcm8_stereo),
    mono("pcm16 mono", Encoding::pcm16, write_wav_pcm16_mono, read_wav_pcm16_mono),
    stereo("pcm16 stereo", Encoding::pcm16, write_wav_pcm16_stereo, read_wav_pcm16_stereo),
    mono("mu-law", Encoding::mulaw, write_wav_mulaw_mono, read_wav_mulaw_mono),
    mono("A-law", Encoding::alaw, write_wav_alaw_mono, read_wav_alaw_mono),
    mono("IMA ADPCM", Encoding::ima_adpcm, write_wav_ima_adpcm_mono, read_wav_ima_adpcm_mono),
    stereo("mu-law stereo", Encoding::mulaw, by_encoding<Encoding::mulaw>, read_by_encoding),
    stereo("A-law stereo", Encoding::alaw, by_encoding<Encoding::alaw>, read_by_encoding),
    stereo("IMA ADPCM stereo", Encoding::ima_adpcm, by_encoding<Encoding::ima_adpcm>,
           read_by_encoding),
};

// Run sizes: a frame, around an IMA ADPCM block of 505, a typical buffer, an
// output buffer's worth and more than any file here holds.
constexpr std::size_t runs[] = {1, 2, 504, 505, 506, 4096, 65537, 1000000};

Channels signal(std::size_t channels) {
    Channels c{tone(440.0, 0.8)};
    if (channels == 2) {
        c.push_back(tone(660.0, 0.5));
    }
    return c;
}

// Reads the whole file by stream in runs of `run` frames. Every read but the
// last fills its run; the last one's status is the stream's.
Read stream_read(const fs::path& p, std::size_t channels, std::size_t run) {
    WavStreamReader in;
    Read got{in.open(p), Channels(channels)};
    if (!got.status.has_samples()) {
        return got;
    }
    Channels block(channels, std::vector<double>(run, 9.0));
    while (!in.at_end()) {
        std::size_t n = 0;
        got.status = channels == 1 ? in.read(block[0], n) : in.read(block[0], block[1], n);
        for (std::size_t c = 0; c < channels; ++c) {
            got.arrays[c].insert(got.arrays[c].end(), block[c].begin(),
                                 block[c].begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_TRUE(n == run || in.at_end()) << "a read short of its run before the end";
    }
    return got;
}

WavStatus stream_write(const fs::path& p, const Layout& layout, const Channels& c,
                       std::size_t run) {
    WavStreamWriter out;
    if (WavStatus s = out.open(p, layout.encoding, layout.channels, 8000, c[0].size()); !s.ok()) {
        return s;
    }
    for (std::size_t first = 0; first < c[0].size(); first += run) {
        const std::size_t n = std::min(run, c[0].size() - first);
        const std::span<const double> left = std::span(c[0]).subspan(first, n);
        const WavStatus s = layout.channels == 1
                                ? out.write(left)
                                : out.write(left, std::span(c[1]).subspan(first, n));
        if (!s.ok()) {
            return s;
        }
    }
    return out.close();
}

TEST(WavStream, ReadsEveryFileAsTheRecordReaderInRunsOfAnySize) {
    for (const Layout& layout : layouts) {
        const TempDir dir;
        ASSERT_TRUE(layout.write(signal(layout.channels), dir / "whole.wav").ok());
        // Cut within the data: in the middle of an IMA ADPCM block, of a frame.
        std::vector<std::uint8_t> bytes = read_bytes(dir / "whole.wav");
        bytes.resize(bytes.size() - 300);
        test::write_bytes(dir / "cut.wav", bytes);
        for (const char* file : {"whole.wav", "cut.wav"}) {
            const Read record = layout.read(dir / file);
            ASSERT_TRUE(record.status.has_samples()) << layout.name << " " << file;
            for (const std::size_t run : runs) {
                SCOPED_TRACE(std::string(layout.name) + " " + file + " in runs of " +
                             std::to_string(run));
                const Read streamed = stream_read(dir / file, layout.channels, run);
                EXPECT_EQ(streamed.status, record.status);
                EXPECT_TRUE(streamed.arrays == record.arrays);
            }
        }
    }
}

TEST(WavStream, WritesTheRecordWritersBytesInRunsOfAnySize) {
    for (const Layout& layout : layouts) {
        const TempDir dir;
        const Channels c = signal(layout.channels);
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, frames}) {
            Channels part = c;
            for (std::vector<double>& channel : part) {
                channel.resize(length);
            }
            ASSERT_TRUE(layout.write(part, dir / "record.wav").ok());
            const std::vector<std::uint8_t> expected = read_bytes(dir / "record.wav");
            for (const std::size_t run : runs) {
                SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(length) +
                             " frames in runs of " + std::to_string(run));
                EXPECT_EQ(stream_write(dir / "streamed.wav", layout, part, run), WavStatus{});
                EXPECT_TRUE(read_bytes(dir / "streamed.wav") == expected);
            }
        }
    }
}

TEST(WavStream, InfoTellsWhatTheFileHolds) {
    const TempDir dir;
    ASSERT_TRUE(layouts[3].write(signal(2), dir / "stereo.wav").ok());
    WavStreamReader in;
    ASSERT_EQ(in.open(dir / "stereo.wav"), WavStatus{});
    EXPECT_EQ(in.info().encoding, Encoding::pcm16);
    EXPECT_EQ(in.info().channels, 2);
    EXPECT_EQ(in.info().sample_rate, 8000U);
    EXPECT_EQ(in.info().frames, frames);
}

// Every fault of a stream, each in its own row.
struct Fault {
    const char* name;
    std::function<WavStatus(const TempDir&)> run;
    WavStatus status;
};

const std::vector<double> some(1000, 0.25);

const Fault faults[] = {
    {"a read after the end",
     [](const TempDir& dir) {
         EXPECT_TRUE(write_wav_pcm16_mono({8000, 16, 1000, some}, dir / "a.wav").ok());
         WavStreamReader in;
         EXPECT_EQ(in.open(dir / "a.wav"), WavStatus{});
         std::vector<double> block(1000);
         std::size_t n = 0;
         EXPECT_EQ(in.read(block, n), WavStatus{});
         EXPECT_EQ(n, 1000U);
         EXPECT_TRUE(in.at_end());
         const WavStatus after = in.read(block, n);
         EXPECT_EQ(n, 0U);
         return after;
     },
     {WavError::past_end}},
    {"a read on a reader never opened",
     [](const TempDir&) {
         WavStreamReader in;
         std::vector<double> block(10);
         std::size_t n = 0;
         return in.read(block, n);
     },
     {WavError::past_end}},
    {"a mono read of a stereo file",
     [](const TempDir& dir) {
         EXPECT_TRUE(write_wav_pcm8_stereo({8000, 8, 1000, some, some}, dir / "s.wav").ok());
         WavStreamReader in;
         EXPECT_EQ(in.open(dir / "s.wav"), WavStatus{});
         std::vector<double> block(10);
         std::size_t n = 0;
         return in.read(block, n);
     },
     {WavError::channel_mismatch}},
    {"an IMA ADPCM block with a step index above 88",
     [](const TempDir& dir) {
         EXPECT_TRUE(write_wav_ima_adpcm_mono({8000, 16, 1000, some}, dir / "i.wav").ok());
         std::vector<std::uint8_t> bytes = read_bytes(dir / "i.wav");
         bytes.at(60 + 256 + 2) = 89;  // the second block's step index
         test::write_bytes(dir / "i.wav", bytes);
         WavStreamReader in;
         EXPECT_EQ(in.open(dir / "i.wav"), WavStatus{});
         std::vector<double> block(505);
         std::size_t n = 0;
         EXPECT_EQ(in.read(block, n), WavStatus{});  // the first block is sound
         const WavStatus bad = in.read(block, n);
         EXPECT_EQ(n, 0U);
         EXPECT_TRUE(in.at_end());
         return bad;
     },
     {WavError::bad_step_index}},
    {"a file of another encoding: 48-bit PCM",
     [](const TempDir& dir) {
         test::write_bytes(
             dir / "48.wav",
             test::riff_wave({test::chunk("fmt ", test::format_body(1, 8000, 48000, 6, 48)),
                              test::chunk("data", test::Bytes(60))}));
         WavStreamReader in;
         const WavStatus status = in.open(dir / "48.wav");
         EXPECT_EQ(in.info().bits_per_sample, 48);  // still told
         EXPECT_TRUE(in.at_end());
         return status;
     },
     {WavError::unsupported_encoding}},
    {"a writer closed before its declared frames came",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::pcm16, 1, 8000, 1001), WavStatus{});
         EXPECT_EQ(out.write(some), WavStatus{});
         EXPECT_EQ(out.frames_left(), 1U);
         return out.close();
     },
     {WavError::frame_count_mismatch}},
    {"a writer handed more than its declared frames",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::ima_adpcm, 1, 8000, 999), WavStatus{});
         EXPECT_EQ(out.write(some), WavStatus{WavError::frame_count_mismatch});
         EXPECT_EQ(out.write(std::span(some).first(999)),
                   WavStatus{WavError::frame_count_mismatch});
         return out.close();
     },
     {WavError::frame_count_mismatch}},
    {"a writer dropped without a close, its frames all written",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::mulaw, 1, 8000, 1000), WavStatus{});
         return out.write(some);
     },
     {}},
    {"a NaN handed to a writer",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::pcm16, 1, 8000, 3000), WavStatus{});
         EXPECT_EQ(out.write(some), WavStatus{});
         std::vector<double> bad = some;
         bad[500] = std::numeric_limits<double>::quiet_NaN();
         EXPECT_EQ(out.write(bad), WavStatus{WavError::non_finite});
         EXPECT_EQ(out.write(some), WavStatus{WavError::non_finite});  // and at every call after
         return out.close();
     },
     {WavError::non_finite}},
    {"an infinity in the right channel of an IMA ADPCM block still to fill",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::ima_adpcm, 2, 8000, 1010), WavStatus{});
         EXPECT_EQ(out.write(std::span(some).first(10), std::span(some).first(10)), WavStatus{});
         std::vector<double> bad(10, 0.25);
         bad[3] = -std::numeric_limits<double>::infinity();
         EXPECT_EQ(out.write(std::span(some).first(10), bad), WavStatus{WavError::non_finite});
         return out.close();
     },
     {WavError::non_finite}},
    {"a sample beyond the largest float in a 32-bit float file",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::float32, 1, 8000, 1001), WavStatus{});
         // The largest double that rounds to a finite float is taken.
         const std::vector<double> largest{std::nextafter(3.4028234663852886e38 + 0x1p103, 0.0)};
         EXPECT_EQ(out.write(largest), WavStatus{});
         std::vector<double> bad = some;
         bad[999] = 3.4028234663852886e38 + 0x1p103;
         return out.write(bad);
     },
     {WavError::non_finite}},
    {"a writer of another encoding",
     [](const TempDir& dir) {
         WavStreamWriter out;
         return out.open(dir / "w.wav", Encoding::other, 1, 8000, 1000);
     },
     {WavError::unsupported_encoding}},
    {"a writer of three channels",
     [](const TempDir& dir) {
         WavStreamWriter out;
         return out.open(dir / "w.wav", Encoding::mulaw, 3, 8000, 1000);
     },
     {WavError::channel_mismatch}},
    {"channels of two sizes",
     [](const TempDir& dir) {
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::pcm8, 2, 8000, 1000), WavStatus{});
         return out.write(some, std::span(some).first(999));
     },
     {WavError::channel_mismatch}},
    {"more IMA ADPCM frames than a fact count holds",
     [](const TempDir& dir) {
         WavStreamWriter out;
         return out.open(dir / "w.wav", Encoding::ima_adpcm, 1, 8000, 0x100000000ULL);
     },
     {WavError::too_large}},
    {"a copy from a reader at its end",
     [](const TempDir& dir) {
         EXPECT_TRUE(write_wav_pcm16_mono({8000, 16, 1000, some}, dir / "a.wav").ok());
         WavStreamReader in;
         EXPECT_EQ(in.open(dir / "a.wav"), WavStatus{});
         WavStreamWriter out;
         EXPECT_EQ(out.open(dir / "w.wav", Encoding::pcm8, 1, 8000, 1000), WavStatus{});
         EXPECT_EQ(copy_frames(in, out), CopyStatus{});
         return copy_frames(in, out).read;
     },
     {WavError::past_end}},
    {"a copy into a writer never opened",
     [](const TempDir& dir) {
         EXPECT_TRUE(write_wav_pcm16_mono({8000, 16, 1000, some}, dir / "a.wav").ok());
         WavStreamReader in;
         EXPECT_EQ(in.open(dir / "a.wav"), WavStatus{});
         WavStreamWriter out;
         return copy_frames(in, out).write;
     },
     {WavError::past_end}},
    {"a full disk",
     [](const TempDir&) {
         WavStreamWriter out;
         EXPECT_EQ(out.open("/dev/full", Encoding::pcm16, 1, 8000, 100000), WavStatus{});
         const std::vector<double> more(100000, 0.5);
         // 200 kB: the output buffer has been flushed, and refused, by now.
         EXPECT_EQ(out.write(more), (WavStatus{WavError::write_failed, ENOSPC}));
         return out.close();
     },
     {WavError::write_failed, ENOSPC}},
};

TEST(WavStream, EveryFaultIsReportedAndLeavesNoFileLookingComplete) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const TempDir dir;
        EXPECT_EQ(fault.run(dir), fault.status);
        // Whatever was written is gone with its temporary.
        EXPECT_FALSE(fs::exists(dir / "w.wav"));
        for (const std::string& name : names_in(dir.path())) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }
}

TEST(WavStream, AFailedWriteLeavesTheFileItReplacesAsItWas) {
    const TempDir dir;
    ASSERT_TRUE(write_wav_pcm16_mono({8000, 16, 1000, some}, dir / "old.wav").ok());
    const std::vector<std::uint8_t> old = read_bytes(dir / "old.wav");
    WavStreamWriter out;
    ASSERT_EQ(out.open(dir / "old.wav", Encoding::pcm16, 1, 8000, 2000), WavStatus{});
    EXPECT_EQ(out.write(some), WavStatus{});
    EXPECT_EQ(out.close(), WavStatus{WavError::frame_count_mismatch});
    EXPECT_TRUE(read_bytes(dir / "old.wav") == old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.wav"});
}

// A FIFO has no temporary to abandon: what a reader takes from one after an
// early close is a file that says it is truncated, never a complete one.
TEST(WavStream, AnEarlyCloseOnAFifoLeavesAFileThatReadsTruncated) {
    const TempDir dir;
    const fs::path fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<double> many(100000, 0.25);
    std::thread writer([&] {
        WavStreamWriter out;
        EXPECT_EQ(out.open(fifo, Encoding::pcm16, 1, 8000, 300000), WavStatus{});
        EXPECT_EQ(out.write(many), WavStatus{});
        EXPECT_EQ(out.close(), WavStatus{WavError::frame_count_mismatch});
    });
    MonoSound sound;
    const WavStatus status = read_wav_pcm16_mono(sound, fifo);
    writer.join();
    EXPECT_EQ(status, WavStatus{WavError::truncated});
    EXPECT_LT(sound.length, 100000);
}

// ------------------------------------------------------------ copy_frames

// What a copy left: the copy's statuses, the writer's close and the file.
struct Copied {
    CopyStatus copy;
    WavStatus close;
    std::vector<std::uint8_t> bytes;
};

// Opens both streams for a copy of `in` into `out` as `encoding` with
// `channels` channels, runs `copy` and closes the writer.
template <class Copy>
Copied copy_file(const fs::path& in, const fs::path& out, Encoding encoding, std::size_t channels,
                 Copy copy) {
    WavStreamReader reader;
    WavStreamWriter writer;
    Copied got;
    EXPECT_TRUE(reader.open(in).has_samples());
    EXPECT_EQ(writer.open(out, encoding, channels, 8000, reader.info().frames), WavStatus{});
    got.copy = copy(reader, writer, channels);
    got.close = writer.close();
    got.bytes = read_bytes(out);
    return got;
}

CopyStatus copy_through_library(WavStreamReader& in, WavStreamWriter& out, std::size_t /*to*/) {
    return copy_frames(in, out);
}

// The kit's encodings with the "fmt " fields of a file of every code; IMA
// ADPCM (no width) is coded from the 16-bit file by the library.
struct Coding {
    Encoding encoding;
    std::uint16_t tag;
    std::uint16_t width;
};
const Coding codings[] = {{Encoding::pcm8, 1, 1},
                          {Encoding::pcm16, 1, 2},
                          {Encoding::mulaw, 7, 1},
                          {Encoding::alaw, 6, 1},
                          {Encoding::ima_adpcm, 17, 0}};

// Every 16-bit code and three more: samples enough for a copy to make a table
// of every 16-bit code, and runs of four codes leave a rest.
constexpr std::size_t every_code_frames = 65536 + 3;

// A file whose channels each hold every code of the encoding (the right one
// in another order).
void write_every_code(const fs::path& p, const Coding& c, std::size_t channels) {
    if (c.width == 0) {
        write_every_code(p, codings[1], channels);
        StereoSound stereo;
        MonoSound mono;
        ASSERT_TRUE(channels == 1 ? read_wav(mono, p).ok() : read_wav(stereo, p).ok());
        ASSERT_TRUE(channels == 1 ? write_wav(mono, p, c.encoding).ok()
                                  : write_wav(stereo, p, c.encoding).ok());
        return;
    }
    test::Bytes data;
    for (std::size_t i = 0; i < every_code_frames; ++i) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::size_t code = channel == 0 ? i : i * 40503;  // odd: a permutation
            for (std::size_t b = 0; b < c.width; ++b) {
                data.push_back(static_cast<std::uint8_t>(code >> (8 * b)));
            }
        }
    }
    const auto align = static_cast<std::uint16_t>(c.width * channels);
    const test::Bytes format = test::format_body(c.tag, 8000, 8000U * align, align, 8 * c.width, {},
                                                 static_cast<std::uint16_t>(channels));
    test::write_bytes(p, test::riff_wave({test::chunk("fmt ", format), test::chunk("data", data)}));
}

// Every input encoding and layout into every output encoding with the same,
// one channel more and one fewer, the file whole and cut within its last
// frame: the copy, through code tables wherever both sides code each sample
// on its own, ends as the doubles do and writes the same bytes.
TEST(CopyFrames, WritesTheBytesAndStatusesOfTheDoublesForEveryPair) {
    const TempDir dir;
    for (const Coding& from : codings) {
        for (const std::size_t channels : {1, 2}) {
            ASSERT_NO_FATAL_FAILURE(write_every_code(dir / "whole.wav", from, channels));
            std::vector<std::uint8_t> cut = read_bytes(dir / "whole.wav");
            cut.resize(cut.size() - 3);
            test::write_bytes(dir / "cut.wav", cut);
            for (const Coding& to : codings) {
                for (const std::size_t out_channels : {1, 2}) {
                    for (const char* file : {"whole.wav", "cut.wav"}) {
                        SCOPED_TRACE(std::string(encoding_name(from.encoding)) + " " +
                                     std::to_string(channels) + " into " +
                                     encoding_name(to.encoding) + " " +
                                     std::to_string(out_channels) + ", " + file);
                        const Copied doubles =
                            copy_file(dir / file, dir / "doubles.wav", to.encoding, out_channels,
                                      test::copy_through_doubles);
                        const Copied copied = copy_file(dir / file, dir / "copied.wav", to.encoding,
                                                        out_channels, copy_through_library);
                        EXPECT_EQ(copied.copy, doubles.copy);
                        EXPECT_EQ(copied.close, doubles.close);
                        EXPECT_EQ(copied.close, WavStatus{});
                        EXPECT_TRUE(copied.bytes == doubles.bytes);
                    }
                }
            }
        }
    }
}

// A copy that reports its progress writes the same bytes, and tells rising
// counts of frames written that end at the whole file, through tables and
// through doubles alike.
TEST(CopyFrames, TellsItsProgressAndWritesTheSameBytes) {
    const TempDir dir;
    for (const Coding& from : codings) {
        for (const std::size_t channels : {1, 2}) {
            ASSERT_NO_FATAL_FAILURE(write_every_code(dir / "in.wav", from, channels));
            for (const Coding& to : codings) {
                for (const std::size_t out_channels : {1, 2}) {
                    SCOPED_TRACE(std::string(encoding_name(from.encoding)) + " " +
                                 std::to_string(channels) + " into " + encoding_name(to.encoding) +
                                 " " + std::to_string(out_channels));
                    std::vector<std::uint64_t> told;
                    std::uint64_t frames = 0;
                    const auto told_progress = [&](WavStreamReader& in, WavStreamWriter& out,
                                                   std::size_t /*to*/) {
                        frames = in.info().frames;
                        return copy_frames(in, out,
                                           [&](std::uint64_t done) { told.push_back(done); });
                    };
                    const Copied plain = copy_file(dir / "in.wav", dir / "plain.wav", to.encoding,
                                                   out_channels, copy_through_library);
                    const Copied copied = copy_file(dir / "in.wav", dir / "told.wav", to.encoding,
                                                    out_channels, told_progress);
                    EXPECT_EQ(copied.copy, plain.copy);
                    EXPECT_EQ(copied.close, WavStatus{});
                    EXPECT_TRUE(copied.bytes == plain.bytes);
                    ASSERT_FALSE(told.empty());
                    EXPECT_GT(told.front(), 0U);
                    EXPECT_EQ(std::adjacent_find(told.begin(), told.end(), std::greater_equal<>()),
                              told.end());
                    EXPECT_EQ(told.back(), frames);
                }
            }
        }
    }
}

// A FIFO cut short tells no size before the writer's count is declared: the
// copy ends with the reader's truncated, the writer short of its count, and
// no file, through tables as through doubles.
TEST(CopyFrames, EndsACutFifoAsTheDoublesDo) {
    const TempDir dir;
    ASSERT_NO_FATAL_FAILURE(write_every_code(dir / "in.wav", codings[1], 2));
    std::vector<std::uint8_t> cut = read_bytes(dir / "in.wav");
    cut.resize(cut.size() / 2 + 1);
    const fs::path fifo = dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto through_fifo = [&](Encoding encoding, std::size_t channels, auto copy) {
        std::thread feed([&] { test::write_bytes(fifo, cut); });
        Copied got = copy_file(fifo, dir / "out.wav", encoding, channels, copy);
        feed.join();
        return got;
    };
    for (const Encoding encoding : {Encoding::pcm8, Encoding::pcm16, Encoding::ima_adpcm}) {
        for (const std::size_t channels : {1, 2}) {
            SCOPED_TRACE(std::string(encoding_name(encoding)) + " " + std::to_string(channels));
            const Copied doubles = through_fifo(encoding, channels, test::copy_through_doubles);
            const Copied copied = through_fifo(encoding, channels, copy_through_library);
            EXPECT_EQ(copied.copy, (CopyStatus{{WavError::truncated}, {}}));
            EXPECT_EQ(copied.copy, doubles.copy);
            EXPECT_EQ(copied.close, WavStatus{WavError::frame_count_mismatch});
            EXPECT_EQ(copied.close, doubles.close);
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
    }
}

// Whether the sanitizers instrument this build: its decoding loops then take
// five times as long, and the test below reads only the start of its file.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

// 2^31 + 4096 frames of 8-bit mono: 2 GiB of data, sparse but for its last
// 4096 bytes, a ramp. The record reader refuses it; the stream delivers every
// frame, the ramp at its 64-bit place (under the sanitizers, the first 2^26).
TEST(WavStream, ReadsAFileBeyondWhatARecordCounts) {
    const TempDir dir;
    constexpr std::uint64_t count = (std::uint64_t{1} << 31) + 4096;
    const test::Bytes image =
        test::riff_wave({test::chunk("fmt ", test::format_body(1, 8000, 8000, 1, 8)),
                         test::chunk("data", {}, static_cast<long long>(count))});
    test::write_bytes(dir / "big.wav", image);
    fs::resize_file(dir / "big.wav", image.size() + count - 4096);
    {
        std::vector<std::uint8_t> ramp(4096);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            ramp[i] = static_cast<std::uint8_t>(i);
        }
        const int fd = ::open((dir / "big.wav").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, ramp.data(), ramp.size()), 4096);
        ::close(fd);
    }
    MonoSound sound;
    EXPECT_EQ(read_wav_pcm8_mono(sound, dir / "big.wav"), WavStatus{WavError::too_large});

    WavStreamReader in;
    ASSERT_EQ(in.open(dir / "big.wav"), WavStatus{});
    EXPECT_EQ(in.info().frames, count);
    std::vector<double> block(1 << 20);
    std::uint64_t delivered = 0;
    WavStatus status;
    while (!in.at_end()) {
        std::size_t n = 0;
        status = in.read(block, n);
        delivered += n;
        if (instrumented && delivered == std::uint64_t{1} << 26) {
            EXPECT_EQ(block.back(), -1.0);  // a sparse byte, 0
            return;
        }
    }
    EXPECT_EQ(status, WavStatus{});
    EXPECT_EQ(delivered, count);
    // The last read ended with the ramp: byte b decodes as (b - 128) / 128.
    const std::size_t last = static_cast<std::size_t>(count % block.size());
    ASSERT_EQ(last, 4096U);
    for (std::size_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(block[i], (static_cast<double>(i % 256) - 128.0) / 128.0) << i;
    }
}

// Data beyond what a RIFF size states is an RF64 file for a stream, its
// sizes in "ds64", and a plain RIFF file up to it; a record is refused there.
TEST(WavStream, DataBeyondARiffSizeIsWrittenAsRf64) {
    const codec::Codec& pcm16 = codec::codec_of(Encoding::pcm16);
    riff::WaveHeader header;
    // 2^30 stereo frames: 4 GiB of data, past the RIFF size's 2^32 - 1.
    const std::uint64_t frames = std::uint64_t{1} << 30;
    ASSERT_EQ(codec::plan_write(pcm16, 48000, 2, frames, header, true), WavStatus{});
    EXPECT_TRUE(header.rf64);
    EXPECT_EQ(header.data_size, frames * 4);
    EXPECT_EQ(codec::plan_write(pcm16, 48000, 2, frames, header, false),
              WavStatus{WavError::too_large});
    ASSERT_EQ(codec::plan_write(pcm16, 48000, 2, 1073741814, header, true), WavStatus{});
    EXPECT_FALSE(header.rf64);
    ASSERT_EQ(codec::plan_write(pcm16, 48000, 2, 1073741815, header, true), WavStatus{});
    EXPECT_TRUE(header.rf64);
    // Its header, in front of a short data chunk, reads back through the chunk walk.
    TempDir dir;
    ASSERT_EQ(codec::plan_write(pcm16, 48000, 2, 3, header, false), WavStatus{});
    header.rf64 = true;
    {
        riff::FileWriter out;
        ASSERT_EQ(out.open(dir / "r.wav"), WavStatus{});
        riff::write_wave_header(out, header);
        const std::array<std::uint8_t, 12> data{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
        out.bytes(data);
        ASSERT_EQ(out.close(), WavStatus{});
    }
    const test::Bytes bytes = test::read_bytes(dir / "r.wav");
    ASSERT_EQ(bytes.size(), 44U + 36U + 12U);
    EXPECT_EQ(test::tag_at(bytes, 0), "RF64");
    EXPECT_EQ(test::le32(bytes, 4), 0xFFFFFFFFU);
    EXPECT_EQ(test::tag_at(bytes, 12), "ds64");
    EXPECT_EQ(test::le32(bytes, 20), 36U + 36U + 12U);       // the RIFF size's low half
    EXPECT_EQ(test::le32(bytes, 28), 12U);                   // the data size's
    EXPECT_EQ(test::le32(bytes, 36), 3U);                    // the frames'
    EXPECT_EQ(test::le32(bytes, 44 + 36 - 4), 0xFFFFFFFFU);  // "data" states its size in "ds64"
    StereoSound s;
    ASSERT_EQ(read_wav(s, dir / "r.wav"), WavStatus{});
    EXPECT_EQ(s.left, (std::vector<double>{1 / 32768.0, 3 / 32768.0, 5 / 32768.0}));
}

}  // namespace
}  // namespace subsynth
