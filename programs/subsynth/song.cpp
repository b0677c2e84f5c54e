// `subsynth render --midi`: see programs/subsynth/song.hpp.
#include "programs/subsynth/song.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "synth/midi_file.hpp"
#include "synth/song.hpp"

namespace subsynth::command {
namespace {

// The patches of a song: the main one and those --patch names, which live here.
struct SongPatches {
    std::vector<Patch> own;  // reserved up front: `map` points into it
    ChannelPatches map;
};

std::optional<int> whole_number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// --normalize's PEAK, or nothing when it is not a number above 0 and at most 1.
std::optional<double> peak_of(const std::string& text) {
    if (text.empty()) return 1.0;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0.0) || value > 1.0) {
        return std::nullopt;
    }
    return value;
}

// Reads every --patch CHANNEL=FILE; on failure prints why and sets `status`.
std::optional<SongPatches> load_patches(const SongOptions& o, const Patch& main, int& status) {
    SongPatches patches;
    patches.own.reserve(o.patches.size());
    patches.map.main = &main;
    for (const std::string& mapping : o.patches) {
        const std::size_t equals = mapping.find('=');
        const std::optional<int> channel =
            equals == std::string::npos ? std::nullopt : whole_number(mapping.substr(0, equals));
        if (!channel || *channel < 1 || *channel > 16 || equals + 1 == mapping.size()) {
            status =
                fail("render: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '" + mapping + "'",
                     usage_error);
            return std::nullopt;
        }
        const Patch*& slot = patches.map.channel[*channel - 1];
        if (slot != nullptr) {
            status = fail("render: --patch names channel " + std::to_string(*channel) + " twice",
                          usage_error);
            return std::nullopt;
        }
        const std::string file = mapping.substr(equals + 1);
        std::optional<Patch> patch = read_patch_file(file, status);
        if (!patch) return std::nullopt;
        if (patch->sample_rate != main.sample_rate) {
            status = fail("render: " + file + " has a sample rate of " +
                              std::to_string(patch->sample_rate) + " Hz, the main patch " +
                              std::to_string(main.sample_rate) + " Hz; a song has one rate",
                          usage_error);
            return std::nullopt;
        }
        slot = &patches.own.emplace_back(std::move(*patch));
    }
    return patches;
}

// The notes of the song, planned; on failure prints why and sets `status`.
std::optional<std::vector<NotePlay>> plan(const std::string& name, const ChannelPatches& patches,
                                          int& status) {
    MidiSong song;
    const MidiStatus read = read_midi_file(input_file(name), song);
    if (read.os_error != 0) {
        status = fail("cannot read " + name + ": " + read.what, file_error);
        return std::nullopt;
    }
    if (read.too_large) {
        status = fail(name + ": " + read.what, usage_error);
        return std::nullopt;
    }
    if (!read.ok()) {
        status =
            fail(name + ": byte " + std::to_string(read.offset) + ": " + read.what, usage_error);
        return std::nullopt;
    }
    std::vector<NotePlay> plays;
    if (const std::optional<std::string> fault = plan_song(song, patches, plays)) {
        status = fail(name + ": " + *fault, usage_error);
        return std::nullopt;
    }
    if (plays.empty() && !song.notes.empty()) {
        // A tempo of a microsecond or none per quarter note ends every note
        // where it starts.
        status = fail(name + ": its " + std::to_string(song.notes.size()) +
                          (song.notes.size() == 1 ? " note lasts" : " notes each last") +
                          " less than one sample at its tempo: nothing to play",
                      usage_error);
        return std::nullopt;
    }
    if (plays.empty()) {
        status = fail(name + ": the song holds no note to play", usage_error);
        return std::nullopt;
    }
    return plays;
}

}  // namespace

bool SongOptions::given_without_midi() const {
    return midi.empty() && (!patches.empty() || threads_option->count() > 0);
}

bool SongOptions::normalize_peak(std::optional<double>& peak) const {
    peak.reset();
    if (normalize_option->count() == 0) return true;
    peak = peak_of(normalize);
    if (!peak) {
        fail("render: --normalize takes a peak above 0 and at most 1, got '" + normalize + "'",
             usage_error);
    }
    return peak.has_value();
}

void add_song_options(CLI::App& render, SongOptions& options) {
    render.add_option("--midi", options.midi,
                      "Play a Standard MIDI File through the patch, each note one voice; - for "
                      "standard input");
    render
        .add_option("--patch", options.patches,
                    "CHANNEL=FILE: the patch of one MIDI channel (1 to 16), with --midi; the "
                    "main patch plays the others")
        ->allow_extra_args(false);  // one CHANNEL=FILE each time, never the patch after it
    options.normalize_option =
        render
            .add_option("--normalize", options.normalize,
                        "Scale the sound to this peak (above 0, at most 1; 1 when left out) "
                        "instead of writing it clipped")
            ->expected(0, 1);
    options.threads_option =
        render
            .add_option("--threads", options.threads,
                        "With --midi: threads rendering voices, 0 for one per core; the file "
                        "is the same for any number")
            ->check(CLI::Range(0, 1024))
            ->capture_default_str();
}

int render_song_file(const SongOptions& o, const Patch& main, Encoding encoding, int channels,
                     const std::string& output, std::optional<double> peak, bool quiet,
                     std::uint32_t rate) {
    if (o.given_without_midi()) {
        return fail("render: --patch and --threads go with --midi", usage_error);
    }
    int status = ok;
    const std::optional<SongPatches> patches = load_patches(o, main, status);
    if (!patches) return status;
    const std::optional<std::vector<NotePlay>> plays = plan(o.midi, patches->map, status);
    if (!plays) return status;
    const int threads =
        o.threads > 0 ? o.threads : static_cast<int>(std::thread::hardware_concurrency());
    Rendering song{0, main.sample_rate, {}};
    for (const NotePlay& play : *plays) {
        song.frames = std::max(song.frames, std::int64_t{play.start} + play.length);
    }
    song.start = [&]() -> SoundSource {
        auto stream = std::make_shared<SongStream>(*plays, main, threads);
        return [stream](std::span<double> out) { return stream->render(out); };
    };
    return write_rendering(song, peak, encoding, channels, output, quiet, rate);
}

}  // namespace subsynth::command
