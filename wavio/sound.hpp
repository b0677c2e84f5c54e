// Sound records: the in-memory form in which every reader, writer and program
// passes sound.
//
// Sample values are doubles with -1.0 and +1.0 at the two ends of full scale.
// Nothing in a record limits them: the writers clip whatever lies beyond full
// scale when they quantise.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstdint>
#include <vector>

namespace subsynth {

// One channel of sound.
//
// `length` is the number of samples and is never negative; a writer reports a
// record whose `samples` holds fewer than `length` values as invalid. A reader
// replaces `samples` with an array of exactly `length` values.
struct MonoSound {
    std::int32_t sample_rate = 0;      // samples per second
    std::int32_t bits_per_sample = 0;  // bits per sample as stated in a WAV header
    std::int32_t length = 0;           // number of samples
    std::vector<double> samples;       // `length` sample values
};

// Two channels of sound; `length` counts frames (one sample of each channel).
struct StereoSound {
    std::int32_t sample_rate = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t length = 0;
    std::vector<double> left;   // `length` values of the left channel
    std::vector<double> right;  // `length` values of the right channel
};

}  // namespace subsynth
