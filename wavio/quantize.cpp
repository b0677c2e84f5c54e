// The block quantisers and the PCM frame encoders: the rule of quantize.hpp,
// sixteen samples of each channel at a time through the vector kernel the
// processor runs best (wavio/detail/quantize_kernel.hpp, which forms exactly
// the scalar rule's codes); the samples after the last whole group go through
// the scalar rule.
#include "wavio/quantize.hpp"

#include <algorithm>
#include <cmath>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/quantize_kernel.hpp"

namespace subsynth {

namespace detail {

#if defined(SUBSYNTH_QUANTIZE_SSE2)
namespace {

// Sixteen 16-bit codes, in two vectors of eight, from a channel's group.
// -32768 to 32767 after the offset: the saturating pack changes nothing.
struct Codes16 {
    // Samples 0 to 7 of the group, in order; `second` holds samples 8 to 15.
    __m128i first;
    __m128i second;
};
// The lanes of `q` hold offset codes, 0 to 65535, and SSE2 packs 32-bit lanes to 16 bits only with
// signed saturation. The offset therefore has to come off before the pack: 65535 becomes 32767 and
// fits, while packed as it stands 40000 would also end up as 32767.
inline Codes16 pcm16_codes(const Quantized4& q) {
    const __m128i offset = _mm_set1_epi32(32768);
    return {_mm_packs_epi32(_mm_sub_epi32(q[0], offset), _mm_sub_epi32(q[1], offset)),
            _mm_packs_epi32(_mm_sub_epi32(q[2], offset), _mm_sub_epi32(q[3], offset))};
}

// Sixteen 8-bit codes from a channel's group: 0 to 255, so neither pack clips.
inline __m128i pcm8_codes(const Quantized4& q) {
    // The first packs narrow to signed 16-bit lanes, where 255 still fits; the last must be the
    // unsigned pack, since a signed one would clip every code above 127.
    return _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
}

// Writes 16 bytes at `p`, which needs no alignment; the caller must have room for all of them.
inline void store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace
#endif

// Returns whether every sample taken was finite. The codes are written either way, so on false the
// caller holds clipped codes in place of the NaN or infinity. An empty span gives true.
bool quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes,
                          [[maybe_unused]] QuantizeKernel kernel) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
    bool finite = true;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    // The result is the index of the first sample left over, where the scalar loop takes up: of 40
    // samples, two groups cover 0 to 31 and the loop does 32 to 39. Without SSE2 `i` stays 0 and
    // the loop does them all.
    i = quantize_groups<65536, 1>(
        kernel, {samples.data()}, count,
        [&](std::size_t at, const Quantized<1>& q) {
            const Codes16 v = pcm16_codes(q.channel[0]);
            // Viewed as bytes, so the second vector, eight codes on, goes to p + 16.
            auto* p = reinterpret_cast<std::uint8_t*>(codes.data() + at);
            store(p, v.first);
            store(p + 16, v.second);
        },
        finite);
#endif
    for (; i < count; ++i) {
        // Once false, `finite` stays false, but the loop runs on so that each code is still
        // written.
        finite = finite && std::isfinite(samples[i]);
        codes[i] = quantize_pcm16(samples[i]);
    }
    return finite;
}

bool quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes,
                         [[maybe_unused]] QuantizeKernel kernel) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
    bool finite = true;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    i = quantize_groups<256, 1>(
        kernel, {samples.data()}, count,
        [&](std::size_t at, const Quantized<1>& q) {
            store(codes.data() + at, pcm8_codes(q.channel[0]));
        },
        finite);
#endif
    for (; i < count; ++i) {
        finite = finite && std::isfinite(samples[i]);
        codes[i] = quantize_pcm8(samples[i]);
    }
    return finite;
}

