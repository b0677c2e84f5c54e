// The temporaries' names where a signal handler finds them, and the handler
// that removes them before the signal ends the process.
#include "wavio/interrupt.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "wavio/detail/temporaries.hpp"

namespace subsynth {
namespace {

constexpr std::size_t slot_count = 16;
constexpr std::size_t name_bytes = 4096;  // with the final NUL

// A slot is free, being filled or freed (a handler passes it by), or holds a
// name. The states are lock-free atomics, which a handler may read.
enum SlotState : int { free_slot = 0, changing = 1, holding = 2 };
static_assert(std::atomic<int>::is_always_lock_free);

std::array<std::atomic<int>, slot_count> states{};
std::array<std::array<char, name_bytes>, slot_count> names{};

constexpr std::array<int, 3> handled_signals{SIGINT, SIGTERM, SIGHUP};

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : handled_signals) {
        sigaddset(&set, s);
    }
    return set;
}

extern "C" void end_by_signal(int signal) {
    remove_temporaries();
    // The default action, restored here rather than on entry so that the same
    // signal arriving in another thread meanwhile also removes before it ends
    // the process. Raised again while blocked in this handler, the signal is
    // delivered as the handler returns, and ends the process as it would have.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
}

}  // namespace

void remove_temporaries() noexcept {
    const int saved = errno;
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (states[i].load(std::memory_order_acquire) == holding) {
            ::unlink(names[i].data());
        }
    }
    errno = saved;
}

void remove_temporaries_on_signals() {
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    action.sa_mask = handled_set();
    action.sa_flags = SA_RESTART;
    for (const int s : handled_signals) {
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            ::sigaction(s, &action, nullptr);
        }
    }
}

namespace detail {

int keep_temporary(const char* name) noexcept {
    const std::size_t length = std::strlen(name);
    if (length >= name_bytes) {
        return -1;
    }
    for (std::size_t i = 0; i < slot_count; ++i) {
        int expected = free_slot;
        if (states[i].compare_exchange_strong(expected, changing, std::memory_order_acquire)) {
            std::memcpy(names[i].data(), name, length + 1);
            states[i].store(holding, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void forget_temporary(int slot) noexcept {
    if (slot >= 0 && static_cast<std::size_t>(slot) < slot_count) {
        states[static_cast<std::size_t>(slot)].store(free_slot, std::memory_order_release);
    }
}

SignalsHeld::SignalsHeld() noexcept {
    const sigset_t set = handled_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace detail
}  // namespace subsynth
