// `subsynth play` on a real JACK server: a dummy-backend server of the test's
// own, a sender client that writes the case's MIDI messages at their frames,
// and a recorder client that keeps the player's output. The recording must
// equal the offline render of the same notes in 32-bit float, both for the
// shipped command and for the player run in this process, where every
// allocation, lock and system-call wrapper called inside its callback is
// counted and must be none (in a build without the sanitizers, which bring
// their own allocator).
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "programs/subsynth/jack_player.hpp"
#include "tests/jack/jack_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/synth/live_cases.hpp"

// Counted inside the player's callback: the allocator, the locks and the
// wrappers of the system calls an audio thread could reach. libjack ends its
// threads by asynchronous cancellation, whose unwinding may start inside a
// wrapper; a wrapper glibc declares noexcept calls only noexcept functions,
// so that the unwinding passes it (a call that may throw there would end the
// program in std::terminate).
namespace {
std::atomic<long> in_callback_calls{0};

[[maybe_unused]] void note_call() noexcept {
    if (subsynth::in_process_callback()) ++in_callback_calls;
}

template <typename F>
F real(const char* name) noexcept {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// The sanitizers bring their own allocator: there the calls are not counted.
#ifdef SUBSYNTH_COUNT_CALLS
extern "C" {
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void __libc_free(void*) noexcept;

void* malloc(std::size_t size) noexcept {
    note_call();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    note_call();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    note_call();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept {
    if (p != nullptr) note_call();
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    static const auto f = real<int (*)(pthread_mutex_t*) noexcept>("pthread_mutex_lock");
    note_call();
    return f(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    static const auto f = real<int (*)(pthread_mutex_t*) noexcept>("pthread_mutex_trylock");
    note_call();
    return f(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    note_call();
    return f(c, m);
}
ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto f = real<ssize_t (*)(int, const void*, std::size_t)>("write");
    note_call();
    return f(fd, data, size);
}
ssize_t read(int fd, void* data, std::size_t size) {
    static const auto f = real<ssize_t (*)(int, void*, std::size_t)>("read");
    note_call();
    return f(fd, data, size);
}
int nanosleep(const struct timespec* want, struct timespec* left) {
    static const auto f = real<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    note_call();
    return f(want, left);
}
int sched_yield() noexcept {
    static const auto f = real<int (*)() noexcept>("sched_yield");
    note_call();
    return f();
}
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto f = real<int (*)(struct pollfd*, nfds_t, int)>("poll");
    note_call();
    return f(fds, count, timeout);
}
}

void* operator new(std::size_t size) {
    note_call();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }

#endif

namespace subsynth {
namespace {

using namespace std::chrono_literals;
using test::service_patience;
using test::text_of;

// A client of the rig on the test's server; on failure, why in `error`.
jack_client_t* open_client(const std::string& name, std::string& error) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        error += "cannot open the client " + name + " (status " +
                 std::to_string(static_cast<int>(status)) + "); ";
    }
    return client;
}

// The sender and the recorder: the messages written at frames from the
// sender's first period after go(), the player's output ("out", or
// "out_left" and "out_right") kept from that frame.
class Rig {
public:
    Rig(const std::vector<test::LiveMessage>& messages, std::size_t length, bool stereo)
        : messages_(messages), recording_(stereo ? 2 : 1, std::vector<float>(length)) {
        test::JackMessages::route();
        sender_ = open_client("rig_sender", error_);
        recorder_ = open_client("rig_recorder", error_);
        if (sender_ == nullptr || recorder_ == nullptr) return;
        midi_out_ =
            jack_port_register(sender_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        bool registered = midi_out_ != nullptr;
        for (std::size_t c = 0; c < recording_.size(); ++c) {
            audio_in_[c] = jack_port_register(recorder_, ins()[c], JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0);
            registered = registered && audio_in_[c] != nullptr;
        }
        if (!registered) {
            error_ = "cannot register the rig's ports";
            return;
        }
        if (jack_set_process_callback(sender_, &Rig::send, this) != 0 ||
            jack_set_process_callback(recorder_, &Rig::record, this) != 0 ||
            jack_activate(sender_) != 0 || jack_activate(recorder_) != 0) {
            error_ = "cannot activate the rig's clients";
        }
    }
    ~Rig() {
        for (jack_client_t* client : {sender_, recorder_}) {
            if (client != nullptr) {
                jack_deactivate(client);
                jack_client_close(client);
            }
        }
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Empty when both clients are open and active, otherwise why not.
    [[nodiscard]] const std::string& error() const { return error_; }

    // Connects to the player `name` once its ports are there and waits for
    // the connections to take hold; gives up when `gone()` tells that the
    // player has ended.
    bool connect(const std::string& name, const std::function<bool()>& gone = {}) {
        const std::string midi_in = name + ":midi_in";
        const auto deadline = std::chrono::steady_clock::now() + service_patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const int to = jack_connect(sender_, "rig_sender:midi_out", midi_in.c_str());
            bool all = to == 0 || to == EEXIST;
            for (std::size_t c = 0; c < recording_.size() && all; ++c) {
                const std::string out = name + ":" + outs()[c];
                const std::string in = std::string("rig_recorder:") + ins()[c];
                const int from = jack_connect(recorder_, out.c_str(), in.c_str());
                all = from == 0 || from == EEXIST;
            }
            if (all) return settle(deadline);
            if (gone && gone()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Plays the messages and waits for the whole recording, telling `watch`
    // the frames recorded so far every few milliseconds.
    bool play(const std::function<void(std::int64_t)>& watch = {}) {
        go_ = true;
        const auto deadline = std::chrono::steady_clock::now() + service_patience;
        while (!full_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            if (watch) watch(recorded_.load());
        }
        return full_;
    }
    [[nodiscard]] const std::vector<std::vector<float>>& recording() const { return recording_; }

private:
    // Waits for the connections just made to hold: the server switches to
    // a new graph at a period's start, so two whole periods of the recorder
    // after they were made run in it.
    bool settle(std::chrono::steady_clock::time_point deadline) {
        const std::int64_t made = periods_.load();
        while (periods_.load() < made + 3) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    [[nodiscard]] const std::vector<const char*>& ins() const {
        static const std::vector<const char*> mono{"in"};
        static const std::vector<const char*> two{"in_left", "in_right"};
        return recording_.size() == 1 ? mono : two;
    }
    [[nodiscard]] const std::vector<const char*>& outs() const {
        static const std::vector<const char*> mono{"out"};
        static const std::vector<const char*> two{"out_left", "out_right"};
        return recording_.size() == 1 ? mono : two;
    }
    static int send(jack_nframes_t frames, void* self) {
        auto& rig = *static_cast<Rig*>(self);
        void* out = jack_port_get_buffer(rig.midi_out_, frames);
        jack_midi_clear_buffer(out);
        if (!rig.go_) return 0;
        const std::int64_t now = jack_last_frame_time(rig.sender_);
        if (rig.first_ < 0) rig.first_ = now;
        while (rig.next_ < rig.messages_.size() &&
               rig.first_ + rig.messages_[rig.next_].at < now + frames) {
            const test::LiveMessage& m = rig.messages_[rig.next_++];
            const std::uint8_t bytes[3] = {m.status, m.data1, m.data2};
            const std::size_t size = (m.status >> 4) == 0xC ? 2 : 3;
            jack_midi_event_write(out, static_cast<jack_nframes_t>(rig.first_ + m.at - now), bytes,
                                  size);
        }
        return 0;
    }
    static int record(jack_nframes_t frames, void* self) {
        auto& rig = *static_cast<Rig*>(self);
        ++rig.periods_;
        const std::int64_t first = rig.first_.load();
        if (first < 0 || rig.full_) return 0;
        const std::int64_t now = jack_last_frame_time(rig.recorder_);
        const auto length = static_cast<std::int64_t>(rig.recording_[0].size());
        for (std::size_t c = 0; c < rig.recording_.size(); ++c) {
            const auto* in =
                static_cast<const float*>(jack_port_get_buffer(rig.audio_in_[c], frames));
            for (jack_nframes_t n = 0; n < frames; ++n) {
                const std::int64_t at = now + n - first;
                if (at >= 0 && at < length) rig.recording_[c][static_cast<std::size_t>(at)] = in[n];
            }
        }
        rig.recorded_ = now + frames - first;
        if (now + frames - first >= length) rig.full_ = true;
        return 0;
    }

    std::vector<test::LiveMessage> messages_;
    std::vector<std::vector<float>> recording_;
    std::string error_;
    jack_client_t* sender_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* midi_out_ = nullptr;
    std::array<jack_port_t*, 2> audio_in_{};
    std::atomic<bool> go_{false};
    std::atomic<bool> full_{false};
    std::atomic<std::int64_t> first_{-1};
    std::atomic<std::int64_t> recorded_{0};
    std::atomic<std::int64_t> periods_{0};
    std::size_t next_ = 0;
};

// The samples where the recording and the offline render differ in float.
std::string compare(const std::vector<std::vector<float>>& live,
                    const std::vector<std::vector<double>>& offline) {
    if (live.size() != offline.size()) return "the channels differ";
    std::string differences;
    for (std::size_t c = 0; c < live.size(); ++c) {
        std::size_t differ = 0;
        std::size_t first = 0;
        for (std::size_t n = 0; n < live[c].size(); ++n) {
            const float want = n < offline[c].size() ? static_cast<float>(offline[c][n]) : 0.0F;
            if (live[c][n] != want && differ++ == 0) first = n;
        }
        if (differ > 0) {
            differences += "channel " + std::to_string(c) + ": " + std::to_string(differ) +
                           " samples differ, the first at " + std::to_string(first) + "; ";
        }
    }
    return differences;
}

// A case's own folder, server and logs: the server's output, libjack's
// messages and the command's lines, shown when the case fails.
class JackCase : public testing::TestWithParam<test::LiveCase> {
protected:
    JackCase() : messages_((dir_ / "libjack.log").string()) {}
    void TearDown() override {
        if (!HasFailure()) return;
        if (!shm_.why_shared().empty()) {
            std::printf("--- the machine's /dev/shm, shared: %s\n", shm_.why_shared().c_str());
        }
        for (const std::string& name : test::names_in(dir_.path())) {
            if (name.ends_with(".log")) {
                std::printf("--- %s:\n%s\n", name.c_str(), text_of((dir_ / name).string()).c_str());
            }
        }
    }
    // A server name of this case alone: the program's pid and the case.
    [[nodiscard]] static std::string server_name(const char* face) {
        return "subsynth_" + std::to_string(::getpid()) + "_" + GetParam().name + "_" + face;
    }
    [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    test::PrivateShm shm_;
    test::TempDir dir_;
    test::JackMessages messages_;
};

// The player in this process: the recording equals the offline render, and
// its callback calls no allocator, lock or system-call wrapper, also where
// it takes new patches.
TEST_P(JackCase, InProcessPlayerIsExactAndAllocatesNothing) {
    const test::JackServer server(server_name("lib"), path("jackd.log"));
    ASSERT_TRUE(server.up()) << server.why();
    const test::LiveCase& c = GetParam();
    const test::CasePatches patches = test::live_patches(c);
    const std::vector<std::vector<double>> offline = test::offline_render(c, patches);
    ASSERT_FALSE(offline.empty());
    std::string error;
    const std::unique_ptr<JackPlayer> player = JackPlayer::open("kit", c.stereo, error);
    ASSERT_TRUE(player) << error;
    ASSERT_EQ(player->sample_rate(), patches.live.main.sample_rate);
    LiveEngine engine(patches.live, player->sample_rate());
    ASSERT_TRUE(player->start(engine, {}, error)) << error;
    Rig rig(c.messages, offline[0].size() + 1000, c.stereo);
    ASSERT_EQ(rig.error(), "");
    ASSERT_TRUE(rig.connect("kit"));
    // A reload's patches, prepared here and offered once the recording has
    // passed its sample (the callback takes them at its next period).
    Prepared reloaded;
    if (c.swap_at > 0) {
        reloaded = LiveEngine::prepare(test::reloaded_patches(patches), player->sample_rate());
    }
    std::size_t freed = 0;
    const long before = in_callback_calls.load();
    ASSERT_TRUE(rig.play([&](std::int64_t recorded) {
        if (reloaded && recorded >= c.swap_at) engine.offer(std::move(reloaded));
        freed += engine.reclaim();
    }));
    EXPECT_EQ(in_callback_calls.load() - before, 0) << "calls inside the callback";
    EXPECT_EQ(in_callback_calls.load(), 0);
    EXPECT_EQ(compare(rig.recording(), offline), "");
    player->stop();
    EXPECT_EQ(engine.taken(), c.swap_at > 0 ? 1U : 0U);
    EXPECT_EQ(freed + engine.reclaim(), c.swap_at > 0 ? 1U : 0U);
}

// The shipped command, its patches written as files, ended by SIGINT; a
// reload case edits the main file while it plays (seen by --watch), then
// spoils it (with SIGHUP), and reads the lines it printed.
TEST_P(JackCase, CommandIsExact) {
    const test::JackServer server(server_name("cmd"), path("jackd.log"));
    ASSERT_TRUE(server.up()) << server.why();
    const test::LiveCase& c = GetParam();
    const test::CasePatches patches = test::live_patches(c);
    const std::vector<std::vector<double>> offline = test::offline_render(c, patches);
    ASSERT_FALSE(offline.empty());
    const std::string main = path("main.toml");
    const std::string program = path("program.toml");
    const std::string printed_by = path("play.log");
    std::ofstream(main) << print_patch(patches.live.main);
    std::ofstream(program) << print_patch(*patches.live.program[5]);
    std::vector<std::string> args{SUBSYNTH_PATH,  "play",   main,     "--program",
                                  "5=" + program, "--name", "kitcmd", "--watch"};
    // A patch that pans asks for two outputs by itself.
    if (c.stereo && !c.lfo_pan) args.emplace_back("--stereo");
    test::Child kit(args, printed_by);
    bool played = false;
    std::vector<std::vector<float>> recording;
    {
        Rig rig(c.messages, offline[0].size() + 1000, c.stereo);
        ASSERT_EQ(rig.error(), "");
        int early = 0;
        ASSERT_TRUE(rig.connect("kitcmd", [&] { return kit.ended(early); }))
            << "the command's client did not come up (wait status " << early << ")";
        bool edited = false;
        bool spoiled = false;
        bool fifo = false;
        played = rig.play([&](std::int64_t recorded) {
            if (c.fifo_at > 0 && !fifo && recorded >= c.fifo_at) {
                ::mkfifo((main + ".fifo").c_str(), 0600);
                ::rename((main + ".fifo").c_str(), main.c_str());
                fifo = true;
            }
            const bool refused =
                c.fifo_at == 0 || (fifo && text_of(printed_by).find("a FIFO") != std::string::npos);
            if (c.swap_at > 0 && !edited && recorded >= c.swap_at && refused) {
                std::ofstream(main + ".new") << print_patch(patches.reloaded);
                ::rename((main + ".new").c_str(), main.c_str());
                edited = true;
            }
            if (c.bad_at > 0 && !spoiled && recorded >= c.bad_at) {
                std::ofstream(main) << "[[voice]]\ngain = \"loud\"\n";
                if (kit.pid() > 0) ::kill(kit.pid(), SIGHUP);
                spoiled = true;
            }
        });
        recording = rig.recording();
    }
    const int status = kit.stop(SIGINT);
    ASSERT_TRUE(played);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(compare(recording, offline), "");
    const std::string printed = text_of(printed_by);
    EXPECT_NE(printed.find(" xruns\n"), std::string::npos) << printed;
    if (c.fifo_at > 0) {
        EXPECT_NE(printed.find("subsynth: cannot read " + main +
                               ": a FIFO, not a regular file (play reads its patch files again as "
                               "they change)\n"),
                  std::string::npos)
            << printed;
    }
    if (c.swap_at > 0) {
        EXPECT_NE(printed.find("subsynth: play: reloaded " + main + "\n"), std::string::npos)
            << printed;
        // The bad edit's line is the one `render` prints for the file.
        const std::string rendered_by = path("render.log");
        test::Child render({SUBSYNTH_PATH, "render", main, "-o", path("bad.wav")}, rendered_by);
        render.wait();
        const std::string line = text_of(rendered_by);
        ASSERT_FALSE(line.empty());
        EXPECT_NE(printed.find(line), std::string::npos) << printed << "\nwanted: " << line;
    }
}

#ifdef SUBSYNTH_COUNT_CALLS
// libjack ends its threads with pthread_cancel, asynchronously, at any
// instruction: the unwinding that follows passes through whatever frame the
// thread is in, the counting wrappers above included, and must not end the
// program there. A thread that locks and unlocks in a loop, cancelled while
// it runs (a child process holds the attempt).
TEST(CountingWrappers, LetACancelledThreadUnwind) {
    const std::string said = test::in_child([] {
        // The wrapper's first call looks the real function up: before the threads.
        pthread_mutex_t warm = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&warm);
        pthread_mutex_unlock(&warm);
        for (int round = 0; round < 200; ++round) {
            pthread_t thread{};
            const auto spin = [](void*) -> void* {
                pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
                pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
                for (;;) {
                    pthread_mutex_lock(&lock);
                    pthread_mutex_unlock(&lock);
                }
            };
            if (pthread_create(&thread, nullptr, spin, nullptr) != 0)
                return std::string("no thread");
            std::this_thread::sleep_for(1ms);
            pthread_cancel(thread);
            void* result = nullptr;
            pthread_join(thread, &result);
            if (result != PTHREAD_CANCELED) return std::string("the thread was not cancelled");
        }
        return std::string();
    });
    EXPECT_EQ(said, "");
}
#endif

INSTANTIATE_TEST_SUITE_P(Cases, JackCase, testing::ValuesIn(test::live_cases()),
                         [](const testing::TestParamInfo<test::LiveCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace subsynth
