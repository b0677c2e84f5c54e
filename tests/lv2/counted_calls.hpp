// The allocator, the locks and the wrappers of the system calls an audio
// thread could reach, replaced in the test program so that each call made
// inside a plugin's run() (tests/lv2/lv2_host.hpp: in_plugin_run) is counted.
// Included by one file of the program. The sanitizers bring their own
// allocator: there (SUBSYNTH_COUNT_CALLS not defined) nothing is counted.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <new>

#include "tests/lv2/lv2_host.hpp"

namespace subsynth::test {
// Atomic because the wrappers below may add to it from several threads at once. Nothing in this
// header sets it back to zero, so it is a running total.
inline std::atomic<long> calls_in_run{0};
}  // namespace subsynth::test

#ifdef SUBSYNTH_COUNT_CALLS
namespace {
// Runs inside malloc and free themselves: anything here that allocated would come back through
// those wrappers and recurse.
void note_call() {
    if (subsynth::test::in_plugin_run()) ++subsynth::test::calls_in_run;
}
template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches the libraries after this program, so it skips the wrapper of the same
    // name defined here, which would otherwise call itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
// glibc's own names for its allocator. They need no dlsym, which may itself allocate and so
// re-enter malloc before a pointer was found.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    note_call();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_call();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    note_call();
    return __libc_realloc(p, size);
}
void free(void* p) {
    // Freeing null does nothing, so it is not counted.
    if (p != nullptr) note_call();
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    // Looked up on the first call only; later calls reuse the pointer.
    static const auto f = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    note_call();
    return f(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    note_call();
    return f(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    note_call();
    return f(c, m);
}
ssize_t write(int fd, const void* data, std::size_t size) {
    static const auto f = real<ssize_t (*)(int, const void*, std::size_t)>("write");
    note_call();
    return f(fd, data, size);
}
ssize_t read(int fd, void* data, std::size_t size) {
    static const auto f = real<ssize_t (*)(int, void*, std::size_t)>("read");
    note_call();
    return f(fd, data, size);
}
int nanosleep(const struct timespec* want, struct timespec* left) {
    static const auto f = real<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    note_call();
    return f(want, left);
}
int sched_yield() {
    static const auto f = real<int (*)()>("sched_yield");
    note_call();
    return f();
}
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto f = real<int (*)(struct pollfd*, nfds_t, int)>("poll");
    note_call();
    return f(fds, count, timeout);
}
}

void* operator new(std::size_t size) {
    note_call();
    // Goes past the malloc above, which would count the same allocation twice. A size of 0 asks
    // for 1 byte, so a null result can only mean failure.
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Counted within free: a new and its delete, both inside run(), add 2, and deleting null adds
// nothing.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
#endif
