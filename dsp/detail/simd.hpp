// Doubles in vector lanes: W voices' values of one quantity in one register,
// each operation on them the same IEEE operation on every lane. Addition,
// subtraction, multiplication, division and comparison are exact per lane,
// so a lane holds the very double the scalar code computes, as long as the
// build forbids contraction into fused multiply-adds (-ffp-contract=off,
// which the target attributes below leave in force) and reassociation (no
// -ffast-math). Internal to the library; used by the lane kernels
// (dsp/*_lanes.cpp).
//
// The types are the compiler's vector extensions: a width the target lacks
// registers for is lowered to narrower operations with the same results, so
// every width compiles on every target. A kernel is written once as an
// always-inline template of the width and compiled three times, into
// functions marked SUBSYNTH_TARGET_AVX2 (4 lanes) and SUBSYNTH_TARGET_AVX512
// (8 lanes), and the baseline (2 lanes); dsp/lanes.cpp chooses among them by
// the CPU's features at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace subsynth::detail {

#if defined(__x86_64__) || defined(__i386__)
#define SUBSYNTH_TARGET_AVX2 __attribute__((target("avx2")))
#define SUBSYNTH_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define SUBSYNTH_TARGET_AVX2
#define SUBSYNTH_TARGET_AVX512
#endif

// The widest vector of the lane kernels, in doubles.
inline constexpr int most_lanes = 8;

template <int W>
struct VectorOf;
template <>
struct VectorOf<2> {
    using doubles [[gnu::vector_size(16)]] = double;
    using mask [[gnu::vector_size(16)]] = std::int64_t;
    using words [[gnu::vector_size(16)]] = std::uint64_t;
};
template <>
struct VectorOf<4> {
    using doubles [[gnu::vector_size(32)]] = double;
    using mask [[gnu::vector_size(32)]] = std::int64_t;
    using words [[gnu::vector_size(32)]] = std::uint64_t;
};
template <>
struct VectorOf<8> {
    using doubles [[gnu::vector_size(64)]] = double;
    using mask [[gnu::vector_size(64)]] = std::int64_t;
    using words [[gnu::vector_size(64)]] = std::uint64_t;
};

// W doubles, lane j the j-th voice's.
template <int W>
using Doubles = typename VectorOf<W>::doubles;

// The result of comparing two Doubles: all bits set in a lane where it holds.
template <int W>
using Mask = typename VectorOf<W>::mask;

// W unsigned 64-bit words, lane j the j-th voice's (each operation the
// integer one on every lane, wrapping as the scalar does).
template <int W>
using Words = typename VectorOf<W>::words;

// The helpers below are always inlined into the kernels, so that no vector
// crosses a call: the ABI that -Wpsabi warns of for vectors wider than
// the baseline's registers is never used (the kernels' files are compiled
// without that warning, dsp/CMakeLists.txt).

// Every lane `value`.
template <int W>
[[gnu::always_inline]] inline Doubles<W> splat(double value) {
    return Doubles<W>{} + value;
}

// Lanes from W doubles in a row of memory (no alignment asked).
template <int W>
[[gnu::always_inline]] inline Doubles<W> load(const double* from) {
    Doubles<W> v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
}

// The lanes into W doubles in a row of memory.
template <int W>
[[gnu::always_inline]] inline void store(double* to, Doubles<W> v) {
    __builtin_memcpy(to, &v, sizeof v);
}

// Whether every lane of `a` equals its lane of `b` (false where either is
// NaN).
template <int W>
[[gnu::always_inline]] inline bool all_equal(Doubles<W> a, Doubles<W> b) {
    const Mask<W> same = a == b;
    std::int64_t all = -1;
    for (int j = 0; j < W; ++j) {
        all &= same[j];
    }
    return all != 0;
}

}  // namespace subsynth::detail
