// A patch and a MIDI song rendered through the installed synthesiser alone:
// a plucked bass voice built in code, rendered as one sound into pluck.wav,
// then played through a MIDI file into song.wav, both written a block at a
// time as they are made.
//
//   synth_song [SONG.mid]      (default: examples/midi/piece.mid of the kit)
#include <cstdio>
#include <string>
#include <vector>

#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/patch.hpp"
#include "synth/song.hpp"
#include "wavio/stream.hpp"

namespace {

// A band-limited sawtooth through a resonant low-pass that snaps shut.
subsynth::Patch pluck() {
    subsynth::Voice voice;
    voice.oscillator.wave = subsynth::Wave::bandlimited_sawtooth;
    voice.oscillator.frequency.base = 110.0;
    subsynth::Filter lowpass;
    lowpass.shape = {subsynth::BiquadDesign::lowpass, 4.0, 0.0};
    lowpass.frequency = {150.0, 2500.0, true};
    lowpass.envelope = {{0.0}, {0.15}, 0.0, {0.1}, std::nullopt};
    voice.filter = lowpass;
    voice.envelope = subsynth::Envelope{{0.005}, {0.4}, 0.5, {0.2}, subsynth::Time{0.6}};
    voice.gain = 0.2;
    return {44100, {1.0}, true, {voice}};
}

// Writes whatever `stream` renders, `frames` in all, as 16-bit PCM mono.
template <class Stream>
bool write(Stream& stream, std::int64_t frames, int rate, const char* file) {
    subsynth::WavStreamWriter out;
    if (const auto status =
            out.open(file, subsynth::Encoding::pcm16, 1, rate, static_cast<std::uint64_t>(frames));
        !status.ok()) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, subsynth::describe(status).c_str());
        return false;
    }
    std::vector<double> block(4096);
    for (std::size_t n = stream.render(block); n > 0; n = stream.render(block)) {
        if (!out.write(std::span(block).first(n)).ok()) break;
    }
    if (const auto status = out.close(); !status.ok()) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, subsynth::describe(status).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string song_file = argc > 1 ? argv[1] : SUBSYNTH_EXAMPLE_SONG;
    const subsynth::Patch patch = pluck();
    if (const auto fault = subsynth::validate_patch(patch)) {
        std::fprintf(stderr, "%s %s\n", fault->key.c_str(), fault->message.c_str());
        return 2;
    }
    subsynth::PatchStream sound(patch);
    if (!write(sound, sound.length(), patch.sample_rate, "pluck.wav")) return 1;

    subsynth::MidiSong song;
    if (const subsynth::MidiStatus read = subsynth::read_midi_file(song_file, song); !read.ok()) {
        std::fprintf(stderr, "%s: byte %zu: %s\n", song_file.c_str(), read.offset,
                     read.what.c_str());
        return 1;
    }
    std::vector<subsynth::NotePlay> plays;
    if (const auto fault = subsynth::plan_song(song, {&patch, {}}, plays)) {
        std::fprintf(stderr, "%s: %s\n", song_file.c_str(), fault->c_str());
        return 1;
    }
    subsynth::SongStream performance(plays, patch, 4);
    return write(performance, performance.length(), patch.sample_rate, "song.wav") ? 0 : 1;
}
