// libsndfile as the peer of the file tests: files read and written through its
// own decoders and encoders, as 16-bit values (`short`) or on its 32-bit
// integer scale (`int`), frames interleaved.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace subsynth::test {

template <class Sample = short>
struct PeerSound {
    SF_INFO info{};
    std::vector<Sample> samples;  // every frame libsndfile decodes, channels interleaved
};

inline sf_count_t peer_readf(SNDFILE* sf, short* out, sf_count_t frames) {
    return sf_readf_short(sf, out, frames);
}
inline sf_count_t peer_readf(SNDFILE* sf, int* out, sf_count_t frames) {
    return sf_readf_int(sf, out, frames);
}
inline sf_count_t peer_writef(SNDFILE* sf, const short* in, sf_count_t frames) {
    return sf_writef_short(sf, in, frames);
}
inline sf_count_t peer_writef(SNDFILE* sf, const int* in, sf_count_t frames) {
    return sf_writef_int(sf, in, frames);
}

// Reads every frame of `file`, which should hold `channels` channels.
template <class Sample = short>
PeerSound<Sample> peer_read(const std::filesystem::path& file, int channels = 1) {
    PeerSound<Sample> sound;
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &sound.info);
    if (sf == nullptr) {
        ADD_FAILURE() << "libsndfile cannot open " << file << ": " << sf_strerror(nullptr);
        return sound;
    }
    EXPECT_EQ(sound.info.channels, channels);
    sound.samples.resize(static_cast<std::size_t>(sound.info.frames * sound.info.channels));
    EXPECT_EQ(peer_readf(sf, sound.samples.data(), sound.info.frames), sound.info.frames);
    sf_close(sf);
    return sound;
}

// What a file written by libsndfile holds besides its samples.
struct PeerLayout {
    int container = SF_FORMAT_WAV;  // SF_FORMAT_WAV or SF_FORMAT_WAVEX
    int channels = 1;
    bool strings = false;  // a title and a comment of odd length, in a LIST chunk
};

// Writes interleaved `samples` as a WAV file in the libsndfile subformat `subformat`.
template <class Sample>
void peer_write(const std::filesystem::path& file, int subformat, int sample_rate,
                const std::vector<Sample>& samples, PeerLayout layout = {}) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = layout.channels;
    info.format = layout.container | subformat;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << "libsndfile cannot create " << file << ": " << sf_strerror(nullptr);
    if (layout.strings) {
        sf_set_string(sf, SF_STR_TITLE, "peer title");
        sf_set_string(sf, SF_STR_COMMENT, "a comment of odd length");
    }
    const auto frames = static_cast<sf_count_t>(samples.size()) / layout.channels;
    EXPECT_EQ(peer_writef(sf, samples.data(), frames), frames);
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
