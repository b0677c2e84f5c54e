// A MIDI song played through patches: every note is one voice of its channel's
// patch (synth/engine.hpp's render_voice with overrides), added into
// one output array at the note's first sample.
//
//   frequency  f = tuning * 2^((key - 69) / 12), tuning the patch's A4 (440 Hz
//              by default): the first voice of the patch plays f, every other
//              voice keeps its ratio to the first (f_k * (f / f_1)), so a
//              detuned pair stays detuned
//   level      the voice's gain times velocity / 127
//   timing     start = static_cast<int>(start_seconds * rate), the same
//              truncation for the end; the gate of every envelope is end - start
//              samples, so notes that follow each other tile the samples exactly
//   length     gate + tail, the tail the longest over the patch's voices of
//              ceil(release * 16 ln 2 / 5): the samples after which the
//              amplitude release (exp(-5 n / release)) lies below 2^-16 of its
//              level, one step of a 16-bit file
//   mix        mix[start + n] = voice[n] + mix[start + n], the notes in the
//              song's order (by start tick, then track, then note-on order),
//              the voices of one note in patch order; then the edge fade over
//              the whole mix when the main patch has one
//
// The output ends when the last note's tail does. A note whose gate is 0
// samples (its note-off within the sample of its note-on) sounds nothing and
// is left out. The patch's own duration and gates are not used.
//
// A SongStream mixes the song a chunk of 8192 samples at a time. Every voice
// sounding is a VoiceStream that carries its state from chunk to chunk; the
// threads render the voices' chunks, each voice's in its order and at most four
// chunks ahead of the mix (the most urgent first), and a chunk is mixed once
// every voice has rendered its part, the voices added one at a time in the
// song's order. So the samples are the same for any number of threads and any
// size of the runs asked for. Memory is one chunk for the mix and four for
// each voice sounding at once, whatever the song's length.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "synth/midi_file.hpp"
#include "synth/patch.hpp"
#include "wavio/sound.hpp"

namespace subsynth {

// Which patch plays each MIDI channel: its own, or the main one.
struct ChannelPatches {
    const Patch* main = nullptr;             // serves every channel without its own
    std::array<const Patch*, 16> channel{};  // by channel - 1; nullptr: the main patch
    // The patch of `channel` (1..16).
    //   Returns: the channel's patch, or the main patch.
    [[nodiscard]] const Patch& of(int channel) const;
};

// A later note of a legato phrase: its pitch from its sample on.
struct PitchStep {
    int at = 0;              // samples from the voice's first
    double frequency = 0.0;  // Hz, of the patch's first voice
};

// One note as it is played: what and when, in samples at the song's rate.
struct NotePlay {
    const Patch* patch = nullptr;
    int start = 0;           // the note-on sample
    int gate = 0;            // samples held, 1 or more
    int length = 0;          // gate + tail, the samples the voice spans
    double frequency = 0.0;  // Hz, of the patch's first voice
    double level = 0.0;      // (velocity / 127)^velocity_curve; velocity / 127 by default
    int channel = 1;         // 1 to 16
    double key = 69.0;       // the MIDI key, for the filters' tracking
    double velocity = 1.0;   // velocity / 127, for the filters' velocity
    // Mono and legato: the pitch the voice glides from (the last note's), and
    // the later notes of a legato phrase.
    std::optional<double> glide_from;
    std::vector<PitchStep> steps;
    // A voice cut short: the sample, from its first, where its fade begins.
    std::optional<int> cut;
};

// The fade of a voice cut short, so that it never clicks: a stolen voice
// (poly, at its limit) and a mono voice that the next note replaces fall
// linearly to 0 over this many seconds from the sample of the note that takes
// their place.
inline constexpr double cut_fade_seconds = 0.005;

// Plans every note of `song`: its patch, samples, frequency and level, and
// then each channel's notes by its patch's play mode (synth/patch.hpp, Play):
//
//   poly    every note a voice; with a limit, a note struck while `voices`
//           of the channel sound takes the place of the voice released
//           longest ago, or when none is released the oldest, which fades
//           out over cut_fade_seconds from the new note's sample
//   mono    one voice at a time: a note cuts the last one (the same fade) and
//           glides from its pitch over `glide`
//   legato  as mono, but a note struck while the last one is held does not
//           strike the envelopes again: the voice goes on, its gate moved to
//           the later note's end and its pitch gliding to the new key
//
// A voice cut short keeps its note's NotePlay with `length` shortened to the
// end of the fade and `gate` to at most that.

//   song      in: a parsed MIDI song.
//   patches   in: the patches, each accepted by validate_patch(), all of one
//             sample rate (the main patch's).
//   plays     out: one play per sounding note, in the song's order.
//   Owns:     the caller owns `plays`, which grows with the notes.
//   Returns:  nothing, or the first fault as a sentence: a note whose
//             frequency (of any voice, at either end of a pitch sweep) is not
//             between 0 and half the sample rate, naming the note, its byte
//             offset and its channel; a song that lasts past 2^31 - 1 samples.
[[nodiscard]] std::optional<std::string> plan_song(const MidiSong& song,
                                                   const ChannelPatches& patches,
                                                   std::vector<NotePlay>& plays);

// The planned notes rendered as one sound, as described above, a run at a time.
class SongStream {
public:
    // Prepares the song from its first sample.
    //   plays    in: the plan of plan_song(); it and the patches it points to
    //            must outlive the stream.
    //   main     in: the main patch: its sample rate and edge fade.
    //   threads  in: how many threads render voices, 1 or more (less counts as
    //            1, more than 1024 as 1024); the stream starts threads - 1 of
    //            its own, which wait between chunks and end with it.
    //   Owns:    the stream owns its voices, its chunk arrays and its threads.
    //   Limits:  throws std::bad_alloc when the arrays cannot be allocated;
    //            fewer threads than asked for when the system refuses some.
    SongStream(std::span<const NotePlay> plays, const Patch& main, int threads);
    SongStream(const SongStream&) = delete;
    SongStream& operator=(const SongStream&) = delete;
    ~SongStream();

