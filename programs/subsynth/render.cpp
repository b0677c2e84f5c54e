// `subsynth render`: a patch file or a preset into a WAV file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "programs/common/engine.hpp"
#include "programs/common/patch_file.hpp"
#include "programs/common/presets.hpp"
#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "programs/subsynth/encodings.hpp"
#include "programs/subsynth/song.hpp"

namespace subsynth::command {
namespace {

// A patch file is a few kilobytes; anything far larger is not one.
constexpr std::size_t largest_patch_file = 1 << 20;

struct RenderOptions {
    std::string patch_file;
    std::string preset;
    std::string output;
    std::string encoding = "pcm16";
    int channels = 1;
    SongOptions song;  // --midi and the options that go with it
};

// Reads a whole file, or says why not as the system does.
std::optional<std::string> read_file(const std::string& name, std::string& why) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                         std::fclose);
    if (!file) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, got);
        if (text.size() > largest_patch_file) {
            why = "larger than 1 MiB, too large for a patch file";
            return std::nullopt;
        }
    }
    if (std::ferror(file.get()) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<programs::Patch> read_patch_file(const std::string& name, int& status) {
    std::string why;
    const std::optional<std::string> text = read_file(name, why);
    if (!text) {
        status = fail("cannot read " + name + ": " + why, file_error);
        return std::nullopt;
    }
    programs::ParsedPatch parsed = programs::parse_patch(*text, name);
    if (!parsed.patch) {
        status = fail(parsed.error, usage_error);
        return std::nullopt;
    }
    return std::move(parsed.patch);
}

namespace {

// The patch the options name, or the exit status of the reason there is none.
std::optional<programs::Patch> load_patch(const RenderOptions& o, int& status) {
    if (!o.preset.empty()) {
        const programs::Preset* preset = programs::find_preset(o.preset);
        if (preset == nullptr) {
            status =
                fail("render: no preset named '" + o.preset + "' (subsynth presets lists them)",
                     usage_error);
            return std::nullopt;
        }
        return preset->patch();
    }
    return read_patch_file(o.patch_file, status);
}

int render(const RenderOptions& o) {
    if (o.patch_file.empty() == o.preset.empty()) {
        return fail("render: give one patch file or one --preset NAME", usage_error);
    }
    // --encoding admits only the names encoding_names() lists.
    const Encoding encoding = *encoding_named(o.encoding);
    int status = ok;
    const std::optional<programs::Patch> patch = load_patch(o, status);
    if (!patch) {
        return status;
    }
    if (!o.song.midi.empty() || o.song.given_without_midi()) {
        return render_song_file(o.song, *patch, encoding, o.channels, o.output);
    }
    const std::string file = output_file(o.output);
    return programs::run("subsynth", o.output, [&] {
        return write_sound(programs::render_patch(*patch), encoding, o.channels, file);
    });
}

}  // namespace

Subcommand add_render(CLI::App& command) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* app =
        command.add_subcommand("render", "Render a patch file or a preset into a WAV file");
    app->add_option("patch", options->patch_file, "The patch file (TOML, see docs/patches.md)");
    app->add_option("--preset", options->preset,
                    "Render a built-in preset instead: lowsaw, sweepsaw, droptom, twinsaw");
    app->add_option("-o,--output", options->output, "The WAV file to write; - for standard output")
        ->required();
    app->add_option("--encoding", options->encoding, "pcm8, pcm16, mulaw, alaw or ima_adpcm")
        ->check(CLI::IsMember(encoding_names()))
        ->capture_default_str();
    app->add_option("--channels", options->channels, "1, or 2: both channels carry the mono sound")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
    add_song_options(*app, options->song);
    app->footer(
        "Examples:\n"
        "  subsynth render bass.toml -o bass.wav\n"
        "  subsynth render --preset droptom -o tom.wav --encoding ima_adpcm\n"
        "  subsynth render pad.toml --midi song.mid --patch 10=tom.toml -o song.wav\n"
        "Nothing is written when the patch or the arguments are wrong (exit 2); a file that\n"
        "cannot be read or written is exit 1.");
    return {app, [options] { return render(*options); }};
}

}  // namespace subsynth::command
