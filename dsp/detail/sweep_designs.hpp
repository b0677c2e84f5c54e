// The swept biquads' designs of each sample as the one-run filter
// (biquad_sweep_run, dsp/stream.cpp) and its lane kernel
// (dsp/biquad_lanes.cpp) compute them: the thread's memo of designs by
// sample index and the designer of each design kind. Internal to the
// library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "dsp/biquad.hpp"
#include "dsp/detail/designs.hpp"
#include "dsp/detail/memo.hpp"
#include "dsp/sweep.hpp"

namespace subsynth::detail {

using Coefficients = std::span<double, 3>;
using ByFrequency = void (*)(double, double, Coefficients, Coefficients);
using ByGain = void (*)(double, double, double, Coefficients, Coefficients);

// A design's fixed arguments: the design, Q and g by their bits.
struct DesignKey {
    BiquadDesign design = BiquadDesign::lowpass;
    std::uint64_t Q = 0;
    std::uint64_t g = 0;
    bool operator==(const DesignKey&) const = default;
};

// A slot of no design: a frequency of these bits (a NaN) is never kept.
constexpr std::uint64_t no_design = ~std::uint64_t{0};

// One sample's design: its varying argument by its bits (the frequency; the
// upper edge too for the two-edge designs) and the coefficients a1, a2, b0,
// b1, b2 (a0 is 1.0 after every design).
struct QDesigned {
    std::uint64_t fc = no_design;
    std::array<double, 5> c{};
};
struct EdgeDesigned {
    std::uint64_t fc = no_design;
    std::uint64_t fc2 = 0;
    std::array<double, 5> c{};
};

inline bool same_arguments(const QDesigned& d, std::uint64_t fc, std::uint64_t /*fc2*/) {
    return d.fc == fc;
}
inline bool same_arguments(const EdgeDesigned& d, std::uint64_t fc, std::uint64_t fc2) {
    return d.fc == fc && d.fc2 == fc2;
}
inline void keep_arguments(QDesigned& d, std::uint64_t fc, std::uint64_t /*fc2*/) { d.fc = fc; }
inline void keep_arguments(EdgeDesigned& d, std::uint64_t fc, std::uint64_t fc2) {
    d.fc = fc;
    d.fc2 = fc2;
}

// The designs of the filters' samples by their index from each filter's
// first sample (BiquadMemory::n): the voices of a patch pass through the same
// cut-off at the same index up to their gates (every note's filter curve is
// one curve there), and a chord's voices throughout. A kept design is used
// only where the sample's arguments are its very bits; where they differ the
// sample's own design replaces it.
template <class Designed>
using DesignMemo = Memo<DesignKey, Designed, design_allowance>;

template <class Designed>
inline DesignMemo<Designed>& design_memo() {
    thread_local DesignMemo<Designed> memo;
    return memo;
}

// The thread's memo of designs of one kind, its call begun; nullptr on a
// thread that keeps no values.
template <class Designed>
DesignMemo<Designed>* begun_design_memo() {
    DesignMemo<Designed>* const memo = keeps_values() ? &design_memo<Designed>() : nullptr;
    if (memo != nullptr) {
        memo->begin();
    }
    return memo;
}

// Each sample's coefficients from design(fc, second, a, b), fc and second
// the sample's arguments (second is Q, or the upper edge): the previous
// sample's when its arguments are the same bits, else the memo's for the
// sample's index when they are the same bits there, else the design's (then
// kept at that index). The designer holds the memo's block of its index: the
// call that makes the designers begins the memo's call first, so that no
// designer's block is replaced while the call runs.
template <class Designed, class Design>
class SweepDesigner {
public:
    static constexpr bool edges = std::is_same_v<Designed, EdgeDesigned>;

    // `any`: whether the run has samples (a context is made only then).
    SweepDesigner(const DesignKey& key, double Q, Design design, DesignMemo<Designed>* memo,
                  bool any)
        : Q_(Q),
          design_(design),
          memo_(memo),
          context_(memo != nullptr && any ? memo->context(key) : -1) {}

    [[nodiscard]] double Q() const { return Q_; }
    [[nodiscard]] const double* a() const { return a_.data(); }
    [[nodiscard]] const double* b() const { return b_.data(); }

