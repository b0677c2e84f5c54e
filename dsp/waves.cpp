// Band-limited waves: see dsp/waves.hpp for the method and the equations.
#include "dsp/waves.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/constants.hpp"
#include "dsp/detail/step_kernel.hpp"

namespace subsynth {
namespace detail {
namespace {

constexpr int half = step_taps / 2;
constexpr double cutoff = 0.45;  // of the sample rate
constexpr double beta = 9.0;
// The integrals are taken by the trapezoid rule on a grid 16 times finer than
// the table's rows: 1024 points per sample over the kernel's 32 samples.
constexpr int fine = 16;
constexpr int per_sample = step_oversampling * fine;
constexpr int grid = step_taps * per_sample;
constexpr int centre = grid / 2;

// I0(z) by its power series, 32 terms: the last is below 1e-25 of the sum for
// z <= 9, and a fixed count keeps the sum's roundings the same everywhere.
double bessel_i0(double z) {
    const double q = (z * 0.5) * (z * 0.5);
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 32; ++k) {
        term = term * q / (static_cast<double>(k) * static_cast<double>(k));
        sum = sum + term;
    }
    return sum;
}

// The kernel h at grid point g, x = (g - 16384) / 1024, exact in binary; its
// magnitude taken first so that h is symmetric to the bit.
double kernel_at(int g, double i0_beta) {
    const double x = std::abs(static_cast<double>(g - centre) / per_sample);
    const double y = (2.0 * cutoff) * x;
    const double sinc = y == 0.0 ? 1.0 : std::sin(pi * y) / (pi * y);
    const double u = x / half;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0_beta;
    return (2.0 * cutoff) * sinc * window;
}

void build(StepTables& t) {
    const double i0_beta = bessel_i0(beta);
    constexpr double dx = 1.0 / per_sample;
    double total = 0.0;
    double previous = kernel_at(0, i0_beta);
    for (int g = 1; g <= grid; ++g) {
        const double h = kernel_at(g, i0_beta);
        total = total + (previous + h) * 0.5 * dx;
        previous = h;
    }

    const auto record = [&t](int j, int i, double step, double ramp) {
        const double x = static_cast<double>(j - half) + static_cast<double>(i) / step_oversampling;
        const std::size_t at =
            static_cast<std::size_t>(i) * step_taps + static_cast<std::size_t>(j);
        t.step[at] = j >= half ? step - 1.0 : step;
        t.ramp[at] = j >= half ? ramp - x : ramp;
    };
    double integral = 0.0;  // H / H(16)
    double ramp = 0.0;      // the integral of H / H(16)
    previous = kernel_at(0, i0_beta);
    for (int g = 0; g <= grid; ++g) {
        if (g > 0) {
            const double h = kernel_at(g, i0_beta);
            const double next = integral + (previous + h) * 0.5 * dx / total;
            ramp = ramp + (integral + next) * 0.5 * dx;
            integral = next;
            previous = h;
        }
        if (g % fine != 0) {
            continue;
        }
        const int c = g / fine;
        const int j = c / step_oversampling;
        const int i = c % step_oversampling;
        if (j < step_taps) {
            record(j, i, integral, ramp);
        }
        if (i == 0 && j >= 1) {
            record(j - 1, step_oversampling, integral, ramp);
        }
    }
    for (std::size_t at = 0; at + step_taps < t.step.size(); ++at) {
        t.step_next[at] = t.step[at + step_taps] - t.step[at];
        t.ramp_next[at] = t.ramp[at + step_taps] - t.ramp[at];
    }
}

}  // namespace

// Filled in place in static storage, so that no thread's stack holds a copy;
// the guard's initialisation orders the filling before any read.
const StepTables& step_tables() {
    static StepTables tables;
    static const bool built = (build(tables), true);
    static_cast<void>(built);
    return tables;
}

}  // namespace detail

