// A writer's output: a file without a name linked in and renamed over the
// name, a named temporary renamed over it, or a direct write.
#include "wavio/detail/atomic_output.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "wavio/detail/temporaries.hpp"

namespace subsynth::detail {
namespace {

// How many symbolic links are followed before the name is left to the kernel,
// which then reports the loop (ELOOP) when it is opened.
constexpr int max_links = 40;

// How many unique names are tried before a temporary is given up.
constexpr int name_attempts = 100;

enum class Way { replace, create, direct };

struct Target {
    std::filesystem::path name;  // the file replaced or created
    Way way = Way::direct;
    struct stat old {};  // the file replaced
};

// A link that lives in /proc (fd/N, what /dev/stdout leads to) names a file
// already open, possibly a pipe or a deleted file, not a place in a directory.
bool in_proc(const std::filesystem::path& link) {
    struct statfs fs {};
    const std::filesystem::path dir = link.has_parent_path() ? link.parent_path() : ".";
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows the symbolic links from `name` to the file they lead to.
Target resolve(std::filesystem::path name) {
    // No file name to put a temporary beside ("", "dir/", ".."): the open says why.
    const std::filesystem::path last = name.filename();
    if (last.empty() || last == "." || last == "..") {
        return {name, Way::direct};
    }
    for (int hop = 0; hop <= max_links; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            // A missing name is created; any other refusal is left to the open.
            return {name, errno == ENOENT ? Way::create : Way::direct};
        }
        if (S_ISREG(st.st_mode)) {
            return {name, Way::replace, st};
        }
        if (!S_ISLNK(st.st_mode) || in_proc(name)) {
            return {name, Way::direct};
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) {
            return {name, Way::direct};
        }
        // A relative link is relative to the directory that holds it.
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return {name, Way::direct};
}

// A number unlikely to repeat across processes and calls: the process id, a
// call counter and the clock, mixed so that every bit depends on all three.
std::uint64_t unique_number() {
    static std::atomic<std::uint64_t> calls{0};
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                      (calls.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// ".<name>.<unique>.tmp" beside `name`, the name cut so that the temporary's
// stays within the 255 bytes of a directory entry.
std::filesystem::path temporary_name(const std::filesystem::path& name) {
    const std::string base = name.filename().string().substr(0, 200);
    std::array<char, 24> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".%016llx.tmp",
                  static_cast<unsigned long long>(unique_number()));
    return name.parent_path() / ("." + base + suffix.data());
}

// A new file without a name in the directory of `name`, with the mode a new
// file gets from the umask; -1 where it cannot be had, or could not be linked
// in afterwards (no /proc to name its descriptor by).
int open_unnamed(const std::filesystem::path& name) {
    const std::filesystem::path dir = name.has_parent_path() ? name.parent_path() : ".";
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::access(self.c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Creates a named temporary beside `name`, exclusively, with the mode a new
// file gets from the umask, its name kept in `slot` for a signal's handler.
// Returns the descriptor, or -1 with errno set.
int create_temporary(const std::filesystem::path& name, std::filesystem::path& temporary,
                     int& slot) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        temporary = temporary_name(name);
        int fd = -1;
        int error = 0;
        {
            const SignalsHeld held;
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (fd >= 0) {
                slot = keep_temporary(temporary.c_str());
            }
        }
        if (fd >= 0) {
            return fd;
        }
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the owner and group of the old one where they differ and
// the process may set them: root may set both, an ordinary user at most a
// group of its own. What is refused stays as the new file has it.
void keep_owner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid)) {
        return;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

// Copies every extended attribute of the file at `from` onto the new file:
// ACLs are the attribute system.posix_acl_access. An attribute that the file
// system or the process's privileges refuse (security.*, trusted.* for an
// ordinary user) is skipped; so is everything when the file system keeps none.
void copy_attributes(const std::filesystem::path& from, int fd) {
    try {
        std::vector<char> names;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
            if (size <= 0) {
                return;
            }
            names.resize(static_cast<std::size_t>(size));
            const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
            if (got >= 0) {
                names.resize(static_cast<std::size_t>(got));
                break;
            }
            names.clear();
            if (errno != ERANGE) {  // ERANGE: the list grew since its size was asked
                return;
            }
        }
        std::vector<char> value;
        for (std::size_t at = 0; at < names.size();) {
            const void* end = std::memchr(names.data() + at, '\0', names.size() - at);
            if (end == nullptr) {
                return;
            }
            const char* name = names.data() + at;
            at = static_cast<std::size_t>(static_cast<const char*>(end) - names.data()) + 1;
            const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
            if (size < 0) {
                continue;
            }
            value.resize(static_cast<std::size_t>(size));
            const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
            if (got >= 0) {
                (void)::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0);
            }
        }
    } catch (const std::bad_alloc&) {
        // The attributes not yet copied stay as a new file has them.
    }
}

}  // namespace

AtomicOutput::~AtomicOutput() { abandon(); }

WavStatus AtomicOutput::open(const std::filesystem::path& file_name) {
    abandon();
    error_ = 0;
    flush_ = false;
    const Target target = resolve(file_name);
    if (target.way == Way::direct) {
        fd_ = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ < 0 ? WavStatus{WavError::cannot_create, errno} : WavStatus{};
    }
    const bool replace = target.way == Way::replace;
    if (replace) {
        // A file closed to writing stays closed, though a rename could replace it.
        if (::faccessat(AT_FDCWD, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
            return {WavError::cannot_create, errno};
        }
        if (target.old.st_nlink > 1) {
            return {WavError::hard_linked};
        }
    }
    fd_ = open_unnamed(target.name);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        fd_ = create_temporary(target.name, temporary_, slot_);
        if (fd_ < 0) {
            const int refusal = errno;
            temporary_.clear();
            // An existing file could only be written in place, where a failure
            // would destroy it.
            if (replace && (refusal == EACCES || refusal == EPERM)) {
                return {WavError::no_temporary};
            }
            return {WavError::cannot_create, refusal};
        }
    }
    final_ = target.name;
    flush_ = replace;
    if (replace) {
        // The owner first: a change of owner clears the set-user-ID and
        // set-group-ID bits, which the mode then sets again.
        keep_owner(fd_, target.old);
        copy_attributes(target.name, fd_);
        if (::fchmod(fd_, target.old.st_mode & 07777) != 0) {
            const int error = errno;
            abandon();
            return {WavError::cannot_create, error};
        }
    }
    return {};
}

void AtomicOutput::expect(std::uint64_t bytes) {
    if (!replaces() || fd_ < 0 || error_ != 0 || bytes == 0 ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return;
    }
    const int saved = errno;
    // Ignored when refused: unsupported here, a full disk or a size limit are
    // met again, and reported, by the writes themselves.
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    errno = saved;
}

void AtomicOutput::write(std::span<const std::uint8_t> data) {
    if (fd_ < 0 && error_ == 0) {
        error_ = EBADF;
    }
    while (error_ == 0 && !data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n > 0) {
            data = data.subspan(static_cast<std::size_t>(n));
        } else if (n == 0) {
            error_ = EIO;  // a write that takes nothing would never end
        } else if (errno != EINTR) {
            error_ = errno;
        }
    }
}

// Names the file without a name: a link to its descriptor, under a temporary
// name, as rename() needs a name to move. The file cannot be linked straight
// to the final name, which link would not replace.
void AtomicOutput::link_in() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::filesystem::path name = temporary_name(final_);
        int error = 0;
        {
            const SignalsHeld held;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = std::move(name);
                slot_ = keep_temporary(temporary_.c_str());
                unnamed_ = false;
                return;
            }
            error = errno;
        }
        if (error != EEXIST) {
            error_ = error;
            return;
        }
    }
    error_ = EEXIST;
}

WavStatus AtomicOutput::commit() {
    if (fd_ < 0) {
        return {WavError::write_failed, error_ != 0 ? error_ : EBADF};
    }
    if (error_ == 0 && flush_ && ::fsync(fd_) != 0) {
        error_ = errno;
    }
    if (error_ == 0 && unnamed_) {
        link_in();
    }
    // The close is checked: some file systems report a failed write only there.
    if (::close(fd_) != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    if (error_ == 0 && replaces() && ::rename(temporary_.c_str(), final_.c_str()) != 0) {
        error_ = errno;
    }
    if (error_ != 0) {
        abandon();
        return {WavError::write_failed, error_};
    }
    forget_temporary(slot_);
    slot_ = -1;
    temporary_.clear();
    final_.clear();
    return {};
}

void AtomicOutput::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    forget_temporary(slot_);
    slot_ = -1;
    unnamed_ = false;
    final_.clear();
}

}  // namespace subsynth::detail
