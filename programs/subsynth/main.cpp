// subsynth: the kit as one command. Subcommands render patches and presets
// into WAV files (render), list or print the presets (presets), tell what WAV
// files hold (info) and convert them (convert); each lives in its own file and
// registers itself in the table below.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "wavio/encoding.hpp"
#include "wavio/interrupt.hpp"

namespace subsynth::command {

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "subsynth: %s\n", message.c_str());
    return status;
}

int usage(const std::string& subcommand, const std::string& what) {
    const std::string where = subcommand.empty() ? "" : subcommand + " ";
    return fail((subcommand.empty() ? "" : subcommand + ": ") + what + " (see subsynth " + where +
                    "--help)",
                usage_error);
}

std::string input_file(const std::string& input) { return input == "-" ? "/dev/stdin" : input; }

std::string output_file(const std::string& output) {
    return output == "-" ? "/dev/stdout" : output;
}

}  // namespace subsynth::command

namespace {

using subsynth::command::Subcommand;

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The subcommands' names in words: "render, presets, info or convert".
std::string subcommand_list(const std::vector<Subcommand>& subcommands) {
    std::string text;
    for (std::size_t i = 0; i < subcommands.size(); ++i) {
        text += (i == 0                        ? ""
                 : i + 1 == subcommands.size() ? " or "
                                               : ", ") +
                subcommands[i].app->get_name();
    }
    return text;
}

// The refusal of a first word that names no subcommand, with the nearest
// name when one is within two edits of it.
int unknown_subcommand(const std::string& word, const std::vector<Subcommand>& subcommands) {
    std::string nearest;
    std::size_t best = 3;
    for (const Subcommand& s : subcommands) {
        const std::size_t d = edit_distance(word, s.app->get_name());
        if (d < best) {
            best = d;
            nearest = s.app->get_name();
        }
    }
    const std::string hint = nearest.empty() ? "the subcommands are " + subcommand_list(subcommands)
                                             : "did you mean '" + nearest + "'?";
    return subsynth::command::usage("", "no subcommand '" + word + "': " + hint);
}

// The value the command line gives an option: the word after it, or what
// follows its "=".
std::string value_of(const std::string& option, const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == option && i + 1 < words.size()) return words[i + 1];
        if (words[i].rfind(option + "=", 0) == 0) return words[i].substr(option.size() + 1);
    }
    return "";
}

// A parse error of CLI11 in the kit's own words, naming the option and the
// value at fault.
std::string said(const CLI::ParseError& e, const std::vector<std::string>& words) {
    const std::string text = e.what();
    const std::string option = text.substr(0, text.find(':'));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // "--output: At Most 1 required but received 2", or "--output: 1
        // required TEXT missing".
        return text.find("At Most") != std::string::npos ? option + " is given more than once"
                                                         : option + " needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
        // "Could not convert: --channels = x"
        const std::size_t name_at = text.find("--");
        const std::string name = name_at == std::string::npos
                                     ? option
                                     : text.substr(name_at, text.find(' ', name_at) - name_at);
        return name + " takes a whole number, got '" + value_of(name, words) + "'";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
        const std::string range = option == "--threads" ? " (0 for one per core, to 1024)" : "";
        return option + " does not take '" + value_of(option, words) + "'" + range;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // "The following argument(s) was/were not expected: A B", the words
        // last first: an unknown option is told before a word too many, and
        // of several the first on the command line.
        std::istringstream extras(text.substr(text.rfind(": ") + 2));
        std::string option;
        std::string word;
        for (std::string w; extras >> w;) {
            if (w.size() > 1 && w[0] == '-') option = w;
            word = w;
        }
        return !option.empty() ? "no option " + option : "one argument too many: '" + word + "'";
    }
    return "cannot take these arguments";
}

// The encodings of the table, a line each: the name --encoding takes, what
// it is, and its aliases.
void print_encodings() {
    for (const subsynth::EncodingKind& kind : subsynth::encoding_kinds) {
        std::printf("%-10.*s %-14.*s %.*s\n", static_cast<int>(kind.name.size()), kind.name.data(),
                    static_cast<int>(kind.description.size()), kind.description.data(),
                    static_cast<int>(kind.aliases.size()), kind.aliases.data());
    }
}

int run_command(int argc, char** argv) {
    using namespace subsynth::command;
    CLI::App app("subsynth: subtractive sounds from patch files into WAV files", "subsynth");
    app.set_version_flag("-V,--version", "subsynth " SUBSYNTH_VERSION);
    app.require_subcommand(0, 1);
    app.footer(
        "Run 'subsynth SUBCOMMAND --help' (or 'subsynth help SUBCOMMAND') for each, and\n"
        "'subsynth help encodings' for the encodings with their aliases. Exit status: 0\n"
        "success, 1 a file cannot be read or written or holds bad content, 2 a usage,\n"
        "patch or MIDI error (nothing written), 128 + N ended by signal N.");
    std::vector<Subcommand> subcommands{add_render(app), add_presets(app), add_info(app),
                                        add_convert(app)};
#ifdef SUBSYNTH_HAVE_JACK
    subcommands.push_back(add_play(app));
#endif
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 2 && words[0] == "help" && words[1] == "encodings") {
        print_encodings();
        return ok;
    }
    // "help" and "help SUBCOMMAND" are --help of the command or of the subcommand.
    if (!words.empty() && words[0] == "help") {
        words.erase(words.begin());
        words.resize(std::min<std::size_t>(words.size(), 1));
        words.emplace_back("--help");
    }
    const auto known = [&](const std::string& name) {
        return std::any_of(subcommands.begin(), subcommands.end(),
                           [&](const Subcommand& s) { return s.app->get_name() == name; });
    };
    // A first word that is neither an option nor a subcommand names a missing
    // subcommand, not a missing argument.
    if (!words.empty() && words[0].size() > 1 && words[0][0] != '-' && !known(words[0])) {
        return unknown_subcommand(words[0], subcommands);
    }
    const std::string subcommand = !words.empty() && known(words[0]) ? words[0] : "";
    try {
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::Success& e) {  // --help, --version
        // Printed through stdout's buffer, which main() flushes and checks:
        // a flush of its own here would leave that check without the reason.
        std::ostringstream text;
        const int status = app.exit(e, text, text);
        std::fputs(text.str().c_str(), stdout);
        return status;
    } catch (const CLI::ParseError& e) {
        return usage(subcommand, said(e, words));
    }
    for (const Subcommand& s : subcommands) {
        if (s.app->parsed()) {
            return s.run();
        }
    }
    return usage("", "name a subcommand: " + subcommand_list(subcommands));
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit then fails the write with EFBIG, reported as one line.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted write leaves no named temporary behind.
    subsynth::remove_temporaries_on_signals();
    int status = subsynth::command::ok;
    try {
        status = run_command(argc, argv);
    } catch (const std::exception& e) {  // out of memory outside a render, in the end
        status = subsynth::command::fail(e.what(), subsynth::command::file_error);
    }
    return subsynth::close_standard_output("subsynth", status);
}
