// The TOML readers' messages: see synth/toml/detail/lines.hpp.
#include "synth/toml/detail/lines.hpp"

#include <cstddef>

#include "synth/patch.hpp"

namespace subsynth::detail {
namespace {

// The byte where a place starts, its column counted in code points from 1 as
// toml++ counts them (after the UTF-8 byte-order mark it skips), or npos past
// the text's end.
std::size_t offset_of(std::string_view text, toml::source_position at) {
    std::size_t offset = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (toml::source_index line = 1; line < at.line; ++line) {
        offset = text.find('\n', offset);
        if (offset == std::string_view::npos) {
            return offset;
        }
        ++offset;
    }
    for (toml::source_index column = 1; column < at.column; ++column) {
        // Checked before each step, not after the last, so the place just past a value that ends
        // the line or the text still has an offset. In a file that is only "x = 1.0", column 8
        // gives 7, the text's size.
        if (offset >= text.size() || text[offset] == '\n') {
            return std::string_view::npos;
        }
        // The continuation bytes of a code point (10xxxxxx) follow its lead.
        do {
            ++offset;
        } while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80);
    }
    return offset;
}

}  // namespace

std::string spelled(std::string_view text, const toml::node& node) {
    constexpr toml::source_index longest = 40;
    const toml::source_region& region = node.source();
    if (!(node.is_number() || node.is_boolean() || node.is_date() || node.is_time() ||
          node.is_date_time()) ||
        region.begin.line != region.end.line || region.end.column <= region.begin.column ||
        region.end.column - region.begin.column > longest) {
        return "";
    }
    const std::size_t begin = offset_of(text, region.begin);
    const std::size_t end = offset_of(text, region.end);
    // Guards substr(), which throws for a start past the end and would take a wrapped length if
    // end came before begin.
    if (begin == std::string_view::npos || end == std::string_view::npos || end <= begin) {
        return "";
    }
    return std::string(text.substr(begin, end - begin));
}

std::string found(std::string_view text, const toml::node& node) {
    if (const auto* s = node.as_string()) {
        const std::string& value = s->get();
        std::string quoted = "\"";
        // The limit counts bytes: 40 are shown whole, 41 are cut to 40 and followed by "...".
        // Control characters stay raw here, and Reader::fail() escapes the finished line.
        quoted.append(value, 0, 40);
        quoted += value.size() > 40 ? "...\"" : "\"";
        return quoted;
    }
    // The file's spelling comes first, so 0x10 is shown as 0x10 and not as 16. The number branches
    // below serve values spelled() declines, such as a float written with more than 40 characters.
    if (std::string spelling = spelled(text, node); !spelling.empty()) {
        return spelling;
    }
    if (const auto* i = node.as_integer()) {
        return std::to_string(i->get());
    }
    if (const auto* f = node.as_floating_point()) {
        return number_text(f->get());
    }
    if (const auto* b = node.as_boolean()) {
        return b->get() ? "true" : "false";
    }
    if (node.is_table()) {
        return "a table";
    }
    if (node.is_array()) {
        return "an array";
    }
    return "a date or time";
}

std::string_view not_text(std::string_view text) {
    const auto starts = [&](std::size_t at, std::string_view magic) {
        return text.size() >= at + magic.size() && text.substr(at, magic.size()) == magic;
    };
    // Bytes 4 to 7 of the header are its size field and are not compared. A file too short for a
    // mark fails the length test in starts() and goes on to the next one.
    if ((starts(0, "RIFF") || starts(0, "RF64") || starts(0, "BW64")) && starts(8, "WAVE")) {
        return "it looks like a WAV file";
    }
    if (starts(0, "MThd")) {
        return "it looks like a MIDI file";
    }
    if (starts(0, "\xFF\xFE") || starts(0, "\xFE\xFF")) {
        return "it is UTF-16 text, and TOML is UTF-8";
    }
    // Comes after the UTF-16 test because UTF-16 text is full of NUL bytes in its ASCII characters
    // and would otherwise be called binary.
    if (text.find('\0') != std::string_view::npos) {
        return "it is binary, not TOML text";
    }
    return "";
}

}  // namespace subsynth::detail
