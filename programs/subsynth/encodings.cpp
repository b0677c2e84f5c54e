// Writing a rendered sound: see programs/subsynth/encodings.hpp.
#include "programs/subsynth/encodings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "programs/subsynth/progress.hpp"
#include "programs/subsynth/resample.hpp"
#include "synth/kinds.hpp"
#include "wavio/stream.hpp"

namespace subsynth::command {
namespace {

// Renders a sound block by block into a WAV file and checks the encoding and channel arguments
// that choose its form. write_rendering() wraps the sound's start functions when a new rate is
// asked for, runs measure() first if a peak is wanted, then write_pass(). Both passes pull their
// blocks through each_block(), which starts the sound afresh, so a start function must give the
// same sound from its first sample each time it is called. One Done counts the frames of both
// passes, while the Loudness of the writing pass decides whether a clipping warning follows.
constexpr std::size_t block_frames = 4096;

// How loud a sound is: its largest |sample| and the samples a writer clips,
// of the finite samples (a NaN or an infinity the writer refuses).
struct Loudness {
    // Both figures build up over successive calls, so one Loudness can take a whole sound, block
    // by block and channel by channel. The samples 0.5, -1.25 and 1.0 give a peak of 1.25 and one
    // clipped sample, since exactly 1.0 still fits.
    double peak = 0.0;
    std::int64_t clipped = 0;
    void measure(std::span<const double> samples) {
        for (const double s : samples) {
            // A NaN or an infinity must not reach the peak, because the scale is later divided by
            // it.
            if (!std::isfinite(s)) continue;
            peak = std::max(peak, std::fabs(s));
            if (s > 1.0 || s < -1.0) ++clipped;
        }
    }
};

// The frames both passes have rendered, for the progress line.
struct Done {
    // Borrowed: the Progress must outlive this object. The count runs on from the measuring pass
    // into the writing pass, so 1000 frames normalised end at 2000, the total that
    // write_rendering() announces.
    Progress& progress;
    std::uint64_t frames = 0;
    void add(std::size_t n) {
        frames += n;
        progress.advance(frames);
    }
};

// The sound's blocks from its first: `each(left, right)` for every block, the
// right channel empty for a mono sound.
template <typename Each>
void each_block(const Rendering& sound, Each each) {
    // One buffer serves the whole sound, so the spans handed to the callback hold their samples
    // only until the next block. The callback may change them in place, and it stops the loop by
    // returning false.
    std::vector<double> left(block_frames);
    if (sound.start_stereo) {
        std::vector<double> right(block_frames);
        const StereoSource source = sound.start_stereo();
        // A source may return fewer frames than it has room for; only 0 ends the sound. If it
        // fills each block it can, 10000 frames arrive as 4096, 4096 and 1808.
        for (std::size_t n = source(left, right); n > 0; n = source(left, right)) {
            if (!each(std::span(left).first(n), std::span(right).first(n))) return;
        }
        return;
    }
    const SoundSource source = sound.start();
    for (std::size_t n = source(left); n > 0; n = source(left)) {
        if (!each(std::span(left).first(n), std::span<double>())) return;
    }
}

// Reads the sound to its end and writes nothing. Progress counts left.size(), that is frames, so a
// stereo sound does not advance twice as fast.
Loudness measure(const Rendering& sound, Done& done) {
    Loudness loud;
    each_block(sound, [&](std::span<double> left, std::span<double> right) {
        loud.measure(left);
        loud.measure(right);
        done.add(left.size());
        return true;
    });
    return loud;
}

// One pass over the sound into the file, each block scaled first when `scale`
// is given (the clamp keeps the last bit of rounding from lifting a peak past
// `peak`; a NaN or an infinity stays as it is, for the writer to refuse).
WavStatus write_pass(const Rendering& sound, std::optional<double> scale, double peak,
                     Encoding encoding, int channels, const std::string& file, Loudness& loud,
                     Done& done) {
    WavStreamWriter out;
    const bool stereo = static_cast<bool>(sound.start_stereo);
    // The frame count goes to the writer before any sample does, so sound.frames must already be
    // the length at the rate being written.
    if (const WavStatus opened =
            out.open(file, encoding, stereo ? 2 : static_cast<std::size_t>(channels),
                     sound.sample_rate, static_cast<std::uint64_t>(sound.frames));
        !opened.ok()) {
        return opened;
    }
    WavStatus wrote;
    each_block(sound, [&](std::span<double> left, std::span<double> right) {
        if (scale) {
            // The list copies the spans, not the samples, so the scaling lands in the block that
            // is written below. For a mono sound the right span is empty and its loop does
            // nothing.
            for (std::span<double> channel : {left, right}) {
                for (double& s : channel) {
                    // With a peak of 0.8 found and 0.5 wanted the scale is 0.625, and a sample of
                    // -0.8 becomes -0.5.
                    if (std::isfinite(s)) s = std::clamp(s * *scale, -peak, peak);
                }
            }
        }
        // Measured after any scaling, so these figures describe the samples handed to the writer.
        loud.measure(left);
        loud.measure(right);
        if (stereo) {
            wrote = out.write(left, right);
        } else {
            // A mono sound wanted in two channels passes the same block as left and right.
            wrote = channels == 1 ? out.write(left) : out.write(left, left);
        }
        // The status lives outside the lambda: returning false only ends the loop, and the reason
        // is read from it afterwards.
        if (!wrote.ok()) return false;
        done.add(left.size());
        return true;
    });
    if (!wrote.ok()) return wrote;
    // Closing can fail too, so its status is the result of a pass whose writes all went well.
    return out.close();
}

}  // namespace

std::vector<std::string> encoding_names() {
    std::vector<std::string> names;
    for (const EncodingKind& kind : encoding_kinds) {
        names.emplace_back(kind.name);
    }
    return names;
}

std::string encoding_choices() {
    std::vector<std::string_view> names;
    for (const EncodingKind& kind : encoding_kinds) {
        names.push_back(kind.name);
    }
    return list_in_words(names, "or") +
           " (or a common alias, in any case: s16, s24, f32, ulaw, ...)";
}

// Sets status only on a refusal, so a caller must look at the returned optional before reading it.
std::optional<Encoding> encoding_argument(const std::string& subcommand, const std::string& text,
                                          int& status) {
    const std::optional<Encoding> encoding = encoding_called(text);
    if (!encoding) {
        std::vector<std::string_view> names;
        for (const EncodingKind& kind : encoding_kinds) {
            names.push_back(kind.name);
        }
        status = usage(subcommand, "no encoding named '" + text + "': the encodings are " +
                                       list_in_words(names, "and") + ", or an alias of one");
    }
    return encoding;
}

bool channels_argument(const std::string& subcommand, int channels, bool may_omit, int& status) {
    // A 0 stands for an option left out and passes only with may_omit; status is then untouched,
    // as for 1 and 2.
    if (channels == 1 || channels == 2 || (may_omit && channels == 0)) {
        return true;
    }
    status = usage(subcommand, "--channels takes 1 or 2, got " + std::to_string(channels));
    return false;
}

namespace {

// A stereo sound at another rate: its frames interleaved for libsoxr and
// parted again after it.
StereoSource resampled_stereo(StereoSource stereo, std::uint64_t frames, std::uint32_t from,
                              std::uint32_t rate) {
    // Shared because std::function needs a copyable callable: the copies use one scratch buffer,
    // which lives as long as the last of them.
    auto parts = std::make_shared<std::vector<double>>();
    FrameSource interleaved = [stereo, parts](std::span<double> out) {
        // The span counts samples of both channels, the return value counts frames: room for 8192
        // samples asks the stereo source for 4096 frames. The scratch buffer holds all of left,
        // then all of right.
        const std::size_t n = out.size() / 2;
        parts->resize(2 * n);
        const std::span<double> left = std::span(*parts).first(n);
        const std::span<double> right = std::span(*parts).subspan(n, n);
        const std::size_t got = stereo(left, right);
        for (std::size_t i = 0; i < got; ++i) {
            // Left 1, 2 and right 3, 4 come out as 1, 3, 2, 4.
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        return got;
    };
    std::string error;
    FrameSource source = resampled(interleaved, frames, from, rate, 2, error);
    // A source has no way to report an error, so an empty function from resampled() becomes an
    // exception here.
    if (!source) throw std::runtime_error("cannot resample: " + error);
    auto both = std::make_shared<std::vector<double>>();
    return [source, both](std::span<double> left, std::span<double> right) {
        both->resize(2 * left.size());
        const std::size_t got = source(*both);
        for (std::size_t i = 0; i < got; ++i) {
            left[i] = (*both)[2 * i];
            right[i] = (*both)[2 * i + 1];
        }
        return got;
    };
}

}  // namespace

int write_rendering(const Rendering& original, std::optional<double> peak, Encoding encoding,
                    int channels, const std::string& output, bool quiet, std::uint32_t rate) {
    Rendering sound = original;
    // Compares the unsigned rate with the int one by value, without the conversion that would turn
    // a negative number into a large positive one.
    if (rate != 0 && std::cmp_not_equal(rate, original.sample_rate)) {
        const auto from = static_cast<std::uint32_t>(original.sample_rate);
        // Both the progress total and the length given to the writer come from this field, so it
        // has to change along with the rate.
        sound.frames = static_cast<std::int64_t>(
            resampled_frames(static_cast<std::uint64_t>(original.frames), from, rate));
        sound.sample_rate = static_cast<int>(rate);
        if (original.start_stereo) {
            // Captures the untouched original by value and builds a new resampler at each call, so
            // the second pass does not continue from where the first one left its source.
            sound.start_stereo = [original, from, rate]() -> StereoSource {
                return resampled_stereo(original.start_stereo(),
                                        static_cast<std::uint64_t>(original.frames), from, rate);
            };
        } else {
            sound.start = [original, from, rate]() -> SoundSource {
                std::string error;
                SoundSource source =
                    resampled(original.start(), static_cast<std::uint64_t>(original.frames), from,
                              rate, 1, error);
                if (!source) throw std::runtime_error("cannot resample: " + error);
                return source;
            };
        }
    }
    Loudness loud;
    const auto passes = static_cast<std::uint64_t>(peak ? 2 : 1);
    Progress progress(passes * static_cast<std::uint64_t>(sound.frames), "render",
                      progress_may_show(quiet));
    Done done{progress};
    const int status = run("subsynth", output, [&] {
        std::optional<double> scale;
        if (peak) {
            // Only the peak is kept from this pass; the outer Loudness is filled by the writing
            // pass alone.
            const double own = measure(sound, done).peak;
            // A peak of 0 would make the division meaningless, so the scale stays empty and the
            // samples are written as they are.
            if (own != 0.0) scale = *peak / own;
        }
        const WavStatus wrote = write_pass(sound, scale, peak.value_or(1.0), encoding, channels,
                                           output_file(output), loud, done);
        // Cleared before run() can print why the write failed.
        progress.finish();
        return wrote;
    });
    progress.finish();
    // A float file keeps what lies beyond full scale: nothing was clipped.
    const EncodingKind* kind = encoding_kind(encoding);
    // With a peak given the samples were already scaled to fit. An encoding without a row in the
    // table counts as one that clips.
    if (status == ok && !peak && loud.clipped > 0 && !(kind != nullptr && kind->floating)) {
        std::array<char, 160> line{};
        std::snprintf(line.data(), line.size(),
                      "warning: %lld of %lld samples lie beyond full scale (peak %.3g) and are "
                      "clipped; --normalize scales the sound to fit",
                      static_cast<long long>(loud.clipped), static_cast<long long>(sound.frames),
                      loud.peak);
        // Passes ok and ignores the result: the warning leaves the exit status as it was.
        fail(line.data(), ok);
    }
    return status;
}

}  // namespace subsynth::command
