// libsndfile as the peer of the file tests: mono files read and written as
// 16-bit values through its own decoders and encoders.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace subsynth::test {

struct PeerSound {
    SF_INFO info{};
    std::vector<short> samples;  // every frame libsndfile decodes
};

inline PeerSound peer_read(const std::filesystem::path& file) {
    PeerSound sound;
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &sound.info);
    if (sf == nullptr) {
        ADD_FAILURE() << "libsndfile cannot open " << file << ": " << sf_strerror(nullptr);
        return sound;
    }
    EXPECT_EQ(sound.info.channels, 1);
    sound.samples.resize(static_cast<std::size_t>(sound.info.frames));
    EXPECT_EQ(sf_read_short(sf, sound.samples.data(), sound.info.frames), sound.info.frames);
    sf_close(sf);
    return sound;
}

// Writes `samples` as a mono WAV file in the libsndfile subformat `subformat`.
inline void peer_write(const std::filesystem::path& file, int subformat, int sample_rate,
                       const std::vector<short>& samples) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << "libsndfile cannot create " << file << ": " << sf_strerror(nullptr);
    const auto n = static_cast<sf_count_t>(samples.size());
    EXPECT_EQ(sf_write_short(sf, samples.data(), n), n);
    EXPECT_EQ(sf_close(sf), 0);
}

// A record's samples as the 16-bit values they decode from.
inline std::vector<short> as_pcm16(const std::vector<double>& samples) {
    std::vector<short> values;
    values.reserve(samples.size());
    for (const double s : samples) values.push_back(static_cast<short>(s * 32768));
    return values;
}

}  // namespace subsynth::test
