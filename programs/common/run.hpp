// The one way every program ends: a render step that returns the status of its
// file write, run so that a failure becomes one line on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wavio/status.hpp"

namespace subsynth::programs {

// Calls `render` and returns the program's exit status: 0 when it wrote its
// file, printing nothing. When the write fails or memory runs out, prints
//
//   <program>: cannot write <file_name>: <reason>
//
// to standard error and returns 1. The reason is the system's message when the
// status carries an errno ("No space left on device"), otherwise describe()'s
// sentence.
int run(std::string_view program, std::string_view file_name,
        const std::function<WavStatus()>& render);

// Why a read or write failed, in a few words: the system's message when the
// status carries an errno ("No space left on device"), otherwise describe()'s
// sentence ("not a RIFF/WAVE file").
std::string failure_reason(WavStatus status);

}  // namespace subsynth::programs
