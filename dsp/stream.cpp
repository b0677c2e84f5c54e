// The toolkit's blocks as streams: see dsp/stream.hpp. Each run repeats the
// whole-array function's arithmetic for the samples it covers; what the
// whole-array function reads back from its array (earlier outputs, the held
// level of an envelope) the stream keeps in its state.
#include "dsp/stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/detail/designs.hpp"
#include "dsp/detail/lanes.hpp"
#include "dsp/detail/memo.hpp"
#include "dsp/detail/pulse_kernel.hpp"
#include "dsp/detail/sawtooth_parts.hpp"
#include "dsp/detail/sweep_designs.hpp"
#include "dsp/oscillator.hpp"

namespace subsynth {
namespace {

using detail::run_lane;
using detail::run_lanes;
using detail::SawtoothLane;

}  // namespace

NaiveSawtooth naive_sawtooth_start(double f0, int sample_rate) {
    return {period_in_samples(sample_rate, f0), 0};
}

void naive_sawtooth_run(NaiveSawtooth& state, std::span<double> x) {
    const int P = state.period;
    int m = state.m;
    for (double& value : x) {
        value = 1.0 - (m * 2.0) / P;
        m = m + 1;
        if (m >= P) {
            m = 0;
        }
    }
    state.m = m;
}

BandlimitedSawtooth bandlimited_sawtooth_start(int sample_rate, double f0, std::int64_t length) {
    BandlimitedSawtooth state;
    state.t0 = static_cast<double>(sample_rate) / f0;
    state.length = length;
    state.silent = sample_rate <= 0 || !(f0 > 0.0) || !(state.t0 >= 1.0) ||
                   !std::isfinite(state.t0) || length < 1;
    return state;
}

void bandlimited_sawtooth_run(BandlimitedSawtooth& s, std::span<double> out) {
    SawtoothLane lane(s, out);
    run_lane(lane);
}

void bandlimited_sawtooth_run_pair(BandlimitedSawtooth& a, std::span<double> out_a,
                                   BandlimitedSawtooth& b, std::span<double> out_b) {
    SawtoothLane first(a, out_a);
    SawtoothLane second(b, out_b);
    run_lanes(first, second);
}

void pitch_triangle_run(PitchTriangle& state, std::span<const double> pitch, int sample_rate,
                        std::span<double> x) {
    const std::size_t count = std::min(pitch.size(), x.size());
    if (count == 0) {
        return;
    }
    if (!state.started) {
        state.period = period_in_samples(sample_rate, pitch[0]);
        state.m = 0;
        state.started = true;
    }
    int P = state.period;
    int m = state.m;
    for (std::size_t n = 0; n < count; ++n) {
        if (P * 0.5 > m) {
            x[n] = (m * 4.0) / P - 1.0;
        } else {
            x[n] = 3.0 - (m * 4.0) / P;
        }
        m = m + 1;
        if (m >= P) {
            P = period_in_samples(sample_rate, pitch[n]);
            m = 0;
        }
    }
    state.period = P;
    state.m = m;
}

namespace {

using detail::Allowance;
using detail::Memo;

// One exponential kept, NaN until computed: exp of a finite argument is never
// NaN.
struct KeptExp {
    double value = std::numeric_limits<double>::quiet_NaN();
};

Allowance& exp_allowance() {
    static Allowance allowance(std::size_t{4} << 20);
    return allowance;
}

// exp(j * -5 / T) for the envelopes' times T in samples and the indexes j
// from 0 up: the attack's, the decay's and the release's exponentials are all
// this one function of an integer index and a time, the index formed in
// double exactly as adsr_envelope forms it.
using ExpMemo = Memo<int, KeptExp, exp_allowance>;

// Whether this thread's streams keep values (keep_values_on_this_thread()):
// a plain flag, so that a thread that keeps none never makes its memos.
thread_local bool keeping = true;

ExpMemo& exp_memo() {
    thread_local ExpMemo memo;
    return memo;
}

// The exponentials of one time T over the indexes a run reads, from the
// memo where kept, kept there where computed.
class Exponentials {
public:
    explicit Exponentials(int time)
        : time_(static_cast<double>(time)),
          context_(time != 0 && keeping ? exp_memo().context(time) : -1) {}

