// One MIDI channel's state: what its controllers, pitch bend and program
// changes have set, moved one event at a time by ChannelState::apply, for the
// song's plan (synth/song.hpp) and the live engine (synth/live.hpp) alike, so
// that a song played live is the song rendered offline.
//
// Each kind of channel event is described once, a row of channel_controls:
// the message (a controller's number, or pitch bend, program change and the
// bend range set in code), its name, what it drives (one of the channel's
// lanes, or what it does to the channel's notes), the value reset all
// controllers (121) gives it, and its law, the function that acts on the
// state. apply() finds the row and runs its law; a row that drives a lane
// marks that lane moved whenever its law acts, and 121 applies every row's
// reset value in row order. The docs' table of channel events is the rows
// (a test holds it to them).
//
// The channel's lanes, each a value at every sample that all its notes read
// (ChannelState::lane):
//
//   bend   the pitch factor 2^(cents / 1200), cents = range * value / 8192
//          below the centre and range * value / 8191 above it (bend_factor)
//   wheel  the mod wheel, v / 127
//   level  (v7 / 127)^2 (v11 / 127)^2 of volume and expression (level_factor)
//   pan    p = clamp((v - 64) / 63, -1, 1) (pan_position)
//
// with 1, 0, 1 and 0 before any event. Registered parameter 0, the bend
// range, is followed here over the raw control changes a file holds:
// controllers 101 and 100 select a registered parameter (127/127 selects
// none), 99 and 98 a non-registered one; a data entry (6, semitones; 38,
// cents) while 0/0 is selected sets the range. Data entry 6 sets the cents to
// 0, as a receiver sets a controller's low byte to 0 when its high byte comes;
// 38 keeps the semitones. Reset all controllers selects no parameter and keeps
// the range. Until set, the range is 2 semitones. Data increment and
// decrement (96, 97) change no range.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "synth/midi_file.hpp"

namespace subsynth {

// The lanes a channel's events drive.
enum class Lane : std::uint8_t { bend, wheel, level, pan };
inline constexpr std::size_t lane_count = 4;

// What a row of channel_controls drives: one of the lanes (the first four,
// in the order of Lane), or what it does to the channel's notes.
enum class ChannelTarget : std::uint8_t {
    bend,
    wheel,
    level,
    pan,
    pedal,      // the gates of the notes released while it is down
    parameter,  // the parameter data entry sets
    program,    // the patch of the notes struck later
    sound,      // the voices sounding (all sound off)
    notes,      // the notes held (all notes off)
    reset,      // every row's reset value (reset all controllers)
};

// The lanes stand first among the targets, in their order.
static_assert(static_cast<int>(ChannelTarget::bend) == static_cast<int>(Lane::bend) &&
              static_cast<int>(ChannelTarget::wheel) == static_cast<int>(Lane::wheel) &&
              static_cast<int>(ChannelTarget::level) == static_cast<int>(Lane::level) &&
              static_cast<int>(ChannelTarget::pan) == static_cast<int>(Lane::pan) &&
              static_cast<std::size_t>(ChannelTarget::pedal) == lane_count);

// The names of the targets, in their order, as the docs' table gives them.
inline constexpr std::array<std::string_view, 10> channel_target_names = {
    "bend", "wheel", "level", "pan", "pedal", "parameter", "program", "sound", "notes", "reset"};

// What one event did: the lanes it set (to a new value or the one they held),
// and what the channel's notes are to do.
struct ChannelChange {
    std::uint8_t lanes = 0;        // bit 1 << Lane of each lane set
    std::optional<bool> pedal{};   // the pedal went down (true) or up (false)
    std::optional<int> program{};  // a program change: the program, 0..127 as sent
    bool sound_off = false;        // every voice of the channel fades out
    bool notes_off = false;        // every note of the channel held is released
    // Tells whether the event set `lane`.
    [[nodiscard]] bool moved(Lane lane) const {
        return (lanes & (1u << static_cast<unsigned>(lane))) != 0;
    }
};

// A channel as its events have left it.
struct ChannelState {
    int volume = 127;      // controller 7
    int expression = 127;  // controller 11
    int pan = 64;          // controller 10
    int wheel = 0;         // controller 1
    int bend = 0;          // the 14-bit bend less 8192, -8192..8191
    int bend_range = 200;  // cents: 100 * semitones + cents of registered parameter 0
    int range_semitones = 2;
    int range_cents = 0;
    bool pedal = false;       // controller 64 at 64 or above
    int program = -1;         // as sent; -1 for none yet
    int parameter_msb = 127;  // 101: the registered parameter selected
    int parameter_lsb = 127;  // 100
    bool registered = true;   // selected by 101/100, not by 99/98

