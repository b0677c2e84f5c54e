// G.711 mu-law WAV files (format tag 7): one code per sample, in the layout of
// wavio/detail/g711.hpp.
//
// Expansion of a code b to a 16-bit linear value (ITU-T Recommendation G.711, mu-law):
//   u = b with all eight bits inverted; sign = bit 7, e = bits 6-4, m = bits 3-0
//   t = ((8m + 132) << e) - 132, value = -t when the sign is set, else t
// which spans -32124 to 32124; 0xFF and 0x7F both give 0. The sample is value / 32768.
//
// Compression of a 16-bit value v: sign and magnitude (g711::split_sign), the
// bias 132 added, the magnitude clipped to 32767, segment i the first whose
// bound holds it, mantissa (magnitude >> (i + 3)) & 15, and the code the
// inversion of (16i | sign | mantissa). For v >= 0 that is the G.711 code of
// the leading 14 bits of v.
#include <algorithm>
#include <array>

#include "wavio/detail/g711.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

// The bias moves every magnitude up so that the segments double in width:
// 132 in this 16-bit scale is the 33 of the 14-bit G.711 scale.
constexpr std::int32_t bias = 132;

// Largest biased magnitude of each segment: bound i = 2^(8 + i) - 1.
static constexpr std::array<std::int16_t, 8> segment_bound = {
    255,  511,  1023,  2047,   // segments 0-3
    4095, 8191, 16383, 32767,  // segments 4-7; 32767 also holds every clipped magnitude
};

constexpr std::uint8_t compress(std::int16_t v) {
    const auto [sign, magnitude] = g711::split_sign(v);
    // Every magnitude of 32636 or more reaches the clip once biased.
    const std::int32_t m = std::min(magnitude + bias, std::int32_t{32767});
    int segment = 0;
    while (m > segment_bound[static_cast<std::size_t>(segment)]) {
        ++segment;
    }
    const std::int32_t mantissa = (m >> (segment + 3)) & 15;
    return static_cast<std::uint8_t>(~((16 * segment) | sign | mantissa));
}

constexpr std::int16_t expand(std::uint8_t code) {
    const std::int32_t u = ~code & 0xFF;
    const std::int32_t exponent = (u >> 4) & 7;
    const std::int32_t mantissa = u & 15;
    const std::int32_t t = ((8 * mantissa + bias) << exponent) - bias;
    return static_cast<std::int16_t>((u & 0x80) != 0 ? -t : t);
}

static constexpr g711::Expansion expansion = g711::expansion_table(expand);

}  // namespace

const codec::Codec codec::mulaw_codec = g711::law_codec<7, expansion, compress>();

WavStatus read_wav_mulaw_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::mulaw);
}

WavStatus write_wav_mulaw_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::mulaw);
}

}  // namespace subsynth
