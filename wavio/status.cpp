// describe(): the sentence of each error from the one list in status.hpp.
#include "wavio/status.hpp"

#include <string_view>
#include <system_error>

namespace subsynth {
namespace {

std::string_view sentence(WavError error) {
    switch (error) {
#define SUBSYNTH_WAV_ERROR_CASE(name, text) \
    case WavError::name: return text;
        SUBSYNTH_WAV_ERRORS(SUBSYNTH_WAV_ERROR_CASE)
#undef SUBSYNTH_WAV_ERROR_CASE
    }
    return "unknown status";
}

}  // namespace

std::string describe(WavStatus status) {
    std::string text(sentence(status.error));
    if (status.os_error != 0) {
        text += ": ";
        text += std::generic_category().message(status.os_error);
    }
    return text;
}

}  // namespace subsynth