    // The exponential at j: a read of the block of j where it is kept.
    [[nodiscard, gnu::always_inline]] double at(std::int64_t j) {
        const auto offset = static_cast<std::uint64_t>(j - first_);
        if (offset < ExpMemo::width && block_ != nullptr) {
            const double kept = block_[offset].value;
            if (!std::isnan(kept)) {
                return kept;
            }
        }
        return reach(j);
    }

    // y[i] = value(the exponential at j + i) for every i, j 0 or more: each
    // block's stretch read in one loop without a branch, its missing values
    // (NaN) then computed, kept and their samples written again.
    template <class Value>
    void fill(std::int64_t j, std::span<double> y, Value value) {
        for (std::size_t i = 0; i < y.size();) {
            const std::int64_t at = j + static_cast<std::int64_t>(i);
            find_block(at);
            if (block_ == nullptr) {
                for (; i < y.size(); ++i) {
                    y[i] = value(compute(j + static_cast<std::int64_t>(i)));
                }
                return;
            }
            const auto from = static_cast<std::size_t>(at - first_);
            const std::size_t count = std::min(y.size() - i, ExpMemo::width - from);
            KeptExp* const kept = block_ + from;
            double* const out = y.data() + i;
            bool missing = false;
            for (std::size_t k = 0; k < count; ++k) {
                const double e = kept[k].value;
                missing = missing || std::isnan(e);
                out[k] = value(e);
            }
            for (std::size_t k = 0; missing && k < count; ++k) {
                if (std::isnan(kept[k].value)) {
                    kept[k].value = compute(at + static_cast<std::int64_t>(k));
                    out[k] = value(kept[k].value);
                }
            }
            i += count;
        }
    }

private:
    [[nodiscard]] double compute(std::int64_t j) const {
        return std::exp(static_cast<double>(j) * -5.0 / time_);
    }

    // The block of index j (0 or more) made the current one.
    void find_block(std::int64_t j) {
        const std::int64_t number = j / static_cast<std::int64_t>(ExpMemo::width);
        if (number != number_) {
            number_ = number;
            first_ = number * static_cast<std::int64_t>(ExpMemo::width);
            block_ = context_ >= 0 ? exp_memo().find(context_, number) : nullptr;
        }
    }

    // The exponential at j computed, kept in its block where one can be had.
    [[gnu::noinline]] double reach(std::int64_t j) {
        const std::int64_t number = j >= 0 ? j / static_cast<std::int64_t>(ExpMemo::width) : -1;
        if (number != number_) {
            number_ = number;
            first_ = number * static_cast<std::int64_t>(ExpMemo::width);
            block_ = context_ >= 0 ? exp_memo().find(context_, number) : nullptr;
        }
        const double value = compute(j);
        if (block_ != nullptr) {
            block_[static_cast<std::size_t>(j - first_)].value = value;
        }
        return value;
    }

