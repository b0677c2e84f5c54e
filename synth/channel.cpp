// A MIDI channel's state and the laws of its events: see synth/channel.hpp.
#include "synth/channel.hpp"

#include <algorithm>
#include <cmath>

namespace subsynth {
namespace {

// The row of each controller number, or none: built from the table, so that
// a row is the one place a controller is named.
constexpr std::array<const ControllerKind*, 128> controller_rows = [] {
    // The empty braces fill the array with null pointers, so a controller without a row stays
    // null.
    std::array<const ControllerKind*, 128> rows{};
    for (const ControllerKind& row : channel_controls) {
        if (row.message == MidiEventKind::control_change) {
            rows[static_cast<std::size_t>(row.number)] = &row;
        }
    }
    return rows;
}();

const ControllerKind* row_of(MidiEventKind kind, int number) {
    if (kind == MidiEventKind::control_change) {
        return number >= 0 && number < 128 ? controller_rows[static_cast<std::size_t>(number)]
                                           : nullptr;
    }
    // Each of the other messages has at most one row, so the message alone finds it and `number`
    // is not read.
    const auto row = std::find_if(channel_controls.begin(), channel_controls.end(),
                                  [&](const ControllerKind& k) { return k.message == kind; });
    return row != channel_controls.end() ? &*row : nullptr;
}

// Runs a row's law, and marks its lane set where it acted.
void act(const ControllerKind& row, ChannelState& state, int value, ChannelChange& change) {
    if (!row.law(state, value, change)) return;
    // The lanes are the first four targets, so a target's value is also its bit number: level is 2
    // and sets 1 << 2 = 4. Pedal and the targets after it mark no lane.
    if (row.drives <= ChannelTarget::pan) {
        change.lanes =
            static_cast<std::uint8_t>(change.lanes | (1u << static_cast<unsigned>(row.drives)));
    }
}

// Whether data entry sets the bend range: registered parameter 0 selected.
bool range_selected(const ChannelState& state) {
    // A fresh channel holds 127 and 127, so a data entry before any 101 and 100 changes nothing.
    return state.registered && state.parameter_msb == 0 && state.parameter_lsb == 0;
}

}  // namespace

ChannelChange ChannelState::apply(MidiEventKind kind, int number, int value) {
    ChannelChange change;
    const ControllerKind* row = row_of(kind, number);
    if (row == nullptr) return change;
    // The value a row's law reads: a controller's, or the message's own.
    const int given = kind == MidiEventKind::program_change ? number : value;
    act(*row, *this, given, change);
    return change;
}

// Worked out from the stored values at each call, so a new bend range moves a held bend without
// another bend event.
double ChannelState::lane(Lane lane) const {
    switch (lane) {
    case Lane::bend: return bend_factor(bend, bend_range);
    case Lane::wheel: return wheel / 127.0;
    case Lane::level: return level_factor(volume, expression);
    case Lane::pan: return pan_position(pan);
    }
    return 0.0;
}

namespace channel_law {

bool bend(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.bend = value;
    return true;
}

bool program(ChannelState& state, int value, ChannelChange& change) {
    state.program = value;
    change.program = value;
    return true;
}

// The split keeps a later data entry fine right: 250 is stored as 2 semitones and 50 cents, and a
// 38 of 10, with the range selected, then gives 210.
bool bend_range(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.bend_range = value;
    state.range_semitones = value / 100;
    state.range_cents = value % 100;
    return true;
}

bool wheel(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.wheel = value;
    return true;
}

// The cents are cleared here, so 6 has to come before 38 for both to count: 6 with 3 and then 38
// with 50 gives 350 cents, the other way round gives 300.
bool data_entry(ChannelState& state, int value, ChannelChange& /*change*/) {
    if (!range_selected(state)) return false;
    state.range_semitones = value;
    state.range_cents = 0;
    state.bend_range = 100 * state.range_semitones + state.range_cents;
    return true;
}

bool data_entry_fine(ChannelState& state, int value, ChannelChange& /*change*/) {
    if (!range_selected(state)) return false;
    state.range_cents = value;
    state.bend_range = 100 * state.range_semitones + state.range_cents;
    return true;
}

bool volume(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.volume = value;
    return true;
}

bool pan(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.pan = value;
    return true;
}

bool expression(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.expression = value;
    return true;
}

bool pedal(ChannelState& state, int value, ChannelChange& change) {
    const bool down = value >= 64;
    // Only a crossing of 64 counts: values of 70 and then 90 report the pedal down once, and a
    // reset with the pedal already up leaves change.pedal empty.
    if (down == state.pedal) return false;
    state.pedal = down;
    change.pedal = down;
    return true;
}

// Only the flag is cleared. Both parameter bytes stay, so a later 100 or 101 selects with the
// other byte as it was last set.
bool non_registered_fine(ChannelState& state, int /*value*/, ChannelChange& /*change*/) {
    state.registered = false;
    return true;
}

bool non_registered(ChannelState& state, int /*value*/, ChannelChange& /*change*/) {
    state.registered = false;
    return true;
}

bool registered_fine(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.parameter_lsb = value;
    state.registered = true;
    return true;
}

bool registered(ChannelState& state, int value, ChannelChange& /*change*/) {
    state.parameter_msb = value;
    state.registered = true;
    return true;
}

bool sound_off(ChannelState& /*state*/, int /*value*/, ChannelChange& change) {
    change.sound_off = true;
    return true;
}

bool reset(ChannelState& state, int /*value*/, ChannelChange& change) {
    // Going through act() marks the lanes as well: bend, wheel and level give lanes = 1 + 2 + 4 =
    // 7. The row of this law has a reset of -1, so the loop does not call it again.
    for (const ControllerKind& row : channel_controls) {
        if (row.reset >= 0) act(row, state, row.reset, change);
    }
    return true;
}

bool notes_off(ChannelState& /*state*/, int /*value*/, ChannelChange& change) {
    change.notes_off = true;
    return true;
}

}  // namespace channel_law

double bend_factor(int value, int range_cents) {
    if (value == 0) return 1.0;
    const double cents =
        value < 0 ? range_cents * (value / 8192.0) : range_cents * (value / 8191.0);
    // An octave is 1200 cents: a bend of -4096 over a range of 200 is -100 cents, a factor of
    // about 0.944.
    return std::exp2(cents / 1200.0);
}

double level_factor(int volume, int expression) {
    const double v = volume / 127.0;
    const double e = expression / 127.0;
    return (v * v) * (e * e);
}

// Within 0 to 127 only the value 0 needs the clamp: -64 / 63 is about -1.016, while 1 already
// gives -1.
double pan_position(int value) { return std::clamp((value - 64) / 63.0, -1.0, 1.0); }

}  // namespace subsynth
