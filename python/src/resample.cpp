// A whole sound at another sample rate, for subsynth.batch: the command's
// libsoxr resampler (programs/subsynth/resample.hpp), fed in the runs the
// command feeds it, so that the frames are those `subsynth render --rate`
// writes, to the last bit.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common.hpp"
#include "programs/subsynth/resample.hpp"

namespace subsynth::python {
namespace {

// The frames of one call to the resampled source, as the command's writer
// asks for them (programs/subsynth/encodings.cpp).
constexpr std::size_t block_frames = 4096;

// The fastest rate the command writes (render --rate): a 16-bit PCM header's
// byte rate stays below 2^31 at it.
constexpr long long fastest_rate = 0x7FFFFFFF / (64 * 2);

// The most frames a record holds.
constexpr std::uint64_t most_frames = 0x7FFFFFFF;

// `samples` at `to` Hz: (frames,) for one channel or (frames, 2) interleaved
// (a C-ordered array), returned in the same layout, resampled_frames(frames,
// from, to) frames.
py::array_t<double> resample(const InArray& samples, long long from, long long to) {
    if (samples.ndim() != 1 && !(samples.ndim() == 2 && samples.shape(1) == 2)) {
        raise_value_error("resample takes (frames,) or (frames, 2) samples");
    }
    if (from < 1 || from > fastest_rate || to < 1 || to > fastest_rate) {
        raise_value_error("resample takes rates of 1 to " + std::to_string(fastest_rate) +
                          " Hz, got " + std::to_string(from) + " and " + std::to_string(to));
    }
    const std::size_t channels = samples.ndim() == 1 ? 1 : 2;
    const auto frames = static_cast<std::uint64_t>(samples.shape(0));
    const std::uint64_t made = command::resampled_frames(frames, static_cast<std::uint32_t>(from),
                                                         static_cast<std::uint32_t>(to));
    if (made > most_frames) {
        raise_value_error("the sound at " + std::to_string(to) + " Hz would hold " +
                          std::to_string(made) + " frames, more than a record holds");
    }
    std::vector<double> out(static_cast<std::size_t>(made) * channels);
    std::string error;
    {
        const py::gil_scoped_release unlocked;
        const std::span<const double> in = view(samples);
        std::size_t read = 0;  // values handed to the resampler
        command::FrameSource source = [in, &read, channels](std::span<double> run) {
            const std::size_t n = std::min(run.size(), in.size() - read) / channels;
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(read), n * channels, run.begin());
            read += n * channels;
            return n;
        };
        const command::FrameSource resampled =
            command::resampled(source, frames, static_cast<std::uint32_t>(from),
                               static_cast<std::uint32_t>(to), channels, error);
        for (std::size_t done = 0; resampled && done < out.size();) {
            const std::size_t want = std::min(block_frames * channels, out.size() - done);
            const std::size_t got = resampled(std::span(out).subspan(done, want));
            if (got == 0) break;
            done += got * channels;
        }
    }
    if (!error.empty()) {
        raise_value_error("cannot resample: " + error);
    }
    if (channels == 1) {
        return owned_array(std::move(out));
    }
    auto* owned = new std::vector<double>(std::move(out));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>({static_cast<std::size_t>(made), std::size_t{2}},
                               {2 * sizeof(double), sizeof(double)}, owned->data(), owner);
}

}  // namespace

void add_resample(py::module_& m) {
    m.def("_resample", &resample, py::arg("samples"), py::arg("from_rate"), py::arg("to_rate"));
}

}  // namespace subsynth::python
