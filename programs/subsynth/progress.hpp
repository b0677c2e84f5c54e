// Progress of a long job, as one line on standard error redrawn in place:
//
//   convert [############..................]  40%  0:07 left
//
// the fraction of the work done as a bar of 30 cells and a percentage (both
// rounded down, so that 100% means done), and the time left estimated as
// elapsed * (total - done) / done, to the nearest second. The line is drawn
// only where a person sees it (standard error is a terminal and -q was not
// given), only for a job that will take more than about a second, and at
// most ten times a second; it is cleared at the end, so that what the
// command prints after it starts on a clean line and the terminal is left as
// it was.
//
// A job is long once a quarter of a second has passed and its estimated
// length, elapsed * total / done, reaches a second: the first quarter second
// gives the estimate some work to stand on, and a job that stalls before any
// work is done counts as long.
//
// Typical use, a render written block by block:
//
//     Progress progress(frames, "render", progress_may_show(quiet));
//     for (std::uint64_t done = 0; done < frames; done += n) {
//         ...render and write n frames...
//         progress.advance(done + n);
//     }
//     progress.finish();  // before any line of warning or failure
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace subsynth::command {

// Where a Progress draws and what time it reads: standard error and the
// steady clock for the command (standard_error_sink()); a test gives a string
// to write into and a clock it sets by hand.
struct ProgressSink {
    std::function<void(std::string_view text)> write;  // draws text as given, at once
    std::function<double()> seconds;                   // a monotonic clock, in seconds
};

// Standard error, written unbuffered, and std::chrono::steady_clock.
ProgressSink standard_error_sink();

// Whether progress may be drawn at all.
//   quiet    in: -q was given.
//   Returns: true when standard error is a terminal (isatty) and not `quiet`.
bool progress_may_show(bool quiet);

// The line of a job part done, without the '\r' that starts it.
//   label    in: the job's name, such as "render"; a short word.
//   done     in: frames done; more than `total` counts as `total`.
//   total    in: frames of the whole job; 0 counts as all done.
//   elapsed  in: seconds since the job started, >= 0.
//   Returns: "LABEL [BAR] PPP%  TIME left", BAR 30 cells of '#' done and '.'
//            to do, TIME as M:SS, or H:MM:SS from an hour on, "-:--" while
//            nothing is done.
std::string progress_line(std::string_view label, std::uint64_t done, std::uint64_t total,
                          double elapsed);

// Registers -q/--quiet, which keeps the progress line off standard error.
//   app      in/out: the subcommand that takes the flag.
//   quiet    out: set to true when the flag is given; must outlive `app`'s parse.
void add_quiet_flag(CLI::App& app, bool& quiet);

// A job's progress line, drawn as the job advances (see the top of the file).
// Not for concurrent use: advance it from one thread.
class Progress {
public:
    // Starts the clock of a job.
    //   total     in: frames of the whole job; 0 shows nothing.
    //   label     in: the job's name, first on the line.
    //   may_show  in: whether the line may be drawn at all
    //             (progress_may_show()); false makes every call do nothing.
    //   sink      in: where to draw and the clock to read.
    //   Owns:     the sink, the label, and the line on the terminal until
    //             finish() or the end of the Progress.
    Progress(std::uint64_t total, std::string label, bool may_show,
             ProgressSink sink = standard_error_sink());
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Clears the line, as finish() does.
    ~Progress();

    // Tells how far the job has come, and redraws the line when it is due.
    //   done    in: frames done so far, rising; any count, past `total` too.
    //   Limits: reads the clock only once a ten-thousandth of the job has been
    //           done since the last reading, so that a call per block costs a
    //           comparison; after finish() it does nothing.
    void advance(std::uint64_t done);

    // Ends the job: the line, if drawn, is overwritten with spaces and the
    // cursor put back at its start. Nothing is drawn after it; a second call
    // does nothing.
    void finish();

    // Whether the line has been drawn (and not yet cleared).
    //   Returns: true between the first draw and finish().
    [[nodiscard]] bool showing() const { return drawn_width_ != 0; }

private:
    std::uint64_t total_;
    std::string label_;
    ProgressSink sink_;
    double start_ = 0;
    double last_draw_ = 0;
    std::uint64_t next_check_;  // the `done` from which the clock is read again
    std::uint64_t stride_;      // frames between two readings of the clock
    std::size_t drawn_width_ = 0;
    bool finished_ = false;
};

}  // namespace subsynth::command
