// The song's plan: see synth/song.hpp (its stream is synth/song_stream.cpp).
#include "synth/song.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "synth/channel.hpp"
#include "synth/detail/note_rules.hpp"
#include "synth/detail/voice_limits.hpp"
#include "synth/engine.hpp"

namespace subsynth {
namespace {

std::string hz_text(double hz) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g Hz", hz);
    return text.data();
}

std::string note_name(const MidiNote& note) {
    return "the note " + std::to_string(note.key) + " on channel " + std::to_string(note.channel) +
           " at byte " + std::to_string(note.offset);
}

// Every voice's pitch, both ends of a sweep, strictly between 0 and Nyquist.
// The further oscillators of a voice may lie past it at a high key, moved by
// their octave, semitones and cents: their band-limited waves have no partial
// below it there, and the note plays without them.
std::optional<std::string> check_pitch(const Patch& patch, const MidiNote& note, double first) {
    const std::optional<detail::BadPitch> bad = detail::bad_pitch(patch, first);
    if (!bad) return std::nullopt;
    return note_name(note) + " plays voice " + std::to_string(bad->voice + 1) + " at " +
           hz_text(bad->hz) + ", not between 0 and half the sample rate (" +
           hz_text(patch.sample_rate / 2.0) + ")";
}

}  // namespace

const Patch& ChannelPatches::of(int channel, int program) const {
    const Patch* chosen = program >= 0 && program < 128 ? this->program[program] : nullptr;
    if (chosen == nullptr) {
        chosen = channel >= 1 && channel <= 16 ? this->channel[channel - 1] : nullptr;
    }
    return chosen != nullptr ? *chosen : *main;
}

