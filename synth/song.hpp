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
// The output ends when the last note's tail does, or at the song's end (the
// last end-of-track) when that is later. A note whose gate is 0 samples (its
// note-off within the sample of its note-on) sounds nothing and is left out,
// and counted (SongPlan::too_short). A song without a note is the silence of
// its length; a song that lasts no sample at all (no track, nothing but an
// end-of-track or note-ons at velocity 0 at its start, notes shorter than a
// sample that end where it starts) is refused, one sentence for all of them:
// there is nothing to write. The patch's own duration and gates are not used.
//
// Whatever the file holds, at most song_voice_cap notes sound at once, over
// all the channels (and so on each): a note struck while that many sound
// takes the place of one as a voice limit steals (plan_song), counted in
// SongPlan::stolen, or SongPlan::dropped for a note struck at the very sample
// it is stolen, which never sounds. Beside them at most song_voice_cap fade,
// the fade cut longest ago ending at once when one more would. A channel's
// own mode keeps its fades alike (plan_song). So a song holds at most twice
// song_voice_cap notes at once, whatever its file or its modes say, and its
// level at most as many notes' worth.
//
// The channel events (MidiSong::events) move each channel's state
// (ChannelState, synth/channel.hpp: the rows of channel_controls say what each
// does), each from its sample, static_cast of its time times the rate, on; of
// several at one sample the last holds. The state's four lanes become the
// channel's lanes, which every note of the channel reads from its first sample
// (NotePlay's views, one lane shared by the notes):
//
//   bend    every voice's pitch times the factor, a change of range (registered
//           parameter 0) moving a bent pitch at once
//   wheel   the depth of the LFO routes marked mod_wheel
//   level   every voice of the channel times the factor; with neither volume
//           nor expression sent, exactly 1
//   pan     left sqrt(2) cos(theta), right sqrt(2) sin(theta), theta = (p + 1)
//           pi / 4, 1 and 1 at the centre (so an unpanned voice is the mono
//           voice in both channels) and sqrt(2) and 0 hard left (pan_gains,
//           synth/engine.hpp); a voice whose LFO routes to pan moves around
//           it, sample by sample (synth/engine.hpp); a mono mix ignores it
//
// and what the rows do to the notes:
//
//   64   sustain pedal, down at 64 and above: a note-off while it is down
//        holds the gate to the pedal's release (or the song's end); a key
//        struck again while the pedal holds it ends the held note's gate at
//        the new strike, and the new note is a voice of its own
//   program change: the patch of the channel's notes struck after it
//        (ChannelPatches::of)
//   120  all sound off: every voice of the channel sounding at its sample
//        fades out over cut_fade_seconds
//   123  all notes off: every note of the channel struck before it and still
//        held, by its key or by the pedal, is released at its sample
//   121  reset all controllers: the rows' reset values (expression 127, mod
//        wheel 0, bend centred, pedal up, releasing the notes it holds, no
//        parameter selected); volume, pan, the bend range and the program
//        are kept
//
// Events at one tick act before the note-offs and note-ons of that tick: a
// pedal pressed at a note-off's tick holds that note. Every other controller
// changes nothing.
//
// A SongStream mixes the song a chunk of 8192 samples at a time. Every voice
// sounding is a VoiceStream that carries its state from chunk to chunk; the
// threads render the voices' chunks, each voice's in its order and at most four
// chunks ahead of the mix (the most urgent first: the earliest chunk, then the
// earliest voice in the song's order), each part into a block of a pool the
// voices share, and the mix adds the voices of a chunk one at a time in the
// song's order, each as soon as its part is there, then gives its block back.
// So the samples are the same for any number of threads and any size of the
// runs asked for. A voice is made when the mix comes to it, or up to 256
// voices before that for the threads to render ahead, and let go after its
// last part is added. Memory is one chunk for the mix, the state of each
// voice made (its VoiceStream), and the pool: four blocks of a chunk for each
// voice (eight for one that renders its place in stereo), at most 256 blocks
// (16 MiB), whatever the song's length or the notes of one chunk. Plays out of their start order
// (never from plan_song) are all made when their chunk comes within the four.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "synth/lane.hpp"
#include "synth/midi_file.hpp"
#include "synth/patch.hpp"
#include "wavio/sound.hpp"

