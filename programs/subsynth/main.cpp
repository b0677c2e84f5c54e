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
#include "wavio/interrupt.hpp"

namespace subsynth::command {

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "subsynth: %s\n", message.c_str());
    return status;
}

std::string output_file(const std::string& output) {
    return output == "-" ? "/dev/stdout" : output;
}

}  // namespace subsynth::command

namespace {

int run_command(int argc, char** argv) {
    using namespace subsynth::command;
    CLI::App app("subsynth: subtractive sounds from patch files into WAV files", "subsynth");
    app.set_version_flag("--version", "subsynth " SUBSYNTH_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Run 'subsynth SUBCOMMAND --help' for each. Exit status: 0 success, 1 a file cannot be\n"
        "read or written, 2 a usage or patch error (nothing written).");
    std::vector<Subcommand> subcommands{add_render(app), add_presets(app), add_info(app),
                                        add_convert(app)};
#ifdef SUBSYNTH_HAVE_JACK
    subcommands.push_back(add_play(app));
#endif
    // A first word that is neither an option nor a subcommand names a missing
    // subcommand, not a missing argument.
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(subcommands.begin(), subcommands.end(),
                     [&](const Subcommand& s) { return s.app->get_name() == argv[1]; })) {
        return fail(std::string("no subcommand '") + argv[1] + "' (see subsynth --help)",
                    usage_error);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        // Printed through stdout's buffer, which main() flushes and checks:
        // a flush of its own here would leave that check without the reason.
        std::ostringstream text;
        const int status = app.exit(e, text, text);
        std::fputs(text.str().c_str(), stdout);
        return status;
    } catch (const CLI::ParseError& e) {
        return fail(std::string(e.what()) + " (see subsynth --help)", usage_error);
    }
    for (const Subcommand& s : subcommands) {
        if (s.app->parsed()) {
            return s.run();
        }
    }
    return usage_error;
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
