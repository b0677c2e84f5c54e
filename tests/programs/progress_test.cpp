// The progress line of long jobs (programs/subsynth/progress.hpp): its text at
// a few fractions, when it is drawn, redrawn and cleared, with a clock set by
// hand; and `subsynth convert` as shipped, on a pseudo-terminal (forkpty) and
// on a pipe, with a job made long by an input that stalls.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "programs/subsynth/progress.hpp"
#include "tests/programs/run_binary.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/stream.hpp"

namespace subsynth {
namespace {

using command::Progress;
using command::progress_line;
using command::ProgressSink;
using test::quoted;
using test::read_bytes;
using test::TempDir;

// ----------------------------------------------------------- the line's text

struct LineCase {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    double elapsed;
    const char* line;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

const LineCase line_cases[] = {
    {"NothingDoneHasNoEstimate", 0, 1000, 0.5,
     "convert [..............................]   0%  -:-- left"},
    {"HalfDoneInTwoSecondsLeavesTwo", 500, 1000, 2.0,
     "convert [###############...............]  50%  0:02 left"},
    {"AThirdFillsTenCells", 1, 3, 10.0, "convert [##########....................]  33%  0:20 left"},
    {"CellsAndPercentRoundDown", 999, 1000, 999.0,
     "convert [#############################.]  99%  0:01 left"},
    {"TimeLeftToTheNearestSecond", 2, 3, 2.8,
     "convert [####################..........]  66%  0:01 left"},
    {"MinutesAsMSS", 1, 4, 40.0, "convert [#######.......................]  25%  2:00 left"},
    {"AnHourOnAsHMMSS", 1, 2, 3725.0,
     "convert [###############...............]  50%  1:02:05 left"},
    {"DoneIsFullAndLeavesNothing", 1000, 1000, 5.0,
     "convert [##############################] 100%  0:00 left"},
    {"BeyondTheTotalCountsAsDone", 1200, 1000, 5.0,
     "convert [##############################] 100%  0:00 left"},
};

class ProgressLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ShowsTheFractionAndTheTimeLeft) {
    const LineCase& c = GetParam();
    EXPECT_EQ(progress_line("convert", c.done, c.total, c.elapsed), c.line);
}

INSTANTIATE_TEST_SUITE_P(Fractions, ProgressLine, testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ drawing, with a hand clock

// What a Progress drew, and the clock it reads, set by the test.
struct Screen {
    std::string text;
    double now = 0;
    int readings = 0;
    ProgressSink sink() {
        return {.write = [this](std::string_view t) { text += t; },
                .seconds =
                    [this] {
                        ++readings;
                        return now;
                    }};
    }
};

std::string drawn(std::uint64_t done, std::uint64_t total, double elapsed) {
    return "\r" + progress_line("render", done, total, elapsed);
}

std::string cleared(std::size_t width) { return "\r" + std::string(width, ' ') + "\r"; }

// A job whose estimate passes a second is drawn once the first quarter
// second has passed, not before.
TEST(Progress, DrawsALongJobAfterAQuarterSecond) {
    Screen screen;
    Progress progress(1000, "render", true, screen.sink());
    screen.now = 0.2;
    progress.advance(10);
    EXPECT_EQ(screen.text, "");
    screen.now = 0.3;
    progress.advance(100);
    EXPECT_EQ(screen.text, drawn(100, 1000, 0.3));
    EXPECT_TRUE(progress.showing());
}

// A job that keeps to an estimate under a second is never drawn, and its
// finish writes nothing.
TEST(Progress, DrawsNothingForAJobOfUnderASecond) {
    Screen screen;
    Progress progress(1000, "render", true, screen.sink());
    for (const double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        screen.now = t;
        progress.advance(static_cast<std::uint64_t>(t * 1100));
    }
    progress.finish();
    EXPECT_EQ(screen.text, "");
}

// A job with nothing done after a second has no estimate but is long: the
// line shows it.
TEST(Progress, DrawsAStalledJobAfterASecond) {
    Screen screen;
    Progress progress(1000, "render", true, screen.sink());
    screen.now = 1.0;
    progress.advance(0);
    EXPECT_EQ(screen.text, drawn(0, 1000, 1.0));
}

// At most ten draws a second; a shorter line covers what is left of the
// longer one with spaces.
TEST(Progress, RedrawsAtMostTenTimesASecond) {
    Screen screen;
    Progress progress(10000, "render", true, screen.sink());
    screen.now = 0.5;
    progress.advance(1);  // 1:23:20 left
    const std::string first = drawn(1, 10000, 0.5);
    screen.now = 0.55;
    progress.advance(2);
    EXPECT_EQ(screen.text, first);
    screen.now = 0.7;
    progress.advance(5000);  // 0:01 left: three characters shorter
    EXPECT_EQ(screen.text, first + drawn(5000, 10000, 0.7) + "   ");
}

// finish() overwrites the line with spaces and puts the cursor back, once;
// nothing is drawn after it, and the end of a Progress finishes it too.
TEST(Progress, FinishClearsTheLineOnce) {
    Screen screen;
    const std::size_t width = progress_line("render", 0, 1, 0).size();
    {
        Progress progress(1000, "render", true, screen.sink());
        screen.now = 2.0;
        progress.advance(500);
        progress.finish();
        EXPECT_FALSE(progress.showing());
        progress.finish();
        screen.now = 3.0;
        progress.advance(900);
        EXPECT_EQ(screen.text, drawn(500, 1000, 2.0) + cleared(width));
    }
    EXPECT_EQ(screen.text, drawn(500, 1000, 2.0) + cleared(width));

    Screen ended;
    {
        Progress progress(1000, "render", true, ended.sink());
        ended.now = 2.0;
        progress.advance(500);
    }
    EXPECT_EQ(ended.text, drawn(500, 1000, 2.0) + cleared(width));
}

// Where the line may not show (standard error no terminal, or -q), nothing
// is drawn and the clock is never read, however long the job.
TEST(Progress, DrawsNothingWhereItMayNotShow) {
    Screen screen;
    Progress progress(1000, "render", false, screen.sink());
    for (std::uint64_t done = 0; done <= 1000; ++done) {
        screen.now = static_cast<double>(done);
        progress.advance(done);
    }
    progress.finish();
    EXPECT_EQ(screen.text, "");
    EXPECT_EQ(screen.readings, 0);
}

// A call per frame reads the clock about ten thousand times in all, not
// once per call.
TEST(Progress, ReadsTheClockOncePerTenThousandthOfTheJob) {
    Screen screen;
    constexpr std::uint64_t total = 1000000;
    Progress progress(total, "render", true, screen.sink());
    for (std::uint64_t done = 1; done <= total; ++done) {
        progress.advance(done);
    }
    EXPECT_LE(screen.readings, 10001 + 1);
    EXPECT_GE(screen.readings, 10000);
}

TEST(Progress, QuietFlagIsMinusQOrQuiet) {
    for (const char* flag : {"-q", "--quiet"}) {
        CLI::App app;
        bool quiet = false;
        command::add_quiet_flag(app, quiet);
        const char* argv[] = {"app", flag};
        app.parse(2, argv);
        EXPECT_TRUE(quiet) << flag;
    }
}

// ------------------------------------------- subsynth convert, as shipped

// What a command run on a pseudo-terminal wrote to it, and its exit status.
struct TerminalRun {
    int exit_status;
    std::string screen;
};

// Runs `command` through the shell in `dir`, its standard input, output and
// error the slave of a new pseudo-terminal, as a person's terminal would be.
TerminalRun run_on_terminal(const std::filesystem::path& dir, const std::string& command) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (::chdir(dir.c_str()) == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    TerminalRun run{-1, ""};
    if (child < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.screen.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO once the slave's last holder has closed it
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Three minutes of a 440 Hz tone, 16-bit mono at 44100 Hz.
void write_long_file(const std::filesystem::path& file) {
    constexpr std::uint64_t frames = 3 * 60 * 44100;
    WavStreamWriter out;
    ASSERT_EQ(out.open(file, Encoding::pcm16, 1, 44100, frames), WavStatus{});
    std::vector<double> block(44100);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100);
    }
    for (std::uint64_t done = 0; done < frames; done += block.size()) {
        ASSERT_EQ(out.write(block), WavStatus{});
    }
    ASSERT_EQ(out.close(), WavStatus{});
}

// `subsynth convert` of long.wav from standard input, fed its first megabyte
// and then, after a pause of a second and a half, the rest: a job that takes
// longer than a second whatever the speed of the machine.
std::string stalled_convert(const std::string& options) {
    return "{ head -c 1000000 long.wav; sleep 1.5; tail -c +1000001 long.wav; } | " +
           quoted(SUBSYNTH_PATH) + " convert /dev/stdin out.wav --encoding ima_adpcm " + options;
}

// The same conversion straight from the file, with no line to draw.
std::vector<std::uint8_t> reference_output(const TempDir& dir) {
    const test::Outcome run = test::run_in(dir.path(), SUBSYNTH_PATH, "",
                                           "convert long.wav quiet.wav --encoding ima_adpcm -q");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return read_bytes(dir / "quiet.wav");
}

// On a terminal, a long conversion draws its line and clears it at the end;
// the file is byte for byte the one converted without it.
TEST(ConvertProgress, DrawsAndClearsALineOnATerminal) {
    const TempDir dir;
    ASSERT_NO_FATAL_FAILURE(write_long_file(dir / "long.wav"));
    const TerminalRun run = run_on_terminal(dir.path(), stalled_convert(""));
    EXPECT_EQ(run.exit_status, 0) << run.screen;
    const std::size_t start = run.screen.find("\rconvert [");
    ASSERT_NE(start, std::string::npos) << run.screen;
    const std::size_t end = run.screen.find('\r', start + 1);
    ASSERT_NE(end, std::string::npos) << run.screen;
    const std::string line = run.screen.substr(start + 1, end - start - 1);
    EXPECT_NE(line.find("%  "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" left")) << line;
    EXPECT_TRUE(run.screen.ends_with(cleared(line.size()))) << run.screen;
    EXPECT_TRUE(read_bytes(dir / "out.wav") == reference_output(dir));
}

// -q keeps the terminal clean, however long the job.
TEST(ConvertProgress, DrawsNothingWithQuiet) {
    const TempDir dir;
    ASSERT_NO_FATAL_FAILURE(write_long_file(dir / "long.wav"));
    const TerminalRun run = run_on_terminal(dir.path(), stalled_convert("-q"));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.screen, "");
    EXPECT_TRUE(read_bytes(dir / "out.wav") == reference_output(dir));
}

// Standard error a pipe: nothing on it, however long the job.
TEST(ConvertProgress, DrawsNothingOnAPipe) {
    const TempDir dir;
    ASSERT_NO_FATAL_FAILURE(write_long_file(dir / "long.wav"));
    const TerminalRun run = run_on_terminal(dir.path(), stalled_convert("2>&1 | cat >err.txt"));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.screen, "");
    const std::vector<std::uint8_t> err = read_bytes(dir / "err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "");
    EXPECT_TRUE(read_bytes(dir / "out.wav") == reference_output(dir));
}

// A render is the same: its output read by a pipe that stalls for a second and
// a half after its first megabyte makes a long job, whose line is drawn and
// cleared; the bytes are those of a quiet render, in both passes of
// --normalize too.
TEST(RenderProgress, DrawsAndClearsALineOnATerminal) {
    const TempDir dir;
    {
        std::ofstream patch(dir / "tone.toml");
        patch << "sample_rate = 44100\nduration = 60.0\n\n[[voice]]\ngain = 0.5\n\n"
                 "[voice.oscillator]\nwave = \"naive_sawtooth\"\nfrequency = 220.0\n";
    }
    for (const std::string options : {"", " --normalize 0.9"}) {
        SCOPED_TRACE(options);
        const TerminalRun run = run_on_terminal(
            dir.path(), quoted(SUBSYNTH_PATH) + " render tone.toml -o -" + options +
                            " | { head -c 1000000 >out.wav; sleep 1.5; cat >>out.wav; }");
        EXPECT_EQ(run.exit_status, 0) << run.screen;
        const std::size_t start = run.screen.find("\rrender [");
        ASSERT_NE(start, std::string::npos) << run.screen;
        EXPECT_TRUE(run.screen.ends_with("\r")) << run.screen;
        const test::Outcome quiet = test::run_in(dir.path(), SUBSYNTH_PATH, "",
                                                 "render tone.toml -q -o quiet.wav" + options);
        EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
        EXPECT_TRUE(read_bytes(dir / "out.wav") == read_bytes(dir / "quiet.wav"));
    }
}

}  // namespace
}  // namespace subsynth
