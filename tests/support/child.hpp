// Runs part of a test in a forked child, where a limit, a private mount or a
// redirected stream cannot touch the test program itself.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

namespace subsynth::test {

// Runs `body` in a child process and returns what it returns: by convention ""
// when all went as expected, otherwise what went wrong; a child that died
// returns why.
inline std::string in_child(const std::function<std::string()>& body) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "pipe failed";
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        const std::string said = body();
        const ssize_t ignored = ::write(pipe_ends[1], said.data(), said.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return "the child died of signal " + std::to_string(WTERMSIG(status));
    }
    return said;
}

// In a child: limits the size of every file this process writes to `bytes`,
// a write past it failing with EFBIG instead of raising SIGXFSZ.
inline void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// In a child: drops root's power to pass every permission check, becoming the
// user 65534 (nobody) and handing `owned` over to it; an ordinary user stays
// who it is. Returns "" or why it cannot.
inline std::string become_ordinary_user(std::initializer_list<std::filesystem::path> owned) {
    if (::geteuid() != 0) {
        return "";
    }
    for (const std::filesystem::path& p : owned) {
        if (::chown(p.c_str(), 65534, 65534) != 0) {
            return "cannot hand " + p.string() + " over";
        }
    }
    return ::setgid(65534) == 0 && ::setuid(65534) == 0 ? "" : "cannot become an ordinary user";
}

// In a child: mounts a tmpfs of `bytes` over `dir`, visible to this process
// only (a private mount namespace, in a user namespace when not root).
// Returns "" or the reason it cannot be had here.
inline std::string mount_small_disk(const std::filesystem::path& dir, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("no private mount namespace: ") + std::strerror(errno);
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
        return std::string("no tmpfs mount: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace subsynth::test
