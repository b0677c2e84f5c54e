// Runs a shipped binary in a directory of its own through the shell, its
// standard output and standard error captured apart.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace subsynth::test {

struct Outcome {
    int exit_status;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs `binary` with `dir` as its working directory; `setup`, a shell command
// list ending in "&&", runs there first, and `args` follow the binary on its
// command line as the shell splits them.
inline Outcome run_in(const std::filesystem::path& dir, const char* binary,
                      const std::string& setup = "", const std::string& args = "") {
    const TempDir capture;
    const std::string command = "cd " + quoted(dir) + " && " + setup + " " + quoted(binary) + " " +
                                args + " >" + quoted(capture / "out") + " 2>" +
                                quoted(capture / "err");
    const int status = std::system(command.c_str());
    const auto text = [](const std::filesystem::path& p) {
        const std::vector<std::uint8_t> bytes = read_bytes(p);
        return std::string(bytes.begin(), bytes.end());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(capture / "out"),
            text(capture / "err")};
}

}  // namespace subsynth::test
