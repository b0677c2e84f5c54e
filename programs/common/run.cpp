// Failure reporting shared by the programs: see programs/common/run.hpp.
#include "programs/common/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

namespace subsynth {

std::string failure_reason(WavStatus status) {
    return status.os_error != 0 ? std::string(std::strerror(status.os_error)) : describe(status);
}

int run(std::string_view program, std::string_view file_name,
        const std::function<WavStatus()>& render) {
    WavStatus status;
    try {
        status = render();
    } catch (const std::bad_alloc&) {
        status = WavStatus{WavError::out_of_memory, 0};
    }
    if (status.ok()) {
        return 0;
    }
    // "cannot write <file>" already says what failed; the system's reason, where
    // there is one, says why ("No space left on device").
    const std::string reason = failure_reason(status);
    std::fprintf(stderr, "%.*s: cannot write %.*s: %s\n", static_cast<int>(program.size()),
                 program.data(), static_cast<int>(file_name.size()), file_name.data(),
                 reason.c_str());
    return 1;
}

int close_standard_output(std::string_view program, int status) {
    bool failed = std::ferror(stdout) != 0;
    int error = 0;
    // The flush writes what the buffer holds and says why it cannot; a failure
    // of an earlier flush, whose bytes are gone, is told without its reason
    // when nothing was printed after it.
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    // The iostreams (the command line's help) write through stdout, flushed above.
    failed = failed || !std::cout.flush();
    // The close is checked: some file systems report a failed write only there.
    // EBADF: standard output was closed from the start and nothing was printed.
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
        failed = true;
        error = error != 0 ? error : errno;
    }
    if (!failed) {
        return status;
    }
    const std::string reason = error != 0 ? std::strerror(error) : "a write failed";
    std::fprintf(stderr, "%.*s: cannot write standard output: %s\n",
                 static_cast<int>(program.size()), program.data(), reason.c_str());
    return 1;
}

}  // namespace subsynth
