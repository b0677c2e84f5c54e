// How much memory a read takes for samples: never more than the file really
// holds, whatever its header states. Internal to the library.
//
// The sample data is read through a fixed local block, and the arrays grow by
// the whole units (frames, or blocks of frames) that really arrive. Room is
// reserved up front only for what the file's size on disk can hold, so that
// the arrays usually grow once; a header that states more costs nothing, and a
// file whose size shows more frames than a record can count is refused before
// anything is allocated.
//
// The reserved room is fresh memory, and the first touch of each of its pages
// is a fault the kernel serves by clearing the page. At 4 KiB a page that is
// most of a read's time (a 60 s mono record is 5,000 faults). So the room is
// reserved through reserve_samples(), which asks the system to back the whole
// 2 MiB pages inside it with huge pages: 512 times fewer faults for the same
// bytes cleared. Nothing else changes: the same bytes are allocated, nothing
// outside the reserved room is faulted in for it, and where the system offers
// no huge pages (or refuses the advice) the room is plain memory as before.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wavio/detail/file_io.hpp"
#include "wavio/status.hpp"

namespace subsynth::riff {

// The largest number of frames a record's signed 32-bit length can count.
inline constexpr std::uint64_t max_length = 0x7fffffff;

// The frames a read can deliver, as far as the file's size tells before any
// of it is read: `wanted`, cut to the whole units of `unit_bytes` bytes (each
// `unit_frames` frames) that the rest of the file holds. 0 when the size
// cannot be told (a FIFO, a pipe): a stream shows what it holds only as it is
// read. The reader refuses a count above max_length before it allocates, and
// reserves this much, so that the arrays usually grow once; a header that
// states more than the file holds costs nothing.
[[nodiscard]] inline std::uint64_t frames_present(const FileReader& in, std::uint64_t wanted,
                                                  std::size_t unit_bytes,
                                                  std::uint64_t unit_frames) {
    return std::min(wanted, in.bytes_left() / unit_bytes * unit_frames);
}

// Reserves room for `frames` values in `samples`, an array that is to be
// filled from the start, and advises the system to back the whole 2 MiB pages
// of that room with huge pages (Linux's madvise MADV_HUGEPAGE, where the
// system has it; elsewhere, or when refused, the room stays plain memory).
//   samples  in/out: the array; its values and size are unchanged.
//   frames   in: the values to make room for.
//   Owns:    nothing beyond the array's own memory.
//   Limits:  may throw std::bad_alloc, as std::vector::reserve does; errno is
//            left as it was.
void reserve_samples(std::vector<double>& samples, std::size_t frames);

// Appends `count` values to `samples`, value i being `value(i)`. The array is
// extended a few thousand values at a time, so that each stretch is zero-filled
// and then overwritten while it is still in the cache.
template <class Value>
void append_samples(std::vector<double>& samples, std::size_t count, Value&& value) {
    constexpr std::size_t stretch = 2048;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(stretch, count - done);
        const std::size_t start = samples.size();
        samples.resize(start + n);
        double* out = samples.data() + start;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = value(done + i);
        }
        done += n;
    }
}

// Reads the sample data as far as the file really holds it: at most
// `max_units` units of `unit_bytes` bytes, the whole units of each block handed
// to `decode(bytes, units)` in file order.
//   units    out: the units read.
//   decode   returns none to go on, or the error that ends the read there.
//   Returns: none; truncated when the file ends before `max_units`; read_failed;
//            too_large when more than a signed 32-bit count of units would be
//            read; or the error `decode` returned.
template <class Decode>
[[nodiscard]] WavStatus read_units(FileReader& in, std::uint64_t max_units, std::size_t unit_bytes,
                                   std::uint64_t& units, Decode&& decode) {
    constexpr std::size_t block_bytes = 1 << 16;
    std::array<std::uint8_t, block_bytes> block;
    const std::size_t block_units = block_bytes / unit_bytes;
    units = 0;
    while (units < max_units) {
        const std::uint64_t want = std::min<std::uint64_t>(max_units - units, block_units);
        const std::size_t got = in.read(std::span(block.data(), want * unit_bytes));
        const std::size_t whole = got / unit_bytes;
        if (units + whole > max_length) {
            return {WavError::too_large};
        }
        if (WavStatus s = decode(static_cast<const std::uint8_t*>(block.data()), whole); !s.ok()) {
            return s;
        }
        units += whole;
        if (got < want * unit_bytes) {
            const WavStatus status = in.failed();
            return status.ok() ? WavStatus{WavError::truncated} : status;
        }
    }
    return {};
}

}  // namespace subsynth::riff
