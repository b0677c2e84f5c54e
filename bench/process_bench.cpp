// The I/O cases as a program meets them: every measurement is one read or one
// write in a process of its own, started afresh, with the allocator as glibc
// leaves it. A program that reads a file once reads it into fresh memory,
// whose every page is faulted in at its first touch; a benchmark that repeats
// the read in one process reuses warm heap instead and measures something no
// program sees. So this program starts itself once per measurement (with
// --child), and the child times the one call and reports it on its output.
//
//   subsynth_process_bench [--runs N] [--filter TEXT]
//
// prints, in Markdown, the best of N (default 7) of our time per sample and
// libsndfile's for every reader, every writer onto a new name and every writer
// replacing an existing file, their ratio and its target, and the peak memory
// each read adds to the process beside the bytes of the record's arrays.
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/workload.hpp"
#include "wavio/wav.hpp"

extern char** environ;

namespace subsynth::bench {
namespace {

// One encoding and layout, ours and libsndfile's. The targets are the largest
// ratios (ours over libsndfile's time) the kit aims at.
struct Case {
    const char* name;
    int channels;
    WavStatus (*write_mono)(const MonoSound&, const std::filesystem::path&);
    WavStatus (*read_mono)(MonoSound&, const std::filesystem::path&);
    WavStatus (*write_stereo)(const StereoSound&, const std::filesystem::path&);
    WavStatus (*read_stereo)(StereoSound&, const std::filesystem::path&);
    int peer_format;
    double write_target;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"pcm16_mono", 1, write_wav_pcm16_mono, read_wav_pcm16_mono, nullptr, nullptr,
         SF_FORMAT_PCM_16, 0.6},
        {"pcm16_stereo", 2, nullptr, nullptr, write_wav_pcm16_stereo, read_wav_pcm16_stereo,
         SF_FORMAT_PCM_16, 0.6},
        {"pcm8_mono", 1, write_wav_pcm8_mono, read_wav_pcm8_mono, nullptr, nullptr,
         SF_FORMAT_PCM_U8, 0.6},
        {"pcm8_stereo", 2, nullptr, nullptr, write_wav_pcm8_stereo, read_wav_pcm8_stereo,
         SF_FORMAT_PCM_U8, 0.6},
        {"mulaw_mono", 1, write_wav_mulaw_mono, read_wav_mulaw_mono, nullptr, nullptr,
         SF_FORMAT_ULAW, 0.6},
        {"alaw_mono", 1, write_wav_alaw_mono, read_wav_alaw_mono, nullptr, nullptr, SF_FORMAT_ALAW,
         0.6},
        {"ima_adpcm_mono", 1, write_wav_ima_adpcm_mono, read_wav_ima_adpcm_mono, nullptr, nullptr,
         SF_FORMAT_IMA_ADPCM, 0.9},
        {"pcm24_mono", 1, write_wav_pcm24_mono, read_wav_pcm24_mono, nullptr, nullptr,
         SF_FORMAT_PCM_24, 0.6},
        {"pcm32_mono", 1, write_wav_pcm32_mono, read_wav_pcm32_mono, nullptr, nullptr,
         SF_FORMAT_PCM_32, 0.6},
        {"float32_mono", 1, write_wav_float32_mono, read_wav_float32_mono, nullptr, nullptr,
         SF_FORMAT_FLOAT, 0.6},
        {"float64_stereo", 2, nullptr, nullptr, write_wav_float64_stereo, read_wav_float64_stereo,
         SF_FORMAT_DOUBLE, 0.6},
    };
    return all;
}

constexpr double read_target = 0.5;

const Case* find_case(const std::string& name) {
    for (const Case& c : cases()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

std::string file_for(const Case& c, const std::string& side, const std::string& op) {
    return (std::filesystem::temp_directory_path() /
            ("subsynth-process-" + std::string(c.name) + "-" + side + "-" + op + ".wav"))
        .string();
}

// ---- the child: one timed call ------------------------------------------------

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 where there is none.
long long status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atoll(line.c_str() + field.size() + 1) * 1024;
        }
    }
    return 0;
}

