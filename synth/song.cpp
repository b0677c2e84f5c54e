// The song renderer: see synth/song.hpp.
#include "synth/song.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "dsp/envelope.hpp"
#include "dsp/stream.hpp"
#include "synth/detail/channel_laws.hpp"
#include "synth/detail/finite.hpp"
#include "synth/engine.hpp"

namespace subsynth {
namespace {

// The samples after the gate until exp(-5 n / release) falls to 2^-16.
std::int64_t tail_of(const Patch& patch) {
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        if (!voice.envelope) {
            continue;
        }
        const double release = to_samples(voice.envelope->release, patch.sample_rate);
        tail = std::max(tail, static_cast<std::int64_t>(std::ceil(release * per_release)));
    }
    return tail;
}

// The frequency a voice plays for a note whose first voice plays `first`.
double voice_frequency(const Patch& patch, std::size_t v, double first) {
    if (v == 0) return first;
    const double ratio = first / patch.voices[0].oscillator.frequency.base;
    return patch.voices[v].oscillator.frequency.base * ratio;
}

std::string hz_text(double hz) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g Hz", hz);
    return text.data();
}

std::string note_name(const MidiNote& note) {
    return "the note " + std::to_string(note.key) + " on channel " + std::to_string(note.channel) +
           " at byte " + std::to_string(note.offset);
}

// Every voice's pitch, both ends of a sweep, strictly between 0 and Nyquist,
// and so every oscillator's moved by its offsets (highest_ratio).
std::optional<std::string> check_pitch(const Patch& patch, const MidiNote& note, double first) {
    const double nyquist = patch.sample_rate / 2.0;
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        const Control& pitch = patch.voices[v].oscillator.frequency;
        const double f = voice_frequency(patch, v, first);
        const double swept_end = pitch.swept ? f + pitch.depth * (f / pitch.base) : f;
        const std::vector<const Oscillator*> oscillators = oscillators_of(patch.voices[v]);
        for (std::size_t k = 0; k < oscillators.size(); ++k) {
            const double ratio = highest_ratio(*oscillators[k]);
            for (const double end : {f, swept_end}) {
                const double hz = end * ratio;
                if (!(hz > 0.0 && hz < nyquist)) {
                    const std::string which =
                        oscillators.size() > 1 ? ", oscillator " + std::to_string(k + 1) : "";
                    return note_name(note) + " plays voice " + std::to_string(v + 1) + which +
                           " at " + hz_text(hz) + ", not between 0 and half the sample rate (" +
                           hz_text(nyquist) + ")";
                }
            }
        }
    }
    return std::nullopt;
}

// Cuts a voice short at song sample `at`: it fades out over the fade's
// samples from there.
void cut(NotePlay& play, std::int64_t at, int fade) {
    const auto from = static_cast<int>(std::max<std::int64_t>(at - play.start, 0));
    play.length = std::min(play.length, from + fade);
    play.gate = std::min(play.gate, play.length);
    play.cut = play.cut ? std::min(*play.cut, from) : from;
}

// Poly with a limit: the notes of one channel in start order, each taking a
// free place or the place of the voice released longest ago, else the oldest.
void steal(std::vector<NotePlay>& plays, const std::vector<std::size_t>& notes, int limit,
           int fade) {
    std::vector<std::size_t> sounding;
    for (const std::size_t n : notes) {
        const std::int64_t now = plays[n].start;
        std::erase_if(sounding, [&](std::size_t s) {
            return std::int64_t{plays[s].start} + plays[s].length <= now;
        });
        if (static_cast<int>(sounding.size()) >= limit) {
            const auto released = [&](std::size_t s) {
                return std::int64_t{plays[s].start} + plays[s].gate <= now;
            };
            auto victim = sounding.end();
            for (auto it = sounding.begin(); it != sounding.end(); ++it) {
                if (!released(*it)) continue;
                const auto end = [&](std::size_t s) { return plays[s].start + plays[s].gate; };
                if (victim == sounding.end() || end(*it) < end(*victim)) victim = it;
            }
            if (victim == sounding.end()) victim = sounding.begin();  // the oldest
            cut(plays[*victim], now, fade);
            sounding.erase(victim);
        }
        sounding.push_back(n);
    }
}

