// The one-line messages of the TOML readers (patch and bank files): a place
// in a file and a text with its control characters shown.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace subsynth::detail {

// "file:line:column" of a place in a TOML text.
//   source   in: the file's name as messages give it.
//   at       in: the place.
//   Returns: the text.
[[nodiscard]] inline std::string place(std::string_view source, toml::source_position at) {
    return std::string(source) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// One line whatever the file holds: control characters (a newline in a quoted
// key or string) are shown as \xNN.
//   text     in: any text.
//   Returns: the text on one line.
[[nodiscard]] inline std::string one_line(std::string_view text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            line += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace subsynth::detail
