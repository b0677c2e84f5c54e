// The vector form of the quantisation rule of wavio/quantize.hpp, shared by
// the block quantisers and the G.711 code-table pass. Internal to the library.
//
// It performs the scalar rule's operations in the scalar rule's order,
// (s + 1) * 0.5 * scale, then the clip, then + 0.5 and a truncating
// conversion, so each value is the one quantize_pcm16 (quantize_pcm8) forms.
// The two multiplications are one, by scale / 2: both factors are powers of
// two, so each product is exact unless it leaves the range of doubles, and
// s + 1 (0, or at least 2^-53 in size) halved never falls below it, while
// the one product overflows to infinity exactly when the second of the two
// would. The same double comes out, one instruction sooner.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace subsynth::detail {

// Four samples to four int32 values q = trunc(clip(x) + 0.5), before any offset.
template <int Scale>
inline __m128i quantize4(const double* s) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d half_scale = _mm_set1_pd(Scale / 2.0);
    const __m128d top = _mm_set1_pd(Scale - 1);
    const __m128d zero = _mm_setzero_pd();
    __m128d a = _mm_loadu_pd(s);
    __m128d b = _mm_loadu_pd(s + 2);
    a = _mm_mul_pd(_mm_add_pd(a, one), half_scale);
    b = _mm_mul_pd(_mm_add_pd(b, one), half_scale);
    // max first: maxpd returns its second operand, 0, for a NaN x, and every
    // x below 0 becomes 0 too, as the scalar rule's !(x >= 0) has it; min then
    // clips the top.
    a = _mm_min_pd(_mm_max_pd(a, zero), top);
    b = _mm_min_pd(_mm_max_pd(b, zero), top);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(a, half)),
                              _mm_cvttpd_epi32(_mm_add_pd(b, half)));
}

}  // namespace subsynth::detail
#endif
