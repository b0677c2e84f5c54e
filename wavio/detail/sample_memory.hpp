// How much memory a read takes for samples: never more than the file really
// holds, whatever its header states. Internal to the library.
//
// The sample data is read through the stream reader's fixed block
// (wavio/detail/stream_reader.hpp), and the arrays grow by the frames that
// really arrive. Room is reserved up front only for what the file's size on
// disk can hold, so that the arrays usually grow once; a header that states
// more costs nothing, and a file whose size shows more frames than a record
// can count is refused before anything is allocated.
//
// The reserved room is fresh memory, and the first touch of each of its pages
// is a fault the kernel serves by clearing the page. At 4 KiB a page that is
// most of a read's time (a 60 s mono record is 5,000 faults). So the room is
// reserved through reserve_samples(), which asks the system to back the whole
// 2 MiB pages inside it with huge pages: 512 times fewer faults for the same
// bytes cleared. Nothing else changes: the same bytes are allocated, nothing
// outside the reserved room is faulted in for it, and where the system offers
// no huge pages (or refuses the advice) the room is plain memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace subsynth::riff {

// The largest number of frames a record's signed 32-bit length can count.
inline constexpr std::uint64_t max_length = 0x7fffffff;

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

}  // namespace subsynth::riff
