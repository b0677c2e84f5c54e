// The voice benchmark: what a voice of every block costs against the first
// patches' voice, and a polyphonic song of such voices.
//
//   voice_bench --voices     renders 60 s of one voice at 440 Hz, each kind in
//                            turn, and prints the time per second of audio (the
//                            fastest of five) and each against the first
//   voice_bench --pan        renders 60 s of the first patches' voice with an
//                            LFO, mono and then with an LFO routed to pan, its
//                            place rendered and mixed into two channels: the
//                            time per second of audio (the fastest of five)
//   voice_bench --song N     renders a 60-second song of sixteen notes sounding
//                            at once, every note three oscillators through a
//                            ladder with a filter envelope, on N
//                            threads (0: every core): the fastest of three,
//                            times real time and peak memory
//
// Not a test: nothing here fails on a time.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "synth/engine.hpp"
#include "synth/song.hpp"

namespace subsynth::bench {
namespace {

constexpr double seconds = 60.0;
constexpr int rate = 44100;

Envelope envelope(double attack, double decay, double sustain, double release) {
    return {{attack}, {decay}, sustain, {release}, std::nullopt};
}

// The first patches' voice: a band-limited sawtooth through a resonant
// low-pass swept by its envelope.
Voice saw_voice() {
    Voice voice;
    voice.oscillator.wave = Wave::bandlimited_sawtooth;
    voice.oscillator.frequency.base = 440.0;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 3.0, 0.0};
    lowpass.frequency = {300.0, 2500.0, true};
    lowpass.envelope = envelope(0.01, 0.4, 0.3, 0.1);
    voice.filter = lowpass;
    voice.envelope = envelope(0.01, 0.3, 0.7, 0.05);
    voice.gain = 0.1;
    return voice;
}

// Three oscillators (two sawtooths a few cents apart, a square an octave
// down) through a driven ladder whose envelope opens it three octaves.
Voice ladder_voice() {
    Voice voice;
    voice.oscillator.wave = Wave::sawtooth;
    voice.oscillator.frequency.base = 440.0;
    Oscillator second;
    second.wave = Wave::sawtooth;
    second.cents = 7.0;
    second.level = 0.8;
    Oscillator third;
    third.wave = Wave::square;
    third.octave = -1;
    third.level = 0.6;
    voice.more = {second, third};
    Filter ladder;
    ladder.kind = FilterModel::ladder;
    ladder.frequency.base = 300.0;
    ladder.resonance = 0.5;
    ladder.drive = 1.5;
    ladder.amount = 3.0;
    ladder.envelope = envelope(0.01, 0.4, 0.3, 0.1);
    voice.filter = ladder;
    voice.envelope = envelope(0.01, 0.3, 0.7, 0.05);
    voice.gain = 0.1;
    return voice;
}

Patch patch_of(Voice voice) {
    Patch patch;
    patch.duration = {seconds};
    patch.voices = {std::move(voice)};
    return patch;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void voices() {
    struct Kind {
        const char* name;
        Voice voice;
    };
    Voice one_ladder = ladder_voice();
    one_ladder.more.clear();
    Voice three_biquad = ladder_voice();
    three_biquad.filter = saw_voice().filter;
    const Kind kinds[] = {
        {"bandlimited_sawtooth, swept biquad low-pass", saw_voice()},
        {"sawtooth (any pitch), ladder with drive and amount", one_ladder},
        {"three oscillators, swept biquad low-pass", three_biquad},
        {"three oscillators, ladder with drive and amount", ladder_voice()},
    };
    const int length = static_cast<int>(seconds * rate);
    std::vector<double> y(static_cast<std::size_t>(length));
    double first = 0.0;
    for (const Kind& kind : kinds) {
        double fastest = 0.0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            VoiceStream(kind.voice, rate, length).render(y);
            const double took = seconds_since(start);
            fastest = run == 0 ? took : std::min(fastest, took);
        }
        const double per_second = fastest / seconds * 1000.0;
        first = first == 0.0 ? per_second : first;
        std::printf("%-52s %6.3f ms per second of audio, %.2f x the first\n", kind.name, per_second,
                    per_second / first);
    }
}

// The cost of a voice's place in the stereo mix: the same voice with an LFO
// (a gentle tremolo) mono, then with the LFO also routed to pan, rendered
// mono and rendered with its place and mixed into two channels.
void pan() {
    Voice tremolo = saw_voice();
    VoiceLfo lfo;
    lfo.rate = 0.5;
    lfo.amplitude = 0.1;
    tremolo.lfos = {lfo};
    Voice panning = tremolo;
    panning.lfos[0].pan = 0.8;
    const int length = static_cast<int>(seconds * rate);
    const auto size = static_cast<std::size_t>(length);
    std::vector<double> y(size);
    std::vector<double> left(size);
    std::vector<double> right(size);
    std::vector<double> run(VoiceStream::run);
    std::vector<double> place(VoiceStream::run);
    const auto mono = [&](const Voice& voice) { VoiceStream(voice, rate, length).render(y); };
    const auto stereo = [&](const Voice& voice) {
        std::fill(left.begin(), left.end(), 0.0);
        std::fill(right.begin(), right.end(), 0.0);
        VoiceStream stream(voice, rate, length);
        for (std::size_t at = 0; at < size; at += run.size()) {
            const std::size_t count = std::min(run.size(), size - at);
            const std::span<double> out = std::span(run).first(count);
            const std::span<double> where = std::span(place).first(count);
            stream.render(out, where);
            mix_voice_panned(left, right, out, where, at);
        }
    };
    struct Kind {
        const char* name;
        const Voice* voice;
        bool two;
    };
    const Kind kinds[] = {
        {"LFO on the amplitude, mono", &tremolo, false},
        {"LFO on the amplitude and pan, mono", &panning, false},
        {"LFO on the amplitude and pan, place and two channels", &panning, true},
    };
    double first = 0.0;
    for (const Kind& kind : kinds) {
        double fastest = 0.0;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            if (kind.two) {
                stereo(*kind.voice);
            } else {
                mono(*kind.voice);
            }
            const double took = seconds_since(start);
            fastest = round == 0 ? took : std::min(fastest, took);
        }
        const double per_second = fastest / seconds * 1000.0;
        first = first == 0.0 ? per_second : first;
        std::printf("%-52s %6.3f ms per second of audio, %.2f x the first\n", kind.name, per_second,
                    per_second / first);
    }
}

