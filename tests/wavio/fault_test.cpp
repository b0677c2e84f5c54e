// Write faults where a file was there before, for every writer: the file stays
// as it was, through a file without a name and through a named temporary; a
// replace keeps the owner and attributes; a link, a FIFO and standard output
// are written through; a copy onto its own input and a signal in the middle of
// a long copy leave the old file. (Each fault's status and reason for every
// writer is in contract_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/attributes.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/interrupt.hpp"
#include "wavio/stream.hpp"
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

// Writes the long record over old.wav, whose bytes were `old`: the write gives
// `expected`, old.wav holds `old`, and the directory holds `names` only.
std::string write_fails_keeping(const Writer& writer, const fs::path& dir, WavStatus expected,
                                const Bytes& old,
                                const std::vector<std::string>& names = {"old.wav"}) {
    const WavStatus status = writer.write(dir / "old.wav", long_length);
    if (status != expected) {
        return "status: " + describe(status);
    }
    if (read_bytes(dir / "old.wav") != old) {
        return "the old file changed";
    }
    return names_in(dir) == names ? "" : "a temporary is left";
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
    return write_fails_keeping(writer, dir, {WavError::write_failed, os_error},
                               read_bytes(dir / "old.wav"));
}

// The limits of the rows, alone or after the refusal of files without a name.
std::string small_disk(const fs::path& dir) { return test::mount_small_disk(dir, small_limit); }
std::string size_limit() {
    test::limit_file_size(small_limit);
    return "";
}
std::string named(const std::function<std::string()>& limit) {
    std::string why = test::refuse_unnamed_files();
    return why.empty() ? limit() : why;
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
    friend void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }
};

