// Writing a rendered sound: see programs/subsynth/encodings.hpp.
#include "programs/subsynth/encodings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "programs/subsynth/progress.hpp"
#include "synth/kinds.hpp"
#include "wavio/stream.hpp"

namespace subsynth::command {
namespace {

constexpr std::size_t block_frames = 4096;

// How loud a sound is: its largest |sample| and the samples a writer clips.
struct Loudness {
    double peak = 0.0;
    std::int64_t clipped = 0;
    void measure(std::span<const double> samples) {
        for (const double s : samples) {
            peak = std::max(peak, std::fabs(s));
            if (s > 1.0 || s < -1.0) ++clipped;
        }
    }
};

// The frames both passes have rendered, for the progress line.
struct Done {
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
    std::vector<double> left(block_frames);
    if (sound.start_stereo) {
        std::vector<double> right(block_frames);
        const StereoSource source = sound.start_stereo();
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
// `peak`).
WavStatus write_pass(const Rendering& sound, std::optional<double> scale, double peak,
                     Encoding encoding, int channels, const std::string& file, Loudness& loud,
                     Done& done) {
    WavStreamWriter out;
    const bool stereo = static_cast<bool>(sound.start_stereo);
    if (const WavStatus opened =
            out.open(file, encoding, stereo ? 2 : static_cast<std::size_t>(channels),
                     sound.sample_rate, static_cast<std::uint64_t>(sound.frames));
        !opened.ok()) {
        return opened;
    }
    WavStatus wrote;
    each_block(sound, [&](std::span<double> left, std::span<double> right) {
        if (scale) {
            for (double& s : left) s = std::clamp(s * *scale, -peak, peak);
            for (double& s : right) s = std::clamp(s * *scale, -peak, peak);
        }
        loud.measure(left);
        loud.measure(right);
        if (stereo) {
            wrote = out.write(left, right);
        } else {
            wrote = channels == 1 ? out.write(left) : out.write(left, left);
        }
        if (!wrote.ok()) return false;
        done.add(left.size());
        return true;
    });
    if (!wrote.ok()) return wrote;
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
    return list_in_words(names, "or");
}

int write_rendering(const Rendering& sound, std::optional<double> peak, Encoding encoding,
                    int channels, const std::string& output, bool quiet) {
    Loudness loud;
    const auto passes = static_cast<std::uint64_t>(peak ? 2 : 1);
    Progress progress(passes * static_cast<std::uint64_t>(sound.frames), "render",
                      progress_may_show(quiet));
    Done done{progress};
    const int status = run("subsynth", output, [&] {
        std::optional<double> scale;
        if (peak) {
            const double own = measure(sound, done).peak;
            if (own != 0.0) scale = *peak / own;
        }
        const WavStatus wrote = write_pass(sound, scale, peak.value_or(1.0), encoding, channels,
                                           output_file(output), loud, done);
        // Cleared before run() can print why the write failed.
        progress.finish();
        return wrote;
    });
    progress.finish();
    if (status == ok && !peak && loud.clipped > 0) {
        std::array<char, 160> line{};
        std::snprintf(line.data(), line.size(),
                      "warning: %lld of %lld samples lie beyond full scale (peak %.3g) and are "
                      "clipped; --normalize scales the sound to fit",
                      static_cast<long long>(loud.clipped), static_cast<long long>(sound.frames),
                      loud.peak);
        fail(line.data(), ok);
    }
    return status;
}

}  // namespace subsynth::command
