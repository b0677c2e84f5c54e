// Runs part of a test in a forked child, where a limit, a private mount or a
// redirected stream cannot touch the test program itself.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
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
// user 65534 (nobody) and handing `owned` over to it, or, where root may not
// change its user, entering a user namespace of its own, whose root passes no
// check on the files outside it; an ordinary user stays who it is. Returns ""
// or why it cannot.
inline std::string become_ordinary_user(std::initializer_list<std::filesystem::path> owned) {
    if (::geteuid() != 0) {
        return "";
    }
    for (const std::filesystem::path& p : owned) {
        if (::chown(p.c_str(), 65534, 65534) != 0) {
            return "cannot hand " + p.string() + " over";
        }
    }
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        return "";
    }
    return ::unshare(CLONE_NEWUSER) == 0
               ? ""
               : std::string("neither setuid nor a user namespace: ") + std::strerror(errno);
}

// In a child: makes the kernel refuse every open with O_TMPFILE (EOPNOTSUPP),
// as a file system that cannot hold a file without a name does, through a
// seccomp filter that the child's programs inherit, so that the writers name
// their temporaries from the start. Returns "" or why it cannot.
inline std::string refuse_unnamed_files() {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return "no seccomp filter written for this machine";
#endif
    // O_TMPFILE is its own bit and O_DIRECTORY; the bit alone tells it. The
    // flags are openat's third argument, whose low 32 bits come first.
    constexpr auto tmpfile_bit = static_cast<std::uint32_t>(O_TMPFILE & ~O_DIRECTORY);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return std::string("no seccomp filter: ") + std::strerror(errno);
    }
    return "";
}

// In a child: the default action for SIGINT, SIGTERM and SIGHUP, which a
// test's own parent may have set to be ignored (a shell's background job).
inline void default_signals() {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(s, SIG_DFL);
    }
}

// Moves this process, single-threaded, into a mount namespace of its own (in
// a user namespace when not root), whose mounts its later children share and
// no other process sees. Returns "" or the reason it cannot be had here.
inline std::string private_mounts() {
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
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("no private mounts: ") + std::strerror(errno);
    }
    return "";
}

// In a child: mounts a tmpfs of `bytes` over `dir`, visible to this process
// only (private_mounts()). Returns "" or the reason it cannot be had here.
inline std::string mount_small_disk(const std::filesystem::path& dir, std::size_t bytes) {
    if (std::string why = private_mounts(); !why.empty()) return why;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
        return std::string("no tmpfs mount: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace subsynth::test