// Mono and legato: one voice at a time on the channel.
void one_at_a_time(std::vector<NotePlay>& plays, const std::vector<std::size_t>& notes, bool legato,
                   int fade, std::vector<bool>& merged) {
    std::optional<std::size_t> voice;  // the play that sounds
    double last = 0.0;                 // the pitch it plays last
    for (const std::size_t n : notes) {
        NotePlay& note = plays[n];
        if (voice) {
            NotePlay& held = plays[*voice];
            const std::int64_t gate_end = std::int64_t{held.start} + held.gate;
            if (legato && note.start < gate_end) {
                // The phrase goes on: a step of pitch, the gate to the later end.
                held.steps.push_back({note.start - held.start, note.frequency});
                const std::int64_t end = std::max<std::int64_t>(gate_end, note.start + note.gate);
                const int tail = held.length - held.gate;
                held.gate = static_cast<int>(end - held.start);
                held.length = held.gate + tail;
                last = note.frequency;
                merged[n] = true;
                continue;
            }
            if (std::int64_t{held.start} + held.length > note.start) {
                cut(held, note.start, fade);
            }
            note.glide_from = last;
        }
        voice = n;
        last = note.frequency;
    }
}

// Each channel's notes by its patch's play mode (synth/song.hpp, plan_song).
void play_modes(std::vector<NotePlay>& plays) {
    // The notes of each channel and patch, in the song's order (start order).
    std::vector<std::vector<std::size_t>> channels(16);
    for (std::size_t n = 0; n < plays.size(); ++n) {
        channels[static_cast<std::size_t>(std::clamp(plays[n].channel, 1, 16) - 1)].push_back(n);
    }
    std::vector<bool> merged(plays.size(), false);
    for (const std::vector<std::size_t>& notes : channels) {
        if (notes.empty()) continue;
        const Patch& patch = *plays[notes.front()].patch;
        const Play& mode = patch.play;
        const int fade =
            std::max(1, static_cast<int>(std::ceil(cut_fade_seconds * patch.sample_rate)));
        if (mode.mode == PlayMode::poly) {
            if (mode.voices > 0) steal(plays, notes, mode.voices, fade);
        } else {
            one_at_a_time(plays, notes, mode.mode == PlayMode::legato, fade, merged);
        }
    }
    std::size_t kept = 0;
    for (std::size_t n = 0; n < plays.size(); ++n) {
        if (merged[n]) continue;
        if (kept != n) plays[kept] = std::move(plays[n]);
        ++kept;
    }
    plays.resize(kept);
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

// A change of a controller's value at a song sample.
struct Change {
    std::int64_t at = 0;  // song sample
    double value = 0.0;
};

// A change of the channel at a tick, for what is ordered against notes.
struct TickChange {
    std::int64_t tick = 0;
    std::int64_t at = 0;  // song sample
    int value = 0;
};

// Appends a value from sample `at`; of several at one sample the last holds.
void set_from(std::vector<Change>& changes, std::int64_t at, double value) {
    if (!changes.empty() && changes.back().at == at) {
        changes.back().value = value;
    } else {
        changes.push_back({at, value});
    }
}

// What the events of one channel do, in song samples.
struct ChannelEvents {
    std::vector<Change> bend;          // pitch factors
    std::vector<Change> wheel;         // 0 to 1
    std::vector<Change> volume;        // level factors
    std::vector<Change> pan;           // p, -1 to 1
    std::vector<TickChange> pedal;     // value 1 down, 0 up; changes only
    std::vector<TickChange> programs;  // value the program
    std::vector<TickChange> notes_off;
    std::vector<std::int64_t> sound_off;  // song samples
};

constexpr double rest_bend = 1.0;
constexpr double rest_wheel = 0.0;
constexpr double rest_volume = 1.0;
constexpr double rest_pan = 0.0;

using detail::bend_factor;
using detail::level_factor;

// Every channel's events, read in the song's order.
std::array<ChannelEvents, 16> channel_events(const MidiSong& song, int rate) {
    struct State {
        int volume = 127;
        int expression = 127;
        bool level_set = false;  // a volume or expression was sent
        int bend = 0;
        int range = 200;
        bool pedal = false;
    };
    std::array<ChannelEvents, 16> channels;
    std::array<State, 16> states{};
    for (const MidiEvent& e : song.events) {
        if (e.channel < 1 || e.channel > 16) continue;
        ChannelEvents& c = channels[static_cast<std::size_t>(e.channel - 1)];
        State& state = states[static_cast<std::size_t>(e.channel - 1)];
        const auto at = static_cast<std::int64_t>(e.time * rate);
        const auto pedal = [&](bool down) {
            if (down == state.pedal) return;
            state.pedal = down;
            c.pedal.push_back({e.tick, at, down ? 1 : 0});
        };
        switch (e.kind) {
        case MidiEventKind::program_change: c.programs.push_back({e.tick, at, e.number}); continue;
        case MidiEventKind::pitch_bend:
            state.bend = e.value;
            set_from(c.bend, at, bend_factor(state.bend, state.range));
            continue;
        case MidiEventKind::bend_range:
            state.range = e.value;
            set_from(c.bend, at, bend_factor(state.bend, state.range));
            continue;
        case MidiEventKind::control_change: break;
        }
        switch (e.number) {
        case 1: set_from(c.wheel, at, e.value / 127.0); break;
        case 7:
        case 11:
            (e.number == 7 ? state.volume : state.expression) = e.value;
            state.level_set = true;
            set_from(c.volume, at, level_factor(state.volume, state.expression));
            break;
        case 10: set_from(c.pan, at, detail::pan_position(e.value)); break;
        case 64: pedal(e.value >= 64); break;
        case 120: c.sound_off.push_back(at); break;
        case 121:
            state.expression = 127;
            if (state.level_set) {
                set_from(c.volume, at, level_factor(state.volume, state.expression));
            }
            set_from(c.wheel, at, 0.0);
            state.bend = 0;
            set_from(c.bend, at, 1.0);
            pedal(false);
            break;
        case 123: c.notes_off.push_back({e.tick, at, 0}); break;
        default: break;
        }
    }
    return channels;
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
        // first later note of the key from the note-off on.
        for (auto it = std::upper_bound(same_key.begin(), same_key.end(), index);
             it != same_key.end(); ++it) {
            const MidiNote& again = song.notes[*it];
            if (again.start_tick < note.end_tick) continue;
            if (again.start_tick < held.tick) {
                end = {again.start_tick, static_cast<std::int64_t>(again.start * rate)};
            }
            break;
        }
    }
    if (const TickChange* off = after(c.notes_off, note.start_tick);
        off != nullptr && off->tick < end.tick) {
        end = {off->tick, off->at};
    }
    return end;
}

