// The floor of each program's run time: what a process that computes its sound
// cannot avoid without computing something else. Each part is timed on its own
// in this process and printed in ms, to be added to the time of starting a
// process (this program with no argument, timed by hyperfine):
//
//   maths   the maths-library calls the sound is defined by, as many as the
//           program makes and with arguments of the same ranges: exp for every
//           envelope sample that has one, tan for every low-pass design, and
//           for twinsaw's band-limited sawtooths a sine and a cosine for every
//           sample of every pulse;
//   touch   the first touch (zero fill) of as many fresh arrays of the sound's
//           length as the program holds at its peak;
//   write   writing the sound's 16-bit file under a new name.
//
//   subsynth_program_floor                 returns at once (process start)
//   subsynth_program_floor PROGRAM...      prints the parts of each PROGRAM,
//                                          medians of 11 runs, in Markdown
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "wavio/wav.hpp"

namespace {

struct Program {
    const char* name;
    int length;          // samples
    long exp_calls;      // envelope samples on an exponential segment
    long tan_calls;      // low-pass designs
    long sine_pairs;     // sine and cosine pairs of the pulse trains
    int arrays_at_peak;  // arrays of `length` doubles alive at once
};

// The counts are the program's own, as callgrind counts its calls into the
// maths library; the arrays are those its page faults beyond a bare start show.
constexpr Program programs[] = {
    {"lowsaw", 176400, 88200, 1, 0, 3},
    {"sweepsaw", 176400, 352800, 176400, 0, 5},
    {"droptom", 44100, 132300, 44100, 0, 7},
    {"twinsaw", 176400, 176400, 1, 450752, 5},
};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calls, with arguments spread over the ranges the program gives them; the
// results are summed so that none can be left out.
double maths(const Program& p) {
    double sum = 0.0;
    for (long i = 0; i < p.exp_calls; ++i) {
        sum += std::exp(static_cast<double>(i % 44100) * -5.0 / 44100.0);
    }
    for (long i = 0; i < p.tan_calls; ++i) {
        sum +=
            std::tan(3.141592653589793 * (0.002 + 0.02 * static_cast<double>(i % 1000) / 1000.0));
    }
    for (long i = 0; i < p.sine_pairs; ++i) {
        const double d = static_cast<double>(i % 129) - 64.0 + 0.37;
        sum += std::sin(d * 3.141592653589793) / d + std::cos(d * 6.283185307179586 / 257.0);
    }
    return sum;
}

double touch(const Program& p) {
    const std::size_t bytes = static_cast<std::size_t>(p.length) * sizeof(double);
    double sum = 0.0;
    std::vector<void*> maps;
    for (int a = 0; a < p.arrays_at_peak; ++a) {
        void* m =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            return -1.0;
        }
        std::memset(m, 0, bytes);
        sum += static_cast<double*>(m)[p.length - 1];
        maps.push_back(m);
    }
    for (void* m : maps) {
        ::munmap(m, bytes);
    }
    return sum;
}

// The parts of one program, each timed `runs` times; the medians are printed.
int measure(const Program& p, int runs) {
    const subsynth::MonoSound sound{44100, 16, p.length,
                                    std::vector<double>(static_cast<std::size_t>(p.length))};
    const std::string file = std::string(p.name) + "-floor.wav";
    std::vector<double> maths_ms;
    std::vector<double> touch_ms;
    std::vector<double> write_ms;
    double keep = 0.0;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove(file);
        auto start = Clock::now();
        keep += maths(p);
        maths_ms.push_back(ms_since(start));
        start = Clock::now();
        const double t = touch(p);
        touch_ms.push_back(ms_since(start));
        start = Clock::now();
        const bool written = subsynth::write_wav_pcm16_mono(sound, file).ok();
        write_ms.push_back(ms_since(start));
        if (!written || t < 0.0) {
            std::fprintf(stderr, "program_floor: cannot write or map for %s\n", p.name);
            return 1;
        }
    }
    std::filesystem::remove(file);
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double m = median(maths_ms);
    const double t = median(touch_ms);
    const double w = median(write_ms);
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", p.name, m, t, w, m + t + w);
    return keep == 0.0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 0;
    }
    constexpr int runs = 11;
    std::printf(
        "| program | maths ms | touch ms | write ms | sum ms |\n|---|---:|---:|---:|---:|\n");
    for (int a = 1; a < argc; ++a) {
        const auto found =
            std::find_if(std::begin(programs), std::end(programs),
                         [&](const Program& p) { return argv[a] == std::string(p.name); });
        if (found == std::end(programs)) {
            std::fprintf(stderr, "program_floor: no program %s\n", argv[a]);
            return 2;
        }
        if (const int status = measure(*found, runs); status != 0) {
            return status;
        }
    }
    return 0;
}
