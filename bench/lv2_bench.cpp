// The plugin beside other subtractive instrument plugins, through the same
// offline lilv host (tests/lv2/lv2_host.hpp) on the same events: N notes
// struck a block apart and held, rendered in blocks of 128 frames at
// 44100 Hz; the thread's CPU time over the rendering alone, per second of
// audio. Run it on one core: `taskset -c 2 lv2_bench [--kit NOTES] [PATCH]`,
// PATCH the kit's patch file (default bench/ladder_song.toml, given a limit
// of 64 voices); --kit NOTES measures the kit alone at NOTES notes.
// A peer whose bundle is not installed is named and left out. amsynth, whose
// Debian package ships no LV2 bundle, runs as its DSSI plugin instead, in a
// DSSI host of this file on the same events and blocks (where dssi.h, of
// dssi-dev, is found).
#include <dlfcn.h>
#include <time.h>

#if __has_include(<dssi.h>)
#include <dssi.h>
#define SUBSYNTH_BENCH_DSSI 1
#endif

#include <cmath>
#include <cstdlib>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lv2/uris.hpp"
#include "tests/lv2/lv2_host.hpp"

namespace {

using subsynth::test::HostEvent;
using subsynth::test::Lv2Host;

constexpr double rate = 44100.0;
constexpr std::uint32_t block = 128;
constexpr double seconds = 10.0;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Peer {
    const char* name;
    const char* uri;
    bool kit;
};

// CPU seconds per second of audio for `notes` held notes, the best of three
// runs; a negative number when the plugin cannot be had.
double cost(const Peer& peer, int notes, const std::string& lv2_path, const std::string& patch) {
    double best = -1.0;
    for (int round = 0; round < 3; ++round) {
        Lv2Host host(lv2_path, peer.uri, rate);
        if (!host.ok()) return -1.0;
        std::vector<HostEvent> setup;
        if (peer.kit) {
            HostEvent load;
            load.kind = HostEvent::Kind::load;
            load.text = patch;
            setup.push_back(load);
        }
        host.render(setup, block, [] { return block; });
        std::vector<HostEvent> events;
        for (int n = 0; n < notes; ++n) {
            // Keys 30 to 93, spread so that neighbours are a few semitones apart.
            const int key = 30 + (n * 29) % 64;
            events.push_back(subsynth::test::midi_event(static_cast<std::int64_t>(n) * block, 0x90,
                                                        static_cast<std::uint8_t>(key), 100));
        }
        const auto frames = static_cast<std::int64_t>(seconds * rate);
        const double start = thread_seconds();
        host.render(events, frames, [] { return block; });
        const double used = (thread_seconds() - start) / seconds;
        if (best < 0.0 || used < best) best = used;
    }
    return best;
}

#ifdef SUBSYNTH_BENCH_DSSI
// A LADSPA port's default, from its hints.
float ladspa_default(const LADSPA_PortRangeHint& hint) {
    const LADSPA_PortRangeHintDescriptor d = hint.HintDescriptor;
    const float low = hint.LowerBound;
    const float high = hint.UpperBound;
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(d) && low > 0.0F;
    const auto between = [&](float at) {
        return log ? std::exp(std::log(low) * (1.0F - at) + std::log(high) * at)
                   : low * (1.0F - at) + high * at;
    };
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return low;
    case LADSPA_HINT_DEFAULT_LOW: return between(0.25F);
    case LADSPA_HINT_DEFAULT_MIDDLE: return between(0.5F);
    case LADSPA_HINT_DEFAULT_HIGH: return between(0.75F);
    case LADSPA_HINT_DEFAULT_MAXIMUM: return high;
    case LADSPA_HINT_DEFAULT_1: return 1.0F;
    case LADSPA_HINT_DEFAULT_100: return 100.0F;
    case LADSPA_HINT_DEFAULT_440: return 440.0F;
    default: return 0.0F;
    }
}

