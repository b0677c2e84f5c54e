// The live engine's notes and its mix: see synth/live.hpp. Its MIDI
// messages are decoded in synth/live_midi.cpp, its sets of patches made ready
// and swapped in synth/live_swap.cpp.
#include "synth/live.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "synth/detail/live_parts.hpp"
#include "synth/detail/note_rules.hpp"
#include "synth/detail/pan_mix.hpp"

namespace subsynth {

using detail::voice_frequency;

LiveEngine::LiveEngine(const LivePatches& patches, int sample_rate)
    : LiveEngine(prepare(patches, sample_rate), sample_rate) {}

LiveEngine::LiveEngine(Prepared patches, int sample_rate)
    : sample_rate_(sample_rate),
      current_(std::move(patches)),
      mix_(VoiceStream::run),
      mix_right_(VoiceStream::run),
      voice_(VoiceStream::run),
      place_(VoiceStream::run) {
    for (std::size_t c = 0; c < 16; ++c) {
        channels_[c].own = current_->channel[c];
        channels_[c].bank = channels_[c].own;
    }
    // The notes of the sets taken later, and of those waiting, have places
    // here too; a note past them all is dropped.
    const std::size_t places = current_->places * (1 + live_retired_sets);
    active_.reserve(std::max<std::size_t>(places, 16 * (live_voice_cap + live_spare_voices)));
}

LiveEngine::~LiveEngine() {
    const PreparedPatchesDelete free;
    free(offered_.exchange(nullptr));
    for (PreparedPatches* set : retiring_) free(set);
    for (std::atomic<PreparedPatches*>& set : returned_) free(set.exchange(nullptr));
}

void LiveEngine::note_on(int channel, int key, int velocity) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    Bank& bank = *c.bank;
    const auto k = static_cast<std::size_t>(key);
    if (bank.keys[k].empty()) return;
    // The same key held by the pedal: its gate ends at this strike.
    for (Slot* slot : active_) {
        if (slot->channel == channel && slot->pedaled[k] > 0) {
            const std::uint16_t held = slot->pedaled[k];
            slot->pedaled[k] = 0;
            slot->held_by_pedal -= held;
            let_go(*slot, held);
        }
    }
    if (!c.mode_chosen) {
        c.mode = bank.patch.play.mode;
        c.limit = bank.limit;
        c.mode_chosen = true;
    }
    bool gliding = false;
    if (c.mode == PlayMode::poly) {
        // The channel at its limit: the note released longest ago, else the oldest, fades out.
        const auto sounds = [&](const Slot* slot) {
            return slot->channel == channel && !slot->cut;
        };
        const auto count = std::count_if(active_.begin(), active_.end(), sounds);
        if (count >= c.limit) {
            const auto gate_end = [](const Slot* slot) {
                return slot->gate != live_length ? slot->start + slot->gate : INT64_MAX;
            };
            cut(**detail::steal_victim(active_.begin(), active_.end(), now_, sounds, gate_end));
        }
    } else {
        if (one_at_a_time(c, key)) return;
        gliding = true;
    }

    const auto free =
        std::find_if(bank.slots.begin(), bank.slots.end(), [](const Slot& s) { return !s.busy; });
    if (free == bank.slots.end() || active_.size() == active_.capacity()) {
        ++dropped_;
        return;
    }
    start(*free, c, channel, key, velocity, gliding);
}

// Mono and legato before a note: a legato phrase that goes on takes the note
// (true); otherwise the channel's last voice is cut.
bool LiveEngine::one_at_a_time(Channel& c, int key) {
    Slot* last = c.last;
    if (c.mode == PlayMode::legato && last != nullptr && last->open > 0 && last->gliding) {
        // The phrase goes on: its pitch glides to the key, its gate open to the key's release.
        const Patch& patch = last->bank->patch;
        const double frequency = detail::key_frequency(patch, key);
        const std::span<VoiceStream> voices = last->sounding();
        for (std::size_t v = 0; v < voices.size(); ++v) {
            voices[v].glide_to(voice_frequency(patch, v, frequency));
        }
        ++last->down[static_cast<std::size_t>(key)];
        ++last->open;
        c.last_pitch = frequency;
        return true;
    }
    if (last != nullptr && !last->cut) cut(*last);
    return false;
}

void LiveEngine::start(Slot& slot, Channel& c, int channel, int key, int velocity, bool gliding) {
    const Bank& bank = *c.bank;
    const auto k = static_cast<std::size_t>(key);
    const double v = velocity / 127.0;
    const double level = detail::note_level(bank.patch, velocity);
    const double frequency = detail::key_frequency(bank.patch, key);
    // A mono voice glides from the channel's last pitch, the first note of a
    // channel from none; a legato phrase's first voice rests at its own. A
    // poly patch under a channel of another mode has no gliding voices.
    const bool from_last = gliding && c.struck && !bank.glides[k].empty();
    slot.gliding = !bank.glides[k].empty() && (c.mode == PlayMode::legato || from_last);
    const std::vector<VoiceStream>& model = slot.gliding ? bank.glides[k] : bank.keys[k];
    std::vector<VoiceStream>& voices = slot.gliding ? slot.glides : slot.voices;
    for (std::size_t n = 0; n < voices.size(); ++n) {
        voices[n] = model[n];
        voices[n].set_note(level, v);
        voices[n].set_wheel(c.wheel);
        voices[n].set_bend(c.bend);
        voices[n].set_pan(c.pan);
        if (from_last) voices[n].set_glide_from(voice_frequency(bank.patch, n, c.last_pitch));
    }
    slot.busy = true;
    slot.order = next_order_++;
    slot.channel = channel;
    slot.key = key;
    slot.start = now_;
    slot.down.fill(0);
    slot.pedaled.fill(0);
    slot.down[k] = 1;
    slot.open = 1;
    slot.held_by_pedal = 0;
    slot.cut = false;
    slot.gate = live_length;
    slot.length = live_length;
    slot.bank = &bank;
    ++bank.set->sounding;
    active_.push_back(&slot);
    c.last = &slot;
    c.struck = true;
    c.last_pitch = frequency;
}

