// The signal every benchmark works on: 60 seconds at 44100 Hz of a filtered,
// enveloped chord with a little noise, computed once and identically on every
// run, so that all encoders see the same spread of codes.
#pragma once

#include <cstddef>
#include <vector>

#include "wavio/sound.hpp"

namespace subsynth::bench {

inline constexpr int sample_rate = 44100;
inline constexpr std::size_t length = 60 * 44100;  // 2,646,000 samples per channel

// The mono workload, with 16 bits per sample stated.
[[nodiscard]] const MonoSound& mono_signal();
// The stereo workload: two voicings of the chord, one per channel.
[[nodiscard]] const StereoSound& stereo_signal();
// The stereo workload interleaved frame by frame, left first, as libsndfile takes it.
[[nodiscard]] const std::vector<double>& stereo_interleaved();

}  // namespace subsynth::bench