    double time_;
    int context_;
    std::int64_t number_ = -1;
    std::int64_t first_ = -1;  // the index of block_[0]
    KeptExp* block_ = nullptr;
};

// The attack and the decay-and-sustain values at n, as the two passes before
// the release write them (0.0 where neither does): 1 - exp(n * -5 / attack)
// and exp((n - attack) * -5 / decay) * (1 - sustain) + sustain.
inline double before_release(const AdsrTimes& t, std::int64_t n, Exponentials& attack,
                             Exponentials& decay) {
    if (n < 0 || n >= t.duration) {
        return 0.0;
    }
    if (n >= t.attack && n < t.gate) {
        if (t.decay != 0) {
            return decay.at(n - t.attack) * (1.0 - t.sustain) + t.sustain;
        }
        return t.sustain;
    }
    if (t.attack != 0 && n < t.attack) {
        return 1.0 - attack.at(n);
    }
    return 0.0;
}

}  // namespace

void keep_values_on_this_thread(bool keep) { keeping = keep; }

bool detail::keeps_values() { return keeping; }

detail::Allowance& detail::design_allowance() {
    static Allowance allowance(std::size_t{16} << 20);
    return allowance;
}

void adsr_segment(std::span<double> out, const AdsrTimes& t, std::int64_t first) {
    if (keeping) {
        exp_memo().begin();
    }
    Exponentials attack(t.attack);
    Exponentials decay(t.decay);
    Exponentials release(t.release);
    // The release scales the value at gate - 1, when that lies in the curve.
    const std::int64_t held_index = static_cast<std::int64_t>(t.gate) - 1;
    const bool releases = t.release != 0 && held_index >= 0 && held_index < t.duration;
    const double held = releases ? before_release(t, held_index, attack, decay) : 0.0;
    // The run in stretches of indexes that one expression covers (the
    // release, the decay or sustain, the attack, or none), each its own loop:
    // sample n is the value the branches of the curve give at n.
    const std::int64_t end = first + std::ssize(out);
    const std::int64_t gate = t.gate;
    const std::int64_t duration = t.duration;
    const std::int64_t attack_end = t.attack;
    double* const y = out.data();  // y[n - first] is sample n
    const auto stretch = [&](std::int64_t from, std::int64_t to) {
        return out.subspan(static_cast<std::size_t>(from - first),
                           static_cast<std::size_t>(to - from));
    };
    for (std::int64_t n = first; n < end;) {
        std::int64_t to = end;
        if (n < 0 || n >= duration) {
            to = n < 0 ? std::min<std::int64_t>(end, 0) : end;
            std::fill(y + (n - first), y + (to - first), 0.0);
        } else if (releases && n >= gate) {
            to = std::min(end, duration);
            release.fill(n - gate + 1, stretch(n, to), [held](double e) { return e * held; });
        } else if (n >= attack_end && n < gate) {
            to = std::min({end, gate, duration});
            if (t.decay != 0) {
                const double sustain = t.sustain;
                decay.fill(n - attack_end, stretch(n, to),
                           [sustain](double e) { return e * (1.0 - sustain) + sustain; });
            } else {
                std::fill(y + (n - first), y + (to - first), t.sustain);
            }
        } else if (attack_end != 0 && n < attack_end) {
            to = std::min({end, attack_end, duration});
            if (releases) {
                to = std::min(to, gate);
            }
            attack.fill(n, stretch(n, to), [](double e) { return 1.0 - e; });
        } else {
            // Past the gate and the attack with no release: nothing to the end.
            to = std::min(end, duration);
            std::fill(y + (n - first), y + (to - first), 0.0);
        }
        n = to;
    }
}

namespace {

// One output of the second-order equation on the remembered samples: the
// terms iir_step adds for the sample's index, in its order, onto 0.0.
inline double biquad_step(BiquadMemory& m, double x, const double* a, const double* b) {
    double sum = 0.0;
    sum = b[0] * x + sum;
    if (m.n >= 1) {
        sum = b[1] * m.x1 + sum;
        if (m.n >= 2) {
            sum = b[2] * m.x2 + sum;
        }
        sum = (-a[1]) * m.y1 + sum;
        if (m.n >= 2) {
            sum = (-a[2]) * m.y2 + sum;
        }
    }
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = sum;
    ++m.n;
    return sum;
}

}  // namespace

void biquad_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                std::span<const double, 3> a, std::span<const double, 3> b) {
    const std::size_t count = std::min(x.size(), y.size());
    BiquadMemory m = memory;
    for (std::size_t n = 0; n < count; ++n) {
        y[n] = biquad_step(m, x[n], a.data(), b.data());
    }
    memory = m;
}

namespace {

using detail::begun_design_memo;
using detail::by_design;
using detail::DesignMemo;

struct SweepRun {
    BiquadMemory& memory;
    std::span<const double> x;
    std::span<double> y;
    std::span<const double> frequency;
    std::span<const double> upper;
    double rate;
    std::size_t count;
};

// Each sample designed by `Designer` (dsp/detail/sweep_designs.hpp), then
// filtered.
template <class Designer>
class SweepLane {
public:
    SweepLane(const SweepRun& r, Designer designer)
        : r_(r), designer_(std::move(designer)), m_(r.memory) {}

