// The one render path of the kit: every program, preset, patch file and song
// becomes sound here, a block at a time, in the order the blocks run.
//
//   per voice   x = oscillator (naive sawtooth, band-limited sawtooth, or the
//                   triangle following its pitch track)
//               y = filter(x): one design, or a design at every sample from
//                   the tracks e[n] * depth + base; no filter: y = x
//               y[n] = (e[n] * gain) * y[n]        (the amplitude envelope)
//   mix         mix = voice 1;  mix[n] = voice_k[n] + mix[n] for k = 2, 3, ...
//   fade        the edge fade over the whole sound when the patch asks for it
//
// The voices are added one at a time in patch order: with three or more, a
// different order would round the sums differently. Every envelope of a voice
// spans the voice's length; its gate is the patch's, or the sound's end when
// it states none. A voice without an amplitude envelope is held at 1.0 over
// its whole length.
//
// Two rules of the envelopes differ from a bare adsr_envelope call, so that a
// gate always ends the note: a gate of 0 releases the note before its first
// sample (the curve is 0 throughout, there being no level to release from),
// and a release of 0 silences the curve from the gate on, also where the
// attack would still be rising.
//
// A VoiceStream and a PatchStream keep every block's state (the oscillator's
// place, the filter's memory, the sample every envelope and sweep has reached)
// and render the next run of samples into the caller's array: the samples are
// the same, to the last bit, whatever the runs, and memory does not grow with
// the sound.
//
// A voice whose LFO routes to pan (pan_moves, synth/patch.hpp) moves in the
// stereo mix, and its stream renders its place beside its samples, one value
// per sample, in this order:
//
//   p[n] = p_channel[n];  p[n] = (depth_k * wheel) * lfo_k[n] + p[n] for each
//          LFO k routed to pan, in patch order;  p[n] = clamp(p[n], -1, 1)
//   left[n] = l(p[n]) * y[n] + left[n],  right[n] = r(p[n]) * y[n] + right[n]
//
// with y the voice's finished samples, p_channel the channel's pan (0 in a
// render of the patch) and l, r the pan law (pan_gains). A voice without the
// route is mixed by its channel's pan alone, at the factors pan_gains gives
// for it, the same bits; a mono mix ignores the place.
//
// A stereo mix that plays voices live (one callback, no allocation in it)
// uses, per voice:
//
//   VoiceStream voice(...);           // made outside the callback
//   voice.pans()                      // once: render the place, or not
//   voice.set_pan(p)                  // at a controller 10: (v - 64) / 63, clamped
//   voice.render(out, place)          // in the callback: a run and its place
//   mix_voice_panned(left, right, out, place, 0)
//
// and a voice that does not pan is added at the constant factors
// pan_gains(p) of its channel, or as the mono voice in both channels at the
// centre. Nothing of these allocates.
//
// A voice watches its finished samples: the first that is not a finite
// number (a filter that diverged, levels and a gain whose product leaves the
// range of doubles) is kept, with the block to blame, and told by diverged().
// A PatchStream and a SongStream (synth/song.hpp) then stop with
// RenderDiverged, a sentence naming the voice and the block, rather than mix
// garbage into a sound, and they test their mix too, whose sum of finite
// voices may still leave the range of doubles; a live mix silences the voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "dsp/stream.hpp"
#include "synth/kinds.hpp"
#include "synth/lane.hpp"
#include "synth/patch.hpp"
#include "wavio/sound.hpp"

