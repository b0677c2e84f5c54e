// The live engine: see synth/live.hpp.
#include "synth/live.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "synth/detail/channel_laws.hpp"
#include "synth/detail/note_rules.hpp"
#include "synth/detail/pan_mix.hpp"

namespace subsynth {
namespace {

// A live voice is made for this many samples, its end set when its key is let go.
constexpr int live_length = INT_MAX;

using detail::voice_frequency;

using detail::bend_factor;
using detail::level_factor;

}  // namespace

std::optional<Patch> patch_at_rate(const Patch& patch, int sample_rate, std::string& error) {
    Patch moved = patch;
    moved.sample_rate = sample_rate;
    if (const auto fault = validate_patch(moved)) {
        error = fault->key + ": " + fault->message;
        return std::nullopt;
    }
    return moved;
}

// One patch, ready: a voice started at every key it can play, and the places
// its notes sound in.
struct LiveEngine::Bank {
    Patch patch;
    int tail = 0;
    int fade = 1;
    int limit = live_voice_cap;
    PreparedPatches* set = nullptr;
    // By key: the patch's voices started at that key; empty where it cannot play it.
    std::array<std::vector<VoiceStream>, 128> keys;
    // Mono and legato: the same voices able to glide, resting at their own
    // pitch as the plain voices until a note moves them (VoiceOverrides::glides).
    std::array<std::vector<VoiceStream>, 128> glides;
    std::vector<Slot> slots;
};

// A note sounding: its voices, made as copies of a key's, and when it ends.
struct LiveEngine::Slot {
    std::vector<VoiceStream> voices;
    std::vector<VoiceStream> glides;  // mono and legato
    bool gliding = false;             // `glides` sound, not `voices`
    bool busy = false;
    std::uint64_t order = 0;
    int channel = 0;
    int key = 0;
    std::int64_t start = 0;  // the engine's sample of the note-on
    // Its notes by key: down, and let go while the pedal holds them; its gate
    // is open while any is.
    std::array<std::uint16_t, 128> down{};
    std::array<std::uint16_t, 128> pedaled{};
    int open = 0;
    int held_by_pedal = 0;
    bool cut = false;
    int gate = live_length;  // samples from the start
    int length = live_length;
    const Bank* bank = nullptr;

