// The kinds of the synthesiser's blocks, each described once: the waves an
// oscillator plays and the filter designs. One constexpr row per kind gives
// its name as patch files spell it, the keys it takes, each a Parameter (unit,
// range, default, whether it may be swept), and the functions that make it:
// a wave's oscillator stream (dsp/stream.hpp), a design's coefficients.
//
// Everything that names, lists or checks a kind reads these rows: the patch
// reader and printer (synth/toml/patch_file.hpp), validate_patch()
// (synth/patch.hpp) and the tables of docs/patches.md (a test holds them to
// the rows). A key applies to a block when its kind's row lists it; a key
// without a default is required; the lists of names in messages are the rows'
// names in row order. The encodings of the files are the rows of
// wavio/encoding.hpp.
//
// The rows stand in the order of their enums (Wave, BiquadDesign), which is
// the order every list of names follows; the compiler checks that order, that
// every wave has a pitch (`frequency`), and that each design's keys agree with
// has_edges() and has_gain_term() of dsp/sweep.hpp.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/lfo.hpp"
#include "dsp/stream.hpp"
#include "dsp/sweep.hpp"
#include "dsp/waves.hpp"

namespace subsynth {

// ---------------------------------------------------------------- parameters

// The values a parameter admits.
enum class Range {
    frequency,  // Hz, above 0 and below half the sample rate
    above,      // a number above `limit`
    at_least,   // a number of `limit` or more
    fraction,   // a number above 0 and below 1
    between,    // a number from `limit` to `highest`, both included
};

// A key of a block's table that a kind takes, besides the key that names the
// kind (`wave`, `design`) and the block's `envelope`.
struct Parameter {
    std::string_view key{};   // as patch files spell it: "q"
    std::string_view unit{};  // "Hz", or empty for a plain number
    Range range = Range::frequency;
    double limit = 0.0;    // the bound of Range::above and Range::at_least, the lower of between
    double highest = 0.0;  // the upper bound of Range::between
    std::optional<double> fallback{};  // the value of a key left out; none: the key is required
    bool sweepable = false;      // may be a sweep { base, depth } driven by the block's envelope
    std::string_view meaning{};  // what it holds, named when it is missing
};

// An oscillator's pitch: fixed for the whole sound, or also a sweep (read once
// per period by the triangle).
inline constexpr Parameter fixed_pitch{
    .key = "frequency", .unit = "Hz", .range = Range::frequency, .meaning = "the pitch in Hz"};
inline constexpr Parameter swept_pitch{.key = "frequency",
                                       .unit = "Hz",
                                       .range = Range::frequency,
                                       .sweepable = true,
                                       .meaning = "the pitch in Hz"};

// The keys of the designs: a design frequency and Q, or two edges; the
// equalisers add the gain term g (linear gain 1 + g).
inline constexpr Parameter design_frequency{.key = "frequency",
                                            .unit = "Hz",
                                            .range = Range::frequency,
                                            .sweepable = true,
                                            .meaning = "the design frequency in Hz"};
inline constexpr Parameter lower_edge{.key = "low",
                                      .unit = "Hz",
                                      .range = Range::frequency,
                                      .sweepable = true,
                                      .meaning = "the lower edge in Hz"};
inline constexpr Parameter upper_edge{.key = "high",
                                      .unit = "Hz",
                                      .range = Range::frequency,
                                      .sweepable = true,
                                      .meaning = "the upper edge in Hz"};
// Q and g are bounded where every design stays a filter that doubles compute:
// a Q near 0 with a large g overflows the numerators to infinities, and each
// upper bound keeps the boost at the design frequency (Q, or 1 + g) within
// 60 dB.
inline constexpr Parameter quality{.key = "q",
                                   .range = Range::between,
                                   .limit = 0.001,
                                   .highest = 1000.0,
                                   .fallback = BiquadShape{}.Q,
                                   .meaning = "the quality factor"};
inline constexpr Parameter gain_term{.key = "g",
                                     .range = Range::between,
                                     .limit = -1.0,
                                     .highest = 999.0,
                                     .meaning = "the gain term (gain 1 + g)"};

// A pulse's width: the fraction of its period at +1, fixed or swept by the
// oscillator's envelope.
inline constexpr Parameter pulse_width{.key = "width",
                                       .range = Range::fraction,
                                       .fallback = 0.5,
                                       .sweepable = true,
                                       .meaning = "the pulse width"};

// The keys of each kind, in the order a patch file is printed with them.
inline constexpr Parameter fixed_pitch_keys[] = {fixed_pitch};
inline constexpr Parameter swept_pitch_keys[] = {swept_pitch};
inline constexpr Parameter pulse_keys[] = {swept_pitch, pulse_width};
inline constexpr Parameter frequency_and_q_keys[] = {design_frequency, quality};
inline constexpr Parameter edge_keys[] = {lower_edge, upper_edge};
inline constexpr Parameter equaliser_keys[] = {design_frequency, quality, gain_term};

// Tells whether a value lies in a parameter's range.
//   parameter    in: the parameter.
//   value        in: the value in the parameter's unit; NaN lies in no range.
//   sample_rate  in: Hz, above 0; read for Range::frequency only, which is
//                checked as the designs see the frequency: value / sample_rate
//                strictly between 0 and 0.5.
//   Returns:     true when the value is admitted.
[[nodiscard]] constexpr bool admits(const Parameter& parameter, double value, int sample_rate) {
    switch (parameter.range) {
    case Range::frequency: {
        const double fc = value / sample_rate;
        return fc > 0.0 && fc < 0.5;
    }
    case Range::above: return value > parameter.limit;
    case Range::at_least: return value >= parameter.limit;
    case Range::fraction: return value > 0.0 && value < 1.0;
    case Range::between: return value >= parameter.limit && value <= parameter.highest;
    }
    return false;
}

// A parameter's range in words, as messages and docs/patches.md state it.
//   parameter  in: the parameter.
//   Owns:      the caller owns the returned text.
//   Returns:   "above 0 and below half the sample rate", "above 0", "-1 or more",
//              "from 0.001 to 1000".
[[nodiscard]] std::string range_text(const Parameter& parameter);

// The parameter of a kind that has `key`.
//   parameters  in: a row's parameters.
//   key         in: a key as patch files spell it.
//   Returns:    the parameter, or nullptr when the kind does not take the key.
[[nodiscard]] constexpr const Parameter* parameter_of(std::span<const Parameter> parameters,
                                                      std::string_view key) {
    for (const Parameter& parameter : parameters) {
        if (parameter.key == key) {
            return &parameter;
        }
    }
    return nullptr;
}

// Tells whether `parameters` hold the key: parameter_of() without the
// pointer, so that it also holds in the checks below when they are compiled
// with the sanitizers, which take no comparison of a pointer as constant.
[[nodiscard]] constexpr bool takes(std::span<const Parameter> parameters, std::string_view key) {
    for (const Parameter& parameter : parameters) {
        if (parameter.key == key) {
            return true;
        }
    }
    return false;
}

// --------------------------------------------------------------------- waves

// The waves of an oscillator, in the order of wave_kinds.
enum class Wave {
    naive_sawtooth,
    bandlimited_sawtooth,
    triangle,
    sawtooth,
    square,
    pulse,
    bandlimited_triangle,
    sine
};

// The running state of an oscillator of any wave: one stream state of
// dsp/stream.hpp or dsp/waves.hpp per wave.
using OscillatorState =
    std::variant<NaiveSawtooth, BandlimitedSawtooth, PitchTriangle, PhaseOscillator>;

// What an oscillator is started from: its frequency (the base of a sweep) in
// Hz, the sample rate, the samples of the whole voice, and for the waves of
// dsp/waves.hpp the phase it starts at (0 to 1) and its first pulse width.
struct OscillatorStart {
    double frequency = 0.0;
    int sample_rate = 44100;
    int length = 0;
    double phase = 0.0;
    double width = 0.5;
};

// Starts a wave's oscillator before the voice's first sample.
using OscillatorMaker = OscillatorState (*)(const OscillatorStart& start);

// Computes the next out.size() samples of a wave's oscillator; `pitch` holds
// the pitch track in Hz and `width` the pulse width for the same samples (read
// only by the waves that follow a track, and then at least out.size() long).
using OscillatorRun = void (*)(OscillatorState& state, std::span<const double> pitch,
                               std::span<const double> width, int sample_rate,
                               std::span<double> out);

// The same with hard sync (bandlimited_wave_sync_run of dsp/waves.hpp): the
// phase restarts at the times `sync` gives (empty: none), and the times its
// own phase restarts go to `wraps` (empty: not wanted).
using OscillatorSyncRun = void (*)(OscillatorState& state, std::span<const double> pitch,
                                   std::span<const double> width, int sample_rate,
                                   std::span<const double> sync, std::span<double> out,
                                   std::span<double> wraps);

// Two oscillators of a fixed-pitch wave over their next runs in one loop,
// each the samples its own run gives (the voices of a song rendered side by
// side, VoiceStream::render_pair).
using OscillatorPairRun = void (*)(OscillatorState& a, std::span<double> out_a, OscillatorState& b,
                                   std::span<double> out_b);

// One wave: the source of a voice.
struct WaveKind {
    Wave wave;
    std::string_view name;                   // in patch files: "triangle"
    std::string_view function;               // the function of dsp/ that makes its samples
    std::span<const Parameter> parameters;   // the keys of [voice.oscillator] besides `wave`
    OscillatorMaker start;                   // its stream's state
    OscillatorRun run;                       // its stream's next samples
    bool tracks_pitch = false;               // `run` reads the pitch track
    std::optional<OscillatorShape> shape{};  // a band-limited wave of any pitch (dsp/waves.hpp)
    OscillatorSyncRun sync_run = nullptr;    // its stream with hard sync, where it has one
    OscillatorPairRun pair_run = nullptr;    // two of its streams in one loop, where it has one
};

// The waves of dsp/waves.hpp as rows' functions. The stream lags its phase by
// wave_delay samples; the start runs it over them at the first frequency, so
// that the voice's first sample is the wave at its start phase.
template <OscillatorShape Shape>
OscillatorState any_pitch_start(const OscillatorStart& s) {
    PhaseOscillator state = phase_oscillator_start(s.phase);
    std::array<double, wave_delay> frequency{};
    std::array<double, wave_delay> width{};
    std::array<double, wave_delay> ahead{};
    frequency.fill(s.frequency);
    width.fill(s.width);
    bandlimited_wave_run(state, Shape, frequency, width, s.sample_rate, ahead);
    return state;
}
template <OscillatorShape Shape>
void any_pitch_run(OscillatorState& state, std::span<const double> pitch,
                   std::span<const double> width, int sample_rate, std::span<double> out) {
    bandlimited_wave_run(std::get<PhaseOscillator>(state), Shape, pitch, width, sample_rate, out);
}
template <OscillatorShape Shape>
void any_pitch_sync_run(OscillatorState& state, std::span<const double> pitch,
                        std::span<const double> width, int sample_rate,
                        std::span<const double> sync, std::span<double> out,
                        std::span<double> wraps) {
    bandlimited_wave_sync_run(std::get<PhaseOscillator>(state), Shape, pitch, width, sample_rate,
                              sync, out, wraps);
}

// A row of a band-limited wave of any pitch.
template <OscillatorShape Shape>
constexpr WaveKind any_pitch_wave(Wave wave, std::string_view name,
                                  std::span<const Parameter> parameters) {
    return {wave,
            name,
            "bandlimited_wave_run",
            parameters,
            any_pitch_start<Shape>,
            any_pitch_run<Shape>,
            true,
            Shape,
            any_pitch_sync_run<Shape>};
}

inline constexpr auto wave_kinds = std::to_array<WaveKind>({
    // One period, the sample rate over the frequency truncated to whole
    // samples, for the whole sound.
    {Wave::naive_sawtooth, "naive_sawtooth", "naive_sawtooth", fixed_pitch_keys,
     [](const OscillatorStart& s) -> OscillatorState {
         return naive_sawtooth_start(s.frequency, s.sample_rate);
     },
     [](OscillatorState& state, std::span<const double>, std::span<const double>, int,
        std::span<double> out) { naive_sawtooth_run(std::get<NaiveSawtooth>(state), out); }},
    // The exact period, for the whole sound.
    {Wave::bandlimited_sawtooth, "bandlimited_sawtooth", "bandlimited_sawtooth", fixed_pitch_keys,
     [](const OscillatorStart& s) -> OscillatorState {
         return bandlimited_sawtooth_start(s.sample_rate, s.frequency, s.length);
     },
     [](OscillatorState& state, std::span<const double>, std::span<const double>, int,
        std::span<double> out) {
         bandlimited_sawtooth_run(std::get<BandlimitedSawtooth>(state), out);
     },
     false, std::nullopt, nullptr,
     [](OscillatorState& a, std::span<double> out_a, OscillatorState& b, std::span<double> out_b) {
         bandlimited_sawtooth_run_pair(std::get<BandlimitedSawtooth>(a), out_a,
                                       std::get<BandlimitedSawtooth>(b), out_b);
     }},
    // Follows its pitch track, read once per period.
    {Wave::triangle, "triangle", "pitch_triangle", swept_pitch_keys,
     [](const OscillatorStart&) -> OscillatorState { return PitchTriangle{}; },
     [](OscillatorState& state, std::span<const double> pitch, std::span<const double>,
        int sample_rate, std::span<double> out) {
         pitch_triangle_run(std::get<PitchTriangle>(state), pitch, sample_rate, out);
     },
     true},
    // Band-limited at any pitch, which may move every sample.
    any_pitch_wave<OscillatorShape::sawtooth>(Wave::sawtooth, "sawtooth", swept_pitch_keys),
    any_pitch_wave<OscillatorShape::square>(Wave::square, "square", swept_pitch_keys),
    any_pitch_wave<OscillatorShape::pulse>(Wave::pulse, "pulse", pulse_keys),
    any_pitch_wave<OscillatorShape::triangle>(Wave::bandlimited_triangle, "bandlimited_triangle",
                                              swept_pitch_keys),
    any_pitch_wave<OscillatorShape::sine>(Wave::sine, "sine", swept_pitch_keys),
});

// -------------------------------------------------------------------- designs

// Designs a filter into `a` and `b`, the contract of biquad_design
// (dsp/sweep.hpp): `shape` gives Q and g to the designs that take them, `fc`
// is the normalised frequency (the lower edge of the two-edge designs) and
// `fc2` the upper edge, read only by the two-edge designs.
using DesignFunction = void (*)(const BiquadShape& shape, double fc, double fc2,
                                std::span<double, 3> a, std::span<double, 3> b);

// The designs of dsp/biquad.hpp as DesignFunctions, by the arguments they take.
template <void (*Design)(double, double, std::span<double, 3>, std::span<double, 3>)>
void design_by_q(const BiquadShape& shape, double fc, double, std::span<double, 3> a,
                 std::span<double, 3> b) {
    Design(fc, shape.Q, a, b);
}
template <void (*Design)(double, double, std::span<double, 3>, std::span<double, 3>)>
void design_by_edges(const BiquadShape&, double fc1, double fc2, std::span<double, 3> a,
                     std::span<double, 3> b) {
    Design(fc1, fc2, a, b);
}
template <void (*Design)(double, double, double, std::span<double, 3>, std::span<double, 3>)>
void design_by_q_and_g(const BiquadShape& shape, double fc, double, std::span<double, 3> a,
                       std::span<double, 3> b) {
    Design(fc, shape.Q, shape.g, a, b);
}

// One filter design.
struct DesignKind {
    BiquadDesign design;
    std::string_view name;                  // in patch files: "low_shelf"
    std::string_view function;              // the function of dsp/biquad.hpp: "biquad_low_shelf"
    std::span<const Parameter> parameters;  // the keys of [voice.filter] besides `design`
    std::string_view given_by;              // its placing keys in words, for a key it refuses
    DesignFunction make;                    // designs it from its shape and frequencies
};

inline constexpr auto design_kinds = std::to_array<DesignKind>({
    // By a frequency and Q.
    {BiquadDesign::lowpass, "lowpass", "biquad_lowpass", frequency_and_q_keys, "frequency and q",
     design_by_q<biquad_lowpass>},
    {BiquadDesign::highpass, "highpass", "biquad_highpass", frequency_and_q_keys, "frequency and q",
     design_by_q<biquad_highpass>},
    // By two edges, the lower below the upper.
    {BiquadDesign::bandpass, "bandpass", "biquad_bandpass", edge_keys, "its edges, low and high",
     design_by_edges<biquad_bandpass>},
    {BiquadDesign::bandstop, "bandstop", "biquad_bandstop", edge_keys, "its edges, low and high",
     design_by_edges<biquad_bandstop>},
    // By a frequency and Q.
    {BiquadDesign::resonator, "resonator", "biquad_resonator", frequency_and_q_keys,
     "frequency and q", design_by_q<biquad_resonator>},
    {BiquadDesign::notch, "notch", "biquad_notch", frequency_and_q_keys, "frequency and q",
     design_by_q<biquad_notch>},
    // The equalisers: a frequency and Q, and the gain term.
    {BiquadDesign::low_shelf, "low_shelf", "biquad_low_shelf", equaliser_keys, "frequency and q",
     design_by_q_and_g<biquad_low_shelf>},
    {BiquadDesign::high_shelf, "high_shelf", "biquad_high_shelf", equaliser_keys, "frequency and q",
     design_by_q_and_g<biquad_high_shelf>},
    {BiquadDesign::peaking, "peaking", "biquad_peaking", equaliser_keys, "frequency and q",
     design_by_q_and_g<biquad_peaking>},
});

static_assert(
    [] {
        for (std::size_t i = 0; i < wave_kinds.size(); ++i) {
            if (static_cast<std::size_t>(wave_kinds[i].wave) != i ||
                !takes(wave_kinds[i].parameters, fixed_pitch.key)) {
                return false;
            }
        }
        for (std::size_t i = 0; i < design_kinds.size(); ++i) {
            const DesignKind& kind = design_kinds[i];
            if (static_cast<std::size_t>(kind.design) != i ||
                takes(kind.parameters, upper_edge.key) != has_edges(kind.design) ||
                takes(kind.parameters, gain_term.key) != has_gain_term(kind.design)) {
                return false;
            }
        }
        return true;
    }(),
    "the rows stand in the order of their enums, every wave has a pitch, and each design's keys "
    "are those dsp designs it with");

// ---------------------------------------------- filters beside the biquads

// The filters that are not biquad designs, in the order of filter_kinds.
enum class FilterModel { ladder, svf_lowpass, svf_highpass, svf_bandpass, svf_notch };

inline constexpr Parameter cutoff{
    .key = "frequency", .unit = "Hz", .range = Range::frequency, .meaning = "the cutoff in Hz"};
inline constexpr Parameter resonance{.key = "resonance",
                                     .range = Range::at_least,
                                     .limit = 0.0,
                                     .fallback = 0.0,
                                     .meaning = "the resonance, 0 to 1"};
inline constexpr Parameter drive{.key = "drive",
                                 .range = Range::at_least,
                                 .limit = 0.0,
                                 .fallback = 0.0,
                                 .meaning = "the drive, 0 (linear) to 10"};
inline constexpr Parameter ladder_keys[] = {cutoff, resonance, drive};
inline constexpr Parameter svf_keys[] = {cutoff, quality};

// One filter beside the designs: named by `design` in a patch file as a design
// is, with keys of its own.
struct FilterKind {
    FilterModel model;
    std::string_view name;                  // in patch files: "ladder"
    std::string_view function;              // the function of dsp/ that runs it
    std::span<const Parameter> parameters;  // the keys of [voice.filter] besides `design`
};

inline constexpr auto filter_kinds = std::to_array<FilterKind>({
    // Four poles, 24 dB per octave, resonant up to self-oscillation.
    {FilterModel::ladder, "ladder", "ladder_run", ladder_keys},
    // The two-pole state-variable filter, one of its four outputs.
    {FilterModel::svf_lowpass, "svf_lowpass", "svf_run", svf_keys},
    {FilterModel::svf_highpass, "svf_highpass", "svf_run", svf_keys},
    {FilterModel::svf_bandpass, "svf_bandpass", "svf_run", svf_keys},
    {FilterModel::svf_notch, "svf_notch", "svf_run", svf_keys},
});

// ------------------------------------------------ noise, LFOs, play modes

// The colours of a voice's noise, in the order of noise_kinds.
enum class NoiseColor { white, pink };

struct NoiseKind {
    NoiseColor color;
    std::string_view name;      // in patch files: "pink"
    std::string_view function;  // the function of dsp/noise.hpp
};

inline constexpr auto noise_kinds = std::to_array<NoiseKind>({
    {NoiseColor::white, "white", "white_noise_run"},
    {NoiseColor::pink, "pink", "pink_noise_run"},
});

// The shapes of an LFO (dsp/lfo.hpp), in the order of lfo_kinds.
struct LfoKind {
    LfoShape shape;
    std::string_view name;  // in patch files: "sample_and_hold"
    std::string_view what;  // the shape in words, for docs/patches.md
};

inline constexpr auto lfo_kinds = std::to_array<LfoKind>({
    {LfoShape::sine, "sine", "sin(2 pi phase): 0, rising, +1 at a quarter"},
    {LfoShape::triangle, "triangle", "0, rising to +1 at a quarter, -1 at three quarters"},
    {LfoShape::square, "square", "+1 for the first half of the period, -1 for the second"},
    {LfoShape::sawtooth, "sawtooth", "rising from -1 to +1 over the period"},
    {LfoShape::sample_and_hold, "sample_and_hold",
     "a seeded value from -1 to 1, drawn at the period's start and held to its end"},
});

// How a song plays a patch's notes, in the order of mode_kinds.
enum class PlayMode { poly, mono, legato };

struct ModeKind {
    PlayMode mode;
    std::string_view name;  // in patch files: "legato"
    std::string_view what;  // in words, for docs/patches.md
};

inline constexpr auto mode_kinds = std::to_array<ModeKind>({
    {PlayMode::poly, "poly", "every note a voice of its own, up to `voices` at once"},
    {PlayMode::mono, "mono", "one voice at a time; each note strikes its envelopes again"},
    {PlayMode::legato, "legato",
     "one voice at a time; a note that overlaps the last one only moves the pitch"},
});

// Tells whether every row stands at the place of its enum value.
template <class Kind, std::size_t N, class Enum>
[[nodiscard]] constexpr bool in_enum_order(const std::array<Kind, N>& kinds, Enum Kind::*value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(kinds[i].*value) != i) {
            return false;
        }
    }
    return true;
}