    // The coefficients of the sample at `index` (BiquadMemory::n) with
    // arguments fc and second into a() and b().
    [[gnu::always_inline]] void design(std::int64_t index, double fc, double second) {
        const std::uint64_t fc_bits = bits(fc);
        const std::uint64_t fc2_bits = edges ? bits(second) : 0;
        if (!designed_ || fc_bits != last_fc_ || fc2_bits != last_fc2_) {
            redesign(index, fc, second, fc_bits, fc2_bits);
        }
    }

private:
    static constexpr auto width = static_cast<std::int64_t>(DesignMemo<Designed>::width);

    void redesign(std::int64_t index, double fc, double second, std::uint64_t fc_bits,
                  std::uint64_t fc2_bits) {
        if (index / width != number_) {
            number_ = index / width;
            block_ = memo_ != nullptr ? memo_->find(context_, number_) : nullptr;
        }
        Designed* const slot = block_ != nullptr && fc_bits != no_design
                                   ? &block_[static_cast<std::size_t>(index % width)]
                                   : nullptr;
        std::array<double, 5> c{};
        if (slot != nullptr && same_arguments(*slot, fc_bits, fc2_bits)) {
            c = slot->c;
        } else {
            design_(fc, second, a_, b_);
            c = {a_[1], a_[2], b_[0], b_[1], b_[2]};
            if (slot != nullptr) {
                keep_arguments(*slot, fc_bits, fc2_bits);
                slot->c = c;
            }
        }
        a_ = {1.0, c[0], c[1]};
        b_ = {c[2], c[3], c[4]};
        last_fc_ = fc_bits;
        last_fc2_ = fc2_bits;
        designed_ = true;
    }

    double Q_;
    Design design_;
    DesignMemo<Designed>* memo_;
    int context_;
    std::int64_t number_ = -1;
    Designed* block_ = nullptr;
    std::array<double, 3> a_{1.0, 0.0, 0.0};
    std::array<double, 3> b_{};
    std::uint64_t last_fc_ = 0;
    std::uint64_t last_fc2_ = 0;
    bool designed_ = false;
};

// The designers of one design kind: designer(shape, memo, any) makes a
// run's designer, the design by its fixed arguments.
template <ByFrequency Design>
struct QDesigners {
    using Designed = QDesigned;
    BiquadDesign kind;
    [[nodiscard]] auto designer(const BiquadShape& shape, DesignMemo<QDesigned>* memo,
                                bool any) const {
        const auto design = [](double fc, double q, auto& a, auto& b) { Design(fc, q, a, b); };
        return SweepDesigner<QDesigned, decltype(design)>({kind, bits(shape.Q), 0}, shape.Q, design,
                                                          memo, any);
    }
};

template <ByFrequency Design>
struct EdgeDesigners {
    using Designed = EdgeDesigned;
    BiquadDesign kind;
    [[nodiscard]] auto designer(const BiquadShape& /*shape*/, DesignMemo<EdgeDesigned>* memo,
                                bool any) const {
        const auto design = [](double fc, double fc2, auto& a, auto& b) { Design(fc, fc2, a, b); };
        return SweepDesigner<EdgeDesigned, decltype(design)>({kind, 0, 0}, 0.0, design, memo, any);
    }
};

template <ByGain Design>
struct GainDesigners {
    using Designed = QDesigned;
    BiquadDesign kind;
    [[nodiscard]] auto designer(const BiquadShape& shape, DesignMemo<QDesigned>* memo,
                                bool any) const {
        const double g = shape.g;
        const auto design = [g](double fc, double q, auto& a, auto& b) { Design(fc, q, g, a, b); };
        return SweepDesigner<QDesigned, decltype(design)>({kind, bits(shape.Q), bits(g)}, shape.Q,
                                                          design, memo, any);
    }
};

// Calls go(designers) with the designers of design `kind`.
template <class Go>
void by_design(BiquadDesign kind, Go&& go) {
    using B = BiquadDesign;
    switch (kind) {
    case B::lowpass: go(QDesigners<lowpass>{kind}); return;
    case B::highpass: go(QDesigners<highpass>{kind}); return;
    case B::bandpass: go(EdgeDesigners<bandpass>{kind}); return;
    case B::bandstop: go(EdgeDesigners<bandstop>{kind}); return;
    case B::resonator: go(QDesigners<resonator>{kind}); return;
    case B::notch: go(QDesigners<notch>{kind}); return;
    case B::low_shelf: go(GainDesigners<low_shelf>{kind}); return;
    case B::high_shelf: go(GainDesigners<high_shelf>{kind}); return;
    case B::peaking: go(GainDesigners<peaking>{kind}); return;
    }
}

}  // namespace subsynth::detail
