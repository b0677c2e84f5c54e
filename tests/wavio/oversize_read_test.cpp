// Files that hold more samples than a record can count (2^31 - 1) are refused
// as too_large from the header and the file's size alone, before any array is
// allocated. The files are sparse: gigabytes long, a few kilobytes on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/wav.hpp"

namespace {

// The largest single allocation since it was last set to 0: every array of a
// read is one.
std::atomic<std::size_t> largest_request{0};

}  // namespace

void* operator new(std::size_t size) {
    std::size_t seen = largest_request.load();
    while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// The pair of the operator new above, which takes its memory from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace subsynth {
namespace {

using test::Bytes;
using test::chunk;
using test::format_body;
using test::le32_body;
using test::riff_wave;
using test::TempDir;

using MonoReader = WavStatus (*)(MonoSound&, const std::filesystem::path&);

constexpr std::uint64_t max_length = 0x7fffffff;

struct Case {
    const char* name;
    MonoReader read;
    Bytes format;  // the "fmt " body
    std::optional<std::uint32_t> fact;
    std::uint32_t data_size;  // as the "data" chunk states it
    std::uint64_t data_held;  // bytes of sample data the file really has, sparse
    WavError error;
    std::int32_t length;  // what a read that delivers gives
};

const Bytes pcm8 = format_body(1, 8000, 8000, 1, 8);
const Bytes mulaw = format_body(7, 8000, 8000, 1, 8, {0, 0});
const Bytes alaw = format_body(6, 8000, 8000, 1, 8, {0, 0});
// Blocks of 256 bytes holding 505 samples.
const Bytes ima = format_body(17, 8000, 4055, 256, 4, {2, 0, 0xF9, 0x01});
// The fewest whole blocks holding more than max_length samples.
constexpr std::uint64_t ima_blocks = max_length / 505 + 1;

constexpr std::optional<std::uint32_t> no_fact;
constexpr std::uint32_t ima_data = ima_blocks * 256;

// clang-format off
const Case cases[] = {
    // name, reader, "fmt ", "fact", stated data size, data bytes held, status, length
    {"pcm8: one sample more than a record counts", read_wav_pcm8_mono, pcm8, no_fact,
     0xFFFFFFF0, max_length + 1, WavError::too_large, 0},
    {"pcm8: the whole 4 GiB data chunk", read_wav_pcm8_mono, pcm8, no_fact,
     0xFFFFFFF0, 0xFFFFFFF0, WavError::too_large, 0},
    {"pcm8: a header that claims 4 GiB over a short file", read_wav_pcm8_mono, pcm8, no_fact,
     0xFFFFFFF0, 1000, WavError::truncated, 1000},
    {"mu-law: count and codes past a record", read_wav_mulaw_mono, mulaw, 0xFFFFFFF0,
     0xFFFFFFF0, max_length + 1, WavError::too_large, 0},
    {"mu-law: no fact chunk", read_wav_mulaw_mono, mulaw, no_fact,
     0xFFFFFFF0, 0xFFFFFFF0, WavError::too_large, 0},
    {"A-law: count and codes past a record", read_wav_alaw_mono, alaw, 0xFFFFFFF0,
     0xFFFFFFF0, 0xFFFFFFF0, WavError::too_large, 0},
    {"A-law: a count past a record over a short file", read_wav_alaw_mono, alaw, 0xFFFFFFF0,
     0xFFFFFFF0, 3000, WavError::truncated, 3000},
    {"IMA: blocks past a record, no fact chunk", read_wav_ima_adpcm_mono, ima, no_fact,
     ima_data, ima_data, WavError::too_large, 0},
    {"IMA: a fact count past a record", read_wav_ima_adpcm_mono, ima, 0xFFFFFFFF,
     ima_data, ima_data, WavError::too_large, 0},
    {"IMA: a count past a record over two blocks", read_wav_ima_adpcm_mono, ima, 0xFFFFFFFF,
     ima_data, 2 * 256, WavError::truncated, 2 * 505},
};
// clang-format on

TEST(OversizeRead, RefusedFromTheSizeBeforeAnyArrayIsAllocated) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const Bytes image =
            c.fact ? riff_wave({chunk("fmt ", c.format), chunk("fact", le32_body(*c.fact)),
                                chunk("data", {}, c.data_size)})
                   : riff_wave({chunk("fmt ", c.format), chunk("data", {}, c.data_size)});
        test::write_bytes(dir / "big.wav", image);
        std::filesystem::resize_file(dir / "big.wav", image.size() + c.data_held);

        MonoSound sound{1, 2, 3, {4.0}};
        largest_request = 0;
        const WavStatus status = c.read(sound, dir / "big.wav");
        const std::size_t largest = largest_request;
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(sound.length, c.length);
        EXPECT_EQ(sound.samples.size(), static_cast<std::size_t>(c.length));
        // The arrays of what really arrived and no more: a few kilobytes.
        EXPECT_LE(largest, 8 * static_cast<std::size_t>(c.length) + 65536);
    }
}

}  // namespace
}  // namespace subsynth
