// `subsynth convert`: any WAV file the kit reads, written again in any of its
// encodings, with one or two channels, streamed a run of frames at a time.
//
// Two channels become one as m = (L + R) / 2 for each frame: the sum of the
// two decoded samples, rounded once to a double, then halved (which is exact);
// the writer then quantises m as every writer does. One channel becomes two by
// writing it to both, left and right equal. The sample rate is kept unless
// --rate names another (programs/subsynth/resample.hpp), and the encoding
// unless --encoding does.
//
// An input whose header states no size (a pipe fed by a streaming writer)
// cannot tell the writer its frame count in advance: its frames are decoded
// into an unnamed temporary file of doubles first (std::tmpfile, in the
// system's temporary directory), then written from there.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "programs/subsynth/encodings.hpp"
#include "programs/subsynth/progress.hpp"
#include "programs/subsynth/resample.hpp"
#include "wavio/encoding.hpp"
#include "wavio/probe.hpp"
#include "wavio/stream.hpp"

namespace subsynth::command {
namespace {

// Frames taken at a time where the frames go through doubles.
constexpr std::size_t run_frames = 4096;

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string encoding;   // "": the input's
    std::string format;     // --format: "" or wav
    int channels = 0;       // 0: as the input has them
    std::int64_t rate = 0;  // Hz; 0: the input's
    bool rate_given = false;
    bool quiet = false;
};

// Opens the input, or prints why it cannot be read and returns false.
bool open_input(const std::string& name, WavStreamReader& in) {
    const WavStatus status = in.open(input_file(name));
    if (status.error == WavError::unsupported_encoding ||
        status.error == WavError::channel_mismatch) {
        fail("cannot read " + name + ": it holds " + describe(in.info()) +
                 ", which this kit does not decode",
             file_error);
        return false;
    }
    if (!status.has_samples()) {
        fail("cannot read " + name + ": " + failure_reason(status), file_error);
        return false;
    }
    if (!status.ok()) {
        // A file cut short: what it holds is converted, and the loss is told.
        fail(name + ": " + describe(status) + "; converting the " +
                 std::to_string(in.info().frames) + " frames present",
             ok);
    }
    return true;
}

// The input's frames, mixed or spread to `channels` channels and written
// (copy_frames of wavio/stream.hpp), with a progress line where `may_show`
// allows it, cleared before this returns. A read failure ends the copy with
// the output abandoned and is kept in `read_failure`; the status returned is
// the write's.
WavStatus copy(WavStreamReader& in, const std::string& file, Encoding encoding,
               std::size_t channels, bool may_show, WavStatus& read_failure) {
    WavStreamWriter out;
    const auto rate = static_cast<std::int32_t>(in.info().sample_rate);
    if (WavStatus s = out.open(file, encoding, channels, rate, in.info().frames); !s.ok()) {
        return s;
    }
    Progress progress(in.info().frames, "convert", may_show);
    const CopyStatus copied =
        copy_frames(in, out, [&](std::uint64_t done) { progress.advance(done); });
    progress.finish();
    if (!copied.write.ok()) {
        return copied.write;
    }
    // A stream (FIFO, pipe) has no size to warn of a cut before its header's
    // count was declared: ending short is a failure there.
    if (!copied.read.has_samples() ||
        (copied.read.error == WavError::truncated && out.frames_left() != 0)) {
        read_failure = copied.read;
        return {};  // `out` abandons the output: nothing is written
    }
    return out.close();
}

// The frames of `in`, `to` channels a frame, interleaved: two mixed into one
// as (L + R) / 2, one spread to both of two, as copy_frames() does. A read
// that fails, or that ends the data short of the frames the output declared
// (a cut FIFO), ends the source and is kept in `failure`.
FrameSource reader_source(WavStreamReader& in, std::size_t to, WavStatus& failure) {
    auto runs = std::make_shared<std::array<std::vector<double>, 2>>();
    auto delivered = std::make_shared<std::uint64_t>(0);
    return [&in, to, &failure, runs, delivered](std::span<double> out) -> std::size_t {
        const std::size_t from = in.info().channels;
        const std::size_t want = out.size() / to;
        auto& [left, right] = *runs;
        left.resize(want);
        right.resize(want);
        std::size_t n = 0;
        if (in.at_end()) return 0;
        const WavStatus read = from == 1 ? in.read(left, n) : in.read(left, right, n);
        *delivered += n;
        if (!read.has_samples() ||
            (read.error == WavError::truncated && *delivered < in.info().frames)) {
            failure = read;
            return 0;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double r = from == 2 ? right[i] : left[i];
            if (to == 1) {
                out[i] = from == 2 ? (left[i] + r) / 2 : left[i];
            } else {
                out[2 * i] = left[i];
                out[2 * i + 1] = r;
            }
        }
        return n;
    };
}

// Decodes every frame of `in` into the temporary file `spool`, `from`
// channels a frame: the count of a stream of no stated size.
WavStatus spool_frames(WavStreamReader& in, std::FILE* spool, std::uint64_t& count,
                       WavStatus& read_failure) {
    const std::size_t from = in.info().channels;
    std::vector<double> frames(2 * run_frames);
    WavStatus failure;
    const FrameSource source = reader_source(in, from, failure);
    count = 0;
    for (std::size_t n = source(std::span(frames).first(run_frames * from)); n > 0;
         n = source(std::span(frames).first(run_frames * from))) {
        if (std::fwrite(frames.data(), sizeof(double), n * from, spool) != n * from) {
            return {WavError::write_failed, errno};
        }
        count += n;
    }
    read_failure = failure;
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        return {WavError::write_failed, errno};
    }
    return {};
}

