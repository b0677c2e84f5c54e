// Bank files in TOML: see synth/toml/bank_file.hpp.
#include "synth/toml/bank_file.hpp"

#include <algorithm>
#include <charconv>

#include <toml++/toml.h>

#include "synth/toml/detail/lines.hpp"

namespace subsynth {
namespace {

using detail::one_line;
using detail::place;

// The finished line passes through one_line(), so a source name or key that holds a newline still
// gives one line. The programs stay empty beside an error.
ParsedBank fault(std::string_view source, toml::source_position at, const std::string& what) {
    return {{}, one_line(place(source, at) + ": " + what)};
}

}  // namespace

ParsedBank parse_bank(std::string_view text, std::string_view source) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return {{},
                one_line(place(source, e.source().begin) + ": " + std::string(e.description()))};
    }
    ParsedBank bank;
    // toml++ keeps a table's keys sorted as text, so the walk, and with it the fault that is met
    // first, follows key order and not file order.
    for (const auto& [key, node] : root) {
        if (key.str() != "programs") {
            return fault(source, key.source().begin,
                         std::string(key.str()) + " is not a key of a bank file (programs is)");
        }
        const toml::table* programs = node.as_table();
        if (programs == nullptr) {
            return fault(source, node.source().begin, "programs must be a table");
        }
        for (const auto& [number, file] : *programs) {
            const std::string_view name = number.str();
            int program = -1;
            // from_chars() must consume the whole key: "12" gives 12, "12x" stops at the x, an
            // empty key gives an error, and "-1" parses but fails the range test.
            const auto [end, error] =
                std::from_chars(name.data(), name.data() + name.size(), program);
            if (error != std::errc{} || end != name.data() + name.size() || program < 0 ||
                program > 127) {
                return fault(source, number.source().begin,
                             "programs." + one_line(name) + " must be a program from 0 to 127");
            }
            const auto* path = file.as_string();
            if (path == nullptr || path->get().empty()) {
                return fault(source, file.source().begin,
                             "programs." + std::string(name) + " must be a patch file's name");
            }
            bank.programs.emplace_back(program, path->get());
        }
    }
    // Keys come as text, "10" before "2", so this puts the programs in number order. It also
    // brings equal numbers side by side: "7" and "07" are different TOML keys but both parse to 7,
    // which the loop below finds.
    std::sort(bank.programs.begin(), bank.programs.end());
    for (std::size_t k = 1; k < bank.programs.size(); ++k) {
        if (bank.programs[k].first == bank.programs[k - 1].first) {
            return {{},
                    std::string(source) + ": program " + std::to_string(bank.programs[k].first) +
                        " is given twice"};
        }
    }
    return bank;
}

}  // namespace subsynth
