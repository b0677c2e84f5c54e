// WAV files of samples wider than 16 bits: 24- and 32-bit integer PCM (format
// tag 1) and 32- and 64-bit IEEE float (format tag 3), mono and stereo.
//
// File layout, as the writers produce it: "RIFF", its size, "WAVE"; "fmt " of
// 40 bytes, WAVE_FORMAT_EXTENSIBLE (wavio/detail/extensible.hpp), since its
// conventions ask for it above 16 bits; for float a "fact" chunk with the
// frame count; then "data": the frames in order, each the left (or only)
// sample followed by the right one, little-endian. 68 bytes of header for
// integer PCM, 80 for float; a 24-bit mono file of an odd number of samples
// is followed by one zero pad byte that no size counts.
//
// Integer samples are signed, decoded as v / 2^23 (24 bits) and v / 2^31 (32
// bits), and written by the quantisation rule (wavio/quantize.hpp). A float
// sample is read as the value it holds, beyond full scale, an infinity or a
// NaN too, and written as the double rounded to a float (32 bits) or as it is
// (64 bits): nothing is clipped. No writer makes a sample of a NaN or an
// infinity, nor of a double that a float would hold as an infinity: the
// write is refused (WavError::non_finite). The readers take the plain tags too, and the
// stated bits decide the container: 17 to 24 bits in three bytes, 25 to 32 in
// four (wavio/encoding.hpp).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "dsp/detail/same_bits.hpp"
#include "wavio/detail/bytes.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/extensible.hpp"
#include "wavio/detail/interleaved.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using detail::same_bits;

// The bits of s - s: +0 (no bit set) for every finite s, a NaN for a NaN
// or an infinity, which no file of the kit holds.
inline std::uint64_t unheld(double s) { return same_bits<std::uint64_t>(s - s); }

struct Pcm24 {
    static constexpr std::size_t width = 3;
    static constexpr std::uint16_t tag = 1;
    static constexpr bool writes_fact = false;
    static double decode(const std::uint8_t* p) {
        const std::uint32_t u = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        // The 24-bit code moved to the top of 32 bits and back, so that its
        // sign spreads (an arithmetic shift, as C++20 defines it).
        return decode_pcm24(static_cast<std::int32_t>(u << 8) >> 8);
    }
    static std::uint64_t encode(double s, std::uint8_t* p) {
        const auto u = static_cast<std::uint32_t>(quantize_pcm24(s));
        p[0] = static_cast<std::uint8_t>(u);
        p[1] = static_cast<std::uint8_t>(u >> 8);
        p[2] = static_cast<std::uint8_t>(u >> 16);
        return unheld(s);
    }
};

struct Pcm32 {
    static constexpr std::size_t width = 4;
    static constexpr std::uint16_t tag = 1;
    static constexpr bool writes_fact = false;
    static double decode(const std::uint8_t* p) {
        return decode_pcm32(static_cast<std::int32_t>(riff::get_u32(p)));
    }
    static std::uint64_t encode(double s, std::uint8_t* p) {
        riff::put_u32(p, static_cast<std::uint32_t>(quantize_pcm32(s)));
        return unheld(s);
    }
};

struct Float32 {
    static constexpr std::size_t width = 4;
    static constexpr std::uint16_t tag = 3;
    static constexpr bool writes_fact = true;
    static double decode(const std::uint8_t* p) { return same_bits<float>(riff::get_u32(p)); }
    static std::uint64_t encode(double s, std::uint8_t* p) {
        const float f = to_float32(s);
        riff::put_u32(p, same_bits<std::uint32_t>(f));
        // f is an infinity for a double beyond the largest float, half its
        // last step included, and f - f then a NaN.
        return same_bits<std::uint32_t>(f - f);
    }
};

struct Float64 {
    static constexpr std::size_t width = 8;
    static constexpr std::uint16_t tag = 3;
    static constexpr bool writes_fact = true;
    static double decode(const std::uint8_t* p) {
        return same_bits<double>(riff::get_u32(p) | std::uint64_t{riff::get_u32(p + 4)} << 32);
    }
    static std::uint64_t encode(double s, std::uint8_t* p) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &s, sizeof s);  // the file's byte order already
        } else {
            const auto u = same_bits<std::uint64_t>(s);
            riff::put_u32(p, static_cast<std::uint32_t>(u));
            riff::put_u32(p + 4, static_cast<std::uint32_t>(u >> 32));
        }
        return unheld(s);
    }
};

// The channel count is a template argument, so that the stride of the
// interleaved frames is a constant in the loop. Returns whether the file
// holds every sample: each encode() gives the bits of a value that is +0 for
// a sample it holds and a NaN for one it does not, or-ed together without a
// branch.
template <class Format, std::size_t Channels>
bool encode_frames(codec::ChannelViews channels, std::span<std::uint8_t> out) {
    constexpr std::size_t frame_bytes = Format::width * Channels;
    const std::size_t count = out.size() / frame_bytes;
    std::uint64_t unheld = 0;
    for (std::size_t c = 0; c < Channels; ++c) {
        const double* in = channels[c].data();
        std::uint8_t* first = out.data() + c * Format::width;
        for (std::size_t i = 0; i < count; ++i) {
            unheld |= Format::encode(in[i], first + i * frame_bytes);
        }
    }
    return unheld == 0;
}

template <class Format>
constexpr codec::Codec wide_codec() {
    return {
        .plan_read = codec::plan_interleaved_read<Format>,
        .decode = codec::decode_interleaved<Format>,
        .unit_frames = 1,
        .writes_fact = Format::writes_fact,
        .format =
            [](std::int32_t sample_rate, std::size_t channels) {
                return riff::extensible_format(Format::tag, Format::width, sample_rate, channels);
            },
        .encode =
            [](codec::EncodeState& /*state*/, codec::ChannelViews channels,
               std::span<std::uint8_t> out) {
                return channels.size() == 1 ? encode_frames<Format, 1>(channels, out)
                                            : encode_frames<Format, 2>(channels, out);
            },
    };
}

}  // namespace

const codec::Codec codec::pcm24_codec = wide_codec<Pcm24>();
const codec::Codec codec::pcm32_codec = wide_codec<Pcm32>();
const codec::Codec codec::float32_codec = wide_codec<Float32>();
const codec::Codec codec::float64_codec = wide_codec<Float64>();

#define SUBSYNTH_WIDE_FUNCTIONS(name)                                                            \
    WavStatus read_wav_##name##_mono(MonoSound& sound, const std::filesystem::path& file_name) { \
        return codec::read_record(sound, file_name, Encoding::name);                             \
    }                                                                                            \
    WavStatus read_wav_##name##_stereo(StereoSound& sound,                                       \
                                       const std::filesystem::path& file_name) {                 \
        return codec::read_record(sound, file_name, Encoding::name);                             \
    }                                                                                            \
    WavStatus write_wav_##name##_mono(const MonoSound& sound,                                    \
                                      const std::filesystem::path& file_name) {                  \
        return codec::write_record(sound, file_name, Encoding::name);                            \
    }                                                                                            \
    WavStatus write_wav_##name##_stereo(const StereoSound& sound,                                \
                                        const std::filesystem::path& file_name) {                \
        return codec::write_record(sound, file_name, Encoding::name);                            \
    }

SUBSYNTH_WIDE_FUNCTIONS(pcm24)
SUBSYNTH_WIDE_FUNCTIONS(pcm32)
SUBSYNTH_WIDE_FUNCTIONS(float32)
SUBSYNTH_WIDE_FUNCTIONS(float64)

#undef SUBSYNTH_WIDE_FUNCTIONS

}  // namespace subsynth
