// The voice modes and the cap of a song's plan: see synth/detail/voice_limits.hpp.
#include "synth/detail/voice_limits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "synth/detail/note_rules.hpp"

namespace subsynth::detail {

void cut(NotePlay& play, std::int64_t at, int fade) {
    const auto from = static_cast<int>(std::max<std::int64_t>(at - play.start, 0));
    play.length = std::min(play.length, from + fade);
    play.gate = std::min(play.gate, play.length);
    play.cut = play.cut ? std::min(*play.cut, from) : from;
}

namespace {

// A fade ended at song sample `at`, after its cut: the voice stops there.
void end_at(NotePlay& play, std::int64_t at) {
    play.length = static_cast<int>(std::min<std::int64_t>(play.length, at - play.start));
    play.gate = std::min(play.gate, play.length);
}

// Removes the plays marked gone, keeping the others' order.
void compact(std::vector<NotePlay>& plays, const std::vector<bool>& gone) {
    std::size_t kept = 0;
    for (std::size_t n = 0; n < plays.size(); ++n) {
        if (gone[n]) continue;
        if (kept != n) plays[kept] = std::move(plays[n]);
        ++kept;
    }
    if (kept == plays.size()) return;
    plays.resize(kept);
    plays.shrink_to_fit();
}

// The notes of a channel, or of the whole song, struck in the song's order
// and held to `limit` sounding at once and `limit` fading beside them. Every
// set is ordered by a song sample and then by the note's place in the song,
// so that of two at one sample the earlier note comes first.
class Places {
public:
    Places(std::vector<NotePlay>& plays, std::size_t limit, int fade, std::vector<bool>& gone)
        : plays_(plays), limit_(limit), fade_(fade), gone_(gone) {}

    // Note `n`, struck at its start: the place of a note stolen when `limit`
    // sound, then the note sounding (and fading from a cut it already has).
    void strike(std::size_t n) {
        const std::int64_t now = plays_[n].start;
        settle(now);
        if (order_.size() >= limit_) {
            // The only two the rule can choose: the oldest and the note whose
            // gate ended first, oldest first.
            std::array<std::size_t, 2> candidates{*order_.begin(), gates_.begin()->second};
            std::sort(candidates.begin(), candidates.end());
            const std::size_t victim = *steal_victim(
                candidates.begin(), candidates.end(), now, [](std::size_t) { return true; },
                [&](std::size_t s) { return gate_end(s); });
            steal(victim, now);
        }
        add_sounding(n);
    }

    Steals steals;

private:
    using Key = std::pair<std::int64_t, std::size_t>;  // a song sample and a note

    [[nodiscard]] std::int64_t end(std::size_t n) const {
        return std::int64_t{plays_[n].start} + plays_[n].length;
    }
    [[nodiscard]] std::int64_t gate_end(std::size_t n) const {
        return std::int64_t{plays_[n].start} + plays_[n].gate;
    }
    [[nodiscard]] std::int64_t cut_at(std::size_t n) const {
        return std::int64_t{plays_[n].start} + *plays_[n].cut;
    }

    void add_sounding(std::size_t n) {
        order_.insert(n);
        gates_.insert({gate_end(n), n});
        ends_.insert({end(n), n});
        if (plays_[n].cut) cuts_.insert({cut_at(n), n});
    }
    void remove_sounding(std::size_t n) {
        order_.erase(n);
        gates_.erase({gate_end(n), n});
        ends_.erase({end(n), n});
        if (plays_[n].cut) cuts_.erase({cut_at(n), n});
    }
    void add_fading(std::size_t n) {
        fade_ends_.insert({end(n), n});
        fade_cuts_.insert({cut_at(n), n});
    }
    void remove_fading(std::size_t n) {
        fade_ends_.erase({end(n), n});
        fade_cuts_.erase({cut_at(n), n});
    }

