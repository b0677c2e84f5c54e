// The live engine's MIDI messages: each decoded from its bytes, a note to the
// engine's notes, every other channel message through the channel's state
// (synth/channel.hpp), as a song's plan takes it, and what that state says
// acted on the channel's notes (synth/live.hpp).
#include <cstdint>

#include "synth/channel.hpp"
#include "synth/detail/live_parts.hpp"
#include "synth/live.hpp"

namespace subsynth {

// Decodes one channel message and carries it out on the engine's notes. Note messages go straight
// to note_on and note_off; controllers, program changes and pitch bends go through channel_event,
// which updates the channel's state and then acts on what that state reports as changed. The
// channel keeps a copy of each moved lane, and bend, wheel and pan are also pushed to the voices
// already sounding.
void LiveEngine::handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Keeps the later indexing in range: the channel comes out as 0 to 15 and both data bytes as 0
    // to 127.
    if (status < 0x80 || status >= 0xF0 || data1 > 127 || data2 > 127) return;
    const int channel = status & 0x0F;
    switch (status >> 4) {
    case 0x8: note_off(channel, data1); break;
    // A note-on with velocity 0 is a note-off in MIDI.
    case 0x9: data2 == 0 ? note_off(channel, data1) : note_on(channel, data1, data2); break;
    case 0xB: channel_event(channel, MidiEventKind::control_change, data1, data2); break;
    case 0xC: channel_event(channel, MidiEventKind::program_change, data1, 0); break;
    // Least significant 7 bits first.
    case 0xE:
        // The 14-bit value is centred on 0: data bytes 0 and 64 give 8192 - 8192 = 0, and the
        // range is -8192 to 8191.
        channel_event(channel, MidiEventKind::pitch_bend, 0, ((data2 << 7) | data1) - 8192);
        break;
    default: break;
    }
}

void LiveEngine::channel_event(int channel, MidiEventKind kind, int number, int value) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    const ChannelChange change = c.state.apply(kind, number, value);
    const auto each = [&](auto&& act) {
        for (Slot* slot : active_) {
            if (slot->channel == channel) act(*slot);
        }
    };
    if (change.program) {
        // A program without a patch has a null bank, and the channel then falls back to its own.
        Bank* program = current_->program[static_cast<std::size_t>(*change.program)];
        c.bank = program != nullptr ? program : c.own;
    }
    if (change.moved(Lane::bend)) {
        c.bend = c.state.lane(Lane::bend);
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_bend(c.bend);
        });
    }
    if (change.moved(Lane::wheel)) {
        c.wheel = c.state.lane(Lane::wheel);
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_wheel(c.wheel);
        });
    }
    // Unlike the other lanes, the level is stored on the channel and not sent to the voices.
    if (change.moved(Lane::level)) c.level = c.state.lane(Lane::level);
    if (change.moved(Lane::pan)) {
        c.pan = c.state.lane(Lane::pan);
        const PanGains gains = pan_gains(c.pan);
        c.pan_left = gains.left;
        c.pan_right = gains.right;
        each([&](Slot& slot) {
            for (VoiceStream& voice : slot.sounding()) voice.set_pan(c.pan);
        });
    }
    if (change.pedal == false) {
        // The notes the pedal held are let go.
        each([&](Slot& slot) {
            if (slot.held_by_pedal == 0) return;
            // The mask is copied before the marks are cleared, since let_go needs to know which
            // notes were held.
            const auto held = static_cast<std::uint16_t>(slot.held_by_pedal);
            slot.pedaled.fill(0);
            slot.held_by_pedal = 0;
            let_go(slot, held);
        });
    }
    if (change.sound_off) {
        each([&](Slot& slot) {
            if (!slot.cut) cut(slot);
        });
    }
    if (change.notes_off) {
        each([&](Slot& slot) {
            // A slot with no open note is skipped, so it is not released a second time.
            if (slot.open == 0) return;
            slot.down.fill(0);
            slot.pedaled.fill(0);
            slot.held_by_pedal = 0;
            slot.open = 0;
            release(slot);
        });
    }
}

}  // namespace subsynth