bool ours_write(const Case& c, const std::string& path) {
    const WavStatus s =
        c.channels == 1 ? c.write_mono(mono_signal(), path) : c.write_stereo(stereo_signal(), path);
    return s.ok();
}

bool ours_read(const Case& c, const std::string& path) {
    if (c.channels == 1) {
        MonoSound back;
        return c.read_mono(back, path).ok() && back.length == static_cast<int>(length);
    }
    StereoSound back;
    return c.read_stereo(back, path).ok() && back.length == static_cast<int>(length);
}

bool peer_write(const Case& c, const std::string& path, const std::vector<double>& frames) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = c.channels;
    info.format = SF_FORMAT_WAV | c.peer_format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    const auto count = static_cast<sf_count_t>(length);
    const sf_count_t written = sf_writef_double(f, frames.data(), count);
    return sf_close(f) == 0 && written == count;
}

// libsndfile reads into an array allocated for the call and left uninitialised,
// so that its first touch of every page happens in its own decoding loop, as
// ours happens in ours.
bool peer_read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return false;
    }
    const auto values = static_cast<std::size_t>(info.frames * info.channels);
    const std::unique_ptr<double[]> back(new double[values]);
    const sf_count_t got = sf_readf_double(f, back.get(), info.frames);
    sf_close(f);
    // IMA ADPCM: libsndfile counts the silence that completes the last block.
    return got == info.frames && got >= static_cast<sf_count_t>(length);
}

const std::vector<double>& peer_frames(const Case& c) {
    return c.channels == 1 ? mono_signal().samples : stereo_interleaved();
}

// Runs one call of `op` ("read", "write" or "replace") and prints its time
// per sample in ns and the peak memory it added in bytes. The signal a write
// takes is computed before the timing, as a program computes it before writing.
int run_child(const Case& c, const std::string& side, const std::string& op,
              const std::string& path) {
    const bool ours = side == "subsynth";
    const bool read = op == "read";
    if (!read && ours) {
        (void)(c.channels == 1 ? mono_signal().samples.size() : stereo_signal().left.size());
    } else if (!read) {
        (void)peer_frames(c);
    }
    const long long rss_before = status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = read ? (ours ? ours_read(c, path) : peer_read(path))
                         : (ours ? ours_write(c, path) : peer_write(c, path, peer_frames(c)));
    const auto stop = std::chrono::steady_clock::now();
    if (!ok) {
        std::fprintf(stderr, "%s %s %s failed on %s\n", c.name, side.c_str(), op.c_str(),
                     path.c_str());
        return 1;
    }
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    const double samples = static_cast<double>(length) * c.channels;
    std::printf("%.4f %lld\n", ns / samples, status_bytes("VmHWM") - rss_before);
    return 0;
}

// ---- the parent: the runs and the tables --------------------------------------

// Starts this program again as a child for one call; its figures, or nothing
// when it failed.
struct Figures {
    double ns_per_sample = 0.0;
    long long peak_bytes = 0;
};

bool spawn_child(const std::vector<std::string>& args, Figures& out) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got = 0; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    return std::sscanf(text.c_str(), "%lf %lld", &out.ns_per_sample, &out.peak_bytes) == 2;
}

// The best (lowest) time of the runs and the peak memory of that run.
struct Best {
    Figures figures{std::numeric_limits<double>::infinity(), 0};
    bool any = false;
};

void keep_best(Best& best, const Figures& f) {
    if (!best.any || f.ns_per_sample < best.figures.ns_per_sample) {
        best.figures = f;
    }
    best.any = true;
}

// The file each read reads, written once by the side that reads it.
bool prepare_read_file(const Case& c, const std::string& side) {
    const std::string path = file_for(c, side, "read");
    return side == "subsynth" ? ours_write(c, path) : peer_write(c, path, peer_frames(c));
}

struct Row {
    const Case* c;
    std::string op;
    Best sides[2];
};

constexpr const char* side_names[2] = {"subsynth", "libsndfile"};

