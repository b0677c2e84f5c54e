// Linear PCM WAV files (format tag 1), 8 and 16 bits, mono and stereo.
//
// File layout: the 44-byte header (a 16-byte "fmt " and no "fact"), then the
// frames in order, each the left (or only) sample followed by the right one.
// 16-bit samples are signed little-endian, decoded as v / 32768; 8-bit samples
// are unsigned, decoded as (b - 128) / 128. An odd number of 8-bit mono samples
// is followed by one zero pad byte that the sizes do not count.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/interleaved.hpp"
#include "wavio/detail/quantize_kernel.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

struct Pcm8 {
    static constexpr std::size_t width = 1;
    static constexpr std::int32_t bits = 8;
    static double decode(const std::uint8_t* p) { return decode_pcm8(p[0]); }
    static bool encode(codec::ChannelViews channels, std::span<std::uint8_t> out) {
        return detail::encode_pcm8_frames(channels, out, detail::best_kernel());
    }
};

struct Pcm16 {
    static constexpr std::size_t width = 2;
    static constexpr std::int32_t bits = 16;
    static double decode(const std::uint8_t* p) {
        return decode_pcm16(static_cast<std::int16_t>(riff::get_u16(p)));
    }
    static bool encode(codec::ChannelViews channels, std::span<std::uint8_t> out) {
        return detail::encode_pcm16_frames(channels, out, detail::best_kernel());
    }
};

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
        .plan_read = codec::plan_interleaved_read<Format>,
        .decode = codec::decode_interleaved<Format>,
        .unit_frames = 1,
        .writes_fact = false,
        .format = format<Format>,
        .encode = [](codec::EncodeState& /*state*/, codec::ChannelViews channels,
                     std::span<std::uint8_t> out) { return Format::encode(channels, out); },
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
