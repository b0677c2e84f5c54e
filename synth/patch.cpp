// The ranges of a patch: see synth/patch.hpp.
#include "synth/patch.hpp"

#include "dsp/ladder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace subsynth {
namespace {

// Collects the first fault; later checks of a faulty patch add nothing.
class Checker {
public:
    // Always returns false, so a check can end with `return c.fail(...)` or put it after `||`.
    // Once a fault is held, a later call drops its message but still returns false, so callers
    // need not test first() before they report.
    bool fail(const std::string& key, const std::string& message) {
        if (!first_) {
            first_ = PatchError{key, message};
        }
        return false;
    }
    // Range checks call this before they compare: a NaN makes every `<` and `>` false, so it would
    // slip through tests written as "refuse when below" or "refuse when above".
    bool finite(const std::string& key, double value) {
        return std::isfinite(value) ||
               fail(key, "must be a finite number, got " + number_text(value));
    }
    [[nodiscard]] const std::optional<PatchError>& first() const { return first_; }

private:
    // Set at most once and never cleared; empty means that no check has failed so far. The void
    // checks report through this field alone, which is why callers read first() after them.
    std::optional<PatchError> first_;
};

std::string hz(double value) { return number_text(value) + " Hz"; }

// A time of 0 or more, a whole number when it counts samples, and at most
// `limit` samples before the truncation.
bool check_time(Checker& c, const std::string& key, Time time, int sample_rate, double limit,
                const std::string& limit_text) {
    // Must come first: a NaN amount would pass both the negative test and the limit test below.
    if (!c.finite(key, time.amount)) {
        return false;
    }
    if (time.amount < 0.0) {
        return c.fail(key, "must be 0 or more, got " + number_text(time.amount));
    }
    // Only a count of samples has to be whole. A time in seconds may fall between two samples, and
    // to_samples cuts the fraction off.
    if (time.unit == TimeUnit::samples && std::trunc(time.amount) != time.amount) {
        return c.fail(key, "must be a whole number of samples, got " + number_text(time.amount));
    }
    // The product stays a double so that it can be compared before any cast to int. With a limit
    // of 48000 at 48000 Hz, 1.00001 s gives 48000.48 and is refused, although truncation would
    // have made it 48000.
    const double samples = time.unit == TimeUnit::samples ? time.amount : time.amount * sample_rate;
    if (samples > limit) {
        const std::string unit = time.unit == TimeUnit::samples ? " samples" : " s";
        return c.fail(key, "must be " + limit_text + ", got " + number_text(time.amount) + unit);
    }
    return true;
}

// Has to pass before anything calls length_in_samples: holding the duration to INT_MAX samples is
// what keeps the cast to int in to_samples defined.
void check_duration(Checker& c, const Patch& patch) {
    const double longest = INT_MAX;
    // The limit is given in both units; at 48000 Hz, 2147483647 samples come to 44739.24 s, shown
    // as 44739 s. The division needs a sample rate already checked.
    const std::string limit = "at most " + number_text(longest) + " samples (" +
                              number_text(std::floor(longest / patch.sample_rate)) + " s at " +
                              hz(patch.sample_rate) + ") to fit a sound record";
    // check_time accepts 0, which suits an attack or a delay but not a duration, so zero is turned
    // away here.
    if (c.finite("duration", patch.duration.amount) && !(patch.duration.amount > 0.0)) {
        c.fail("duration", "must be above 0, got " + number_text(patch.duration.amount));
    }
    if (c.first() ||
        !check_time(c, "duration", patch.duration, patch.sample_rate, longest, limit)) {
        return;
    }
    // Catches a time in seconds that is above 0 yet shorter than a sample: 0.00001 s at 48000 Hz
    // is 0.48 samples, which truncates to 0. The cast is reached only after check_time has bounded
    // the value.
    if (to_samples(patch.duration, patch.sample_rate) < 1) {
        const std::string unit = patch.duration.unit == TimeUnit::samples ? " samples" : " s";
        c.fail("duration",
               "must last at least one sample, got " + number_text(patch.duration.amount) + unit);
    }
}

// Checks the parts in the order attack, decay, sustain, release, gate and stops at the first
// fault. Each time is held to the length of the sound by itself, not as a sum with the others.
void check_envelope(Checker& c, const std::string& key, const Envelope& e, const Patch& patch) {
    // Relies on a duration that check_duration has accepted, as validate_patch arranges by its
    // order of calls.
    const int length = length_in_samples(patch);
    const std::string limit = "within the sound (at most " + std::to_string(length) + " samples)";
    const auto time = [&](const char* name, Time t) {
        return check_time(c, key + "." + name, t, patch.sample_rate, length, limit);
    };
    if (!time("attack", e.attack) || !time("decay", e.decay)) {
        return;
    }
    if (!c.finite(key + ".sustain", e.sustain)) {
        return;
    }
    if (!(e.sustain >= 0.0 && e.sustain <= 1.0)) {
        c.fail(key + ".sustain", "must be from 0 to 1, got " + number_text(e.sustain));
        return;
    }
    // The gate is optional and is looked at only when present. Its result can be dropped because
    // the checker has already recorded a fault.
    if (time("release", e.release) && e.gate) {
        time("gate", *e.gate);
    }
}

// One frequency in Hz in the range of its parameter, checked as the designs
// see it (Hz / sample rate); `what` names the value in the message.
bool check_hz(Checker& c, const std::string& key, const Parameter& parameter, double value,
              int sample_rate, const std::string& what) {
    // Does not test for NaN or infinity itself; callers run finite() on the value first, so such a
    // value gets the plainer message.
    if (admits(parameter, value, sample_rate)) {
        return true;
    }
    // Half the sample rate is added in Hz so that the reader sees the bound in the unit of the
    // patch, 24000 Hz at a rate of 48000.
    return c.fail(key, "must keep " + what + " " + range_text(parameter) + " (" +
                           hz(sample_rate / 2.0) + "), got " + hz(value));
}

// A fixed frequency, or both ends of a sweep: base (e = 0) and base + depth
// (e = 1), the latter formed as the track forms it.
bool check_control(Checker& c, const std::string& key, const Parameter& parameter, const Control& f,
                   int sample_rate) {
    // A fixed control is reported under the key itself and its depth is not read; a swept one is
    // reported under ".base" or ".depth".
    if (!f.swept) {
        return c.finite(key, f.base) &&
               check_hz(c, key, parameter, f.base, sample_rate, "the frequency");
    }
    // Both parts must be finite before they are added. The value runs in a straight line from one
    // end to the other, so checking the ends covers all between: base 200 with depth 800 is
    // checked at 200 and at 1000. A far end out of range is blamed on the depth.
    return c.finite(key + ".base", f.base) && c.finite(key + ".depth", f.depth) &&
           check_hz(c, key + ".base", parameter, f.base, sample_rate, "the base") &&
           check_hz(c, key + ".depth", parameter, 1.0 * f.depth + f.base, sample_rate,
                    "base + depth");
}

// A plain number in the range of its parameter.
bool check_number(Checker& c, const std::string& key, const Parameter& parameter, double value) {
    if (!c.finite(key, value)) {
        return false;
    }
    // The 0 fills the sample-rate argument; check_filter sends only parameters whose range is not
    // a frequency through here.
    return admits(parameter, value, 0) ||
           c.fail(key, "must be " + range_text(parameter) + ", got " + number_text(value));
}

// Run for the first oscillator of a voice only, since the later ones play its pitch. The envelope
// is checked here just when the frequency is swept; one used only by a width sweep is left to
// validate_patch.
void check_oscillator(Checker& c, const std::string& key, const Oscillator& o, const Patch& patch) {
    const WaveKind& kind = wave_kind(o.wave);
    // Taken from the row of this wave, so the range and the right to sweep can differ from wave to
    // wave. Every row must hold a parameter with this key, because the pointer is used without a
    // null test.
    const Parameter& pitch = *parameter_of(kind.parameters, fixed_pitch.key);
    const std::string pitch_key = key + "." + std::string(pitch.key);
    if (o.frequency.swept && !pitch.sweepable) {
        // The waves that do take a sweep are looked up rather than written into the message, and
        // the verb follows their number.
        const std::vector<std::string_view> sweeping = waves_sweeping(pitch.key);
        c.fail(pitch_key, "must be a fixed number for a " + std::string(kind.name) + " (only the " +
                              list_in_words(sweeping) +
                              (sweeping.size() == 1 ? " follows" : " follow") +
                              " a sweep), got a sweep");
        return;
    }
    if (check_control(c, pitch_key, pitch, o.frequency, patch.sample_rate) && o.frequency.swept) {
        check_envelope(c, key + ".envelope", o.envelope, patch);
    }
}

// A number from `low` to `high`, both included.
bool check_between(Checker& c, const std::string& key, double value, double low, double high) {
    if (!c.finite(key, value)) {
        return false;
    }
    return (value >= low && value <= high) ||
           c.fail(key, "must be from " + number_text(low) + " to " + number_text(high) + ", got " +
                           number_text(value));
}

// A width, or both ends of its sweep, strictly between 0 and 1.
bool check_width(Checker& c, const std::string& key, const Control& w) {
    // Both bounds are excluded, unlike in check_between: a base of 0.5 with a depth of 0.4 ends at
    // 0.9 and passes, while a depth of 0.5 ends at exactly 1 and is refused.
    const auto inside = [&](const std::string& at, double value, const char* what) {
        return (value > 0.0 && value < 1.0) ||
               c.fail(at, std::string("must keep ") + what + " above 0 and below 1, got " +
                              number_text(value));
    };
    if (!w.swept) {
        return c.finite(key, w.base) && inside(key, w.base, "the width");
    }
    return c.finite(key + ".base", w.base) && c.finite(key + ".depth", w.depth) &&
           inside(key + ".base", w.base, "the base") &&
           inside(key + ".depth", 1.0 * w.depth + w.base, "base + depth");
}

// The keys every oscillator may hold beside its wave's: its place in the mix,
// its tuning, its copies and its sync.
void check_mixing(Checker& c, const std::string& key, const Oscillator& o) {
    const WaveKind& kind = wave_kind(o.wave);
    // The level needs only to be finite, so a negative one passes. The other ranges include their
    // ends, and the chain stops at the first fault.
    if (!(c.finite(key + ".level", o.level) && check_between(c, key + ".octave", o.octave, -4, 4) &&
          check_between(c, key + ".semitones", o.semitones, -24, 24) &&
          check_between(c, key + ".cents", o.cents, -100, 100) &&
          check_between(c, key + ".unison", o.unison, 1, max_unison) &&
          check_between(c, key + ".detune", o.detune, 0, 100))) {
        return;
    }
    // A default oscillator, kept to tell a width that was changed from one left alone.
    const Oscillator plain;
    if (o.unison > 1 && !kind.tracks_pitch) {
        c.fail(key + ".unison", "must be 1 for a " + std::string(kind.name) +
                                    ", which keeps one period: copies need a wave that follows "
                                    "its pitch (" +
                                    list_in_words(waves_following()) + ")");
        return;
    }
    // The wave's parameter row decides whether a width applies, so a new wave that lists
    // pulse_width's key gets the width check without a change here.
    const bool takes_width = parameter_of(kind.parameters, pulse_width.key) != nullptr;
    if (takes_width) {
        check_width(c, key + ".width", o.width);
    } else if (o.width.swept || o.width.base != plain.width.base) {
        // Reached when a wave without a width has one that is swept or differs from the default. A
        // width written out with the default value cannot be told from an absent one and passes.
        const std::vector<std::string_view> takers = waves_taking(pulse_width.key);
        c.fail(key + ".width", "does not apply: a " + std::string(kind.name) +
                                   " has no width; only the " + list_in_words(takers) +
                                   (takers.size() == 1 ? " has one" : " have one"));
    }
    if (o.sync && !kind.tracks_pitch) {
        c.fail(key + ".sync",
               "must be false for a " + std::string(kind.name) + ", which keeps one period");
    }
}

// An oscillator moved by its offsets still plays below half the sample rate
// at both ends of the voice's pitch, as the voice forms each copy's pitch.
void check_offsets(Checker& c, const std::string& key, const Oscillator& o, const Control& pitch,
                   int sample_rate) {
    // `pitch` is the first oscillator's frequency, whichever oscillator `o` is, because all of
    // them play that pitch through their own offsets.
    const double nyquist = sample_rate / 2.0;
    const double ratio = highest_ratio(o);
    // The ratio is above 0, so the higher end of the sweep is the worst case and the only one to
    // test. For a fixed pitch the 0 leaves a positive base as the maximum.
    const double top = std::max(pitch.base, pitch.swept ? 1.0 * pitch.depth + pitch.base : 0.0);
    // At 48000 Hz, a pitch of 2000 Hz raised by 4 octaves gives 32000 Hz, above the 24000 Hz
    // bound. This local hides the function hz(), which is why the messages below spell out " Hz".
    const double hz = top * ratio;
    if (hz < nyquist) {
        return;
    }
    std::string moves = number_text(top) + " Hz moved by octave " + std::to_string(o.octave) +
                        ", semitones " + number_text(o.semitones) + " and cents " +
                        number_text(o.cents);
    if (o.unison > 1) {
        moves += ", its highest copy by half its detune";
    }
    // Six significant digits, as the product of the ratio seldom has a short exact form and
    // number_text would print all its digits. The longest result fits well within 32 characters.
    std::array<char, 32> played{};
    std::snprintf(played.data(), played.size(), "%.6g Hz", hz);
    c.fail(key, "must play below half the sample rate (" + number_text(nyquist) + " Hz), got " +
                    played.data() + " (" + moves + ")");
}

// Both edges move in a straight line with the same envelope, so a lower edge that is below at rest
// and at full depth is below at every point between.
void check_edges(Checker& c, const std::string& key, const Filter& f) {
    const bool below_at_rest = f.frequency.base < f.upper.base;
    const bool below_at_full =
        1.0 * f.frequency.depth + f.frequency.base < 1.0 * f.upper.depth + f.upper.base;
    // The message quotes the end that failed, rest before full. A lower edge going from 200 to
    // 1200 against an upper one from 1000 to 1100 passes at rest and fails at full, and is
    // reported as 1100 against 1200.
    if (!below_at_rest || !below_at_full) {
        c.fail(
            key + "." + std::string(upper_edge.key),
            "must stay above the lower edge at every sample, got " +
                hz(below_at_rest ? 1.0 * f.upper.depth + f.upper.base : f.upper.base) +
                " against " +
                hz(below_at_rest ? 1.0 * f.frequency.depth + f.frequency.base : f.frequency.base));
    }
}

// A filter of filter_kinds: a fixed cutoff and its own numbers.
void check_model(Checker& c, const std::string& key, const Filter& f, const Patch& patch) {
    // The caller must have seen that `f.kind` is set. Only the parameters in this kind's row are
    // checked; a value the kind does not list is passed over without a fault.
    const FilterKind& kind = filter_kind(*f.kind);
    for (const Parameter& parameter : kind.parameters) {
        const std::string at = key + "." + std::string(parameter.key);
        if (parameter.key == cutoff.key) {
            if (f.frequency.swept) {
                c.fail(at, "must be a fixed number for a " + std::string(kind.name) +
                               " (amount, tracking, velocity and LFOs move it), got a sweep");
                return;
            }
            check_control(c, at, parameter, f.frequency, patch.sample_rate);
        } else if (parameter.key == quality.key) {
            check_number(c, at, parameter, f.shape.Q);
        } else if (parameter.key == resonance.key) {
            // Beyond 1 the ladder self-oscillates at a level its drive sets,
            // which grows as the drive shrinks.
            const double highest = ladder_resonance_limit(f.drive);
            // The upper bound depends on the drive, so a resonance accepted with one drive can be
            // refused after the drive alone is lowered.
            if (c.finite(at, f.resonance) && !(f.resonance >= 0.0 && f.resonance <= highest)) {
                // The hint in brackets appears only when this drive holds the bound below the
                // ladder's highest, and names the drive that would give the full range.
                c.fail(at, "must be from 0 to " + number_text(highest) +
                               (highest < ladder_highest_resonance
                                    ? " (to " + number_text(ladder_highest_resonance) +
                                          " with a drive of " +
                                          number_text(ladder_least_drive_beyond_edge) + " or more)"
                                    : std::string()) +
                               ", got " + number_text(f.resonance));
            }
        } else if (parameter.key == drive.key) {
            check_between(c, at, f.drive, 0, 10);
        }
    }
}

// What moves any filter's cutoff on its log scale.
void check_moving(Checker& c, const std::string& key, const Filter& f, bool moved) {
    if (!(check_between(c, key + ".amount", f.amount, -10, 10) &&
          check_between(c, key + ".tracking", f.tracking, 0, 1) &&
          check_between(c, key + ".key_center", f.key_center, 0, 127) &&
          check_between(c, key + ".velocity", f.velocity, -10, 10))) {
        return;
    }
    // A filter with a kind is left out because check_model has already refused its sweep with a
    // message of its own. `moved` comes from cutoff_moves, which does not count a sweep of the
    // frequency, so the two conditions are separate.
    if (moved && !f.kind && is_swept(f)) {
        c.fail(key + ".frequency",
               "must be fixed in a filter that amount, tracking, velocity or an LFO moves, got a "
               "sweep");
    }
}

// The design's parameters in the order of its row, the edges compared once
// both are in range, then the envelope of a sweep.
void check_filter(Checker& c, const std::string& key, const Filter& f, const Patch& patch,
                  bool moved) {
    if (f.kind) {
        check_model(c, key, f, patch);
        check_moving(c, key, f, moved);
        // A kind's cutoff cannot be swept, so its envelope has an effect only through the amount;
        // with an amount of 0 its times are not checked.
        if (f.amount != 0.0) {
            check_envelope(c, key + ".envelope", f.envelope, patch);
        }
        return;
    }
    check_moving(c, key, f, moved);
    // check_moving returns nothing, so the checker is asked whether it found a fault.
    if (c.first()) {
        return;
    }
    // Walks the row of the chosen design, so values that the design does not use are not checked.
    // check_edges depends on the row listing the lower edge before the upper one; if the lower
    // edge failed, that fault is already held and the comparison adds nothing.
    for (const Parameter& parameter : design_kind(f.shape.design).parameters) {
        const std::string at = key + "." + std::string(parameter.key);
        if (parameter.range != Range::frequency) {
            check_number(c, at, parameter, number_of(f, parameter));
        } else if (check_control(c, at, parameter, control_of(f, parameter), patch.sample_rate) &&
                   parameter.key == upper_edge.key) {
            check_edges(c, key, f);
        }
    }
    // One envelope serves both the sweep and the amount, so either of them is reason enough to
    // check it.
    if (is_swept(f) || f.amount != 0.0) {
        check_envelope(c, key + ".envelope", f.envelope, patch);
    }
}

void check_lfo(Checker& c, const std::string& key, const VoiceLfo& l, const Voice& voice,
               const Patch& patch) {
    const int length = length_in_samples(patch);
    const std::string limit = "within the sound (at most " + std::to_string(length) + " samples)";
    // These ranges do not depend on the rest of the voice. Delay and fade are each held to the
    // length of the sound, not their sum.
    if (!(c.finite(key + ".rate", l.rate) &&
          check_hz(c, key + ".rate", fixed_pitch, l.rate, patch.sample_rate, "the rate") &&
          check_between(c, key + ".phase", l.phase, 0, 1) &&
          check_time(c, key + ".delay", l.delay, patch.sample_rate, length, limit) &&
          check_time(c, key + ".fade", l.fade, patch.sample_rate, length, limit) &&
          check_between(c, key + ".pitch", l.pitch, -2400, 2400) &&
          check_between(c, key + ".cutoff", l.cutoff, -10, 10) &&
          check_between(c, key + ".amplitude", l.amplitude, 0, 1) &&
          check_between(c, key + ".width", l.width, 0, 0.5) &&
          check_between(c, key + ".pan", l.pan, -1, 1))) {
        return;
    }
    // A depth of 0 means the LFO leaves that target alone, so what the voice must offer is asked
    // only for depths other than 0.
    if (l.pitch != 0.0) {
        // Every oscillator must follow its pitch here, since a single one that keeps one period is
        // enough to refuse the LFO.
        for (const Oscillator* o : oscillators_of(voice)) {
            if (!wave_kind(o->wave).tracks_pitch) {
                c.fail(key + ".pitch", "must be 0 in a voice with a " +
                                           std::string(wave_kind(o->wave).name) +
                                           ", which keeps one period (" +
                                           list_in_words(waves_following()) + " follow a pitch)");
                return;
            }
        }
    }
    if (l.cutoff != 0.0 && !voice.filter) {
        c.fail(key + ".cutoff", "must be 0 in a voice without a filter");
        return;
    }
    // Looser than the pitch rule: one oscillator with a width is enough, and the LFO may share the
    // voice with waves that have none.
    if (l.width != 0.0) {
        bool any = false;
        for (const Oscillator* o : oscillators_of(voice)) {
            any = any || parameter_of(wave_kind(o->wave).parameters, pulse_width.key) != nullptr;
        }
        if (!any) {
            c.fail(key + ".width", "must be 0 in a voice with no " +
                                       list_in_words(waves_taking(pulse_width.key), "or"));
        }
    }
}

void check_play(Checker& c, const Patch& patch) {
    const Play& p = patch.play;
    // The chain is run for the faults it records; there is nothing more to do on success. The
    // glide is held to INT_MAX samples rather than to the length of the sound, so it may be longer
    // than the patch's duration.
    if (check_between(c, "play.voices", p.voices, 0, 64) &&
        check_time(c, "play.glide", p.glide, patch.sample_rate, INT_MAX,
                   "at most 2147483647 samples") &&
        check_between(c, "play.velocity_curve", p.velocity_curve, 0.1, 10)) {
        return;
    }
}

}  // namespace

