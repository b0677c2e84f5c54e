// The command-line names of the encodings, from their rows: see
// wavio/encoding.hpp.
#include "wavio/encoding.hpp"

namespace subsynth {

const char* encoding_name(Encoding encoding) {
    // The names are string literals, so each view ends at a terminating NUL.
    const EncodingKind* kind = encoding_kind(encoding);
    return kind != nullptr ? kind->name.data() : "other";
}

std::optional<Encoding> encoding_named(std::string_view name) {
    for (const EncodingKind& kind : encoding_kinds) {
        if (kind.name == name) {
            return kind.encoding;
        }
    }
    return std::nullopt;
}

}  // namespace subsynth