namespace subsynth {

// Which patch plays each MIDI channel: the patch of its program, its own, or
// the main one.
struct ChannelPatches {
    const Patch* main = nullptr;              // serves every channel without its own
    std::array<const Patch*, 16> channel{};   // by channel - 1; nullptr: the main patch
    std::array<const Patch*, 128> program{};  // by program as sent, 0..127; nullptr: none
    // The patch of `channel` (1..16) playing `program`.
    //   program  in: the channel's program as sent (0..127), or -1 for none
    //            chosen yet.
    //   Returns: the program's patch, else the channel's own, else the main patch.
    [[nodiscard]] const Patch& of(int channel, int program = -1) const;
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
    // The channel's lanes (synth/channel.hpp), shared by its notes, each read
    // from the note's first sample (its origin, the song sample `start`); a
    // view of no lane rests throughout.
    LaneView bend;    // pitch factors, 1 at rest
    LaneView wheel;   // the mod wheel, 0 to 1, 0 at rest
    LaneView volume;  // level factors, 1 at rest
    LaneView pan;     // the channel's pan p, -1 to 1, 0 at rest
};

// A song planned: its notes, its length, and whether it is written in stereo.
struct SongPlan {
    std::vector<NotePlay> plays;  // one per sounding note, in the song's order
    std::int64_t length = 0;      // samples: the later of the song's end and the last voice's
    bool stereo = false;          // a channel sends a pan controller or a voice's LFO pans
    std::size_t too_short = 0;    // notes left out: shorter than a sample
    std::size_t stolen = 0;       // notes song_voice_cap cut short while they sounded
    std::size_t dropped = 0;      // notes song_voice_cap left out before they sounded
};

// The most notes a song sounds at once, over all its channels: the limit of
// every channel too, a poly patch without a limit of its own included.
inline constexpr int song_voice_cap = 1024;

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
// end of the fade and `gate` to at most that. A voice stolen or replaced at
// its own first sample never sounds and is left out (a chord struck at one
// sample on a mono channel is its last note, gliding from where the chord's
// first would have). Beside its notes a channel keeps as many fades as its
// limit (one for mono and legato): when a steal would make one more, the fade
// cut longest ago ends at that sample. The channel events above act first on
// the gates, then the modes, then all sound off cuts, then song_voice_cap.
//
// Limit: a channel's play mode and poly voice limit are those of the patch of
// its first note, also where a program change gives later notes another patch.
//
//   song      in: a parsed MIDI song.
//   patches   in: the patches, each accepted by validate_patch(), all of one
//             sample rate (the main patch's).
//   plays     out: one play per sounding note, in the song's order.
//   Owns:     the caller owns `plays`, which grows with the notes.
//   Returns:  nothing, or the first fault as a sentence: a note whose
//             frequency (of any voice, at either end of a pitch sweep) is not
//             between 0 and half the sample rate, naming the note, its byte
//             offset and its channel; a song that lasts past 2^31 - 1 samples;
//             a song that lasts no sample ("the song has no notes to play
//             and ends where it starts", with how many notes lasted less than
//             a sample where some did).
[[nodiscard]] std::optional<std::string> plan_song(const MidiSong& song,
                                                   const ChannelPatches& patches,
                                                   std::vector<NotePlay>& plays);

// Plans `song` as above, with its length and its channels.
//   song      in: a parsed MIDI song.
//   patches   in: as for the plan_song above.
//   plan      out: the plays, the length in samples and whether it pans: it
//             is stereo when a channel sends controller 10 or a patch that
//             plays a note routes an LFO to pan (pan_moves); the notes left
//             out as shorter than a sample, and those song_voice_cap took.
//   Owns:     the caller owns `plan`.
//   Returns:  as the plan_song above; also a song whose end lies past 2^31 - 1
//             samples.
[[nodiscard]] std::optional<std::string> plan_song(const MidiSong& song,
                                                   const ChannelPatches& patches, SongPlan& plan);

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
    //   length   in: the song's least length in samples (SongPlan::length);
    //            the stream lasts to it or to the last voice's end if later.
    //   stereo   in: mix two channels by the notes' pan (render(left, right)),
    //            each voice whose LFO pans at its place per sample; otherwise
    //            one (render(out)).
    //   Owns:    the stream owns its voices, its pool of blocks, its mix and
    //            its threads.
    //   Limits:  throws std::bad_alloc when the arrays cannot be allocated;
    //            fewer threads than asked for when the system refuses some.
    SongStream(std::span<const NotePlay> plays, const Patch& main, int threads,
               std::int64_t length = 0, bool stereo = false);
    SongStream(const SongStream&) = delete;
    SongStream& operator=(const SongStream&) = delete;
    ~SongStream();

