// The one decoding path: raw units a block at a time, decoded straight into
// the caller's arrays wherever a request takes whole units, and through one
// decoded unit where it takes less.
#include "wavio/detail/stream_reader.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include "wavio/detail/chunk_reader.hpp"
#include "wavio/detail/encoding_check.hpp"

namespace subsynth::codec {
namespace {

// The raw bytes read from the file at once.
constexpr std::size_t block_bytes = 1 << 16;

}  // namespace

WavStatus StreamReader::open(const std::filesystem::path& file_name, Encoding encoding,
                             std::size_t channels) {
    if (WavStatus s = open_file(file_name); !s.ok()) {
        return s;
    }
    if (WavStatus s = check_encoding(header_.format, encoding, channels); !s.ok()) {
        return s;
    }
    return plan(encoding, channels);
}

WavStatus StreamReader::open_file(const std::filesystem::path& file_name) {
    return riff::open_wave(in_, file_name, header_);
}

WavStatus StreamReader::plan(Encoding encoding, std::size_t channels) {
    codec_ = &codec_of(encoding);
    channels_ = channels;
    if (WavStatus s = codec_->plan_read(header_, channels, plan_); !s.ok()) {
        return s;
    }
    present_ = plan_.wanted;
    if (in_.sized()) {
        present_ =
            std::min(present_, frames_in(in_.bytes_left() / plan_.unit_bytes, plan_.unit_frames));
    }
    try {
        block_.resize(std::max<std::size_t>(1, block_bytes / plan_.unit_bytes) * plan_.unit_bytes);
        if (plan_.unit_frames > 1) {
            unit_.resize(channels * static_cast<std::size_t>(plan_.unit_frames));
        }
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
    units_left_ = plan_.wanted / plan_.unit_frames + (plan_.wanted % plan_.unit_frames != 0);
    frames_left_ = plan_.wanted;
    reported_ = false;
    return {};
}

std::uint64_t StreamReader::data_bytes() const {
    const std::uint64_t stated = header_.data_size;
    return in_.sized() ? std::min(stated, in_.bytes_left()) : stated;
}

WavStatus StreamReader::read(ChannelSpans out, std::size_t& frames) {
    frames = 0;
    if (reported_) {
        return {WavError::past_end};
    }
    std::size_t want = out[0].size();
    for (const std::span<double> channel : out) {
        want = std::min(want, channel.size());
    }
    WavStatus status;
    while (frames < want && status.ok()) {
        if (unit_at_ < unit_end_) {
            frames += take_decoded(out, frames, want - frames);
        } else if (frames_left_ == 0 || (block_at_ == block_end_ && !refill())) {
            break;
        } else {
            decode_run(out, frames, want - frames, status);
        }
    }
    if (!status.ok()) {
        // A unit that cannot be decoded: nothing after it is trusted.
        reported_ = true;
        frames = 0;
        return status;
    }
    return finish();
}

WavStatus StreamReader::read_codes(std::size_t want, const std::uint8_t*& codes,
                                   std::size_t& frames) {
    frames = 0;
    codes = block_.data() + block_at_;
    if (reported_) {
        return {WavError::past_end};
    }
    if (want != 0 && frames_left_ != 0 && (block_at_ != block_end_ || refill())) {
        const std::size_t held = (block_end_ - block_at_) / plan_.unit_bytes;
        frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::min(want, held), frames_left_));
        codes = block_.data() + block_at_;
        block_at_ += frames * plan_.unit_bytes;
        frames_left_ -= frames;
    }
    return finish();
}

// The status of a read that has taken its frames: none while more remain, the
// end (none or truncated, or the read failure) once everything before it was
// delivered.
WavStatus StreamReader::finish() {
    if (frames_left_ == 0 && !end_) {
        end_ = plan_.wanted < plan_.stated ? WavStatus{WavError::truncated} : WavStatus{};
    }
    if (end_ && drained()) {
        reported_ = true;
        return *end_;
    }
    return {};
}

bool StreamReader::drained() const {
    return unit_at_ == unit_end_ && (frames_left_ == 0 || block_at_ == block_end_);
}

// Reads the next whole units, as many as the block holds and the plan still
// wants. False when none came: `end_` then tells why.
bool StreamReader::refill() {
    if (end_) {
        return false;
    }
    const auto units = static_cast<std::size_t>(
        std::min<std::uint64_t>(units_left_, block_.size() / plan_.unit_bytes));
    const std::size_t asked = units * plan_.unit_bytes;
    const std::size_t got = in_.read(std::span(block_.data(), asked));
    const std::size_t whole = got / plan_.unit_bytes;
    block_at_ = 0;
    block_end_ = whole * plan_.unit_bytes;
    units_left_ -= whole;
    if (got < asked) {
        // A part of a unit at the end is not decoded. Data of no stated size
        // ends where the input does, so its end is no loss.
        const WavStatus failed = in_.failed();
        end_ = !failed.ok()       ? failed
               : header_.streamed ? WavStatus{}
                                  : WavStatus{WavError::truncated};
    }
    return whole != 0;
}

// Decodes from the block into `out` at `frames` the whole units that `want`
// frames take (all that is left where the data ends sooner), or, when `want`
// is less than a unit, one unit into `unit_`.
void StreamReader::decode_run(ChannelSpans out, std::size_t& frames, std::size_t want,
                              WavStatus& status) {
    const auto unit_frames = static_cast<std::size_t>(plan_.unit_frames);
    const std::size_t units = (block_end_ - block_at_) / plan_.unit_bytes;
    const auto held =
        static_cast<std::size_t>(std::min<std::uint64_t>(units * unit_frames, frames_left_));
    std::size_t n = std::min(want, held);
    if (n < held) {
        n -= n % unit_frames;
    }
    std::array<std::span<double>, max_channels> views;
    if (n == 0) {
        n = std::min(unit_frames, held);
        for (std::size_t c = 0; c < channels_; ++c) {
            views[c] = std::span(unit_).subspan(c * unit_frames, n);
        }
        unit_at_ = 0;
        unit_end_ = n;
    } else {
        for (std::size_t c = 0; c < channels_; ++c) {
            views[c] = out[c].subspan(frames, n);
        }
        frames += n;
    }
    status = codec_->decode(plan_, block_.data() + block_at_, n, std::span(views).first(channels_));
    block_at_ += (n + unit_frames - 1) / unit_frames * plan_.unit_bytes;
    frames_left_ -= n;
}

std::size_t StreamReader::take_decoded(ChannelSpans out, std::size_t at, std::size_t want) {
    const std::size_t count = std::min(want, unit_end_ - unit_at_);
    const auto unit_frames = static_cast<std::size_t>(plan_.unit_frames);
    for (std::size_t c = 0; c < channels_; ++c) {
        std::copy_n(unit_.begin() + static_cast<std::ptrdiff_t>(c * unit_frames + unit_at_), count,
                    out[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    unit_at_ += count;
    return count;
}

}  // namespace subsynth::codec
