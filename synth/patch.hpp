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

// The source of a voice: a wave of wave_kinds (synth/kinds.hpp). Only a wave
// whose row lets its pitch be swept (the triangle, which reads it once per
// period) follows a sweep; the others keep one period for the whole sound.
struct Oscillator {
    Wave wave = Wave::naive_sawtooth;
    Control frequency;  // Hz
    Envelope envelope;  // the pitch sweep's curve
};

// One of the designs of design_kinds (synth/kinds.hpp). For the two-edge
// designs `frequency` is the lower edge and `upper` the upper one; Q and g are
// read by the designs whose rows take them. Swept when any of its frequencies
// is, redesigned at every sample.
struct Filter {
    BiquadShape shape;
    Control frequency;  // Hz
    Control upper;      // Hz, two-edge designs only
    Envelope envelope;  // the sweep's curve
};

struct Voice {
    Oscillator oscillator;
    std::optional<Filter> filter;      // none: the oscillator is the voice
    std::optional<Envelope> envelope;  // amplitude; none: held at 1.0
    double gain = 1.0;
};

struct Patch {
    int sample_rate = 44100;
    Time duration{1.0, TimeUnit::seconds};
    bool fade = true;  // the 10 ms edge fade of dsp/envelope.hpp
    std::vector<Voice> voices;
    // Hz: the frequency of MIDI key 69 (A4) when the patch plays a song; the
    // other keys lie in equal temperament around it. Not used otherwise.
    double tuning = 440.0;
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

// The sample rates a patch may state, in Hz.
inline constexpr int min_sample_rate = 1000;
inline constexpr int max_sample_rate = 384000;

// Checks every field of `patch` against its range: finite numbers, a sample
// rate in [min_sample_rate, max_sample_rate], a duration of 1 to 2^31 - 1
// samples, envelope times 0 to the duration, sustain 0 to 1, and each
// parameter a wave or design takes in the range of its row (synth/kinds.hpp):
// every frequency (both ends of a sweep) above 0 and below half the sample
// rate, Q above 0, g -1 or more; a lower edge below the upper one, a swept
// pitch only for a wave whose row sweeps it, at least one voice.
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
