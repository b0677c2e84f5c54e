// A voice that uses any block beyond the single oscillator, filter and
// envelope of the first patches: several oscillators with unison and sync,
// noise, the ladder and state-variable filters, a cutoff that moves on its log
// scale, LFOs, glides and legato steps. VoiceStream (synth/engine.hpp) renders
// through it only when the voice or the note asks for one of these, so that a
// voice without them keeps its samples to the last bit.
//
// Each run, in this order, one value per sample:
//
//   pitch[n]   the first oscillator's pitch (its sweep, the note's glide and
//              legato steps), times 2^(cents / 1200) of the LFO pitch routes
//   source[n]  sum over the oscillators k and their copies j of
//              (level_k / sqrt(N_k)) * wave_kj(pitch[n] * ratio_k * detune_kj)
//              then + noise level * noise[n]
//   filter     the cutoff times 2^(amount e[n] + tracking (key - center) / 12
//              + velocity v + LFO octaves)
//   level[n]   gain * envelope[n] * product over the LFO amplitude routes of
//              (1 - depth (1 - lfo[n]) / 2)
//
//   place[n]   with a place asked for: the channel's pan given, then
//              + (depth * wheel) * lfo[n] for each LFO pan route, clamped to
//              -1 to 1
//
// A note's pitch bend multiplies pitch[n] before the LFO routes, and its mod
// wheel scales the routes marked mod_wheel; a run is split at the sample of
// each of their steps, so that both hold from their sample on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dsp/biquad_svf.hpp"
#include "dsp/ladder.hpp"
#include "dsp/lfo.hpp"
#include "dsp/noise.hpp"
#include "dsp/stream.hpp"
#include "dsp/svf.hpp"
#include "synth/kinds.hpp"
#include "synth/lane.hpp"
#include "synth/patch.hpp"

namespace subsynth {

struct VoiceOverrides;

namespace detail {

// Tells whether a voice needs FullVoice: any key beyond the first patches'.
//   voice    in: a voice of a patch that validate_patch() accepted.
//   Returns: true when a key of a further block holds other than its default.
[[nodiscard]] bool needs_full_voice(const Voice& voice);

class FullVoice {
public:
    // The longest run render() takes.
    static constexpr std::size_t run = 256;

    // As VoiceStream's constructor (synth/engine.hpp).
    FullVoice(const Voice& voice, int sample_rate, int length, const VoiceOverrides& overrides);

    // The samples first .. first + y.size() - 1 of the voice, all within its
    // length; y.size() at most `run`.
    //   y        out: every element overwritten.
    //   first    in: the index of y[0] in the voice.
    //   place    in/out: empty, or y.size() values of the channel's pan,
    //            each moved by the LFO pan routes and clamped to -1 to 1.
    //   Owns:    writes only into `y`, `place`, the voice's own arrays and
    //            the calling thread's memo of cut-off factors: 2^ of a
    //            filter's curve of octaves for each sample index of the
    //            voice, for each curve (its envelope's scale, offset and
    //            times, and the rate), kept in blocks of 1024 indexes as the
    //            runs meet them, at most 2 MiB for all threads together
    //            (dsp/detail/memo.hpp's replacement when none is left; never
    //            on a thread that keeps no values, keep_values_on_this_thread()
    //            of dsp/stream.hpp). A kept factor is used only for octaves
    //            of its very bits, so every factor is the double exp2() gives.
    //   Returns: nothing.
    void render(std::span<double> y, std::int64_t first, std::span<double> place = {});

    // Two voices' samples at once, as a.render(y_a, first_a) followed by
    // b.render(y_b, first_b), to the last bit: where both filter through a
    // ladder at one rate and no wheel or bend step falls inside either run,
    // the two ladders share one loop (ladder_run_pair, dsp/ladder.hpp).
    //   a, b          in/out: two distinct voices.
    //   y_a, y_b      out: as render's `y` for each (two distinct arrays).
    //   first_a, first_b  in: as render's `first` for each.
    //   Owns:         as render, for each voice.
    //   Returns:      nothing.
    static void render_pair(FullVoice& a, std::span<double> y_a, std::int64_t first_a, FullVoice& b,
                            std::span<double> y_b, std::int64_t first_b);

    // Whether the voice filters through a ladder (render_pair pairs it).
    [[nodiscard]] bool ladder_pairs() const;

    // Whether the filter's state is no longer finite, from an input that was
    // as far as its state tells (a direct-form biquad keeps its last two
    // inputs; the other filters keep none, and are blamed for any state that
    // is not finite).
    [[nodiscard]] bool filter_diverged() const;

