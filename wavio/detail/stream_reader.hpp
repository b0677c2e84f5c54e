// The one decoding path: a file's sample data read a block at a time and
// decoded into whatever arrays the caller gives, as many frames at a time as it
// asks for. The record readers and the public stream reader (wavio/stream.hpp)
// are both built on it. Internal to the library.
//
// Memory is fixed when the file is opened: one block of raw units (64 KiB, or
// one unit where a unit is larger) and, for encodings whose unit holds several
// frames (IMA ADPCM), one decoded unit, from which a request smaller than a
// unit is served. Nothing grows with the file.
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

class StreamReader {
public:
    // Opens the file, walks its chunks, checks that they state `encoding`
    // with `channels` channels (1 or 2) and plans to decode the data, as the
    // record reader of that encoding and layout does.
    //   Returns: none, or the chunk walk's errors, wrong_encoding, the plan's
    //            errors (see wavio/wav.hpp), out_of_memory for the buffers.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name, Encoding encoding,
                                 std::size_t channels);
    // The two halves of open(), for a caller that chooses the encoding from
    // the header: the chunk walk, then the plan. Each is called once, in order.
    [[nodiscard]] WavStatus open_file(const std::filesystem::path& file_name);
    [[nodiscard]] WavStatus plan(Encoding encoding, std::size_t channels);

    // Decodes the next frames into the first values of each span (one per
    // channel): as many as the shortest span takes, fewer at the end.
    //   frames   out: the frames delivered.
    //   Returns: none, more to come or the last frame delivered without loss;
    //            truncated: the data ended before the frames its header states
    //            (reported once, by the read that reaches the end, with the
    //            frames before it); read_failed the same way for a read error;
    //            bad_step_index with `frames` 0: the rest of the file cannot be
    //            decoded; past_end: the end was reported before, or the reader
    //            is not open. After anything but none, at_end() is true.
    [[nodiscard]] WavStatus read(ChannelSpans out, std::size_t& frames);

    // The next frames as the file holds them, undecoded, for a caller that
    // maps the codes itself; only for an encoding of one frame per unit
    // (plan().unit_frames 1), whose frames are plan().unit_bytes bytes each.
    //   want     in: the most frames to take.
    //   codes    out: the first byte of the frames, inside the reader's block:
    //            valid until the next call.
    //   frames   out: the frames there: at most `want` and what the block
    //            holds, so fewer may come before the end.
    //   Returns: as read(), the end reported once, with the last frames.
    [[nodiscard]] WavStatus read_codes(std::size_t want, const std::uint8_t*& codes,
                                       std::size_t& frames);

    // Tells whether the end has been reported (or the reader is not open).
    [[nodiscard]] bool at_end() const { return reported_; }
    // The frames a whole read delivers, as far as the header and the file's
    // size tell before any sample is read: the plan's count cut to the whole
    // units the file holds; for a FIFO or a pipe the header's count.
    [[nodiscard]] std::uint64_t frames_present() const { return present_; }
    // Tells whether the file's size is known (a regular file), so that
    // frames_present() is cut to it.
    [[nodiscard]] bool sized() const { return in_.sized(); }
    // The bytes of sample data present after open_file(): the stated size,
    // cut to the rest of a file whose size can be told.
    [[nodiscard]] std::uint64_t data_bytes() const;
    [[nodiscard]] const riff::WaveHeader& header() const { return header_; }
    [[nodiscard]] const ReadPlan& plan() const { return plan_; }
    // The steps of the planned encoding; only after plan().
    [[nodiscard]] const Codec& codec() const { return *codec_; }

private:
    bool refill();
    WavStatus finish();
    void decode_run(ChannelSpans out, std::size_t& frames, std::size_t want, WavStatus& status);
    std::size_t take_decoded(ChannelSpans out, std::size_t at, std::size_t want);
    [[nodiscard]] bool drained() const;

    const Codec* codec_ = nullptr;
    riff::FileReader in_;
    riff::WaveHeader header_;
    ReadPlan plan_;
    std::size_t channels_ = 0;
    std::uint64_t present_ = 0;
    std::vector<std::uint8_t> block_;  // raw whole units read from the file
    std::size_t block_at_ = 0;         // next unread byte of `block_`
    std::size_t block_end_ = 0;        // end of the whole units in `block_`
    std::uint64_t units_left_ = 0;     // units still to be read from the file
    std::uint64_t frames_left_ = 0;    // frames still to be decoded
    std::vector<double> unit_;         // one decoded unit, channel c at c * unit_frames
    std::size_t unit_at_ = 0;          // next undelivered frame of `unit_`
    std::size_t unit_end_ = 0;         // frames decoded into `unit_`
    std::optional<WavStatus> end_;     // how the data ends, once that is known
    bool reported_ = true;             // no reader open, or its end reported
};

}  // namespace subsynth::codec