    // Acts on one event of the channel.
    //   kind, number, value  in: as a MidiEvent holds them (synth/midi_file.hpp):
    //                a control change's controller and value, a program
    //                change's program, a bend's value less 8192, a bend range
    //                in cents.
    //   Owns:    changes only the state; allocates nothing.
    //   Returns: what it did; nothing for a controller without a row.
    ChannelChange apply(MidiEventKind kind, int number, int value);

    // As above, for an event of a song.
    ChannelChange apply(const MidiEvent& event) {
        return apply(event.kind, event.number, event.value);
    }

    // The value of one of the channel's lanes, as the top of this file says.
    [[nodiscard]] double lane(Lane lane) const;
};

// One kind of channel event.
struct ControllerKind {
    MidiEventKind message = MidiEventKind::control_change;
    int number = -1;  // the controller, 0..127; -1 for the other messages
    std::string_view name{};
    ChannelTarget drives = ChannelTarget::bend;
    int reset = -1;  // the value reset all controllers gives it; -1: kept
    // Acts on the state; returns whether it acted (for a lane: set it).
    bool (*law)(ChannelState& state, int value, ChannelChange& change) = nullptr;
    std::string_view what{};  // what it does, in words
};

// The laws of the rows: each acts on `state` for one event's value, as its
// row says, and tells in `change` what the notes are to do.
namespace channel_law {
bool bend(ChannelState& state, int value, ChannelChange& change);
bool program(ChannelState& state, int value, ChannelChange& change);
bool bend_range(ChannelState& state, int value, ChannelChange& change);
bool wheel(ChannelState& state, int value, ChannelChange& change);
bool data_entry(ChannelState& state, int value, ChannelChange& change);
bool data_entry_fine(ChannelState& state, int value, ChannelChange& change);
bool volume(ChannelState& state, int value, ChannelChange& change);
bool pan(ChannelState& state, int value, ChannelChange& change);
bool expression(ChannelState& state, int value, ChannelChange& change);
bool pedal(ChannelState& state, int value, ChannelChange& change);
bool non_registered_fine(ChannelState& state, int value, ChannelChange& change);
bool non_registered(ChannelState& state, int value, ChannelChange& change);
bool registered_fine(ChannelState& state, int value, ChannelChange& change);
bool registered(ChannelState& state, int value, ChannelChange& change);
bool sound_off(ChannelState& state, int value, ChannelChange& change);
bool reset(ChannelState& state, int value, ChannelChange& change);
bool notes_off(ChannelState& state, int value, ChannelChange& change);
}  // namespace channel_law

// Every kind of channel event that does anything: the three messages, then
// the controllers by number. Every other controller changes nothing.
inline constexpr std::array<ControllerKind, 17> channel_controls = {{
    {MidiEventKind::pitch_bend, -1, "pitch bend", ChannelTarget::bend, 0, channel_law::bend,
     "every sounding note of the channel at 2^(cents / 1200), cents = range * value / 8192 below "
     "the centre and range * value / 8191 above (both ends reach the range); the waves that keep "
     "one period (`naive_sawtooth`, `bandlimited_sawtooth`) do not bend"},
    {MidiEventKind::program_change, -1, "program change", ChannelTarget::program, -1,
     channel_law::program,
     "the patch of the channel's notes struck after it: `--program N=FILE` or a `--bank`, else "
     "`--patch CHANNEL=FILE`, else the main patch; a channel's play mode stays that of its first "
     "note's patch"},
    {MidiEventKind::bend_range, -1, "bend range", ChannelTarget::bend, -1, channel_law::bend_range,
     "a range in cents set by a song built in code (the reader makes none), as registered "
     "parameter 0 sets it"},
    {MidiEventKind::control_change, 1, "mod wheel", ChannelTarget::wheel, 0, channel_law::wheel,
     "v / 127 scales the depth of the LFO routes marked `mod_wheel`; 0 until sent"},
    {MidiEventKind::control_change, 6, "data entry", ChannelTarget::bend, -1,
     channel_law::data_entry,
     "while registered parameter 0 is selected: the bend range's semitones (2 until set), its "
     "cents set to 0; a change of range moves a bent note at once"},
    {MidiEventKind::control_change, 7, "volume", ChannelTarget::level, -1, channel_law::volume,
     "every voice of the channel times (v7 / 127)^2 (v11 / 127)^2, a controller not yet sent "
     "counting as 127; a channel without either is left exactly as it is"},
    {MidiEventKind::control_change, 10, "pan", ChannelTarget::pan, -1, channel_law::pan,
     "p = clamp((v - 64) / 63, -1, 1), theta = (p + 1) pi / 4: left sqrt(2) cos(theta), right "
     "sqrt(2) sin(theta); the centre is 1 and 1 (the mono voice in both channels), hard left "
     "sqrt(2) and 0; a voice whose LFO routes to `pan` moves around the channel's place, clamped "
     "at the sides; a song in which any channel pans, or which plays a patch with an LFO routed "
     "to `pan`, is written in stereo"},
    {MidiEventKind::control_change, 11, "expression", ChannelTarget::level, 127,
     channel_law::expression, "with volume (7), as it says"},
    {MidiEventKind::control_change, 38, "data entry fine", ChannelTarget::bend, -1,
     channel_law::data_entry_fine,
     "while registered parameter 0 is selected: the bend range's cents, its semitones kept"},
    {MidiEventKind::control_change, 64, "sustain pedal", ChannelTarget::pedal, 0,
     channel_law::pedal,
     "down at 64 and above: a note released while it is down keeps its gate to the pedal's "
     "release (to the song's end if it never comes up); a key struck again while the pedal holds "
     "it releases the held note at the new strike, and the new note is a voice of its own"},
    {MidiEventKind::control_change, 98, "non-registered parameter fine", ChannelTarget::parameter,
     -1, channel_law::non_registered_fine,
     "selects a non-registered parameter, to which data entry sets nothing"},
    {MidiEventKind::control_change, 99, "non-registered parameter", ChannelTarget::parameter, -1,
     channel_law::non_registered, "as 98"},
    {MidiEventKind::control_change, 100, "registered parameter fine", ChannelTarget::parameter, 127,
     channel_law::registered_fine,
     "the registered parameter's low byte: with 101 at 0 and this at 0 data entry sets the bend "
     "range; 127 and 127 select none"},
    {MidiEventKind::control_change, 101, "registered parameter", ChannelTarget::parameter, 127,
     channel_law::registered, "the registered parameter's high byte, as 100"},
    {MidiEventKind::control_change, 120, "all sound off", ChannelTarget::sound, -1,
     channel_law::sound_off,
     "every voice of the channel sounding at its sample fades out over 5 ms"},
    {MidiEventKind::control_change, 121, "reset all controllers", ChannelTarget::reset, -1,
     channel_law::reset,
     "every row with a reset value takes it, in row order: bend centred, mod wheel 0, expression "
     "127, pedal up (the notes it holds are released), no parameter selected"},
    {MidiEventKind::control_change, 123, "all notes off", ChannelTarget::notes, -1,
     channel_law::notes_off,
     "every note of the channel struck before it and still held, by its key or by the pedal, is "
     "released at its sample"},
}};

// The pitch factor of a 14-bit bend (-8192 to 8191) over a range in cents:
// below the centre range * value / 8192, above it range * value / 8191, so
// that both ends reach the whole range; the centre is exactly 1.
//   value        in: the bend, -8192 to 8191.
//   range_cents  in: the channel's bend range (registered parameter 0), in cents.
//   Returns:     2^(cents / 1200).
[[nodiscard]] double bend_factor(int value, int range_cents);

// The channel's level from volume (controller 7) and expression (11):
// (v / 127)^2 (e / 127)^2, each squared as a product, exactly 1 at 127 and 127.
//   volume, expression  in: 0 to 127.
//   Returns:            the factor, 0 to 1.
[[nodiscard]] double level_factor(int volume, int expression);

// The place of a pan controller (10): p = clamp((v - 64) / 63, -1, 1).
//   value    in: 0 to 127.
//   Returns: p, -1 (hard left) to 1 (hard right), 0 at 64.
[[nodiscard]] double pan_position(int value);

}  // namespace subsynth
