// What a JACK test starts, kept to the test: child processes that die with
// it, a dummy-backend server under a name of its own that is ready once a
// client of it opens, and libjack's messages in a log of the test's.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A client name of this test program alone: libjack names a client's
// socket by the client's name and not the server's, so clients of one name
// on two servers at once take each other's socket.
inline std::string client_name(const std::string& base) {
    return base + "_" + std::to_string(::getpid());
}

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

// libjack's messages, the client side's, appended to one file of this test
// program, whose part since `mark()` a failing case shows.
class JackMessages {
public:
    explicit JackMessages(std::string path) : path_(std::move(path)) {
        file_ = std::fopen(path_.c_str(), "w");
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
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    static void keep(const char* message) {
        if (file_ != nullptr) {
            std::fputs(message, file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
    }
    static void discard(const char* /*message*/) {}

    std::string path_;
    static inline std::FILE* file_ = nullptr;
};

// A server of the JACK dummy backend under `name`, which every client this
// process opens without naming a server reaches (JACK_DEFAULT_SERVER, also
// in the children started after it). Synchronous (-S): every client of a
// period runs before the period is over, so the recorder hears the player's
// same period; a client's period may take up to the patience's timeout
// before the server gives up on it.
class JackServer {
public:
    JackServer(std::string name, const std::string& log) : name_(std::move(name)) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const std::vector<std::string> args{"jackd", "-S", "--no-realtime", "-t", "60000", "-n",
                                            name_,   "-d", "dummy",         "-r", "44100", "-p",
                                            "128"};
        const std::string probe = client_name("probe");
        const auto deadline = std::chrono::steady_clock::now() + service_patience;
        // A machine holds at most a few servers at once (libjack's registry):
        // one refused for that is started again once another has ended.
        while (std::chrono::steady_clock::now() < deadline) {
            jackd_ = std::make_unique<Child>(args, log);
            int status = 0;
            while (!jackd_->ended(status) && std::chrono::steady_clock::now() < deadline) {
                jack_status_t open_status{};
                if (jack_client_t* c =
                        jack_client_open(probe.c_str(), JackNoStartServer, &open_status)) {
                    jack_client_close(c);
                    up_ = true;
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
            if (!jackd_->ended(status)) break;
            if (text_of(log).find("Too many servers") == std::string::npos) break;
            std::this_thread::sleep_for(200ms);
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