    [[nodiscard]] std::span<VoiceStream> sounding() { return gliding ? glides : voices; }
};

struct PreparedPatches {
    int sample_rate = 0;
    std::vector<std::unique_ptr<LiveEngine::Bank>> banks;
    std::array<LiveEngine::Bank*, 16> channel{};   // by channel - 1
    std::array<LiveEngine::Bank*, 128> program{};  // by program; nullptr: none
    std::size_t places = 0;
    std::size_t sounding = 0;  // notes of its banks sounding; the callback's count
};

void PreparedPatchesDelete::operator()(PreparedPatches* set) const noexcept { delete set; }

Prepared LiveEngine::prepare(const LivePatches& patches, int sample_rate) {
    Prepared set(new PreparedPatches);
    set->sample_rate = sample_rate;
    const auto make = [&](const Patch& patch) {
        auto bank = std::make_unique<Bank>();
        bank->patch = patch;
        bank->set = set.get();
        bank->tail = static_cast<int>(std::min<std::int64_t>(detail::tail_of(patch), INT_MAX / 2));
        bank->fade = detail::cut_fade_samples(sample_rate);
        if (patch.play.voices > 0) bank->limit = patch.play.voices;
        const bool one_at_a_time = patch.play.mode != PlayMode::poly;
        const int glide = to_samples(patch.play.glide, sample_rate);
        for (int key = 0; key < 128; ++key) {
            const double frequency = detail::key_frequency(patch, key);
            if (detail::bad_pitch(patch, frequency)) continue;
            const auto k = static_cast<std::size_t>(key);
            for (std::size_t v = 0; v < patch.voices.size(); ++v) {
                VoiceOverrides overrides;
                overrides.frequency = voice_frequency(patch, v, frequency);
                overrides.gate = live_length;
                overrides.key = key;
                overrides.wheel = 0.0;
                overrides.bends = true;
                overrides.cut_fade = bank->fade;
                bank->keys[k].emplace_back(patch.voices[v], sample_rate, live_length, overrides);
                if (one_at_a_time) {
                    // Resting at its own pitch, as the plain voice, until a note moves it.
                    overrides.glides = true;
                    overrides.glide = glide;
                    bank->glides[k].emplace_back(patch.voices[v], sample_rate, live_length,
                                                 overrides);
                }
            }
        }
        // Every place holds copies of one key's voices, so that a note of any
        // key is copied into it without allocating.
        const auto model = std::find_if(bank->keys.begin(), bank->keys.end(),
                                        [](const auto& voices) { return !voices.empty(); });
        bank->slots.resize(static_cast<std::size_t>(bank->limit) + live_spare_voices);
        if (model != bank->keys.end()) {
            const auto k = static_cast<std::size_t>(model - bank->keys.begin());
            for (Slot& slot : bank->slots) {
                slot.voices = bank->keys[k];
                slot.glides = bank->glides[k];
            }
        }
        set->places += bank->slots.size();
        set->banks.push_back(std::move(bank));
        return set->banks.back().get();
    };
    Bank* main = make(patches.main);
    for (std::size_t c = 0; c < 16; ++c) {
        set->channel[c] = patches.channel[c] ? make(*patches.channel[c]) : main;
    }
    for (std::size_t p = 0; p < 128; ++p) {
        if (patches.program[p]) set->program[p] = make(*patches.program[p]);
    }
    return set;
}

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

bool LiveEngine::offer(Prepared patches) {
    if (!patches || patches->sample_rate != sample_rate_) return false;
    PreparedPatchesDelete{}(offered_.exchange(patches.release(), std::memory_order_acq_rel));
    return true;
}

std::size_t LiveEngine::reclaim() {
    std::size_t freed = 0;
    for (std::atomic<PreparedPatches*>& slot : returned_) {
        if (PreparedPatches* set = slot.exchange(nullptr, std::memory_order_acq_rel)) {
            PreparedPatchesDelete{}(set);
            ++freed;
        }
    }
    return freed;
}

void LiveEngine::hand_back() {
    for (PreparedPatches*& set : retiring_) {
        if (set == nullptr || set->sounding > 0) continue;
        // Only this thread fills a slot, and the other only empties one: a
        // slot seen empty stays so until it is filled here.
        for (std::atomic<PreparedPatches*>& slot : returned_) {
            if (slot.load(std::memory_order_acquire) == nullptr) {
                slot.store(set, std::memory_order_release);
                set = nullptr;
                break;
            }
        }
    }
}

bool LiveEngine::take_offer() {
    hand_back();
    if (offered_.load(std::memory_order_acquire) == nullptr) return false;
    const auto place = std::find(retiring_.begin(), retiring_.end(), nullptr);
    if (place == retiring_.end()) return false;
    PreparedPatches* next = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return false;
    *place = current_.release();
    current_.reset(next);
    for (std::size_t n = 0; n < 16; ++n) {
        Channel& c = channels_[n];
        c.own = next->channel[n];
        Bank* program =
            c.program >= 0 ? next->program[static_cast<std::size_t>(c.program)] : nullptr;
        c.bank = program != nullptr ? program : c.own;
        c.mode_chosen = false;
    }
    taken_.fetch_add(1, std::memory_order_relaxed);
    hand_back();
    return true;
}

void LiveEngine::handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (status < 0x80 || status >= 0xF0 || data1 > 127 || data2 > 127) return;
    const int channel = status & 0x0F;
    switch (status >> 4) {
    case 0x8: note_off(channel, data1); break;
    case 0x9: data2 == 0 ? note_off(channel, data1) : note_on(channel, data1, data2); break;
    case 0xB: controller(channel, data1, data2); break;
    case 0xC: {
        Channel& c = channels_[static_cast<std::size_t>(channel)];
        c.program = data1;
        Bank* program = current_->program[data1];
        c.bank = program != nullptr ? program : c.own;
        break;
    }
    case 0xE: {
        Channel& c = channels_[static_cast<std::size_t>(channel)];
        c.bend_value = ((data2 << 7) | data1) - 8192;
        c.bend = bend_factor(c.bend_value, c.bend_range);
        for (Slot* slot : active_) {
            if (slot->channel != channel) continue;
            for (VoiceStream& voice : slot->sounding()) voice.set_bend(c.bend);
        }
        break;
    }
    default: break;
    }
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
    if (channels_[static_cast<std::size_t>(channel)].pedal) {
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

void LiveEngine::controller(int channel, int number, int value) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    const auto each = [&](auto&& act) {
        for (Slot* slot : active_) {
            if (slot->channel == channel) act(*slot);
        }
    };
    const auto pedal = [&](bool down) {
        if (down == c.pedal) return;
        c.pedal = down;
        if (down) return;
        each([&](Slot& slot) {
            if (slot.held_by_pedal == 0) return;
            const auto held = static_cast<std::uint16_t>(slot.held_by_pedal);
            slot.pedaled.fill(0);
            slot.held_by_pedal = 0;
            let_go(slot, held);
        });
    };
    const auto set_wheel = [&](double wheel) {
        c.wheel = wheel;
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_wheel(wheel);
        });
    };
    const auto set_bend = [&] {
        c.bend = bend_factor(c.bend_value, c.bend_range);
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_bend(c.bend);
        });
    };
    switch (number) {
    case 1: set_wheel(value / 127.0); break;
    case 6:
        if (c.rpn_msb == 0 && c.rpn_lsb == 0) {
            c.bend_range = value * 100 + c.bend_range % 100;
            set_bend();
        }
        break;
    case 38:
        if (c.rpn_msb == 0 && c.rpn_lsb == 0) {
            c.bend_range = c.bend_range / 100 * 100 + std::min(value, 99);
            set_bend();
        }
        break;
    case 7:
    case 11:
        (number == 7 ? c.volume : c.expression) = value;
        c.level_sent = true;
        c.level = level_factor(c.volume, c.expression);
        break;
    case 10: {
        c.pan = detail::pan_position(value);
        const PanGains gains = pan_gains(c.pan);
        c.pan_left = gains.left;
        c.pan_right = gains.right;
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_pan(c.pan);
        });
        break;
    }
    case 64: pedal(value >= 64); break;
    case 100: c.rpn_lsb = value; break;
    case 101: c.rpn_msb = value; break;
    case 120:
        each([&](Slot& slot) {
            if (!slot.cut) cut(slot);
        });
        break;
    case 121:
        c.expression = 127;
        if (c.level_sent) c.level = level_factor(c.volume, c.expression);
        set_wheel(0.0);
        c.bend_value = 0;
        set_bend();
        pedal(false);
        break;
    case 123:
        each([&](Slot& slot) {
            if (slot.open == 0) return;
            slot.down.fill(0);
            slot.pedaled.fill(0);
            slot.held_by_pedal = 0;
            slot.open = 0;
            release(slot);
        });
        break;
    default: break;
    }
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
