// Reading a small file whole: see synth/detail/whole_file.hpp.
#include "synth/detail/whole_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace subsynth {

WholeFile read_whole_file(const std::filesystem::path& path, std::size_t limit,
                          std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file) {
        return {errno, false};
    }
    // A stretch at a time, so that the size held is what the file holds.
    std::array<std::uint8_t, 65536> stretch{};
    std::size_t got = 0;
    while (bytes.size() <= limit &&
           (got = std::fread(stretch.data(), 1, stretch.size(), file.get())) > 0) {
        bytes.insert(bytes.end(), stretch.begin(),
                     stretch.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (std::ferror(file.get()) != 0) {
        return {errno != 0 ? errno : EIO, false};
    }
    return {0, bytes.size() > limit};
}

}  // namespace subsynth
