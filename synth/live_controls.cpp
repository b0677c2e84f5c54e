// The controls of a patch played live: see synth/live_controls.hpp.
#include "synth/live_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace subsynth {
namespace {

// Applies a player's control values to a copy of a patch. One table gives each control its range
// and default, and its row order indexes both the values array and the row constants.
// controlled_patch walks that table, tries each moved control on a copy and keeps the copy when
// validate_patch accepts it, so later controls build on earlier results. Values should pass
// through clamp_live_control first; the gain goes separately through live_gain_factor.
constexpr LiveControlKind moves = LiveControlKind::patch;
constexpr LiveControlKind macro = LiveControlKind::macro;

// Row order is a contract with the row constants and with values[n]: a row inserted before glide
// must be added in both lists. Too few rows would still compile and leave blank ones at the end.
constexpr std::array<LiveControl, live_control_count> table{{
    {"cutoff", "Cutoff", "octaves", -6.0, 6.0, 0.0, false, moves},
    {"resonance", "Resonance", "", -1.0, 1.0, 0.0, false, moves},
    {"attack", "Attack", "factor", 0.0625, 16.0, 1.0, true, moves},
    {"decay", "Decay", "factor", 0.0625, 16.0, 1.0, true, moves},
    {"sustain", "Sustain", "", -1.0, 1.0, 0.0, false, moves},
    {"release", "Release", "factor", 0.0625, 16.0, 1.0, true, moves},
    {"filter_env", "Filter envelope", "octaves", -10.0, 10.0, 0.0, false, moves},
    {"lfo_rate", "LFO 1 rate", "factor", 0.0625, 16.0, 1.0, true, moves},
    {"lfo_depth", "LFO 1 depth", "factor", 0.0, 4.0, 1.0, false, moves},
    {"glide", "Glide", "seconds", 0.0, 5.0, 0.0, false, moves},
    {"gain", "Master gain", "dB", -60.0, 12.0, 0.0, false, LiveControlKind::output_gain},
    {"macro1", "Macro 1", "", 0.0, 1.0, 0.0, false, macro},
    {"macro2", "Macro 2", "", 0.0, 1.0, 0.0, false, macro},
    {"macro3", "Macro 3", "", 0.0, 1.0, 0.0, false, macro},
    {"macro4", "Macro 4", "", 0.0, 1.0, 0.0, false, macro},
    {"macro5", "Macro 5", "", 0.0, 1.0, 0.0, false, macro},
    {"macro6", "Macro 6", "", 0.0, 1.0, 0.0, false, macro},
    {"macro7", "Macro 7", "", 0.0, 1.0, 0.0, false, macro},
    {"macro8", "Macro 8", "", 0.0, 1.0, 0.0, false, macro},
}};

// The rows that move the patch, by their place in the table.
namespace row {
enum : std::size_t {
    cutoff,
    resonance,
    attack,
    decay,
    sustain,
    release,
    filter_env,
    lfo_rate,
    lfo_depth,
    glide,
};
}  // namespace row

// The longest a moved time may be: well inside an int of samples at 384 kHz.
constexpr double longest_seconds = 600.0;
// 600 s at 384 kHz is 230,400,000 samples, below 1 << 28 = 268,435,456, which still fits a 32-bit
// int.
constexpr double longest_samples = 1 << 28;

// A time times `factor`: seconds as they come, a count of samples rounded down.
Time scaled(Time time, double factor) {
    if (time.unit == TimeUnit::samples) {
        time.amount = std::min(std::floor(time.amount * factor), longest_samples);
    } else {
        time.amount = std::min(time.amount * factor, longest_seconds);
    }
    return time;
}

// The highest frequency a filter's design reads: both ends of each sweep.
double highest_frequency(const Filter& filter) {
    double high = 0.0;
    for (const Parameter& parameter : design_kind(filter.shape.design).parameters) {
        if (parameter.range != Range::frequency) continue;
        const Control& c = control_of(filter, parameter);
        // A downward sweep has a negative depth, so its base is the higher end.
        high = std::max({high, c.base, c.swept ? c.base + c.depth : c.base});
    }
    if (filter.kind) high = std::max({high, filter.frequency.base});
    return high;
}

void move_cutoff(Filter& filter, double octaves, int sample_rate) {
    double factor = std::exp2(octaves);
    const double high = highest_frequency(filter);
    const double limit = 0.45 * sample_rate;
    // Only a raise is limited, and never below a factor of 1. At 48 kHz the limit is 21600 Hz:
    // with a highest frequency of 10000, two octaves ask for 4 and get 2.16. A filter already
    // above the limit stays where it is instead of being pulled down.
    if (factor > 1.0 && high * factor > limit) factor = std::max(1.0, limit / high);
    for (Control* c : {&filter.frequency, &filter.upper}) {
        // Scaling base and depth alike moves both ends of a sweep by the same ratio.
        c->base = c->base * factor;
        c->depth = c->depth * factor;
    }
}

void move_lfo_depth(VoiceLfo& lfo, double factor) {
    // Each route is clamped alone, so a large factor can shift their balance: a pitch of 1000
    // times 4 stops at 2400, while a pan of 0.1 reaches 0.4.
    lfo.pitch = std::clamp(lfo.pitch * factor, -2400.0, 2400.0);
    lfo.cutoff = std::clamp(lfo.cutoff * factor, -10.0, 10.0);
    lfo.amplitude = std::clamp(lfo.amplitude * factor, 0.0, 1.0);
    lfo.width = std::clamp(lfo.width * factor, 0.0, 0.5);
    lfo.pan = std::clamp(lfo.pan * factor, -1.0, 1.0);
}

// The duration lengthened to hold every time of an envelope.
void hold_times(Patch& patch, const Envelope& envelope) {
    // Compared in samples so that times in either unit can be ranked. The longest single time
    // counts, not their sum.
    std::int64_t longest = length_in_samples(patch);
    for (const Time& t : {envelope.attack, envelope.decay, envelope.release}) {
        longest = std::max<std::int64_t>(longest, to_samples(t, patch.sample_rate));
    }
    if (longest > length_in_samples(patch)) {
        patch.duration = Time{static_cast<double>(longest), TimeUnit::samples};
    }
}

}  // namespace

