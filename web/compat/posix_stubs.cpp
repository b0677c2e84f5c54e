// The calls of the WAV writer's output (wavio/detail/atomic_output.cpp) that
// Emscripten's C library declares but does not define. The page writes into
// the in-memory file system, which has neither extended attributes nor
// preallocation: each call is refused as a Linux file system without them
// refuses it, and the writer goes on without (it ignores both refusals).
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>

extern "C" {

int fallocate(int /*fd*/, int /*mode*/, off_t /*offset*/, off_t /*length*/) {
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t listxattr(const char* /*path*/, char* /*list*/, size_t /*size*/) {
    errno = ENOTSUP;
    return -1;
}

ssize_t getxattr(const char* /*path*/, const char* /*name*/, void* /*value*/, size_t /*size*/) {
    errno = ENOTSUP;
    return -1;
}

int fsetxattr(int /*fd*/, const char* /*name*/, const void* /*value*/, size_t /*size*/,
              int /*flags*/) {
    errno = ENOTSUP;
    return -1;
}

}  // extern "C"
