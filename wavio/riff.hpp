// The RIFF layer shared by every reader and writer of the library: files opened
// and closed within one call, little-endian fields, the chunk walk of a reader,
// and the memory rule for sample data. Internal to the library.
//
// A RIFF/WAVE file is "RIFF", a 32-bit size, "WAVE", then chunks, each a
// four-byte identifier, a 32-bit little-endian body size, the body, and one pad
// byte when the size is odd. The readers walk these chunks forward only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wavio/status.hpp"

namespace subsynth::riff {

// Little-endian fields.
[[nodiscard]] constexpr std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] constexpr std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A file opened for reading, closed when it goes out of scope.
class FileReader {
public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Opens the file with mode "rb"; WavError::cannot_open on failure.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name);

    // Reads up to out.size() bytes; fewer only at the end of the file or on an
    // error, which failed() then tells.
    [[nodiscard]] std::size_t read(std::span<std::uint8_t> out);
    // Reads and discards up to `count` bytes; returns how many were there.
    [[nodiscard]] std::uint64_t skip(std::uint64_t count);
    // The read error after a short read, if it was one; none at a plain end of file.
    [[nodiscard]] WavStatus failed() const;
    // How many bytes the file holds after the read position, as its size on
    // disk tells; 0 when that cannot be told. Only a hint for sizing arrays:
    // the file may still change while it is read.
    [[nodiscard]] std::uint64_t bytes_left() const;

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    int error_ = 0;  // the errno of the first failed read
};

// A file opened for writing, filled through a local buffer so that a block of
// samples reaches the stream in one call. The first failure is kept and
// reported by close(); later writes are then dropped.
class FileWriter {
public:
    static constexpr std::size_t capacity = 1 << 16;

    FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // Creates or truncates the file with mode "wb"; WavError::cannot_create on failure.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name);

    // Room for `count` bytes (at most `capacity`) at the end of the buffer,
    // to be filled by the caller before the next call.
    [[nodiscard]] std::uint8_t* space(std::size_t count);

    void bytes(std::span<const std::uint8_t> data);
    void tag(std::string_view four_chars);  // a chunk identifier such as "fmt "
    void u8(std::uint8_t v) { *space(1) = v; }
    void u16(std::uint16_t v) { put_u16(space(2), v); }
    void u32(std::uint32_t v) { put_u32(space(4), v); }

    // Flushes the buffer and closes the file: the status of the whole write.
    [[nodiscard]] WavStatus close();

private:
    void flush();

    std::FILE* file_ = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// What a reader takes from the chunks in front of the sample data.
struct WaveLayout {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    // Bytes of the "fmt " body after its first 16, as far as `format_extra` holds them.
    std::array<std::uint8_t, 32> format_extra{};
    std::size_t format_extra_size = 0;
    std::optional<std::uint32_t> fact_count;  // the "fact" chunk's sample count
    std::uint32_t data_size = 0;              // the "data" chunk's stated size
};

// Walks the chunks from the start of the file up to the header of the "data"
// chunk and leaves the reader at the first byte of the sample data. Chunks other
// than "fmt " and "fact" are skipped with their pad byte. Errors: short_header
// (the file ends inside the RIFF header, a chunk header or the "fmt " body),
// not_wave, format_too_short, no_format_chunk, no_data_chunk, chunk_past_end.
[[nodiscard]] WavStatus read_wave_layout(FileReader& in, WaveLayout& layout);

// Opens the file with mode "rb" and walks its chunks up to the sample data.
[[nodiscard]] WavStatus open_wave(FileReader& in, const std::filesystem::path& file_name,
                                  WaveLayout& layout);

// The canonical PCM header: 44 bytes, "fmt " of 16, "data" right after it.
// byte rate = (sample_rate * bits) / 8 * channels, block align = bits / 8 *
// channels, both formed in 32-bit arithmetic; RIFF size = data size + 36.
void write_pcm_header(FileWriter& out, std::uint16_t format_tag, std::uint16_t channels,
                      std::int32_t sample_rate, std::int32_t bits_per_sample,
                      std::uint32_t data_size);

// The format of a compressed encoding, as its header states it.
struct CompressedFormat {
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 1;
    std::int32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::span<const std::uint8_t> extension;  // bytes after the extension-size field
};

// The canonical header of a compressed encoding: "fmt " of 18 bytes plus the
// extension (the sixteen common bytes, the 16-bit extension size, the
// extension), "fact" holding `fact_count`, and the header of the "data" chunk.
// RIFF size = 50 + extension size + data size; the caller keeps it within 32 bits.
void write_fact_header(FileWriter& out, const CompressedFormat& format, std::uint32_t fact_count,
                       std::uint32_t data_size);

// Reads the sample data in blocks of whole frames, as far as the file really
// holds them: at most `max_frames` frames of `frame_bytes` bytes, each block
// handed to `decode(bytes, frames)` in file order. `frames` returns the count
// read. WavError::truncated when the file ends before `max_frames`, too_large
// when more than a signed 32-bit length would be read.
template <class Decode>
[[nodiscard]] WavStatus read_frames(FileReader& in, std::uint64_t max_frames,
                                    std::size_t frame_bytes, std::uint64_t& frames,
                                    Decode&& decode);

// Appends `count` values to `samples`, value i being `value(i)`. The array is
// extended a few thousand values at a time, so that each stretch is zero-filled
// and then overwritten while it is still in the cache.
template <class Value>
void append_samples(std::vector<double>& samples, std::size_t count, Value&& value) {
    constexpr std::size_t stretch = 2048;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(stretch, count - done);
        const std::size_t start = samples.size();
        samples.resize(start + n);
        double* out = samples.data() + start;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = value(done + i);
        }
        done += n;
    }
}

// The largest number of frames a record's signed 32-bit length can count.
inline constexpr std::uint64_t max_length = 0x7fffffff;

template <class Decode>
WavStatus read_frames(FileReader& in, std::uint64_t max_frames, std::size_t frame_bytes,
                      std::uint64_t& frames, Decode&& decode) {
    // The block is read into a local buffer, so memory grows with the bytes
    // that really arrive, never with what a header claims.
    constexpr std::size_t block_bytes = 1 << 16;
    std::array<std::uint8_t, block_bytes> block;
    const std::size_t block_frames = block_bytes / frame_bytes;
    frames = 0;
    while (frames < max_frames) {
        const std::uint64_t want = std::min<std::uint64_t>(max_frames - frames, block_frames);
        const std::size_t got = in.read(std::span(block.data(), want * frame_bytes));
        const std::size_t whole = got / frame_bytes;
        if (frames + whole > max_length) {
            return {WavError::too_large};
        }
        decode(static_cast<const std::uint8_t*>(block.data()), whole);
        frames += whole;
        if (got < want * frame_bytes) {
            const WavStatus status = in.failed();
            return status.ok() ? WavStatus{WavError::truncated} : status;
        }
    }
    return {};
}

}  // namespace subsynth::riff