std::span<const LiveControl> live_controls() { return table; }

LiveControlValues default_live_controls() {
    LiveControlValues values{};
    // Zeros would not be neutral: the factor rows, such as attack, rest at 1.
    for (std::size_t n = 0; n < table.size(); ++n) values[n] = table[n].default_value;
    return values;
}

std::optional<std::size_t> live_control_index(std::string_view symbol) {
    for (std::size_t n = 0; n < table.size(); ++n) {
        if (table[n].symbol == symbol) return n;
    }
    return std::nullopt;
}

double clamp_live_control(std::size_t index, double value) {
    const LiveControl& row = table[index];
    // Tested first because std::clamp would pass a NaN through.
    if (std::isnan(value)) return row.default_value;
    return std::clamp(value, row.minimum, row.maximum);
}

double live_gain_factor(double decibels) {
    return decibels == 0.0 ? 1.0 : std::pow(10.0, decibels / 20.0);
}

std::optional<Patch> controlled_patch(const Patch& patch, const LiveControlValues& values,
                                      std::string& error) {
    Patch moved = patch;
    const int rate = moved.sample_rate;
    // Each control in table order, on the patch the ones before it made; a
    // move the checks refuse is not made.
    for (std::size_t n = 0; n < table.size(); ++n) {
        const double v = values[n];
        if (table[n].kind != LiveControlKind::patch || v == table[n].default_value) continue;
        // Working on a fresh copy lets a refused move be dropped whole, along with any lengthened
        // duration. The pointers below reach into this copy.
        Patch next = moved;
        Voice& voice = next.voices.front();
        Filter* f = voice.filter ? &*voice.filter : nullptr;
        Envelope* e = voice.envelope ? &*voice.envelope : nullptr;
        VoiceLfo* lfo = voice.lfos.empty() ? nullptr : &voice.lfos.front();
        switch (n) {
        case row::cutoff:
            if (f != nullptr) move_cutoff(*f, v, rate);
            break;
        case row::resonance:
            if (f != nullptr && f->kind == FilterModel::ladder) {
                f->resonance = std::clamp(f->resonance + v, 0.0, 1.0);
            } else if (f != nullptr) {
                // v = 0.5 multiplies Q by 4, and v = -1 divides it by 16.
                f->shape.Q = f->shape.Q * std::exp2(4.0 * v);
            }
            break;
        case row::attack:
            if (e != nullptr) e->attack = scaled(e->attack, v);
            break;
        case row::decay:
            if (e != nullptr) e->decay = scaled(e->decay, v);
            break;
        case row::sustain:
            if (e != nullptr) e->sustain = std::clamp(e->sustain + v, 0.0, 1.0);
            break;
        case row::release:
            if (e != nullptr) e->release = scaled(e->release, v);
            break;
        case row::filter_env:
            if (f != nullptr && is_swept(*f)) {
                f->frequency.depth = f->frequency.depth * std::exp2(v);
                f->upper.depth = f->upper.depth * std::exp2(v);
            } else if (f != nullptr) {
                f->amount = std::clamp(f->amount + v, -10.0, 10.0);
            }
            break;
        case row::lfo_rate:
            // A rate already above 0.45 of the sample rate may stay there but not rise further.
            if (lfo != nullptr)
                lfo->rate = std::min(lfo->rate * v, std::max(lfo->rate, 0.45 * rate));
            break;
        case row::lfo_depth:
            if (lfo != nullptr) move_lfo_depth(*lfo, v);
            break;
        case row::glide: {
            Time& g = next.play.glide;
            // Added in the glide's own unit: 0.5 s at 48 kHz adds 24000 to a count of samples.
            g.amount = g.amount + (g.unit == TimeUnit::samples ? std::floor(v * rate) : v);
            break;
        }
        default: break;
        }
        // Must come before the check, or a lengthened envelope time could be refused for
        // outlasting the duration.
        if (e != nullptr) hold_times(next, *e);
        if (!validate_patch(next)) moved = std::move(next);
    }
    // Each kept move has already passed this check, so a fault here means that no move was kept
    // and the patch given was itself refused.
    if (const auto fault = validate_patch(moved)) {
        error = fault->key + ": " + fault->message;
        return std::nullopt;
    }
    return moved;
}

}  // namespace subsynth
