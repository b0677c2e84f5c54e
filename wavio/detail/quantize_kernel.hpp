// The vector forms of the quantisation rule of wavio/quantize.hpp, shared by
// the block quantisers, the PCM frame encoders and the G.711 code-table pass.
// Internal to the library.
//
// Each performs the scalar rule's operations in the scalar rule's order,
// (s + 1) * 0.5 * scale, then the clip, then + 0.5 and a truncating
// conversion, so each value is the one quantize_pcm16 (quantize_pcm8) forms.
// The two multiplications are one, by scale / 2: both factors are powers of
// two, so each product is exact unless it leaves the range of doubles, and
// s + 1 (0, or at least 2^-53 in size) halved never falls below it, while
// the one product overflows to infinity exactly when the second of the two
// would. The same double comes out, one instruction sooner.
//
// Two vector kernels: SSE2 (two doubles an instruction, every x86-64) and
// AVX2 (four, the same IEEE operations on wider registers), the latter
// chosen once at run time where the processor has it. No fused multiply-add
// is used: the sum and the product are each rounded as the rule rounds them.
//
// Beside the codes the kernels tell whether every sample was finite, for the
// writers, which refuse a NaN or an infinity rather than code it: s - s is +0
// for every finite s and a NaN for the rest, and the bits of all of them or-ed
// together are a NaN exactly when one is; one subtraction and one or per
// vector, on the samples already loaded.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wavio/quantize.hpp"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define SUBSYNTH_QUANTIZE_SSE2 1
#include <immintrin.h>
#endif

namespace subsynth::detail {

// The ways a block can be quantised: the scalar rule alone, or a vector
// kernel for the groups and the scalar rule for what is left after them.
enum class QuantizeKernel { scalar, sse2, avx2 };

// Every kernel this processor runs, plainest first; the last is the best.
//   Returns: a view of a static list, valid for the whole run.
[[nodiscard]] inline std::span<const QuantizeKernel> runnable_kernels() {
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    static constexpr std::array<QuantizeKernel, 3> all = {
        QuantizeKernel::scalar, QuantizeKernel::sse2, QuantizeKernel::avx2};
    // __builtin_cpu_supports counts AVX2 only where the system also saves
    // the wide registers, so the kernel it reports can run.
    static const std::size_t count = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? std::size_t{3} : std::size_t{2};
    }();
    return std::span(all).first(count);
#else
    static constexpr std::array<QuantizeKernel, 1> all = {QuantizeKernel::scalar};
    return all;
#endif
}

// The kernel the writers use, chosen once, at its first call.
[[nodiscard]] inline QuantizeKernel best_kernel() {
    static const QuantizeKernel best = runnable_kernels().back();
    return best;
}

// The block quantisers of quantize.hpp through `kernel`, one of
// runnable_kernels(): the same codes whichever it is.
//   Returns: whether every sample quantised was finite (neither NaN nor an
//            infinity); the codes are the rule's either way.
bool quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes,
                          QuantizeKernel kernel);
bool quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes,
                         QuantizeKernel kernel);

// The data bytes of PCM frames: each frame's codes in channel order (left,
// right), 16-bit codes little-endian, by the rule of quantize.hpp.
//   channels in: one or two spans of samples, all of one length.
//   out      out: the bytes, width * channels per frame.
//   kernel   in: a kernel of runnable_kernels().
//   Owns:    writes only into `out`; allocates nothing.
//   Returns: whether every sample encoded was finite; the bytes are the
//            rule's either way.
//   Limits:  encodes the frames that `out` holds whole, at most the spans'
//            length; nothing past them is written.
bool encode_pcm16_frames(std::span<const std::span<const double>> channels,
                         std::span<std::uint8_t> out, QuantizeKernel kernel);
bool encode_pcm8_frames(std::span<const std::span<const double>> channels,
                        std::span<std::uint8_t> out, QuantizeKernel kernel);

#if defined(SUBSYNTH_QUANTIZE_SSE2)

// The samples per channel a vector kernel takes at once.
inline constexpr std::size_t group_samples = 16;
// How far ahead of the group the kernels fetch the samples into the cache:
// 8 KiB of doubles. The processor's own prefetching stops at every 4 KiB
// page, so a long array would otherwise wait for memory at the start of each.
inline constexpr std::size_t fetch_ahead = 1024;

// The quantised values of a group, q = trunc(clip(x) + 0.5) as int32 before
// any offset: four vectors per channel, vector k holding samples 4k to 4k + 3.
// (Plain arrays: a vector type loses its attributes as a template argument.)
using Quantized4 = __m128i[group_samples / 4];
template <std::size_t Channels>
struct Quantized {
    Quantized4 channel[Channels];
};

// The instruction sets, each with its way of turning four samples into four
// values q, and of gathering whether they were finite into its `Flags`.
struct Sse2 {
    using Flags = __m128d;  // zero-initialised: no sample gathered yet
    // Whether a sample gathered into the flags was NaN or infinite.
    static bool flagged(const Flags& f) { return _mm_movemask_pd(_mm_cmpunord_pd(f, f)) != 0; }

