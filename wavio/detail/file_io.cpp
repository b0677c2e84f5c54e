// Files: opening, buffered forward output, forward input through the
// system's read(), and the errno of the first failure.
#include "wavio/detail/file_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace subsynth::riff {

FileReader::~FileReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

WavStatus FileReader::open(const std::filesystem::path& file_name) {
    path_ = file_name;
    errno = 0;
    // One open per reader: the descriptor, buffer and end state of an earlier file are not
    // released or reset here.
    fd_ = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? WavStatus{WavError::cannot_open, errno} : WavStatus{};
}

std::uint64_t FileReader::bytes_left() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    // `position_` leaves out bytes that are buffered but not yet handed out. After a 44-byte read
    // from a 10000-byte file this gives 9956, though a whole page has been fetched. A file that
    // shrank below the position gives 0 instead of wrapping around.
    if (error || size < position_) {
        return 0;
    }
    return size - position_;
}

bool FileReader::sized() const {
    std::error_code error;
    return std::filesystem::is_regular_file(path_, error);
}

// One read() of up to `count` bytes, again after a signal's interruption:
// the bytes it gave, 0 at the end of the file or on a failure (then kept).
std::size_t FileReader::read_system(std::uint8_t* out, std::size_t count) {
    // `ended_` is final: after an end or a failure the system is not asked again, so later reads
    // return only what is still buffered.
    while (!ended_) {
        const ssize_t n = ::read(fd_, out, count);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ended_ = true;
        if (n < 0 && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;  // kept before anything else can change errno
        }
    }
    return 0;
}

std::size_t FileReader::read(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // The direct path needs an empty buffer, or bytes fetched earlier would be overtaken. With
        // 100 bytes buffered, a read of 10000 first copies those 100, then asks the system for
        // 9900 directly.
        if (buffer_at_ == buffer_end_ && out.size() - got >= buffer_.size()) {
            const std::size_t n = read_system(out.data() + got, out.size() - got);
            if (n == 0) {
                break;
            }
            got += n;
            continue;
        }
        if (buffer_at_ == buffer_end_) {
            buffer_at_ = 0;
            buffer_end_ = read_system(buffer_.data(), buffer_.size());
            if (buffer_end_ == 0) {
                break;
            }
        }
        const std::size_t n = std::min(out.size() - got, buffer_end_ - buffer_at_);
        std::memcpy(out.data() + got, buffer_.data() + buffer_at_, n);
        buffer_at_ += n;
        got += n;
    }
    position_ += got;
    return got;
}

std::uint64_t FileReader::skip(std::uint64_t count) {
    // Reading instead of seeking works on a pipe too, and keeps `position_` right through read().
    // Skipping 10000 bytes takes steps of 4096, 4096 and 1808.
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

WavStatus FileReader::failed() const {
    return error_ == 0 ? WavStatus{} : WavStatus{WavError::read_failed, error_};
}

FileWriter::FileWriter() : buffer_(new std::uint8_t[capacity]) {}

// A write that ends before close() removes its temporary: the file stays as it was.
FileWriter::~FileWriter() = default;

WavStatus FileWriter::open(const std::filesystem::path& file_name) {
    return output_.open(file_name);
}

void FileWriter::flush() {
    // Returns no status: `output_` keeps a failure, and the buffer is emptied either way.
    output_.write(std::span(buffer_.get(), used_));
    used_ = 0;
}

std::uint8_t* FileWriter::space(std::size_t count) {
    // With 65534 bytes used, a request for 4 flushes first and starts at 0. The bytes count as
    // used before the caller fills them, so the next call may already write them out.
    if (used_ + count > capacity) {
        flush();
    }
    std::uint8_t* p = buffer_.get() + used_;
    used_ += count;
    return p;
}

void FileWriter::bytes(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // Pieces of at most `capacity` keep within the limit of space(): 100000 bytes go as 65536
        // and 34464.
        const std::size_t n = std::min(data.size(), capacity);
        std::memcpy(space(n), data.data(), n);
        data = data.subspan(n);
    }
}

void FileWriter::tag(std::string_view four_chars) { std::memcpy(space(4), four_chars.data(), 4); }

WavStatus FileWriter::close() {
    // The buffered tail must reach `output_` before the commit.
    flush();
    return output_.commit();
}

void FileWriter::abandon() {
    used_ = 0;
    output_.abandon();
}

}  // namespace subsynth::riff
