// Streams: WAV files of any length read and written a run of frames at a time,
// in memory that does not grow with the file.
//
// A WavStreamReader opens a file, tells what it holds (the probe's WavInfo,
// wavio/probe.hpp) and decodes the next frames into arrays the caller gives:
// one for a mono file, two (left, right) for a stereo one. A WavStreamWriter is
// told the encoding, the channels, the sample rate and the number of frames
// when it is opened, writes the header at once and then the frames in whatever
// runs it is handed, strictly forward: no seek, no size patched afterwards, so
// that a FIFO, a pipe or /dev/stdout takes a file as a regular file does.
//
// The record readers and writers (wavio/wav.hpp) are built on these streams:
// the samples, the bytes and the statuses are the same, whatever the size of
// the runs. Frame counts are 64-bit: a stream reads files beyond the 2^31 - 1
// frames a record can count.
//
// Memory: a reader holds one block of raw file bytes (64 KiB, or one IMA ADPCM
// block where that is larger) and, for IMA ADPCM, one decoded block; a writer
// holds one 64 KiB output buffer and, for IMA ADPCM, the frames of one block.
// Both are allocated when the stream is opened.
//
// Example: copying any of the kit's files into IMA ADPCM, a mono file, 4096
// frames at a time:
//
//     WavStreamReader in;
//     WavStreamWriter out;
//     if (!in.open("in.wav").has_samples()) ...
//     if (!out.open("out.wav", Encoding::ima_adpcm, 1, in.info().sample_rate,
//                   in.info().frames).ok()) ...
//     std::vector<double> block(4096);
//     while (!in.at_end()) {
//         std::size_t frames = 0;
//         if (!in.read(block, frames).has_samples()) ...
//         if (!out.write(std::span(block).first(frames)).ok()) ...
//     }
//     if (!out.close().ok()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "wavio/encoding.hpp"
#include "wavio/probe.hpp"
#include "wavio/status.hpp"

namespace subsynth {

namespace codec {
class StreamReader;
class StreamWriter;
}  // namespace codec

class WavStreamReader;
class WavStreamWriter;

// How a copy of one stream into another ended (copy_frames, below).
struct CopyStatus {
    WavStatus read;   // the last read's status
    WavStatus write;  // the first write that failed, or none
    friend bool operator==(const CopyStatus&, const CopyStatus&) = default;
};

// Told how far a copy has gone (copy_frames, below): called with the frames
// the copy has written so far, after each run it writes. Empty: nobody is told.
using CopyProgress = std::function<void(std::uint64_t frames_done)>;

// Reads a WAV file of the kit's encodings a run of frames at a time.
class WavStreamReader {
public:
    WavStreamReader();
    WavStreamReader(WavStreamReader&&) noexcept;
    WavStreamReader& operator=(WavStreamReader&&) noexcept;
    ~WavStreamReader();

    // Opens a file and reads the chunks in front of its samples.
    //   file_name  in: the file; a FIFO or a pipe is read as it arrives.
    //   Owns:      the file stays open until close(), another open() or the
    //              end of the reader.
    //   Returns:   none; truncated when the file's size shows fewer frames
    //              than its header states (`info().frames` counts those
    //              present; the reads then deliver them and report truncated
    //              again at the end). The probe's errors (wavio/probe.hpp);
    //              unsupported_encoding for a file of another encoding (info()
    //              still tells what it holds); channel_mismatch for a file of
    //              neither one nor two channels; out_of_memory for the block
    //              buffers. After any status but none and truncated the reader
    //              is not open: read() gives past_end.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name);

    // What the open file holds, as probe_wav() tells it; empty when nothing is
    // open. `frames` is what the reads deliver in all (for a FIFO or a pipe
    // the header's count: fewer may come); 0 for a FIFO or a pipe whose
    // header states no size (`streamed`), whose reads run to the end of the
    // input, which only they tell.
    [[nodiscard]] const WavInfo& info() const { return info_; }

