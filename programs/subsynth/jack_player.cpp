// The JACK client of `subsynth play`: see jack_player.hpp.
#include "programs/subsynth/jack_player.hpp"

#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace subsynth {
namespace {

// Plays a song and live MIDI input through a LiveEngine as a JACK client. song_messages() turns
// the song into a list sorted by sample, open() makes the client and its ports, and start() hands
// over engine and list before activating the client. From then on JACK calls process() for each
// period, which merges the list with the port's events and renders the audio between them. stop()
// ends this and closes the client, and the destructor calls it as well. The flag here marks the
// thread that is inside the callback, for as long as it is there.
thread_local bool inside_process = false;

// libjack's own messages stay off standard error: a failure is one line of ours.
extern "C" void quiet(const char* /*message*/) {}

// Sets the flag for the callback's extent, also when it returns early.
struct InsideProcess {
    // The object stands for one stay in the callback; a copy would clear the flag when it died,
    // while the callback was still running, so copying is ruled out.
    InsideProcess() { inside_process = true; }
    ~InsideProcess() { inside_process = false; }
    InsideProcess(const InsideProcess&) = delete;
    InsideProcess& operator=(const InsideProcess&) = delete;
};

}  // namespace

// Answers for the calling thread alone: another thread gets false even while the callback runs.
bool in_process_callback() noexcept { return inside_process; }

// Sorting and allocating happen here, ahead of playing, so that the callback only has to step an
// index through the result.
std::vector<TimedMessage> song_messages(const MidiSong& song, int rate) {
    struct Ordered {
        TimedMessage message;
        int rank;  // 0 controllers, 1 note-offs, 2 note-ons
    };
    std::vector<Ordered> all;
    // Times are cut down to a whole sample: 0.5 s at 44100 Hz is sample 22050.
    const auto sample = [&](double seconds) { return static_cast<std::int64_t>(seconds * rate); };
    // MIDI data bytes have seven bits; a higher bit would make the byte read as a status.
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value & 0x7F); };
    for (const MidiEvent& e : song.events) {
        // Channels count from 1 in the song and from 0 in a status byte, so channel 10 gives 9 and
        // its note-ons start with 0x99.
        const auto channel = static_cast<std::uint8_t>((e.channel - 1) & 0x0F);
        const std::int64_t at = sample(e.time);
        switch (e.kind) {
        case MidiEventKind::control_change:
            all.push_back(
                {{at, static_cast<std::uint8_t>(0xB0 | channel), byte(e.number), byte(e.value)},
                 0});
            break;
        case MidiEventKind::program_change:
            all.push_back({{at, static_cast<std::uint8_t>(0xC0 | channel), byte(e.number), 0}, 0});
            break;
        case MidiEventKind::pitch_bend: {
            // Moves the signed bend to MIDI's 14-bit range with its centre at 8192, then sends the
            // low seven bits first. A bend of 0 becomes the data bytes 0 and 64.
            const int value = e.value + 8192;
            all.push_back(
                {{at, static_cast<std::uint8_t>(0xE0 | channel), byte(value), byte(value >> 7)},
                 0});
            break;
        }
        case MidiEventKind::bend_range: {
            const auto status = static_cast<std::uint8_t>(0xB0 | channel);
            // Controllers 101 and 100 at 0 select the bend range parameter, then 6 and 38 set its
            // semitones and cents: a value of 250 sends 2 and 50. The selection must come before
            // the data, an order that the equal ranks and the stable sort preserve.
            all.push_back({{at, status, 101, 0}, 0});
            all.push_back({{at, status, 100, 0}, 0});
            all.push_back({{at, status, 6, byte(e.value / 100)}, 0});
            all.push_back({{at, status, 38, byte(e.value % 100)}, 0});
            break;
        }
        }
    }
    for (const MidiNote& note : song.notes) {
        const auto channel = static_cast<std::uint8_t>((note.channel - 1) & 0x0F);
        // A note-on with velocity 0 means note-off in MIDI, so the velocity is raised to at least
        // 1.
        all.push_back({{sample(note.start), static_cast<std::uint8_t>(0x90 | channel),
                        byte(note.key), byte(std::max(note.velocity, 1))},
                       2});
        all.push_back(
            {{sample(note.end), static_cast<std::uint8_t>(0x80 | channel), byte(note.key), 0}, 1});
    }
    // At one sample controllers go first, so that a note starts with its program and bend in
    // place. Note-offs come before note-ons, so a key that is struck again just as its last note
    // ends is not silenced by that note's end. Equal ranks keep the order in which they were
    // added.
    std::stable_sort(all.begin(), all.end(), [](const Ordered& x, const Ordered& y) {
        return x.message.at != y.message.at ? x.message.at < y.message.at : x.rank < y.rank;
    });
    std::vector<TimedMessage> messages;
    messages.reserve(all.size());
    for (const Ordered& o : all) messages.push_back(o.message);
    return messages;
}