// The steps of `changes` over the voice from song sample `start` for
// `length` samples, each a change of value; `rest` before the first change.
std::vector<ControlStep> steps_over(const std::vector<Change>& changes, std::int64_t start,
                                    std::int64_t length, double rest) {
    std::vector<ControlStep> steps;
    double now = rest;
    auto it = std::upper_bound(changes.begin(), changes.end(), start,
                               [](std::int64_t at, const Change& c) { return at < c.at; });
    if (it != changes.begin() && (it - 1)->value != now) {
        now = (it - 1)->value;
        steps.push_back({0, now});
    }
    for (; it != changes.end() && it->at < start + length; ++it) {
        if (it->value == now) continue;
        now = it->value;
        steps.push_back({static_cast<int>(it->at - start), now});
    }
    return steps;
}

// The place of a note's channel and key among the 16 * 128 of them.
std::size_t key_index(const MidiNote& note) {
    return static_cast<std::size_t>(note.channel - 1) * 128 + static_cast<std::size_t>(note.key);
}

PanStep pan_step(int at, double p) {
    const PanGains gains = pan_gains(p);
    return {at, gains.left, gains.right, p};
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
        if (gate < 1) continue;
        const std::int64_t length = gate + tail_of(patch);
        if (start + length > INT_MAX) {
            return note_name(note) + " sounds past the 2^31 - 1 samples a sound record holds";
        }
        const double frequency = patch.tuning * std::pow(2.0, (note.key - 69) / 12.0);
        if (auto fault = check_pitch(patch, note, frequency)) return fault;
        const double velocity = note.velocity / 127.0;
        const double curve = patch.play.velocity_curve;
        NotePlay play;
        play.patch = &patch;
        play.start = static_cast<int>(start);
        play.gate = static_cast<int>(gate);
        play.length = static_cast<int>(length);
        play.frequency = frequency;
        play.level = curve == 1.0 ? velocity : std::pow(velocity, curve);
        play.channel = note.channel;
        play.key = note.key;
        play.velocity = velocity;
        plays.push_back(std::move(play));
    }
    play_modes(plays);
    const int fade = std::max(1, static_cast<int>(std::ceil(cut_fade_seconds * rate)));
    for (NotePlay& play : plays) {
        if (play.channel < 1 || play.channel > 16) continue;
        const ChannelEvents& c = channels[static_cast<std::size_t>(play.channel - 1)];
        for (const std::int64_t at : c.sound_off) {
            if (play.start < at && at < std::int64_t{play.start} + play.length) {
                cut(play, at, fade);
                break;
            }
        }
        play.bend = steps_over(c.bend, play.start, play.length, rest_bend);
        play.wheel = steps_over(c.wheel, play.start, play.length, rest_wheel);
        play.volume = steps_over(c.volume, play.start, play.length, rest_volume);
        for (const ControlStep& step : steps_over(c.pan, play.start, play.length, rest_pan)) {
            play.pan.push_back(pan_step(step.at, step.value));
        }
    }
    plan.length = static_cast<std::int64_t>(song.end * rate);
    for (const NotePlay& play : plays) {
        plan.length = std::max(plan.length, std::int64_t{play.start} + play.length);
    }
    plan.stereo = std::any_of(song.events.begin(), song.events.end(),
                              [](const MidiEvent& e) {
                                  return e.kind == MidiEventKind::control_change && e.number == 10;
                              }) ||
                  std::any_of(plays.begin(), plays.end(),
                              [](const NotePlay& play) { return pan_moves(*play.patch); });
    return std::nullopt;
}

