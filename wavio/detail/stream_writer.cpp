// The one encoding path: whole units straight from the caller's arrays, the
// frames of an incomplete unit kept until it fills or the write ends.
#include "wavio/detail/stream_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <span>

#include "wavio/detail/header_writer.hpp"

namespace subsynth::codec {
namespace {

struct Slices {
    std::array<std::span<const double>, max_channels> views;
    std::size_t channels = 0;
    [[nodiscard]] ChannelViews get() const { return std::span(views).first(channels); }
};

// The frames [first, first + count) of each channel.
Slices slice(ChannelViews frames, std::size_t first, std::size_t count) {
    Slices s;
    s.channels = frames.size();
    for (std::size_t c = 0; c < frames.size(); ++c) {
        s.views[c] = frames[c].subspan(first, count);
    }
    return s;
}

// The first `count` frames of each channel of the incomplete unit.
Slices slice(std::span<const double> pending, std::size_t channels, std::size_t unit_frames,
             std::size_t count) {
    Slices s;
    s.channels = channels;
    for (std::size_t c = 0; c < channels; ++c) {
        s.views[c] = pending.subspan(c * unit_frames, count);
    }
    return s;
}

}  // namespace

WavStatus plan_write(const Codec& codec, std::int32_t sample_rate, std::size_t channels,
                     std::uint64_t frames, riff::WaveHeader& header, bool rf64) {
    header = {};
    header.format = codec.format(sample_rate, channels);
    if (codec.writes_fact) {
        header.fact_count = 0;  // its chunk counts in the RIFF size; the count follows
    }
    const std::uint64_t units = frames / codec.unit_frames + (frames % codec.unit_frames != 0);
    if (units > std::numeric_limits<std::uint64_t>::max() / 2 / header.format.block_align) {
        return {WavError::too_large};  // beyond what even 64-bit sizes count
    }
    const std::uint64_t data_size = units * header.format.block_align;
    if (data_size > 0xffffffffU - (riff::header_bytes(header) - 8)) {
        if (!rf64) {
            return {WavError::too_large};  // the RIFF size would not fit its 32 bits
        }
        header.rf64 = true;
    } else if (codec.writes_fact && frames > 0xffffffffU) {
        return {WavError::too_large};  // IMA ADPCM: more frames than bytes
    }
    header.data_size = data_size;
    if (codec.writes_fact) {
        header.fact_count = frames;
    }
    return {};
}

WavStatus StreamWriter::open(const std::filesystem::path& file_name, Encoding encoding,
                             std::size_t channels, std::int32_t sample_rate, std::uint64_t frames,
                             bool rf64) {
    codec_ = &codec_of(encoding);
    if (channels != 1 && channels != 2) {
        return {WavError::channel_mismatch};
    }
    if (WavStatus s = plan_write(*codec_, sample_rate, channels, frames, header_, rf64); !s.ok()) {
        return s;
    }
    try {
        pending_.resize(codec_->unit_frames > 1 ? channels * codec_->unit_frames : 0);
        out_.emplace();
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
    if (WavStatus s = out_->open(file_name); !s.ok()) {
        out_.reset();
        return s;
    }
    channels_ = channels;
    left_ = frames;
    // The whole file's size is known from here on: the header, the data and
    // the pad byte of an odd data size.
    out_->expect(std::uint64_t{riff::header_bytes(header_)} + header_.data_size +
                 header_.data_size % 2);
    riff::write_wave_header(*out_, header_);
    return {};
}

WavStatus StreamWriter::write(ChannelViews frames) {
    if (!out_) {
        return {WavError::past_end};
    }
    if (frames.size() != channels_ ||
        std::any_of(frames.begin(), frames.end(),
                    [&](std::span<const double> c) { return c.size() != frames[0].size(); })) {
        return {WavError::channel_mismatch};
    }
    if (WavStatus s = take(frames[0].size()); !s.ok()) {
        return s;
    }
    const auto unit_frames = static_cast<std::size_t>(codec_->unit_frames);
    const std::size_t taken = pending_count_ == 0 ? 0 : take_pending(frames);
    const std::size_t rest = frames[0].size() - taken;
    const std::size_t whole = rest / unit_frames * unit_frames;
    if (failed_.ok() && encode_units(slice(frames, taken, whole).get())) {
        take_pending(slice(frames, taken + whole, rest - whole).get());
    }
    if (failed_.ok()) {
        failed_ = out_->failed();
    }
    return failed_;
}

WavStatus StreamWriter::write_codes(std::size_t frames, std::span<std::uint8_t>& room) {
    room = {};
    if (!out_) {
        return {WavError::past_end};
    }
    if (WavStatus s = take(frames); !s.ok()) {
        return s;
    }
    const std::size_t bytes = frames * header_.format.block_align;
    room = std::span(out_->space(bytes), bytes);
    return failed_ = out_->failed();
}

// Counts `frames` more against the declared count, unless an earlier write
// failed or they go beyond it.
WavStatus StreamWriter::take(std::uint64_t frames) {
    if (!failed_.ok()) {
        return failed_;
    }
    if (frames > left_) {
        return failed_ = {WavError::frame_count_mismatch};
    }
    left_ -= frames;
    return {};
}

// Moves frames into the incomplete unit, and encodes it once it is whole.
// Returns the frames taken: none, and the write marked failed (non_finite),
// when one of them is not a sample the file holds; the encoder would find it
// only once the unit is whole.
std::size_t StreamWriter::take_pending(ChannelViews frames) {
    const auto unit_frames = static_cast<std::size_t>(codec_->unit_frames);
    const std::size_t count = std::min(frames[0].size(), unit_frames - pending_count_);
    if (count == 0) {
        return 0;
    }
    for (const std::span<const double> channel : frames) {
        // Only IMA ADPCM's blocks wait, and they hold every finite double.
        if (!std::all_of(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(count),
                         [](double s) { return std::isfinite(s); })) {
            failed_ = {WavError::non_finite};
            return 0;
        }
    }
    for (std::size_t c = 0; c < channels_; ++c) {
        std::copy_n(
            frames[c].begin(), count,
            pending_.begin() + static_cast<std::ptrdiff_t>(c * unit_frames + pending_count_));
    }
    pending_count_ += count;
    if (pending_count_ == unit_frames) {
        encode_units(slice(pending_, channels_, unit_frames, unit_frames).get());
        pending_count_ = 0;
    }
    return count;
}

// Encodes the frames in runs of as many units as the output buffer takes; a
// last unit that they do not fill is completed with silence. Stops after a
// run that holds a sample the file cannot hold, with the write marked failed
// (non_finite); its bytes are never written out. Returns whether every run
// was encoded.
bool StreamWriter::encode_units(ChannelViews frames) {
    const std::size_t unit_bytes = header_.format.block_align;
    const auto unit_frames = static_cast<std::size_t>(codec_->unit_frames);
    // As many units as the output buffer takes at once.
    const std::size_t run_frames = riff::FileWriter::capacity / unit_bytes * unit_frames;
    const std::size_t length = frames[0].size();
    for (std::size_t first = 0; first < length; first += run_frames) {
        const std::size_t n = std::min(run_frames, length - first);
        const std::size_t bytes = (n + unit_frames - 1) / unit_frames * unit_bytes;
        if (!codec_->encode(state_, slice(frames, first, n).get(),
                            std::span(out_->space(bytes), bytes))) {
            failed_ = {WavError::non_finite};
            return false;
        }
    }
    return true;
}

WavStatus StreamWriter::close() {
    if (!out_) {
        return {WavError::past_end};
    }
    if (failed_.ok() && left_ != 0) {
        failed_ = {WavError::frame_count_mismatch};
    }
    if (!failed_.ok()) {
        out_->abandon();
        out_.reset();
        return failed_;
    }
    if (pending_count_ != 0) {
        // Checked as they came in: the encoding takes them.
        static_cast<void>(
            encode_units(slice(pending_, channels_, static_cast<std::size_t>(codec_->unit_frames),
                               pending_count_)
                             .get()));
        pending_count_ = 0;
    }
    if (header_.data_size % 2 != 0) {
        out_->u8(0);  // the pad byte of an odd-sized chunk, counted by no size
    }
    const WavStatus status = out_->close();
    out_.reset();
    return status;
}

}  // namespace subsynth::codec