namespace {

// A change of the channel at a tick, for what is ordered against notes.
struct TickChange {
    std::int64_t tick = 0;
    std::int64_t at = 0;  // song sample
    int value = 0;
};

// A channel's four lanes, shared by the views of its notes.
using Lanes = std::array<ControlLane, lane_count>;

// What the events of one channel do, in song samples.
struct ChannelEvents {
    std::shared_ptr<Lanes> lanes;      // by Lane
    std::vector<TickChange> pedal;     // value 1 down, 0 up; changes only
    std::vector<TickChange> programs;  // value the program
    std::vector<TickChange> notes_off;
    std::vector<std::int64_t> sound_off;  // song samples
};

// Every channel's events, read in the song's order through its state.
std::array<ChannelEvents, 16> channel_events(const MidiSong& song, int rate) {
    std::array<ChannelEvents, 16> channels;
    std::array<ChannelState, 16> states{};
    // Each lane rests at the value of a channel no event has moved.
    const ChannelState rest;
    for (ChannelEvents& c : channels) {
        c.lanes = std::make_shared<Lanes>();
        for (std::size_t l = 0; l < lane_count; ++l) {
            (*c.lanes)[l] = ControlLane(rest.lane(static_cast<Lane>(l)));
        }
    }
    for (const MidiEvent& e : song.events) {
        if (e.channel < 1 || e.channel > 16) continue;
        ChannelEvents& c = channels[static_cast<std::size_t>(e.channel - 1)];
        ChannelState& state = states[static_cast<std::size_t>(e.channel - 1)];
        const auto at = static_cast<std::int64_t>(e.time * rate);
        const ChannelChange change = state.apply(e);
        for (std::size_t l = 0; l < lane_count; ++l) {
            const auto lane = static_cast<Lane>(l);
            if (change.moved(lane)) (*c.lanes)[l].set_from(at, state.lane(lane));
        }
        if (change.pedal) c.pedal.push_back({e.tick, at, *change.pedal ? 1 : 0});
        if (change.program) c.programs.push_back({e.tick, at, *change.program});
        if (change.sound_off) c.sound_off.push_back(at);
        if (change.notes_off) c.notes_off.push_back({e.tick, at, 0});
    }
    return channels;
}

// A note's view of one of its channel's lanes from its first sample; none
// where the lane never moves.
LaneView view_of(const ChannelEvents& c, Lane lane, int start) {
    if (!c.lanes) return {};
    const ControlLane& own = (*c.lanes)[static_cast<std::size_t>(lane)];
    if (own.steps().empty()) return {};
    return {std::shared_ptr<const ControlLane>(c.lanes, &own), start};
}

// The last change at or before `tick`, or none.
const TickChange* as_of(const std::vector<TickChange>& changes, std::int64_t tick) {
    const auto after =
        std::upper_bound(changes.begin(), changes.end(), tick,
                         [](std::int64_t t, const TickChange& c) { return t < c.tick; });
    return after == changes.begin() ? nullptr : &*(after - 1);
}

// The first change after `tick`, or none.
const TickChange* after(const std::vector<TickChange>& changes, std::int64_t tick) {
    const auto next =
        std::upper_bound(changes.begin(), changes.end(), tick,
                         [](std::int64_t t, const TickChange& c) { return t < c.tick; });
    return next == changes.end() ? nullptr : &*next;
}

// Where a note's gate ends: its note-off, held on by the pedal to its
// release, cut back by the same key struck again while the pedal holds it and
// by an all-notes-off. Tick and song sample.
struct GateEnd {
    std::int64_t tick = 0;
    std::int64_t at = 0;
};

GateEnd gate_end(const MidiSong& song, const MidiNote& note, std::size_t index,
                 const ChannelEvents& c, const std::vector<std::size_t>& same_key, int rate) {
    GateEnd end{note.end_tick, static_cast<std::int64_t>(note.end * rate)};
    const TickChange* pedal = as_of(c.pedal, note.end_tick);
    if (pedal != nullptr && pedal->value == 1) {
        const TickChange* up = after(c.pedal, note.end_tick);
        const GateEnd held =
            up != nullptr ? GateEnd{up->tick, up->at}
                          : GateEnd{std::max(song.end_tick, note.end_tick),
                                    std::max(static_cast<std::int64_t>(song.end * rate), end.at)};
        end = held;
        // The same key struck again while the pedal holds this note: the
        // first later note of the key from the note-off on (the notes lie in
        // start order).
        const auto later = std::upper_bound(same_key.begin(), same_key.end(), index);
        const auto again = std::partition_point(later, same_key.end(), [&](std::size_t k) {
            return song.notes[k].start_tick < note.end_tick;
        });
        if (again != same_key.end() && song.notes[*again].start_tick < held.tick) {
            end = {song.notes[*again].start_tick,
                   static_cast<std::int64_t>(song.notes[*again].start * rate)};
        }
    }
    if (const TickChange* off = after(c.notes_off, note.start_tick);
        off != nullptr && off->tick < end.tick) {
        end = {off->tick, off->at};
    }
    return end;
}

// The place of a note's channel and key among the 16 * 128 of them.
std::size_t key_index(const MidiNote& note) {
    return static_cast<std::size_t>(note.channel - 1) * 128 + static_cast<std::size_t>(note.key);
}

}  // namespace

std::optional<std::string> plan_song(const MidiSong& song, const ChannelPatches& patches,
                                     std::vector<NotePlay>& plays) {
    SongPlan plan;
    std::optional<std::string> fault = plan_song(song, patches, plan);
    plays = std::move(plan.plays);
    return fault;
}

