// The parts of the live engine (synth/live.hpp) that its files share: a
// patch made ready, a note's place, a set of patches, and the length a live
// voice is made for. For synth/live*.cpp only.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/engine.hpp"
#include "synth/live.hpp"

namespace subsynth {

// A live voice is made for this many samples, its end set when its key is let go.
inline constexpr int live_length = INT_MAX;

// One patch, ready: a voice started at every key it can play, and the places
// its notes sound in.
struct LiveEngine::Bank {
    Patch patch;
    int tail = 0;
    int fade = 1;
    int limit = live_voice_cap;
    PreparedPatches* set = nullptr;
    // By key: the patch's voices started at that key; empty where it cannot play it.
    std::array<std::vector<VoiceStream>, 128> keys;
    // Mono and legato: the same voices able to glide, resting at their own
    // pitch as the plain voices until a note moves them (VoiceOverrides::glides).
    std::array<std::vector<VoiceStream>, 128> glides;
    std::vector<Slot> slots;
};

// A note sounding: its voices, made as copies of a key's, and when it ends.
struct LiveEngine::Slot {
    std::vector<VoiceStream> voices;
    std::vector<VoiceStream> glides;  // mono and legato
    bool gliding = false;             // `glides` sound, not `voices`
    bool busy = false;
    std::uint64_t order = 0;
    int channel = 0;
    int key = 0;
    std::int64_t start = 0;  // the engine's sample of the note-on
    // Its notes by key: down, and let go while the pedal holds them; its gate
    // is open while any is.
    std::array<std::uint16_t, 128> down{};
    std::array<std::uint16_t, 128> pedaled{};
    int open = 0;
    int held_by_pedal = 0;
    bool cut = false;
    int gate = live_length;  // samples from the start
    int length = live_length;
    const Bank* bank = nullptr;

    [[nodiscard]] std::span<VoiceStream> sounding() { return gliding ? glides : voices; }
};

// A set of patches made ready for the engine (LiveEngine::prepare).
struct PreparedPatches {
    int sample_rate = 0;
    std::vector<std::unique_ptr<LiveEngine::Bank>> banks;
    std::array<LiveEngine::Bank*, 16> channel{};   // by channel - 1
    std::array<LiveEngine::Bank*, 128> program{};  // by program; nullptr: none
    std::size_t places = 0;
    std::size_t sounding = 0;  // notes of its banks sounding; the callback's count
};

}  // namespace subsynth
