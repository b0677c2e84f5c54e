// The command-line names of the encodings, from their rows: see
// wavio/encoding.hpp.
#include "wavio/encoding.hpp"

namespace subsynth {

const char* encoding_name(Encoding encoding) {
    // The names are string literals, so each view ends at a terminating NUL.
    const EncodingKind* kind = encoding_kind(encoding);
    return kind != nullptr ? kind->name.data() : "other";
}

namespace {

// Folds only A to Z and ignores the locale; any other byte compares as itself.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
    // Equal lengths keep b[i] in range below and stop "pcm" from matching "pcm16".
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Encoding> encoding_called(std::string_view name) {
    for (const EncodingKind& kind : encoding_kinds) {
        if (same_letters(kind.name, name)) {
            return kind.encoding;
        }
        // "u8 s8 pcm_u8" is tried as "u8", "s8", then "pcm_u8"; a doubled space would yield an
        // empty alias, which an empty name matches.
        std::string_view rest = kind.aliases;
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            if (same_letters(rest.substr(0, space), name)) {
                return kind.encoding;
            }
            // After the last alias `space` is npos, and npos + 1 wraps to 0: substr would return
            // the same text and the loop would never end.
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    return std::nullopt;
}

// Aliases are not consulted: "s16" gives nothing here, though encoding_called() takes it.
std::optional<Encoding> encoding_named(std::string_view name) {
    for (const EncodingKind& kind : encoding_kinds) {
        if (kind.name == name) {
            return kind.encoding;
        }
    }
    return std::nullopt;
}

}  // namespace subsynth
