// Files as the readers and writers use them: opened and closed within one
// call, read and written strictly forward, and the errno of the first failure
// kept for the status. Internal to the library.
//
// Every output file of the library is opened and closed by FileWriter, so that
// how a file is created and finished is decided in this one place: through
// AtomicOutput (wavio/detail/atomic_output.hpp), which replaces a file whole
// or not at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "wavio/detail/atomic_output.hpp"
#include "wavio/detail/bytes.hpp"
#include "wavio/status.hpp"

namespace subsynth::riff {

// A file opened for reading, closed when it goes out of scope. Small reads
// (the header's fields) are served from a buffer of one page; a read of a
// page or more goes from the system straight into the caller's array, in one
// call where the system gives it all at once (a regular file), so that a
// block of samples costs one copy and one system call.
class FileReader {
public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Opens the file for reading; WavError::cannot_open on failure.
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
    // Tells whether bytes_left() counts what is left: the file is a regular
    // file, not a FIFO, a pipe or a device, whose size cannot be told.
    [[nodiscard]] bool sized() const;

private:
    std::size_t read_system(std::uint8_t* out, std::size_t count);

    int fd_ = -1;
    std::filesystem::path path_;
    int error_ = 0;                            // the errno of the first failed read
    bool ended_ = false;                       // the system reported the end or a failure
    std::uint64_t position_ = 0;               // bytes handed to the caller or skipped
    std::array<std::uint8_t, 4096> buffer_{};  // the small reads' bytes, one page
    std::size_t buffer_at_ = 0;                // next unread byte of `buffer_`
    std::size_t buffer_end_ = 0;               // end of the bytes read into `buffer_`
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

    // Opens the output for the file: a temporary in the directory of a regular
    // file, or the file itself when it is a stream or a device; the refusals
    // of AtomicOutput::open() (cannot_create, no_temporary, hard_linked).
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name);

    // Tells the size the file will have; see AtomicOutput::expect().
    void expect(std::uint64_t bytes) { output_.expect(bytes); }

    // Room for `count` bytes (at most `capacity`) at the end of the buffer,
    // to be filled by the caller before the next call.
    [[nodiscard]] std::uint8_t* space(std::size_t count);

    void bytes(std::span<const std::uint8_t> data);
    void tag(std::string_view four_chars);  // a chunk identifier such as "fmt "
    void u8(std::uint8_t v) { *space(1) = v; }
    void u16(std::uint16_t v) { put_u16(space(2), v); }
    void u32(std::uint32_t v) { put_u32(space(4), v); }

    // Flushes the buffer and commits the output: the status of the whole
    // write. Without it, or when it fails, the file is left as it was.
    [[nodiscard]] WavStatus close();
    // Ends the output without committing it: what the buffer holds is dropped,
    // a temporary is removed and the file is left as it was; a file written
    // directly keeps what was flushed to it before.
    void abandon();
    // The first failure of a write so far (write_failed with its errno), or none.
    [[nodiscard]] WavStatus failed() const { return output_.failed(); }

private:
    void flush();

    detail::AtomicOutput output_;  // keeps the first failure
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace subsynth::riff