    [[nodiscard]] std::size_t count() const { return r_.count; }

    [[gnu::always_inline]] void step(std::size_t n) {
        const double fc = r_.frequency[n] / r_.rate;
        const double second = Designer::edges ? r_.upper[n] / r_.rate : designer_.Q();
        designer_.design(m_.n, fc, second);
        r_.y[n] = biquad_step(m_, r_.x[n], designer_.a(), designer_.b());
    }

    void finish() { r_.memory = m_; }

private:
    const SweepRun& r_;
    Designer designer_;
    BiquadMemory m_;
};

// The lane of run r, its samples designed by `designers` (QDesigners,
// EdgeDesigners or GainDesigners).
template <class Designers, class Memo>
auto lane_of(const Designers& designers, const SweepRun& r, const BiquadShape& shape, Memo* memo) {
    auto designer = designers.designer(shape, memo, r.count > 0);
    return SweepLane<decltype(designer)>(r, designer);
}

void sweep_alone(const SweepRun& r, const BiquadShape& shape) {
    by_design(shape.design, [&](const auto& designers) {
        using Designed = typename std::decay_t<decltype(designers)>::Designed;
        auto lane = lane_of(designers, r, shape, begun_design_memo<Designed>());
        run_lane(lane);
    });
}

SweepRun sweep_of(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                  std::span<const double> frequency, std::span<const double> upper, int sample_rate,
                  BiquadDesign design) {
    std::size_t count = std::min({x.size(), y.size(), frequency.size()});
    if (has_edges(design)) {
        count = std::min(count, upper.size());
    }
    return {memory, x, y, frequency, upper, static_cast<double>(sample_rate), count};
}

}  // namespace

void biquad_sweep_run(BiquadMemory& memory, std::span<const double> x, std::span<double> y,
                      std::span<const double> frequency, std::span<const double> upper,
                      int sample_rate, const BiquadShape& shape) {
    sweep_alone(sweep_of(memory, x, y, frequency, upper, sample_rate, shape.design), shape);
}

void biquad_sweep_run_pair(const BiquadSweep& first, const BiquadSweep& second, int sample_rate) {
    const SweepRun r1 = sweep_of(*first.memory, first.x, first.y, first.frequency, first.upper,
                                 sample_rate, first.shape.design);
    const SweepRun r2 = sweep_of(*second.memory, second.x, second.y, second.frequency, second.upper,
                                 sample_rate, second.shape.design);
    if (first.shape.design != second.shape.design) {
        sweep_alone(r1, first.shape);
        sweep_alone(r2, second.shape);
        return;
    }
    by_design(first.shape.design, [&](const auto& designers) {
        using Designed = typename std::decay_t<decltype(designers)>::Designed;
        // One call of the memo for both lanes: neither's block is replaced
        // while they run.
        DesignMemo<Designed>* const memo = begun_design_memo<Designed>();
        auto a = lane_of(designers, r1, first.shape, memo);
        auto b = lane_of(designers, r2, second.shape, memo);
        run_lanes(a, b);
    });
}

void edge_fade_segment(std::span<double> y, int sample_rate, std::int64_t first,
                       std::int64_t length) {
    const double fade = 0.01 * sample_rate;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::int64_t j = first + static_cast<std::int64_t>(i);
        if (j < 0 || j >= length) {
            continue;
        }
        // Sample j meets the fade-in at step j and the fade-out at step
        // length - 1 - j; the earlier step scales first, the fade-in first
        // within one step.
        const std::int64_t in_step = j;
        const std::int64_t out_step = length - 1 - j;
        const bool fades_in = static_cast<double>(in_step) < fade;
        const bool fades_out = static_cast<double>(out_step) < fade;
        const double g_in = static_cast<double>(in_step) / fade;
        const double g_out = static_cast<double>(out_step) / fade;
        if (fades_in && fades_out && out_step < in_step) {
            y[i] = g_out * y[i];
            y[i] = g_in * y[i];
            continue;
        }
        if (fades_in) {
            y[i] = g_in * y[i];
        }
        if (fades_out) {
            y[i] = g_out * y[i];
        }
    }
}

}  // namespace subsynth
