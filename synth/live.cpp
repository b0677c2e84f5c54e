// The live engine: see synth/live.hpp.
#include "synth/live.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "synth/detail/channel_laws.hpp"
#include "synth/song.hpp"

namespace subsynth {
namespace {

// A live voice is made for this many samples, its end set when its key is let go.
constexpr int live_length = INT_MAX;

// The samples after the gate until exp(-5 n / release) falls to 2^-16, as a song's.
int tail_of(const Patch& patch) {
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        if (!voice.envelope) continue;
        const double release = to_samples(voice.envelope->release, patch.sample_rate);
        tail = std::max(tail, static_cast<std::int64_t>(std::ceil(release * per_release)));
    }
    return static_cast<int>(std::min<std::int64_t>(tail, INT_MAX / 2));
}

// The frequency voice v plays for a note whose first voice plays `first`.
double voice_frequency(const Patch& patch, std::size_t v, double first) {
    if (v == 0) return first;
    const double ratio = first / patch.voices[0].oscillator.frequency.base;
    return patch.voices[v].oscillator.frequency.base * ratio;
}

// Every voice's pitch, both ends of a sweep, strictly between 0 and Nyquist.
bool playable(const Patch& patch, double first) {
    const double nyquist = patch.sample_rate / 2.0;
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        const Control& pitch = patch.voices[v].oscillator.frequency;
        const double f = voice_frequency(patch, v, first);
        const double swept_end = pitch.swept ? f + pitch.depth * (f / pitch.base) : f;
        if (!(f > 0.0 && f < nyquist && swept_end > 0.0 && swept_end < nyquist)) return false;
    }
    return true;
}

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
    // By key: the patch's voices started at that key; empty where it cannot play it.
    std::array<std::vector<VoiceStream>, 128> keys;
    std::vector<Slot> slots;
};

// A note sounding: its voices, made as copies of a key's, and when it ends.
struct LiveEngine::Slot {
    std::vector<VoiceStream> voices;
    bool busy = false;
    std::uint64_t order = 0;
    int channel = 0;
    int key = 0;
    std::int64_t start = 0;  // the engine's sample of the note-on
    bool held = false;       // the key is down
    bool pedal = false;      // let go while the pedal holds it
    bool cut = false;
    int gate = live_length;  // samples from the start
    int length = live_length;
    const Bank* bank = nullptr;
};

LiveEngine::LiveEngine(const LivePatches& patches, int sample_rate)
    : sample_rate_(sample_rate), mix_(VoiceStream::run), voice_(VoiceStream::run) {
    const auto make = [&](const Patch& patch) {
        auto bank = std::make_unique<Bank>();
        bank->patch = patch;
        bank->tail = tail_of(patch);
        bank->fade = std::max(1, static_cast<int>(std::ceil(cut_fade_seconds * sample_rate)));
        if (patch.play.voices > 0) bank->limit = patch.play.voices;
        for (int key = 0; key < 128; ++key) {
            const double frequency = patch.tuning * std::pow(2.0, (key - 69) / 12.0);
            if (!playable(patch, frequency)) continue;
            for (std::size_t v = 0; v < patch.voices.size(); ++v) {
                VoiceOverrides overrides;
                overrides.frequency = voice_frequency(patch, v, frequency);
                overrides.gate = live_length;
                overrides.key = key;
                overrides.wheel = 0.0;
                overrides.bends = true;
                bank->keys[static_cast<std::size_t>(key)].emplace_back(patch.voices[v], sample_rate,
                                                                       live_length, overrides);
            }
        }
        // Every place holds copies of one key's voices, so that a note of any
        // key is copied into it without allocating.
        const auto model = std::find_if(bank->keys.begin(), bank->keys.end(),
                                        [](const auto& voices) { return !voices.empty(); });
        bank->slots.resize(static_cast<std::size_t>(bank->limit) + live_spare_voices);
        if (model != bank->keys.end()) {
            for (Slot& slot : bank->slots) slot.voices = *model;
        }
        banks_.push_back(std::move(bank));
        return banks_.back().get();
    };
    Bank* main = make(patches.main);
    for (std::size_t c = 0; c < 16; ++c) {
        channels_[c].own = patches.channel[c] ? make(*patches.channel[c]) : main;
        channels_[c].bank = channels_[c].own;
    }
    for (std::size_t p = 0; p < 128; ++p) {
        if (patches.program[p]) programs_[p] = make(*patches.program[p]);
    }
    std::size_t places = 0;
    for (const auto& bank : banks_) places += bank->slots.size();
    active_.reserve(places);
}

LiveEngine::~LiveEngine() = default;

void LiveEngine::handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (status < 0x80 || status >= 0xF0 || data1 > 127 || data2 > 127) return;
    const int channel = status & 0x0F;
    switch (status >> 4) {
    case 0x8: note_off(channel, data1); break;
    case 0x9: data2 == 0 ? note_off(channel, data1) : note_on(channel, data1, data2); break;
    case 0xB: controller(channel, data1, data2); break;
    case 0xC: {
        Channel& c = channels_[static_cast<std::size_t>(channel)];
        c.bank = programs_[data1] != nullptr ? programs_[data1] : c.own;
        break;
    }
    case 0xE: {
        Channel& c = channels_[static_cast<std::size_t>(channel)];
        c.bend_value = ((data2 << 7) | data1) - 8192;
        c.bend = bend_factor(c.bend_value, c.bend_range);
        for (Slot* slot : active_) {
            if (slot->channel != channel) continue;
            for (VoiceStream& voice : slot->voices) voice.set_bend(c.bend);
        }
        break;
    }
    default: break;
    }
}