// One channel is written as it stands; any other count takes the stereo path, which reads
// channels[0] and channels[1]. The frame count comes from channels[0] and `out` alone, so
// channels[1] must be at least as long as channels[0].
bool encode_pcm16_frames(std::span<const std::span<const double>> channels,
                         std::span<std::uint8_t> out, [[maybe_unused]] QuantizeKernel kernel) {
    bool finite = true;
    if (channels.size() == 1) {
        const std::size_t count = std::min(channels[0].size(), out.size() / 2);
        std::size_t i = 0;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
        // The vectors' 16-bit lanes are stored low byte first, as the file holds them.
        i = quantize_groups<65536, 1>(
            kernel, {channels[0].data()}, count,
            [&](std::size_t at, const Quantized<1>& q) {
                const Codes16 v = pcm16_codes(q.channel[0]);
                store(out.data() + 2 * at, v.first);
                store(out.data() + 2 * at + 16, v.second);
            },
            finite);
#endif
        for (; i < count; ++i) {
            finite = finite && std::isfinite(channels[0][i]);
            // The cast keeps the two's complement bits: -32768 becomes 0x8000, stored as bytes 00
            // 80.
            riff::put_u16(out.data() + 2 * i,
                          static_cast<std::uint16_t>(quantize_pcm16(channels[0][i])));
        }
        return finite;
    }
    // A stereo frame takes 4 bytes; a remainder of `out` too short for a whole frame is left
    // untouched.
    const std::size_t count = std::min(channels[0].size(), out.size() / 4);
    std::size_t i = 0;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    i = quantize_groups<65536, 2>(
        kernel, {channels[0].data(), channels[1].data()}, count,
        [&](std::size_t at, const Quantized<2>& q) {
            const Codes16 left = pcm16_codes(q.channel[0]);
            const Codes16 right = pcm16_codes(q.channel[1]);
            std::uint8_t* p = out.data() + 4 * at;
            // The low unpack pairs lanes 0 to 3 as L0 R0 to L3 R3 and the high one lanes 4 to 7,
            // so the four stores must keep this order: frames 0 to 3, 4 to 7, 8 to 11, 12 to 15.
            store(p, _mm_unpacklo_epi16(left.first, right.first));
            store(p + 16, _mm_unpackhi_epi16(left.first, right.first));
            store(p + 32, _mm_unpacklo_epi16(left.second, right.second));
            store(p + 48, _mm_unpackhi_epi16(left.second, right.second));
        },
        finite);
#endif
    for (; i < count; ++i) {
        finite = finite && std::isfinite(channels[0][i]) && std::isfinite(channels[1][i]);
        riff::put_u16(out.data() + 4 * i,
                      static_cast<std::uint16_t>(quantize_pcm16(channels[0][i])));
        riff::put_u16(out.data() + 4 * i + 2,
                      static_cast<std::uint16_t>(quantize_pcm16(channels[1][i])));
    }
    return finite;
}

bool encode_pcm8_frames(std::span<const std::span<const double>> channels,
                        std::span<std::uint8_t> out, QuantizeKernel kernel) {
    if (channels.size() == 1) {
        // The codes are the data as they stand.
        return quantize_pcm8_block(channels[0], out, kernel);
    }
    // Two bytes a frame, left then right.
    const std::size_t count = std::min(channels[0].size(), out.size() / 2);
    std::size_t i = 0;
    bool finite = true;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    i = quantize_groups<256, 2>(
        kernel, {channels[0].data(), channels[1].data()}, count,
        [&](std::size_t at, const Quantized<2>& q) {
            const __m128i left = pcm8_codes(q.channel[0]);
            const __m128i right = pcm8_codes(q.channel[1]);
            // Sixteen frames fill 32 bytes: the low halves give frames 0 to 7, the high halves
            // frames 8 to 15.
            store(out.data() + 2 * at, _mm_unpacklo_epi8(left, right));
            store(out.data() + 2 * at + 16, _mm_unpackhi_epi8(left, right));
        },
        finite);
#endif
    for (; i < count; ++i) {
        finite = finite && std::isfinite(channels[0][i]) && std::isfinite(channels[1][i]);
        out[2 * i] = quantize_pcm8(channels[0][i]);
        out[2 * i + 1] = quantize_pcm8(channels[1][i]);
    }
    return finite;
}

}  // namespace detail

// Drops the finite verdict, as the rule has a code for every double; a caller that must refuse NaN
// or infinities has to test for them itself.
void quantize_pcm16_block(std::span<const double> samples, std::span<std::int16_t> codes) {
    static_cast<void>(detail::quantize_pcm16_block(samples, codes, detail::best_kernel()));
}

void quantize_pcm8_block(std::span<const double> samples, std::span<std::uint8_t> codes) {
    static_cast<void>(detail::quantize_pcm8_block(samples, codes, detail::best_kernel()));
}

}  // namespace subsynth
