// The record handling that the mono codec readers and writers share. Internal
// to the library.
//
// A writer checks the record before it creates any file: a negative `length`
// or a `samples` array shorter than `length` is WavError::invalid_record. A
// reader fills a fresh record and hands it over only when it holds samples
// (success or truncation); after any other error the caller's record is left
// empty. An allocation failure on either side is WavError::out_of_memory.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth {

// Runs `read(MonoSound& fresh)` and delivers its outcome into `sound`.
template <class Read>
WavStatus read_mono_record(MonoSound& sound, Read&& read) {
    MonoSound fresh;
    WavStatus status;
    try {
        status = read(fresh);
    } catch (const std::bad_alloc&) {
        status = {WavError::out_of_memory};
    }
    sound = status.has_samples() ? std::move(fresh) : MonoSound{};
    return status;
}

// Checks `sound`, then runs `write()`, which creates the file and returns its status.
template <class Write>
WavStatus write_mono_record(const MonoSound& sound, Write&& write) {
    if (sound.length < 0 || sound.samples.size() < static_cast<std::size_t>(sound.length)) {
        return {WavError::invalid_record};
    }
    try {
        return write();
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

}  // namespace subsynth