    // Decodes the next frames of a mono file into `samples`, or of a stereo
    // file into `left` and `right`.
    //   samples, left, right  out: the first `frames` values are replaced by
    //              the samples, within [-1.0, +1.0) (a float file's as it holds
    //              them, whatever their value); the rest are left alone.
    //              Any size, 0 included; a stereo read takes as many frames as
    //              the shorter of the two holds.
    //   frames     out: the frames delivered: as many as the arrays hold, fewer
    //              only at the end of the data.
    //   Returns:   none: `frames` delivered, and either more remain or the
    //              last frame came as the header states. truncated: the data
    //              ended before the frames its header states; read_failed (with
    //              errno): the system refused. Both come once, with the frames
    //              that were there before the end. bad_step_index: an IMA ADPCM
    //              block cannot be decoded; `frames` is 0 and nothing more is
    //              read. past_end: the end was reported before (or nothing is
    //              open); `frames` is 0. channel_mismatch: the call's channels
    //              are not the file's; nothing is read. After truncated,
    //              read_failed, bad_step_index or a none that delivered the last
    //              frame, at_end() is true.
    //   Limits:    reads the file only as far as the frames asked for need.
    [[nodiscard]] WavStatus read(std::span<double> samples, std::size_t& frames);
    [[nodiscard]] WavStatus read(std::span<double> left, std::span<double> right,
                                 std::size_t& frames);

    // Tells whether the end of the data was reported by a read (or nothing is
    // open): the loop condition of a reader that takes a file whole.
    //   Returns: true once a read reported the end, or when nothing is open.
    [[nodiscard]] bool at_end() const;

    // Closes the file; the reader can be opened again. Does nothing when
    // nothing is open.
    void close();

private:
    friend CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out,
                                  const CopyProgress& progress);
    WavStatus read_channels(std::span<const std::span<double>> channels, std::size_t& frames);

    std::unique_ptr<codec::StreamReader> stream_;
    WavInfo info_;
};

// Writes a WAV file of the kit's encodings a run of frames at a time.
class WavStreamWriter {
public:
    WavStreamWriter();
    WavStreamWriter(WavStreamWriter&&) noexcept;
    WavStreamWriter& operator=(WavStreamWriter&&) noexcept;
    // A writer that was never closed abandons its output, as a failed close() does.
    ~WavStreamWriter();

    // Creates the output and writes the header, which states `frames` frames.
    //   file_name    in: the file to create or to replace whole, as the record
    //                writers do (wavio/wav.hpp): a regular file is written as a
    //                temporary in its directory and renamed over it at close().
    //   encoding     in: any of the kit's encodings (wavio/encoding.hpp).
    //   channels     in: 1 (mono) or 2 (stereo: left, then right in each frame).
    //   sample_rate  in: Hz, stated in the header as it is.
    //   frames       in: the frames that will be written, in all. Data that
    //                the 32-bit sizes of a RIFF header cannot count (2^32 - 1
    //                less the header, in bytes) is written as an RF64 file, its
    //                sizes and frame count in a "ds64" chunk, as FFmpeg and
    //                libsndfile do in their automatic mode; a file within them
    //                stays a plain RIFF file. IMA ADPCM data within a RIFF size
    //                takes at most 2^32 - 1 frames, what its "fact" counts.
    //   Owns:        the output until close() or the end of the writer.
    //   Returns:     none; channel_mismatch for another channel count;
    //                unsupported_encoding for Encoding::other; too_large; cannot_create
    //                (with errno), no_temporary, hard_linked (wavio/wav.hpp);
    //                out_of_memory. After a refusal nothing has been created.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name, Encoding encoding,
                                 std::size_t channels, std::int32_t sample_rate,
                                 std::uint64_t frames);

    // Encodes the next frames, quantised as the record writers quantise (any
    // finite double; beyond full scale it is clipped, except by the float
    // encodings, which keep it).
    //   samples, left, right  in: the frames, of a mono or a stereo writer;
    //                `left` and `right` of one size. Any size, 0 included.
    //   Returns:     none; write_failed (with errno) as soon as the system
    //                refused a write, and at every call after; frame_count_mismatch
    //                when the frames go beyond the declared count: none of them
    //                is taken and the output will be abandoned at close();
    //                channel_mismatch when the call's channels are not the
    //                writer's or `left` and `right` differ in size (nothing is
    //                taken); non_finite for a NaN or an infinity (in a 32-bit
    //                float file also a double beyond the largest float): no
    //                sample is made of it, the output is abandoned at close()
    //                (a FIFO, a pipe or a device keeps what was flushed to it
    //                before), and every call after gives non_finite; past_end
    //                when nothing is open.
    [[nodiscard]] WavStatus write(std::span<const double> samples);
    [[nodiscard]] WavStatus write(std::span<const double> left, std::span<const double> right);

    // Ends the file: completes the last IMA ADPCM block with silence, writes
    // the pad byte of an odd data size, and commits the output.
    //   Returns: none: the file holds the declared frames, whole, under its
    //            name. frame_count_mismatch: fewer frames came than declared, or
    //            more were offered. write_failed (with errno). On either the
    //            output is abandoned: a file that was replaced stays as it was
    //            and no temporary is left; an output written directly (a FIFO,
    //            a pipe, a device) keeps the header and what was flushed to it,
    //            which is less than its header states, so a reader reports it
    //            truncated. past_end when nothing is open.
    [[nodiscard]] WavStatus close();

    // The frames still to come before the declared count is reached.
    //   Returns: the declared count less the frames taken; 0 when nothing is
    //            open.
    [[nodiscard]] std::uint64_t frames_left() const;

