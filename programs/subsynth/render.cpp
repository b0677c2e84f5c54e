// `subsynth render`: a patch file or a preset into a WAV file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programs/subsynth/command.hpp"
#include "programs/subsynth/encodings.hpp"
#include "programs/subsynth/patch_input.hpp"
#include "programs/subsynth/progress.hpp"
#include "programs/subsynth/song.hpp"
#include "synth/engine.hpp"
#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth::command {
namespace {

// Turns a patch file or a built-in preset into a WAV file, with the parsed options held in one
// struct that the subcommand's callback reads. The callback checks the arguments first, loads the
// patch, and then takes one of two paths: with a MIDI file it hands everything to
// render_song_file, otherwise it wraps the patch in a stream and gives that to write_rendering.
// Failures travel as an exit status: a helper stores it through `status` and returns nothing, and
// each caller returns at once. The main patch must be loaded before the song path starts, because
// the song's other patches are compared with it.
struct RenderOptions {
    std::string patch_file;
    std::string preset;
    std::string output;
    std::string encoding = "pcm16";
    std::string format;  // --format: "" or wav
    int channels = 1;
    std::int64_t rate = 0;  // Hz; 0: the patch's
    bool quiet = false;
    SongOptions song;  // --midi and the options that go with it
};

}  // namespace

// Has external linkage because the song code reads its additional patches through it too. `status`
// is written only on failure, so a caller sets it to ok beforehand.
std::optional<Patch> read_patch_file(const std::string& name, int& status) {
    PatchRead read = read_patch(name, PatchOpening::any);
    if (!read.patch) {
        status = fail(read.error, read.status);
    }
    // The move is spelled out because `read.patch` is a member, and returning a member would
    // otherwise copy the patch.
    return std::move(read.patch);
}

namespace {

// The patch the options name, or the exit status of the reason there is none.
std::optional<Patch> load_patch(const RenderOptions& o, int& status) {
    // render() has already made sure that exactly one of the two names is given, so an empty
    // preset means there is a patch file.
    if (!o.preset.empty()) {
        const Preset* preset = find_preset(o.preset);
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
    // Equal emptiness catches both mistakes at once: neither name given (true == true) and both
    // given (false == false).
    if (o.patch_file.empty() == o.preset.empty()) {
        return fail("render: give one patch file or one --preset NAME", usage_error);
    }
    if (o.output.empty()) {
        return usage("render", "name the file to write with -o FILE (- for standard output)");
    }
    // Standard input can be read through only once, so it cannot supply two files.
    if (o.patch_file == "-" && o.song.midi == "-") {
        return usage("render", "the patch and the MIDI file cannot both be standard input");
    }
    int status = ok;
    if (!output_argument("render", o.output, o.format, status)) {
        return status;
    }
    const std::optional<Encoding> encoding = encoding_argument("render", o.encoding, status);
    if (!encoding || !channels_argument("render", o.channels, false, status)) {
        return status;
    }
    const std::optional<Patch> patch = load_patch(o, status);
    if (!patch) {
        return status;
    }
    // The rate a header can state (see convert), as a 16-bit PCM file's at
    // most: no encoding's byte rate then wraps.
    constexpr std::int64_t fastest = 0x7FFFFFFF / (64 * 2);
    // 0x7FFFFFFF / 128 is 16777215, so 16777215 Hz passes and 16777216 is refused. 0 passes as
    // well, since it stands for the patch's own rate.
    if (o.rate < 0 || o.rate > fastest) {
        return usage("render", "--rate takes 1 to " + std::to_string(fastest) + " Hz, got " +
                                   std::to_string(o.rate));
    }
    // The range check above must come first: it is what keeps this narrowing from changing the
    // value.
    const auto rate = static_cast<std::uint32_t>(o.rate);
    std::optional<double> peak;
    if (!o.song.normalize_peak(peak)) {
        return usage_error;
    }
    // Song options without --midi take this path too, so that render_song_file refuses them
    // instead of their being silently ignored.
    if (!o.song.midi.empty() || o.song.given_without_midi()) {
        return render_song_file(o.song, *patch, *encoding, o.channels, o.output, peak, o.quiet,
                                rate);
    }
    // A sound that stops being finite numbers is the patch's fault, found as
    // it renders: the file is abandoned, as after any failed write.
    const std::string source = o.preset.empty() ? o.patch_file : "preset " + o.preset;
    // Both start functions begin empty, and exactly one is filled below.
    Rendering sound{length_in_samples(*patch), patch->sample_rate, {}, {}};
    if (pan_moves(*patch)) {
        // A voice that moves in the stereo mix is written in two channels.
        sound.start_stereo = [&]() -> StereoSource {
            // Each start builds a new stream, so the sound begins again from its first sample. The
            // stream is held by shared_ptr because std::function needs a copyable callable; copies
            // of a source therefore share one position. The patch is captured by reference and
            // must outlive the call to `start_stereo`.
            auto stream = std::make_shared<PatchStream>(*patch);
            return [stream](std::span<double> left, std::span<double> right) {
                return stream->render(left, right);
            };
        };
    } else {
        sound.start = [&]() -> SoundSource {
            auto stream = std::make_shared<PatchStream>(*patch);
            return [stream](std::span<double> out) { return stream->render(out); };
        };
    }
    try {
        return write_rendering(sound, peak, *encoding, o.channels, o.output, o.quiet, rate);
    } catch (const RenderDiverged& e) {
        // The message names the patch or preset, and the status is that of a wrong argument, not
        // of a file that could not be written.
        return fail(source + ": " + e.what(), usage_error);
    }
}

}  // namespace

Subcommand add_render(CLI::App& command) {
    // CLI11 keeps references to these fields and fills them when it parses, after this function
    // has returned. Shared ownership, with a copy in the callback below, keeps them alive until
    // then.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* app =
        command.add_subcommand("render", "Render a patch file or a preset into a WAV file");
    app->add_option("patch", options->patch_file,
                    "The patch file (TOML, see docs/patches.md); - for standard input");
    app->add_option("--preset", options->preset,
                    "Render a built-in preset instead: lowsaw, sweepsaw, droptom, twinsaw");
    app->add_option("-o,--output", options->output,
                    "The WAV file to write (required); - for standard output");
    app->add_option("--encoding", options->encoding, encoding_choices())->capture_default_str();
    add_format_option(*app, options->format);
    app->add_option("--channels", options->channels,
                    "1, or 2: both channels carry the mono sound; a song that pans, or a patch "
                    "whose LFO routes to pan, is written in stereo whatever this says")
        ->capture_default_str();
    app->add_option("--rate", options->rate,
                    "Write at this sample rate (Hz), resampled from the patch's with libsoxr at "
                    "its very high quality; the patch's by default");
    add_song_options(*app, options->song);
    add_quiet_flag(*app, options->quiet);
    app->footer(
        "Examples:\n"
        "  subsynth render bass.toml -o bass.wav\n"
        "  subsynth render --preset droptom -o tom.wav --encoding ima_adpcm\n"
        "  subsynth render pad.toml --midi song.mid --patch 10=tom.toml -o song.wav\n"
        "  subsynth presets --print lowsaw | subsynth render - -o low.wav\n"
        "The kit writes WAV: an output named other than *.wav or *.wave is refused\n"
        "unless --format wav asks for WAV under that name.\n"
        "Nothing is written when the patch or the arguments are wrong (exit 2); a file that\n"
        "cannot be read or written is exit 1.");
    return {app, [options] { return render(*options); }};
}

}  // namespace subsynth::command