namespace subsynth {

namespace detail {
class FullVoice;
}

// The block a voice's samples stopped being finite numbers in: its filter,
// whose state is no longer finite though its input was (an unstable design,
// a loop without bound), or the voice's levels (oscillators', noise's, gain),
// whose products left the range of doubles.
enum class DivergedBlock { filter, levels };

// Where a voice's samples stopped being finite numbers.
struct Divergence {
    DivergedBlock block = DivergedBlock::filter;
    std::int64_t sample = 0;  // the first that is not, counted from the voice's first
};

// The one sentence of a voice's divergence, from the key of its block on:
// "voice[1].filter (peaking) diverges: its samples are not finite numbers from
// sample 12 (0.000272 s) on".
//   voice        in: the voice.
//   number       in: its place in the patch, from 1.
//   divergence   in: what the voice's stream told.
//   sample_rate  in: Hz, for the time.
//   offset       in: the voice's first sample in the sound, added to its own.
//   Returns:     the sentence.
[[nodiscard]] std::string divergence_text(const Voice& voice, std::size_t number,
                                          const Divergence& divergence, int sample_rate,
                                          std::int64_t offset = 0);

// The sentence of a mix whose voices are each finite but whose sum is not:
// "the mix of the voices is not finite numbers from sample 12 (0.000272 s)
// on: ...".
//   sample       in: the first sample of the sound that is not.
//   sample_rate  in: Hz, for the time.
//   Returns:     the sentence.
[[nodiscard]] std::string mix_divergence_text(std::int64_t sample, int sample_rate);

// What a render throws when its samples stop being finite numbers: what() is
// one sentence naming the block (divergence_text()). Nothing after it is
// rendered; a later call throws again.
class RenderDiverged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a caller may change in a voice when it plays it as one note.
struct VoiceOverrides {
    // Hz: replaces a fixed oscillator frequency; a swept pitch has its base and
    // depth scaled by frequency / base, so the sweep keeps its shape.
    std::optional<double> frequency{};
    // A factor on the voice's gain: the gain becomes gain * level.
    double level = 1.0;
    // Samples: replaces the gate of every envelope the voice states.
    std::optional<int> gate{};
    // The note's MIDI key and velocity / 127, read by the filters' tracking and
    // velocity; none: the key of the first oscillator's frequency against A4 =
    // 440 Hz, and velocity 1.
    std::optional<double> key{};
    double velocity = 1.0;
    // The mod wheel, 0 to 1: the depth of the LFO routes marked mod_wheel;
    // or, where a lane is given, the lane (synth/lane.hpp) from its origin on,
    // clamped to 0 to 1.
    double wheel = 1.0;
    LaneView wheel_steps{};
    // Pitch bend: a lane of factors on the pitch of every oscillator, 1 at
    // rest. A voice that it moves (LaneView::moves) renders through the
    // further blocks; the two waves of one fixed period (naive_sawtooth,
    // bandlimited_sawtooth) keep it.
    LaneView bend{};
    // A lane of factors on the voice's finished samples (a channel's volume
    // and expression), 1 at rest.
    LaneView gains{};
    // Hz: the pitch the first oscillator glides from to its own, over `glide`
    // samples, linearly in octaves; then the later notes of a legato phrase, a
    // lane of Hz whose every step is glided to alike at its sample, two at one
    // sample one after the other.
    std::optional<double> glide_from{};
    int glide = 0;
    LaneView steps{};
    // A voice that may glide later, when set_glide_from or glide_to moves it
    // (a live mono or legato note): until then it rests at its own pitch and
    // renders the samples of the voice made without it.
    bool glides = false;
    // A voice cut short: from this sample on it falls linearly to 0 over
    // `cut_fade` samples, and is 0 after.
    std::optional<int> cut{};
    int cut_fade = 1;
    // The channel's pan, -1 (left) to 1 (right), clamped: the place the voice's
    // pan routes move around (VoiceStream::render(out, place)); or, where a
    // lane is given, the lane from its origin on, clamped alike.
    double pan = 0.0;
    LaneView pan_steps{};
    // The note may be bent while it sounds (VoiceStream::set_bend): a voice
    // whose wave follows its pitch renders through the further blocks, which
    // carry the bend; a voice of one fixed period keeps it and its samples.
    bool bends = false;
};

// The envelope's times in samples over a curve of `length` samples: its own
// gate, or `gate` when one is given, or the curve's end.
//   envelope     in: an envelope of a patch that validate_patch() accepted.
//   sample_rate  in: the patch's sample rate, Hz.
//   length       in: the samples the curve spans, 0 or more.
//   gate         in: a gate that replaces the envelope's own, in samples.
//   Returns:     the six arguments of adsr_envelope.
[[nodiscard]] AdsrTimes envelope_times(const Envelope& envelope, int sample_rate, int length,
                                       std::optional<int> gate);

// Values first .. first + out.size() - 1 of an envelope's curve, by the two
// rules above: adsr_segment, except that a gate of 0 gives 0 throughout and a
// release of 0 gives 0 from the gate on.
//   out    out: every element overwritten.
//   times  in: the curve's times (envelope_times()).
//   first  in: the index of out[0] in the curve.
//   Owns:  writes only into the caller's `out`; allocates nothing.
//   Returns: nothing.
void envelope_segment(std::span<double> out, const AdsrTimes& times, std::int64_t first);

// One voice of a patch, played from its first sample to its last.
class VoiceStream {
public:
    // The voice's samples are computed in runs of this many into the caller's
    // array, with working arrays of this size for the tracks.
    static constexpr std::size_t run = 256;

