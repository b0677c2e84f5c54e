// The encodings of WAV files, as a value: what the probe reports and what the
// reader and writer by encoding (wavio/any.hpp) take.
//
// encoding_kinds holds one row per encoding the library reads and writes: its
// value, its name on the command line and the other names it answers to, its
// name for a person, and the fields a file of it states. Everything that
// names, lists or recognises the kit's encodings reads that table:
// encoding_name(), encoding_named() and encoding_called(), the probe's rules
// (a file is of the first row whose tag and bit range it states),
// describe(WavInfo), and the command's --encoding choices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace subsynth {

// The encodings the library reads and writes, and `other` for anything else.
enum class Encoding {
    pcm8,       // linear PCM, unsigned 8-bit samples (format tag 1)
    pcm16,      // linear PCM, signed 16-bit little-endian samples (format tag 1)
    mulaw,      // G.711 mu-law, one code per sample (format tag 7)
    alaw,       // G.711 A-law, one code per sample (format tag 6)
    ima_adpcm,  // IMA ADPCM, four bits per sample in blocks (format tag 17)
    pcm24,      // linear PCM, signed 24-bit little-endian samples (format tag 1)
    pcm32,      // linear PCM, signed 32-bit little-endian samples (format tag 1)
    float32,    // IEEE 754 binary32 samples, little-endian (format tag 3)
    float64,    // IEEE 754 binary64 samples, little-endian (format tag 3)
    other,      // any other format tag, bit count or IMA variant
};

// One encoding of the kit. Its file is read and written by read_wav() and
// write_wav() of wavio/any.hpp (and the streams of wavio/stream.hpp) given
// `encoding`, through the steps its own source file defines.
struct EncodingKind {
    Encoding encoding;
    std::string_view name;         // as --encoding and `subsynth info` spell it: "pcm16"
    std::string_view description;  // the coding as describe(WavInfo) says it: "16-bit PCM"
    std::uint16_t format_tag;      // the "fmt " tag, or an extensible file's sub-format tag
    std::uint16_t fewest_bits;     // the stated bits per sample of a file of this encoding,
    std::uint16_t most_bits;       // from fewest_bits to most_bits
    std::uint16_t written_bits;    // the bits per sample of a file the kit writes
    // The other names encoding_called() takes for it, separated by spaces.
    std::string_view aliases;
    // Whether the samples are stored as floating-point values: read as they
    // are, beyond full scale too, and written without a clip.
    bool floating = false;
};

// The kit's encodings in the order of the enum, which is the order --help
// lists them in.
inline constexpr auto encoding_kinds = std::to_array<EncodingKind>({
    // Linear PCM is named by its container: 1 to 8 stated bits are stored in
    // bytes, 9 to 16 in 16-bit words (a 12-bit file is 16-bit PCM).
    // An 8-bit WAV file is unsigned whatever a tool calls it, so both s8 and
    // u8 name it.
    {Encoding::pcm8, "pcm8", "8-bit PCM", 1, 1, 8, 8, "u8 s8 pcm_u8"},
    {Encoding::pcm16, "pcm16", "16-bit PCM", 1, 9, 16, 16, "s16 pcm_s16le"},
    // G.711 is one code byte per sample whatever its bits field states (0, 8
    // and 16 are all seen in the wild), so any count is taken.
    {Encoding::mulaw, "mulaw", "mu-law", 7, 0, 0xFFFF, 8, "ulaw u-law mu-law pcm_mulaw"},
    {Encoding::alaw, "alaw", "A-law", 6, 0, 0xFFFF, 8, "a-law pcm_alaw"},
    // IMA ADPCM states 4 bits; any other count is a variant the kit does not
    // decode.
    {Encoding::ima_adpcm, "ima_adpcm", "IMA ADPCM", 17, 4, 4, 4, "ima ima-adpcm adpcm_ima_wav"},
    // 17 to 24 stated bits are stored in three bytes, 25 to 32 in four.
    {Encoding::pcm24, "pcm24", "24-bit PCM", 1, 17, 24, 24, "s24 pcm_s24le"},
    {Encoding::pcm32, "pcm32", "32-bit PCM", 1, 25, 32, 32, "s32 pcm_s32le"},
    {Encoding::float32, "float32", "32-bit float", 3, 32, 32, 32, "f32 float pcm_f32le", true},
    {Encoding::float64, "float64", "64-bit float", 3, 64, 64, 64, "f64 double pcm_f64le", true},
});

static_assert(
    [] {
        for (std::size_t i = 0; i < encoding_kinds.size(); ++i) {
            if (static_cast<std::size_t>(encoding_kinds[i].encoding) != i) {
                return false;
            }
        }
        return encoding_kinds.size() == static_cast<std::size_t>(Encoding::other);
    }(),
    "encoding_kinds holds every encoding but `other`, one row each, in the order of the enum");

// The row of an encoding.
//   encoding  in: any Encoding value.
//   Returns:  the row, which lives as long as the program; nullptr for
//             Encoding::other and for a value outside the enum.
[[nodiscard]] constexpr const EncodingKind* encoding_kind(Encoding encoding) {
    const auto index = static_cast<std::size_t>(encoding);
    return index < encoding_kinds.size() ? &encoding_kinds[index] : nullptr;
}

// Names an encoding as the command line spells it: "pcm8", "pcm16", "mulaw",
// "alaw", "ima_adpcm", "pcm24", "pcm32", "float32", "float64", "other".
//   encoding  in: any Encoding value.
//   Owns:     nothing; the name is a string literal.
//   Returns:  its row's name, a string that lives as long as the program;
//             "other" for Encoding::other and a value outside the enum.
[[nodiscard]] const char* encoding_name(Encoding encoding);

// The encoding a name of encoding_name() stands for.
//   name     in: any text, compared byte for byte (case counts).
//   Returns: the encoding of the row of that name; nothing for a name that is
//            not one of the kit's encodings ("other" included).
[[nodiscard]] std::optional<Encoding> encoding_named(std::string_view name);

// The encoding a name or one of its row's aliases stands for, in any case of
// ASCII letters: "PCM16", "s16", "u-law" and "Mu-Law" all name a row.
//   name     in: any text.
//   Returns: the encoding of the first row whose name or alias it is, letters
//            compared without case; nothing for any other text.
[[nodiscard]] std::optional<Encoding> encoding_called(std::string_view name);

}  // namespace subsynth
