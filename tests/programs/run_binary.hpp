// Runs a shipped binary in a directory of its own, through the shell with its
// standard output and standard error captured apart, or started directly on a
// standard output the test gives it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// The end of every usage error's line: the command's help, or a subcommand's.
inline const std::string see_help = " (see subsynth --help)\n";
inline std::string see_help_of(const std::string& subcommand) {
    return " (see subsynth " + subcommand + " --help)\n";
}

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

// A binary started by start(): its process and the read end of its standard
// error.
struct Started {
    pid_t pid = -1;
    int err = -1;
};

// How a started binary ended.
struct Ended {
    int exit_status = -1;  // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, or 0
    std::string err;
};

// Starts `binary` with `args` (no shell) in `dir`: standard output is the
// descriptor `out` (closed when `out` is -1), standard error a pipe; SIGINT,
// SIGTERM, SIGHUP and SIGPIPE have their default action; `prepare` runs in the
// child last, before the binary (a size limit, a seccomp filter).
inline Started start(const std::filesystem::path& dir, const char* binary,
                     const std::vector<std::string>& args, int out,
                     const std::function<void()>& prepare = {}) {
    int err[2];
    if (::pipe(err) != 0) {
        return {};
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        if (out < 0) {
            ::close(1);
        } else if (out != 1) {
            ::dup2(out, 1);
            ::close(out);
        }
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            std::signal(s, SIG_DFL);
        }
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        if (prepare) {
            prepare();
        }
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    return {pid, err[0]};
}

// Reads what the started binary writes to standard error, to its end, and
// waits for it.
inline Ended finish(const Started& started) {
    Ended ended;
    char chunk[256];
    for (ssize_t n; (n = ::read(started.err, chunk, sizeof chunk)) > 0;) {
        ended.err.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(started.err);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    ended.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended;
}

}  // namespace subsynth::test