    // Prepares `voice` for `length` samples.
    //   voice        in: a voice of a patch that validate_patch() accepted;
    //                copied, the caller's may go.
    //   sample_rate  in: the patch's sample rate, Hz.
    //   length       in: the samples to render, 0 or more; the envelopes span it.
    //   overrides    in: changes for this rendering; by default none.
    //   Owns:        the stream owns its working arrays (a few runs of doubles).
    //
    // Limits: an override frequency is checked by nobody: keep it above 0 and
    // below half the sample rate, and a gate from 0 to `length`. Throws
    // std::bad_alloc when the working arrays cannot be allocated.
    VoiceStream(const Voice& voice, int sample_rate, int length,
                const VoiceOverrides& overrides = {});

    // Renders the next out.size() samples.
    //   out      out: every element overwritten; samples past the voice's
    //            length are 0.0.
    //   Owns:    writes only into the caller's `out` and the stream's own arrays.
    //   Returns: nothing.
    void render(std::span<double> out);

    // Renders the next out.size() samples and the voice's place in the stereo
    // mix at each of them (the order at the top of this file).
    //   out      out: as render(out): the same samples.
    //   place    out: its first min(place.size(), out.size()) elements: p[n],
    //            -1 (left) to 1 (right), for a voice that pans; for one that
    //            does not, the channel's pan, whose pan_gains are the factors
    //            of that voice. Past the voice's length, the channel's pan.
    //   Owns:    writes only into the caller's arrays and the stream's own;
    //            allocates nothing.
    //   Returns: nothing.
    void render(std::span<double> out, std::span<double> place);

    // Tells whether the voice moves in the stereo mix: whether an LFO of it
    // routes to pan (pan_moves of its voice). A stereo mix renders the place
    // of such a voice; any other it may add at its channel's constant factors.
    [[nodiscard]] bool pans() const { return pans_; }

    // Two voices' next samples at once: the same samples and states, to the
    // last bit, as a.render(out_a) followed by b.render(out_b). Where both
    // voices filter through a ladder, their runs share one loop of it
    // (ladder_run_pair, dsp/ladder.hpp); where both sound the fixed-period
    // band-limited sawtooth, their sawtooths share one loop
    // (bandlimited_sawtooth_run_pair, dsp/stream.hpp) and, where both sweep
    // a biquad, so do their filters (biquad_sweep_run_pair); any other pair
    // renders one after the other (pairs_with).
    //   a, b          in/out: two distinct voices, advanced as render() does.
    //   out_a, out_b  out: the samples of `a` and of `b`, of any lengths
    //                 (two distinct arrays).
    //   Owns:         as render(out), for each voice.
    //   Returns:      nothing.
    //   Limits: as render(out) for each; a voice's place is not rendered.
    static void render_pair(VoiceStream& a, std::span<double> out_a, VoiceStream& b,
                            std::span<double> out_b);
    // Whether render_pair shares any loop of this voice with another's.
    [[nodiscard]] bool pairs() const;
    // Whether render_pair shares a loop of this voice with `other`'s: both
    // filter through a ladder, or both sound the same fixed-period wave.
    [[nodiscard]] bool pairs_with(const VoiceStream& other) const;

