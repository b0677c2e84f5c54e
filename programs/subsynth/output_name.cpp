// The output names of the subcommands that write a file: see
// programs/subsynth/command.hpp.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "programs/subsynth/command.hpp"

namespace subsynth::command {
namespace {

// The links followed before a name is taken to lead nowhere, as the kernel's
// own limit on the links of one path.
constexpr int max_links = 40;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the writer gives `name` to a file it writes, a new one or a regular
// one it replaces, following symbolic links as it does; not for standard
// output, a FIFO, a device or a link under /proc (what /dev/stdout leads to),
// which it writes through, nor for a name it cannot write, which it refuses
// with its own reason.
bool names_a_file(const std::string& name) {
    if (name == "-") {
        return false;
    }
    std::filesystem::path path = name;
    for (int hop = 0; hop <= max_links; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return true;  // a file to create
        }
        if (!S_ISLNK(st.st_mode)) {
            return S_ISREG(st.st_mode);
        }
        struct statfs fs {};
        const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
        if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            return false;
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            return true;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return false;
}

}  // namespace

void add_format_option(CLI::App& app, std::string& format) {
    app.add_option("--format", format,
                   "The container to write: wav, the one the kit writes. Needed only to write "
                   "WAV under a name that does not end in .wav or .wave; - (standard output), a "
                   "FIFO or a device takes it under any name");
}

bool output_argument(const std::string& subcommand, const std::string& output,
                     const std::string& format, int& status) {
    if (!format.empty() && lower(format) != "wav") {
        status = usage(subcommand, "--format takes wav, the one container the kit writes, got '" +
                                       format + "'");
        return false;
    }
    const std::string extension = lower(std::filesystem::path(output).extension().string());
    if (format.empty() && extension != ".wav" && extension != ".wave" && names_a_file(output)) {
        status = usage(subcommand, output +
                                       ": the kit writes WAV files only; name the output .wav or "
                                       ".wave, or give --format wav to write WAV under this name");
        return false;
    }
    return true;
}

}  // namespace subsynth::command