static_assert(in_enum_order(filter_kinds, &FilterKind::model) &&
                  in_enum_order(noise_kinds, &NoiseKind::color) &&
                  in_enum_order(lfo_kinds, &LfoKind::shape) &&
                  in_enum_order(mode_kinds, &ModeKind::mode),
              "the rows stand in the order of their enums");

// ------------------------------------------------------------ by value, by name

// The row of a wave or a design.
//   wave, design  in: a value of the enum.
//   Returns:      the row, which lives as long as the program.
//   Limits:       a value outside the enum throws std::out_of_range.
[[nodiscard]] constexpr const WaveKind& wave_kind(Wave wave) {
    return wave_kinds.at(static_cast<std::size_t>(wave));
}
[[nodiscard]] constexpr const DesignKind& design_kind(BiquadDesign design) {
    return design_kinds.at(static_cast<std::size_t>(design));
}
[[nodiscard]] constexpr const FilterKind& filter_kind(FilterModel model) {
    return filter_kinds.at(static_cast<std::size_t>(model));
}
[[nodiscard]] constexpr const NoiseKind& noise_kind(NoiseColor color) {
    return noise_kinds.at(static_cast<std::size_t>(color));
}
[[nodiscard]] constexpr const LfoKind& lfo_kind(LfoShape shape) {
    return lfo_kinds.at(static_cast<std::size_t>(shape));
}
[[nodiscard]] constexpr const ModeKind& mode_kind(PlayMode mode) {
    return mode_kinds.at(static_cast<std::size_t>(mode));
}