    // The channel's pan (-1 to 1, clamped) from the next sample rendered on,
    // as the override `pan` gives it; read by render(out, place).
    //   Owns:    allocates nothing.  Returns: nothing.
    void set_pan(double pan);

    // The first sample that was not a finite number, and the block to blame,
    // once one has been rendered: the voice's samples from there on are not
    // a sound. Empty while every sample has been finite.
    [[nodiscard]] const std::optional<Divergence>& diverged() const { return diverged_; }
    // The voice the stream plays, as it was given.
    [[nodiscard]] const Voice& voice() const { return voice_; }

    // The samples rendered so far.
    [[nodiscard]] std::int64_t position() const { return position_; }
    // The voice's length in samples.
    [[nodiscard]] std::int64_t length() const { return length_; }

    // A note played live, whose end is known only when its key is let go: the
    // stream made for a length that outlasts any note, then given the note's
    // gate and end here. The samples equal those of a stream made with
    // `gate` and `length` from the start, when the call comes before sample
    // max(gate, length - 256) is rendered (a band-limited sawtooth places its
    // pulses up to that far ahead).
    //   gate     in: the sample, from the voice's first, at which every
    //            envelope's release begins; at least position().
    //   length   in: the samples the voice spans, at least gate.
    //   Owns:    changes only the stream's own times; allocates nothing.
    //   Returns: nothing.
    void release(int gate, int length);

    // A voice cut short while it sounds, as the override `cut` does: from
    // sample `at` on it falls linearly to 0 over `fade` samples. The caller
    // shortens its length with release().
    //   at       in: samples from the voice's first, at least position().
    //   fade     in: samples, 1 or more (less counts as 1).
    //   Owns:    allocates nothing.  Returns: nothing.
    void cut(int at, int fade);

    // The note's level and velocity, as the overrides `level` and `velocity`
    // give them, before the first sample is rendered.
    //   level     in: a factor on the voice's gain.
    //   velocity  in: velocity / 127, for the filters' velocity.
    //   Owns:     allocates nothing.  Returns: nothing.
    void set_note(double level, double velocity);

    // The mod wheel (0 to 1, clamped) from the next sample rendered on, as the
    // override `wheel` gives it; read by a voice of the further blocks.
    void set_wheel(double wheel);

    // The pitch bend from the next sample rendered on: a factor on the pitch
    // of every oscillator, read by a voice made with the override `bends`.
    void set_bend(double factor);

    // A note of a mono or legato phrase played live, in a voice made with the
    // override `glide_from` (any pitch) or `glides`: the pitch its first oscillator glides
    // from to its own, as that override gives it, before the first sample.
    //   frequency  in: Hz, of this voice, above 0.
    //   Owns:      allocates nothing.  Returns: nothing.
    void set_glide_from(double frequency);

    // A later note of a legato phrase played live, in a voice made with the
    // override `glide_from` or `glides`: from the next sample rendered on the pitch glides
    // to `frequency`, as a step of the override `steps` at position() does.
    //   frequency  in: Hz, of this voice, above 0.
    //   Owns:      allocates nothing.  Returns: nothing.
    void glide_to(double frequency);

    // A copy carries the whole state: the copy renders the same samples. Copying
    // into a stream made as a copy of a stream of the same voice allocates
    // nothing.
    VoiceStream(const VoiceStream& other);
    VoiceStream& operator=(const VoiceStream& other);
    VoiceStream(VoiceStream&&) noexcept;
    VoiceStream& operator=(VoiceStream&&) noexcept;
    ~VoiceStream();

private:
    void render_run(std::span<double> out, std::span<double> place);
    // A run's start: the position moved past `out`, the samples past the
    // voice's length zeroed, the place rendered where asked for; returns the
    // samples of the run the voice renders (a prefix of `out`).
    std::span<double> open_run(std::span<double> out, std::span<double> place);
    // A run's end over those samples `y` from sample `first`: the cut's fade
    // and the channel's level.
    void close_run(std::span<double> y, std::int64_t first);
    // Keeps the first sample of a finished run that is not a finite number.
    void watch(std::span<const double> y, std::int64_t first);
    void place_run(std::span<double> place, std::int64_t first);
    // The first blocks' voice: its oscillator, filter and level over a run.
    void render_first_blocks(std::span<double> y, std::int64_t first);
    static void render_first_blocks_pair(VoiceStream& a, std::span<double> y_a,
                                         std::int64_t first_a, VoiceStream& b,
                                         std::span<double> y_b, std::int64_t first_b);
    void first_source(std::span<double> y, std::int64_t first);
    void first_filter(std::span<double> y, std::int64_t first);
    // A swept filter's frequency tracks (the upper edge for the two-edge
    // designs) over a run, in the stream's work array.
    struct FilterTracks {
        std::span<const double> lower;
        std::span<const double> upper;
    };
    FilterTracks first_filter_tracks(std::size_t count, std::int64_t first);
    void first_level(std::span<double> y, std::int64_t first);