// The first oscillator is at index 0 and the result is never empty. The pointers lead into
// `voice`, so they last only while it lives and its `more` is not resized.
std::vector<const Oscillator*> oscillators_of(const Voice& voice) {
    std::vector<const Oscillator*> all{&voice.oscillator};
    for (const Oscillator& o : voice.more) {
        all.push_back(&o);
    }
    return all;
}

double highest_ratio(const Oscillator& o) {
    // Octaves, semitones and cents add up on a log scale: octave 1 with -12 semitones cancels to a
    // ratio of 1.
    const double ratio = std::exp2(o.octave + o.semitones / 12.0 + o.cents / 1200.0);
    if (o.unison < 2) {
        return ratio * 1.0;
    }
    // The copies spread evenly about the pitch, so the highest lies half the detune above it: 20
    // cents of detune puts it 10 cents up, a ratio of about 1.0058.
    return ratio * std::exp2(o.detune * 0.5 / 1200.0);
}

// Any setting other than 0 counts, negative ones too. A filter whose frequency is swept but has
// none of these gives false.
bool cutoff_moves(const Voice& voice) {
    if (!voice.filter) {
        return false;
    }
    const Filter& f = *voice.filter;
    bool lfo = false;
    for (const VoiceLfo& l : voice.lfos) {
        lfo = lfo || l.cutoff != 0.0;
    }
    return lfo || f.amount != 0.0 || f.tracking != 0.0 || f.velocity != 0.0;
}