std::unique_ptr<JackPlayer> JackPlayer::open(const std::string& name, bool stereo,
                                             std::string& error) {
    std::unique_ptr<JackPlayer> player(new JackPlayer());
    // Set before the client is opened, since a failed opening is itself something libjack would
    // print about.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    // JackNoStartServer makes this fail when no server runs, instead of launching one.
    player->client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (player->client_ == nullptr) {
        error = "cannot open a JACK client (is a JACK server running?)";
        return nullptr;
    }
    player->midi_in_ =
        jack_port_register(player->client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    player->out_ = jack_port_register(player->client_, stereo ? "out_left" : "out",
                                      JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (stereo) {
        player->right_ = jack_port_register(player->client_, "out_right", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0);
    }
    if (player->midi_in_ == nullptr || player->out_ == nullptr ||
        (stereo && player->right_ == nullptr)) {
        error = "cannot register the JACK ports";
        // Leaving here destroys the player, whose destructor closes the client that was already
        // open.
        return nullptr;
    }
    return player;
}

JackPlayer::~JackPlayer() { stop(); }

int JackPlayer::sample_rate() const { return static_cast<int>(jack_get_sample_rate(client_)); }

// Keeps the engine's address and not a copy, so the engine must live until stop() has returned.
bool JackPlayer::start(LiveEngine& engine, std::vector<TimedMessage> song, std::string& error) {
    engine_ = &engine;
    song_ = std::move(song);
    next_ = 0;
    played_ = 0;
    done_ = false;
    // The callback can run as soon as the client is active, so the fields it reads are set above
    // and activation comes last.
    if (jack_set_process_callback(client_, &JackPlayer::process, this) != 0 ||
        jack_set_xrun_callback(client_, &JackPlayer::xrun, this) != 0 ||
        jack_activate(client_) != 0) {
        error = "cannot activate the JACK client";
        return false;
    }
    return true;
}

// JACK connects only ports of active clients, so this belongs after start().
bool JackPlayer::connect(const std::string& ours, const std::string& theirs) {
    // Asks JACK for the client's name, because the server may have changed the one requested to
    // keep names unique.
    const std::string own = std::string(jack_get_client_name(client_)) + ":" + ours;
    const bool input = ours == "midi_in";
    // jack_connect() takes the source first: for our input that is their port, for our outputs it
    // is ours.
    const int result = input ? jack_connect(client_, theirs.c_str(), own.c_str())
                             : jack_connect(client_, own.c_str(), theirs.c_str());
    // EEXIST says that the connection is already there, which is what the caller wanted.
    return result == 0 || result == EEXIST;
}

int JackPlayer::connect_system() {
    int made = 0;
    const auto each = [&](const char* type, unsigned long flags, const char* ours) {
        const char** ports = jack_get_ports(client_, nullptr, type, flags);
        // JACK returns null when no port matches, and then there is nothing to connect or free.
        if (ports == nullptr) return;
        for (const char** p = ports; *p != nullptr; ++p) made += connect(ours, *p) ? 1 : 0;
        jack_free(static_cast<void*>(ports));
    };
    // A mono output goes to every physical playback port; these are inputs from JACK's point of
    // view.
    if (!stereo()) {
        each(JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput, "out");
    } else if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                   JackPortIsPhysical | JackPortIsInput)) {
        if (ports[0] != nullptr) {
            made += connect("out_left", ports[0]) ? 1 : 0;
            // Stereo uses the first two playback ports, and with just one both sides go to it.
            made += connect("out_right", ports[1] != nullptr ? ports[1] : ports[0]) ? 1 : 0;
        }
        jack_free(static_cast<void*>(ports));
    }
    each(JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput, "midi_in");
    return made;
}