    // Two samples per instruction.
    template <int Scale>
    static __m128i quantize4(const double* s, Flags& flags) {
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d half_scale = _mm_set1_pd(Scale / 2.0);
        const __m128d top = _mm_set1_pd(Scale - 1);
        const __m128d zero = _mm_setzero_pd();
        __m128d a = _mm_loadu_pd(s);
        __m128d b = _mm_loadu_pd(s + 2);
        flags = _mm_or_pd(flags, _mm_or_pd(_mm_sub_pd(a, a), _mm_sub_pd(b, b)));
        a = _mm_mul_pd(_mm_add_pd(a, one), half_scale);
        b = _mm_mul_pd(_mm_add_pd(b, one), half_scale);
        // max first: maxpd returns its second operand, 0, for a NaN x, and
        // every x below 0 becomes 0 too, as the scalar rule's !(x >= 0) has
        // it; min then clips the top.
        a = _mm_min_pd(_mm_max_pd(a, zero), top);
        b = _mm_min_pd(_mm_max_pd(b, zero), top);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(a, half)),
                                  _mm_cvttpd_epi32(_mm_add_pd(b, half)));
    }
};

struct Avx2 {
    using Flags = __m256d;
    __attribute__((target("avx2"))) static bool flagged(const Flags& f) {
        return _mm256_movemask_pd(_mm256_cmp_pd(f, f, _CMP_UNORD_Q)) != 0;
    }

    // Four samples per instruction; vmaxpd keeps maxpd's rule for NaN.
    template <int Scale>
    __attribute__((target("avx2"))) static __m128i quantize4(const double* s, Flags& flags) {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d half = _mm256_set1_pd(0.5);
        const __m256d half_scale = _mm256_set1_pd(Scale / 2.0);
        const __m256d top = _mm256_set1_pd(Scale - 1);
        const __m256d zero = _mm256_setzero_pd();
        const __m256d loaded = _mm256_loadu_pd(s);
        flags = _mm256_or_pd(flags, _mm256_sub_pd(loaded, loaded));
        __m256d a = _mm256_mul_pd(_mm256_add_pd(loaded, one), half_scale);
        a = _mm256_min_pd(_mm256_max_pd(a, zero), top);
        return _mm256_cvttpd_epi32(_mm256_add_pd(a, half));
    }
};

// One group: the values of samples i to i + 15 of every channel, handed to
// `body(i, q)`, and whether they were finite gathered into `flags`.
template <class Isa, int Scale, std::size_t Channels, class Body>
__attribute__((always_inline)) inline void quantize_group(
    const std::array<const double*, Channels>& s, std::size_t i, Body& body,
    typename Isa::Flags& flags) {
    Quantized<Channels> q;
    for (std::size_t c = 0; c < Channels; ++c) {
        for (std::size_t k = 0; k < group_samples / 4; ++k) {
            q.channel[c][k] = Isa::template quantize4<Scale>(s[c] + i + 4 * k, flags);
        }
    }
    body(i, q);
}

// Quantises the whole groups of the first `count` samples of every channel
// and hands each to `body(i, q)`, i its first sample; returns the samples
// done, a multiple of group_samples, and sets `finite` false when one of
// them was NaN or infinite. While a group fetch_ahead samples on lies inside
// the count, its two cache lines per channel are fetched first. (Two loops
// rather than a test in one: GCC drops a prefetch under a test.)
template <class Isa, int Scale, std::size_t Channels, class Body>
__attribute__((always_inline)) inline std::size_t quantize_all_groups(
    const std::array<const double*, Channels>& s, std::size_t count, Body& body, bool& finite) {
    typename Isa::Flags flags{};
    std::size_t i = 0;
    for (; count - i >= fetch_ahead + group_samples; i += group_samples) {
        for (const double* channel : s) {
            _mm_prefetch(reinterpret_cast<const char*>(channel + i + fetch_ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(channel + i + fetch_ahead + 8), _MM_HINT_T0);
        }
        quantize_group<Isa, Scale>(s, i, body, flags);
    }
    for (; count - i >= group_samples; i += group_samples) {
        quantize_group<Isa, Scale>(s, i, body, flags);
    }
    if (Isa::flagged(flags)) {
        finite = false;
    }
    return i;
}

// The loop compiled for each instruction set. `flatten` inlines the loop,
// the kernel's quantize4 and the body into the AVX2 function, so that all of
// it is compiled for AVX2 (the body's own instructions included).
template <int Scale, std::size_t Channels, class Body>
std::size_t quantize_groups_sse2(const std::array<const double*, Channels>& s, std::size_t count,
                                 Body& body, bool& finite) {
    return quantize_all_groups<Sse2, Scale>(s, count, body, finite);
}

template <int Scale, std::size_t Channels, class Body>
__attribute__((target("avx2"), flatten)) std::size_t quantize_groups_avx2(
    const std::array<const double*, Channels>& s, std::size_t count, Body& body, bool& finite) {
    return quantize_all_groups<Avx2, Scale>(s, count, body, finite);
}

// The groups through `kernel`: the samples done, 0 for the scalar kernel;
// `finite` set false when one of them was NaN or infinite, left alone
// otherwise.
template <int Scale, std::size_t Channels, class Body>
std::size_t quantize_groups(QuantizeKernel kernel, const std::array<const double*, Channels>& s,
                            std::size_t count, Body body, bool& finite) {
    switch (kernel) {
    case QuantizeKernel::avx2: return quantize_groups_avx2<Scale>(s, count, body, finite);
    case QuantizeKernel::sse2: return quantize_groups_sse2<Scale>(s, count, body, finite);
    case QuantizeKernel::scalar: break;
    }
    return 0;
}

#endif

}  // namespace subsynth::detail