void LiveEngine::note_on(int channel, int key, int velocity) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    Bank& bank = *c.bank;
    const std::vector<VoiceStream>& model = bank.keys[static_cast<std::size_t>(key)];
    if (model.empty()) return;
    // The same key held by the pedal: its gate ends at this strike.
    for (Slot* slot : active_) {
        if (slot->channel == channel && slot->key == key && slot->pedal) {
            slot->pedal = false;
            release(*slot);
        }
    }
    // The channel at its limit: the note released longest ago, else the oldest, fades out.
    int count = 0;
    Slot* released = nullptr;
    Slot* oldest = nullptr;
    for (Slot* slot : active_) {
        if (slot->channel != channel || slot->cut) continue;
        ++count;
        if (oldest == nullptr) oldest = slot;
        if (slot->gate != live_length && slot->start + slot->gate <= now_ &&
            (released == nullptr || slot->start + slot->gate < released->start + released->gate)) {
            released = slot;
        }
    }
    if (count >= bank.limit) cut(released != nullptr ? *released : *oldest);

    const auto free =
        std::find_if(bank.slots.begin(), bank.slots.end(), [](const Slot& s) { return !s.busy; });
    if (free == bank.slots.end()) {
        ++dropped_;
        return;
    }
    Slot& slot = *free;
    const double v = velocity / 127.0;
    const double curve = bank.patch.play.velocity_curve;
    const double level = curve == 1.0 ? v : std::pow(v, curve);
    for (std::size_t n = 0; n < slot.voices.size(); ++n) {
        slot.voices[n] = model[n];
        slot.voices[n].set_note(level, v);
        slot.voices[n].set_wheel(c.wheel);
        slot.voices[n].set_bend(c.bend);
    }
    slot.busy = true;
    slot.order = next_order_++;
    slot.channel = channel;
    slot.key = key;
    slot.start = now_;
    slot.held = true;
    slot.pedal = false;
    slot.cut = false;
    slot.gate = live_length;
    slot.length = live_length;
    slot.bank = &bank;
    active_.push_back(&slot);
}

void LiveEngine::note_off(int channel, int key) {
    Slot* oldest = nullptr;
    for (Slot* slot : active_) {
        if (slot->channel == channel && slot->key == key && slot->held) {
            oldest = slot;
            break;
        }
    }
    if (oldest == nullptr) return;
    oldest->held = false;
    if (channels_[static_cast<std::size_t>(channel)].pedal) {
        oldest->pedal = true;
        return;
    }
    if (oldest->start == now_) {
        // Let go at the sample it was struck: a gate of 0 sounds nothing.
        oldest->busy = false;
        std::erase(active_, oldest);
        return;
    }
    release(*oldest);
}

void LiveEngine::release(Slot& slot) {
    const auto gate = static_cast<int>(std::min<std::int64_t>(now_ - slot.start, live_length));
    slot.length =
        static_cast<int>(std::min<std::int64_t>(slot.length, std::int64_t{gate} + slot.bank->tail));
    slot.gate = std::min(gate, slot.length);
    for (VoiceStream& voice : slot.voices) voice.release(slot.gate, slot.length);
}

void LiveEngine::cut(Slot& slot) {
    const auto at = static_cast<int>(std::min<std::int64_t>(now_ - slot.start, live_length));
    slot.cut = true;
    slot.length =
        static_cast<int>(std::min<std::int64_t>(slot.length, std::int64_t{at} + slot.bank->fade));
    slot.gate = std::min(slot.gate, slot.length);
    for (VoiceStream& voice : slot.voices) {
        voice.release(slot.gate, slot.length);
        voice.cut(at, slot.bank->fade);
    }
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
            if (!slot.pedal) return;
            slot.pedal = false;
            release(slot);
        });
    };
    const auto set_wheel = [&](double wheel) {
        c.wheel = wheel;
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.voices) voice.set_wheel(wheel);
        });
    };
    const auto set_bend = [&] {
        c.bend = bend_factor(c.bend_value, c.bend_range);
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.voices) voice.set_bend(c.bend);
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
            if (!slot.held && !slot.pedal) return;
            slot.held = false;
            slot.pedal = false;
            release(slot);
        });
        break;
    default: break;
    }
}

void LiveEngine::render(std::span<float> out) {
    // The thread that plays keeps no values for later voices: a memo would
    // allocate its blocks here.
    keep_values_on_this_thread(false);
    for (std::size_t done = 0; done < out.size(); done += mix_.size()) {
        const std::size_t count = std::min(mix_.size(), out.size() - done);
        const std::span<double> mix = std::span(mix_).first(count);
        render_chunk(mix);
        for (std::size_t n = 0; n < count; ++n) {
            out[done + n] = static_cast<float>(mix[n]);
        }
        now_ += static_cast<std::int64_t>(count);
    }
}

void LiveEngine::render_chunk(std::span<double> mix) {
    std::fill(mix.begin(), mix.end(), 0.0);
    for (Slot* slot : active_) {
        const double gain = channels_[static_cast<std::size_t>(slot->channel)].level;
        for (VoiceStream& voice : slot->voices) {
            const auto left = std::clamp<std::int64_t>(voice.length() - voice.position(), 0,
                                                       static_cast<std::int64_t>(mix.size()));
            const std::span<double> y = std::span(voice_).first(static_cast<std::size_t>(left));
            voice.render(y);
            if (gain != 1.0) {
                for (double& value : y) value = gain * value;
            }
            for (std::size_t n = 0; n < y.size(); ++n) mix[n] = y[n] + mix[n];
        }
    }
    // A note ends when its last voice has: its place is free again.
    std::erase_if(active_, [&](Slot* slot) {
        const std::int64_t end = slot->start + slot->length;
        const bool over = end <= now_ + static_cast<std::int64_t>(mix.size());
        if (over) slot->busy = false;
        return over;
    });
}

}  // namespace subsynth
