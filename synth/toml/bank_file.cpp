// Bank files in TOML: see synth/toml/bank_file.hpp.
#include "synth/toml/bank_file.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "synth/toml/detail/lines.hpp"

namespace subsynth {
namespace {

using detail::found;
using detail::one_line;
using detail::place;

// The fault's ParsedBank holds an empty bank beside the message, so programs gathered before a
// fault are never handed out with it.
ParsedBank fault(std::string_view source, toml::source_position at, const std::string& what) {
    return {{}, one_line(place(source, at) + ": " + what)};
}

// The keys of a table and their values in the order the file writes them
// (toml++ keeps them sorted by name), so that the first fault is the file's.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(
    const toml::table& table) {
    // The entries point into `table` and own nothing, so the table must outlive them and stay
    // unchanged while they are walked.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [k, v] : table) {
        entries.emplace_back(&k, &v);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        return x.first->source().begin < y.first->source().begin;
    });
    return entries;
}

}  // namespace

ParsedBank parse_bank(std::string_view text, std::string_view source) {
    // Checked ahead of the parser, so such input is reported as a whole, without a position in the
    // text.
    if (const std::string_view looks = detail::not_text(text); !looks.empty()) {
        return {{}, one_line(std::string(source) + ": not a bank file: " + std::string(looks))};
    }
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return {{},
                one_line(place(source, e.source().begin) + ": " + std::string(e.description()))};
    }
    ParsedBank bank;
    // A file with no keys skips this loop and gives an empty bank, which is not a fault.
    for (const auto& [key, node] : in_file_order(root)) {
        if (key->str() != "programs") {
            return fault(source, key->source().begin,
                         std::string(key->str()) + " is not a key of a bank file (programs is)");
        }
        const toml::table* programs = node->as_table();
        if (programs == nullptr) {
            return fault(source, node->source().begin,
                         "programs must be a table, got " + found(text, *node));
        }
        // Where each program was first given, by the name of its key.
        std::map<int, std::string> given;
        for (const auto& [number, file] : in_file_order(*programs)) {
            const std::string name = "programs." + std::string(number->str());
            const std::string_view digits = number->str();
            int program = -1;
            // from_chars stops at the first character that is no digit, so "12x" reads 12 but
            // leaves `end` short of the key's end and is refused. "-1" and "128" read whole and
            // fail the range test; an empty key or a number too large for an int sets `error`.
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), program);
            if (error != std::errc{} || end != digits.data() + digits.size() || program < 0 ||
                program > 127) {
                return fault(source, number->source().begin,
                             name + " must be a program from 0 to 127");
            }
            const auto* path = file->as_string();
            if (path == nullptr || path->get().empty()) {
                return fault(source, file->source().begin,
                             name + " must be a patch file's name, got " + found(text, *file));
            }
            // TOML already refuses one key written twice, but "7" and "07" are different keys that
            // both read as 7. emplace then keeps the first, so `first->second` still names
            // "programs.7" for the message.
            if (const auto [first, fresh] = given.emplace(program, name); !fresh) {
                return fault(source, number->source().begin,
                             name + " gives program " + std::to_string(program) + " again (" +
                                 first->second + " gives it first)");
            }
            bank.programs.emplace_back(program, path->get());
        }
    }
    // File order served the faults; the result goes by number, so 10 written before 2 comes after
    // it. No program occurs twice here, so the paths never decide the order.
    std::sort(bank.programs.begin(), bank.programs.end());
    return bank;
}

}  // namespace subsynth