    // As VoiceStream's release, cut's lengths, set_note, set_wheel and
    // set_bend (synth/engine.hpp), for the voice's own times and states.
    void release(int gate, int length);
    void set_note(double level, double velocity);
    void set_wheel(double wheel) { wheel_ = std::clamp(wheel, 0.0, 1.0); }
    void set_bend(double factor) { bend_ = factor; }
    // As VoiceStream's set_glide_from and glide_to, for a voice that glides.
    void set_glide_from(double frequency);
    void step_to(double frequency);

private:
    struct Copy {
        double detune = 1.0;  // the factor of its spread in cents
        OscillatorState state;
    };
    struct Source {
        const WaveKind* wave = nullptr;
        double ratio = 1.0;  // 2^(octave + semitones / 12 + cents / 1200)
        double level = 1.0;  // level / sqrt(copies)
        std::vector<Copy> copies;
        std::optional<AdsrTimes> width_times;
    };

    // The glide's time in seconds, which glide_to() rounds back to its samples.
    [[nodiscard]] double glide_seconds() const {
        return glide_samples_ / static_cast<double>(sample_rate_);
    }
    void render_part(std::span<double> y, std::int64_t first, std::span<double> place);
    // The wheel's and the bend's steps up to sample `at` taken. Returns: the
    // sample of the next step, or `end` when none falls before it.
    std::int64_t take_steps(std::int64_t at, std::int64_t end);
    // The steps up to sample `first` taken; whether none falls inside the
    // `count` samples from there.
    bool steps_whole(std::int64_t first, std::size_t count) {
        const std::int64_t end = first + static_cast<std::int64_t>(count);
        return take_steps(first, end) == end;
    }
    // The LFOs, the place (where asked), the pitch and the sources of a run:
    // render_part's work before the filter.
    void before_filter(std::span<double> y, std::int64_t first, std::span<double> place);
    // before_filter(), and the cut-offs of the ladder (the run's `lower`
    // track) for a voice through one.
    void before_ladder(std::span<double> y, std::int64_t first);

    // LFO k's depth on one route: the patch's, times the mod wheel where the
    // route follows it.
    [[nodiscard]] double depth_of(std::size_t k, double VoiceLfo::*route) const {
        const VoiceLfo& l = voice_.lfos[k];
        return l.*route * (l.mod_wheel ? wheel_ : 1.0);
    }
    void pitch_track(std::span<double> pitch, std::int64_t first);
    void sources(std::span<double> y, std::span<const double> pitch, std::int64_t first);
    void filter(std::span<double> y, std::int64_t first);
    // The octaves the filter moves by and the run's cut-off tracks `lower`
    // and `upper` of a filter with a model or a moving cut-off.
    void cutoff_tracks(std::size_t count, std::int64_t first);
    void level(std::span<double> y, std::int64_t first);
    void place_track(std::span<double> place) const;

    Voice voice_;
    int sample_rate_;
    double wheel_ = 0.0;
    LaneCursor wheel_steps_;  // 0 to 1, from the note
    double bend_ = 1.0;
    LaneCursor bend_steps_;  // factors, from the note
    double key_;
    double velocity_;
    double gain_;
    // Pitch: the first oscillator's control and sweep, then the note's glide.
    Control pitch_;
    std::optional<AdsrTimes> pitch_times_;
    LaneCursor steps_;  // Hz, from the note
    int glide_samples_ = 0;
    Glide glide_{};
    // The pitch follows glide_: from a glide or the first legato step on. A
    // voice that may glide later computes its plain pitch until then.
    bool gliding_ = false;
    bool may_glide_ = false;
    std::vector<Source> sources_;
    std::variant<std::monostate, WhiteNoise, PinkNoise> noise_;
    std::vector<Lfo> lfos_;
    std::optional<AdsrTimes> filter_times_;
    double last_octaves_ = 0.0;  // the cutoff's last move in octaves, and 2^ of it
    double last_factor_ = 1.0;
    BiquadMemory biquad_{};
    // A biquad whose cutoff an LFO moves runs in the state-variable form,
    // which stays bounded however the cutoff jumps (dsp/biquad_svf.hpp).
    bool state_variable_ = false;
    BiquadSvfState biquad_svf_{};
    std::array<double, 3> a_{};  // a fixed biquad's design
    std::array<double, 3> b_{};
    LadderState ladder_{};
    SvfState svf_{};
    std::optional<AdsrTimes> amplitude_;
    // Working runs: the LFOs', then pitch, frequency, width, one oscillator's
    // output, the sync times, a curve and the filter's two tracks.
    std::vector<double> work_;
};

}  // namespace detail
}  // namespace subsynth