    // The notes as they stand at sample `now`: those whose cut has come
    // fading, those whose end has come gone.
    void settle(std::int64_t now) {
        while (!cuts_.empty() && cuts_.begin()->first <= now) {
            const std::size_t n = cuts_.begin()->second;
            remove_sounding(n);
            add_fading(n);
        }
        while (!ends_.empty() && ends_.begin()->first <= now)
            remove_sounding(ends_.begin()->second);
        while (!fade_ends_.empty() && fade_ends_.begin()->first <= now) {
            remove_fading(fade_ends_.begin()->second);
        }
        hold_fades(now);
    }

    // Beyond `limit` fades, the one cut longest ago ends at `now`.
    void hold_fades(std::int64_t now) {
        while (fade_cuts_.size() > limit_) {
            const std::size_t n = fade_cuts_.begin()->second;
            remove_fading(n);
            end_at(plays_[n], now);
        }
    }

    // A note stolen at `now`: it fades out, or never sounds when struck there.
    void steal(std::size_t n, std::int64_t now) {
        remove_sounding(n);
        if (plays_[n].start == now) {
            gone_[n] = true;
            ++steals.dropped;
            return;
        }
        cut(plays_[n], now, fade_);
        ++steals.stolen;
        add_fading(n);
        hold_fades(now);
    }

    std::vector<NotePlay>& plays_;
    std::size_t limit_;
    int fade_;
    std::vector<bool>& gone_;
    std::set<std::size_t> order_;  // the notes sounding, by their place in the song
    std::set<Key> gates_;          // the same by their gate's end
    std::set<Key> ends_;           // the same by their end
    std::set<Key> cuts_;           // those of them with a cut to come, by its sample
    std::set<Key> fade_ends_;      // the notes fading, by their end
    std::set<Key> fade_cuts_;      // the same by their cut's sample
};

// Mono and legato: one voice at a time on the channel, and one fade beside it.
void one_at_a_time(std::vector<NotePlay>& plays, const std::vector<std::size_t>& notes, bool legato,
                   int fade, std::vector<bool>& gone) {
    std::optional<std::size_t> voice;   // the play that sounds
    std::optional<std::size_t> fading;  // the play it replaced, fading out
    double last = 0.0;                  // the pitch the voice plays last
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
                gone[n] = true;
                continue;
            }
            if (std::int64_t{held.start} + held.length > note.start) {
                if (held.start == note.start) {
                    // Struck and replaced at one sample: the voice never sounds,
                    // and the note glides from where that voice would have.
                    gone[*voice] = true;
                    note.glide_from = held.glide_from;
                    voice = n;
                    last = note.frequency;
                    continue;
                }
                cut(held, note.start, fade);
                if (fading &&
                    std::int64_t{plays[*fading].start} + plays[*fading].length > note.start) {
                    end_at(plays[*fading], note.start);
                }
                fading = *voice;
            }
            note.glide_from = last;
        }
        voice = n;
        last = note.frequency;
    }
}

}  // namespace

void play_modes(std::vector<NotePlay>& plays) {
    // The notes of each channel and patch, in the song's order (start order).
    std::vector<std::vector<std::size_t>> channels(16);
    for (std::size_t n = 0; n < plays.size(); ++n) {
        channels[static_cast<std::size_t>(std::clamp(plays[n].channel, 1, 16) - 1)].push_back(n);
    }
    std::vector<bool> gone(plays.size(), false);
    for (const std::vector<std::size_t>& notes : channels) {
        if (notes.empty()) continue;
        const Patch& patch = *plays[notes.front()].patch;
        const Play& mode = patch.play;
        const int fade = cut_fade_samples(patch.sample_rate);
        if (mode.mode == PlayMode::poly) {
            if (mode.voices <= 0) continue;
            Places places(plays, static_cast<std::size_t>(mode.voices), fade, gone);
            for (const std::size_t n : notes) places.strike(n);
        } else {
            one_at_a_time(plays, notes, mode.mode == PlayMode::legato, fade, gone);
        }
    }
    compact(plays, gone);
}

Steals cap_voices(std::vector<NotePlay>& plays, std::size_t cap, int fade) {
    std::vector<bool> gone(plays.size(), false);
    Places places(plays, cap, fade, gone);
    for (std::size_t n = 0; n < plays.size(); ++n) places.strike(n);
    compact(plays, gone);
    return places.steals;
}

}  // namespace subsynth::detail
