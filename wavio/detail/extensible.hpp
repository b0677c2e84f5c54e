// The "fmt " body of WAVE_FORMAT_EXTENSIBLE, as the writers of samples wider
// than 16 bits state it. Internal to the library.
//
// Body (40 bytes): tag 0xFFFE, channels, sample rate, byte rate, block align,
// bits per sample (the container), then the extension size 22, the valid bits
// (all of the container), the channel mask (front centre for one channel,
// front left and right for two) and the sub-format GUID, whose first two bytes
// are the format tag the samples are coded in, followed by the fourteen bytes
// every such GUID ends with (00 00 00 00 10 00 80 00 00 AA 00 38 9B 71).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wavio/detail/format.hpp"

namespace subsynth::riff {

// The extensible "fmt " body of samples of `bytes` bytes coded as `tag`.
//   tag          in: the sub-format's tag (1 integer PCM, 3 IEEE float).
//   bytes        in: bytes of one sample, 3 to 8.
//   sample_rate  in: Hz, stated as it is; the byte rate is formed in 32 bits.
//   channels     in: 1 or 2.
//   Returns: the body.
[[nodiscard]] constexpr WaveFormat extensible_format(std::uint16_t tag, std::size_t bytes,
                                                     std::int32_t sample_rate,
                                                     std::size_t channels) {
    constexpr std::array<std::uint8_t, 14> guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const auto align = static_cast<std::uint16_t>(bytes * channels);
    const auto bits = static_cast<std::uint16_t>(8 * bytes);
    const std::uint8_t mask = channels == 1 ? 0x4 : 0x3;
    WaveFormat format{
        .format_tag = 0xFFFE,
        .channels = static_cast<std::uint16_t>(channels),
        .sample_rate = static_cast<std::uint32_t>(sample_rate),
        .byte_rate = static_cast<std::uint32_t>(sample_rate) * align,
        .block_align = align,
        .bits_per_sample = bits,
        .extra = {22, 0, static_cast<std::uint8_t>(bits), 0, mask, 0, 0, 0,
                  static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)},
        .extra_size = 24};
    for (std::size_t i = 0; i < guid_tail.size(); ++i) {
        format.extra[10 + i] = guid_tail[i];
    }
    return format;
}

}  // namespace subsynth::riff
