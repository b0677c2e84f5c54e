// The hostile songs, through the command as shipped: each written here (from
// tests/support/midi_image.hpp, nothing committed) and rendered by
//
//   subsynth render --preset lowsaw --midi FILE --threads N -q -o /dev/null
//
// in a process of its own, for the time it takes and its peak resident memory
// (wait4's ru_maxrss of that process alone):
//
//   flood    100 tracks, each striking every key of every channel at tick 0
//            (204800 notes at once for a quarter note), 820 KB
//   strikes  one key struck 20000 times a tick apart and never let go, every
//            note held to the track's end, 80 KB
//   bends    1024 notes held through 50000 pitch bends a tick (25 us) apart,
//            every note reading each bend, 204 KB
//
//   hostile_songs SUBSYNTH [THREADS ...]   (threads: 1 and 0, every core, by default)
//
// Prints a Markdown table, the fastest of three runs of each. Not a test:
// nothing here fails on a time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/midi_image.hpp"

namespace {

struct Outcome {
    double seconds = 0.0;
    double peak_mib = 0.0;
    int status = -1;
};

Outcome run(const std::string& subsynth, const std::filesystem::path& song, int threads) {
    const std::string threads_text = std::to_string(threads);
    std::vector<std::string> args = {subsynth, "render",      "--preset",  "lowsaw",
                                     "--midi", song.string(), "--threads", threads_text,
                                     "-q",     "-o",          "/dev/null"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The warnings the songs earn are the same every time: not shown.
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_songs SUBSYNTH [THREADS ...]\n");
        return 2;
    }
    const std::string subsynth = argv[1];
    std::vector<int> threads;
    for (int a = 2; a < argc; ++a) threads.push_back(std::atoi(argv[a]));
    if (threads.empty()) threads = {1, 0};
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hostile_songs.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("hostile_songs: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    struct Song {
        const char* name;
        subsynth::test::Bytes bytes;
    };
    const Song songs[] = {{"flood", subsynth::test::chord_flood(100)},
                          {"strikes", subsynth::test::one_key_strikes(20000)},
                          {"bends", subsynth::test::held_bends(1024, 50000)}};
    std::printf("| song | bytes | threads | time | peak memory |\n|---|---:|---:|---:|---:|\n");
    for (const Song& song : songs) {
        const std::filesystem::path file = dir / (std::string(song.name) + ".mid");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(song.bytes.data()),
                   static_cast<std::streamsize>(song.bytes.size()));
        for (const int t : threads) {
            Outcome best;
            for (int round = 0; round < 3; ++round) {
                const Outcome o = run(subsynth, file, t);
                if (o.status != 0) {
                    std::fprintf(stderr, "hostile_songs: %s exited with %d\n", song.name, o.status);
                    best = o;
                    break;
                }
                if (round == 0 || o.seconds < best.seconds) best = o;
            }
            std::printf("| %s | %zu | %s | %.2f s | %.1f MiB |\n", song.name, song.bytes.size(),
                        t == 0 ? "every core" : std::to_string(t).c_str(), best.seconds,
                        best.peak_mib);
        }
        std::filesystem::remove(file);
    }
    std::filesystem::remove(dir);
    return 0;
}
