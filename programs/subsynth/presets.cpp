// `subsynth presets`: the built-in sounds, listed or printed as patch files.
#include <cstdio>
#include <memory>
#include <string>

#include "programs/subsynth/command.hpp"
#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth::command {
namespace {

// Lists every preset when `print` is empty, else writes the named one as patch text on standard
// output, which can be redirected into a file. An unknown name returns the status of fail() before
// any patch text is written.
int list_presets(const std::string& print) {
    if (print.empty()) {
        for (const Preset& p : presets()) {
            // The precision stops each read at the text's own size; the name is padded to 9
            // columns, so droptom, 7 letters, gets 2 extra spaces.
            std::printf("%-9.*s %.*s\n", static_cast<int>(p.name.size()), p.name.data(),
                        static_cast<int>(p.description.size()), p.description.data());
        }
        return ok;
    }
    const Preset* preset = find_preset(print);
    if (preset == nullptr) {
        return fail("presets: no preset named '" + print + "' (subsynth presets lists them)",
                    usage_error);
    }
    const std::string comment = std::string(preset->name) + ": " +
                                std::string(preset->description) + "\n(subsynth presets --print " +
                                print + ")";
    const std::string text = print_patch(preset->patch(), comment);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ok;
}

}  // namespace

Subcommand add_presets(CLI::App& command) {
    // Parsing fills this string through a reference after this function has returned; the copy of
    // the pointer in the returned callback keeps it alive until then.
    auto print = std::make_shared<std::string>();
    CLI::App* app = command.add_subcommand("presets", "List the built-in presets, or print one");
    app->add_option("--print", *print,
                    "Print the preset NAME as a patch file, a start for your own");
    app->footer("Example:\n  subsynth presets --print sweepsaw > mine.toml");
    return {app, [print] { return list_presets(*print); }};
}

}  // namespace subsynth::command
