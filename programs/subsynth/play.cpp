// `subsynth play`: the patches played live on a JACK server, from its MIDI
// input port or from a MIDI file, through the live engine (synth/live.hpp).
// Every patch plays at the server's sample rate: times in seconds become
// samples of that rate, counts of samples stay as they are. The patch files
// are read again on SIGHUP, and with --watch whenever one changes (its time,
// size or inode, looked at every 250 ms); a set that reads and checks is
// prepared here and offered to the callback, a bad one keeps the patches
// playing. Since they are read again, the patch files must be regular files,
// each opened without blocking (programs/subsynth/watch.hpp): a FIFO or a
// device in a file's place is refused with one line, never waited on.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "programs/subsynth/command.hpp"
#include "programs/subsynth/jack_player.hpp"
#include "programs/subsynth/patch_input.hpp"
#include "programs/subsynth/watch.hpp"
#include "synth/live.hpp"
#include "synth/midi_file.hpp"

namespace subsynth::command {
namespace {

std::atomic<bool> stop_requested{false};
std::atomic<bool> reload_requested{false};

// The first SIGINT or SIGTERM asks the loop below to stop the player and end;
// should that loop not hear it, the second ends the process at once, as the
// signal does by default.
extern "C" void request_stop(int signal) {
    if (stop_requested.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}
extern "C" void request_reload(int /*signal*/) { reload_requested = true; }

struct PlayOptions {
    std::string patch;
    std::vector<std::string> patches;   // CHANNEL=FILE
    std::vector<std::string> programs;  // N=FILE
    std::string midi;
    std::string name = "subsynth";
    bool connect = false;
    bool stereo = false;
    bool watch = false;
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

// The patch files of the options, each checked: the list, or nothing with the
// line of the first fault printed and `status` set.
std::optional<std::vector<WatchedFile>> patch_files(const PlayOptions& o, int& status) {
    std::vector<WatchedFile> files{{o.patch, 0, -1, {}}};
    for (const std::string& text : o.patches) {
        const auto m = mapping(text, 1, 16);
        if (!m) {
            status = fail("play: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '" + text + "'",
                          usage_error);
            return std::nullopt;
        }
        files.push_back({m->second, m->first, -1, {}});
    }
    for (const std::string& text : o.programs) {
        const auto m = mapping(text, 0, 127);
        if (!m) {
            status = fail("play: --program takes N=FILE, N 0 to 127 as sent, got '" + text + "'",
                          usage_error);
            return std::nullopt;
        }
        files.push_back({m->second, 0, m->first, {}});
    }
    return files;
}

// Every file read (see read_watched): the patches, or nothing with the line
// of the first fault printed.
std::optional<LivePatches> read_patches(std::vector<WatchedFile>& files, int rate, int& status) {
    std::string error;
    std::optional<LivePatches> patches = read_watched(files, rate, error, status);
    if (!patches) status = fail(error, status);
    return patches;
}

// Reads the files again and offers the engine their patches, printing a line
// for each file reloaded; a fault prints its line and keeps the patches.
void reload(std::vector<WatchedFile>& files, const std::vector<bool>& changed, LiveEngine& engine,
            int rate) {
    int status = ok;
    const std::optional<LivePatches> patches = read_patches(files, rate, status);
    if (!patches) return;
    try {
        engine.offer(LiveEngine::prepare(*patches, rate));
    } catch (const std::bad_alloc&) {
        fail("play: out of memory preparing the patches; the old ones play on", file_error);
        return;
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (changed[f])
            std::fprintf(stderr, "subsynth: play: reloaded %s\n", files[f].name.c_str());
    }
}

int run_play(const PlayOptions& o) {
    int status = ok;
    std::optional<std::vector<WatchedFile>> files = patch_files(o, status);
    if (!files) return status;
    std::vector<TimedMessage> song;
    bool song_pans = false;
    MidiSong parsed;
    if (!o.midi.empty()) {
        const MidiStatus read = read_midi_file(o.midi, parsed);
        if (!read.what.empty()) return fail("play: " + o.midi + ": " + read.what, file_error);
        song_pans = std::any_of(parsed.events.begin(), parsed.events.end(), [](const MidiEvent& e) {
            return e.kind == MidiEventKind::control_change && e.number == 10;
        });
    }
    // The outputs are chosen before the server's rate is known: a patch that
    // pans itself at any rate asks for two.
    bool patches_pan = false;
    for (const WatchedFile& file : *files) {
        const PatchRead read = read_patch(file.name, PatchOpening::regular);
        if (!read.patch) return fail(read.error, read.status);
        patches_pan = patches_pan || pan_moves(*read.patch);
    }
    std::string error;
    const std::unique_ptr<JackPlayer> player =
        JackPlayer::open(o.name, o.stereo || song_pans || patches_pan, error);
    if (!player) return fail("play: " + error, file_error);
    const int rate = player->sample_rate();
    const std::optional<LivePatches> patches = read_patches(*files, rate, status);
    if (!patches) return status;
    if (!o.midi.empty()) song = song_messages(parsed, rate);
    LiveEngine engine(*patches, rate);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGHUP, request_reload);
    if (!player->start(engine, std::move(song), error)) return fail("play: " + error, file_error);
    if (o.connect) player->connect_system();
    const std::vector<std::string> outputs = player->stereo()
                                                 ? std::vector<std::string>{"out_left", "out_right"}
                                                 : std::vector<std::string>{"out"};
    for (const std::string& port : o.inputs) {
        if (!player->connect("midi_in", port)) return fail("play: cannot connect " + port, 1);
    }
    // In stereo the named outputs take turns: left, right, left, ...
    for (std::size_t n = 0; n < o.outputs.size(); ++n) {
        if (!player->connect(outputs[n % outputs.size()], o.outputs[n])) {
            return fail("play: cannot connect " + o.outputs[n], 1);
        }
    }
    std::fprintf(stderr, "subsynth: playing at %d Hz as %s%s (Ctrl-C ends)\n", rate, o.name.c_str(),
                 player->stereo() ? " in stereo" : "");
    auto next_look = std::chrono::steady_clock::now();
    while (!stop_requested && !player->song_done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine.reclaim();
        std::vector<bool> changed(files->size(), reload_requested.exchange(false));
        if (o.watch && std::chrono::steady_clock::now() >= next_look) {
            next_look += std::chrono::milliseconds(250);
            const std::vector<bool> edited = changed_files(*files);
            for (std::size_t f = 0; f < files->size(); ++f) changed[f] = changed[f] || edited[f];
        }
        if (std::find(changed.begin(), changed.end(), true) != changed.end()) {
            reload(*files, changed, engine, rate);
        }
    }
    player->stop();
    if (engine.dropped() > 0) {
        std::fprintf(stderr, "subsynth: %llu notes found every voice taken\n",
                     static_cast<unsigned long long>(engine.dropped()));
    }
    std::fprintf(stderr, "subsynth: play: %d xruns\n", player->xruns());
    return ok;
}

}  // namespace

Subcommand add_play(CLI::App& command) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* app = command.add_subcommand("play", "Play patches live on a JACK server");
    app->add_option("PATCH", options->patch, "the patch of every channel")->required();
    app->add_option("--patch", options->patches, "CHANNEL=FILE: a channel's own patch");
    app->add_option("--program", options->programs,
                    "N=FILE: the patch a program change to N (0 to 127 as sent) selects");
    app->add_option("--midi", options->midi, "a MIDI file to play in real time, then end");
    app->add_option("--name", options->name, "the JACK client's name (default subsynth)");
    app->add_flag("--connect", options->connect,
                  "connect to the system's playback and MIDI capture ports");
    app->add_flag("--stereo", options->stereo,
                  "two outputs, out_left and out_right, placed by pan (controller 10)");
    app->add_flag("--watch", options->watch,
                  "reload a patch file when it changes (as SIGHUP does)");
    app->add_option("--input", options->inputs, "a MIDI port to connect to midi_in");
    app->add_option("--output", options->outputs,
                    "an audio port to connect out to (in stereo: left, right, in turn)");
    return {app, [options] { return run_play(*options); }};
}

}  // namespace subsynth::command
