// The encodings of WAV files, as a value: what the probe reports and what the
// reader and writer by encoding (wavio/any.hpp) take.
//
// encoding_kinds holds one row per encoding the library reads and writes: its
// value, its name on the command line, its name for a person, and the fields a
// file of it states. Everything that names, lists or recognises the kit's
// encodings reads that table: encoding_name() and encoding_named(), the
// probe's rules (a file is of the first row whose tag and bit range it
// states), describe(WavInfo), and the command's --encoding choices.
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
};

// The kit's encodings in the order of the enum, which is the order --help
// lists them in.
inline constexpr auto encoding_kinds = std::to_array<EncodingKind>({
    // Linear PCM is named by its container: 1 to 8 stated bits are stored in
    // bytes, 9 to 16 in 16-bit words (a 12-bit file is 16-bit PCM).
    {Encoding::pcm8, "pcm8", "8-bit PCM", 1, 1, 8, 8},
    {Encoding::pcm16, "pcm16", "16-bit PCM", 1, 9, 16, 16},
    // G.711 is one code byte per sample whatever its bits field states (0, 8
    // and 16 are all seen in the wild), so any count is taken.
    {Encoding::mulaw, "mulaw", "mu-law", 7, 0, 0xFFFF, 8},
    {Encoding::alaw, "alaw", "A-law", 6, 0, 0xFFFF, 8},
    // IMA ADPCM states 4 bits; any other count is a variant the kit does not
    // decode.
    {Encoding::ima_adpcm, "ima_adpcm", "IMA ADPCM", 17, 4, 4, 4},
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
// "alaw", "ima_adpcm", "other".
//   encoding  in: any Encoding value.
//   Owns:     nothing; the name is a string literal.
//   Returns:  its row's name, a string that lives as long as the program;
//             "other" for Encoding::other and a value outside the enum.
[[nodiscard]] const char* encoding_name(Encoding encoding);

// The encoding a name of encoding_name() stands for.
//   name     in: any text, compared byte for byte (case counts).
//   Returns: the encoding of the row of that name; nothing for a name that is
//            not one of the kit's five encodings ("other" included).
[[nodiscard]] std::optional<Encoding> encoding_named(std::string_view name);

}  // namespace subsynth
