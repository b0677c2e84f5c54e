// The one way every program ends: a render step that returns the status of its
// file write, run so that a failure becomes one line on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wavio/status.hpp"

namespace subsynth {

// Calls `render` and returns the program's exit status: 0 when it wrote its
// file, printing nothing. When the write fails or memory runs out, prints
//
//   <program>: cannot write <file_name>: <reason>
//
// to standard error and returns 1. The reason is failure_reason()'s.
//   program    in: the name that starts the line, such as "lowsaw".
//   file_name  in: the file `render` writes, as the line names it.
//   render     in: renders and writes the file; returns the write's status.
//   Owns:      nothing; whatever `render` allocates is its own.
//   Returns:   0 on success, 1 after printing the line.
//   Limits:    std::bad_alloc from `render` is caught and reported as
//              out_of_memory; any other exception passes through.
int run(std::string_view program, std::string_view file_name,
        const std::function<WavStatus()>& render);

// Flushes standard output at the end of a run and closes it, so that a
// failure of any byte printed there (a full disk, a file-size limit, a closed
// descriptor) is told, as one line on standard error:
//
//   <program>: cannot write standard output: <the system's reason>
//
// A reader that went away ends the process by SIGPIPE before this returns, the
// quiet exit of tools in a pipeline.
//   program  in: the name that starts the line, such as "subsynth".
//   status   in: the exit status of the run so far.
//   Returns: `status`, or 1 after printing the line.
int close_standard_output(std::string_view program, int status);

// Why a read or write failed, in a few words.
//   status   in: a status that is not none.
//   Returns: the system's message when the status carries an errno ("No space
//            left on device"), otherwise describe()'s sentence ("not a
//            RIFF/WAVE file").
std::string failure_reason(WavStatus status);

}  // namespace subsynth
