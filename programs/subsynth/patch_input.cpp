// Reading a patch file: see programs/subsynth/patch_input.hpp.
#include "programs/subsynth/patch_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "programs/subsynth/command.hpp"
#include "synth/detail/whole_file.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth::command {
namespace {

// A patch file is a few kilobytes; anything far larger is not one.
constexpr std::size_t largest_patch_file = 1 << 20;

// What a file that is not a regular one is, in words.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// A regular file read whole, up to `limit` bytes and one more. What is not a
// regular file is not opened at all, and the open itself cannot wait (for a
// FIFO's writer, a device): the file opened is checked again, since another
// may have taken its name since.
//   not_regular  out: what the file is when it is not a regular file, else
//                null.
WholeFile read_regular(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes,
                       const char*& not_regular) {
    bytes.clear();
    not_regular = nullptr;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {errno, false};
    if (!S_ISREG(st.st_mode)) {
        not_regular = kind_of(st.st_mode);
        return {};
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {errno, false};
    WholeFile read;
    if (::fstat(fd, &st) != 0) {
        read = {errno, false};
    } else if (!S_ISREG(st.st_mode)) {
        not_regular = kind_of(st.st_mode);
    } else {
        std::array<std::uint8_t, 65536> stretch{};
        while (bytes.size() <= limit) {
            const ssize_t got = ::read(fd, stretch.data(), stretch.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                read = {errno, false};
                break;
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), stretch.begin(), stretch.begin() + got);
        }
        read.too_large = read.os_error == 0 && bytes.size() > limit;
    }
    ::close(fd);
    return read;
}

}  // namespace

PatchRead read_patch(const std::string& name, PatchOpening opening) {
    std::vector<std::uint8_t> bytes;
    const std::string file = name == "-" ? "/dev/stdin" : name;
    const char* not_regular = nullptr;
    const WholeFile read = opening == PatchOpening::regular
                               ? read_regular(file, largest_patch_file, bytes, not_regular)
                               : read_whole_file(file, largest_patch_file, bytes);
    if (not_regular != nullptr) {
        return {std::nullopt,
                "cannot read " + name + ": " + not_regular +
                    ", not a regular file (play reads its patch files again as they change)",
                file_error};
    }
    // A file too large to be a patch is a patch error, as one too large to be
    // a song is a song error: the file could be read, but it is not one.
    if (read.too_large) {
        return {std::nullopt, name + ": larger than 1 MiB, too large for a patch file",
                usage_error};
    }
    if (!read.ok()) {
        return {std::nullopt, "cannot read " + name + ": " + std::strerror(read.os_error),
                file_error};
    }
    const std::string text(bytes.begin(), bytes.end());
    ParsedPatch parsed = parse_patch(text, name);
    if (!parsed.patch) {
        // A song given where a patch goes: the option that takes one.
        const bool song = text.rfind("MThd", 0) == 0;
        return {std::nullopt, parsed.error + (song ? "; use --midi" : ""), usage_error};
    }
    return {std::move(parsed.patch), "", ok};
}

}  // namespace subsynth::command
