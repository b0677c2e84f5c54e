// The block quantisers: the rule of quantize.hpp, several samples at a time.
//
// The vector path performs the same operations in the same order as the
// scalar rule, (s + 1) * 0.5 * scale, then the clip, then + 0.5 and a
// truncating conversion, so each code is the one quantize_pcm16 (8) gives.
// Samples left over after the last group of four go through the scalar rule.
#include "wavio/quantize.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace subsynth {
namespace {

#if defined(__SSE2__)
// Four samples to four int32 values q = trunc(clip(x) + 0.5), before any offset.
template <int Scale>
__m128i quantize4(const double* s) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d scale = _mm_set1_pd(Scale);
    const __m128d top = _mm_set1_pd(Scale - 1);
    const __m128d zero = _mm_setzero_pd();
    __m128d a = _mm_loadu_pd(s);
    __m128d b = _mm_loadu_pd(s + 2);
    a = _mm_mul_pd(_mm_mul_pd(_mm_add_pd(a, one), half), scale);
    b = _mm_mul_pd(_mm_mul_pd(_mm_add_pd(b, one), half), scale);
    // max first: it maps NaN and everything below 0 to 0; min then clips the top.
    a = _mm_min_pd(_mm_max_pd(a, zero), top);
    b = _mm_min_pd(_mm_max_pd(b, zero), top);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(a, half)),
                              _mm_cvttpd_epi32(_mm_add_pd(b, half)));
}
#endif

}  // namespace

void quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi32(32768);
    for (; i + 4 <= count; i += 4) {
        const __m128i q = _mm_sub_epi32(quantize4<65536>(samples.data() + i), offset);
        // -32768 to 32767: the saturating pack changes nothing.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes.data() + i), _mm_packs_epi32(q, q));
    }
#endif
    for (; i < count; ++i) {
        codes[i] = quantize_pcm16(samples[i]);
    }
}

void quantize_pcm16_block(std::span<const double> samples,
                          const std::array<std::uint8_t, 65536>& table,
                          std::span<std::uint8_t> codes) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    // The lookups of one group overlap the loads of the next, which is where
    // a separate pass over the codes would wait.
    for (; i + 4 <= count; i += 4) {
        const __m128i q = quantize4<65536>(samples.data() + i);
        codes[i] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(q))];
        codes[i + 1] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(q, 4)))];
        codes[i + 2] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(q, 8)))];
        codes[i + 3] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(q, 12)))];
    }
#endif
    for (; i < count; ++i) {
        codes[i] = table[static_cast<std::size_t>(quantize_pcm16(samples[i]) + 32768)];
    }
}

void quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        const __m128i q = quantize4<256>(samples.data() + i);
        const __m128i words = _mm_packs_epi32(q, q);  // 0 to 255 both times
        const auto bytes =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        for (int k = 0; k < 4; ++k) {
            codes[i + k] = static_cast<std::uint8_t>(bytes >> (8 * k));
        }
    }
#endif
    for (; i < count; ++i) {
        codes[i] = quantize_pcm8(samples[i]);
    }
}

}  // namespace subsynth
