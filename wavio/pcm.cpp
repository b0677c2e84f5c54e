// Linear PCM WAV files (format tag 1), 8 and 16 bits, mono and stereo.
//
// File layout: the 44-byte header (a 16-byte "fmt " and no "fact"), then the
// frames in order, each the left (or only) sample followed by the right one.
// 16-bit samples are signed little-endian, decoded as v / 32768; 8-bit samples
// are unsigned, decoded as (b - 128) / 128. An odd number of 8-bit mono samples
// is followed by one zero pad byte that the sizes do not count.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

struct Pcm8 {
    using Code = std::uint8_t;
    static constexpr std::size_t width = 1;
    static constexpr std::int32_t bits = 8;
    static double decode(const std::uint8_t* p) { return decode_pcm8(p[0]); }
    static void quantize(std::span<const double> s, std::span<Code> codes) {
        quantize_pcm8_block(s, codes);
    }
    static void put(Code code, std::uint8_t* p) { p[0] = code; }
};

struct Pcm16 {
    using Code = std::int16_t;
    static constexpr std::size_t width = 2;
    static constexpr std::int32_t bits = 16;
    static double decode(const std::uint8_t* p) {
        return decode_pcm16(static_cast<std::int16_t>(riff::get_u16(p)));
    }
    static void quantize(std::span<const double> s, std::span<Code> codes) {
        quantize_pcm16_block(s, codes);
    }
    static void put(Code code, std::uint8_t* p) {
        riff::put_u16(p, static_cast<std::uint16_t>(code));
    }
};

// The channel count is a template argument, so that the stride of the
// interleaved frames is a constant in the decoding and encoding loops.
template <class Format, std::size_t Channels>
void decode_frames(const std::uint8_t* bytes, std::size_t count, codec::ChannelSpans channels) {
    constexpr std::size_t frame_bytes = Format::width * Channels;
    for (std::size_t c = 0; c < Channels; ++c) {
        const std::uint8_t* first = bytes + c * Format::width;
        double* out = channels[c].data();
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = Format::decode(first + i * frame_bytes);
        }
    }
}

template <class Format, std::size_t Channels>
void encode_frames(codec::ChannelViews channels, std::span<std::uint8_t> out) {
    if constexpr (Channels == 1 && Format::width == 1) {
        // One byte per frame: the codes are the data as they stand.
        Format::quantize(channels[0], out);
    } else {
        // Each channel of a block is quantised into codes first, then the
        // codes are laid out frame by frame.
        constexpr std::size_t block_frames = 4096;
        std::array<std::array<typename Format::Code, block_frames>, Channels> codes;
        std::uint8_t* p = out.data();
        const std::size_t length = channels[0].size();
        for (std::size_t start = 0; start < length; start += block_frames) {
            const std::size_t count = std::min(block_frames, length - start);
            for (std::size_t c = 0; c < Channels; ++c) {
                Format::quantize(channels[c].subspan(start, count), codes[c]);
            }
            if constexpr (Channels == 1 && std::endian::native == std::endian::little) {
                // The codes in memory are the little-endian bytes the file holds.
                std::memcpy(p, codes[0].data(), count * Format::width);
                p += count * Format::width;
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    for (std::size_t c = 0; c < Channels; ++c) {
                        Format::put(codes[c][i], p);
                        p += Format::width;
                    }
                }
            }
        }
    }
}

template <class Format>
WavStatus plan_read(const riff::WaveHeader& header, std::size_t channels, codec::ReadPlan& plan) {
    // Frames as the reader's own layout has them: the header's channel count
    // and block align are not consulted.
    plan.unit_bytes = Format::width * channels;
    plan.stated = header.data_size / plan.unit_bytes;
    plan.wanted = plan.stated;
    // The record keeps the field's two bytes as the signed 16-bit value they
    // form (65535 reads back as -1), so that no header gives a bit count
    // beyond what a header can state.
    plan.bits_per_sample = static_cast<std::int16_t>(header.format.bits_per_sample);
    return {};
}

template <class Format>
riff::WaveFormat format(std::int32_t sample_rate, std::size_t channels) {
    // rate * bits is formed in 32 bits and taken as signed before the division
    // by 8, which comes before the multiplication by the channel count: for a
    // negative rate, or one of 2^27 and above, the stated byte rate depends on
    // each of these choices.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample_rate) *
                                                   static_cast<std::uint32_t>(Format::bits));
    return {
        .format_tag = 1,
        .channels = static_cast<std::uint16_t>(channels),
        .sample_rate = static_cast<std::uint32_t>(sample_rate),
        .byte_rate = static_cast<std::uint32_t>(product / 8) * static_cast<std::uint32_t>(channels),
        .block_align = static_cast<std::uint16_t>(Format::bits / 8 * channels),
        .bits_per_sample = static_cast<std::uint16_t>(Format::bits)};
}

template <class Format>
constexpr codec::Codec pcm_codec() {
    return {
        .plan_read = plan_read<Format>,
        .decode = [](const codec::ReadPlan& /*plan*/, const std::uint8_t* bytes, std::size_t frames,
                     codec::ChannelSpans channels) -> WavStatus {
            if (channels.size() == 1) {
                decode_frames<Format, 1>(bytes, frames, channels);
            } else {
                decode_frames<Format, 2>(bytes, frames, channels);
            }
            return {};
        },
        .unit_frames = 1,
        .writes_fact = false,
        .format = format<Format>,
        .encode =
            [](codec::EncodeState& /*state*/, codec::ChannelViews channels,
               std::span<std::uint8_t> out) {
                if (channels.size() == 1) {
                    encode_frames<Format, 1>(channels, out);
                } else {
                    encode_frames<Format, 2>(channels, out);
                }
            },
    };
}

}  // namespace

const codec::Codec codec::pcm8_codec = pcm_codec<Pcm8>();
const codec::Codec codec::pcm16_codec = pcm_codec<Pcm16>();

WavStatus read_wav_pcm8_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::pcm8);
}
WavStatus read_wav_pcm8_stereo(StereoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::pcm8);
}
WavStatus read_wav_pcm16_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::pcm16);
}
WavStatus read_wav_pcm16_stereo(StereoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::pcm16);
}

WavStatus write_wav_pcm8_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::pcm8);
}
WavStatus write_wav_pcm8_stereo(const StereoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::pcm8);
}
WavStatus write_wav_pcm16_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::pcm16);
}
WavStatus write_wav_pcm16_stereo(const StereoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::pcm16);
}

}  // namespace subsynth