bool pan_moves(const Voice& voice) {
    return std::any_of(voice.lfos.begin(), voice.lfos.end(),
                       [](const VoiceLfo& l) { return l.pan != 0.0; });
}

bool pan_moves(const Patch& patch) {
    return std::any_of(patch.voices.begin(), patch.voices.end(),
                       [](const Voice& v) { return pan_moves(v); });
}

std::string number_text(double value) {
    // Gives a single spelling for every NaN, whatever its sign bit.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[32];
    // std::to_chars without a format writes the shortest text that reads back as the same double,
    // so 0.1 prints as "0.1" in any locale. That takes at most 24 characters, so the buffer cannot
    // run out and the error code is not needed. No terminating zero is written, hence the string
    // is built from both pointers.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

// Any key but the upper edge's yields the main frequency, so call it for frequency parameters
// only. The reference points into `filter` and must not outlive it.
const Control& control_of(const Filter& filter, const Parameter& parameter) {
    return parameter.key == upper_edge.key ? filter.upper : filter.frequency;
}

// Any key but the gain's yields Q, so a design given another plain number needs a new case here.
double number_of(const Filter& filter, const Parameter& parameter) {
    return parameter.key == gain_term.key ? filter.shape.g : filter.shape.Q;
}

// Only frequencies that the design lists count: a swept upper edge is ignored in a design without
// one. The answer comes from `shape.design`, so it says nothing about a filter that has a kind.
bool is_swept(const Filter& filter) {
    for (const Parameter& parameter : design_kind(filter.shape.design).parameters) {
        if (parameter.range == Range::frequency && control_of(filter, parameter).swept) {
            return true;
        }
    }
    return false;
}

// Truncates toward 0: 0.0101 s at 44100 Hz is 445.41 and becomes 445. The amount must already be
// known to fit an int, since casting a double outside its range is undefined.
int to_samples(Time time, int sample_rate) {
    if (time.unit == TimeUnit::samples) {
        return static_cast<int>(time.amount);
    }
    return static_cast<int>(time.amount * sample_rate);
}

int length_in_samples(const Patch& patch) { return to_samples(patch.duration, patch.sample_rate); }

std::optional<PatchError> validate_patch(const Patch& patch) {
    Checker c;
    // Comes first because the later checks divide by this rate or multiply by it.
    if (patch.sample_rate < min_sample_rate || patch.sample_rate > max_sample_rate) {
        c.fail("sample_rate", "must be from " + std::to_string(min_sample_rate) + " to " +
                                  std::to_string(max_sample_rate) + ", got " +
                                  std::to_string(patch.sample_rate));
        return c.first();
    }
    check_duration(c, patch);
    // The envelope, filter and LFO checks take the sound's length from the duration, so nothing
    // after this may run with a bad one.
    if (c.first()) {
        return c.first();
    }
    if (c.finite("tuning", patch.tuning) && !(patch.tuning > 0.0)) {
        c.fail("tuning", "must be above 0, got " + number_text(patch.tuning));
    }
    if (patch.voices.empty()) {
        c.fail("voice", "must hold at least one voice, got none");
    }
    // The condition also ends the loop after a fault in the tuning or in an earlier voice. Keys
    // count from 1, so voices[0] is reported as "voice[1]".
    for (std::size_t v = 0; v < patch.voices.size() && !c.first(); ++v) {
        const Voice& voice = patch.voices[v];
        const std::string key = "voice[" + std::to_string(v + 1) + "]";
        const std::vector<const Oscillator*> oscillators = oscillators_of(voice);
        if (oscillators.size() > max_oscillators) {
            c.fail(key + ".oscillator", "holds at most " + std::to_string(max_oscillators) +
                                            " oscillators, got " +
                                            std::to_string(oscillators.size()));
        }
        for (std::size_t i = 0; i < oscillators.size() && !c.first(); ++i) {
            // The number is added only when the voice has several oscillators: a lone one is
            // "voice[1].oscillator", the second of two "voice[1].oscillator[2]".
            const std::string at =
                key + ".oscillator" + (voice.more.empty() ? "" : "[" + std::to_string(i + 1) + "]");
            if (i == 0) {
                check_oscillator(c, at, voice.oscillator, patch);
            } else if (oscillators[i]->frequency.swept) {
                c.fail(at + ".frequency",
                       "does not apply: the oscillators after the first "
                       "play its pitch");
            }
            if (!c.first()) {
                check_mixing(c, at, *oscillators[i]);
            }
            if (!c.first()) {
                // Must follow check_oscillator and check_mixing, which have by now vouched for the
                // pitch and the offsets that form the ratio.
                check_offsets(c, at, *oscillators[i], voice.oscillator.frequency,
                              patch.sample_rate);
            }
            if (!c.first() && i == 0 && oscillators[i]->sync) {
                c.fail(at + ".sync",
                       "does not apply: the first oscillator is the one the others "
                       "follow");
            }
            // A width sweep uses the oscillator's envelope too. The first oscillator is skipped
            // when its frequency is swept, because check_oscillator has then checked that same
            // envelope.
            if (!c.first() && oscillators[i]->width.swept &&
                !(i == 0 && voice.oscillator.frequency.swept)) {
                check_envelope(c, at + ".envelope", oscillators[i]->envelope, patch);
            }
        }
        if (!c.first() && voice.noise) {
            c.finite(key + ".noise.level", voice.noise->level);
        }
        if (!c.first() && voice.filter) {
            check_filter(c, key + ".filter", *voice.filter, patch, cutoff_moves(voice));
        }
        if (!c.first() && voice.envelope) {
            check_envelope(c, key + ".envelope", *voice.envelope, patch);
        }
        if (!c.first()) {
            c.finite(key + ".gain", voice.gain);
        }
        // An excess is recorded before the loop, whose condition then keeps any single LFO from
        // being checked.
        if (voice.lfos.size() > max_lfos) {
            c.fail(key + ".lfo", "holds at most " + std::to_string(max_lfos) + " LFOs, got " +
                                     std::to_string(voice.lfos.size()));
        }
        for (std::size_t i = 0; i < voice.lfos.size() && !c.first(); ++i) {
            check_lfo(c, key + ".lfo[" + std::to_string(i + 1) + "]", voice.lfos[i], voice, patch);
        }
    }
    if (!c.first()) {
        check_play(c, patch);
    }
    return c.first();
}

}  // namespace subsynth
