// The one encoding path: a header stating a count given in advance, then the
// frames in whatever runs the caller hands over, strictly forward. The record
// writers and the public stream writer (wavio/stream.hpp) are both built on it.
// Internal to the library.
//
// Whole units are encoded straight from the caller's arrays into the output
// buffer; the frames of a unit not yet complete (IMA ADPCM: fewer than 505)
// wait in one unit of memory. Since every unit depends only on its own frames
// and on the step index the unit before left, the bytes do not depend on how
// the frames were divided into runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "wavio/detail/codec.hpp"
#include "wavio/detail/file_io.hpp"
#include "wavio/detail/format.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// The header of `frames` frames of `channels` channels at `sample_rate` (Hz)
// in the encoding of `codec`, with its data size and "fact" count.
//   rf64     in: whether data beyond what a RIFF size states is written as an
//            RF64 file (the streams); otherwise it is too_large (the records).
//   Returns: none, or too_large when a size or the count does not fit its 32
//            bits and no RF64 file may be written, or the data would pass
//            what 64 bits count.
[[nodiscard]] WavStatus plan_write(const Codec& codec, std::int32_t sample_rate,
                                   std::size_t channels, std::uint64_t frames,
                                   riff::WaveHeader& header, bool rf64 = false);

class StreamWriter {
public:
    // Opens the output (wavio/detail/atomic_output.hpp) and writes the header,
    // an RF64 one where `rf64` allows it and the data needs it (plan_write).
    //   Returns: none; channel_mismatch for a channel count other than 1 and
    //            2; too_large (see plan_write); cannot_create; out_of_memory.
    //            After a refusal nothing has been created.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name, Encoding encoding,
                                 std::size_t channels, std::int32_t sample_rate,
                                 std::uint64_t frames, bool rf64 = false);

    // Encodes the next frames: every span (one per channel) of one length.
    //   Returns: none; channel_mismatch (nothing taken) for spans that are not
    //            one per channel of one length; frame_count_mismatch when they
    //            go beyond the declared count (nothing taken, and the output is
    //            abandoned at close); non_finite for a sample the encoding
    //            does not hold (Codec::sample_bound): the frames of the runs
    //            before its own may have gone out, none after, and the output
    //            is abandoned at close; write_failed as soon as a write failed;
    //            past_end when the writer is not open.
    [[nodiscard]] WavStatus write(ChannelViews frames);

    // Room in the output for the next `frames` frames of an encoding of one
    // frame per unit, which the caller fills with their codes, laid out as the
    // file holds them, before its next call to the writer.
    //   frames   in: at most riff::FileWriter::capacity / format().block_align.
    //   room     out: frames * format().block_align bytes; empty on a refusal.
    //   Returns: as write(): none; frame_count_mismatch when the frames go
    //            beyond the declared count (no room given); write_failed as
    //            soon as a write failed; past_end when the writer is not open.
    [[nodiscard]] WavStatus write_codes(std::size_t frames, std::span<std::uint8_t>& room);

    // Completes the last unit with silence, adds the pad byte of an odd data
    // size and commits the output.
    //   Returns: the status of the whole write: none; frame_count_mismatch when
    //            fewer frames than declared came, or more were offered; the
    //            first write failure. On any of these the output is abandoned
    //            (a replaced file stays as it was; a stream or a device keeps
    //            the header and what was flushed to it before, less than the
    //            header states). past_end when the writer is not open.
    [[nodiscard]] WavStatus close();

    // The frames still to come before the declared count is reached.
    [[nodiscard]] std::uint64_t frames_left() const { return left_; }
    // What the open writer writes: its steps, channels and "fmt " body.
    [[nodiscard]] const Codec& codec() const { return *codec_; }
    [[nodiscard]] std::size_t channels() const { return channels_; }
    [[nodiscard]] const riff::WaveFormat& format() const { return header_.format; }

private:
    WavStatus take(std::uint64_t frames);
    bool encode_units(ChannelViews frames);
    std::size_t take_pending(ChannelViews frames);

    const Codec* codec_ = nullptr;
    std::optional<riff::FileWriter> out_;
    riff::WaveHeader header_;
    std::size_t channels_ = 0;
    std::uint64_t left_ = 0;
    EncodeState state_;
    std::vector<double> pending_;    // a unit not yet complete, channel c at c * unit_frames
    std::size_t pending_count_ = 0;  // frames in `pending_`
    WavStatus failed_;               // the first failure, kept for close()
};

}  // namespace subsynth::codec
