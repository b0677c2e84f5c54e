// The names of the temporaries being written, kept in static storage where a
// signal handler can read them (remove_temporaries(), wavio/interrupt.hpp).
// Internal to the library.
#pragma once

#include <csignal>

namespace subsynth::detail {

// Keeps `name` for remove_temporaries() until forget_temporary().
//   name     in: a path, NUL-terminated.
//   Returns: the slot that holds it, or -1 when every slot is taken or the
//            name does not fit one.
[[nodiscard]] int keep_temporary(const char* name) noexcept;

// Forgets the name in `slot`, taken from keep_temporary(); -1 does nothing.
void forget_temporary(int slot) noexcept;

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives, so
// that a temporary is created and its name kept in one step as a handler of
// those signals sees it: it never finds the file without the name, nor the
// name of a file that is another's.
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();

private:
    sigset_t before_{};
};

}  // namespace subsynth::detail
