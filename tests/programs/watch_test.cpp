// The patch files `subsynth play` reads again while it plays, without a JACK
// server: an edit is seen by its stamp, and a file replaced by something
// that is not a regular file is refused at once with one line, never waited
// on, until a regular file is back.
#include "programs/subsynth/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace subsynth::command {
namespace {

std::string patch_text(double gain) {
    return "duration = 0.1\n[[voice]]\ngain = " + std::to_string(gain) +
           "\n[voice.oscillator]\nwave = \"sine\"\nfrequency = 220.0\n";
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    test::write_bytes(p, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Something put in place of the watched file, made at `at`, and what play
// calls it.
struct Replacement {
    const char* name;
    std::function<bool(const std::filesystem::path& at)> make;
    const char* what;
    friend void PrintTo(const Replacement& r, std::ostream* os) { *os << r.name; }
};

const Replacement replacements[] = {
    {"Fifo", [](const auto& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "a FIFO"},
    {"Device", [](const auto& at) { return ::symlink("/dev/zero", at.c_str()) == 0; }, "a device"},
    {"Directory", [](const auto& at) { return std::filesystem::create_directory(at); },
     "a directory"},
};

class Replaced : public testing::TestWithParam<Replacement> {};

TEST_P(Replaced, IsRefusedAtOnceUntilARegularFileIsBack) {
    const Replacement& r = GetParam();
    const test::TempDir dir;
    const std::string main = (dir / "main.toml").string();
    write_text(main, patch_text(0.25));
    std::vector<WatchedFile> files{{main, 0, -1, {}}};
    std::string error;
    int status = 0;
    ASSERT_TRUE(read_watched(files, 48000, error, status)) << error;
    EXPECT_EQ(changed_files(files), std::vector<bool>{false});

    // Replaced by a rename (over a name just removed, which a directory needs).
    ASSERT_TRUE(r.make(dir / "other"));
    std::filesystem::remove(main);
    ASSERT_EQ(std::rename((dir / "other").c_str(), main.c_str()), 0);
    EXPECT_EQ(changed_files(files), std::vector<bool>{true});
    auto read = std::async(std::launch::async,
                           [&] { return read_watched(files, 48000, error, status).has_value(); });
    // A reader that waited for a writer would wait for ever: after a minute
    // the test opens the FIFO itself, so that the read ends and the fault shows.
    if (read.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ::close(::open(main.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ADD_FAILURE() << "the read waited on " << r.what;
    }
    EXPECT_FALSE(read.get());
    EXPECT_EQ(error, "cannot read " + main + ": " + r.what +
                         ", not a regular file (play reads its patch files again as they change)");
    EXPECT_EQ(status, 1);
    // Once refused, it is not read again until it changes again.
    EXPECT_EQ(changed_files(files), std::vector<bool>{false});

    write_text(dir / "new.toml", patch_text(0.5));
    std::filesystem::remove(main);
    ASSERT_EQ(std::rename((dir / "new.toml").c_str(), main.c_str()), 0);
    EXPECT_EQ(changed_files(files), std::vector<bool>{true});
    const std::optional<LivePatches> back = read_watched(files, 48000, error, status);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->main.voices.at(0).gain, 0.5);
    EXPECT_EQ(back->main.sample_rate, 48000);
}

INSTANTIATE_TEST_SUITE_P(Watch, Replaced, testing::ValuesIn(replacements),
                         [](const testing::TestParamInfo<Replacement>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace subsynth::command