    // Renders the next samples of the song.
    //   out      out: the first min(out.size(), remaining()) elements are the
    //            next samples; the rest are left alone.
    //   Owns:    writes only into the caller's `out` and the stream's arrays.
    //   Returns: the samples written, 0 at the end.
    //   Limits:  throws std::bad_alloc when a voice's arrays cannot be allocated.
    std::size_t render(std::span<double> out);

    // The song's length in samples: the latest note's end plus tail.
    [[nodiscard]] std::int64_t length() const { return length_; }
    // The samples still to come.
    [[nodiscard]] std::int64_t remaining() const { return length_ - position_; }

private:
    struct Sounding;
    struct Job {
        const NotePlay* play;
        std::size_t voice;
    };
    void next_chunk();
    void begin_voices();
    Sounding* take_voice();
    static void render_voice_chunk(Sounding& s);
    void serve();

    int sample_rate_;
    bool fade_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::vector<Job> jobs_;                            // in the song's order
    std::vector<std::size_t> order_;                   // the jobs by their first sample
    std::size_t begun_ = 0;                            // jobs of order_ begun
    std::vector<std::unique_ptr<Sounding>> sounding_;  // in the song's order
    std::vector<double> mix_;                          // the chunk
    std::int64_t mixed_ = 0;                           // the samples mixed so far
    std::size_t ready_ = 0;                            // samples of the chunk mixed
    std::size_t read_ = 0;                             // samples of the chunk handed out
    std::mutex mutex_;                                 // guards the voices' places and the mix's
    std::condition_variable available_;                // the mix moved: voices may be rendered
    std::condition_variable rendered_;                 // a voice rendered a chunk
    bool stopping_ = false;
    std::vector<std::thread> crew_;  // threads - 1 of them
};

// Renders the planned notes into one sound, as described above.
//   plays    in: the plan of plan_song().
//   main     in: the main patch: its sample rate and edge fade.
//   threads  in: how many threads render voices, as for SongStream.
//   Owns:    the caller owns the returned record.
//   Returns: the sound: the main patch's rate, 16 bits per sample, as long as
//            the latest note's end plus tail (0 samples for no notes).
//
// Limit: throws std::bad_alloc when the arrays cannot be allocated.
[[nodiscard]] MonoSound render_song(std::span<const NotePlay> plays, const Patch& main,
                                    int threads);

// How loud a sound is, for the clip warning and --normalize.
struct Loudness {
    double peak = 0.0;         // the largest |sample|
    std::int64_t clipped = 0;  // samples beyond -1.0 or +1.0, which a writer clips
};

// Measures `samples`.
//   samples  in: the sound.
//   Returns: its peak and the count of samples beyond full scale.
[[nodiscard]] Loudness loudness(std::span<const double> samples);

// Scales a sound so that its peak becomes `peak`: y[n] = y[n] * (peak / p),
// p the sound's own peak, clamped to [-peak, peak]. A silent sound is left as
// it is.
//   samples  in/out: the sound.
//   peak     in: the peak wanted, above 0 and at most 1.
//   Owns:    works in place; allocates nothing.
//   Returns: nothing.
void normalize(std::span<double> samples, double peak);

}  // namespace subsynth