// The spooled frames again, `to` channels a frame.
FrameSource spool_source(std::FILE* spool, std::size_t from, std::size_t to) {
    auto run = std::make_shared<std::vector<double>>();
    return [spool, from, to, run](std::span<double> out) -> std::size_t {
        const std::size_t want = out.size() / to;
        run->resize(want * from);
        const std::size_t n = std::fread(run->data(), sizeof(double) * from, want, spool);
        for (std::size_t i = 0; i < n; ++i) {
            const double l = (*run)[i * from];
            const double r = (*run)[i * from + from - 1];
            if (to == 1) {
                out[i] = from == 2 ? (l + r) / 2 : l;
            } else {
                out[2 * i] = l;
                out[2 * i + 1] = r;
            }
        }
        return n;
    };
}

// Writes the `frames` frames of `source` (`channels` a frame) at `rate` Hz.
// When the source ends early (its read failed: `read_failure` holds why) the
// output is abandoned.
WavStatus write_source(const std::string& file, Encoding encoding, std::size_t channels,
                       std::uint32_t rate, std::uint64_t frames, const FrameSource& source,
                       bool may_show) {
    WavStreamWriter out;
    if (WavStatus s = out.open(file, encoding, channels, static_cast<std::int32_t>(rate), frames);
        !s.ok()) {
        return s;
    }
    Progress progress(frames, "convert", may_show);
    std::vector<double> run(run_frames * channels);
    std::vector<double> left(run_frames);
    std::vector<double> right(run_frames);
    std::uint64_t done = 0;
    for (std::size_t n = source(run); n > 0; n = source(run)) {
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = run[i * channels];
            right[i] = run[i * channels + channels - 1];
        }
        const std::span<const double> l = std::span(left).first(n);
        const WavStatus wrote =
            channels == 1 ? out.write(l) : out.write(l, std::span(right).first(n));
        if (!wrote.ok()) {
            progress.finish();
            return wrote;
        }
        done += n;
        progress.advance(done);
    }
    progress.finish();
    if (done != frames) {
        return {};  // `out` abandons the output: nothing is written
    }
    return out.close();
}

// The fastest rate a file of `kind` and `channels` states without its byte
// rate wrapping: rate x bits x channels, formed in 32 signed bits by the PCM
// writers, stays below 2^31.
std::uint32_t fastest_rate(const EncodingKind& kind, std::size_t channels) {
    return static_cast<std::uint32_t>(0x7FFFFFFFU / (kind.written_bits * channels));
}