std::optional<std::string> plan_song(const MidiSong& song, const ChannelPatches& patches,
                                     SongPlan& plan) {
    plan = SongPlan{};
    std::vector<NotePlay>& plays = plan.plays;
    const int rate = patches.main->sample_rate;
    if (!(song.end * rate < INT_MAX)) {
        return std::string("the song ends past the 2^31 - 1 samples a sound record holds");
    }
    const std::array<ChannelEvents, 16> channels = channel_events(song, rate);
    // The notes of each channel and key, in the song's order.
    std::vector<std::vector<std::size_t>> keys(std::size_t{16} * 128);
    for (std::size_t n = 0; n < song.notes.size(); ++n) {
        const MidiNote& note = song.notes[n];
        if (note.channel >= 1 && note.channel <= 16 && note.key >= 0 && note.key < 128) {
            keys[key_index(note)].push_back(n);
        }
    }
    static const std::vector<std::size_t> no_notes;
    static const ChannelEvents no_events;
    for (std::size_t n = 0; n < song.notes.size(); ++n) {
        const MidiNote& note = song.notes[n];
        const bool known = note.channel >= 1 && note.channel <= 16;
        const ChannelEvents& events =
            known ? channels[static_cast<std::size_t>(note.channel - 1)] : no_events;
        const TickChange* program = as_of(events.programs, note.start_tick);
        const Patch& patch = patches.of(note.channel, program != nullptr ? program->value : -1);
        const double start_samples = note.start * patch.sample_rate;
        const double end_samples = note.end * patch.sample_rate;
        if (!(end_samples < INT_MAX)) {
            return note_name(note) + " ends past the 2^31 - 1 samples a sound record holds";
        }
        const std::vector<std::size_t>& same_key =
            known && note.key >= 0 && note.key < 128 ? keys[key_index(note)] : no_notes;
        const GateEnd end = gate_end(song, note, n, events, same_key, patch.sample_rate);
        if (!(end.at < INT_MAX)) {
            return note_name(note) + " ends past the 2^31 - 1 samples a sound record holds";
        }
        const auto start = static_cast<std::int64_t>(start_samples);
        const std::int64_t gate = end.at - start;
        if (gate < 1) {
            ++plan.too_short;
            continue;
        }
        const std::int64_t length = gate + detail::tail_of(patch);
        if (start + length > INT_MAX) {
            return note_name(note) + " sounds past the 2^31 - 1 samples a sound record holds";
        }
        const double frequency = detail::key_frequency(patch, note.key);
        if (auto fault = check_pitch(patch, note, frequency)) return fault;
        NotePlay play;
        play.patch = &patch;
        play.start = static_cast<int>(start);
        play.gate = static_cast<int>(gate);
        play.length = static_cast<int>(length);
        play.frequency = frequency;
        play.level = detail::note_level(patch, note.velocity);
        play.channel = note.channel;
        play.key = note.key;
        play.velocity = note.velocity / 127.0;
        plays.push_back(std::move(play));
    }
    detail::play_modes(plays);
    const int fade = detail::cut_fade_samples(rate);
    for (NotePlay& play : plays) {
        if (play.channel < 1 || play.channel > 16) continue;
        // The first all sound off after the note's start, if it comes before its end.
        const std::vector<std::int64_t>& off =
            channels[static_cast<std::size_t>(play.channel - 1)].sound_off;
        const auto at = std::upper_bound(off.begin(), off.end(), std::int64_t{play.start});
        if (at != off.end() && *at < std::int64_t{play.start} + play.length) {
            detail::cut(play, *at, fade);
        }
    }
    const detail::Steals steals =
        detail::cap_voices(plays, static_cast<std::size_t>(song_voice_cap), fade);
    plan.stolen = steals.stolen;
    plan.dropped = steals.dropped;
    for (NotePlay& play : plays) {
        if (play.channel < 1 || play.channel > 16) continue;
        const ChannelEvents& c = channels[static_cast<std::size_t>(play.channel - 1)];
        play.bend = view_of(c, Lane::bend, play.start);
        play.wheel = view_of(c, Lane::wheel, play.start);
        play.volume = view_of(c, Lane::level, play.start);
        play.pan = view_of(c, Lane::pan, play.start);
    }
    plan.length = static_cast<std::int64_t>(song.end * rate);
    for (const NotePlay& play : plays) {
        plan.length = std::max(plan.length, std::int64_t{play.start} + play.length);
    }
    if (plan.length == 0) {
        const std::size_t n = plan.too_short;
        return std::string("the song has no notes to play") +
               (n == 0
                    ? ""
                    : " (its " + std::to_string(n) + (n == 1 ? " note lasts" : " notes each last") +
                          " less than one sample at its tempo)") +
               " and ends where it starts";
    }
    plan.stereo = std::any_of(song.events.begin(), song.events.end(),
                              [](const MidiEvent& e) {
                                  return e.kind == MidiEventKind::control_change && e.number == 10;
                              }) ||
                  std::any_of(plays.begin(), plays.end(),
                              [](const NotePlay& play) { return pan_moves(*play.patch); });
    return std::nullopt;
}

}  // namespace subsynth
