// The read side of the codecs whose frames are one fixed-width sample per
// channel, interleaved (linear PCM of every width, IEEE float): the plan of a
// read and the decoding into one array per channel, each sample by
// Format::decode (Format::width bytes to a double).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavio/detail/codec.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// Frames as the reader's own layout has them, from the data size: the
// header's channel count and block align are not consulted, nor a float
// file's "fact" count, which every peer writes equal to the frames the data
// holds. The record keeps the bits field's two bytes as the signed 16-bit
// value they form (65535 reads back as -1), so that no header gives a bit
// count beyond what a header can state.
template <class Format>
WavStatus plan_interleaved_read(const riff::WaveHeader& header, std::size_t channels,
                                ReadPlan& plan) {
    plan.unit_bytes = Format::width * channels;
    plan.stated = header.data_size / plan.unit_bytes;
    plan.wanted = plan.stated;
    plan.bits_per_sample = static_cast<std::int16_t>(header.format.bits_per_sample);
    return {};
}

// The channel count is a template argument, so that the stride of the
// interleaved frames is a constant in the decoding loop.
template <class Format, std::size_t Channels>
void decode_frames(const std::uint8_t* bytes, std::size_t count, ChannelSpans channels) {
    constexpr std::size_t frame_bytes = Format::width * Channels;
    for (std::size_t c = 0; c < Channels; ++c) {
        const std::uint8_t* first = bytes + c * Format::width;
        double* out = channels[c].data();
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = Format::decode(first + i * frame_bytes);
        }
    }
}

// A codec's decode step for these formats, mono or stereo.
template <class Format>
WavStatus decode_interleaved(const ReadPlan& /*plan*/, const std::uint8_t* bytes,
                             std::size_t frames, ChannelSpans channels) {
    if (channels.size() == 1) {
        decode_frames<Format, 1>(bytes, frames, channels);
    } else {
        decode_frames<Format, 2>(bytes, frames, channels);
    }
    return {};
}

}  // namespace subsynth::codec