// Sixteen streams of notes over 60 s, each note 2 s and the next starting
// where it ends; keys from 36 to 84 in a fixed pattern.
MidiSong piece() {
    constexpr int streams = 16;
    constexpr double note_seconds = 2.0;
    MidiSong song;
    for (double start = 0.0; start < seconds; start += note_seconds / streams) {
        const int step = static_cast<int>(song.notes.size());
        MidiNote note;
        note.start = start;
        note.end = std::min(start + note_seconds, seconds);
        note.key = 36 + (step * 11) % 49;
        note.velocity = 90 + step % 37;
        note.channel = 1;
        song.notes.push_back(note);
    }
    return song;
}

void song(int threads) {
    Voice voice = ladder_voice();
    voice.filter->drive = 0.0;
    const Patch patch = patch_of(voice);
    std::vector<NotePlay> plays;
    if (const auto fault = plan_song(piece(), {&patch, {}}, plays)) {
        std::fprintf(stderr, "voice_bench: %s\n", fault->c_str());
        std::exit(1);
    }
    double fastest = 0.0;
    double audio = 0.0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        SongStream stream(plays, patch, threads);
        std::vector<double> block(8192);
        std::int64_t frames = 0;
        while (const std::size_t n = stream.render(block)) {
            frames += static_cast<std::int64_t>(n);
        }
        const double took = seconds_since(start);
        fastest = run == 0 ? took : std::min(fastest, took);
        audio = static_cast<double>(frames) / rate;
    }
    std::printf(
        "ladder song, %zu notes, threads %2d: %.3f s for %.1f s of sound (fastest of 3), %.1f x "
        "real time, peak %.1f MiB\n",
        plays.size(), threads, fastest, audio, audio / fastest, peak_mib());
}

}  // namespace
}  // namespace subsynth::bench

int main(int argc, char** argv) {
    using namespace subsynth::bench;
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    if (argc == 2 && std::strcmp(argv[1], "--voices") == 0) {
        voices();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--pan") == 0) {
        pan();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--song") == 0) {
        int threads = std::atoi(argv[2]);
        if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
        song(threads);
        return 0;
    }
    std::fprintf(stderr, "usage: voice_bench --voices | --pan | --song N\n");
    return 2;
}