namespace {

// The song is mixed a chunk of this many samples at a time.
constexpr std::int64_t chunk = 8192;
// A voice may be rendered up to this many chunks ahead of the mix, so that the
// threads rarely wait for one another: each voice holds that many chunks.
constexpr std::int64_t ahead = 4;

// Adds a voice's part into both channels from `offset` on, each stretch at its
// pan step's factors: left[offset + n] = l * voice[n] + left[offset + n].
// `since` is the part's first sample counted from the voice's first.
void mix_panned(std::span<double> left, std::span<double> right, std::span<const double> voice,
                std::size_t offset, const std::vector<PanStep>& pan, std::int64_t since) {
    PanStep now;
    std::size_t step = 0;
    for (std::size_t n = 0; n < voice.size();) {
        const std::int64_t at = since + static_cast<std::int64_t>(n);
        while (step < pan.size() && pan[step].at <= at) now = pan[step++];
        const std::size_t end = step < pan.size() ? static_cast<std::size_t>(std::min<std::int64_t>(
                                                        std::ssize(voice), pan[step].at - since))
                                                  : voice.size();
        detail::mix_at_factors(left, right, voice.subspan(n, end - n), offset + n, now.left,
                               now.right);
        n = end;
    }
}

}  // namespace

// One voice of one note, from its note's start to the end of its tail, and its
// chunks rendered ahead of the mix (chunk c in slot c % ahead).
struct SongStream::Sounding {
    std::size_t job = 0;     // the voice's place in the song's order
    std::int64_t start = 0;  // its first sample in the song
    std::int64_t end = 0;    // one past its last
    std::int64_t next = 0;   // the next chunk of the song it renders
    bool busy = false;       // a thread is rendering it
    VoiceStream voice;
    // What the voice's stream told of a sample that is not a finite number,
    // taken by the thread that rendered it and read under the stream's lock.
    std::optional<Divergence> diverged;
    std::vector<double> chunks;
    std::vector<double> places;  // its place beside each chunk, for a voice that pans in stereo
};

