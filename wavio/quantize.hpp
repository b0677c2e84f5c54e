// Quantisation: the one rule by which every writer turns a sample into a code.
//
//   x = (s + 1) * 0.5 * 65536        (256 for 8 bits), in double precision
//   x > 65535      -> x = 65535      (255 for 8 bits): +1.0 and above, +inf
//   !(x >= 0)      -> x = 0          below -1.0, -inf and NaN
//   q = trunc(x + 0.5)               rounds to nearest, halves up, since x >= 0
//   16-bit code = q - 32768; 8-bit code = q
//
// So -1.0 gives -32768 (0), 0.0 gives 0 (128), +1.0 gives 32767 (255), and
// 2^-16 gives 1 while -2^-16 gives 0.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

namespace subsynth {

namespace detail {

// q = trunc(clip(x) + 0.5) with x = (s + 1) * 0.5 * Scale and the clip to
// [0, Scale - 1], the upper test first; NaN fails both comparisons and lands
// on 0. Both widths share it, so that they round and clip alike.
template <int Scale>
[[nodiscard]] constexpr std::int32_t quantize_offset(double s) {
    double x = (s + 1.0) * 0.5 * Scale;
    if (x > Scale - 1.0) {
        x = Scale - 1.0;
    } else if (!(x >= 0.0)) {
        x = 0.0;
    }
    return static_cast<std::int32_t>(x + 0.5);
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

// The decodings, exact since both scales are powers of two.
//
// Decodes a 16-bit code: v / 32768.
//   v        in: the code, -32768 to 32767.
//   Returns: the sample, -1.0 to 32767/32768.
[[nodiscard]] constexpr double decode_pcm16(std::int16_t v) { return v * 0.000030517578125; }
// Decodes an 8-bit code: (b - 128) / 128.
//   b        in: the code, 0 to 255.
//   Returns: the sample, -1.0 to 127/128.
[[nodiscard]] constexpr double decode_pcm8(std::uint8_t b) { return (b - 128) * 0.0078125; }

}  // namespace subsynth
