// Runs a shipped binary in a directory of its own through the shell, its
// standard output and standard error captured apart.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace subsynth::test {

struct Outcome {
    int exit_status;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// One call of the `subsynth` command in a table of calls and what it must give.
struct Call {
    const char* name;
    std::string setup;  // shell commands run first, ending in "&&"
    std::string args;
    int exit_status;
    std::string err;  // the whole of standard error; for exit 0, a word of standard output
    friend void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }
};

// The end of every usage error's line.
inline const std::string see_help = " (see subsynth --help)\n";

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
