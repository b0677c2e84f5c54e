// The steps that make an encoding: how it reads a header, decodes a run of
// bytes into samples, states its own header, and encodes samples into bytes.
// The record layer (wavio/detail/record.hpp) drives them; each encoding's file
// (pcm.cpp, wide.cpp, mulaw.cpp, alaw.cpp, ima_adpcm.cpp) defines them. Internal to the
// library.
//
// The sample data is a sequence of units of equal size: a frame (PCM, G.711) or
// a block of frames (IMA ADPCM). Both directions work a whole number of units
// at a time, so a step never sees part of a unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "wavio/detail/format.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// A record has one or two channels.
inline constexpr std::size_t max_channels = 2;

// The frames that `units` units of `unit_frames` frames each hold; where the
// product passes what 64 bits count (a header's sizes can state that many
// blocks of IMA ADPCM), the most they count, which no file holds: a read then
// takes what the data holds.
[[nodiscard]] constexpr std::uint64_t frames_in(std::uint64_t units, std::uint64_t unit_frames) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return unit_frames != 0 && units > most / unit_frames ? most : units * unit_frames;
}

// The arrays a read fills, one span per channel, all of one length.
using ChannelSpans = std::span<const std::span<double>>;
// The samples of a record being written, one span per channel, all of one length.
using ChannelViews = std::span<const std::span<const double>>;

// How a reader walks one file's sample data, as its encoding reads the header.
struct ReadPlan {
    std::size_t unit_bytes = 1;        // bytes of one unit
    std::uint64_t unit_frames = 1;     // frames one unit holds
    std::uint64_t stated = 0;          // frames the header states
    std::uint64_t wanted = 0;          // frames to decode: `stated` cut to the data chunk (64 bits:
                                       // a stream reads beyond what a record can count)
    std::int32_t bits_per_sample = 0;  // what the record then states
};

// What an encoder carries from one run of units to the next.
struct EncodeState {
    // IMA ADPCM: each channel's step index runs on across blocks.
    std::array<std::int32_t, max_channels> step_index{};
};

struct Codec {
    // From the header and the record's channel count: the plan of the read, or
    // the error (format_too_short, bad_block_layout) that refuses the layout.
    WavStatus (*plan_read)(const riff::WaveHeader& header, std::size_t channels, ReadPlan& plan);
    // Decodes the first `frames` frames of the whole units at `bytes` (as many
    // units as those frames touch) into the first `frames` values of each
    // channel's span. Returns none, or the error (bad_step_index) that makes
    // the file undecodable; the spans then hold no meaningful values.
    WavStatus (*decode)(const ReadPlan& plan, const std::uint8_t* bytes, std::size_t frames,
                        ChannelSpans channels);

    // Frames in one unit of the written data; its bytes are the format's block align.
    std::uint64_t unit_frames = 1;
    // Whether the written header has a "fact" chunk holding the record's length.
    bool writes_fact = false;
    // The "fmt " body a writer states for a record of `sample_rate` (Hz) and
    // `channels` channels.
    riff::WaveFormat (*format)(std::int32_t sample_rate, std::size_t channels);
    // Encodes the frames of `channels` into `out`, which holds exactly the
    // units they take; a last unit that the frames do not fill is completed
    // with silence. Returns whether the file holds every sample: false for a
    // NaN or an infinity, and in a 32-bit float file for a double that rounds
    // to an infinity, which no writer turns into a sample; the bytes then
    // hold no meaningful values and are not written.
    bool (*encode)(EncodeState& state, ChannelViews channels, std::span<std::uint8_t> out);
};

// The steps of each encoding, defined in the encoding's own file.
extern const Codec pcm8_codec;
extern const Codec pcm16_codec;
extern const Codec mulaw_codec;
extern const Codec alaw_codec;
extern const Codec ima_adpcm_codec;
extern const Codec pcm24_codec;
extern const Codec pcm32_codec;
extern const Codec float32_codec;
extern const Codec float64_codec;

// The steps of `encoding`.
//   encoding  in: one of the Encoding values.
//   Returns:  the codec; it lives as long as the program.
[[nodiscard]] const Codec& codec_of(Encoding encoding);

}  // namespace subsynth::codec
