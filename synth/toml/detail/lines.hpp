// The one-line messages of the TOML readers (patch and bank files): a place
// in a file, a value as the file spells it, a text with its control
// characters shown, and what a file that is no text at all looks like.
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

// The text of a value as the file spells it ("1.0", "0x10", "1e6", "+inf"),
// taken from the region toml++ records for it.
//   text     in: the text the tree was parsed from.
//   node     in: a number, a boolean, a date or a time of that tree.
//   Returns: the spelling, or empty for a value that spans lines, is longer
//            than 40 characters, or is another kind of node.
[[nodiscard]] std::string spelled(std::string_view text, const toml::node& node);

// What a value is, for "got ...": numbers, booleans, dates and times as the
// file spells them, strings quoted (the first 40 characters), the rest by
// kind ("a table", "an array").
//   text     in: the text the tree was parsed from.
//   node     in: a node of that tree.
//   Returns: the words.
[[nodiscard]] std::string found(std::string_view text, const toml::node& node);

// What a file that cannot be TOML text looks like, told by its first bytes: a
// RIFF/WAVE or RF64 header, a MIDI file's "MThd", a UTF-16 byte-order mark, or
// a NUL byte anywhere, which no TOML text holds.
//   text     in: the file's bytes.
//   Returns: "it looks like a WAV file", "it looks like a MIDI file", "it is
//            UTF-16 text, and TOML is UTF-8" or "it is binary, not TOML text";
//            empty for bytes that may be text.
[[nodiscard]] std::string_view not_text(std::string_view text);

}  // namespace subsynth::detail