const Place places[] = {
    {"full disk",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(
             w, dir, [&] { return small_disk(dir); }, ENOSPC);
     }},
    {"file size limit",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(w, dir, size_limit, EFBIG);
     }},
    {"full disk, named temporary",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(
             w, dir, [&] { return named([&] { return small_disk(dir); }); }, ENOSPC);
     }},
    {"file size limit, named temporary",
     [](const Writer& w, const fs::path& dir) {
         return old_file_survives(
             w, dir, [] { return named(size_limit); }, EFBIG);
     }},
    // The file is writable, its directory takes no new file: only a write in
    // place could replace it, and it is refused.
    {"directory closed to new files",
     [](const Writer& w, const fs::path& dir) -> std::string {
         if (!w.write(dir / "old.wav", short_length).ok()) {
             return "the old file cannot be written";
         }
         if (std::string why = test::become_ordinary_user({dir, dir / "old.wav"}); !why.empty()) {
             return "skip: " + why;
         }
         if (::chmod(dir.c_str(), 0555) != 0) {
             return "cannot close the directory";
         }
         std::string outcome =
             write_fails_keeping(w, dir, {WavError::no_temporary}, read_bytes(dir / "old.wav"));
         ::chmod(dir.c_str(), 0755);
         return outcome;
     }},
    {"hard-linked file",
     [](const Writer& w, const fs::path& dir) -> std::string {
         if (!w.write(dir / "old.wav", short_length).ok()) {
             return "the old file cannot be written";
         }
         const Bytes old = read_bytes(dir / "old.wav");
         fs::create_hard_link(dir / "old.wav", dir / "link.wav");
         std::string outcome =
             write_fails_keeping(w, dir, {WavError::hard_linked}, old, {"link.wav", "old.wav"});
         return outcome.empty() && read_bytes(dir / "link.wav") != old ? "the link changed"
                                                                       : outcome;
     }},
    // Root replaces another user's file: owner, group, mode, extended
    // attributes and ACL stay, where the file system keeps attributes (the
    // temporary directory's, else the working directory's).
    {"another user's file with attributes",
     [](const Writer& w, const fs::path& dir) -> std::string {
         if (::geteuid() != 0) {
             return "skip: only root may give the new file another user";
         }
         const test::TempDir in_work(fs::current_path());
         std::string refusals;
         for (const fs::path& d : {dir, in_work.path()}) {
             if (!w.write(d / "old.wav", short_length).ok()) {
                 return "the old file cannot be written";
             }
             if (std::string why = test::give_attributes(d / "old.wav"); !why.empty()) {
                 refusals += why + "; ";
                 continue;
             }
             if (::chown((d / "old.wav").c_str(), 65534, 65534) != 0 ||
                 ::chmod((d / "old.wav").c_str(), 0640) != 0) {
                 return "cannot hand the old file over";
             }
             const test::Keeps before = test::keeps_of(d / "old.wav");
             const Bytes expected = long_file(w, in_work.path());
             if (const WavStatus status = w.write(d / "old.wav", long_length); !status.ok()) {
                 return "status: " + describe(status);
             }
             if (read_bytes(d / "old.wav") != expected) {
                 return "the file holds other bytes";
             }
             const test::Keeps after = test::keeps_of(d / "old.wav");
             return after == before ? "" : "kept " + text_of(after) + " of " + text_of(before);
         }
         return "skip: " + refusals;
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

class Places : public testing::TestWithParam<Place> {};

TEST_P(Places, EveryWriterReplacesAFileWholeOrNotAtAll) {
    const Place& place = GetParam();
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const TempDir dir;
        const std::string outcome = test::in_child([&] { return place.check(writer, dir.path()); });
        if (outcome.starts_with("skip: ")) {
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    WriteFaults, Places, testing::ValuesIn(places), [](const testing::TestParamInfo<Place>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
        return name;
    });

// ------------------------------------------------------ a copy onto its input

constexpr Encoding encodings[] = {Encoding::pcm8, Encoding::pcm16, Encoding::mulaw, Encoding::alaw,
                                  Encoding::ima_adpcm};

// Copies the file `from` into `to` in `encoding`, as `subsynth convert` does.
WavStatus copy_file(const fs::path& from, const fs::path& to, Encoding encoding) {
    WavStreamReader in;
    WavStreamWriter out;
    if (WavStatus s = in.open(from); !s.ok()) {
        return s;
    }
    if (WavStatus s = out.open(to, encoding, in.info().channels,
                               static_cast<std::int32_t>(in.info().sample_rate), in.info().frames);
        !s.ok()) {
        return s;
    }
    const CopyStatus copied = copy_frames(in, out);
    return !copied.read.ok() ? copied.read : !copied.write.ok() ? copied.write : out.close();
}

// The writer never truncates the file its reader holds: a copy onto its own
// input reads the old file whole, and gives what a copy to another name gives.
TEST(WriteFaults, ACopyOntoItsOwnInputReadsTheOldFileWhole) {
    for (const bool named_temporary : {false, true}) {
        for (const Encoding encoding : encodings) {
            SCOPED_TRACE(std::string(encoding_name(encoding)) +
                         (named_temporary ? ", named temporary" : ""));
            const TempDir dir;
            const std::string outcome = test::in_child([&]() -> std::string {
                if (named_temporary) {
                    if (std::string why = test::refuse_unnamed_files(); !why.empty()) {
                        return "skip: " + why;
                    }
                }
                const MonoSound sound{8000, 16, long_length, ramp(long_length, 0.01)};
                if (!write_wav_pcm16_mono(sound, dir / "self.wav").ok() ||
                    !write_wav_pcm16_mono(sound, dir / "source.wav").ok()) {
                    return "the input cannot be written";
                }
                if (!copy_file(dir / "source.wav", dir / "copy.wav", encoding).ok()) {
                    return "the copy to another name failed";
                }
                if (const WavStatus s = copy_file(dir / "self.wav", dir / "self.wav", encoding);
                    !s.ok()) {
                    return "the copy onto itself: " + describe(s);
                }
                if (read_bytes(dir / "self.wav") != read_bytes(dir / "copy.wav")) {
                    return "the copy onto itself holds other bytes";
                }
                return names_in(dir.path()) ==
                               std::vector<std::string>{"copy.wav", "self.wav", "source.wav"}
                           ? ""
                           : "a temporary is left";
            });
            if (outcome.starts_with("skip: ")) {
                GTEST_SKIP() << outcome;
            }
            EXPECT_EQ(outcome, "");
        }
    }
}

// ------------------------------------------------- a signal in a long copy

struct Stop {
    const char* name;
    int signal;
    bool named_temporary;  // the kernel refuses files without a name
    bool leaves_temporary;
};

// SIGKILL cannot be caught: only a file without a name leaves nothing then.
const Stop stops[] = {
    {"SIGTERM", SIGTERM, false, false},
    {"SIGINT", SIGINT, false, false},
    {"SIGHUP", SIGHUP, false, false},
    {"kill -9", SIGKILL, false, false},
    {"SIGTERM, named temporary", SIGTERM, true, false},
    {"SIGINT, named temporary", SIGINT, true, false},
    {"SIGHUP, named temporary", SIGHUP, true, false},
    {"kill -9, named temporary", SIGKILL, true, true},
};

// Copies the FIFO in.wav over old.wav in a child that removes its temporaries
// on a signal. The parent feeds the FIFO a long file's header and its first
// MiB, more than a pipe holds (64 KiB), so that once the feeding returns the
// child is past opening the output and in the middle of the copy, waiting for
// more; then the signal comes. The child dies of it, and old.wav is as it was,
// alone but for what SIGKILL cannot clear.
TEST(WriteFaults, ASignalInTheMiddleOfALongCopyLeavesTheOldFile) {
    const TempDir source_dir;
    constexpr std::int32_t frames = 1 << 20;
    ASSERT_TRUE(write_wav_pcm16_mono(MonoSound{44100, 16, frames, ramp(frames, 0.001)},
                                     source_dir / "long.wav")
                    .ok());
    const Bytes source = read_bytes(source_dir / "long.wav");
    const std::size_t fed = std::size_t{1} << 20;
    ASSERT_GT(source.size(), 2 * fed);
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        const TempDir dir;
        ASSERT_TRUE(
            write_wav_ima_adpcm_mono(MonoSound{44100, 16, 1000, ramp(1000, 0.01)}, dir / "old.wav")
                .ok());
        const Bytes old = read_bytes(dir / "old.wav");
        ASSERT_EQ(::mkfifo((dir / "in.wav").c_str(), 0600), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            test::default_signals();
            const bool refused = !stop.named_temporary || test::refuse_unnamed_files().empty();
            remove_temporaries_on_signals();
            if (!refused) {
                ::open((dir / "in.wav").c_str(), O_RDONLY);  // lets the parent's open return
                ::_exit(3);
            }
            ::_exit(copy_file(dir / "in.wav", dir / "old.wav", Encoding::ima_adpcm).ok() ? 0 : 4);
        }
        const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
        const int fifo = ::open((dir / "in.wav").c_str(), O_WRONLY);
        std::size_t written = 0;
        while (written < fed) {
            const ssize_t n = ::write(fifo, source.data() + written, fed - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        ::kill(pid, stop.signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fifo);
        std::signal(SIGPIPE, sigpipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            GTEST_SKIP() << "no seccomp filter to refuse files without a name";
        }
        ASSERT_EQ(written, fed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal) << status;
        EXPECT_EQ(read_bytes(dir / "old.wav"), old);
        std::vector<std::string> names = names_in(dir.path());
        std::vector<std::string> left;
        std::copy_if(names.begin(), names.end(), std::back_inserter(left),
                     [](const std::string& n) { return n != "in.wav" && n != "old.wav"; });
        EXPECT_EQ(left.size(), stop.leaves_temporary ? 1U : 0U);
        for (const std::string& name : left) {
            EXPECT_TRUE(name.starts_with(".old.wav.") && name.ends_with(".tmp")) << name;
        }
    }
}

}  // namespace
}  // namespace subsynth
