// What a JACK test starts, kept to the test: a /dev/shm of its own,
// child processes that die with it, a dummy-backend server under a name of
// its own that is ready once a client of it opens, and libjack's messages in
// a log of the test's.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"

namespace subsynth::test {

using namespace std::chrono_literals;

// How long a service may take to answer on a loaded machine; every wait of
// these tests ends by a signal of the service long before, or fails saying
// what it waited for.
constexpr auto service_patience = 120s;

inline std::string text_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A /dev/shm of this test program's own, for it and the children it starts:
// libjack keeps a user's every server registry, socket, semaphore and
// metadata database there, names a client's socket by the client's name
// alone, holds at most eight servers, and a server that ends removes the
// database for all (a server killed leaves its place taken); servers side by
// side in one /dev/shm spoil each other. Mounted once, by the program's first
// case while it is single-threaded (libjack keeps what it mapped for the
// process's life); the cases of one program run one after another. Where no
// private mount can be had (no namespaces here), the cases of all programs
// take turns by a lock file instead.
class PrivateShm {
public:
    PrivateShm() {
        static const std::string why = [] {
            std::string no = private_mounts();
            if (no.empty() && ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV,
                                      "mode=1777,size=1g") != 0) {
                no = std::string("no tmpfs on /dev/shm: ") + std::strerror(errno);
            }
            return no;
        }();
        why_ = why;
        if (why_.empty()) return;
        lock_ = ::open("/tmp/subsynth-jack-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    }
    ~PrivateShm() {
        if (lock_ >= 0) ::close(lock_);
    }
    PrivateShm(const PrivateShm&) = delete;
    PrivateShm& operator=(const PrivateShm&) = delete;

    // Why the case shares the machine's /dev/shm, or "" when it does not.
    [[nodiscard]] const std::string& why_shared() const { return why_; }

private:
    std::string why_;
    int lock_ = -1;
};

// A program run as a child of this test: it is killed when the test's
// thread that started it ends, however it ends (PR_SET_PDEATHSIG), in a
// process group of its own; its standard output and error go to `log`;
// destroying it stops it by its pid.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& log) {
        // Everything the child needs is made before fork(): after it, in a
        // process with libjack's threads, only async-signal-safe calls.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the test ended before prctl
            ::setpgid(0, 0);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // The test's own handlers and mask are not the program's.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }
    ~Child() { stop(SIGTERM); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Its pid while it runs, otherwise -1.
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Whether it has ended; its wait status then in `status`. Never blocks.
    bool ended(int& status) {
        int got = 0;
        if (pid_ > 0 && ::waitpid(pid_, &got, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = got;
        }
        status = status_;
        return pid_ <= 0;
    }

    // Waits for its end, at most `patience`, then kills its process group.
    // Returns the wait status.
    int wait(std::chrono::seconds patience = 30s) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!ended(status)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
                pid_ = -1;
                return status_;
            }
            std::this_thread::sleep_for(5ms);
        }
        return status;
    }

    // Sends `signal`, then waits as wait() does.
    int stop(int signal, std::chrono::seconds patience = 30s) {
        if (pid_ > 0) ::kill(pid_, signal);
        return wait(patience);
    }

private:
    pid_t pid_ = -1;
    int status_ = 127 << 8;  // as exit(127), where fork() failed
};

// libjack's messages in this process, written to a log of the case's instead
// of the console.
class JackMessages {
public:
    explicit JackMessages(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        route();
    }
    ~JackMessages() {
        jack_set_error_function(&discard);
        jack_set_info_function(&discard);
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }
    JackMessages(const JackMessages&) = delete;
    JackMessages& operator=(const JackMessages&) = delete;

    // Sends libjack's messages here again (a client of the kit may have
    // silenced them).
    static void route() {
        jack_set_error_function(&keep);
        jack_set_info_function(&keep);
    }

private:
    static void keep(const char* message) {
        if (file_ != nullptr) {
            std::fputs(message, file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
    }
    static void discard(const char* /*message*/) {}

    static inline std::FILE* file_ = nullptr;
};

// A server of the JACK dummy backend under `name`, which every client this
// process opens without naming a server reaches (JACK_DEFAULT_SERVER, also
// in the children started after it). Synchronous (-S): every client of a
// period runs before the period is over, so the recorder hears the player's
// same period; the server waits up to a minute (-t) for a client's period
// before it gives up on it, and holds a few ports (--port-max), so its
// shared memory is small.
class JackServer {
public:
    JackServer(std::string name, const std::string& log) : name_(std::move(name)) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        jackd_ = std::make_unique<Child>(
            std::vector<std::string>{"jackd", "-S", "--no-realtime", "-t", "60000", "--port-max",
                                     "64", "-n", name_, "-d", "dummy", "-r", "44100", "-p", "128"},
            log);
        const auto deadline = std::chrono::steady_clock::now() + service_patience;
        int status = 0;
        while (!jackd_->ended(status) && std::chrono::steady_clock::now() < deadline) {
            jack_status_t open_status{};
            if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &open_status)) {
                jack_client_close(c);
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        why_ = "jackd -n " + name_ + " did not answer a client: " + text_of(log);
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    [[nodiscard]] bool up() const { return up_; }
    // Why it is not up, with the server's output.
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    std::string name_;
    std::unique_ptr<Child> jackd_;
    bool up_ = false;
    std::string why_;
};

}  // namespace subsynth::test
