// G.711 A-law WAV files (format tag 6): one code per sample, in the layout of
// wavio/detail/g711.hpp.
//
// Expansion of a code b to a 16-bit linear value (ITU-T Recommendation G.711, A-law):
//   u = b XOR 0xD5 (bit 7 and the even bits inverted, as G.711 transmits them)
//   sign = bit 7, e = bits 6-4, m = bits 3-0
//   t = 16m + 8 when e is 0, else (16m + 264) << (e - 1)
//   value = -t when the sign is set, else t
// which spans -32256 to 32256 and is never 0. The sample is value / 32768.
//
// Compression of a 16-bit value v: sign and magnitude (g711::split_sign), the
// magnitude clipped to 32767 (only the 32768 of -32768 reaches it), segment i
// the first whose bound holds it, mantissa (magnitude >> 4) & 15 in segments 0
// and 1 and (magnitude >> (i + 3)) & 15 above, and the code
// (16i | sign | mantissa) XOR 0xD5. For v >= 0 that is the G.711 code of the
// leading 13 bits of v.
#include <algorithm>
#include <array>

#include "wavio/detail/g711.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

// Largest magnitude of each segment: bound i = 2^(8 + i) - 1.
static constexpr std::array<std::int32_t, 8> segment_bound = {
    255,  511,  1023,  2047,   // segments 0-3; 0 and 1 share one step size
    4095, 8191, 16383, 32767,  // segments 4-7
};

// The even bits and the sign bit are inverted on the line.
constexpr std::uint8_t line_inversion = 0xD5;

constexpr std::uint8_t compress(std::int16_t v) {
    const auto [sign, magnitude] = g711::split_sign(v);
    const std::int32_t m = std::min(magnitude, std::int32_t{32767});
    int segment = 0;
    while (m > segment_bound[static_cast<std::size_t>(segment)]) {
        ++segment;
    }
    // Segment 0 is the linear start of the curve, with the step of segment 1.
    const int shift = segment == 0 ? 4 : segment + 3;
    const std::int32_t mantissa = (m >> shift) & 15;
    return static_cast<std::uint8_t>(((16 * segment) | sign | mantissa) ^ line_inversion);
}

constexpr std::int16_t expand(std::uint8_t code) {
    const std::int32_t u = code ^ line_inversion;
    const std::int32_t segment = (u >> 4) & 7;
    const std::int32_t mantissa = u & 15;
    const std::int32_t t =
        segment == 0 ? 16 * mantissa + 8 : (16 * mantissa + 264) << (segment - 1);
    return static_cast<std::int16_t>((u & 0x80) != 0 ? -t : t);
}

static constexpr g711::Expansion expansion = g711::expansion_table(expand);

}  // namespace

const codec::Codec codec::alaw_codec = g711::law_codec<6, expansion, compress>();

WavStatus read_wav_alaw_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::alaw);
}

WavStatus write_wav_alaw_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::alaw);
}

}  // namespace subsynth
