// Reading a patch file: see programs/subsynth/patch_input.hpp.
#include "programs/subsynth/patch_input.hpp"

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

}  // namespace

PatchRead read_patch(const std::string& name, PatchOpening /*opening*/) {
    std::vector<std::uint8_t> bytes;
    const WholeFile read =
        read_whole_file(name == "-" ? "/dev/stdin" : name, largest_patch_file, bytes);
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
