// Two voices' chains side by side against one after the other, on one
// thread: what rendering two voices in one loop can gain where each sample's
// work is a chain of dependent multiplies and adds (docs/PERFORMANCE.md,
// "One core against the MIDI renderers"). Each case renders two tracks of
// 60 s at 44100 Hz in runs of 256 samples, first each track's run alone,
// then both in one loop, and prints the nanoseconds per sample of each way,
// the fastest of five:
//
//   - the ladder: ladder_run twice against ladder_run_pair (dsp/ladder.hpp),
//     its cut-off moving at every sample, resonance 0.5, no drive;
//   - the band-limited sawtooth's integrator alone, integral = 0.98 *
//     integral + pulses at every sample;
//   - a biquad's recurrence alone, the five products summed in order with
//     the coefficients of each sample read from memory.
//
// The last two are the loop-carried chains of bandlimited_sawtooth_run and
// biquad_sweep_run (dsp/stream.cpp) without the rest of their loops' work:
// a bound on what pairing those voices could gain, not a render. The outputs
// of both ways are compared: a pair that changed a bit would print "differ".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "dsp/ladder.hpp"

namespace {

constexpr int rate = 44100;
constexpr std::size_t length = 60 * rate;
constexpr std::size_t block = 256;

struct Track {
    std::vector<double> x;
    std::vector<double> cutoff;
};

Track track(double hz, double opening) {
    Track t{std::vector<double>(length), std::vector<double>(length)};
    for (std::size_t n = 0; n < length; ++n) {
        const double time = static_cast<double>(n) / rate;
        const double phase = hz * time - std::floor(hz * time);
        t.x[n] = 2.0 * phase - 1.0;
        t.cutoff[n] = 300.0 * std::exp2(3.0 * std::exp(-time * opening - std::floor(time)));
    }
    return t;
}

template <class Work>
double fastest(Work work) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(end - begin).count());
    }
    return best / (2.0 * static_cast<double>(length));
}

void report(const char* name, double alone, double paired, bool same) {
    std::printf("%-28s alone %6.2f ns  paired %6.2f ns  paired / alone %.2f%s\n", name, alone,
                paired, paired / alone, same ? "" : "  (outputs differ)");
}

void ladders() {
    const Track a = track(110.0, 2.0);
    const Track b = track(164.8, 3.0);
    std::vector<double> ya(length);
    std::vector<double> yb(length);
    std::vector<double> pa(length);
    std::vector<double> pb(length);
    const auto part = [](const std::vector<double>& v, std::size_t n) {
        return std::span(v).subspan(n, std::min(block, length - n));
    };
    const auto out = [](std::vector<double>& v, std::size_t n) {
        return std::span(v).subspan(n, std::min(block, length - n));
    };
    const double alone = fastest([&] {
        subsynth::LadderState sa;
        subsynth::LadderState sb;
        for (std::size_t n = 0; n < length; n += block) {
            subsynth::ladder_run(sa, part(a.x, n), part(a.cutoff, n), 0.5, 0.0, rate, out(ya, n));
            subsynth::ladder_run(sb, part(b.x, n), part(b.cutoff, n), 0.5, 0.0, rate, out(yb, n));
        }
    });
    const double paired = fastest([&] {
        subsynth::LadderState sa;
        subsynth::LadderState sb;
        for (std::size_t n = 0; n < length; n += block) {
            subsynth::ladder_run_pair({&sa, part(a.x, n), part(a.cutoff, n), 0.5, 0.0, out(pa, n)},
                                      {&sb, part(b.x, n), part(b.cutoff, n), 0.5, 0.0, out(pb, n)},
                                      rate);
        }
    });
    report("ladder", alone, paired, ya == pa && yb == pb);
}

void integrators() {
    const Track a = track(110.0, 2.0);
    const Track b = track(164.8, 3.0);
    std::vector<double> ya(length);
    std::vector<double> yb(length);
    std::vector<double> pa(length);
    std::vector<double> pb(length);
    const auto one = [](double& integral, const double* x, double* y, std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            integral = 0.98 * integral + x[n];
            y[n] = 0.5 * integral;
        }
    };
    const double alone = fastest([&] {
        double ia = 0.0;
        double ib = 0.0;
        for (std::size_t n = 0; n < length; n += block) {
            const std::size_t count = std::min(block, length - n);
            one(ia, a.x.data() + n, ya.data() + n, count);
            one(ib, b.x.data() + n, yb.data() + n, count);
        }
    });
    const double paired = fastest([&] {
        double ia = 0.0;
        double ib = 0.0;
        for (std::size_t n = 0; n < length; n += block) {
            const std::size_t count = std::min(block, length - n);
            for (std::size_t k = n; k < n + count; ++k) {
                ia = 0.98 * ia + a.x[k];
                pa[k] = 0.5 * ia;
                ib = 0.98 * ib + b.x[k];
                pb[k] = 0.5 * ib;
            }
        }
    });
    report("sawtooth's integrator", alone, paired, ya == pa && yb == pb);
}

struct Biquad {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double step(double x, const double* c) {
        const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void biquads() {
    const Track a = track(110.0, 2.0);
    const Track b = track(164.8, 3.0);
    // A low-pass design of each sample's cut-off, Q = 3, five coefficients.
    const auto designs = [](const Track& t) {
        std::vector<double> c(5 * length);
        for (std::size_t n = 0; n < length; ++n) {
            const double w = 2.0 * std::numbers::pi * t.cutoff[n] / rate;
            const double alpha = std::sin(w) / 6.0;
            const double a0 = 1.0 + alpha;
            c[5 * n] = (1.0 - std::cos(w)) / 2.0 / a0;
            c[5 * n + 1] = (1.0 - std::cos(w)) / a0;
            c[5 * n + 2] = c[5 * n];
            c[5 * n + 3] = -2.0 * std::cos(w) / a0;
            c[5 * n + 4] = (1.0 - alpha) / a0;
        }
        return c;
    };
    const std::vector<double> ca = designs(a);
    const std::vector<double> cb = designs(b);
    std::vector<double> ya(length);
    std::vector<double> yb(length);
    std::vector<double> pa(length);
    std::vector<double> pb(length);
    const double alone = fastest([&] {
        Biquad fa;
        Biquad fb;
        for (std::size_t n = 0; n < length; n += block) {
            const std::size_t end = std::min(n + block, length);
            for (std::size_t k = n; k < end; ++k) ya[k] = fa.step(a.x[k], &ca[5 * k]);
            for (std::size_t k = n; k < end; ++k) yb[k] = fb.step(b.x[k], &cb[5 * k]);
        }
    });
    const double paired = fastest([&] {
        Biquad fa;
        Biquad fb;
        for (std::size_t n = 0; n < length; n += block) {
            const std::size_t end = std::min(n + block, length);
            for (std::size_t k = n; k < end; ++k) {
                pa[k] = fa.step(a.x[k], &ca[5 * k]);
                pb[k] = fb.step(b.x[k], &cb[5 * k]);
            }
        }
    });
    report("biquad's recurrence", alone, paired, ya == pa && yb == pb);
}

}  // namespace

int main() {
    ladders();
    integrators();
    biquads();
    return 0;
}
