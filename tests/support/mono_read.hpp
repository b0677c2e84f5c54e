// The check of a mono codec reader on a file image built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth::test {

using MonoReader = WavStatus (*)(MonoSound&, const std::filesystem::path&);

// `read` on the file `image` gives `error` and, when it delivers samples
// (none or truncated), exactly `samples` at `sample_rate` with 16 bits per
// sample; after any other error an empty record.
inline void expect_mono_read(MonoReader read, const std::vector<std::uint8_t>& image,
                             WavError error, const std::vector<double>& samples,
                             std::int32_t sample_rate) {
    TempDir dir;
    write_bytes(dir / "image.wav", image);
    MonoSound sound{1, 2, 3, {4.0}};
    EXPECT_EQ(read(sound, dir / "image.wav").error, error);
    const bool delivered = error == WavError::none || error == WavError::truncated;
    EXPECT_EQ(sound.samples, delivered ? samples : std::vector<double>{});
    EXPECT_EQ(sound.length, delivered ? static_cast<std::int32_t>(samples.size()) : 0);
    EXPECT_EQ(sound.sample_rate, delivered ? sample_rate : 0);
    EXPECT_EQ(sound.bits_per_sample, delivered ? 16 : 0);
}

}  // namespace subsynth::test
