// The fixed-period band-limited sawtooth's parts that its one-run loop
// (dsp/stream.cpp) and its lane kernel (dsp/sawtooth_lanes.cpp) share: the
// integrator's constants, the thread's memo of pulse kernels and the
// placing of the pulses. Internal to the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "dsp/detail/memo.hpp"
#include "dsp/detail/pulse_kernel.hpp"
#include "dsp/stream.hpp"

namespace subsynth::detail {

inline constexpr double start_correction = 0.5;
inline constexpr double leak = 0.98;
inline constexpr double gain = 2.0;
inline constexpr std::uint64_t ring = 256;

// The bytes every thread's pulse kernels may hold together.
inline constexpr std::size_t kernel_bytes_total = std::size_t{32} << 20;

// The taps of a pulse, the most it has: 129 when its position is whole.
inline constexpr std::size_t most_taps = 2 * half_width + 1;

// What a pulse's taps depend on, as 64 bits. At t >= 128 every tap's
// t - n is exact (n lies within 64 of t, so t / 2 <= n <= 2 t), and so is
// f = t - floor(t); t - n is then the double f + (floor(t) - n), and which n
// the pulse reaches lies at the same offsets from floor(t): the taps are a
// function of f's bits. Below 128 they are keyed by t's own bits, marked by
// the sign bit (no position is negative).
inline std::uint64_t kernel_key(double t) {
    if (t >= 2.0 * static_cast<double>(kernel_width)) {
        return bits(t - static_cast<double>(static_cast<std::int64_t>(t)));
    }
    return bits(t) | (std::uint64_t{1} << 63);
}

inline Allowance& kernel_allowance() {
    static Allowance allowance(kernel_bytes_total);
    return allowance;
}

// The taps of the pulses a thread's sawtooths have placed, by their key: the
// notes of one pitch of a patch place the same pulses from their first
// sample, so a later note adds the taps an earlier one computed. The kernels
// are taken from the allowance in chunks as the runs make them and found
// through a table of linear probing. When the allowance is spent, a kernel
// the runs miss takes the place of one that no run has found while they
// missed four times as many kernels as the thread holds, looked for among
// the next few from a hand that goes round them; where none is that stale,
// the pulse's taps are computed and not kept, so that a song whose pulses
// are more than the memo holds keeps those it met first.
class KernelMemo {
public:
    KernelMemo() = default;
    KernelMemo(const KernelMemo&) = delete;
    KernelMemo& operator=(const KernelMemo&) = delete;
    ~KernelMemo() { kernel_allowance().give(bytes_); }

    // The taps kept for `key` (tap i of the pulse's first tap + i), nullptr
    // where none are.
    const double* find(std::uint64_t key) {
        if (table_.empty()) {
            return nullptr;
        }
        for (std::size_t i = home(key);; i = (i + 1) & (table_.size() - 1)) {
            const std::uint32_t at = table_[i];
            if (at == 0) {
                return nullptr;
            }
            Kernel& k = kernel(at - 1);
            if (k.key == key) {
                k.seen = misses_;
                return k.taps.data();
            }
        }
    }

    // Taps to fill for `key`, which find() did not have, kept from now on;
    // nullptr where none can be had.
    double* make(std::uint64_t key) {
        ++misses_;
        std::uint32_t at = 0;
        if (count_ < capacity() || grow()) {
            at = count_++;
        } else if (count_ == 0) {
            return nullptr;
        } else {
            const std::uint64_t stale = 4 * std::uint64_t{count_};
            bool found = false;
            for (int look = 0; look < 8 && !found; ++look) {
                at = hand_;
                hand_ = hand_ + 1 == count_ ? 0 : hand_ + 1;
                found = misses_ - kernel(at).seen > stale;
            }
            if (!found) {
                return nullptr;
            }
            erase(kernel(at).key);
        }
        Kernel& k = kernel(at);
        k.key = key;
        k.seen = misses_;
        std::size_t i = home(key);
        while (table_[i] != 0) {
            i = (i + 1) & (table_.size() - 1);
        }
        table_[i] = at + 1;
        return k.taps.data();
    }

private:
    static constexpr std::uint32_t chunk = 32;  // kernels taken at a time
    struct Kernel {
        std::uint64_t key = 0;
        std::uint64_t seen = 0;  // the misses when it was last found or made
        std::array<double, most_taps> taps{};
    };

