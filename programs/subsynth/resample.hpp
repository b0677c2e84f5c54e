// Changing the sample rate of a sound as it streams: libsoxr (Debian's
// libsoxr) at its very high quality setting (SOXR_VHQ), on doubles, so that
// nothing is clipped or rounded to a format on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace subsynth::command {

// Fills the next frames of a sound into the array it is given, `channels`
// values a frame, interleaved, and returns how many frames it wrote: as many
// as the array holds until the sound ends, then fewer, then 0.
using FrameSource = std::function<std::size_t(std::span<double>)>;

// The frames a sound of `frames` frames at `from` Hz has at `to` Hz:
// frames * to / from, rounded to the nearest (halves up), in exact integer
// arithmetic.
//   from, to  in: Hz, above 0.
//   Returns:  the count.
[[nodiscard]] std::uint64_t resampled_frames(std::uint64_t frames, std::uint32_t from,
                                             std::uint32_t to);

// A FrameSource at another rate: the frames of `source` at `from` Hz
// resampled to `to` Hz, exactly resampled_frames(frames, from, to) of them
// (libsoxr's output once flushed, cut to that count or completed with
// silence, which differs from its own count by a frame or so at most).
//   source    in: the sound at `from` Hz, `channels` values a frame; it is
//             read to its end.
//   frames    in: the frames `source` delivers.
//   channels  in: 1 or 2.
//   error     out: libsoxr's reason when it cannot be set up; empty otherwise.
//   Returns:  the source at `to` Hz; an empty function after an error.
//   Owns:     the libsoxr resampler and a few blocks of frames, freed with the
//             last copy of the returned function.
[[nodiscard]] FrameSource resampled(FrameSource source, std::uint64_t frames, std::uint32_t from,
                                    std::uint32_t to, std::size_t channels, std::string& error);

}  // namespace subsynth::command
