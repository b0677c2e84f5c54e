// A libFuzzer target for the patch-file parser. Whatever the bytes, parse_patch
// must end in one of two states:
//   - a patch: validate_patch() accepts it, and printed and read back it gives
//     a patch that prints the same text again;
//   - a fault: one non-empty line and no patch.
// Nothing is rendered, so the memory of a run follows the input alone (a
// patch's duration may name billions of samples). A violation names itself on
// stderr and aborts, which libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "synth/toml/patch_file.hpp"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace subsynth;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedPatch parsed = parse_patch(text, "fuzz.toml");
    if (!parsed.patch) {
        require(!parsed.error.empty(), "a fault has a message");
        require(parsed.error.find('\n') == std::string::npos, "the message is one line");
        return 0;
    }
    require(parsed.error.empty(), "a patch comes without a message");
    require(!validate_patch(*parsed.patch), "the patch passes its own checks");
    const std::string printed = print_patch(*parsed.patch);
    const ParsedPatch again = parse_patch(printed, "printed.toml");
    require(again.patch.has_value(), "the printed patch reads back");
    require(print_patch(*again.patch) == printed, "the printed patch prints the same again");
    return 0;
}