// The same measure for a DSSI instrument: its run_synth fed the same notes
// at the same frames, in the same blocks.
double dssi_cost(const char* library, int notes) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return -1.0;
    const auto entry = reinterpret_cast<DSSI_Descriptor_Function>(dlsym(handle, "dssi_descriptor"));
    const DSSI_Descriptor* dssi = entry != nullptr ? entry(0) : nullptr;
    if (dssi == nullptr || dssi->run_synth == nullptr) return -1.0;
    const LADSPA_Descriptor* ladspa = dssi->LADSPA_Plugin;
    double best = -1.0;
    for (int round = 0; round < 3; ++round) {
        LADSPA_Handle plugin = ladspa->instantiate(ladspa, static_cast<unsigned long>(rate));
        std::vector<float> controls(ladspa->PortCount);
        std::vector<std::vector<float>> audio;
        audio.reserve(ladspa->PortCount);
        for (unsigned long p = 0; p < ladspa->PortCount; ++p) {
            const LADSPA_PortDescriptor d = ladspa->PortDescriptors[p];
            if (LADSPA_IS_PORT_CONTROL(d)) {
                controls[p] = ladspa_default(ladspa->PortRangeHints[p]);
                ladspa->connect_port(plugin, p, &controls[p]);
            } else {
                audio.emplace_back(block);
                ladspa->connect_port(plugin, p, audio.back().data());
            }
        }
        if (ladspa->activate != nullptr) ladspa->activate(plugin);
        const auto blocks = static_cast<std::int64_t>(seconds * rate / block);
        const double start = thread_seconds();
        for (std::int64_t b = 0; b < blocks; ++b) {
            snd_seq_event_t event{};
            unsigned long count = 0;
            if (b < notes) {
                event.type = SND_SEQ_EVENT_NOTEON;
                event.time.tick = 0;
                event.data.note.channel = 0;
                event.data.note.note = static_cast<unsigned char>(30 + (b * 29) % 64);
                event.data.note.velocity = 100;
                count = 1;
            }
            dssi->run_synth(plugin, block, &event, count);
        }
        const double used = (thread_seconds() - start) / seconds;
        if (best < 0.0 || used < best) best = used;
        if (ladspa->deactivate != nullptr) ladspa->deactivate(plugin);
        ladspa->cleanup(plugin);
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // --kit NOTES: the kit's row alone, at NOTES notes (for a profiler).
    int kit_only = 0;
    if (argc > 2 && std::string(argv[1]) == "--kit") {
        kit_only = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    std::string patch = argc > 1 ? argv[1] : std::string(SOURCE_DIR) + "/bench/ladder_song.toml";
    // The kit's patch with room for 64 notes: its text and a [play] table.
    {
        std::ifstream in(patch, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::fprintf(stderr, "lv2_bench: cannot read %s\n", patch.c_str());
            return 1;
        }
        if (text.find("[play]") == std::string::npos) text += "\n[play]\nvoices = 64\n";
        patch = "/tmp/lv2_bench_patch.toml";
        std::ofstream(patch, std::ios::binary) << text;
    }
    const std::string lv2_path = std::string(LV2_BUNDLES) + ":/usr/lib/lv2";
    const std::vector<Peer> peers{
        {"subsynth (ladder_song)", subsynth::lv2::plugin_uri, true},
        {"mda JX10", "http://drobilla.net/plugins/mda/JX10", false},
    };
    if (kit_only > 0) {
        std::printf("%.2f %%\n", cost(peers.front(), kit_only, lv2_path, patch) * 100.0);
        return 0;
    }
    std::printf("CPU per second of audio (%% of one core), %u-frame blocks at %.0f Hz\n\n", block,
                rate);
    std::printf("| plugin | 1 note | 8 notes | 32 notes | 64 notes |\n|---|---|---|---|---|\n");
    for (const Peer& peer : peers) {
        std::string row = std::string("| ") + peer.name + " |";
        bool had = true;
        for (const int notes : {1, 8, 32, 64}) {
            const double c = cost(peer, notes, lv2_path, patch);
            if (c < 0.0) {
                had = false;
                break;
            }
            char cell[32];
            std::snprintf(cell, sizeof cell, " %.2f %% |", c * 100.0);
            row += cell;
        }
        if (had) {
            std::printf("%s\n", row.c_str());
        } else {
            std::printf("| %s | not installed as LV2 (%s) | | | |\n", peer.name, peer.uri);
        }
    }
#ifdef SUBSYNTH_BENCH_DSSI
    std::string row = "| amsynth (its DSSI plugin) |";
    for (const int notes : {1, 8, 32, 64}) {
        const double c = dssi_cost("/usr/lib/dssi/amsynth_dssi.so", notes);
        if (c < 0.0) {
            row = "| amsynth | not installed as DSSI (/usr/lib/dssi/amsynth_dssi.so) | | | |";
            break;
        }
        char cell[32];
        std::snprintf(cell, sizeof cell, " %.2f %% |", c * 100.0);
        row += cell;
    }
    std::printf("%s\n", row.c_str());
#else
    std::printf("| amsynth | no LV2 bundle, and no dssi.h to run its DSSI plugin | | | |\n");
#endif
    return 0;
}
