// G.711 WAV files: the steps both laws share (layout in wavio/detail/g711.hpp).
#include "wavio/detail/g711.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "wavio/detail/quantize_kernel.hpp"

namespace subsynth::g711 {

WavStatus plan_read(const riff::WaveHeader& header, std::size_t channels, codec::ReadPlan& plan) {
    // A frame is one code of each channel.
    plan.unit_bytes = std::max<std::size_t>(channels, 1);
    const std::uint64_t held = header.data_size / plan.unit_bytes;
    plan.stated = header.fact_count.value_or(held);
    // A "fact" count beyond the data chunk is cut to the frames it holds.
    plan.wanted = std::min(plan.stated, held);
    plan.bits_per_sample = 16;
    return {};
}

riff::WaveFormat format(std::uint16_t format_tag, std::int32_t sample_rate, std::size_t channels) {
    // One byte a sample, so the byte rate is the sample rate times the
    // channels; the extension size field is there, and states no extension.
    const auto frame_bytes = static_cast<std::uint16_t>(channels);
    return {.format_tag = format_tag,
            .channels = frame_bytes,
            .sample_rate = static_cast<std::uint32_t>(sample_rate),
            .byte_rate = static_cast<std::uint32_t>(sample_rate) * frame_bytes,
            .block_align = frame_bytes,
            .bits_per_sample = 8,
            .extra = {0, 0},
            .extra_size = 2};
}

bool compress_block(std::span<const double> samples, const Compression& table,
                    std::span<std::uint8_t> codes, [[maybe_unused]] detail::QuantizeKernel kernel) {
    const std::size_t count = std::min(samples.size(), codes.size());
    std::size_t i = 0;
    bool finite = true;
#if defined(SUBSYNTH_QUANTIZE_SSE2)
    // The lookups of one group overlap the loads of the next, which is where
    // a separate pass over the codes would wait.
    i = detail::quantize_groups<65536, 1>(
        kernel, {samples.data()}, count,
        [&](std::size_t at, const detail::Quantized<1>& q) {
            for (std::size_t k = 0; k < detail::group_samples / 4; ++k) {
                const __m128i v = q.channel[0][k];
                std::uint8_t* c = codes.data() + at + 4 * k;
                c[0] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(v))];
                c[1] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)))];
                c[2] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)))];
                c[3] = table[static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)))];
            }
        },
        finite);
#endif
    for (; i < count; ++i) {
        finite = finite && std::isfinite(samples[i]);
        codes[i] = table[static_cast<std::size_t>(quantize_pcm16(samples[i]) + 32768)];
    }
    return finite;
}

bool compress_frames(codec::ChannelViews channels, const Compression& table,
                     std::span<std::uint8_t> out) {
    if (channels.size() == 1) {
        return compress_block(channels[0], table, out);  // the codes are the data as they stand
    }
    bool finite = true;
    // Each channel of a stretch is coded first, then the codes are interleaved.
    constexpr std::size_t stretch = 4096;
    std::array<std::array<std::uint8_t, stretch>, codec::max_channels> codes{};
    const std::size_t count = channels.size();
    const std::size_t length = channels[0].size();
    for (std::size_t start = 0; start < length; start += stretch) {
        const std::size_t n = std::min(stretch, length - start);
        for (std::size_t c = 0; c < count; ++c) {
            finite = compress_block(channels[c].subspan(start, n), table, codes[c]) && finite;
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < count; ++c) {
                out[(start + i) * count + c] = codes[c][i];
            }
        }
    }
    return finite;
}

}  // namespace subsynth::g711