namespace {

constexpr std::int64_t ring_mask = 2 * wave_delay - 1;

double clamp_width(double w) {
    if (std::isnan(w)) {
        return 0.5;
    }
    return std::clamp(w, narrowest_width, widest_width);
}

double clamp_increment(double frequency, int sample_rate) {
    if (sample_rate <= 0) {
        return 0.0;
    }
    const double inc = frequency / static_cast<double>(sample_rate);
    if (!(inc > 0.0)) {
        return 0.0;
    }
    return std::min(inc, 0.5);
}

// A fraction of a sample given by a caller: [0, 1], or negative for none.
double reset_fraction(double d) {
    if (!(d >= 0.0)) {
        return -1.0;
    }
    return std::min(d, 1.0);
}

// The naive waves of dsp/waves.hpp.
template <OscillatorShape S>
double naive(double p, double w) {
    if constexpr (S == OscillatorShape::sawtooth) {
        return 1.0 - 2.0 * p;
    } else if constexpr (S == OscillatorShape::square || S == OscillatorShape::pulse) {
        return p < w ? 1.0 : -1.0;
    } else if constexpr (S == OscillatorShape::triangle) {
        return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
    } else {
        return std::sin(two_pi * p);
    }
}

// The corrections of one sample's interval, added into the ring for the 32
// samples around it. A time is the fraction d of a sample before sample m.
struct Corrections {
    double* ring;
    std::int64_t m;
    const detail::StepTables& tables;

    void add(double d, double amount, const double* value, const double* next) const {
        const double pos = d * detail::step_oversampling;
        const int i = std::min(static_cast<int>(pos), detail::step_oversampling - 1);
        const double f = pos - static_cast<double>(i);
        const double* row = value + static_cast<std::ptrdiff_t>(i) * detail::step_taps;
        const double* step = next + static_cast<std::ptrdiff_t>(i) * detail::step_taps;
        // The 32 taps cover the whole ring once, from slot (m - 16) % 32 on:
        // two stretches without a wrap, so that the loops run straight.
        const auto start = static_cast<int>((m - wave_delay) & ring_mask);
        const int before_wrap = detail::step_taps - start;
        double* const tail = ring + start;
        for (int j = 0; j < before_wrap; ++j) {
            tail[j] = amount * (row[j] + f * step[j]) + tail[j];
        }
        for (int j = before_wrap; j < detail::step_taps; ++j) {
            ring[j - before_wrap] = amount * (row[j] + f * step[j]) + ring[j - before_wrap];
        }
    }
    // A jump of `amount` at d.
    void step(double d, double amount) const {
        add(std::clamp(d, 0.0, 1.0), amount, tables.step.data(), tables.step_next.data());
    }
    // A change of slope of `amount` per sample at d.
    void ramp(double d, double amount) const {
        add(std::clamp(d, 0.0, 1.0), amount, tables.ramp.data(), tables.ramp_next.data());
    }
};

// The pulse width at d within the interval: w0 at its start (d = 1), w1 at
// its end exactly (d = 0), in a straight line between.
struct Width {
    double w0;
    double w1;
    [[nodiscard]] double at(double d) const { return d == 0.0 ? w1 : w0 + (w1 - w0) * (1.0 - d); }
};

// A width that holds through the interval (w0 == w1 == w): Width::at gives w
// at every d in [0, 1], since w + (+0) * (1 - d) is w.
struct HeldWidth {
    double w;
    [[nodiscard]] double at(double /*d*/) const { return w; }
};

// What one straight stretch of the phase, from pa at time da to pb at db
// (da > db, no wrap inside), holds: the pulse's crossings of its width, the
// triangle's corner at 0.5.
template <OscillatorShape S, class W>
[[gnu::always_inline]] inline void stretch(const Corrections& c, double pa, double da, double pb,
                                           double db, const W& w, double inc) {
    if constexpr (S == OscillatorShape::square || S == OscillatorShape::pulse) {
        const double ga = pa - w.at(da);
        const double gb = pb - w.at(db);
        if ((ga < 0.0) != (gb < 0.0)) {
            c.step(db + (da - db) * (gb / (gb - ga)), gb < 0.0 ? 2.0 : -2.0);
        }
    } else if constexpr (S == OscillatorShape::triangle) {
        if (pa < 0.5 && pb >= 0.5) {
            c.ramp(db + (da - db) * ((pb - 0.5) / (pb - pa)), -8.0 * inc);
        }
    }
}

// The wrap from phase 1 to 0 at d.
template <OscillatorShape S>
void wrap(const Corrections& c, double d, double inc) {
    if constexpr (S == OscillatorShape::sawtooth || S == OscillatorShape::square ||
                  S == OscillatorShape::pulse) {
        // The pulse is low just before the wrap (w < 1) and high after (w > 0).
        c.step(d, 2.0);
    } else if constexpr (S == OscillatorShape::triangle) {
        c.ramp(d, 8.0 * inc);
    }
}

// A reset from phase p to 0 at d.
template <OscillatorShape S>
void reset(const Corrections& c, double d, double p, double w, double inc) {
    const double jump = naive<S>(0.0, w) - naive<S>(p, w);
    if (jump != 0.0) {
        c.step(d, jump);
    }
    if constexpr (S == OscillatorShape::triangle) {
        const double before = p < 0.5 ? 4.0 * inc : -4.0 * inc;
        c.ramp(d, 4.0 * inc - before);
    } else if constexpr (S == OscillatorShape::sine) {
        const double kink = two_pi * inc * (1.0 - std::cos(two_pi * p));
        if (kink != 0.0) {
            c.ramp(d, kink);
        }
    }
}

struct Run {
    std::span<const double> frequency;
    std::span<const double> width;
    int sample_rate;
    std::span<const double> sync;
    std::span<double> out;
    std::span<double> wraps;
    std::size_t count;
};

// The increment of each sample's frequency, computed again only where the
// frequency's value changes: clamp_increment gives equal values (+0 and -0
// alike) the same increment, and a NaN equals nothing.
class Increments {
public:
    explicit Increments(int sample_rate) : sample_rate_(sample_rate) {}