int convert(const ConvertOptions& o) {
    if (o.input.empty() || o.output.empty()) {
        return usage("convert",
                     "name the file to read and the file to write (- for standard "
                     "input or output)");
    }
    int usage_status = ok;
    if (!output_argument("convert", o.output, o.format, usage_status)) {
        return usage_status;
    }
    std::optional<Encoding> encoding;
    if (!o.encoding.empty()) {
        encoding = encoding_argument("convert", o.encoding, usage_status);
        if (!encoding) {
            return usage_status;
        }
    }
    if (!channels_argument("convert", o.channels, true, usage_status)) {
        return usage_status;
    }
    WavStreamReader in;
    if (!open_input(o.input, in)) {
        return file_error;
    }
    if (!encoding) {
        encoding = in.info().encoding;
    }
    const std::size_t channels =
        o.channels != 0 ? static_cast<std::size_t>(o.channels) : in.info().channels;
    // A rate the output cannot state would give a file that no player opens.
    const std::uint32_t rate = in.info().sample_rate;
    const std::uint32_t fastest = fastest_rate(*encoding_kind(*encoding), channels);
    if (rate == 0 || rate > fastest) {
        return fail("cannot write " + o.output + ": " + o.input + " states a sample rate of " +
                        std::to_string(rate) + " Hz, and a " + encoding_name(*encoding) +
                        (channels == 1 ? " mono" : " stereo") + " file states 1 to " +
                        std::to_string(fastest) + " Hz",
                    file_error);
    }
    if (o.rate < 0 || o.rate > fastest || (o.rate == 0 && o.rate_given)) {
        return usage("convert", "--rate takes 1 to " + std::to_string(fastest) + " Hz for a " +
                                    encoding_name(*encoding) +
                                    (channels == 1 ? " mono" : " stereo") + " file, got " +
                                    std::to_string(o.rate));
    }
    const auto to_rate = o.rate != 0 ? static_cast<std::uint32_t>(o.rate) : rate;
    const std::string file = output_file(o.output);
    const bool may_show = progress_may_show(o.quiet);
    WavStatus read_failure;
    std::string resampler_error;
    const int status = run("subsynth", o.output, [&]() -> WavStatus {
        if (!in.info().streamed && to_rate == rate) {
            return copy(in, file, *encoding, channels, may_show, read_failure);
        }
        std::uint64_t frames = in.info().frames;
        FrameSource source;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool(
            in.info().streamed ? std::tmpfile() : nullptr, std::fclose);
        if (in.info().streamed) {
            if (!spool) {
                return {WavError::cannot_create, errno};
            }
            if (WavStatus s = spool_frames(in, spool.get(), frames, read_failure); !s.ok()) {
                return s;
            }
            if (!read_failure.ok()) {
                return {};
            }
            source = spool_source(spool.get(), in.info().channels, channels);
        } else {
            source = reader_source(in, channels, read_failure);
        }
        if (to_rate != rate) {
            source = resampled(source, frames, rate, to_rate, channels, resampler_error);
            if (!source) {
                return {};
            }
            frames = resampled_frames(frames, rate, to_rate);
        }
        return write_source(file, *encoding, channels, to_rate, frames, source, may_show);
    });
    if (!resampler_error.empty()) {
        return fail("cannot resample " + o.input + ": " + resampler_error, file_error);
    }
    if (!read_failure.ok()) {
        return fail("cannot read " + o.input + ": " + failure_reason(read_failure), file_error);
    }
    return status;
}

}  // namespace

Subcommand add_convert(CLI::App& command) {
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* app = command.add_subcommand("convert", "Write a WAV file again in another encoding");
    app->add_option("input", options->input,
                    "The WAV file to read, in any of the kit's encodings; - for standard input");
    app->add_option("output", options->output, "The WAV file to write; - for standard output");
    app->add_option("--encoding", options->encoding,
                    "The input's own when left out; " + encoding_choices());
    add_format_option(*app, options->format);
    app->add_option("--channels", options->channels,
                    "1 or 2; the input's by default. Stereo to mono is (L + R) / 2 for each "
                    "frame, mono to stereo both channels equal");
    app->add_option("--rate", options->rate,
                    "The sample rate to write (Hz), resampled with libsoxr at its very high "
                    "quality; the input's by default")
        ->each([options](const std::string&) { options->rate_given = true; });
    add_quiet_flag(*app, options->quiet);
    app->footer(
        "The sample rate is kept unless --rate names another. A file cut short is converted as far "
        "as it goes, with a\n"
        "line on standard error (from a FIFO or a pipe, whose size cannot be told before,\n"
        "it is a failure). A file that cannot be read or written is exit 1; a wrong\n"
        "argument exit 2; either way nothing is written. Memory stays a few megabytes\n"
        "for any length of file. On a terminal, a conversion of more than about a second\n"
        "shows a progress line on standard error (-q: none).\n"
        "A stream whose header states no size (ffmpeg ... -f wav - | subsynth convert - ...)\n"
        "is read to its end. The kit writes WAV: an output named other than *.wav or\n"
        "*.wave is refused unless --format wav asks for WAV under that name.\n"
        "Examples:\n"
        "  subsynth convert tom.wav tom-ima.wav --encoding ima_adpcm\n"
        "  subsynth convert tom.wav tom-stereo.wav --channels 2\n"
        "  subsynth convert tom-stereo.wav tom-f32.wav --encoding f32 --channels 1");
    return {app, [options] { return convert(*options); }};
}

}  // namespace subsynth::command
