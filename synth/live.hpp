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
//   mono       a note cuts the channel's last voice (the same fade) and, from
//              the channel's second note on, glides from the pitch that voice
//              played last over the patch's glide
//   legato     as mono, but a note struck while the last voice's gate is open
//              (a key of it down or held by the pedal) strikes nothing: that
//              voice goes on, its pitch gliding to the new key, its gate open
//              until the last of its keys is let go
//   mix        mix[n] = voice[n] + mix[n], the notes in the order they were
//              struck, a note's voices in patch order; in two channels
//              left[n] = l * voice[n] + left[n], right alike, l and r the
//              channel's pan factors, or for a voice whose LFO routes to pan
//              the factors of its own place at each sample (VoiceStream's
//              render(out, place) around the channel's pan, mix_voice_panned);
//              no edge fade (a session has no end)
//
// A channel plays the mode and the poly voice limit of the patch of its first
// note, as a song does, also where a program change gives later notes another
// patch; both chosen again at its first note after new patches are taken.
//
// The other channel messages (control changes, pitch bend, program changes)
// move the channel's state (ChannelState, synth/channel.hpp), as they move it
// in a song's plan, each from its sample on; what it says then acts on the
// channel's notes:
//
//   bend, wheel   every voice of the channel sounding, and every note struck
//                 later, at the lane's value (the bend over the range that
//                 registered parameter 0 sets, 200 cents until then)
//   level         every voice of the channel times the factor in the mix
//   pan           the channel's place in a stereo mix, 1 and 1 until sent;
//                 the mono mix ignores it
//   64            sustain pedal (down at 64 and above): a note let go while it
//                 is down keeps its gate to the pedal's release; a key struck
//                 again while the pedal holds it ends the held note's gate there
//   program       the patch of the notes struck after it
//   120           all sound off: the channel's voices cut as a stolen one
//   123           all notes off: every held note of the channel released
//   121           reset: the rows' reset values (expression 127, wheel 0, bend
//                 centred, pedal up, no parameter selected)
//
// Of several messages at one sample each acts in the order it came. Every
// array is made by the constructor or by prepare(): handle(), render() and
// take_offer() allocate nothing, take no lock, make no system call and never
// wait, so they may run in an audio callback.
//
// New patches (a patch file edited while playing) are prepared outside the
// callback (prepare()), offered through a single wait-free slot (offer()) and
// taken by the callback at a period's start (take_offer()): the notes struck
// from then on play them, the notes sounding play on with their own. A set of
// patches taken over waits until its last note has ended and is then handed
// back through wait-free slots, to be freed outside the callback (reclaim()).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "synth/channel.hpp"
#include "synth/engine.hpp"
#include "synth/patch.hpp"

namespace subsynth {

// The most notes a channel sounds live when its patch states no limit.
inline constexpr int live_voice_cap = 32;
// The notes a patch's voices may fade out over beside its limit.
inline constexpr std::size_t live_spare_voices = 16;

// Sets of patches taken over that may wait at once for their notes to end, and
// be handed back at once.
inline constexpr std::size_t live_retired_sets = 4;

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

// Patches made ready for a live engine: every voice built (LiveEngine::prepare).
struct PreparedPatches;
struct PreparedPatchesDelete {
    // Frees the set: outside an audio callback only.
    void operator()(PreparedPatches* set) const noexcept;
};
using Prepared = std::unique_ptr<PreparedPatches, PreparedPatchesDelete>;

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
    // The same, from patches prepared at `sample_rate`.
    //   patches  in: from prepare(); taken.
    LiveEngine(Prepared patches, int sample_rate);
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;
    ~LiveEngine();

    // Acts on one MIDI channel message at the next sample to be rendered.
    //   status, data1, data2  in: the message's bytes; a status below 0x80 or
    //                at 0xF0 and above, and data bytes beyond 127, are ignored.
    //   Owns:        allocates nothing.  Returns: nothing.
    void handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Renders the next out.size() samples of the mono mix. A voice whose
    // samples stop being finite numbers (VoiceStream::diverged) is silent
    // from the run in which they did.
    //   out      out: every element overwritten.
    //   Owns:    writes only into `out` and the engine's own arrays;
    //            allocates nothing.
    //   Returns: nothing.
    void render(std::span<float> out);

    // Renders the next samples of the mix in two channels, by the channels' pan.
    //   left, right  out: the first min(left.size(), right.size()) elements
    //                of each overwritten, the rest left alone.
    //   Owns:    writes only into the caller's arrays and the engine's own;
    //            allocates nothing.
    //   Returns: nothing.
    void render(std::span<float> left, std::span<float> right);

