// The RIFF layer: files, buffered little-endian output and the chunk walk.
#include "wavio/riff.hpp"

#include <cerrno>
#include <cstring>

namespace subsynth::riff {

// `file_` is null when open() was not called or failed, and there is then nothing to close.
FileReader::~FileReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

WavStatus FileReader::open(const std::filesystem::path& file_name) {
    // Cleared first, so that a failure is not reported with a value left by an earlier call.
    errno = 0;
    file_ = std::fopen(file_name.c_str(), "rb");
    if (file_ == nullptr) {
        return {WavError::cannot_open, errno};
    }
    // Kept for bytes_left(), which asks the file system for the size by name.
    path_ = file_name;
    return {};
}

// The size on disk less the read position. Called straight after read_wave_layout() succeeds, it
// tells how much sample data is present, whatever the header states.
std::uint64_t FileReader::bytes_left() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    const long position = std::ftell(file_);
    // A size below the position would wrap to a huge count in the unsigned subtraction, so it
    // gives 0, as does a failed query.
    if (error || position < 0 || size < static_cast<std::uintmax_t>(position)) {
        return 0;
    }
    return size - static_cast<std::uintmax_t>(position);
}

// A short count means the end of the file or an error, and failed() tells which. Only the first
// error is kept; later reads do not replace it.
std::size_t FileReader::read(std::span<std::uint8_t> out) {
    errno = 0;
    const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
    if (got < out.size() && error_ == 0 && std::ferror(file_) != 0) {
        error_ = errno != 0 ? errno : EIO;  // kept before anything else can change errno
    }
    return got;
}

// Skips by reading, so a file that ends early shows as a short count, where a seek past the end
// could succeed unnoticed. A skip of 10000 bytes reads 4096, 4096 and 1808.
std::uint64_t FileReader::skip(std::uint64_t count) {
    std::array<std::uint8_t, 4096> scratch;
    std::uint64_t skipped = 0;
    while (skipped < count) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - skipped, scratch.size()));
        const std::size_t got = read(std::span(scratch.data(), want));
        skipped += got;
        if (got < want) {
            break;
        }
    }
    return skipped;
}

// Reaching the end of the file is not a failure here: the status stays ok, and callers choose
// their own error for a part that came short.
WavStatus FileReader::failed() const {
    return error_ == 0 ? WavStatus{} : WavStatus{WavError::read_failed, error_};
}

FileWriter::FileWriter() : buffer_(new std::uint8_t[capacity]) {}

// Closes the file without flushing the buffer: only close() writes out the last bytes and reports
// whether they arrived.
FileWriter::~FileWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

WavStatus FileWriter::open(const std::filesystem::path& file_name) {
    errno = 0;
    file_ = std::fopen(file_name.c_str(), "wb");
    if (file_ == nullptr) {
        return {WavError::cannot_create, errno};
    }
    return {};
}

// After the first error nothing more is written, but the buffer is still emptied. Callers can thus
// go on writing without checks and learn of the error from close().
void FileWriter::flush() {
    if (used_ != 0 && error_ == 0) {
        errno = 0;
        if (std::fwrite(buffer_.get(), 1, used_, file_) != used_) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    used_ = 0;
}

// Reserves `count` bytes for the caller to fill at once, since a later call may flush and reuse
// them. `count` must not exceed `capacity`: a flush frees that much and no more.
std::uint8_t* FileWriter::space(std::size_t count) {
    if (used_ + count > capacity) {
        flush();
    }
    std::uint8_t* p = buffer_.get() + used_;
    used_ += count;
    return p;
}

void FileWriter::bytes(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // Cut to `capacity` to keep within what space() can reserve; longer data goes through the
        // buffer piece by piece.
        const std::size_t n = std::min(data.size(), capacity);
        std::memcpy(space(n), data.data(), n);
        data = data.subspan(n);
    }
}

// Copies four bytes whatever the view's length, so shorter names carry their padding, as "fmt "
// does.
void FileWriter::tag(std::string_view four_chars) { std::memcpy(space(4), four_chars.data(), 4); }