    // Renders the next samples of the song.
    //   out      out: the first min(out.size(), remaining()) elements are the
    //            next samples; the rest are left alone.
    //   Owns:    writes only into the caller's `out` and the stream's arrays.
    //   Returns: the samples written, 0 at the end.
    //   Limits:  throws std::bad_alloc when a voice's arrays cannot be
    //            allocated, and again at every later call (the stream has lost
    //            its place); a stereo stream writes nothing here and returns 0.
    //            Throws RenderDiverged (synth/engine.hpp) when a voice's
    //            samples are not finite numbers, naming the note ("the note 60
    //            on channel 1 struck at 1.5 s: voice[1].filter (peaking)
    //            diverges: ..."), at this call and every later one.
    std::size_t render(std::span<double> out);

    // Renders the next samples of the song in two channels.
    //   left, right  out: the first min(size, remaining()) elements of each
    //                are the next samples of its channel, the sizes the
    //                smaller of the two; for a mono stream both the mono mix.
    //   Owns:    writes only into the caller's arrays and the stream's own.
    //   Returns: the frames written, 0 at the end.
    //   Limits:  throws std::bad_alloc and RenderDiverged as render(out) does.
    std::size_t render(std::span<double> left, std::span<double> right);

    // Tells whether the stream mixes two channels.
    [[nodiscard]] bool stereo() const { return stereo_; }

    // The song's length in samples: the latest note's end plus tail, or the
    // length given to the constructor when that is later.
    [[nodiscard]] std::int64_t length() const { return length_; }
    // The samples still to come.
    [[nodiscard]] std::int64_t remaining() const { return length_ - position_; }

private:
    struct Sounding;
    struct Job {
        const NotePlay* play;
        std::size_t voice;
    };
    // A voice whose next chunk may be rendered, by that chunk and then by
    // its place in the song's order: the most urgent first.
    struct Ready {
        std::int64_t next;
        std::size_t job;
        Sounding* sounding;
        bool operator<(const Ready& other) const;
    };
    void next_chunk();
    void grow_pool();
    [[nodiscard]] std::size_t next_job() const;
    void begin(std::size_t job);
    void begin_voices();
    void give_back(Sounding& s, std::int64_t index);
    bool takes_blocks(Sounding& s, bool partner);
    Sounding* take_voice();
    static void render_voice_chunk(Sounding& s);
    // A second voice to render beside `s` (marked busy), of those a thread
    // may take, where both render through a pair's loops; else none.
    Sounding* take_partner(const Sounding& s);
    static std::span<double> chunk_part(Sounding& s, bool place);
    // The next chunk of `s` (taken, busy), and of a partner beside it where
    // there is one, rendered with `lock` let go; both then given back.
    void render_taken(std::unique_lock<std::mutex>& lock, Sounding& s);
    void serve();
    std::string divergence_of(const Sounding& s) const;

