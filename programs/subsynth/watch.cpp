// The patch files of `subsynth play`: see programs/subsynth/watch.hpp.
#include "programs/subsynth/watch.hpp"

#include <sys/stat.h>

#include <utility>

#include "programs/subsynth/command.hpp"
#include "programs/subsynth/patch_input.hpp"

namespace subsynth::command {

// Turns a list of patch files into one set of live patches and tells which files have changed
// since. read_watched leaves a stamp in each entry, and changed_files compares fresh stamps with
// those, so a read comes first. The caller's vector carries all the state between them.
FileStamp stamp_of(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<LivePatches> read_watched(std::vector<WatchedFile>& files, int rate,
                                        std::string& error, int& status) {
    // A failed read keeps these stamps too, so a faulty file counts as changed again only after
    // another edit.
    for (WatchedFile& file : files) file.stamp = stamp_of(file.name);
    LivePatches patches;
    for (const WatchedFile& file : files) {
        PatchRead read = read_patch(file.name, PatchOpening::regular);
        if (!read.patch) {
            error = read.error;
            status = read.status;
            return std::nullopt;
        }
        std::string why;
        std::optional<Patch> patch = patch_at_rate(*read.patch, rate, why);
        if (!patch) {
            error =
                "play: " + file.name + " at the server's " + std::to_string(rate) + " Hz: " + why;
            status = usage_error;
            return std::nullopt;
        }
        // Channel 16 lands at index 15; program 0 is valid, hence -1 for none.
        if (file.channel > 0) {
            patches.channel[static_cast<std::size_t>(file.channel - 1)] = std::move(patch);
        } else if (file.program >= 0) {
            patches.program[static_cast<std::size_t>(file.program)] = std::move(patch);
        } else {
            patches.main = std::move(*patch);
        }
    }
    return patches;
}

// Stamps stay untouched here, so a change, including a deletion, is reported until the next
// read_watched.
std::vector<bool> changed_files(const std::vector<WatchedFile>& files) {
    std::vector<bool> changed;
    for (const WatchedFile& file : files) changed.push_back(stamp_of(file.name) != file.stamp);
    return changed;
}

}  // namespace subsynth::command
