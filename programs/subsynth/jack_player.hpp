// A JACK client that plays a LiveEngine (synth/live.hpp): one MIDI input port
// "midi_in" and one audio output port "out", or two, "out_left" and
// "out_right", for the stereo mix. Its process callback first takes the
// patches the engine has been offered, then reads the period's MIDI events,
// renders the engine up to each event's frame, hands it the event and renders
// on to the period's end; a song given beforehand is played the same way, its
// messages at their frames from the first period. The callback allocates
// nothing, takes no lock and makes no system call of its own: the engine and
// the song are made before the client starts.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth/live.hpp"
#include "synth/midi_file.hpp"

namespace subsynth {

// A MIDI channel message at a sample of a song played live.
struct TimedMessage {
    std::int64_t at = 0;  // samples from the first period
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// A song's notes and channel events as messages at `rate`: at one sample the
// controllers first, then the note-offs, then the note-ons, each in the song's
// order; a bend range becomes the RPN 0 messages that set it.
//   song     in: a parsed song.
//   rate     in: Hz.
//   Owns:    the caller owns the returned list.
//   Returns: the messages in the order they act.
[[nodiscard]] std::vector<TimedMessage> song_messages(const MidiSong& song, int rate);

// Tells whether the calling thread is inside a JackPlayer's process callback.
[[nodiscard]] bool in_process_callback() noexcept;

class JackPlayer {
public:
    // Opens a client named `name` on the default server (JACK_DEFAULT_SERVER
    // chooses another) with its ports.
    //   name     in: the client's name.
    //   stereo   in: two audio outputs, "out_left" and "out_right"; else "out".
    //   error    out: why it could not open, as one line.
    //   Returns: the player, or nullptr with `error` set.
    static std::unique_ptr<JackPlayer> open(const std::string& name, bool stereo,
                                            std::string& error);
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;
    ~JackPlayer();

    // The server's sample rate, Hz, which the engine must be made for.
    [[nodiscard]] int sample_rate() const;

    // Starts playing `engine`, and `song` from the first period when not empty.
    //   engine   in/out: made at sample_rate(); must outlive the player.
    //   song     in: messages in the order they act; copied.
    //   error    out: why the client could not start.
    //   Returns: true when it runs.
    bool start(LiveEngine& engine, std::vector<TimedMessage> song, std::string& error);

    // Connects a port of the player to another: `ours` "midi_in" from
    // `theirs`, or an audio output ("out", "out_left", "out_right") to `theirs`.
    //   Returns: true when connected (or already connected).
    bool connect(const std::string& ours, const std::string& theirs);

    // Connects the outputs to the physical playback ports ("out" to every
    // one; in stereo "out_left" to the first, "out_right" to the second, or
    // both to a single one) and every physical MIDI capture port to "midi_in".
    //   Returns: the connections made.
    int connect_system();

    // Tells whether the player has the two stereo outputs.
    [[nodiscard]] bool stereo() const { return right_ != nullptr; }

    // Tells whether the song has been played to its last message and every
    // note has ended.
    [[nodiscard]] bool song_done() const { return done_.load(); }
    // The xruns the server reported since the start.
    [[nodiscard]] int xruns() const { return xruns_.load(); }
    // The callback's thread, once started.
    [[nodiscard]] jack_client_t* client() const { return client_; }

    // Deactivates and closes the client.
    void stop();

private:
    JackPlayer() = default;
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);
    int process(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    jack_port_t* midi_in_ = nullptr;
    jack_port_t* out_ = nullptr;    // "out", or "out_left" in stereo
    jack_port_t* right_ = nullptr;  // "out_right" in stereo
    LiveEngine* engine_ = nullptr;
    std::vector<TimedMessage> song_;
    std::size_t next_ = 0;
    std::int64_t played_ = 0;  // samples since the start
    std::atomic<bool> done_{false};
    std::atomic<int> xruns_{0};
};

}  // namespace subsynth