private:
    friend CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out,
                                  const CopyProgress& progress);
    WavStatus write_channels(std::span<const std::span<const double>> channels);

    std::unique_ptr<codec::StreamWriter> stream_;
};

// Copies the rest of a reader into a writer: the bytes that reading its frames
// a run at a time and writing each run give. A stereo reader into a mono
// writer is mixed as m = (L + R) / 2 for each frame (the sum rounded once to
// a double, then halved, which is exact); a mono reader into a stereo writer
// fills both channels alike.
//
// Where both encodings code each sample on its own (8- and 16-bit PCM, mu-law
// and A-law: not IMA ADPCM) and no two channels are mixed, no sample is formed
// at all: each input code goes through a table of the output code of every
// input code (256 codes of 8 bits, 65536 of 16), made once per copy by running
// the input's own decoding and the output's own quantising and coding over
// every code, so that its bytes are the doubles' bytes by construction. (A
// file of fewer samples than the table would have codes goes through the
// doubles: making the table would take longer.)
//   in       in/out: an open reader; read from where it stands to its end, or
//            to the first failure.
//   out      in/out: an open writer, whose declared count the reader's frames
//            should fill; written with them, and left open, for the caller to
//            close() (the file complete) or to drop (abandoned).
//   progress in: called after each run written, with the frames written so
//            far by this copy (rising, the last call with all of them); a
//            run is at most 64 KiB of output. May be empty. A run that is not
//            written is not told. What it throws ends the copy and passes
//            through (std::bad_alloc as out_of_memory in `write`).
//   Owns:    for the copy only, the table (at most 128 KiB: 65536 codes of two
//            bytes, and 40 KiB more while it is made) or three runs of 4096
//            doubles (4040, eight blocks, where IMA ADPCM's blocks of 505
//            frames take part).
//   Returns: `read`: none, or truncated, when the reader delivered its last
//            frame (it is then at its end); read_failed or bad_step_index when
//            a read failed, and past_end when the reader was at its end or not
//            open before the copy: the copy stopped there. A read that gives
//            no samples, or that ends the data short of the frames the writer
//            still expects (a cut FIFO), is not written: the writer's
//            frames_left() then stays above 0 and close() abandons the file.
//            `write`: none; the first failure of a write (write_failed,
//            frame_count_mismatch for frames beyond the declared count,
//            past_end when the writer is not open), where the copy stopped;
//            out_of_memory for the table or the runs, before anything is read.
//   Limits:  the output's bytes do not depend on the way taken, nor on
//            `progress`: the streams' read() and write() in any runs give the
//            same.
[[nodiscard]] CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out,
                                     const CopyProgress& progress);
[[nodiscard]] CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out);

}  // namespace subsynth
