// Files: opening, buffered forward output, forward input, and the errno
// of the first failure.
#include "wavio/detail/file_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace subsynth::riff {
namespace {

// Opens `file_name` in `mode` into `file`; `refused` with the errno when the
// system does not.
WavStatus open_file(std::FILE*& file, const std::filesystem::path& file_name, const char* mode,
                    WavError refused) {
    errno = 0;
    file = std::fopen(file_name.c_str(), mode);
    return file == nullptr ? WavStatus{refused, errno} : WavStatus{};
}

void close_quietly(std::FILE* file) {
    if (file != nullptr) {
        std::fclose(file);
    }
}

}  // namespace

FileReader::~FileReader() { close_quietly(file_); }

WavStatus FileReader::open(const std::filesystem::path& file_name) {
    path_ = file_name;
    return open_file(file_, file_name, "rb", WavError::cannot_open);
}

std::uint64_t FileReader::bytes_left() const {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    const long position = std::ftell(file_);
    if (error || position < 0 || size < static_cast<std::uintmax_t>(position)) {
        return 0;
    }
    return size - static_cast<std::uintmax_t>(position);
}

bool FileReader::sized() const {
    std::error_code error;
    return std::filesystem::is_regular_file(path_, error);
}

std::size_t FileReader::read(std::span<std::uint8_t> out) {
    errno = 0;
    const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
    if (got < out.size() && error_ == 0 && std::ferror(file_) != 0) {
        error_ = errno != 0 ? errno : EIO;  // kept before anything else can change errno
    }
    return got;
}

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
    output_.write(std::span(buffer_.get(), used_));
    used_ = 0;
}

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
        const std::size_t n = std::min(data.size(), capacity);
        std::memcpy(space(n), data.data(), n);
        data = data.subspan(n);
    }
}

void FileWriter::tag(std::string_view four_chars) { std::memcpy(space(4), four_chars.data(), 4); }

WavStatus FileWriter::close() {
    flush();
    return output_.commit();
}

void FileWriter::abandon() {
    used_ = 0;
    output_.abandon();
}

}  // namespace subsynth::riff