    [[gnu::always_inline]] double of(double frequency) {
        if (!(frequency == frequency_)) {
            frequency_ = frequency;
            increment_ = clamp_increment(frequency, sample_rate_);
        }
        return increment_;
    }

private:
    int sample_rate_;
    double frequency_ = std::numeric_limits<double>::quiet_NaN();
    double increment_ = 0.0;
};

// One run of shape S; `synced` whether r.sync is read, `reporting` whether
// r.wraps is written. Sample n, once the wave has started: the corrections of
// the interval that ends at it (a wrap, a reset, the pulse's crossings), then
// its naive value into its slot, and out the slot wave_delay samples back.
template <OscillatorShape S, bool synced, bool reporting>
void run_shape(PhaseOscillator& s, const Run& r) {
    constexpr bool pulse = S == OscillatorShape::pulse;
    const detail::StepTables& tables = detail::step_tables();
    double* const ring = s.pending.data();
    double* const out = r.out.data();
    const double* const frequency = r.frequency.data();
    const std::size_t count = r.count;
    double phase = s.phase;
    double inc = s.increment;
    double w0 = s.width;
    std::int64_t m = s.next;
    Increments increments(r.sample_rate);
    std::size_t n = 0;
    const auto close = [&](double w1, double reported) {
        double& slot = ring[m & ring_mask];
        slot = naive<S>(phase, w1) + slot;
        double& due = ring[(m - wave_delay) & ring_mask];
        out[n] = due;
        due = 0.0;
        if constexpr (reporting) {
            r.wraps[n] = reported;
        }
        inc = increments.of(frequency[n]);
        w0 = w1;
        ++m;
    };
    if (!s.started && count > 0) {
        // Before its first sample the wave holds that sample's value.
        const double w1 = pulse ? clamp_width(r.width[0]) : 0.5;
        const double held = naive<S>(phase, w1);
        for (std::int64_t k = m - wave_delay; k < m; ++k) {
            ring[k & ring_mask] = held + ring[k & ring_mask];
        }
        s.started = true;
        close(w1, -1.0);
        n = 1;
    }
    // Sample n with the widths `w` of its interval.
    const auto sample = [&](const auto& w, double w1) {
        double reported = -1.0;
        const Corrections c{ring, m, tables};
        const double d_reset = synced ? reset_fraction(r.sync[n]) : -1.0;
        const double end = phase + inc;
        const bool wraps_first = end >= 1.0 && (end - 1.0) / inc > d_reset;
        double pa = phase;
        double da = 1.0;
        if (wraps_first) [[unlikely]] {
            const double d_wrap = std::min((end - 1.0) / inc, 1.0);
            stretch<S>(c, pa, da, 1.0, d_wrap, w, inc);
            wrap<S>(c, d_wrap, inc);
            pa = 0.0;
            da = d_wrap;
            reported = d_wrap;
        }
        if (synced && d_reset >= 0.0) {
            double p_reset = phase + inc * (1.0 - d_reset);
            if (wraps_first) {
                p_reset = p_reset - 1.0;
            }
            p_reset = std::clamp(p_reset, 0.0, 1.0);
            stretch<S>(c, pa, da, p_reset, d_reset, w, inc);
            reset<S>(c, d_reset, p_reset, w.at(d_reset), inc);
            pa = 0.0;
            da = d_reset;
            phase = inc * d_reset;
            reported = d_reset;
        } else {
            phase = wraps_first ? end - 1.0 : end;
        }
        stretch<S>(c, pa, da, phase, 0.0, w, inc);
        close(w1, reported);
    };
    if constexpr (pulse) {
        for (; n < count; ++n) {
            const double w1 = clamp_width(r.width[n]);
            sample(Width{w0, w1}, w1);
        }
    } else {
        // The other shapes' width is 0.5 from their first sample on.
        if (n < count && w0 != 0.5) {
            sample(Width{w0, 0.5}, 0.5);
            ++n;
        }
        for (; n < count; ++n) {
            sample(HeldWidth{0.5}, 0.5);
        }
    }
    s.phase = phase;
    s.increment = inc;
    s.width = w0;
    s.next = m;
}

template <OscillatorShape S>
void run_shape(PhaseOscillator& s, const Run& r) {
    const bool synced = !r.sync.empty();
    const bool reporting = !r.wraps.empty();
    if (synced) {
        if (reporting) {
            run_shape<S, true, true>(s, r);
        } else {
            run_shape<S, true, false>(s, r);
        }
    } else if (reporting) {
        run_shape<S, false, true>(s, r);
    } else {
        run_shape<S, false, false>(s, r);
    }
}

}  // namespace

