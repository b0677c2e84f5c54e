// The encodings of WAV files, as a value: what the probe reports and what the
// reader and writer by encoding (wavio/any.hpp) take.
#pragma once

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

// Names an encoding as the command line spells it: "pcm8", "pcm16", "mulaw",
// "alaw", "ima_adpcm", "other".
//   encoding  in: any Encoding value.
//   Owns:     nothing; the name is a string literal.
//   Returns:  a string that lives as long as the program; "other" for a value
//             outside the enum.
[[nodiscard]] const char* encoding_name(Encoding encoding);

// The encoding a name of encoding_name() stands for.
//   name     in: any text, compared byte for byte (case counts).
//   Returns: the encoding; nothing for a name that is not one of the kit's
//            five encodings ("other" included).
[[nodiscard]] std::optional<Encoding> encoding_named(std::string_view name);

}  // namespace subsynth
