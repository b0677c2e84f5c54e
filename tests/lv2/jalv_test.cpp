// The installed plugin in a real host: jalv runs it as a JACK client on a
// dummy-backend server of this test's own name, its patch given as a saved
// state (-l); a sender client writes a case's MIDI at its frames and a
// recorder keeps the plugin's two outputs, which must equal the offline
// render of the same events in 32-bit float. Every process started here dies
// with the test (PR_SET_PDEATHSIG) and is stopped by its pid; the test and
// its children see a /dev/shm of their own, where JACK keeps its registry
// of servers, its sockets and its shared memory, so that no other server on
// the machine (a machine holds at most eight) meets this one.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lv2/uris.hpp"
#include "tests/lv2/lv2_cases.hpp"
#include "tests/support/child.hpp"

namespace subsynth {
namespace test {
std::string text_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace test
namespace {

using namespace std::chrono_literals;

const std::string lv2_path = std::string(LV2_BUNDLES) + ":/usr/lib/lv2";

// A child process that dies with this one: `args` run with `stdin_fd` as its
// standard input (-1: /dev/null), its output to the file `log` (empty:
// /dev/null).
pid_t spawn(const std::vector<std::string>& args, int stdin_fd = -1, const std::string& log = {}) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        const int out =
            log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(stdin_fd >= 0 ? stdin_fd : null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Stops a child by its pid: SIGTERM, then SIGKILL after ten seconds.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int tries = 0; tries < 1000; ++tries) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A dummy-backend server of its own name, ready once it takes a client.
class Server {
public:
    explicit Server(const std::string& name) : name_(name) {
        // Synchronous (-S): every client of a period runs before the period
        // is over, so the recorder hears the plugin's same period.
        pid_ = spawn({"jackd", "-S", "--no-realtime", "--port-max", "64", "-n", name_, "-d",
                      "dummy", "-r", "44100", "-p", "128"});
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        for (int tries = 0; tries < 400 && !up_; ++tries) {
            jack_status_t status{};
            if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(c);
                up_ = true;
            } else {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Server() { stop(pid_); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    [[nodiscard]] bool up() const { return up_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// jalv running the plugin as the client `name`, from a saved state; its
// standard input a pipe held open (an end of input would end it).
class Jalv {
public:
    Jalv(const std::string& name, const std::string& state, const std::string& log) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        input_ = ends[1];
        const int read_end = ::fcntl(ends[0], F_DUPFD, 3);  // without O_CLOEXEC
        ::close(ends[0]);
        ::setenv("LV2_PATH", lv2_path.c_str(), 1);
        pid_ = spawn({"jalv", "-x", "-n", name, "-l", state, lv2::plugin_uri}, read_end, log);
        ::close(read_end);
    }
    ~Jalv() {
        stop(pid_);
        if (input_ >= 0) ::close(input_);
    }
    Jalv(const Jalv&) = delete;
    Jalv& operator=(const Jalv&) = delete;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// The sender and the recorder: the messages written at frames from the
// sender's first period after go(), the plugin's two outputs kept from that frame.
class Rig {
public:
    Rig(const std::vector<test::LiveMessage>& messages, std::size_t length)
        : messages_(messages), recording_{std::vector<float>(length), std::vector<float>(length)} {
        jack_status_t status{};
        sender_ = jack_client_open("rig_sender", JackNoStartServer, &status);
        recorder_ = jack_client_open("rig_recorder", JackNoStartServer, &status);
        midi_out_ =
            jack_port_register(sender_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (std::size_t c = 0; c < 2; ++c) {
            audio_in_[c] = jack_port_register(recorder_, c == 0 ? "in_left" : "in_right",
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_process_callback(sender_, &Rig::send, this);
        jack_set_process_callback(recorder_, &Rig::record, this);
        jack_activate(sender_);
        jack_activate(recorder_);
    }
    ~Rig() {
        jack_deactivate(sender_);
        jack_deactivate(recorder_);
        jack_client_close(sender_);
        jack_client_close(recorder_);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Connects to the client `name`'s ports.
    bool connect(const std::string& name) {
        for (int tries = 0; tries < 400; ++tries) {
            const int to =
                jack_connect(sender_, "rig_sender:midi_out", (name + ":control").c_str());
            const int left =
                jack_connect(recorder_, (name + ":out_left").c_str(), "rig_recorder:in_left");
            const int right =
                jack_connect(recorder_, (name + ":out_right").c_str(), "rig_recorder:in_right");
            const auto made = [](int r) { return r == 0 || r == EEXIST; };
            if (made(to) && made(left) && made(right)) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    // Plays the messages and waits for the whole recording.
    bool play() {
        std::this_thread::sleep_for(250ms);
        go_ = true;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!full_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return full_;
    }
    [[nodiscard]] const std::array<std::vector<float>, 2>& recording() const { return recording_; }

private:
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
        const std::int64_t first = rig.first_.load();
        if (first < 0 || rig.full_) return 0;
        const std::int64_t now = jack_last_frame_time(rig.recorder_);
        const auto length = static_cast<std::int64_t>(rig.recording_[0].size());
        for (std::size_t c = 0; c < 2; ++c) {
            const auto* in =
                static_cast<const float*>(jack_port_get_buffer(rig.audio_in_[c], frames));
            for (jack_nframes_t n = 0; n < frames; ++n) {
                const std::int64_t at = now + n - first;
                if (at >= 0 && at < length) rig.recording_[c][static_cast<std::size_t>(at)] = in[n];
            }
        }
        if (now + frames - first >= length) rig.full_ = true;
        return 0;
    }

    std::vector<test::LiveMessage> messages_;
    std::array<std::vector<float>, 2> recording_;
    jack_client_t* sender_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* midi_out_ = nullptr;
    std::array<jack_port_t*, 2> audio_in_{};
    std::atomic<bool> go_{false};
    std::atomic<bool> full_{false};
    std::atomic<std::int64_t> first_{-1};
    std::size_t next_ = 0;
};

// Waits, with a generous limit, for the client `name`'s three ports.
bool ports_appear(const std::string& name) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("rig_probe", JackNoStartServer, &status);
    if (probe == nullptr) return false;
    bool there = false;
    for (int tries = 0; tries < 2400 && !there; ++tries) {
        there = true;
        for (const char* port : {":control", ":out_left", ":out_right"}) {
            there = there && jack_port_by_name(probe, (name + port).c_str()) != nullptr;
        }
        if (!there) std::this_thread::sleep_for(25ms);
    }
    jack_client_close(probe);
    return there;
}

class JalvCase : public testing::TestWithParam<test::Lv2Case> {};

TEST_P(JalvCase, RecordingEqualsTheOfflineRender) {
    const test::Lv2Case& c = GetParam();
    const test::CasePatches patches = test::reference_patches(c);
    const std::array<std::vector<float>, 2> want = test::reference_render(c, patches);
    ASSERT_FALSE(want[0].empty());
    // The case's patch, loaded in an offline host and saved as its state.
    const std::string dir = test::case_dir(std::string("jalv_") + c.live.name);
    const test::CaseFiles files = test::write_case_files(c, test::live_patches(c.live), dir);
    {
        test::Lv2Host host(lv2_path, lv2::plugin_uri, 44100);
        ASSERT_TRUE(host.ok()) << host.error();
        host.render({test::load_event(0, files.main)}, 1, [] { return 1U; });
        ASSERT_TRUE(host.save(dir + "/state"));
    }
    const std::string shm = test::mount_small_disk("/dev/shm", std::size_t{256} << 20);
    ASSERT_EQ(shm, "") << "no /dev/shm of the test's own";
    const std::string name = "subsynth_lv2_" + std::to_string(::getpid());
    const Server server(name);
    ASSERT_TRUE(server.up()) << "jackd did not start";
    const std::string log = dir + "/jalv.log";
    const Jalv jalv("kitjalv", dir + "/state", log);
    // jalv's ports, its sign that the plugin runs, looked for by a client
    // outside the graph: the rig's clients join it only after jalv's.
    ASSERT_TRUE(ports_appear("kitjalv")) << "jalv's ports did not appear; it said:\n"
                                         << test::text_of(log);
    Rig rig(c.live.messages, want[0].size());
    ASSERT_TRUE(rig.connect("kitjalv"));
    ASSERT_TRUE(rig.play());
    EXPECT_EQ(test::differences(rig.recording(), want), "");
    std::filesystem::remove_all(dir);
}

std::vector<test::Lv2Case> jalv_cases() {
    std::vector<test::Lv2Case> chosen;
    for (const test::Lv2Case& c : test::lv2_cases()) {
        const std::string name = c.live.name;
        if (c.rate == 44100 && c.moves.empty() && c.gains.empty() && c.loaded == nullptr &&
            name != "stereo_centre") {
            chosen.push_back(c);
        }
    }
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Cases, JalvCase, testing::ValuesIn(jalv_cases()),
                         [](const testing::TestParamInfo<test::Lv2Case>& info) {
                             return std::string(info.param.live.name);
                         });

}  // namespace
}  // namespace subsynth
