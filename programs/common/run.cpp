// Failure reporting shared by the programs: see programs/common/run.hpp.
#include "programs/common/run.hpp"

#include <cstdio>
#include <cstring>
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

}  // namespace subsynth