// The name of a wave or a design as patch files spell it.
//   wave, design  in: a value of the enum.
//   Returns:      a view of a static string ("triangle", "low_shelf").
//   Limits:       a value outside the enum throws std::out_of_range.
[[nodiscard]] constexpr std::string_view name_of(Wave wave) { return wave_kind(wave).name; }
[[nodiscard]] constexpr std::string_view name_of(BiquadDesign design) {
    return design_kind(design).name;
}

// The names of the rows of a table, in row order.
template <class Kind, std::size_t N>
[[nodiscard]] constexpr std::array<std::string_view, N> names_of(const std::array<Kind, N>& kinds) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) {
        names[i] = kinds[i].name;
    }
    return names;
}

// The names of the kinds in patch files, in enum order.
inline constexpr auto wave_names = names_of(wave_kinds);
inline constexpr auto design_names = names_of(design_kinds);
inline constexpr auto filter_names = names_of(filter_kinds);
inline constexpr auto noise_names = names_of(noise_kinds);
inline constexpr auto lfo_names = names_of(lfo_kinds);
inline constexpr auto mode_names = names_of(mode_kinds);

// The names of the designs that take a key, in row order.
//   key      in: a key of [voice.filter], such as "g".
//   Owns:    the caller owns the list; the names are static strings.
//   Returns: the names, empty when no design takes the key.
[[nodiscard]] std::vector<std::string_view> designs_taking(std::string_view key);

// The names of the waves whose parameter `key` may be swept, in row order.
//   key      in: a key of [voice.oscillator], such as "frequency".
//   Owns:    the caller owns the list; the names are static strings.
//   Returns: the names ("triangle"), empty when no wave sweeps the key.
[[nodiscard]] std::vector<std::string_view> waves_sweeping(std::string_view key);

// The names of the waves that take a key, and of those that follow a pitch
// track (tracks_pitch), in row order.
//   key      in: a key of [voice.oscillator], such as "width".
//   Owns:    the caller owns the list; the names are static strings.
//   Returns: the names, empty when none.
[[nodiscard]] std::vector<std::string_view> waves_taking(std::string_view key);
[[nodiscard]] std::vector<std::string_view> waves_following();

// Names as a list in words.
//   names        in: the names, in the order they are listed.
//   conjunction  in: the word before the last name: "and", "or".
//   Owns:        the caller owns the returned text.
//   Returns:     "", "a", "a and b", "a, b and c".
[[nodiscard]] std::string list_in_words(std::span<const std::string_view> names,
                                        std::string_view conjunction = "and");

}  // namespace subsynth