    // Builds every voice each patch may play, as the constructor does, for
    // an engine of `sample_rate`; for a thread other than the callback's.
    //   patches      in: as for the constructor; copied.
    //   sample_rate  in: Hz, every patch's.
    //   Owns:        the caller owns the set until it offers it.
    //   Returns:     the prepared set.
    //   Limits:      throws std::bad_alloc when it cannot be allocated.
    [[nodiscard]] static Prepared prepare(const LivePatches& patches, int sample_rate);

    // Offers a prepared set to the callback, in the single slot: a set offered
    // before and not yet taken is freed here, replaced by this one. Called
    // from one thread other than the callback's (the one that calls reclaim()).
    //   patches  in: from prepare(); taken.
    //   Owns:    the engine owns the set from here on.
    //   Returns: false (the set freed) when it was prepared at another rate.
    bool offer(Prepared patches);

    // Takes the offered set, if any, at a period's start: the notes struck
    // from here on play it. Also hands back every set taken over before whose
    // notes have all ended. For the callback's thread.
    //   Owns:    allocates and frees nothing; wait-free.
    //   Returns: true when a set was taken; false when none was offered or
    //            live_retired_sets sets still wait for their notes (it is
    //            taken at a later period).
    bool take_offer();

    // Frees the sets the callback has handed back. From the thread that offers.
    //   Owns:    frees them; takes no lock the callback takes.
    //   Returns: how many were freed.
    std::size_t reclaim();

    // The samples rendered so far.
    [[nodiscard]] std::int64_t position() const { return now_; }
    // The notes sounding (struck or fading).
    [[nodiscard]] std::size_t sounding() const { return active_.size(); }
    // Notes left out because every place of their patch was taken.
    [[nodiscard]] std::uint64_t dropped() const { return dropped_; }
    // The sets of patches taken with take_offer() so far.
    [[nodiscard]] std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

private:
    struct Bank;
    struct Slot;
    friend struct PreparedPatches;
    struct Channel {
        Bank* own = nullptr;   // the channel's own patch or the main one
        Bank* bank = nullptr;  // the patch of its program, else `own`
        ChannelState state;    // its controllers, bend and program
        // Its lanes' values now (ChannelState::lane).
        double level = 1.0;
        double bend = 1.0;
        double wheel = 0.0;
        double pan = 0.0;  // -1 to 1
        double pan_left = 1.0;
        double pan_right = 1.0;
        // The mode and poly voice limit of the channel's first note's patch,
        // chosen again after a swap.
        bool mode_chosen = false;
        PlayMode mode = PlayMode::poly;
        int limit = live_voice_cap;
        // The last note struck, for mono and legato: its voice while it
        // sounds, and the pitch it plays last.
        Slot* last = nullptr;
        bool struck = false;
        double last_pitch = 0.0;
    };

    void note_on(int channel, int key, int velocity);
    bool one_at_a_time(Channel& c, int key);
    void start(Slot& slot, Channel& c, int channel, int key, int velocity, bool gliding);
    void note_off(int channel, int key);
    // Any other channel message, through the channel's state.
    void channel_event(int channel, MidiEventKind kind, int number, int value);
    void let_go(Slot& slot, std::uint16_t count);
    void release(Slot& slot);
    void cut(Slot& slot);
    void finish(Slot& slot);
    void hand_back();
    void render_frames(std::span<float> left, std::span<float> right);
    void render_chunk(std::span<double> left, std::span<double> right);

    int sample_rate_;
    std::int64_t now_ = 0;
    std::uint64_t next_order_ = 0;
    std::uint64_t dropped_ = 0;
    Prepared current_;
    std::array<PreparedPatches*, live_retired_sets> retiring_{};  // their notes still sound
    std::array<std::atomic<PreparedPatches*>, live_retired_sets> returned_{};  // handed back
    std::atomic<PreparedPatches*> offered_{nullptr};
    std::atomic<std::uint64_t> taken_{0};
    std::array<Channel, 16> channels_{};
    std::vector<Slot*> active_;      // in the order the notes were struck
    std::vector<double> mix_;        // one run, the left channel in stereo
    std::vector<double> mix_right_;  // one run
    std::vector<double> voice_;      // one run
    std::vector<double> place_;      // one run: the place of a voice that pans
};

}  // namespace subsynth