PhaseOscillator phase_oscillator_start(double phase) {
    PhaseOscillator s;
    if (std::isfinite(phase)) {
        const double p = phase - std::floor(phase);
        s.phase = p < 1.0 ? p : 0.0;
    }
    return s;
}

void bandlimited_wave_sync_run(PhaseOscillator& osc, OscillatorShape shape,
                               std::span<const double> frequency, std::span<const double> width,
                               int sample_rate, std::span<const double> sync, std::span<double> out,
                               std::span<double> wraps) {
    std::size_t count = std::min(frequency.size(), out.size());
    if (shape == OscillatorShape::pulse) {
        count = std::min(count, width.size());
    }
    if (!sync.empty()) {
        count = std::min(count, sync.size());
    }
    if (!wraps.empty()) {
        count = std::min(count, wraps.size());
    }
    const Run r{frequency, width, sample_rate, sync, out, wraps, count};
    switch (shape) {
    case OscillatorShape::sawtooth: run_shape<OscillatorShape::sawtooth>(osc, r); return;
    case OscillatorShape::square: run_shape<OscillatorShape::square>(osc, r); return;
    case OscillatorShape::pulse: run_shape<OscillatorShape::pulse>(osc, r); return;
    case OscillatorShape::triangle: run_shape<OscillatorShape::triangle>(osc, r); return;
    case OscillatorShape::sine: run_shape<OscillatorShape::sine>(osc, r); return;
    }
}

void bandlimited_wave_run(PhaseOscillator& osc, OscillatorShape shape,
                          std::span<const double> frequency, std::span<const double> width,
                          int sample_rate, std::span<double> out) {
    bandlimited_wave_sync_run(osc, shape, frequency, width, sample_rate, {}, out, {});
}

std::vector<double> bandlimited_wave(OscillatorShape shape, double frequency, double width,
                                     int sample_rate, int length, double phase) {
    if (length <= 0) {
        return {};
    }
    const auto total = static_cast<std::size_t>(length) + wave_delay;
    std::vector<double> out(total);
    const std::vector<double> f(total, frequency);
    const std::vector<double> w(total, width);
    PhaseOscillator osc = phase_oscillator_start(phase);
    bandlimited_wave_run(osc, shape, f, w, sample_rate, out);
    out.erase(out.begin(), out.begin() + wave_delay);
    return out;
}

}  // namespace subsynth
