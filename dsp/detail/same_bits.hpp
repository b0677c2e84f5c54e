// A value with the object representation of another of the same size, by
// memcpy: std::bit_cast, which not every standard library of the kit's targets
// offers yet (Emscripten's among them). Internal to the library.
#pragma once

#include <cstring>

namespace subsynth::detail {

template <class To, class From>
[[nodiscard]] inline To same_bits(const From& from) {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

}  // namespace subsynth::detail
