// The four programs, run as they are shipped, each in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/run_binary.hpp"
#include "tests/support/child.hpp"
#include "tests/support/sha256.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"

namespace subsynth {
namespace {

using test::le16;
using test::Outcome;
using test::read_bytes;
using test::run_in;

struct Program {
    const char* name;
    const char* binary;
    const char* sha256;
    std::uint32_t samples;
    bool faded;  // the edge fade silences the last sample as well as the first
    friend void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }
};

const Program programs[] = {
    {"lowsaw", LOWSAW_PATH, "2b36981a3445c48ed950bab545140c4c813e23ac6104f31f2905be20403860a5",
     176400, true},
    {"sweepsaw", SWEEPSAW_PATH, "744084a942d0ae2f454bf44330a0b16502f6694de6520576686c4d6bcee0a33d",
     176400, true},
    {"droptom", DROPTOM_PATH, "295691a23f9fd19ecb72926c4ff975c74c59fc08cecf46e159e78baf660f48e7",
     44100, true},
    {"twinsaw", TWINSAW_PATH, "0ca6e2ae7162e5323aadcfb86a2d6cf4663ad4ed55abe8d6f0fe89f5eb539911",
     176400, false},
};

class Programs : public testing::TestWithParam<Program> {};

TEST_P(Programs, WriteTheirSoundSilently) {
    const Program& p = GetParam();
    const test::TempDir dir;
    const std::string file = std::string(p.name) + ".wav";
    test::write_bytes(dir / file,
                      std::vector<std::uint8_t>(100000, 0xAB));  // replaced, not appended to

    const Outcome run = run_in(dir.path(), p.binary);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const std::vector<std::uint8_t> bytes = read_bytes(dir / file);
    const std::uint32_t data_size = p.samples * 2;
    ASSERT_EQ(bytes.size(), 44 + data_size);
    // The file against the image of a 16-bit mono file at 44100 Hz holding the
    // same samples: every header field at once.
    const test::Bytes samples(bytes.begin() + 44, bytes.end());
    EXPECT_EQ(bytes,
              test::riff_wave({test::chunk("fmt ", test::format_body(1, 44100, 88200, 2, 16)),
                               test::chunk("data", samples)}));
    EXPECT_EQ(le16(bytes, 44), 0) << "the first sample is silent";
    if (p.faded) {
        EXPECT_EQ(le16(bytes, bytes.size() - 2), 0) << "the last sample is silent";
    } else {
        EXPECT_NE(le16(bytes, bytes.size() - 2), 0) << "no fade: the release ends near exp(-5)";
    }
    EXPECT_EQ(test::sha256_hex(bytes), p.sha256);
}

// Faults of the one file a program writes: each gives exit status 1 and exactly
// one line on stderr naming the program, the file and the reason.
TEST_P(Programs, ReportAFileThatCannotBeWritten) {
    const Program& p = GetParam();
    const std::string file = std::string(p.name) + ".wav";
    struct Fault {
        const char* name;
        std::string setup;  // shell commands run in the working directory first
        int os_error;
    };
    const Fault faults[] = {
        {"name taken by a directory", "mkdir " + file + " &&", EISDIR},
        {"disk full", "ln -s /dev/full " + file + " &&", ENOSPC},
        {"working directory removed", "rmdir \"$PWD\" &&", ENOENT},
        // SIGXFSZ is ignored, so the limit is a failed write, not a silent death.
        {"file-size limit", "ulimit -f 1 &&", EFBIG},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const test::TempDir dir;
        const Outcome run = run_in(dir.path(), p.binary, fault.setup);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(p.name) + ": cannot write " + file + ": " +
                               std::strerror(fault.os_error) + "\n");
    }
}

// One render path: the command's preset, the preset printed as a patch file,
// and the committed example file all give the program's bytes.
TEST_P(Programs, PresetsThroughTheCommandGiveTheSameBytes) {
    const Program& p = GetParam();
    const std::string name = p.name;
    const test::TempDir dir;
    const Outcome printed = run_in(dir.path(), SUBSYNTH_PATH, "", "presets --print " + name);
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    const std::filesystem::path example = std::filesystem::path(EXAMPLE_PATCHES) / (name + ".toml");
    const std::vector<std::uint8_t> example_text = read_bytes(example);
    EXPECT_EQ(std::string(example_text.begin(), example_text.end()), printed.out)
        << "examples/patches/" << name << ".toml is not the printed preset";
    test::write_bytes(dir / "printed.toml",
                      std::vector<std::uint8_t>(printed.out.begin(), printed.out.end()));

    const std::string renders[] = {"--preset " + name, "printed.toml", test::quoted(example)};
    for (const std::string& source : renders) {
        SCOPED_TRACE(source);
        const Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", "render " + source + " -o x.wav");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(test::sha256_hex(read_bytes(dir / "x.wav")), p.sha256);
    }
}

