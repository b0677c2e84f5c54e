// The public streams: the probe's answer and the caller's arrays in front of
// the one decoding path and the one encoding path (wavio/detail/stream_*.hpp).
#include "wavio/stream.hpp"

#include <array>
#include <new>

#include "wavio/detail/header_info.hpp"
#include "wavio/detail/stream_copy.hpp"
#include "wavio/detail/stream_reader.hpp"
#include "wavio/detail/stream_writer.hpp"

namespace subsynth {
namespace {

// Walks the chunks, tells what the file holds and plans its read.
WavStatus open_stream(codec::StreamReader& stream, const std::filesystem::path& file_name,
                      WavInfo& info) {
    if (WavStatus s = stream.open_file(file_name); !s.ok()) {
        return s;
    }
    // The steps run in this order because each needs the one before: the header and data size come
    // from the opened file, and plan() needs the encoding and channel count that info_of() fills
    // in.
    if (WavStatus s = codec::info_of(stream.header(), stream.data_bytes(), info); !s.ok()) {
        return s;
    }
    // From here on `info` is already filled, so a refusal for the encoding or the channel count
    // still leaves the caller a description of the file.
    if (info.encoding == Encoding::other) {
        return {WavError::unsupported_encoding};
    }
    if (info.channels != 1 && info.channels != 2) {
        return {WavError::channel_mismatch};
    }
    return stream.plan(info.encoding, info.channels);
}

}  // namespace

// The special members are defaulted here because the header only declares codec::StreamReader, and
// unique_ptr needs the complete type to delete it.
WavStreamReader::WavStreamReader() = default;
WavStreamReader::WavStreamReader(WavStreamReader&&) noexcept = default;
WavStreamReader& WavStreamReader::operator=(WavStreamReader&&) noexcept = default;
WavStreamReader::~WavStreamReader() = default;

WavStatus WavStreamReader::open(const std::filesystem::path& file_name) {
    // Drops the earlier stream and its info first, so a failed open() cannot leave the previous
    // file readable.
    close();
    WavStatus status;
    try {
        // Built in a local and moved into `stream_` only on success. On a failure or an exception
        // the local is destroyed and `stream_` stays null, which the other methods take as not
        // open.
        auto stream = std::make_unique<codec::StreamReader>();
        status = open_stream(*stream, file_name, info_);
        if (status.ok()) {
            stream_ = std::move(stream);
            // The stream is kept even when frames are missing: with 1000 stated and 800 present,
            // open() returns truncated and the 800 can still be read.
            if (info_.frames < info_.stated_frames) {
                status = {WavError::truncated};
            }
        }
    } catch (const std::bad_alloc&) {
        status = {WavError::out_of_memory};
    }
    // A file of another encoding still tells what it holds.
    if (!status.has_samples() && status.error != WavError::unsupported_encoding &&
        status.error != WavError::channel_mismatch) {
        info_ = {};
    }
    return status;
}

WavStatus WavStreamReader::read(std::span<double> samples, std::size_t& frames) {
    const std::array<std::span<double>, 1> channels{samples};
    return read_channels(channels, frames);
}

WavStatus WavStreamReader::read(std::span<double> left, std::span<double> right,
                                std::size_t& frames) {
    const std::array<std::span<double>, 2> channels{left, right};
    return read_channels(channels, frames);
}

WavStatus WavStreamReader::read_channels(std::span<const std::span<double>> channels,
                                         std::size_t& frames) {
    // Set before the checks, so a refused call reports 0 frames and not whatever the caller's
    // variable held.
    frames = 0;
    if (!stream_) {
        return {WavError::past_end};
    }
    // The number of spans stands for the overload called: one for mono, two for stereo. The check
    // comes before the stream is touched, so a mismatch costs no frames and the other overload can
    // still be called.
    if (channels.size() != info_.channels) {
        return {WavError::channel_mismatch};
    }
    return stream_->read(channels, frames);
}

bool WavStreamReader::at_end() const { return !stream_ || stream_->at_end(); }

// Also clears the info that a refused open() kept while `stream_` was already null.
void WavStreamReader::close() {
    stream_.reset();
    info_ = {};
}

WavStreamWriter::WavStreamWriter() = default;
WavStreamWriter::WavStreamWriter(WavStreamWriter&&) noexcept = default;
// Assigning over an open writer destroys its stream without close(), so that output is abandoned.
WavStreamWriter& WavStreamWriter::operator=(WavStreamWriter&&) noexcept = default;
WavStreamWriter::~WavStreamWriter() = default;

WavStatus WavStreamWriter::open(const std::filesystem::path& file_name, Encoding encoding,
                                std::size_t channels, std::int32_t sample_rate,
                                std::uint64_t frames) {
    // Runs before the encoding is checked, so even a refused open() ends the earlier output,
    // uncommitted.
    stream_.reset();
    if (encoding_kind(encoding) == nullptr) {
        return {WavError::unsupported_encoding};
    }
    try {
        auto stream = std::make_unique<codec::StreamWriter>();
        const WavStatus status =
            stream->open(file_name, encoding, channels, sample_rate, frames, /*rf64=*/true);
        if (status.ok()) {
            stream_ = std::move(stream);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

WavStatus WavStreamWriter::write(std::span<const double> samples) {
    const std::array<std::span<const double>, 1> channels{samples};
    return write_channels(channels);
}

WavStatus WavStreamWriter::write(std::span<const double> left, std::span<const double> right) {
    const std::array<std::span<const double>, 2> channels{left, right};
    return write_channels(channels);
}

WavStatus WavStreamWriter::write_channels(std::span<const std::span<const double>> channels) {
    // Unlike read_channels(), this compares no channel count: the spans are passed on as they are
    // and the stream's own status is returned.
    return stream_ ? stream_->write(channels) : WavStatus{WavError::past_end};
}

WavStatus WavStreamWriter::close() {
    if (!stream_) {
        return {WavError::past_end};
    }
    // The status is taken before the stream is destroyed. The stream goes whatever the outcome, so
    // a failed close() cannot be repeated: a second call gives past_end.
    const WavStatus status = stream_->close();
    stream_.reset();
    return status;
}

// 0 also means that nothing is open, so it does not by itself show that a file was completed.
std::uint64_t WavStreamWriter::frames_left() const { return stream_ ? stream_->frames_left() : 0; }

CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out, const CopyProgress& progress) {
    // at_end() is also true for a null stream, so this one test covers the dereference of
    // `in.stream_` below. The reader is checked first: with both sides closed, only `read` carries
    // past_end.
    if (in.at_end()) {
        return {.read = {WavError::past_end}, .write = {}};
    }
    if (!out.stream_) {
        return {.read = {}, .write = {WavError::past_end}};
    }
    try {
        return codec::copy_stream(*in.stream_, in.info_.channels, *out.stream_, progress);
    } catch (const std::bad_alloc&) {
        // `read` stays none here, so a caller has to look at both statuses to know that the copy
        // succeeded.
        return {.read = {}, .write = {WavError::out_of_memory}};
    }
}

CopyStatus copy_frames(WavStreamReader& in, WavStreamWriter& out) {
    return copy_frames(in, out, CopyProgress{});
}

}  // namespace subsynth
