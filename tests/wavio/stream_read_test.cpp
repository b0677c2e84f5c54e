// Every reader on a stream: a file piped through a FIFO, or through a pipe
// named as /dev/fd/N, reads as the file itself does. A stream has no size to
// tell in advance, so the readers must take what arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "wavio/any.hpp"
#include "wavio/probe.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;

// Everything a read delivers, in one comparable value.
struct Delivered {
    WavStatus status;
    std::vector<double> fields;  // sample rate, bits per sample, length
    std::vector<std::vector<double>> arrays;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

struct Codec {
    const char* name;
    std::function<WavStatus(const fs::path&)> write;
    std::function<Delivered(const fs::path&)> read;
};

// Long enough to fill a pipe's buffer several times over in every encoding.
std::vector<double> signal(double hz) {
    std::vector<double> s(150001);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = 0.8 * std::sin(hz * static_cast<double>(i) / 8000.0);
    }
    return s;
}

template <class Write, class Read>
Codec mono(const char* name, Write write, Read read) {
    return {name,
            [=](const fs::path& p) {
                return write(MonoSound{8000, 16, 150001, signal(440.0)}, p);
            },
            [=](const fs::path& p) {
                MonoSound s;
                const WavStatus status = read(s, p);
                return Delivered{
                    status,
                    {double(s.sample_rate), double(s.bits_per_sample), double(s.length)},
                    {s.samples}};
            }};
}

template <class Write, class Read>
Codec stereo(const char* name, Write write, Read read) {
    return {name,
            [=](const fs::path& p) {
                return write(StereoSound{8000, 16, 150001, signal(440.0), signal(660.0)}, p);
            },
            [=](const fs::path& p) {
                StereoSound s;
                const WavStatus status = read(s, p);
                return Delivered{
                    status,
                    {double(s.sample_rate), double(s.bits_per_sample), double(s.length)},
                    {s.left, s.right}};
            }};
}

const Codec codecs[] = {
    mono("pcm8 mono", write_wav_pcm8_mono, read_wav_pcm8_mono),
    stereo("pcm8 stereo", write_wav_pcm8_stereo, read_wav_pcm8_stereo),
    mono("pcm16 mono", write_wav_pcm16_mono, read_wav_pcm16_mono),
    stereo("pcm16 stereo", write_wav_pcm16_stereo, read_wav_pcm16_stereo),
    mono("mu-law", write_wav_mulaw_mono, read_wav_mulaw_mono),
    mono("A-law", write_wav_alaw_mono, read_wav_alaw_mono),
    mono("IMA ADPCM", write_wav_ima_adpcm_mono, read_wav_ima_adpcm_mono),
    // The reader by encoding, over layouts only it reads.
    stereo(
        "IMA ADPCM stereo by encoding",
        [](const StereoSound& s, const fs::path& p) {
            return write_wav(s, p, Encoding::ima_adpcm);
        },
        [](StereoSound& s, const fs::path& p) { return read_wav(s, p); }),
    stereo(
        "A-law stereo by encoding",
        [](const StereoSound& s, const fs::path& p) { return write_wav(s, p, Encoding::alaw); },
        [](StereoSound& s, const fs::path& p) { return read_wav(s, p); }),
};

// Feeds `bytes` into the writing end of a stream from another thread while
// `read` takes it from the path of the reading end.
struct Stream {
    const char* name;
    std::function<Delivered(const TempDir&, const std::vector<std::uint8_t>&,
                            const std::function<Delivered(const fs::path&)>&)>
        read_through;
};

void feed(int fd, const std::vector<std::uint8_t>& bytes) {
    // A reader stops after its last sample: what it leaves (a pad byte) fails
    // with EPIPE, which is ignored here.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

const Stream streams[] = {
    {"FIFO",
     [](const TempDir& dir, const std::vector<std::uint8_t>& bytes, const auto& read) {
         const fs::path fifo = dir / "fifo.wav";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         // Opening either end waits for the other.
         std::thread writer([&] { feed(::open(fifo.c_str(), O_WRONLY), bytes); });
         Delivered got = read(fifo);
         writer.join();
         return got;
     }},
    {"pipe",
     [](const TempDir&, const std::vector<std::uint8_t>& bytes, const auto& read) {
         int ends[2];
         EXPECT_EQ(::pipe(ends), 0);
         std::thread writer([&] { feed(ends[1], bytes); });
         Delivered got = read("/dev/fd/" + std::to_string(ends[0]));
         writer.join();
         ::close(ends[0]);
         return got;
     }},
};

// The probe tells a FIFO what it tells the file: the header is read up to the
// samples, and with no size to cut them to, the frames stated are taken. (The
// pipe is left out: the test holds its reading end open, so the feeding thread
// would wait for ever once the probe stops reading.)
TEST(StreamRead, TheProbeTellsAStreamWhatItTellsTheFile) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto fields = [](const WavInfo& i) {
        return std::vector<double>{double(i.encoding),    double(i.channels),
                                   double(i.sample_rate), double(i.block_align),
                                   double(i.frames),      double(i.stated_frames),
                                   double(i.data_offset), double(i.samples_per_block)};
    };
    for (const Codec& codec : codecs) {
        const TempDir dir;
        ASSERT_TRUE(codec.write(dir / "file.wav").ok()) << codec.name;
        WavInfo from_file;
        ASSERT_EQ(probe_wav(from_file, dir / "file.wav"), WavStatus{});
        const std::vector<std::uint8_t> bytes = read_bytes(dir / "file.wav");
        SCOPED_TRACE(codec.name);
        WavInfo through;
        streams[0].read_through(dir, bytes, [&](const fs::path& p) {
            EXPECT_EQ(probe_wav(through, p), WavStatus{});
            return Delivered{};
        });
        EXPECT_EQ(fields(through), fields(from_file));
    }
}

TEST(StreamRead, EveryReaderReadsAStreamAsTheFileItself) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const Codec& codec : codecs) {
        const TempDir dir;
        ASSERT_TRUE(codec.write(dir / "file.wav").ok()) << codec.name;
        const Delivered from_file = codec.read(dir / "file.wav");
        ASSERT_EQ(from_file.status, WavStatus{}) << codec.name;
        ASSERT_EQ(from_file.fields[2], 150001.0) << codec.name;
        const std::vector<std::uint8_t> bytes = read_bytes(dir / "file.wav");
        for (const Stream& stream : streams) {
            SCOPED_TRACE(std::string(codec.name) + " through a " + stream.name);
            EXPECT_TRUE(stream.read_through(dir, bytes, codec.read) == from_file);
        }
    }
}

}  // namespace
}  // namespace subsynth
