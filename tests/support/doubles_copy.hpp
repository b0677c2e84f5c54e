// A copy of one stream into another through doubles, written out for the
// checks of copy_frames (wavio/stream.hpp): runs of 4096 frames read, two
// channels mixed as (L + R) / 2, one spread to both, each run handed to
// write(), and the copy ended where a read gives no samples or ends the data
// short of what the writer still expects.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "wavio/stream.hpp"

namespace subsynth::test {

// Copies the rest of `in` into `out`, a writer of `to` channels.
inline CopyStatus copy_through_doubles(WavStreamReader& in, WavStreamWriter& out, std::size_t to) {
    std::vector<std::vector<double>> run(3, std::vector<double>(4096));
    const std::size_t from = in.info().channels;
    CopyStatus status;
    while (!in.at_end()) {
        std::size_t n = 0;
        status.read = from == 1 ? in.read(run[0], n) : in.read(run[0], run[1], n);
        if (!status.read.has_samples() ||
            (status.read.error == WavError::truncated && n < out.frames_left())) {
            return status;
        }
        const std::span<const double> left = std::span(run[0]).first(n);
        const std::span<const double> right = std::span(run[from == 1 ? 0 : 1]).first(n);
        if (to == 2) {
            status.write = out.write(left, right);
        } else if (from == 1) {
            status.write = out.write(left);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                run[2][i] = (left[i] + right[i]) / 2;
            }
            status.write = out.write(std::span(run[2]).first(n));
        }
        if (!status.write.ok()) {
            return status;
        }
    }
    return status;
}

}  // namespace subsynth::test