    Voice voice_;
    int sample_rate_;
    int length_;
    std::int64_t position_ = 0;
    Control pitch_;
    const WaveKind* wave_;
    double gain_;
    std::optional<AdsrTimes> amplitude_;  // none: held at 1.0
    AdsrTimes pitch_times_{};
    AdsrTimes filter_times_{};
    OscillatorState oscillator_;
    bool swept_filter_ = false;
    std::array<double, 3> a_{};
    std::array<double, 3> b_{};
    BiquadMemory memory_;
    std::optional<int> cut_;
    int cut_fade_ = 1;
    LaneCursor gains_;
    double gain_now_ = 1.0;
    bool pans_ = false;
    LaneCursor pan_steps_;
    double pan_now_ = 0.0;
    // 4 runs: a curve or lower track, an upper track, a spare, the place
    std::vector<double> work_;
    // A voice with any further block renders through it instead.
    std::unique_ptr<detail::FullVoice> full_;
    std::optional<Divergence> diverged_;
};

// A whole patch: its voices mixed in patch order, then the edge fade.
class PatchStream {
public:
    // Prepares `patch` from its first sample.
    //   patch    in: a patch that validate_patch() accepted; copied.
    //   Owns:    the stream owns its voices and one working run.
    //   Limits:  throws std::bad_alloc when the arrays cannot be allocated.
    explicit PatchStream(const Patch& patch);

    // Renders the next samples of the sound, the mono mix (every voice's
    // place in the stereo mix ignored).
    //   out      out: the first min(out.size(), remaining()) elements are the
    //            next samples; the rest are left alone.
    //   Owns:    writes only into the caller's `out` and the stream's own arrays.
    //   Returns: the samples written, 0 at the end.
    //   Limits:  throws RenderDiverged when a voice's samples are not finite
    //            numbers (`out` then holds no sound), at this call and every
    //            later one.
    std::size_t render(std::span<double> out);

    // Renders the next samples of the sound in two channels: for a stereo
    // stream, left = 0, then left[n] = l(p[n]) * voice[n] + left[n] for each
    // voice in patch order (right alike), each voice at its place (the order
    // of this file's top; a voice that does not pan sits at the centre,
    // 1 and 1), then the edge fade of each channel; for a mono stream both
    // channels the mono mix.
    //   left, right  out: the first min(size, remaining()) elements of each
    //                are the next frames, the sizes the smaller of the two.
    //   Owns:    writes only into the caller's arrays and the stream's own.
    //   Returns: the frames written, 0 at the end.
    //   Limits:  throws RenderDiverged as render(out) does.
    std::size_t render(std::span<double> left, std::span<double> right);

    // Tells whether the patch moves in the stereo mix (pan_moves): then its
    // render is written in stereo.
    [[nodiscard]] bool stereo() const { return stereo_; }

    // The sound's length in samples (length_in_samples of the patch).
    [[nodiscard]] std::int64_t length() const { return length_; }
    // The samples still to come.
    [[nodiscard]] std::int64_t remaining() const { return length_ - position_; }

private:
    // Throws RenderDiverged for the voice that diverged first, if one has,
    // and for a mix that is not finite numbers though its voices are.
    void refuse_diverged();
    void refuse_unfinite_mix(std::span<const double> mix);