TEST_P(Programs, HelpSaysWhatTheyMakeAndWritesNothing) {
    const Program& p = GetParam();
    const test::TempDir dir;
    const Outcome run = run_in(dir.path(), p.binary, "", "--help");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find(std::string(p.name) + ".wav"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A --help that cannot be printed whole: one line on standard error, exit 1.
TEST_P(Programs, ReportAHelpThatCannotBePrinted) {
    const Program& p = GetParam();
    const struct {
        const char* name;
        const char* file;  // standard output; nullptr: closed
        rlim_t limit;      // bytes a file may hold, or RLIM_INFINITY
        int os_error;
    } faults[] = {{"a full disk", "/dev/full", RLIM_INFINITY, ENOSPC},
                  {"a size limit of 8 bytes", "help.txt", 8, EFBIG},
                  {"a closed descriptor", nullptr, RLIM_INFINITY, EBADF}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        const test::TempDir dir;
        const int out = fault.file == nullptr ? -1
                                              : ::open((dir / fault.file).c_str(),
                                                       O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const test::Started started = test::start(dir.path(), p.binary, {"--help"}, out, [&] {
            if (fault.limit != RLIM_INFINITY) {
                test::limit_file_size(fault.limit);
            }
        });
        if (out >= 0) {
            ::close(out);
        }
        const test::Ended ended = test::finish(started);
        EXPECT_EQ(ended.exit_status, 1);
        EXPECT_EQ(ended.err, std::string(p.name) + ": cannot write standard output: " +
                                 std::strerror(fault.os_error) + "\n");
    }
}

// The signals that stop a program end it as they would have, once its handler
// has removed any named temporary of its write. The program is caught writing
// into a FIFO, which it opens only after setting its handlers and which holds
// less than its file, so that it waits there for the FIFO's reader.
TEST_P(Programs, EndByTheSignalThatStopsThem) {
    const Program& p = GetParam();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const test::TempDir dir;
        const std::filesystem::path fifo = dir / (std::string(p.name) + ".wav");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const test::Started started = test::start(dir.path(), p.binary, {}, 1);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::ifstream status("/proc/" + std::to_string(started.pid) + "/status");
        unsigned long long caught = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigCgt:")) {
                caught = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        EXPECT_NE(caught & (1ULL << (sig - 1)), 0U) << "no handler";
        ::kill(started.pid, sig);
        const test::Ended ended = test::finish(started);  // the FIFO still open: no SIGPIPE
        ::close(reader);
        EXPECT_EQ(ended.signal, sig);
        EXPECT_EQ(ended.err, "");
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{fifo.filename().string()});
    }
}

// Any other argument: one line of usage, exit 2, and the old file untouched.
TEST_P(Programs, RefuseArgumentsAndWriteNothing) {
    const Program& p = GetParam();
    const std::string file = std::string(p.name) + ".wav";
    for (const std::string args : {"-x", "out.wav", "--help extra", "--helpx"}) {
        SCOPED_TRACE(args);
        const test::TempDir dir;
        const std::vector<std::uint8_t> old_file(100, 0xAB);
        test::write_bytes(dir / file, old_file);
        const Outcome run = run_in(dir.path(), p.binary, "", args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("usage: " + std::string(p.name) + " ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(read_bytes(dir / file), old_file);
    }
}

// A full disk while the file is replaced: the program reports it, and the file
// that was there is left whole, with no temporary beside it.
TEST_P(Programs, KeepTheOldFileWhenTheDiskFills) {
    const Program& p = GetParam();
    const std::string file = std::string(p.name) + ".wav";
    const test::TempDir dir;
    const std::vector<std::uint8_t> old(1000, 0xAB);
    const std::string outcome = test::in_child([&]() -> std::string {
        if (std::string why = test::mount_small_disk(dir.path(), 64 * 1024); !why.empty()) {
            return "skip: " + why;
        }
        test::write_bytes(dir / file, old);
        const Outcome run = run_in(dir.path(), p.binary);
        const std::string expected_err =
            std::string(p.name) + ": cannot write " + file + ": " + std::strerror(ENOSPC) + "\n";
        if (run.exit_status != 1 || run.err != expected_err) {
            return "exit " + std::to_string(run.exit_status) + ", " + run.err;
        }
        if (read_bytes(dir / file) != old) {
            return "the old file changed";
        }
        return test::names_in(dir.path()).size() == 1 ? "" : "a temporary is left";
    });
    if (outcome.starts_with("skip: ")) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Programs, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& info) {
                             return info.param.name;
                         });

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(test::sha256_hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::sha256_hex({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace subsynth
