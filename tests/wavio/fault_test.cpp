// Write faults where a file was there before, for every writer: the file stays
// as it was; a link, a FIFO and standard output are written through. (Each
// fault's status and reason for every writer is in contract_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_bytes;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A writer given a record of its kind, `length` samples of a steady ramp, so
// that a short one puts the header and a few samples in the file and a long
// one more than a small disk or file-size limit takes.
struct Writer {
    const char* name;
    std::function<WavStatus(const std::filesystem::path&, std::int32_t length)> write;
};

std::vector<double> ramp(std::int32_t length, double step) {
    std::vector<double> s(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = std::fmod(static_cast<double>(i) * step, 2.0) - 1.0;
    }
    return s;
}

template <class Write>
Writer mono(const char* name, Write write, std::int32_t bits) {
    return {name, [=](const std::filesystem::path& p, std::int32_t length) {
                return write(MonoSound{8000, bits, length, ramp(length, 0.01)}, p);
            }};
}

template <class Write>
Writer stereo(const char* name, Write write, std::int32_t bits) {
    return {name, [=](const std::filesystem::path& p, std::int32_t length) {
                return write(
                    StereoSound{8000, bits, length, ramp(length, 0.01), ramp(length, 0.03)}, p);
            }};
}

const Writer writers[] = {
    mono("pcm8 mono", write_wav_pcm8_mono, 8),
    stereo("pcm8 stereo", write_wav_pcm8_stereo, 8),
    mono("pcm16 mono", write_wav_pcm16_mono, 16),
    stereo("pcm16 stereo", write_wav_pcm16_stereo, 16),
    mono("mu-law", write_wav_mulaw_mono, 16),
    mono("A-law", write_wav_alaw_mono, 16),
    mono("IMA ADPCM", write_wav_ima_adpcm_mono, 16),
};

// ---------------------------------------------------------------- replacement

constexpr std::int32_t short_length = 3;
constexpr std::int32_t long_length = 300000;    // 150 KB and more in every encoding
constexpr std::size_t small_limit = 64 * 1024;  // bytes of the small disk and the size limit

// The long record's file as written to a plain new name, outside any limit.
Bytes long_file(const Writer& writer, const fs::path& dir) {
    const fs::path plain = dir / "plain" / "plain.wav";
    fs::create_directory(plain.parent_path());
    const WavStatus status = writer.write(plain, long_length);
    return status.ok() ? read_bytes(plain) : Bytes{};
}

// Writes the long record over the short one's file under a limit set up by
// `limit` in `dir`: the write fails with `os_error`, and the short file is all
// that the directory holds, byte for byte.
std::string old_file_survives(const Writer& writer, const fs::path& dir,
                              const std::function<std::string()>& limit, int os_error) {
    if (std::string why = limit(); !why.empty()) {
        return "skip: " + why;
    }
    if (!writer.write(dir / "old.wav", short_length).ok()) {
        return "the old file cannot be written";
    }
    const Bytes old = read_bytes(dir / "old.wav");
    const WavStatus status = writer.write(dir / "old.wav", long_length);
    if (status != WavStatus{WavError::write_failed, os_error}) {
        return "status: " + describe(status);
    }
    if (read_bytes(dir / "old.wav") != old) {
        return "the old file changed";
    }
    return names_in(dir) == std::vector<std::string>{"old.wav"} ? "" : "a temporary is left";
}

// Writes the long record into the stream at `name` while a thread reads it to
// its end with `reader`: the stream carries the plain file's bytes. `ended`
// closes what else holds the stream open after the write.
std::string streams(const Writer& writer, const fs::path& dir, const fs::path& name,
                    const std::function<Bytes()>& reader, const std::function<void()>& ended) {
    const Bytes expected = long_file(writer, dir);
    Bytes got;
    std::thread drain([&] { got = reader(); });
    const WavStatus status = writer.write(name, long_length);
    ended();
    drain.join();
    if (!status.ok()) {
        return "status: " + describe(status);
    }
    return got == expected ? "" : "the stream carried other bytes";
}

struct Place {
    const char* name;
    // Run in a child process, in a fresh directory: "" when all is as it should be.
    std::function<std::string(const Writer&, const fs::path& dir)> check;
};

const Place places[] = {
    {"full disk",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(
             w, dir, [&] { return test::mount_small_disk(dir, small_limit); }, ENOSPC);
     }},
    {"file size limit",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(
             w, dir,
             [] {
                 test::limit_file_size(small_limit);
                 return std::string();
             },
             EFBIG);
     }},
    {"symbolic link",
     [](const Writer& w, const fs::path& dir) -> std::string {
         const Bytes expected = long_file(w, dir);
         fs::remove_all(dir / "plain");
         if (!w.write(dir / "target.wav", short_length).ok()) {
             return "the old file cannot be written";
         }
         fs::create_symlink("target.wav", dir / "link.wav");
         if (!w.write(dir / "link.wav", long_length).ok()) {
             return "the write through the link failed";
         }
         if (!fs::is_symlink(dir / "link.wav") ||
             fs::read_symlink(dir / "link.wav") != "target.wav") {
             return "the link was replaced";
         }
         if (read_bytes(dir / "target.wav") != expected) {
             return "the target holds other bytes";
         }
         return names_in(dir) == std::vector<std::string>{"link.wav", "target.wav"}
                    ? ""
                    : "a temporary is left";
     }},
    {"FIFO",
     [](const Writer& w, const fs::path& dir) -> std::string {
         if (::mkfifo((dir / "fifo.wav").c_str(), 0600) != 0) {
             return "no FIFO";
         }
         const std::string outcome = streams(
             w, dir, dir / "fifo.wav", [&] { return read_bytes(dir / "fifo.wav"); }, [] {});
         return fs::is_fifo(dir / "fifo.wav") ? outcome : "the FIFO was replaced";
     }},
    {"standard output a pipe",
     [](const Writer& w, const fs::path& dir) -> std::string {
         int ends[2];
         if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) {
             return "no pipe";
         }
         ::close(ends[1]);
         return streams(
             w, dir, "/dev/stdout",
             [&] { return read_bytes("/dev/fd/" + std::to_string(ends[0])); },
             [] { ::dup2(::open("/dev/null", O_WRONLY), 1); });
     }},
};

TEST(WriteFaults, EveryWriterReplacesAFileWholeOrNotAtAll) {
    for (const Place& place : places) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + place.name);
            const TempDir dir;
            const std::string outcome =
                test::in_child([&] { return place.check(writer, dir.path()); });
            if (outcome.starts_with("skip: ")) {
                GTEST_SKIP() << outcome;
            }
            EXPECT_EQ(outcome, "");
        }
    }
}

}  // namespace
}  // namespace subsynth
