// Patches printed as the TOML of patch files: see synth/toml/patch_file.hpp.
#include "synth/toml/patch_file.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace subsynth {
namespace {

// A float as TOML spells it: the shortest round-trip form, with ".0" where that
// form would read as an integer.
std::string toml_number(double value) {
    std::string text = number_text(value);
    // A point or an exponent already makes the text a TOML float, and the letters n and i let inf
    // and nan through, so "440" becomes "440.0" while "1e+22" stays as it is.
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Keeps the unit in the text: 480 samples become the inline table "{ samples = 480 }", while a
// time in any other unit is a bare float such as "0.5".
std::string toml_time(Time t) {
    if (t.unit == TimeUnit::samples) {
        // The cast makes the count print as an integer; std::to_string of the double itself would
        // give "480.000000".
        return "{ samples = " + std::to_string(static_cast<long long>(t.amount)) + " }";
    }
    return toml_number(t.amount);
}

// An unswept control is a bare number and its depth is not written. A swept one is an inline
// table, which keeps it on the line of its key, even when its depth is 0.
std::string toml_control(const Control& c) {
    if (!c.swept) {
        return toml_number(c.base);
    }
    return "{ base = " + toml_number(c.base) + ", depth = " + toml_number(c.depth) + " }";
}

// The header is the full dotted path, because TOML reads table names from the root; below an array
// such as [[voice]] it reaches the latest element. The parent's own keys must all be written
// before this call, since any key after it would land in the envelope.
void print_envelope(std::string& out, const std::string& header, const Envelope& e) {
    out += "\n[" + header + "]\n";
    out += "attack = " + toml_time(e.attack) + "\n";
    out += "decay = " + toml_time(e.decay) + "\n";
    out += "sustain = " + toml_number(e.sustain) + "\n";
    out += "release = " + toml_time(e.release) + "\n";
    // TOML has no null, so an envelope without a gate is told by leaving the key out.
    if (e.gate) {
        out += "gate = " + toml_time(*e.gate) + "\n";
    }
}

// The keys of the design's row in its order, those that move it where they
// differ from their defaults, then the envelope of a sweep or an amount.
void print_filter(std::string& out, const Filter& f) {
    out += "\n[voice.filter]\n";
    if (f.kind) {
        const FilterKind& kind = filter_kind(*f.kind);
        out += "design = \"" + std::string(kind.name) + "\"\n";
        for (const Parameter& parameter : kind.parameters) {
            // Any key other than these three falls through to the drive, so a new parameter in a
            // kind's row needs a case of its own here.
            const double value = parameter.key == cutoff.key      ? f.frequency.base
                                 : parameter.key == quality.key   ? f.shape.Q
                                 : parameter.key == resonance.key ? f.resonance
                                                                  : f.drive;
            out += std::string(parameter.key) + " = " + toml_number(value) + "\n";
        }
    } else {
        const DesignKind& kind = design_kind(f.shape.design);
        out += "design = \"" + std::string(kind.name) + "\"\n";
        for (const Parameter& parameter : kind.parameters) {
            // Only a parameter whose range is a frequency can be swept, so only that one goes
            // through toml_control.
            out += std::string(parameter.key) + " = " +
                   (parameter.range == Range::frequency ? toml_control(control_of(f, parameter))
                                                        : toml_number(number_of(f, parameter))) +
                   "\n";
        }
    }
    const Filter plain;
    if (f.amount != plain.amount) {
        out += "amount = " + toml_number(f.amount) + "\n";
    }
    if (f.tracking != plain.tracking) {
        out += "tracking = " + toml_number(f.tracking) + "\n";
    }
    if (f.key_center != plain.key_center) {
        out += "key_center = " + std::to_string(f.key_center) + "\n";
    }
    if (f.velocity != plain.velocity) {
        out += "velocity = " + toml_number(f.velocity) + "\n";
    }
    // The envelope is written only where something uses it: a sweep of a design without a kind, or
    // an amount. It comes last because its header closes [voice.filter] to further keys.
    if ((!f.kind && is_swept(f)) || f.amount != 0.0) {
        print_envelope(out, "voice.filter.envelope", f.envelope);
    }
}

// The keys an oscillator states besides its wave and pitch: only those that
// differ from their defaults, so that a voice of one plain oscillator prints
// as it always has.
void print_mixing(std::string& out, const Oscillator& o) {
    const Oscillator plain;
    const auto number = [&](const char* key, double value, double fallback) {
        if (value != fallback) {
            out += std::string(key) + " = " + toml_number(value) + "\n";
        }
    };
    number("level", o.level, plain.level);
    if (o.octave != plain.octave) {
        out += "octave = " + std::to_string(o.octave) + "\n";
    }
    number("semitones", o.semitones, plain.semitones);
    number("cents", o.cents, plain.cents);
    // A swept width is written even when its base equals the default, or the sweep would be lost.
    if (o.width.swept || o.width.base != plain.width.base) {
        out += "width = " + toml_control(o.width) + "\n";
    }
    if (o.unison != plain.unison) {
        out += "unison = " + std::to_string(o.unison) + "\n";
    }
    number("detune", o.detune, plain.detune);
    if (o.sync) {
        out += "sync = true\n";
    }
}

// Only the first oscillator states a pitch. With more than one in a voice, every call needs
// `array` true, since TOML rejects a second [voice.oscillator] in the same voice and a mix of the
// two forms.
void print_oscillator(std::string& out, const Oscillator& o, bool first, bool array) {
    const WaveKind& wave = wave_kind(o.wave);
    out += array ? "\n[[voice.oscillator]]\n" : "\n[voice.oscillator]\n";
    out += "wave = \"" + std::string(wave.name) + "\"\n";
    if (first) {
        // Relies on every wave's parameters holding the key of fixed_pitch.
        const Parameter& pitch = *parameter_of(wave.parameters, fixed_pitch.key);
        out += std::string(pitch.key) + " = " + toml_control(o.frequency) + "\n";
    }
    print_mixing(out, o);
    // The frequency of a later oscillator is not printed, so its sweep alone calls for no
    // envelope.
    if ((first && o.frequency.swept) || o.width.swept) {
        print_envelope(out, "voice.oscillator.envelope", o.envelope);
    }
}

void print_lfo(std::string& out, const VoiceLfo& l) {
    const VoiceLfo plain;
    out += "\n[[voice.lfo]]\n";
    out += "shape = \"" + std::string(lfo_kind(l.shape).name) + "\"\n";
    out += "rate = " + toml_number(l.rate) + "\n";
    const auto number = [&](const char* key, double value, double fallback) {
        if (value != fallback) {
            out += std::string(key) + " = " + toml_number(value) + "\n";
        }
    };
    number("phase", l.phase, plain.phase);
    // Only the amount is tested, so a delay of zero is left out whatever its unit; the fade below
    // follows the same rule.
    if (l.delay.amount != 0.0) {
        out += "delay = " + toml_time(l.delay) + "\n";
    }
    if (l.fade.amount != 0.0) {
        out += "fade = " + toml_time(l.fade) + "\n";
    }
    if (l.seed != plain.seed) {
        out += "seed = " + std::to_string(l.seed) + "\n";
    }
    number("pitch", l.pitch, 0.0);
    number("cutoff", l.cutoff, 0.0);
    number("amplitude", l.amplitude, 0.0);
    number("width", l.width, 0.0);
    number("pan", l.pan, 0.0);
    if (l.mod_wheel) {
        out += "mod_wheel = true\n";
    }
}

// [[voice]] starts a new element and the tables after it attach to that element, so the gain has
// to come before the first of them and a voice must be finished before the next begins.
void print_voice(std::string& out, const Voice& v) {
    out += "\n[[voice]]\n";
    out += "gain = " + toml_number(v.gain) + "\n";
    const bool array = !v.more.empty();
    print_oscillator(out, v.oscillator, true, array);
    for (const Oscillator& o : v.more) {
        print_oscillator(out, o, false, true);
    }
    if (v.noise) {
        out += "\n[voice.noise]\n";
        out += "color = \"" + std::string(noise_kind(v.noise->color).name) + "\"\n";
        out += "level = " + toml_number(v.noise->level) + "\n";
        out += "seed = " + std::to_string(v.noise->seed) + "\n";
    }
    if (v.filter) {
        print_filter(out, *v.filter);
    }
    if (v.envelope) {
        print_envelope(out, "voice.envelope", *v.envelope);
    }
    for (const VoiceLfo& l : v.lfos) {
        print_lfo(out, l);
    }
}

}  // namespace

std::string print_patch(const Patch& patch, std::string_view comment) {
    std::string out;
    std::size_t line = 0;
    while (line < comment.size()) {
        // The last line may lack a newline; min then turns npos into the size. For "a\nb" the ends
        // are 1 and 3, and the loop stops with `line` at 4.
        const std::size_t end = std::min(comment.find('\n', line), comment.size());
        out += "# " + std::string(comment.substr(line, end - line)) + "\n";
        line = end + 1;
    }
    // Top-level keys must precede the first table header, or TOML would count them as part of that
    // table.
    out += "sample_rate = " + std::to_string(patch.sample_rate) + "\n";
    out += "duration = " + toml_time(patch.duration) + "\n";
    out += std::string("fade = ") + (patch.fade ? "true" : "false") + "\n";
    if (patch.tuning != Patch{}.tuning) {
        out += "tuning = " + toml_number(patch.tuning) + "\n";
    }
    for (const Voice& voice : patch.voices) {
        print_voice(out, voice);
    }
    const Play plain;
    const Play& play = patch.play;
    // The table is left out when all four settings are at their defaults. Once one differs, the
    // mode is always stated: with only `voices` changed, the table holds `mode` and `voices`.
    if (play.mode != plain.mode || play.voices != plain.voices || play.glide.amount != 0.0 ||
        play.velocity_curve != plain.velocity_curve) {
        out += "\n[play]\n";
        out += "mode = \"" + std::string(mode_kind(play.mode).name) + "\"\n";
        if (play.voices != plain.voices) {
            out += "voices = " + std::to_string(play.voices) + "\n";
        }
        if (play.glide.amount != 0.0) {
            out += "glide = " + toml_time(play.glide) + "\n";
        }
        if (play.velocity_curve != plain.velocity_curve) {
            out += "velocity_curve = " + toml_number(play.velocity_curve) + "\n";
        }
    }
    return out;
}

}  // namespace subsynth