    int sample_rate_;
    bool fade_;
    bool stereo_;
    std::int64_t length_;
    std::int64_t position_ = 0;
    std::vector<VoiceStream> voices_;
    std::vector<double> work_;
    std::vector<double> place_;            // a voice's place for the samples of work_, in stereo
    std::optional<std::string> diverged_;  // the sentence of the render's RenderDiverged
};

// Renders one voice of `patch` on its own, whole.
//   voice        in: a voice of a patch that validate_patch() accepted.
//   sample_rate  in: the patch's sample rate, Hz.
//   length       in: the samples to render, 0 or more; the envelopes span it.
//   overrides    in: changes for this rendering; by default none.
//   Owns:        the caller owns the returned array.
//   Returns:     `length` samples: what a VoiceStream renders.
//
// Limits: as VoiceStream's. Throws std::bad_alloc when the arrays cannot be
// allocated.
[[nodiscard]] std::vector<double> render_voice(const Voice& voice, int sample_rate, int length,
                                               const VoiceOverrides& overrides = {});

// Adds a rendered voice into a mix from sample `offset` on:
// mix[offset + n] = voice[n] + mix[offset + n].
//   mix      in/out: the sum so far.
//   voice    in: the samples to add.
//   offset   in: where the voice starts in the mix, in samples.
//   Owns:    works in place on the caller's `mix`; allocates nothing.
//   Returns: nothing.
//
// Limit: what would fall beyond the end of `mix` is left out.
void mix_voice(std::span<double> mix, std::span<const double> voice, std::size_t offset);

// A voice's two factors at one place in the stereo mix.
struct PanGains {
    double left = 1.0;
    double right = 1.0;
};

// The pan law of the kit, that of a song's controller 10: theta = (p + 1) pi
// / 4, left sqrt(2) cos(theta), right sqrt(2) sin(theta); exactly 1 and 1 at
// the centre (the mono voice in both channels), sqrt(2) and 0 at -1 and
// beyond, 0 and sqrt(2) at 1 and beyond.
//   place    in: p, -1 (hard left) to 1 (hard right).
//   Returns: the factors; left^2 + right^2 = 2 at every place.
[[nodiscard]] PanGains pan_gains(double place);

// Adds a voice into two channels at its place per sample, from `offset` on:
// left[offset + n] = l(place[n]) * voice[n] + left[offset + n], right alike,
// with l, r of pan_gains.
//   left, right  in/out: the mix so far.
//   voice        in: the voice's samples (VoiceStream::render(out, place)).
//   place        in: its place at each of them, -1 to 1.
//   offset       in: where the voice starts in the mix, in samples.
//   Owns:    works in place on the caller's arrays; allocates nothing.
//   Returns: nothing.
//
// Limit: the samples added are the fewest of voice.size(), place.size() and
// what fits before the end of the shorter channel.
void mix_voice_panned(std::span<double> left, std::span<double> right,
                      std::span<const double> voice, std::span<const double> place,
                      std::size_t offset);

// Renders a whole patch into a record: what a PatchStream renders.
//   patch    in: a patch that validate_patch() accepted.
//   Owns:    the caller owns the returned record.
//   Returns: the sound: the patch's sample rate, 16 bits per sample, its
//            length in samples.
//
// Limit: throws std::bad_alloc when the arrays cannot be allocated, and
// RenderDiverged as PatchStream does.
[[nodiscard]] MonoSound render_patch(const Patch& patch);

// Renders a whole patch into a stereo record: what a PatchStream renders in
// two channels (both the mono mix for a patch that does not pan).
//   patch    in: a patch that validate_patch() accepted.
//   Owns:    the caller owns the returned record.
//   Returns: the sound: the patch's sample rate, 16 bits per sample, its
//            length in frames.
//
// Limit: throws std::bad_alloc when the arrays cannot be allocated, and
// RenderDiverged as PatchStream does.
[[nodiscard]] StereoSound render_patch_stereo(const Patch& patch);

}  // namespace subsynth
