// `subsynth play`: the patches played live on a JACK server, from its MIDI
// input port or from a MIDI file, through the live engine (synth/live.hpp).
// Every patch plays at the server's sample rate: times in seconds become
// samples of that rate, counts of samples stay as they are.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "programs/subsynth/command.hpp"
#include "programs/subsynth/jack_player.hpp"
#include "synth/live.hpp"
#include "synth/midi_file.hpp"

namespace subsynth::command {
namespace {

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int /*signal*/) { stop_requested = true; }

struct PlayOptions {
    std::string patch;
    std::vector<std::string> patches;   // CHANNEL=FILE
    std::vector<std::string> programs;  // N=FILE
    std::string midi;
    std::string name = "subsynth";
    bool connect = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// "N=FILE" with N from `low` to `high`: the number and the file, or nothing.
std::optional<std::pair<int, std::string>> mapping(const std::string& text, int low, int high) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + equals, value);
    if (error != std::errc{} || end != text.data() + equals || value < low || value > high) {
        return std::nullopt;
    }
    return std::pair{value, text.substr(equals + 1)};
}

// A patch file read and moved to the server's rate; on failure prints why.
std::optional<Patch> live_patch(const std::string& file, int rate, int& status) {
    const std::optional<Patch> patch = read_patch_file(file, status);
    if (!patch) return std::nullopt;
    std::string error;
    std::optional<Patch> moved = patch_at_rate(*patch, rate, error);
    if (!moved) {
        status =
            fail("play: " + file + " at the server's " + std::to_string(rate) + " Hz: " + error,
                 usage_error);
    }
    return moved;
}

int run_play(const PlayOptions& o) {
    std::string error;
    const std::unique_ptr<JackPlayer> player = JackPlayer::open(o.name, error);
    if (!player) return fail("play: " + error, file_error);
    const int rate = player->sample_rate();
    int status = ok;
    LivePatches patches;
    std::optional<Patch> main = live_patch(o.patch, rate, status);
    if (!main) return status;
    patches.main = std::move(*main);
    for (const std::string& text : o.patches) {
        const auto m = mapping(text, 1, 16);
        if (!m) {
            return fail("play: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '" + text + "'",
                        usage_error);
        }
        patches.channel[static_cast<std::size_t>(m->first - 1)] =
            live_patch(m->second, rate, status);
        if (!patches.channel[static_cast<std::size_t>(m->first - 1)]) return status;
    }
    for (const std::string& text : o.programs) {
        const auto m = mapping(text, 0, 127);
        if (!m) {
            return fail("play: --program takes N=FILE, N 0 to 127 as sent, got '" + text + "'",
                        usage_error);
        }
        patches.program[static_cast<std::size_t>(m->first)] = live_patch(m->second, rate, status);
        if (!patches.program[static_cast<std::size_t>(m->first)]) return status;
    }
    std::vector<TimedMessage> song;
    if (!o.midi.empty()) {
        MidiSong parsed;
        const MidiStatus read = read_midi_file(o.midi, parsed);
        if (!read.what.empty()) return fail("play: " + o.midi + ": " + read.what, file_error);
        song = song_messages(parsed, rate);
    }
    LiveEngine engine(patches, rate);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    if (!player->start(engine, std::move(song), error)) return fail("play: " + error, file_error);
    if (o.connect) player->connect_system();
    for (const std::string& port : o.inputs) {
        if (!player->connect("midi_in", port)) return fail("play: cannot connect " + port, 1);
    }
    for (const std::string& port : o.outputs) {
        if (!player->connect("out", port)) return fail("play: cannot connect " + port, 1);
    }
    std::fprintf(stderr, "subsynth: playing at %d Hz as %s (Ctrl-C ends)\n", rate, o.name.c_str());
    while (!stop_requested && !player->song_done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    player->stop();
    if (engine.dropped() > 0) {
        std::fprintf(stderr, "subsynth: %llu notes found every voice taken\n",
                     static_cast<unsigned long long>(engine.dropped()));
    }
    return ok;
}

}  // namespace

Subcommand add_play(CLI::App& command) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* app = command.add_subcommand("play", "play patches live on a JACK server");
    app->add_option("PATCH", options->patch, "the patch of every channel")->required();
    app->add_option("--patch", options->patches, "CHANNEL=FILE: a channel's own patch");
    app->add_option("--program", options->programs,
                    "N=FILE: the patch a program change to N (0 to 127 as sent) selects");
    app->add_option("--midi", options->midi, "a MIDI file to play in real time, then end");
    app->add_option("--name", options->name, "the JACK client's name (default subsynth)");
    app->add_flag("--connect", options->connect,
                  "connect to the system's playback and MIDI capture ports");
    app->add_option("--input", options->inputs, "a MIDI port to connect to midi_in");
    app->add_option("--output", options->outputs, "an audio port to connect out to");
    return {app, [options] { return run_play(*options); }};
}

}  // namespace subsynth::command