    std::size_t render_frames(std::span<double> left, std::span<double> right);

    int sample_rate_;
    bool fade_;
    bool stereo_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::vector<Job> jobs_;                            // in the song's order
    bool in_order_ = true;                             // the jobs begin in the song's order
    std::vector<std::size_t> order_;                   // otherwise the jobs by their first sample
    std::size_t begun_ = 0;                            // jobs begun, in that order
    std::size_t reached_ = 0;                          // jobs the mix has come to, in order
    std::size_t live_ = 0;                             // voices begun and not yet let go
    std::size_t panning_ = 0;                          // of them those that render their place
    std::vector<std::unique_ptr<Sounding>> sounding_;  // in the song's order; null once let go
    std::set<Ready> ready_;                            // the voices a thread may take
    std::size_t block_size_ = 1;                       // samples of a block: a chunk at most
    std::vector<std::unique_ptr<double[]>> pool_;      // every block
    std::vector<double*> free_;                        // the blocks no part holds
    std::vector<double> mix_;                          // the chunk (its left channel)
    std::vector<double> mix_right_;                    // its right channel, in stereo
    std::int64_t mixed_ = 0;                           // the samples mixed so far
    std::size_t ready_size_ = 0;                       // samples of the chunk mixed
    std::size_t read_ = 0;                             // samples of the chunk handed out
    std::mutex mutex_;                                 // guards the voices' places and the mix's
    std::condition_variable available_;                // the mix moved: voices may be rendered
    std::condition_variable rendered_;                 // the voice the mix waits for is rendered
    const Sounding* awaited_ = nullptr;                // that voice, while the mix waits
    std::size_t idle_ = 0;                             // the threads waiting for a voice
    bool stopping_ = false;
    bool broken_ = false;                  // memory ran out in a chunk: nothing more is rendered
    std::size_t threads_ = 1;              // the threads asked for, the mixing one too
    std::size_t rendering_ = 0;            // the threads rendering a voice's chunk now
    std::vector<std::thread> crew_;        // threads - 1 of them
    std::optional<std::string> diverged_;  // the sentence of the render's RenderDiverged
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

// Renders a planned song in two channels, as a stereo SongStream does.
//   plan     in: the plan of plan_song(); its length and pan are used whether
//            or not it is `stereo`.
//   main     in: the main patch: its sample rate and edge fade.
//   threads  in: how many threads render voices, as for SongStream.
//   Owns:    the caller owns the returned record.
//   Returns: the sound: the main patch's rate, 16 bits per sample,
//            plan.length frames or the last voice's end if later.
//
// Limit: throws std::bad_alloc when the arrays cannot be allocated.
[[nodiscard]] StereoSound render_song_stereo(const SongPlan& plan, const Patch& main, int threads);

// How loud a sound is, for the clip warning and --normalize.
struct Loudness {
    double peak = 0.0;            // the largest |sample| of the finite ones
    std::int64_t clipped = 0;     // finite samples beyond -1.0 or +1.0, which a writer clips
    std::int64_t non_finite = 0;  // NaN and infinite samples, which every writer refuses
};

// Measures `samples`.
//   samples  in: the sound.
//   Returns: its peak and the count of samples beyond full scale, both of
//            the finite samples, and the count of the others (NaN, +-inf).
[[nodiscard]] Loudness loudness(std::span<const double> samples);

// Scales a sound so that its peak becomes `peak`: y[n] = y[n] * (peak / p),
// p the peak of its finite samples, clamped to [-peak, peak]. A silent sound
// is left as it is, and so is a NaN or an infinity: no scale makes one a
// sample (the writers refuse it, wavio/wav.hpp).
//   samples  in/out: the sound.
//   peak     in: the peak wanted, above 0 and at most 1.
//   Owns:    works in place; allocates nothing.
//   Returns: nothing.
void normalize(std::span<double> samples, double peak);

}  // namespace subsynth