SongStream::SongStream(std::span<const NotePlay> plays, const Patch& main, int threads,
                       std::int64_t length, bool stereo)
    : sample_rate_(main.sample_rate),
      fade_(main.fade),
      stereo_(stereo),
      length_(std::max<std::int64_t>(length, 0)) {
    for (const NotePlay& play : plays) {
        length_ = std::max(length_, std::int64_t{play.start} + play.length);
        for (std::size_t v = 0; v < play.patch->voices.size(); ++v) {
            jobs_.push_back({&play, v});
        }
    }
    // Voices begin in the order of their first samples; of two that begin at
    // one sample the earlier in the song's order begins first.
    order_.resize(jobs_.size());
    for (std::size_t j = 0; j < order_.size(); ++j) order_[j] = j;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
        return jobs_[x].play->start < jobs_[y].play->start;
    });
    mix_.resize(static_cast<std::size_t>(std::min<std::int64_t>(length_, chunk)));
    if (stereo_) mix_right_.resize(mix_.size());
    const auto count = static_cast<std::size_t>(std::clamp(threads, 1, 1024));
    threads_ = count;
    try {
        for (std::size_t t = 1; t < count; ++t) {
            crew_.emplace_back([this] { serve(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for render the same voices.
    }
}

SongStream::~SongStream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (std::thread& t : crew_) t.join();
}

void SongStream::begin_voices() {
    const std::int64_t horizon = (mixed_ / chunk + ahead) * chunk;
    while (begun_ < order_.size() && jobs_[order_[begun_]].play->start < horizon) {
        const std::size_t j = order_[begun_++];
        const NotePlay& play = *jobs_[j].play;
        const Patch& patch = *play.patch;
        const std::size_t v = jobs_[j].voice;
        VoiceOverrides overrides;
        overrides.frequency = voice_frequency(patch, v, play.frequency);
        overrides.level = play.level;
        overrides.gate = play.gate;
        overrides.key = play.key;
        overrides.velocity = play.velocity;
        // The wheel rests at 0 in a song until controller 1 moves it.
        overrides.wheel = 0.0;
        for (const ControlStep& step : play.wheel) {
            overrides.wheel_steps.emplace_back(step.at, step.value);
        }
        for (const ControlStep& step : play.bend) {
            overrides.bend.emplace_back(step.at, step.value);
        }
        for (const ControlStep& step : play.volume) {
            overrides.gains.emplace_back(step.at, step.value);
        }
        for (const PanStep& step : play.pan) {
            overrides.pan_steps.emplace_back(step.at, step.place);
        }
        if (play.glide_from) {
            overrides.glide_from = voice_frequency(patch, v, *play.glide_from);
        }
        overrides.glide = to_samples(patch.play.glide, patch.sample_rate);
        for (const PitchStep& step : play.steps) {
            overrides.steps.emplace_back(step.at, voice_frequency(patch, v, step.frequency));
        }
        overrides.cut = play.cut;
        overrides.cut_fade =
            std::max(1, static_cast<int>(std::ceil(cut_fade_seconds * patch.sample_rate)));
        auto sounding = std::make_unique<Sounding>(
            Sounding{j,
                     play.start,
                     std::int64_t{play.start} + play.length,
                     play.start / chunk,
                     false,
                     VoiceStream(patch.voices[v], patch.sample_rate, play.length, overrides),
                     std::nullopt,
                     std::vector<double>(static_cast<std::size_t>(chunk * ahead)),
                     {}});
        if (stereo_ && sounding->voice.pans()) {
            sounding->places.resize(sounding->chunks.size());
        }
        // Kept in the song's order, in which the voices are added.
        const auto at = std::upper_bound(
            sounding_.begin(), sounding_.end(), j,
            [](std::size_t job, const std::unique_ptr<Sounding>& s) { return job < s->job; });
        sounding_.insert(at, std::move(sounding));
    }
}

SongStream::Sounding* SongStream::take_voice() {
    const std::int64_t limit = mixed_ / chunk + ahead;
    Sounding* best = nullptr;
    for (const std::unique_ptr<Sounding>& s : sounding_) {
        if (s->busy || s->next >= limit || s->next * chunk >= s->end) continue;
        if (best == nullptr || s->next < best->next) best = s.get();
    }
    if (best != nullptr) best->busy = true;
    return best;
}

SongStream::Sounding* SongStream::take_partner(const Sounding& s) {
    if (!s.voice.pairs() || !s.places.empty()) return nullptr;
    const std::int64_t limit = mixed_ / chunk + ahead;
    Sounding* best = nullptr;
    std::size_t waiting = 0;
    for (const std::unique_ptr<Sounding>& t : sounding_) {
        if (t->busy || t->next >= limit || t->next * chunk >= t->end) continue;
        ++waiting;
        if (!t->voice.pairs_with(s.voice) || !t->places.empty()) continue;
        if (best == nullptr || t->next < best->next) best = t.get();
    }
    // A partner only where every thread without a voice still finds one:
    // two voices on one thread take longer than each on its own.
    const std::size_t idle = threads_ > rendering_ + 1 ? threads_ - rendering_ - 1 : 0;
    if (waiting <= idle) return nullptr;
    if (best != nullptr) best->busy = true;
    return best;
}

// The samples of the voice's next chunk and where they go in its slots.
std::span<double> SongStream::chunk_part(Sounding& s) {
    const std::int64_t first = s.next * chunk;
    const std::int64_t from = std::max(first, s.start);
    const std::int64_t to = std::min(first + chunk, s.end);
    const auto at = static_cast<std::size_t>((s.next % ahead) * chunk + (from - first));
    return std::span(s.chunks).subspan(at, static_cast<std::size_t>(to - from));
}

void SongStream::render_taken(std::unique_lock<std::mutex>& lock, Sounding& s) {
    Sounding* t = take_partner(s);
    ++rendering_;
    lock.unlock();
    if (t == nullptr) {
        render_voice_chunk(s);
    } else {
        VoiceStream::render_pair(s.voice, chunk_part(s), t->voice, chunk_part(*t));
    }
    const std::optional<Divergence> diverged_s = s.voice.diverged();
    const std::optional<Divergence> diverged_t = t != nullptr ? t->voice.diverged() : std::nullopt;
    lock.lock();
    --rendering_;
    s.diverged = diverged_s;
    if (t != nullptr) t->diverged = diverged_t;
    for (Sounding* done : {&s, t}) {
        if (done != nullptr) {
            ++done->next;
            done->busy = false;
        }
    }
}

// Throws RenderDiverged for the voice whose stream told the earliest sample
// before `last` that is not a finite number (of two at one sample, the
// earlier in the song's order). Every voice has rendered the chunk up to
// `last` by now, so which one is named does not depend on the threads or on
// the chunks rendered ahead.
void SongStream::refuse_diverged(std::int64_t last) {
    const Sounding* first = nullptr;
    std::int64_t at = last;
    for (const std::unique_ptr<Sounding>& s : sounding_) {
        if (!s->diverged) continue;
        const std::int64_t sample = s->start + s->diverged->sample;
        if (sample < at) {
            at = sample;
            first = s.get();
        }
    }
    if (first == nullptr) return;
    const NotePlay& play = *jobs_[first->job].play;
    std::array<char, 64> when{};
    std::snprintf(when.data(), when.size(),
                  " struck at %.6g s: ", static_cast<double>(play.start) / sample_rate_);
    diverged_ = "the note " + std::to_string(static_cast<int>(play.key)) + " on channel " +
                std::to_string(play.channel) + when.data() +
                divergence_text(first->voice.voice(), jobs_[first->job].voice + 1, *first->diverged,
                                sample_rate_, play.start);
    throw RenderDiverged(*diverged_);
}

// Renders the voice's part of its next chunk into that chunk's slot: the
// samples of the chunk from the voice's start (or the chunk's) to its end (or
// the chunk's), at the slot's matching place.
void SongStream::render_voice_chunk(Sounding& s) {
    const std::span<double> part = chunk_part(s);
    if (s.places.empty()) {
        s.voice.render(part);
    } else {
        const auto at = static_cast<std::size_t>(part.data() - s.chunks.data());
        s.voice.render(part, std::span(s.places).subspan(at, part.size()));
    }
}

void SongStream::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Sounding* s = nullptr;
        available_.wait(lock, [&] { return stopping_ || (s = take_voice()) != nullptr; });
        if (stopping_) return;
        render_taken(lock, *s);
        rendered_.notify_one();
    }
}

