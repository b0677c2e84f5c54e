// The live engine: patches played from MIDI as it arrives, a period at a time,
// with the voices of synth/engine.hpp, so that a note played live sounds as the
// same note of a song rendered offline (synth/song.hpp), to the last bit.
//
//   note-on    every voice of the channel's patch starts at the event's
//              sample: frequency tuning * 2^((key - 69) / 12), the other
//              voices keeping their ratio to the first; level
//              (velocity / 127)^velocity_curve; velocity 0 is a note-off
//   note-off   the oldest note of the key still held ends its gate at the
//              event's sample; the voice then lasts gate + tail (the tail of
//              synth/song.hpp); a note let go at the sample it was struck
//              sounds nothing
//   poly       a note struck while `voices` notes of the channel sound (with
//              no limit: live_voice_cap) takes the place of the one released
//              longest ago, or the oldest, which falls to 0 over
//              cut_fade_seconds
//   mix        mix[n] = voice[n] + mix[n], the notes in the order they were
//              struck, a note's voices in patch order; no edge fade (a
//              session has no end)
//
// The channel messages, each from its sample on (semantics shared with the
// song's performance):
//
//   64   sustain pedal (down at 64 and above): a note let go while it is
//        down keeps its gate to the pedal's release; a key struck again
//        while the pedal holds it ends the held note's gate there
//   7    volume, 11 expression: every voice of the channel times
//        (v7 / 127)^2 (v11 / 127)^2, 127 for the one not sent; 1 until sent
//   bend cents = range * value / 8192 below the centre, / 8191 above, the
//        range 200 cents until RPN 0 (controllers 101 and 100 at 0, then 6
//        semitones and 38 cents) sets it; every pitch times 2^(cents / 1200)
//   1    mod wheel, v / 127, 0 until sent: the routes marked mod_wheel
//   program change: the patch of the notes struck after it
//   120  all sound off: the channel's voices cut as a stolen one
//   123  all notes off: every held note of the channel released
//   121  reset: expression 127, wheel 0, bend centred, pedal up
//
// Of several messages at one sample each acts in the order it came. Every
// array is made by the constructor: handle() and render() allocate nothing,
// take no lock and make no system call, so they may run in an audio callback.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "synth/engine.hpp"
#include "synth/patch.hpp"

namespace subsynth {

// The most notes a channel sounds live when its patch states no limit.
inline constexpr int live_voice_cap = 32;
// The notes a patch's voices may fade out over beside its limit.
inline constexpr std::size_t live_spare_voices = 16;

// The patches a live engine plays, all at its sample rate (patch_at_rate).
struct LivePatches {
    Patch main;                                     // every channel without its own
    std::array<std::optional<Patch>, 16> channel;   // by channel - 1
    std::array<std::optional<Patch>, 128> program;  // by program as sent, 0..127
};

// A patch played at another sample rate: the same patch with `sample_rate`
// set, so that every time in seconds becomes samples of the new rate (a time
// stated in samples stays that count).
//   patch        in: a patch that validate_patch() accepted.
//   sample_rate  in: Hz.
//   error        out: the first fault of the patch at the new rate (a
//                frequency at or past half of it), as "key: message".
//   Owns:        the caller owns the returned patch.
//   Returns:     the patch at the new rate, or nothing with `error` set.
[[nodiscard]] std::optional<Patch> patch_at_rate(const Patch& patch, int sample_rate,
                                                 std::string& error);

class LiveEngine {
public:
    // Prepares every voice each patch may play: for every key whose pitch
    // the patch can play, a voice started at that key, and the places of
    // limit + live_spare_voices notes.
    //   patches      in: the patches, each accepted by validate_patch() at
    //                `sample_rate`; copied.
    //   sample_rate  in: Hz, every patch's.
    //   Owns:        the engine owns its voices and arrays.
    //   Limits:      throws std::bad_alloc when they cannot be allocated.
    LiveEngine(const LivePatches& patches, int sample_rate);
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;
    ~LiveEngine();

    // Acts on one MIDI channel message at the next sample to be rendered.
    //   status, data1, data2  in: the message's bytes; a status below 0x80 or
    //                at 0xF0 and above, and data bytes beyond 127, are ignored.
    //   Owns:        allocates nothing.  Returns: nothing.
    void handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Renders the next out.size() samples of the mix.
    //   out      out: every element overwritten.
    //   Owns:    writes only into `out` and the engine's own arrays;
    //            allocates nothing.
    //   Returns: nothing.
    void render(std::span<float> out);

    // The samples rendered so far.
    [[nodiscard]] std::int64_t position() const { return now_; }
    // The notes sounding (struck or fading).
    [[nodiscard]] std::size_t sounding() const { return active_.size(); }
    // Notes left out because every place of their patch was taken.
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }

private:
    struct Bank;
    struct Slot;
    struct Channel {
        Bank* own = nullptr;   // the channel's own patch or the main one
        Bank* bank = nullptr;  // the patch of its program, else `own`
        bool pedal = false;
        bool level_sent = false;
        int volume = 127;
        int expression = 127;
        double level = 1.0;
        int bend_value = 0;
        int bend_range = 200;  // cents
        double bend = 1.0;
        double wheel = 0.0;
        int rpn_msb = 127;
        int rpn_lsb = 127;
    };

    void note_on(int channel, int key, int velocity);
    void note_off(int channel, int key);
    void controller(int channel, int number, int value);
    void release(Slot& slot);
    void cut(Slot& slot);
    void render_chunk(std::span<double> mix);

    int sample_rate_;
    std::int64_t now_ = 0;
    std::uint64_t next_order_ = 0;
    std::uint64_t dropped_ = 0;
    std::vector<std::unique_ptr<Bank>> banks_;
    std::array<Channel, 16> channels_{};
    std::array<Bank*, 128> programs_{};
    std::vector<Slot*> active_;  // in the order the notes were struck
    std::vector<double> mix_;    // one run
    std::vector<double> voice_;  // one run
};

}  // namespace subsynth
