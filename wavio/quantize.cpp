// The block quantisers: the rule of quantize.hpp, four samples at a time
// through the vector kernel where the processor has one (it forms exactly the
// scalar rule's codes); the samples after the last group of four go through
// the scalar rule.
#include "wavio/quantize.hpp"

#include <algorithm>

#include "wavio/detail/quantize_kernel.hpp"

namespace subsynth {

#if defined(__SSE2__)
using detail::quantize4;
#endif

void quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi32(32768);
    // Eight codes per pack and store where they fit, four for the rest.
    for (; i + 8 <= count; i += 8) {
        const __m128i lo = _mm_sub_epi32(quantize4<65536>(samples.data() + i), offset);
        const __m128i hi = _mm_sub_epi32(quantize4<65536>(samples.data() + i + 4), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes.data() + i), _mm_packs_epi32(lo, hi));
    }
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

void quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight codes per store: the byte stores of a group of four are what
    // bounds the loop, not its arithmetic.
    for (; i + 8 <= count; i += 8) {
        const __m128i words = _mm_packs_epi32(quantize4<256>(samples.data() + i),
                                              quantize4<256>(samples.data() + i + 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes.data() + i),
                         _mm_packus_epi16(words, words));
    }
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