void LiveEngine::note_off(int channel, int key) {
    const auto k = static_cast<std::size_t>(key);
    Slot* oldest = nullptr;
    for (Slot* slot : active_) {
        if (slot->channel == channel && slot->down[k] > 0) {
            oldest = slot;
            break;
        }
    }
    if (oldest == nullptr) return;
    --oldest->down[k];
    if (channels_[static_cast<std::size_t>(channel)].state.pedal) {
        ++oldest->pedaled[k];
        ++oldest->held_by_pedal;
        return;
    }
    if (oldest->open == 1 && oldest->start == now_) {
        // Let go at the sample it was struck: a gate of 0 sounds nothing.
        finish(*oldest);
        std::erase(active_, oldest);
        return;
    }
    let_go(*oldest, 1);
}

// `count` of the note's keys let go: its gate ends with the last.
void LiveEngine::let_go(Slot& slot, std::uint16_t count) {
    slot.open -= count;
    if (slot.open <= 0) {
        slot.open = 0;
        release(slot);
    }
}

void LiveEngine::release(Slot& slot) {
    const auto gate = static_cast<int>(std::min<std::int64_t>(now_ - slot.start, live_length));
    slot.length =
        static_cast<int>(std::min<std::int64_t>(slot.length, std::int64_t{gate} + slot.bank->tail));
    slot.gate = std::min(gate, slot.length);
    for (VoiceStream& voice : slot.sounding()) voice.release(slot.gate, slot.length);
}

void LiveEngine::cut(Slot& slot) {
    const auto at = static_cast<int>(std::min<std::int64_t>(now_ - slot.start, live_length));
    slot.cut = true;
    slot.length =
        static_cast<int>(std::min<std::int64_t>(slot.length, std::int64_t{at} + slot.bank->fade));
    slot.gate = std::min(slot.gate, slot.length);
    for (VoiceStream& voice : slot.sounding()) {
        voice.release(slot.gate, slot.length);
        voice.cut(at, slot.bank->fade);
    }
}

// A note's place free again, and its set's count of notes one less; the
// channel keeps no pointer to it, its set being freed once the count is 0.
void LiveEngine::finish(Slot& slot) {
    slot.busy = false;
    --slot.bank->set->sounding;
    Channel& c = channels_[static_cast<std::size_t>(slot.channel)];
    if (c.last == &slot) c.last = nullptr;
}

void LiveEngine::render(std::span<float> out) { render_frames(out, {}); }

void LiveEngine::render(std::span<float> left, std::span<float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    render_frames(left.first(frames), right.first(frames));
}

// Renders `left` frames: the mono mix alone when `right` is empty.
void LiveEngine::render_frames(std::span<float> left, std::span<float> right) {
    // The thread that plays keeps no values for later voices: a memo would
    // allocate its blocks here.
    keep_values_on_this_thread(false);
    const bool stereo = !right.empty();
    for (std::size_t done = 0; done < left.size(); done += mix_.size()) {
        const std::size_t count = std::min(mix_.size(), left.size() - done);
        const std::span<double> mix = std::span(mix_).first(count);
        const std::span<double> mix_right = std::span(mix_right_).first(stereo ? count : 0);
        render_chunk(mix, mix_right);
        for (std::size_t n = 0; n < count; ++n) {
            left[done + n] = static_cast<float>(mix[n]);
        }
        for (std::size_t n = 0; n < mix_right.size(); ++n) {
            right[done + n] = static_cast<float>(mix_right[n]);
        }
        now_ += static_cast<std::int64_t>(count);
    }
}

void LiveEngine::render_chunk(std::span<double> left, std::span<double> right) {
    std::fill(left.begin(), left.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    for (Slot* slot : active_) {
        const Channel& c = channels_[static_cast<std::size_t>(slot->channel)];
        for (VoiceStream& voice : slot->sounding()) {
            const auto part = std::clamp<std::int64_t>(voice.length() - voice.position(), 0,
                                                       static_cast<std::int64_t>(left.size()));
            const std::span<double> y = std::span(voice_).first(static_cast<std::size_t>(part));
            const bool placed = !right.empty() && voice.pans();
            const std::span<double> place = std::span(place_).first(placed ? y.size() : 0);
            if (placed) {
                voice.render(y, place);
            } else {
                voice.render(y);
            }
            // A voice whose samples stopped being finite numbers is silent
            // from that run on: nothing of it reaches the output.
            if (voice.diverged()) {
                std::fill(y.begin(), y.end(), 0.0);
            }
            if (c.level != 1.0) {
                for (double& value : y) value = c.level * value;
            }
            if (right.empty()) {
                mix_voice(left, y, 0);
            } else if (placed) {
                mix_voice_panned(left, right, y, place, 0);
            } else {
                detail::mix_at_factors(left, right, y, 0, c.pan_left, c.pan_right);
            }
        }
    }
    // A note ends when its last voice has: its place is free again.
    std::erase_if(active_, [&](Slot* slot) {
        const std::int64_t end = slot->start + slot->length;
        const bool over = end <= now_ + static_cast<std::int64_t>(left.size());
        if (over) finish(*slot);
        return over;
    });
}

}  // namespace subsynth
