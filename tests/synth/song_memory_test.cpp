// The heap a song takes while it plays, counted by this program's own
// operator new: bounded whatever its file says, a little per voice sounding,
// and not the voices of a whole chunk at once. Past a ceiling the count
// refuses with std::bad_alloc, so that a render that would take gigabytes
// fails at once instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "synth/song.hpp"
#include "tests/support/midi_image.hpp"

namespace {

std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};
std::atomic<std::size_t> heap_ceiling{SIZE_MAX};

// Each block carries its size in front of it, 16 bytes to keep the alignment.
constexpr std::size_t header = 16;

}  // namespace

namespace {

// Out of line, so that no caller's allocation is seen paired with the free.
[[gnu::noinline]] void* take(std::size_t size) {
    const std::size_t now = heap_live.fetch_add(size) + size;
    if (now > heap_ceiling.load()) {
        heap_live.fetch_sub(size);
        throw std::bad_alloc();
    }
    for (std::size_t peak = heap_peak.load();
         now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
    void* block = std::malloc(size + header);
    if (block == nullptr) {
        heap_live.fetch_sub(size);
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    return static_cast<char*>(block) + header;
}

[[gnu::noinline]] void give_back(void* p) {
    if (p == nullptr) return;
    char* block = static_cast<char*>(p) - header;
    heap_live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

// Every form that is not aligned, so that none is paired with another
// allocator's (a sanitizer's runtime replaces them all).
void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }

namespace subsynth {
namespace {

constexpr int rate = 44100;
constexpr std::size_t mib = std::size_t{1} << 20;

// The heap's peak over `work` above what was held before it, or SIZE_MAX when
// it met the ceiling.
template <class Work>
std::size_t peak_over(Work work, std::size_t ceiling = 256 * mib) {
    const std::size_t before = heap_live.load();
    heap_peak = before;
    heap_ceiling = before + ceiling;
    bool refused = false;
    try {
        work();
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    heap_ceiling = SIZE_MAX;
    return refused ? SIZE_MAX : heap_peak.load() - before;
}

// A sawtooth through a fixed low-pass, as the lowsaw preset, with a short
// release.
Patch saw() {
    Voice voice;
    voice.oscillator.wave = Wave::naive_sawtooth;
    voice.oscillator.frequency.base = 440.0;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 0.7, 0.0};
    lowpass.frequency = {4000.0, 0.0, false};
    voice.filter = lowpass;
    voice.envelope = Envelope{{0.0}, {0.0}, 1.0, {0.02}, std::nullopt};
    voice.gain = 0.1;
    return {rate, {1.0}, true, {voice}, 440.0, {}};
}

MidiNote note(double start, double end, int key) {
    MidiNote n;
    n.start = start;
    n.end = end;
    n.start_tick = std::llround(start * 1e6);
    n.end_tick = std::llround(end * 1e6);
    n.key = key;
    n.velocity = 100;
    n.channel = 1;
    return n;
}

// Plays the plan through a stream a block at a time, as the command does.
void play(const SongPlan& plan, const Patch& patch, int threads) {
    SongStream stream(plan.plays, patch, threads, plan.length);
    std::vector<double> block(4096);
    while (stream.render(block) > 0) {
    }
}

SongPlan planned(const MidiSong& song, const Patch& patch) {
    SongPlan plan;
    const std::optional<std::string> fault = plan_song(song, {&patch, {}}, plan);
    EXPECT_FALSE(fault) << *fault;
    return plan;
}

// The heap of `count` notes sounding at once for half a second.
std::size_t chord_heap(const Patch& patch, int count, int threads) {
    MidiSong song;
    for (int n = 0; n < count; ++n) song.notes.push_back(note(0.0, 0.5, 30 + n % 70));
    song.end = 0.5;
    const SongPlan plan = planned(song, patch);
    return peak_over([&] { play(plan, patch, threads); });
}

// A voice sounding holds its state and a share of the rendered chunks, a few
// tens of KiB: a thousand at once within 48 MiB, and 500 more adding under
// 32 KiB each.
TEST(SongMemory, AVoiceSoundingTakesLittle) {
    const Patch patch = saw();
    const std::size_t five_hundred = chord_heap(patch, 500, 4);
    const std::size_t thousand = chord_heap(patch, 1000, 4);
    ASSERT_NE(thousand, SIZE_MAX) << "more than 256 MiB for 1000 voices";
    EXPECT_LE(thousand, 48 * mib) << thousand / mib << " MiB";
    EXPECT_LE(thousand - five_hundred, 500 * 32 * std::size_t{1024})
        << (thousand - five_hundred) / 500 / 1024 << " KiB a voice";
}

// Hostile songs, read, planned and played: the heap stays bounded.
TEST(SongMemory, AHostileSongIsBounded) {
    const Patch patch = saw();
    struct Case {
        const char* name;
        test::Bytes file;
    };
    // Twenty thousand notes of a sample's gate and no tail, one after the
    // other inside a chunk or two: a few at a time sound, thousands within
    // the mix's horizon.
    Patch no_tail = patch;
    no_tail.voices[0].envelope->release = {0.0};
    // A note reads its channel's bends where they lie, holding no copy of
    // them: 1024 notes through 50000 bends take no more than the flood.
    for (const Case& c :
         {Case{"10240 notes at one tick", test::chord_flood(5)},
          Case{"3000 strikes of one key", test::one_key_strikes(3000)},
          Case{"1024 notes held through 50000 bends", test::held_bends(1024, 50000)}}) {
        SCOPED_TRACE(c.name);
        const std::size_t heap = peak_over([&] {
            MidiSong song;
            ASSERT_TRUE(parse_midi(c.file, song).ok());
            play(planned(song, patch), patch, 4);
        });
        ASSERT_NE(heap, SIZE_MAX) << "more than 256 MiB";
        EXPECT_LE(heap, 64 * mib) << heap / mib << " MiB";
    }
    MidiSong taps;
    for (int n = 0; n < 20000; ++n) {
        const double at = n / static_cast<double>(rate);
        taps.notes.push_back(note(at, at + 1.5 / rate, 60));
    }
    taps.end = 1.0;
    const SongPlan plan = planned(taps, no_tail);
    ASSERT_EQ(plan.plays.size(), 20000u);
    const std::size_t heap = peak_over([&] { play(plan, no_tail, 4); });
    ASSERT_NE(heap, SIZE_MAX) << "more than 256 MiB";
    EXPECT_LE(heap, 32 * mib) << heap / mib << " MiB";
}

}  // namespace
}  // namespace subsynth
