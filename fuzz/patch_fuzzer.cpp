// A libFuzzer target for the patch-file parser and the bank-file parser, which
// read the same TOML. Whatever the bytes, parse_patch must end in one of two
// states:
//   - a patch: validate_patch() accepts it, and printed and read back it gives
//     a patch that prints the same text again;
//   - a fault: one non-empty line that starts with the file's name, and no
//     patch.
// parse_bank likewise gives programs from 0 to 127, each once and in order,
// or one such line and none.
// Nothing is rendered, so the memory of a run follows the input alone (a
// patch's duration may name billions of samples). A violation names itself on
// stderr and aborts, which libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "synth/toml/bank_file.hpp"
#include "synth/toml/patch_file.hpp"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// A fault's line: one line, which names the file first.
void require_one_line(const std::string& error) {
    require(error.rfind("fuzz.toml:", 0) == 0, "a fault names the file first");
    require(error.find('\n') == std::string::npos, "the message is one line");
}

void check_bank(std::string_view text) {
    const subsynth::ParsedBank bank = subsynth::parse_bank(text, "fuzz.toml");
    if (!bank.error.empty()) {
        require_one_line(bank.error);
        require(bank.programs.empty(), "a faulty bank gives no programs");
        return;
    }
    for (std::size_t k = 0; k < bank.programs.size(); ++k) {
        const auto& [program, file] = bank.programs[k];
        require(program >= 0 && program <= 127, "a program is 0 to 127");
        require(!file.empty(), "a program has a file");
        require(k == 0 || bank.programs[k - 1].first < program, "each program once, in order");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace subsynth;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_bank(text);
    const ParsedPatch parsed = parse_patch(text, "fuzz.toml");
    if (!parsed.patch) {
        require_one_line(parsed.error);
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
