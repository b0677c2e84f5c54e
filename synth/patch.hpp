// A sound description (a patch): the blocks of the kit in the order the
// programs run them. Every voice is an oscillator, an optional filter, an
// amplitude envelope and a gain; the voices are summed in order, the sum is
// faded at both ends or not, and that is the sound.
//
// Times are seconds or exact counts of samples. Seconds become samples by
// truncation toward zero, static_cast<int>(seconds * sample_rate): 0.4 s at
// 44100 Hz is 17640 samples, 1 s is 44100.
//
// A control (an oscillator's pitch, a filter's frequency) is either fixed or
// swept: track[n] = e[n] * depth + base, with e an ADSR curve of its block, so
// that it runs from base + depth at full level to base at silence.
//
// validate_patch() is the one place that knows every field's range; the engine
// renders only patches it accepts. The keys it names are those of the patch
// files (docs/patches.md): "voice[1].filter.q", voices counted from 1.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsp/sweep.hpp"
#include "synth/kinds.hpp"

namespace subsynth {

enum class TimeUnit { seconds, samples };

// A time in seconds or in samples; a count of samples is a whole number.
struct Time {
    double amount = 0.0;
    TimeUnit unit = TimeUnit::seconds;
};

// The ADSR curve of a block (dsp/envelope.hpp); its duration is the sound's.
// Without a gate the curve holds to the end of the sound and has no release.
struct Envelope {
    Time attack;
    Time decay;
    double sustain = 1.0;
    Time release;
    std::optional<Time> gate;
};

// A fixed value (`base`), or a track e[n] * depth + base when `swept`.
struct Control {
    double base = 0.0;
    double depth = 0.0;
    bool swept = false;
};

// A source of a voice: a wave of wave_kinds (synth/kinds.hpp). Only a wave
// whose row lets its pitch follow a track (tracks_pitch) follows a sweep, an
// LFO, a glide or a bend; naive_sawtooth and bandlimited_sawtooth keep one
// period for the whole sound.
//
// A voice has one to three oscillators, mixed with a level each. The first
// states the voice's pitch (`frequency`); the others play that pitch moved by
// their own octave, semitones and cents, as the first may be too. Every
// default below leaves a voice of one oscillator as it sounds without them.
struct Oscillator {
    Wave wave = Wave::naive_sawtooth;
    Control frequency;               // Hz; the first oscillator's only
    Envelope envelope;               // the curve of a swept pitch or width
    double level = 1.0;              // linear, its part of the voice's mix
    int octave = 0;                  // -4 to 4
    double semitones = 0.0;          // -24 to 24
    double cents = 0.0;              // -100 to 100
    Control width{0.5, 0.0, false};  // pulse width, above 0 and below 1
    int unison = 1;                  // 1 to 16 copies
    double detune = 0.0;             // cents from the lowest copy to the highest, 0 to 100
    bool sync = false;               // restarts at every period of the first oscillator
};

// The noise source of a voice, mixed beside its oscillators: a colour of
// noise_kinds (synth/kinds.hpp), seeded, so a patch sounds the same each time.
struct Noise {
    NoiseColor color = NoiseColor::white;
    double level = 1.0;
    std::uint64_t seed = 1;
};

// A low-frequency oscillator of a voice: a shape of lfo_kinds, and its routes,
// each a depth (0: no route). A route's depth is scaled by the mod wheel
// (MIDI controller 1, 0 to 1) when `mod_wheel` is set and a song plays; a
// render plays it at its full depth.
//
// The pan route moves the voice's place in the stereo mix, p from -1 (hard
// left) to +1 (hard right): p[n] = clamp(p_channel + depth * lfo[n], -1, 1)
// summed over the voice's LFOs in order, p_channel the channel's pan
// (controller 10; 0 in a render of the patch), each channel then by the pan
// law of a song's controller 10 (synth/song.hpp). A mono mix ignores it.
struct VoiceLfo {
    LfoShape shape = LfoShape::sine;
    double rate = 5.0;       // Hz, above 0 and below half the sample rate
    double phase = 0.0;      // where it starts, 0 to 1 of a period
    Time delay;              // of silence before it starts, from the note's start
    Time fade;               // of a linear rise to its depth after the delay
    std::uint64_t seed = 1;  // of sample-and-hold
    double pitch = 0.0;      // cents at full swing
    double cutoff = 0.0;     // octaves at full swing, on every filter frequency
    double amplitude = 0.0;  // 0 to 1: the level moves between 1 - depth and 1
    double width = 0.0;      // pulse width at full swing, 0 to 0.5
    double pan = 0.0;        // pan units at full swing, -1 to 1: 1 swings centre to each side
    bool mod_wheel = false;
};

// One of the designs of design_kinds (synth/kinds.hpp). For the two-edge
// designs `frequency` is the lower edge and `upper` the upper one; Q and g are
// read by the designs whose rows take them. Swept when any of its frequencies
// is, redesigned at every sample.
//
// A filter may instead be one of filter_kinds (the ladder, the state-variable
// outputs): `kind` names it, and `shape` is not read. Any filter's frequencies
// may move on a log scale, all by the same factor at each sample:
//
//   f[n] = f * 2^(amount * e[n] + tracking * (key - key_center) / 12
//                 + velocity * v + lfo[n])
//
// with e the filter envelope's curve, key the note's MIDI key (of the first
// oscillator's pitch in a render), v its velocity / 127 (1 in a render) and
// lfo the LFO routes' octaves; then redesigned at every sample. A filter that
// moves so takes no sweep { base, depth }.
struct Filter {
    BiquadShape shape;
    Control frequency;                // Hz
    Control upper;                    // Hz, two-edge designs only
    Envelope envelope;                // the sweep's curve
    std::optional<FilterModel> kind;  // none: the biquad design of `shape`
    double resonance = 0.0;           // the ladder: 0 to 1, self-oscillation at 1
    double drive = 0.0;               // the ladder: 0 (linear) to 10
    double amount = 0.0;              // octaves at full envelope level, -10 to 10
    double tracking = 0.0;            // 0 to 1 (100 %): the cutoff follows the key
    int key_center = 60;              // the MIDI key at which tracking moves nothing
    double velocity = 0.0;            // octaves at velocity 127, -10 to 10
};

struct Voice {
    Oscillator oscillator;
    std::optional<Filter> filter;      // none: the oscillator is the voice
    std::optional<Envelope> envelope;  // amplitude; none: held at 1.0
    double gain = 1.0;
    std::vector<Oscillator> more;  // the second and third oscillators
    std::optional<Noise> noise;
    std::vector<VoiceLfo> lfos;  // at most four
};

// How a song plays a patch's notes: every note a voice of its own (poly, with
// a limit or none), or one voice at a time (mono, its envelopes struck again
// at each note; legato, not struck again while notes overlap), gliding from
// one note's pitch to the next. Not read by a render of the patch alone.
struct Play {
    PlayMode mode = PlayMode::poly;
    int voices = 0;               // poly: the most sounding at once, 1 to 64; 0: no limit
    Time glide;                   // mono and legato: the time from pitch to pitch
    double velocity_curve = 1.0;  // the level is (velocity / 127)^curve; 0.1 to 10
};

struct Patch {
    int sample_rate = 44100;
    Time duration{1.0, TimeUnit::seconds};
    bool fade = true;  // the 10 ms edge fade of dsp/envelope.hpp
    std::vector<Voice> voices;
    // Hz: the frequency of MIDI key 69 (A4) when the patch plays a song; the
    // other keys lie in equal temperament around it. Not used otherwise.
    double tuning = 440.0;
    Play play;
};

// Where a filter holds a parameter of its design (a row of design_kinds).
//   filter     in: any filter.
//   parameter  in: a parameter of the filter's design.
//   Returns:   for a frequency, its control: the upper edge is `upper`, the
//              design frequency and the lower edge `frequency`; for a number,
//              its value: g for the gain term, Q for the quality.
[[nodiscard]] const Control& control_of(const Filter& filter, const Parameter& parameter);
[[nodiscard]] double number_of(const Filter& filter, const Parameter& parameter);

// Tells whether a filter is swept: whether any frequency its design takes is.
//   filter   in: any filter.
//   Returns: true when it is redesigned at every sample.
[[nodiscard]] bool is_swept(const Filter& filter);

// The first fault of a patch: the key it lies in and what is wrong with it.
struct PatchError {
    std::string key;      // as in a patch file: "duration", "voice[2].filter.q"
    std::string message;  // "must be above 0, got -1"
};

// The most oscillators, unison copies and LFOs a voice holds.
inline constexpr std::size_t max_oscillators = 3;
inline constexpr int max_unison = 16;
inline constexpr std::size_t max_lfos = 4;

// A voice's oscillators in mixing order: the first, then `more`.
//   voice    in: any voice.
//   Owns:    the caller owns the list; it points into `voice`.
//   Returns: one to four pointers (four only in a voice validate_patch() refuses).
[[nodiscard]] std::vector<const Oscillator*> oscillators_of(const Voice& voice);

// The factor on the voice's pitch (its first oscillator's frequency) at which
// an oscillator's highest copy plays: 2^(octave + semitones / 12 + cents /
// 1200), times 2^(detune / 2 / 1200) when unison copies spread over its
// detune, the product formed as the voice forms it.
//   oscillator  in: any oscillator of a voice.
//   Returns:    the factor, above 0.
[[nodiscard]] double highest_ratio(const Oscillator& oscillator);

// Tells whether a voice's filter moves on its log scale: by an envelope
// amount, key tracking, velocity or an LFO route to the cutoff.
//   voice    in: any voice.
//   Returns: false for a voice without a filter.
[[nodiscard]] bool cutoff_moves(const Voice& voice);

// Tells whether a voice moves in the stereo mix: whether an LFO routes to pan.
//   voice    in: any voice.
//   Returns: true when some LFO's pan depth is not 0.
[[nodiscard]] bool pan_moves(const Voice& voice);

// Tells whether any voice of a patch moves in the stereo mix (pan_moves), so
// that its render, or a song that plays it, is written in stereo.
//   patch    in: any patch.
//   Returns: true when some voice's LFO routes to pan.
[[nodiscard]] bool pan_moves(const Patch& patch);

// The sample rates a patch may state, in Hz.
inline constexpr int min_sample_rate = 1000;
inline constexpr int max_sample_rate = 384000;

// Checks every field of `patch` against its range: finite numbers, a sample
// rate in [min_sample_rate, max_sample_rate], a duration of 1 to 2^31 - 1
// samples, envelope times 0 to the duration, sustain 0 to 1, and each
// parameter a wave or design takes in the range of its row (synth/kinds.hpp):
// every frequency (both ends of a sweep) above 0 and below half the sample
// rate, Q from 0.001 to 1000, g from -1 to 999; a lower edge below the upper
// one, a swept pitch only for a wave whose row sweeps it, every oscillator
// moved by its octave, semitones, cents and detune still below half the
// sample rate (highest_ratio() times both ends of the pitch), at least one
// voice.
//   patch    in: the description to check.
//   Returns: the first fault in the order of the patch file, or nothing when
//            the patch can be rendered.
[[nodiscard]] std::optional<PatchError> validate_patch(const Patch& patch);

// A number as a patch file spells it: the shortest text that reads back as
// the same double ("-1", "0.4", "1e+22"), and "nan", "inf", "-inf".
//   value    in: any double.
//   Returns: the text.
[[nodiscard]] std::string number_text(double value);

// A time as a count of samples: the count itself, or static_cast<int>(seconds
// * sample_rate).
//   time         in: a time of a patch that validate_patch() accepted.
//   sample_rate  in: the patch's sample rate, Hz.
//   Returns:     the count, 0 to 2^31 - 1.
[[nodiscard]] int to_samples(Time time, int sample_rate);

// The sound's length in samples: to_samples(patch.duration, patch.sample_rate).
//   patch    in: a patch that validate_patch() accepted.
//   Returns: 1 to 2^31 - 1.
[[nodiscard]] int length_in_samples(const Patch& patch);

}  // namespace subsynth
