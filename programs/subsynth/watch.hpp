// The patch files `subsynth play` plays and reads again while it plays (on
// SIGHUP, and with --watch whenever one changes): each file's place among
// the live patches and what it was when last read, so that a change of its
// time, size or inode is an edit. A file is read only while it is a regular
// file, opened without blocking: a FIFO, a device or a directory put in its
// place is refused with one line and the patches play on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/live.hpp"

namespace subsynth::command {

// What a file is, as stat() tells it: a change of any field is an edit.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file now.
//   name     in: the file's name.
//   Returns: its stamp, or one that is not present when stat() fails.
[[nodiscard]] FileStamp stamp_of(const std::string& name);

// A patch file of `play` and the place of its patch among the live patches.
struct WatchedFile {
    std::string name;
    int channel = 0;   // 1 to 16 for --patch, else 0
    int program = -1;  // 0 to 127 for --program, else -1
    FileStamp stamp;   // what the file was when last read
};

// Reads every file, its stamp first (so that an edit made while it is read
// is seen again), each patch moved to `rate`.
//   files    in/out: the files; their stamps are set.
//   rate     in: the server's sample rate, Hz.
//   error    out: the line of the first fault, without "subsynth: ".
//   status   out: its exit status (file_error or usage_error).
//   Returns: the live patches, or nothing with `error` and `status` set.
[[nodiscard]] std::optional<LivePatches> read_watched(std::vector<WatchedFile>& files, int rate,
                                                      std::string& error, int& status);

// The files whose stamp differs from the one they were last read with.
//   files    in: the files.
//   Returns: one flag a file, in their order.
[[nodiscard]] std::vector<bool> changed_files(const std::vector<WatchedFile>& files);

}  // namespace subsynth::command
