// A voice added into the two channels of a mix at one pair of factors, the
// place of a voice that does not pan itself: the song's mix
// (synth/song_stream.cpp) and the live engine's (synth/live.cpp) alike.
#pragma once

#include <cstddef>
#include <span>

namespace subsynth::detail {

// Adds a voice's samples into both channels from `offset` on at one pair of
// factors: left[offset + n] = l * voice[n] + left[offset + n], right alike.
//   left, right  in/out: the channels, each at least offset + voice.size().
//   voice        in: the samples.
//   offset       in: the first sample of the channels written.
//   l, r         in: the factors of the voice's place (pan_gains()).
inline void mix_at_factors(std::span<double> left, std::span<double> right,
                           std::span<const double> voice, std::size_t offset, double l, double r) {
    for (std::size_t n = 0; n < voice.size(); ++n) {
        left[offset + n] = l * voice[n] + left[offset + n];
        right[offset + n] = r * voice[n] + right[offset + n];
    }
}

}  // namespace subsynth::detail
