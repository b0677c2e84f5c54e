// Room for a read's samples, with the advice that lets the kernel serve its
// first touches a huge page at a time (wavio/detail/sample_memory.hpp).
#include "wavio/detail/sample_memory.hpp"

#include <sys/mman.h>

#include <cerrno>

namespace subsynth::riff {
namespace {

// Advises huge pages for the whole 2 MiB pages within `bytes` bytes at `data`.
// The pages at either end that the room only partly covers keep 4 KiB pages,
// so that no memory outside the room is ever faulted in for it.
void advise_huge_pages([[maybe_unused]] const double* data, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_page - 1);
    if (last > first) {
        const int saved = errno;
        // The page is found by offset from `data`, so that the address passed
        // on is one derived from the room's own pointer.
        char* const page = const_cast<char*>(reinterpret_cast<const char*>(data)) + (first - begin);
        // A refusal (no transparent huge pages in this kernel) leaves the room
        // as plain memory, which is all the advice can change.
        (void)::madvise(page, last - first, MADV_HUGEPAGE);
        errno = saved;
    }
#endif
}

}  // namespace

void reserve_samples(std::vector<double>& samples, std::size_t frames) {
    const bool fresh = samples.capacity() < frames;
    samples.reserve(frames);
    if (fresh) {
        advise_huge_pages(samples.data() + samples.size(),
                          (samples.capacity() - samples.size()) * sizeof(double));
    }
}

}  // namespace subsynth::riff