void SongStream::next_chunk() {
    const std::int64_t first = mixed_;
    const std::int64_t last = std::min<std::int64_t>(first + chunk, length_);
    const std::int64_t index = first / chunk;
    std::unique_lock lock(mutex_);
    begin_voices();
    available_.notify_all();
    // This thread renders too until every voice of the chunk has its part.
    const auto due = [&] {
        return std::all_of(sounding_.begin(), sounding_.end(),
                           [&](const auto& s) { return s->start >= last || s->next > index; });
    };
    while (!due()) {
        if (Sounding* s = take_voice()) {
            render_taken(lock, *s);
        } else {
            rendered_.wait(lock);
        }
    }
    refuse_diverged(last);
    // No thread writes this chunk's slots until the mix moves past it.
    const auto size = static_cast<std::size_t>(last - first);
    const std::span<double> mix = std::span(mix_).first(size);
    const std::span<double> right = std::span(mix_right_).first(stereo_ ? size : 0);
    std::fill(mix.begin(), mix.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    for (const std::unique_ptr<Sounding>& s : sounding_) {
        if (s->start >= last) continue;
        const std::int64_t from = std::max(first, s->start);
        const std::int64_t to = std::min(last, s->end);
        if (to <= from) continue;
        const auto at = static_cast<std::size_t>((index % ahead) * chunk + (from - first));
        const auto count = static_cast<std::size_t>(to - from);
        const std::span<const double> part = std::span(s->chunks).subspan(at, count);
        if (!stereo_) {
            mix_voice(mix, part, static_cast<std::size_t>(from - first));
        } else if (!s->places.empty()) {
            mix_voice_panned(mix, right, part, std::span(s->places).subspan(at, count),
                             static_cast<std::size_t>(from - first));
        } else {
            mix_panned(mix, right, part, static_cast<std::size_t>(from - first),
                       jobs_[s->job].play->pan, from - s->start);
        }
    }
    if (!detail::all_finite(mix) || !detail::all_finite(right)) {
        const std::size_t in_right = right.empty() ? mix.size() : detail::first_not_finite(right);
        const std::size_t at = std::min(detail::first_not_finite(mix), in_right);
        diverged_ = mix_divergence_text(first + static_cast<std::int64_t>(at), sample_rate_);
        throw RenderDiverged(*diverged_);
    }
    std::erase_if(sounding_, [&](const std::unique_ptr<Sounding>& s) { return s->end <= last; });
    mixed_ = last;
    begin_voices();
    lock.unlock();
    available_.notify_all();
    if (fade_) {
        edge_fade_segment(mix, sample_rate_, first, length_);
        if (stereo_) edge_fade_segment(right, sample_rate_, first, length_);
    }
    ready_ = size;
    read_ = 0;
}

std::size_t SongStream::render(std::span<double> out) {
    if (stereo_) return 0;
    return render_frames(out, {});
}

std::size_t SongStream::render(std::span<double> left, std::span<double> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    return render_frames(left.first(frames), right.first(frames));
}

// Copies the mixed chunks out: `right` empty for the mono mix alone; the
// right channel is the mono mix when the stream is mono.
std::size_t SongStream::render_frames(std::span<double> left, std::span<double> right) {
    if (diverged_) throw RenderDiverged(*diverged_);
    std::size_t written = 0;
    const std::vector<double>& second = stereo_ ? mix_right_ : mix_;
    while (written < left.size()) {
        if (read_ == ready_) {
            if (mixed_ >= length_) break;
            next_chunk();
        }
        const std::size_t n = std::min(ready_ - read_, left.size() - written);
        const auto from = static_cast<std::ptrdiff_t>(read_);
        const auto to = static_cast<std::ptrdiff_t>(written);
        std::copy_n(mix_.begin() + from, n, left.begin() + to);
        if (!right.empty()) std::copy_n(second.begin() + from, n, right.begin() + to);
        read_ += n;
        written += n;
    }
    position_ += static_cast<std::int64_t>(written);
    return written;
}

MonoSound render_song(std::span<const NotePlay> plays, const Patch& main, int threads) {
    SongStream stream(plays, main, threads);
    MonoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                    std::vector<double>(static_cast<std::size_t>(stream.length()))};
    stream.render(sound.samples);
    return sound;
}

StereoSound render_song_stereo(const SongPlan& plan, const Patch& main, int threads) {
    SongStream stream(plan.plays, main, threads, plan.length, true);
    const auto frames = static_cast<std::size_t>(stream.length());
    StereoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                      std::vector<double>(frames), std::vector<double>(frames)};
    stream.render(sound.left, sound.right);
    return sound;
}

Loudness loudness(std::span<const double> samples) {
    Loudness l;
    for (const double s : samples) {
        if (!std::isfinite(s)) {
            ++l.non_finite;
            continue;
        }
        l.peak = std::max(l.peak, std::fabs(s));
        if (s > 1.0 || s < -1.0) ++l.clipped;
    }
    return l;
}

void normalize(std::span<double> samples, double peak) {
    const double own = loudness(samples).peak;
    if (own == 0.0) return;
    const double scale = peak / own;
    // The clamp keeps the last bit of rounding from lifting a peak past `peak`.
    for (double& s : samples) {
        if (std::isfinite(s)) s = std::clamp(s * scale, -peak, peak);
    }
}

}  // namespace subsynth
