// G.711 WAV files: what the mu-law and A-law encodings share. Internal to the
// library; the laws themselves live in mulaw.cpp and alaw.cpp.
//
// File layout, as the writers produce it (58 bytes of header):
//    0  "RIFF", RIFF size = C * length + 50, "WAVE"
//   12  "fmt ", 18: format tag (7 mu-law, 6 A-law), C channels, sample rate,
//       byte rate = C * sample rate, block align C, 8 bits, 0 extra format bytes
//   38  "fact", 4: frame count = length
//   50  "data", C * length: one code per sample, frame by frame (left, right),
//       then one zero pad byte after an odd number of codes (counted by no size)
// with C = 1 (the mono writers) or 2 (stereo, through wavio/any.hpp).
// The readers take the fields through the chunk walk, so an 18- or 16-byte
// "fmt ", a "fact" chunk anywhere before "data", and other chunks all read.
// The sample count is the "fact" count, or the data size when there is none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wavio/detail/codec.hpp"
#include "wavio/detail/format.hpp"
#include "wavio/detail/quantize_kernel.hpp"
#include "wavio/quantize.hpp"
#include "wavio/status.hpp"

namespace subsynth::g711 {

// The sample value of each of the 256 codes of a law.
using Expansion = std::array<double, 256>;

// `expand(code)` is a law's expansion of a code to a 16-bit linear value.
template <class Expand>
constexpr Expansion expansion_table(Expand expand) {
    Expansion table{};
    for (int code = 0; code < 256; ++code) {
        table[static_cast<std::size_t>(code)] =
            decode_pcm16(expand(static_cast<std::uint8_t>(code)));
    }
    return table;
}

// The sign bit and magnitude of a 16-bit value, as both encoders take them.
// The magnitude of a negative value is its plain negation (formed in 32 bits,
// so that -32768 gives 32768), not its ones' complement: v and -v then receive
// codes that differ in bit 7 alone.
struct SignMagnitude {
    std::uint8_t sign;
    std::int32_t magnitude;
};
[[nodiscard]] constexpr SignMagnitude split_sign(std::int16_t v) {
    if (v < 0) {
        return {0x80, -std::int32_t{v}};
    }
    return {0, v};
}

// The code of every 16-bit value v of a law, at index v + 32768: the writers
// look codes up rather than search the segments for each sample.
using Compression = std::array<std::uint8_t, 65536>;

// `compress(v)` is a law's compression of a 16-bit value to its code. The
// table is built at run time, once, on its first use: 65536 evaluations are
// beyond what every compiler will do in a constant expression.
template <class Compress>
Compression compression_table(Compress compress) {
    Compression table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = compress(static_cast<std::int16_t>(static_cast<std::int32_t>(i) - 32768));
    }
    return table;
}

// The code table of the law whose compression is `Compress`, built on first use.
template <auto Compress>
const Compression& compression_of() {
    static const Compression table = compression_table(Compress);
    return table;
}

// Maps each sample, quantised to 16 bits, through a law's code table:
// codes[i] = table[quantize_pcm16(samples[i]) + 32768].
//   samples  in: the samples, any doubles.
//   table    in: the code of each 16-bit value, at index value + 32768.
//   codes    out: one code per sample.
//   kernel   in: the quantiser's kernel (wavio/detail/quantize_kernel.hpp), one it can run.
//   Returns: whether every sample was finite; the codes are the rule's either way.
//   Limits: runs over the shorter of `samples` and `codes`.
bool compress_block(std::span<const double> samples, const Compression& table,
                    std::span<std::uint8_t> codes,
                    detail::QuantizeKernel kernel = detail::best_kernel());

// The steps both laws share (wavio/detail/codec.hpp): one code per channel in
// each frame, the count from "fact" or else the data size, cut to the frames
// the data chunk holds; 16 bits in the record.
WavStatus plan_read(const riff::WaveHeader& header, std::size_t channels, codec::ReadPlan& plan);
riff::WaveFormat format(std::uint16_t format_tag, std::int32_t sample_rate, std::size_t channels);
// Codes each channel through `table` and lays the codes out frame by frame.
// Returns whether every sample was finite.
bool compress_frames(codec::ChannelViews channels, const Compression& table,
                     std::span<std::uint8_t> out);

// Frames hold one code of each channel, in turn. The channel count is a
// template argument, so that the stride is a constant in the loop.
template <const Expansion& Table, std::size_t Channels>
void expand_frames(const std::uint8_t* codes, std::size_t count, codec::ChannelSpans channels) {
    for (std::size_t c = 0; c < Channels; ++c) {
        double* out = channels[c].data();
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = Table[codes[i * Channels + c]];
        }
    }
}

// The codec of the law with format tag `Tag`, expansion `Table` and compression `Compress`.
template <std::uint16_t Tag, const Expansion& Table, auto Compress>
constexpr codec::Codec law_codec() {
    return {
        .plan_read = plan_read,
        .decode = [](const codec::ReadPlan& /*plan*/, const std::uint8_t* codes, std::size_t count,
                     codec::ChannelSpans channels) -> WavStatus {
            if (channels.size() == 1) {
                expand_frames<Table, 1>(codes, count, channels);
            } else {
                expand_frames<Table, 2>(codes, count, channels);
            }
            return {};
        },
        .unit_frames = 1,
        .writes_fact = true,
        .format = [](std::int32_t sample_rate,
                     std::size_t channels) { return format(Tag, sample_rate, channels); },
        .encode =
            [](codec::EncodeState& /*state*/, codec::ChannelViews channels,
               std::span<std::uint8_t> out) {
                return compress_frames(channels, compression_of<Compress>(), out);
            },
    };
}

}  // namespace subsynth::g711
