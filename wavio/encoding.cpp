// The command-line names of the encodings.
#include "wavio/encoding.hpp"

#include <array>
#include <utility>

namespace subsynth {
namespace {

constexpr std::array<std::pair<Encoding, const char*>, 6> names = {{
    {Encoding::pcm8, "pcm8"},
    {Encoding::pcm16, "pcm16"},
    {Encoding::mulaw, "mulaw"},
    {Encoding::alaw, "alaw"},
    {Encoding::ima_adpcm, "ima_adpcm"},
    {Encoding::other, "other"},
}};

}  // namespace

const char* encoding_name(Encoding encoding) {
    for (const auto& [value, name] : names) {
        if (value == encoding) {
            return name;
        }
    }
    return "other";
}

std::optional<Encoding> encoding_named(std::string_view name) {
    for (const auto& [value, text] : names) {
        if (value != Encoding::other && name == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace subsynth
