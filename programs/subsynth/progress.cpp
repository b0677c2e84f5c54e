// The progress line of a long job (progress.hpp).
#include "programs/subsynth/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include <CLI/CLI.hpp>

namespace subsynth::command {
namespace {

constexpr std::size_t bar_cells = 30;
// Seconds: the settling time before anything is drawn, the estimated length
// from which a job is long, and the least time between two draws.
constexpr double settle = 0.25;
constexpr double long_job = 1.0;
constexpr double redraw = 0.1;
// The clock is read once per this fraction of the job.
constexpr std::uint64_t readings = 10000;

// M:SS, or H:MM:SS from an hour on.
std::string clock_time(long long seconds) {
    char text[32];
    const long long h = seconds / 3600;
    const long long m = seconds / 60 % 60;
    const long long s = seconds % 60;
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

}  // namespace

ProgressSink standard_error_sink() {
    return {.write =
                [](std::string_view text) {
                    std::fwrite(text.data(), 1, text.size(), stderr);
                    std::fflush(stderr);
                },
            .seconds =
                [] {
                    return std::chrono::duration<double>(
                               std::chrono::steady_clock::now().time_since_epoch())
                        .count();
                }};
}

bool progress_may_show(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

std::string progress_line(std::string_view label, std::uint64_t done, std::uint64_t total,
                          double elapsed) {
    done = std::min(done, total);
    // Whole cells and whole percent, rounded down; in integers, so that no
    // rounding of a double shows a job as done before it is.
    const std::uint64_t cells = total == 0 ? bar_cells : done * bar_cells / total;
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    std::string line(label);
    line += " [";
    line.append(cells, '#');
    line.append(bar_cells - cells, '.');
    line += "] ";
    char number[16];
    std::snprintf(number, sizeof number, "%3u%%", static_cast<unsigned>(percent));
    line += number;
    line += "  ";
    if (done == 0 && total != 0) {
        line += "-:--";
    } else {
        const double left =
            total == 0 ? 0.0
                       : elapsed * static_cast<double>(total - done) / static_cast<double>(done);
        line += clock_time(std::llround(left));
    }
    line += " left";
    return line;
}

void add_quiet_flag(CLI::App& app, bool& quiet) {
    app.add_flag("-q,--quiet", quiet,
                 "No progress line on standard error (drawn only on a terminal, for a job "
                 "of more than about a second)");
}

Progress::Progress(std::uint64_t total, std::string label, bool may_show, ProgressSink sink)
    : total_(total),
      label_(std::move(label)),
      sink_(std::move(sink)),
      next_check_(may_show && total != 0 ? 0 : UINT64_MAX),
      stride_(std::max<std::uint64_t>(1, total / readings)) {
    if (next_check_ == 0) {
        start_ = sink_.seconds();
    }
}

Progress::~Progress() { finish(); }

void Progress::advance(std::uint64_t done) {
    if (done < next_check_ || finished_) {
        return;
    }
    next_check_ = done + stride_;
    const double elapsed = sink_.seconds() - start_;
    if (drawn_width_ == 0) {
        // Long: elapsed * total / done reaches long_job, without dividing by 0.
        const double estimated = elapsed * static_cast<double>(total_);
        if (elapsed < settle || estimated < long_job * static_cast<double>(done)) {
            return;
        }
    } else if (elapsed - last_draw_ < redraw) {
        return;
    }
    last_draw_ = elapsed;
    const std::string line = progress_line(label_, done, total_, elapsed);
    // Spaces over what is left of a longer line drawn before.
    const std::size_t width = std::max(line.size(), drawn_width_);
    std::string text = "\r" + line;
    text.append(width - line.size(), ' ');
    drawn_width_ = width;
    sink_.write(text);
}

void Progress::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    next_check_ = UINT64_MAX;
    if (drawn_width_ != 0) {
        sink_.write("\r" + std::string(drawn_width_, ' ') + "\r");
        drawn_width_ = 0;
    }
}

}  // namespace subsynth::command
