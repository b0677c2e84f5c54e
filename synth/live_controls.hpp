// The controls a player moves on a patch while it plays live (a plugin's
// control ports): one table of rows, each a name, a unit, a range and the
// default that leaves the patch as its file states it, and one function that
// gives the patch with the controls' values applied.
//
// Every control acts on the patch's first voice, relative to what the patch
// states, so that a control at its default changes nothing, to the last bit:
//
//   cutoff          octaves, -6 to 6: every filter frequency (both ends of a
//                   sweep, both edges) times 2^v, the factor held where the
//                   highest would pass 0.45 of the sample rate
//   resonance       -1 to 1: the ladder's resonance + v, clamped to 0..1; a
//                   biquad's or state-variable filter's Q times 2^(4 v)
//   attack, decay,  factors, 1/16 to 16: the amplitude envelope's times
//   release         times v (a count of samples rounded down)
//   sustain         -1 to 1: the amplitude envelope's sustain + v, clamped to 0..1
//   filter_env      octaves, -10 to 10: the filter envelope's amount + v,
//                   clamped to -10..10; for a filter swept { base, depth },
//                   the depth times 2^v
//   lfo_rate        a factor, 1/16 to 16: LFO 1's rate times v, held below
//                   0.45 of the sample rate
//   lfo_depth       a factor, 0 to 4: every route of LFO 1 times v, each
//                   clamped to its range
//   glide           seconds, 0 to 5: added to the patch's glide
//   gain            dB, -60 to 12: the output's level; applied by the player
//                   to the mix, not to the patch
//   macro 1..8      0 to 1: held and saved; they move nothing yet (they are
//                   the sources the modulation matrix is to route)
//
// The controls act in table order. A patch whose first voice lacks the block
// a control moves (no filter, no envelope, no LFO) is left alone by it, and
// so is one whose move would leave a range of validate_patch() (a swept
// filter's low end pushed to 0 or past half the rate). The times an envelope's moves make
// longer than the patch's duration lengthen the duration to them, so that
// the moved patch passes validate_patch(); a live note ignores the duration.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "synth/patch.hpp"

namespace subsynth {

// What a control does: moves the patch, or the player's output level, or nothing.
enum class LiveControlKind { patch, output_gain, macro };

struct LiveControl {
    std::string_view symbol;  // a name for ports and files: "cutoff"
    std::string_view name;    // as a host shows it: "Cutoff"
    std::string_view unit;    // "octaves", "factor", "dB", "seconds", "" (none)
    double minimum;
    double maximum;
    double default_value;  // the patch as its file states it
    bool logarithmic;      // a factor: shown on a log scale
    LiveControlKind kind;
};

// The controls, in the order of their values (live_controls() rows).
inline constexpr std::size_t live_control_count = 19;
using LiveControlValues = std::array<double, live_control_count>;

// The table of controls, in order: cutoff, resonance, attack, decay,
// sustain, release, filter_env, lfo_rate, lfo_depth, glide, gain, macro1 ..
// macro8.
//   Returns: a view of a static table of live_control_count rows.
[[nodiscard]] std::span<const LiveControl> live_controls();

// Every control at its default: the patch unchanged.
//   Returns: the defaults in table order.
[[nodiscard]] LiveControlValues default_live_controls();

// The index of the control called `symbol`.
//   Returns: its row's place, or nothing when no row has that symbol.
[[nodiscard]] std::optional<std::size_t> live_control_index(std::string_view symbol);

// A control's value clamped into its row's range (a NaN to the default).
//   index  in: below live_control_count.
//   value  in: any number.
//   Returns: the value the control takes.
[[nodiscard]] double clamp_live_control(std::size_t index, double value);

// The patch with the controls' values applied to its first voice, by the
// rules at the top of this file; the gain and the macros are not read.
//   patch   in: a patch that validate_patch() accepts, at its playing rate.
//   values  in: one value per control, each within its range
//           (clamp_live_control).
//   error   out: the fault of the moved patch, as "key: message", in a case
//           the clamps above do not foresee.
//   Owns:   the caller owns the returned patch.
//   Returns: the moved patch, equal to `patch` when every value that moves
//            it is its default; or nothing with `error` set.
//
// This is the one place where a plugin's parameters meet the patch: a move
// is played by preparing the moved patch off the audio thread and swapping
// it in (LiveEngine::prepare, offer, take_offer), so that notes struck from
// the swap on play it and sounding notes keep their own.
[[nodiscard]] std::optional<Patch> controlled_patch(const Patch& patch,
                                                    const LiveControlValues& values,
                                                    std::string& error);

// The output level of the gain control: 10^(dB / 20), exactly 1 at 0 dB.
//   decibels  in: the gain control's value.
//   Returns:  the factor.
[[nodiscard]] double live_gain_factor(double decibels);

}  // namespace subsynth
