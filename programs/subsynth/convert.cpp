// `subsynth convert`: any WAV file the kit reads, written again in any of its
// encodings, with one or two channels.
//
// Two channels become one as m = (L + R) / 2 for each frame: the sum of the
// two decoded samples, rounded once to a double, then halved (which is exact);
// the writer then quantises m as every writer does. One channel becomes two by
// writing it to both, left and right equal. The sample rate is kept.
#include <memory>
#include <optional>
#include <string>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "wavio/any.hpp"
#include "wavio/probe.hpp"

namespace subsynth::command {
namespace {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string encoding;
    int channels = 0;  // 0: as the input has them
};

MonoSound mixed_down(const StereoSound& s) {
    MonoSound mono{s.sample_rate, s.bits_per_sample, s.length, {}};
    mono.samples.resize(s.left.size());
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        mono.samples[i] = (s.left[i] + s.right[i]) / 2;
    }
    return mono;
}

StereoSound spread(const MonoSound& m) {
    return {m.sample_rate, m.bits_per_sample, m.length, m.samples, m.samples};
}

// Reads the input into `mono` or `stereo` by its channel count, or prints why
// it cannot be read and returns false.
bool read_input(const std::string& name, MonoSound& mono, StereoSound& stereo, bool& is_stereo) {
    WavInfo info;
    WavStatus status = probe_wav(info, name);
    if (status.has_samples() && (info.encoding == Encoding::other || info.channels > 2)) {
        fail("cannot read " + name + ": it holds " + describe(info) +
                 ", which this kit does not decode",
             file_error);
        return false;
    }
    if (status.has_samples()) {
        is_stereo = info.channels == 2;
        status = is_stereo ? read_wav(stereo, name) : read_wav(mono, name);
    }
    if (!status.has_samples()) {
        fail("cannot read " + name + ": " + programs::failure_reason(status), file_error);
        return false;
    }
    if (!status.ok()) {
        // A file cut short: what it holds is converted, and the loss is told.
        fail(name + ": " + describe(status) + "; converting the " +
                 std::to_string(is_stereo ? stereo.length : mono.length) + " frames present",
             ok);
    }
    return true;
}

int convert(const ConvertOptions& o) {
    const std::optional<Encoding> encoding = encoding_named(o.encoding);
    MonoSound mono;
    StereoSound stereo;
    bool is_stereo = false;
    if (!read_input(o.input, mono, stereo, is_stereo)) {
        return file_error;
    }
    const int channels = o.channels != 0 ? o.channels : (is_stereo ? 2 : 1);
    // "-" is standard output, written as it streams.
    const std::string file = o.output == "-" ? "/dev/stdout" : o.output;
    return programs::run("subsynth", o.output, [&] {
        if (channels == 1) {
            return write_wav(is_stereo ? mixed_down(stereo) : mono, file, *encoding);
        }
        return write_wav(is_stereo ? stereo : spread(mono), file, *encoding);
    });
}

}  // namespace

Subcommand add_convert(CLI::App& command) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* app = command.add_subcommand("convert", "Write a WAV file again in another encoding");
    app->add_option("input", options->input, "The WAV file to read, in any of the kit's encodings")
        ->required();
    app->add_option("output", options->output, "The WAV file to write; - for standard output")
        ->required();
    app->add_option("--encoding", options->encoding, "pcm8, pcm16, mulaw, alaw or ima_adpcm")
        ->required()
        ->check(CLI::IsMember({"pcm8", "pcm16", "mulaw", "alaw", "ima_adpcm"}));
    app->add_option("--channels", options->channels,
                    "1 or 2; the input's by default. Stereo to mono is (L + R) / 2 for each "
                    "frame, mono to stereo both channels equal")
        ->check(CLI::IsMember({1, 2}));
    app->footer(
        "The sample rate is kept. A file cut short is converted as far as it goes, with a\n"
        "line on standard error. A file that cannot be read or written is exit 1; a wrong\n"
        "argument exit 2; either way nothing is written.\n"
        "Examples:\n"
        "  subsynth convert tom.wav tom-ima.wav --encoding ima_adpcm\n"
        "  subsynth convert stereo.wav mono.wav --encoding pcm16 --channels 1");
    return {app, [options] { return convert(*options); }};
}

}  // namespace subsynth::command