void JackPlayer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop, and covers a
    // player whose client never opened.
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
}

int JackPlayer::process(jack_nframes_t frames, void* self) {
    return static_cast<JackPlayer*>(self)->process(frames);
}

int JackPlayer::xrun(void* self) {
    ++static_cast<JackPlayer*>(self)->xruns_;
    return 0;
}

int JackPlayer::process(jack_nframes_t frames) {
    // Comes first so that the flag covers the engine calls below and is cleared on the way out.
    const InsideProcess inside;
    // New patches take effect at a period's start.
    engine_->take_offer();
    auto* out = static_cast<float*>(jack_port_get_buffer(out_, frames));
    auto* right =
        right_ != nullptr ? static_cast<float*>(jack_port_get_buffer(right_, frames)) : nullptr;
    void* midi = jack_port_get_buffer(midi_in_, frames);
    const std::span<float> period(out, frames);
    const std::span<float> period_right(right, right != nullptr ? frames : 0);
    // Renders frames from up to but not including to. Splitting the period at each message lets it
    // take effect at its own frame; two messages at one frame give an empty stretch between them.
    const auto render = [&](std::size_t from, std::size_t to) {
        if (right != nullptr) {
            engine_->render(period.subspan(from, to - from), period_right.subspan(from, to - from));
        } else {
            engine_->render(period.subspan(from, to - from));
        }
    };
    const jack_nframes_t count = jack_midi_get_event_count(midi);
    jack_nframes_t event = 0;
    std::size_t at = 0;
    // The port's events and the song's, in frame order; at one frame the port's first.
    while (true) {
        jack_midi_event_t e{};
        bool have_port = false;
        // Steps past events that JACK cannot deliver, so one of them does not end the loop early.
        while (event < count && !have_port) {
            have_port = jack_midi_event_get(&e, midi, event) == 0;
            if (!have_port) ++event;
        }
        // Song times count from the start of playing, played_ being the frames before this period.
        // With 512 played and a period of 256, a message at 600 is due now, at frame 88, while one
        // at 768 waits for the next period.
        const bool have_song =
            next_ < song_.size() && song_[next_].at < played_ + static_cast<std::int64_t>(frames);
        std::size_t frame = frames;
        if (have_port) frame = std::min<std::size_t>(e.time, frames - 1);
        if (have_song) {
            const auto song_frame =
                static_cast<std::size_t>(std::max<std::int64_t>(song_[next_].at - played_, 0));
            // The strict comparison gives the port its precedence at a shared frame. If the song
            // goes first, the port's event is not used up: its index stays, and the next round
            // fetches it again.
            if (!have_port || song_frame < frame) {
                frame = song_frame;
                have_port = false;
            }
        }
        if (!have_port && !have_song) break;
        // Never steps back behind what is already rendered, which would make the length of the
        // next stretch wrap around.
        frame = std::max(frame, at);
        render(at, frame);
        at = frame;
        if (have_port) {
            // A channel message of two or three bytes; running status and system
            // messages do not reach a JACK port's events.
            if (e.size >= 2 && e.size <= 3) {
                engine_->handle(e.buffer[0], e.buffer[1], e.size == 3 ? e.buffer[2] : 0);
            }
            ++event;
        } else {
            const TimedMessage& m = song_[next_++];
            engine_->handle(m.status, m.data1, m.data2);
        }
    }
    // Fills the rest of the period after the last message, or all of it when there was none.
    render(at, frames);
    played_ += frames;
    // The song is over once its last message is sent and the engine has fallen silent, so release
    // tails are heard out. Without a song this is never set, and live playing goes on until
    // stop().
    if (!song_.empty() && next_ == song_.size() && engine_->sounding() == 0) done_ = true;
    return 0;
}

}  // namespace subsynth
