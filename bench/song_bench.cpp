// The song benchmark: a 60-second piece with eight notes sounding at once
// throughout, played through a band-limited sawtooth patch with a swept
// resonant low-pass at 44100 Hz, as `subsynth render --midi` plays it.
//
//   song_bench --threads N   renders the piece on N threads (0: every core) and
//                            prints the time (the fastest of three), times
//                            real time and peak memory
//   song_bench --reference   times what the voices cost alone: each note's
//                            blocks over its samples by the whole-array
//                            toolkit, the work no renderer can skip: the
//                            oscillator and the filter sweep, and apart from
//                            them the two envelopes (the cut-off's curve and
//                            track, the amplitude's curve and its product)
//
// Each mode runs in a process of its own, so that the peak resident memory it
// prints is its own. Not a test: nothing here fails on a time.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/sweep.hpp"
#include "synth/engine.hpp"
#include "synth/song.hpp"

namespace subsynth::bench {
namespace {

constexpr double piece_seconds = 60.0;
constexpr int streams = 8;

Patch saw_patch() {
    Voice voice;
    voice.oscillator.wave = Wave::bandlimited_sawtooth;
    voice.oscillator.frequency.base = 440.0;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 3.0, 0.0};
    lowpass.frequency = {300.0, 2500.0, true};
    lowpass.envelope = {{0.01}, {0.4}, 0.3, {0.1}, std::nullopt};
    voice.filter = lowpass;
    voice.envelope = {{0.01}, {0.3}, 0.7, {0.05}, std::nullopt};
    voice.gain = 0.1;
    return {44100, {1.0}, true, {voice}};
}

// Eight streams of notes from 0 to 60 s, each note 1.5 s and the next one
// starting where it ends, the streams offset from each other; keys from 48 to
// 84 in a fixed pattern, so the mean pitch lies near A4.
MidiSong piece() {
    MidiSong song;
    const double note_seconds = 1.5;
    for (double start = 0.0; start < piece_seconds; start += note_seconds / streams) {
        const int step = static_cast<int>(song.notes.size());
        MidiNote note;
        note.start = start;
        note.end = std::min(start + note_seconds, piece_seconds);
        note.key = 48 + (step * 7) % 37;
        note.velocity = 100;
        note.channel = 1;
        song.notes.push_back(note);
    }
    return song;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<NotePlay> plan(const MidiSong& song, const Patch& patch) {
    std::vector<NotePlay> plays;
    if (const auto fault = plan_song(song, {&patch, {}}, plays)) {
        std::fprintf(stderr, "song_bench: %s\n", fault->c_str());
        std::exit(1);
    }
    return plays;
}

// The fastest of `runs` renderings: the others met a busier machine.
void render(const Patch& patch, const std::vector<NotePlay>& plays, int threads, int runs) {
    double fastest = 0.0;
    double audio = 0.0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const MonoSound sound = render_song(plays, patch, threads);
        const double took = seconds_since(start);
        fastest = run == 0 ? took : std::min(fastest, took);
        audio = static_cast<double>(sound.length) / patch.sample_rate;
    }
    std::printf(
        "threads %2d: %.3f s for %.1f s of sound (fastest of %d), %.1f x real time, "
        "peak %.1f MiB\n",
        threads, fastest, audio, runs, audio / fastest, peak_mib());
}

// The blocks of every note, each timed alone: the fastest of `runs` for each.
void reference(const Patch& patch, const std::vector<NotePlay>& plays, int runs) {
    const Voice& voice = patch.voices[0];
    const Filter& f = *voice.filter;
    double oscillator = 0.0;
    double filter = 0.0;
    double envelopes = 0.0;
    double audio = 0.0;
    for (const NotePlay& play : plays) {
        const auto n = static_cast<std::size_t>(play.length);
        std::vector<double> x(n);
        std::vector<double> work(n);
        std::vector<double> y(n);
        std::vector<double> cutoff(n);
        std::vector<double> level(n);
        const AdsrTimes cut = envelope_times(f.envelope, patch.sample_rate, play.length, play.gate);
        const AdsrTimes amp =
            envelope_times(*voice.envelope, patch.sample_rate, play.length, play.gate);
        double osc_fastest = 0.0;
        double filter_fastest = 0.0;
        double envelope_fastest = 0.0;
        for (int run = 0; run < runs; ++run) {
            std::fill(x.begin(), x.end(), 0.0);
            std::fill(y.begin(), y.end(), 0.0);
            std::fill(cutoff.begin(), cutoff.end(), 0.0);
            std::fill(level.begin(), level.end(), 0.0);
            auto start = std::chrono::steady_clock::now();
            bandlimited_sawtooth(patch.sample_rate, play.frequency, play.length, x, work);
            const double osc = seconds_since(start);
            start = std::chrono::steady_clock::now();
            adsr_envelope(cutoff, cut);
            scale_track(cutoff, f.frequency.depth, f.frequency.base);
            const double cut_curve = seconds_since(start);
            start = std::chrono::steady_clock::now();
            biquad_sweep(x, y, cutoff, {}, patch.sample_rate, f.shape);
            const double filt = seconds_since(start);
            start = std::chrono::steady_clock::now();
            adsr_envelope(level, amp);
            apply_envelope(y, level, voice.gain * play.level);
            const double env = cut_curve + seconds_since(start);
            osc_fastest = run == 0 ? osc : std::min(osc_fastest, osc);
            filter_fastest = run == 0 ? filt : std::min(filter_fastest, filt);
            envelope_fastest = run == 0 ? env : std::min(envelope_fastest, env);
        }
        oscillator += osc_fastest;
        filter += filter_fastest;
        envelopes += envelope_fastest;
        audio += static_cast<double>(n) / patch.sample_rate;
    }
    const double all = oscillator + filter + envelopes;
    std::printf(
        "reference: %zu voices, %.1f s of voice audio; oscillators %.3f s, "
        "filter sweeps %.3f s, envelopes %.3f s, together %.3f s (%.1f x real time for the "
        "piece)\n",
        plays.size(), audio, oscillator, filter, envelopes, all, piece_seconds / all);
}

}  // namespace
}  // namespace subsynth::bench

int main(int argc, char** argv) {
    using namespace subsynth;
    using namespace subsynth::bench;
    // Every voice allocates its arrays afresh. With glibc's defaults those of
    // more than its mmap threshold come from the kernel and go back when freed,
    // so every voice pays a page fault per 4 KiB; these settings keep freed
    // arrays in the heap for the next voice, in both modes alike (as
    // bench/main.cpp does for the other benchmarks, and the command for songs).
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    const Patch patch = saw_patch();
    const std::vector<NotePlay> plays = plan(piece(), patch);
    const int runs = 3;
    if (argc == 2 && std::strcmp(argv[1], "--reference") == 0) {
        reference(patch, plays, runs);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) {
        int threads = std::atoi(argv[2]);
        if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
        render(patch, plays, threads, runs);
        return 0;
    }
    std::fprintf(stderr, "usage: song_bench --threads N | --reference\n");
    return 2;
}
