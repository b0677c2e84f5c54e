// G.711 WAV files: what the mu-law and A-law readers and writers share.
// Internal to the library; the laws themselves live in mulaw.cpp and alaw.cpp.
//
// File layout, as the writers produce it (58 bytes of header):
//    0  "RIFF", RIFF size = length + 50, "WAVE"
//   12  "fmt ", 18: format tag (7 mu-law, 6 A-law), 1 channel, sample rate,
//       byte rate = sample rate, block align 1, 8 bits, 0 extra format bytes
//   38  "fact", 4: sample count = length
//   50  "data", length: one code per sample, in order,
//       then one zero pad byte after an odd number of codes (counted by no size)
// The readers take the fields through the chunk walk, so an 18- or 16-byte
// "fmt ", a "fact" chunk anywhere before "data", and other chunks all read.
// The sample count is the "fact" count, or the data size when there is none.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "wavio/quantize.hpp"
#include "wavio/sound.hpp"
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

// Reads a G.711 file, decoding each code by `expansion`. Sets `bits_per_sample`
// to 16 and `length` to the sample count, cut to the codes that the data chunk
// really holds (then WavError::truncated).
WavStatus read_mono(MonoSound& sound, const std::filesystem::path& file_name,
                    const Expansion& expansion);

// Writes the 58-byte header with `format_tag`, then the code of each sample
// quantised to 16 bits, then the pad byte when `length` is odd.
WavStatus write_mono(const MonoSound& sound, const std::filesystem::path& file_name,
                     std::uint16_t format_tag, const Compression& compression);

}  // namespace subsynth::g711
