// Quantisation: the one rule by which every integer writer turns a sample into
// a code, for a code of N bits (8, 16, 24 or 32) with scale S = 2^N:
//
//   x = (s + 1) * 0.5 * S            in double precision
//   x > S - 1      -> x = S - 1      +1.0 and above, +inf
//   !(x >= 0)      -> x = 0          below -1.0, -inf and NaN
//   q = trunc(x + 0.5)               rounds to nearest, halves up, since x >= 0
//   8-bit code = q; 16-, 24- and 32-bit code = q - S / 2
//
// So for 16 bits -1.0 gives -32768, 0.0 gives 0, +1.0 gives 32767, and 2^-16
// gives 1 while -2^-16 gives 0; for 8 bits the same give 0, 128 and 255. After
// s + 1 is rounded to a double, every step is exact for 24 and 32 bits too (x
// and x + 0.5 stay below 2^33).
//
// The float writers do not quantise: a 32-bit float file holds the double
// rounded to the nearest float (ties to even), a 64-bit one the double as it
// is, so that no sample beyond full scale is clipped.
//
// The rule gives a code to every double, NaN and the infinities included, as
// below; the writers take none of those (wavio/wav.hpp): they refuse a NaN, an
// infinity and, for a 32-bit float file, a double that rounds to an infinity,
// rather than let a code or an infinite float stand for it.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace subsynth {

namespace detail {

// q = trunc(clip(x) + 0.5) with x = (s + 1) * 0.5 * Scale and the clip to
// [0, Scale - 1], the upper test first; NaN fails both comparisons and lands
// on 0. Every width shares it, so that they round and clip alike.
template <std::int64_t Scale>
[[nodiscard]] constexpr std::int64_t quantize_offset(double s) {
    constexpr auto scale = static_cast<double>(Scale);
    double x = (s + 1.0) * 0.5 * scale;
    if (x > scale - 1.0) {
        x = scale - 1.0;
    } else if (!(x >= 0.0)) {
        x = 0.0;
    }
    return static_cast<std::int64_t>(x + 0.5);
}

}  // namespace detail

// Quantises one sample to a signed 16-bit code by the rule above.
//   s        in: the sample, full scale at -1.0 and +1.0; any double, since
//            values beyond full scale, infinities and NaN are clipped.
//   Returns: the code, -32768 to 32767.
[[nodiscard]] constexpr std::int16_t quantize_pcm16(double s) {
    return static_cast<std::int16_t>(detail::quantize_offset<65536>(s) - 32768);
}

// Quantises one sample to an unsigned 8-bit code by the rule above.
//   s        in: as for quantize_pcm16.
//   Returns: the code, 0 to 255; 128 is silence.
[[nodiscard]] constexpr std::uint8_t quantize_pcm8(double s) {
    return static_cast<std::uint8_t>(detail::quantize_offset<256>(s));
}

// Quantises one sample to a signed 24-bit code by the rule above.
//   s        in: as for quantize_pcm16.
//   Returns: the code, -8388608 to 8388607.
[[nodiscard]] constexpr std::int32_t quantize_pcm24(double s) {
    return static_cast<std::int32_t>(detail::quantize_offset<std::int64_t{1} << 24>(s) - 8388608);
}

// Quantises one sample to a signed 32-bit code by the rule above.
//   s        in: as for quantize_pcm16.
//   Returns: the code, -2147483648 to 2147483647.
[[nodiscard]] constexpr std::int32_t quantize_pcm32(double s) {
    return static_cast<std::int32_t>(detail::quantize_offset<std::int64_t{1} << 32>(s) -
                                     2147483648LL);
}

// The sample a 32-bit float file stores for a double: the nearest float, ties
// to even, an infinity beyond the largest float (as IEEE 754 rounds), NaN as
// a NaN. The conversion is spelt out beyond the largest float, where C++
// leaves it undefined.
//   s        in: any double.
//   Returns: the float.
[[nodiscard]] constexpr float to_float32(double s) {
    constexpr double largest = 3.4028234663852886e38;  // the largest float, 2^128 - 2^104
    constexpr double to_infinity = largest + 0x1p103;  // half its last step: a tie goes up
    if (s >= to_infinity || s <= -to_infinity) {
        return s > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    }
    if (s > largest || s < -largest) {
        return s > 0 ? static_cast<float>(largest) : -static_cast<float>(largest);
    }
    return static_cast<float>(s);
}

// The same rule over many samples at once, for the writers: codes[i] is
// quantize_pcm16(samples[i]) (quantize_pcm8), exactly. On x86 four samples
// are quantised per instruction where the processor has AVX2 (chosen once,
// at the first call), two with SSE2 otherwise, with the clip done by
// max(x, 0) then min(x, Scale - 1): maxpd returns its second operand, 0, when
// x is NaN, so every case of the rule lands where the scalar code puts it.
//   samples  in: the samples, any doubles.
//   codes    out: one code per sample.
//   Owns:    writes only into the caller's `codes`; allocates nothing.
//   Returns: nothing.
//   Limits:  runs over the shorter of the two spans; nothing past it is written.
void quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes);
void quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes);

// The decodings, exact since every scale is a power of two.
//
// Decodes a 16-bit code: v / 32768.
//   v        in: the code, -32768 to 32767.
//   Returns: the sample, -1.0 to 32767/32768.
[[nodiscard]] constexpr double decode_pcm16(std::int16_t v) { return v * 0.000030517578125; }
// Decodes an 8-bit code: (b - 128) / 128.
//   b        in: the code, 0 to 255.
//   Returns: the sample, -1.0 to 127/128.
[[nodiscard]] constexpr double decode_pcm8(std::uint8_t b) { return (b - 128) * 0.0078125; }
// Decodes a 24-bit code: v / 2^23.
//   v        in: the code, -8388608 to 8388607.
//   Returns: the sample, -1.0 to 8388607/8388608.
[[nodiscard]] constexpr double decode_pcm24(std::int32_t v) { return v * 0x1p-23; }
// Decodes a 32-bit code: v / 2^31.
//   v        in: the code, -2147483648 to 2147483647.
//   Returns: the sample, -1.0 to 2147483647/2147483648.
[[nodiscard]] constexpr double decode_pcm32(std::int32_t v) { return v * 0x1p-31; }

}  // namespace subsynth