// One measurement of every side of `row`: for "write" the file is removed first
// (a new name); for "replace" the previous write's file stays to be replaced.
void measure(Row& row, const std::string& self) {
    for (int s = 0; s < 2; ++s) {
        const std::string side = side_names[s];
        const std::string op = row.op == "read" ? "read" : "write";
        const std::string path = file_for(*row.c, side, op);
        if (row.op == "write") {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        Figures f;
        if (spawn_child({self, "--child", row.c->name, side, row.op, path}, f)) {
            keep_best(row.sides[s], f);
        } else {
            std::fprintf(stderr, "process_bench: %s %s %s failed\n", row.c->name, side.c_str(),
                         row.op.c_str());
        }
    }
}

double mib(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void print_tables(const std::vector<Row>& rows, int runs) {
    std::printf(
        "\nDefault process: each call in a fresh process, default allocator, best of "
        "%d runs.\n\n",
        runs);
    std::printf("| case | subsynth ns/sample | libsndfile ns/sample | ratio | target |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        if (!r.sides[0].any || !r.sides[1].any) {
            continue;
        }
        const char* label = r.op == "read"    ? "read"
                            : r.op == "write" ? "write, new name"
                                              : "write, replacing a file";
        const double target = r.op == "read" ? read_target : r.c->write_target;
        const double ours = r.sides[0].figures.ns_per_sample;
        const double theirs = r.sides[1].figures.ns_per_sample;
        std::printf("| %s %s | %.2f | %.2f | %.2f | %.1f |\n", r.c->name, label, ours, theirs,
                    ours / theirs, target);
    }
    std::printf("\nPeak memory a read adds to its process (MiB), beside the record's arrays:\n\n");
    std::printf("| case | record arrays | subsynth | libsndfile |\n|---|---:|---:|---:|\n");
    for (const Row& r : rows) {
        if (r.op != "read" || !r.sides[0].any || !r.sides[1].any) {
            continue;
        }
        const auto arrays = static_cast<long long>(length * sizeof(double)) * r.c->channels;
        std::printf("| %s | %.1f | %.1f | %.1f |\n", r.c->name, mib(arrays),
                    mib(r.sides[0].figures.peak_bytes), mib(r.sides[1].figures.peak_bytes));
    }
    std::fflush(stdout);
}

int run_parent(int runs, const std::string& filter, const std::string& self) {
    std::vector<Row> rows;
    for (const Case& c : cases()) {
        if (std::string(c.name).find(filter) == std::string::npos) {
            continue;
        }
        for (const char* side : side_names) {
            if (!prepare_read_file(c, side)) {
                std::fprintf(stderr, "process_bench: cannot write the %s file of %s\n", side,
                             c.name);
                return 1;
            }
        }
        for (const char* op : {"read", "write", "replace"}) {
            rows.push_back({&c, op, {}});
        }
    }
    // Run after run over every row, so that a slow spell of the machine spreads
    // over all cases rather than falling on one.
    for (int run = 0; run < runs; ++run) {
        for (Row& row : rows) {
            measure(row, self);
        }
        std::fprintf(stderr, "process_bench: run %d of %d done\n", run + 1, runs);
    }
    print_tables(rows, runs);
    return 0;
}

}  // namespace
}  // namespace subsynth::bench

int main(int argc, char** argv) {
    using namespace subsynth::bench;
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 6 && args[1] == "--child") {
        const Case* c = find_case(args[2]);
        return c == nullptr ? 2 : run_child(*c, args[3], args[4], args[5]);
    }
    int runs = 7;
    std::string filter;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runs") {
            runs = std::max(1, std::atoi(args[i + 1].c_str()));
        } else if (args[i] == "--filter") {
            filter = args[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--filter TEXT]\n", argv[0]);
            return 2;
        }
    }
    if (args.size() % 2 == 0) {
        std::fprintf(stderr, "usage: %s [--runs N] [--filter TEXT]\n", argv[0]);
        return 2;
    }
    return run_parent(runs, filter, args[0]);
}