    [[nodiscard]] std::uint32_t capacity() const {
        return static_cast<std::uint32_t>(chunks_.size()) * chunk;
    }
    Kernel& kernel(std::uint32_t at) { return chunks_[at / chunk][at % chunk]; }
    [[nodiscard]] std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15U) >> 40) & (table_.size() - 1);
    }

    // One chunk more, with a table of at least four slots a kernel; false
    // where the allowance or the memory is spent.
    bool grow() {
        const std::size_t kernels = capacity() + chunk;
        std::size_t slots = table_.empty() ? 4 * std::size_t{chunk} : table_.size();
        while (slots < 4 * kernels) {
            slots *= 2;
        }
        const std::size_t more =
            chunk * sizeof(Kernel) + (slots - table_.size()) * sizeof(std::uint32_t);
        if (!kernel_allowance().take(more)) {
            return false;
        }
        const bool rehash = slots != table_.size();
        try {
            chunks_.reserve(chunks_.size() + 1);
            std::vector<std::uint32_t> table(rehash ? slots : 0, 0);
            chunks_.push_back(std::make_unique<Kernel[]>(chunk));
            if (rehash) {
                table_ = std::move(table);
            }
        } catch (const std::bad_alloc&) {
            kernel_allowance().give(more);
            return false;
        }
        bytes_ += more;
        // The kernels placed again only where the table has grown: they keep
        // their slots while it keeps its size.
        for (std::uint32_t at = 0; rehash && at < count_; ++at) {
            std::size_t i = home(kernel(at).key);
            while (table_[i] != 0) {
                i = (i + 1) & (table_.size() - 1);
            }
            table_[i] = at + 1;
        }
        return true;
    }

    // `key`'s slot emptied, the slots after it in its run moved back so
    // that every key stays reachable from its home.
    void erase(std::uint64_t key) {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = home(key);
        while (kernel(table_[i] - 1).key != key) {
            i = (i + 1) & mask;
        }
        for (std::size_t j = (i + 1) & mask; table_[j] != 0; j = (j + 1) & mask) {
            const std::size_t h = home(kernel(table_[j] - 1).key);
            // The entry at j stays unless its home lies cyclically in (i, j].
            const bool stays = i < j ? (h > i && h <= j) : (h > i || h <= j);
            if (!stays) {
                table_[i] = table_[j];
                i = j;
            }
        }
        table_[i] = 0;
    }

    std::vector<std::unique_ptr<Kernel[]>> chunks_;
    std::vector<std::uint32_t> table_;  // a kernel's number + 1; 0 where empty
    std::uint32_t count_ = 0;
    std::uint32_t hand_ = 0;
    std::uint64_t misses_ = 0;
    std::size_t bytes_ = 0;  // taken from the allowance
};

inline KernelMemo& kernel_memo() {
    thread_local KernelMemo memo;
    return memo;
}

// One sawtooth's pulses, a sample at a time: next() places each pulse in
// position order as the first sample it reaches comes due and takes that
// sample's sum, as bandlimited_sawtooth_run describes; finish() stores the
// place reached. A pulse's kept taps are read at once, never held from one
// sample to the next, so that the sawtooths of one thread, in one loop or in
// lanes, may share the thread's memo.
class SawtoothPulses {
public:
    explicit SawtoothPulses(BandlimitedSawtooth& s)
        : s_(s),
          memo_(!s.silent && keeps_values() ? &kernel_memo() : nullptr),
          limit_(static_cast<double>(s.length)),
          mean_(1.0 / s.t0),
          pending_(s.pending.data()),
          pulse_(s.pulse),
          n_(s.next) {}

    // The next sample's pulse sum less 1/t0 into `pulses`, and whether it is
    // the sawtooth's first sample into `first`. Returns: false (nothing
    // placed or read) where the sample is silent: the state is silent or the
    // sample lies at or past the length.
    [[gnu::always_inline]] bool next(double& pulses, bool& first) {
        if (s_.silent || n_ >= s_.length) {
            ++n_;
            return false;
        }
        // Every pulse that reaches sample n is placed before n is read; pulses
        // come in position order, so each sum takes them in that order.
        while (pulse_ < limit_ && first_tap(pulse_) <= n_) {
            place(pulse_);
            pulse_ = pulse_ + s_.t0;
        }
        double& slot = pending_[static_cast<std::uint64_t>(n_) & (ring - 1)];
        pulses = slot - mean_;
        slot = 0.0;
        first = n_ == 0;
        ++n_;
        return true;
    }

    void finish() {
        s_.pulse = pulse_;
        s_.next = n_;
    }

private:
    void place(double pulse) {
        const std::int64_t first = first_tap(pulse);
        const std::int64_t last = std::min(last_tap(pulse), s_.length - 1);
        const std::int64_t from = std::max<std::int64_t>(first, 0);
        const double* taps = nullptr;
        if (memo_ != nullptr) {
            const std::uint64_t key = kernel_key(pulse);
            taps = memo_->find(key);
            if (taps == nullptr) {
                double* const made = memo_->make(key);
                if (made != nullptr) {
                    // Every tap of the pulse, those past either end too.
                    for (std::int64_t k = first; k <= last_tap(pulse); ++k) {
                        made[k - first] = pulse_tap(pulse, k);
                    }
                }
                taps = made;
            }
        }
        if (taps != nullptr) {
            for (std::int64_t k = from; k <= last; ++k) {
                double& sum = pending_[static_cast<std::uint64_t>(k) & (ring - 1)];
                sum = taps[k - first] + sum;
            }
        } else {
            for (std::int64_t k = from; k <= last; ++k) {
                double& sum = pending_[static_cast<std::uint64_t>(k) & (ring - 1)];
                sum = pulse_tap(pulse, k) + sum;
            }
        }
    }

    BandlimitedSawtooth& s_;
    KernelMemo* memo_;
    double limit_;
    double mean_;
    double* pending_;
    double pulse_;
    std::int64_t n_;
};

// One sawtooth's run, a sample at a time: step(i) writes out[i], the
// sample's pulse sum (SawtoothPulses) through the leaky integrator, the
// first sample less 0.5, and doubled; finish() stores the state.
class SawtoothLane {
public:
    SawtoothLane(BandlimitedSawtooth& s, std::span<double> out)
        : s_(s), out_(out), pulses_(s), integral_(s.integral) {}

    [[nodiscard]] std::size_t count() const { return out_.size(); }

    [[gnu::always_inline]] void step(std::size_t i) {
        double pulses = 0.0;
        bool first = false;
        if (!pulses_.next(pulses, first)) {
            out_[i] = 0.0;
            return;
        }
        integral_ = first ? pulses - start_correction : leak * integral_ + pulses;
        out_[i] = gain * integral_;
    }

    void finish() {
        pulses_.finish();
        s_.integral = integral_;
    }

private:
    BandlimitedSawtooth& s_;
    std::span<double> out_;
    SawtoothPulses pulses_;
    double integral_;
};

}  // namespace subsynth::detail