// Needs an open file. The flush comes first so that its error is the one kept; fclose() can fail
// as well, when the C library writes out its own buffer.
WavStatus FileWriter::close() {
    flush();
    errno = 0;
    const int closed = std::fclose(file_);
    // Keeps the destructor from closing the same file again.
    file_ = nullptr;
    if (error_ == 0 && closed != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return error_ == 0 ? WavStatus{} : WavStatus{WavError::write_failed, error_};
}

namespace {

bool is_tag(const std::uint8_t* p, std::string_view four_chars) {
    return std::memcmp(p, four_chars.data(), 4) == 0;
}

// The status after a header part came short: a read error, or else the end of the file.
WavStatus short_read(const FileReader& in) {
    // A read error outranks the short header it caused.
    const WavStatus status = in.failed();
    return status.ok() ? WavStatus{WavError::short_header} : status;
}

}  // namespace

// Walks the chunks up to "data" and stops there, leaving the file at the first sample byte. "fmt "
// must come before "data"; "fact" is optional and is seen only if it precedes "data".
WavStatus read_wave_layout(FileReader& in, WaveLayout& layout) {
    std::array<std::uint8_t, 16> head;
    if (in.read(std::span(head.data(), 12)) != 12) {
        return short_read(in);
    }
    if (!is_tag(head.data(), "RIFF") || !is_tag(head.data() + 8, "WAVE")) {
        return {WavError::not_wave};
    }
    bool have_format = false;
    for (;;) {
        const std::size_t got = in.read(std::span(head.data(), 8));
        if (got != 8) {
            // One to seven bytes are a cut chunk header; none, without a read error, is a clean
            // end.
            if (got != 0 || !in.failed().ok()) {
                return short_read(in);
            }
            // The file ends cleanly between chunks: something is missing.
            return {have_format ? WavError::no_data_chunk : WavError::no_format_chunk};
        }
        const std::uint32_t size = get_u32(head.data() + 4);
        // Chunks are padded to even length, and the size field leaves out the pad byte: size 5
        // takes 6 bytes. The 64-bit sum keeps 0xFFFFFFFF from wrapping to 0.
        const std::uint64_t padded = std::uint64_t{size} + (size & 1U);
        if (is_tag(head.data(), "data")) {
            if (!have_format) {
                return {WavError::no_format_chunk};
            }
            layout.data_size = size;
            return {};
        }
        if (is_tag(head.data(), "fmt ")) {
            // Also keeps the subtractions of 16 below from wrapping.
            if (size < 16) {
                return {WavError::format_too_short};
            }
            if (in.read(std::span(head.data(), 16)) != 16) {
                return short_read(in);
            }
            layout.format_tag = get_u16(head.data());
            layout.channels = get_u16(head.data() + 2);
            layout.sample_rate = get_u32(head.data() + 4);
            layout.byte_rate = get_u32(head.data() + 8);
            layout.block_align = get_u16(head.data() + 12);
            layout.bits_per_sample = get_u16(head.data() + 14);
            const std::uint64_t rest = padded - 16;
            // Keeps as much of the extension as the array holds and skips the rest with the pad
            // byte. For size 19, `padded` is 20 and `rest` is 4: with room for all 3 extension
            // bytes, 1 is skipped.
            const std::size_t kept = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - 16, layout.format_extra.size()));
            if (in.read(std::span(layout.format_extra.data(), kept)) != kept ||
                in.skip(rest - kept) != rest - kept) {
                return short_read(in);
            }
            layout.format_extra_size = kept;
            have_format = true;
            // `head` now holds format fields instead of the chunk's tag, so the tests below must
            // not run on it.
            continue;
        }
        // A "fact" chunk under four bytes cannot hold a count and is skipped like an unknown
        // chunk.
        if (is_tag(head.data(), "fact") && size >= 4) {
            if (in.read(std::span(head.data(), 4)) != 4) {
                return short_read(in);
            }
            layout.fact_count = get_u32(head.data());
            if (in.skip(padded - 4) != padded - 4) {
                return short_read(in);
            }
            continue;
        }
        if (in.skip(padded) != padded) {
            const WavStatus status = in.failed();
            return status.ok() ? WavStatus{WavError::chunk_past_end} : status;
        }
    }
}

// On success `in` stays open at the first sample byte, ready for the caller to read on.
WavStatus open_wave(FileReader& in, const std::filesystem::path& file_name, WaveLayout& layout) {
    if (WavStatus s = in.open(file_name); !s.ok()) {
        return s;
    }
    return read_wave_layout(in, layout);
}

void write_pcm_header(FileWriter& out, std::uint16_t format_tag, std::uint16_t channels,
                      std::int32_t sample_rate, std::int32_t bits_per_sample,
                      std::uint32_t data_size) {
    // The product is formed in 32-bit arithmetic and wraps as such; the
    // division by 8 comes before the multiplication by the channel count.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample_rate) *
                                                   static_cast<std::uint32_t>(bits_per_sample));
    // For 44100 Hz, 16 bits and 2 channels: 705600 / 8 = 88200, times 2 is 176400 bytes a second,
    // and the block align is 4.
    const auto byte_rate = static_cast<std::uint32_t>(product / 8) * channels;
    const auto block_align = static_cast<std::uint16_t>(bits_per_sample / 8 * channels);
    out.tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the "fmt " chunk and 8
    // for the "data" header make 36.
    out.u32(data_size + 36);
    out.tag("WAVE");
    out.tag("fmt ");
    out.u32(16);
    out.u16(format_tag);
    out.u16(channels);
    out.u32(static_cast<std::uint32_t>(sample_rate));
    out.u32(byte_rate);
    out.u16(block_align);
    out.u16(static_cast<std::uint16_t>(bits_per_sample));
    out.tag("data");
    out.u32(data_size);
}

void write_fact_header(FileWriter& out, const CompressedFormat& format, std::uint32_t fact_count,
                       std::uint32_t data_size) {
    const auto extension_size = static_cast<std::uint16_t>(format.extension.size());
    out.tag("RIFF");
    // 4 for "WAVE", 8 + 18 for "fmt " without its extension, 12 for "fact" and 8 for the "data"
    // header make 50.
    out.u32(50 + extension_size + data_size);
    out.tag("WAVE");
    out.tag("fmt ");
    // The 16 basic bytes and the 2-byte extension size, then the extension: 20 for an extension of
    // 2 bytes.
    out.u32(18 + extension_size);
    out.u16(format.format_tag);
    out.u16(format.channels);
    out.u32(static_cast<std::uint32_t>(format.sample_rate));
    out.u32(format.byte_rate);
    out.u16(format.block_align);
    out.u16(format.bits_per_sample);
    out.u16(extension_size);
    out.bytes(format.extension);
    out.tag("fact");
    out.u32(4);
    out.u32(fact_count);
    out.tag("data");
    out.u32(data_size);
}

}  // namespace subsynth::riff
