// The page's WebAssembly module: the synthesiser, the patch reader and the WAV
// writer behind a few C functions that web/worker.js calls (see web/module.hpp
// for each one). A render goes as the command's does: the patch text through
// parse_patch(), a song through read_midi_file() and plan_song(), the samples
// from PatchStream or SongStream (in two channels when the sound pans), the
// file from WavStreamWriter, so the bytes and the error lines are the
// command's.
#include "web/module.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/presets.hpp"
#include "synth/song.hpp"
#include "synth/toml/patch_file.hpp"
#include "wavio/encoding.hpp"
#include "wavio/stream.hpp"

namespace subsynth::web {
namespace {

// A patch file is a few kilobytes; anything far larger is not one (the
// command's limit and words).
constexpr std::size_t largest_patch_file = 1 << 20;

// The whole render stays in memory to be drawn, played and encoded again;
// 2^24 samples are 128 MiB of doubles, six minutes at 44100 Hz.
constexpr std::int64_t most_samples = std::int64_t{1} << 24;

// Samples per channel handed to the writer in one call; the last block takes what is left, so
// 10000 samples go out as 4096, 4096 and 1808.
constexpr std::size_t write_block = 4096;

struct Session {
    std::optional<Patch> main;
    std::string main_name;  // the file name the main patch was read under
    std::string midi_name;  // the song rendered, or empty for the main patch alone
    std::array<std::optional<Patch>, 16> channel;
    std::array<std::string, 16> channel_name;  // the file name each was read under
    // Filled by plan() for a song and empty for a single patch; the song stream is built over it,
    // so drop_render() ends the stream before clearing it.
    std::vector<NotePlay> plays;
    std::int64_t song_length = 0;  // the plan's: to the song's end-of-track
    bool stereo = false;           // the sound pans: `samples` left, `right` right
    std::unique_ptr<PatchStream> patch_stream;
    std::unique_ptr<SongStream> song_stream;
    // The planned length per channel, known before any sample exists; `samples.size()` is how far
    // the render has come.
    std::int64_t frames = 0;
    int sample_rate = 44100;
    std::vector<double> samples;  // the render so far (its left channel in stereo)
    std::vector<double> right;    // the right channel so far, in stereo
    // Scratch for one render call, resized to the count asked for; only the values the stream
    // reports are copied out of it.
    std::vector<double> block;
    std::vector<double> block_right;
};

// Built on the first call and then the same object for the life of the module.
Session& session() {
    static Session s;
    return s;
}

std::string& text_out() {
    static std::string text;
    return text;
}

// Keeps the text alive after the return, so the caller gets a pointer it doesn't free. The next
// call of any function that returns through here replaces the text, so it must be copied before
// then; the error line has its own storage and isn't touched.
const char* give(std::string text) {
    text_out() = std::move(text);
    return text_out().c_str();
}

// The line the command prints for a fault, "subsynth: " and its message.
std::string& error_line() {
    static std::string line;
    return line;
}

// Returns the status 2 so that a caller can write `return fail(...)`. Where another status is due,
// the result is dropped: plan() returns 1 for a file the system can't read, and
// subsynth_web_render() returns -1.
int fail(const std::string& message) {
    error_line() = "subsynth: " + message;
    return 2;
}

void json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
            out += escape.data();
        } else {
            out += c;
        }
    }
    out += '"';
}

// Forgets the render but keeps the patches. The streams go before the plays, and the sample arrays
// are shrunk because clear() alone keeps their capacity, up to 128 MiB a channel.
void drop_render() {
    Session& s = session();
    s.patch_stream.reset();
    s.song_stream.reset();
    s.plays.clear();
    s.samples.clear();
    s.samples.shrink_to_fit();
    s.right.clear();
    s.right.shrink_to_fit();
    s.stereo = false;
    s.frames = 0;
}

// The song's notes planned over the session's patches, as the command plans
// them: the faults and their words are those of `subsynth render --midi`.
int plan(const char* midi_name, ChannelPatches& patches) {
    Session& s = session();
    MidiSong song;
    const MidiStatus read = read_midi_file(midi_name, song);
    const std::string name = midi_name;
    if (read.os_error != 0) {
        fail("cannot read " + name + ": " + read.what);
        return 1;
    }
    if (read.too_large) return fail(name + ": " + read.what);
    if (!read.ok()) return fail(name + ": byte " + std::to_string(read.offset) + ": " + read.what);
    SongPlan planned;
    if (const std::optional<std::string> fault = plan_song(song, patches, planned)) {
        return fail(name + ": " + *fault);
    }
    s.plays = std::move(planned.plays);
    s.song_length = planned.length;
    s.stereo = planned.stereo;
    return 0;
}

// Returns 0 for a length up to and including the limit, else the status of fail(). The limit
// counts samples per channel; at 44100 Hz the message gives it as 16777216 / 44100, printed as 380
// s.
int refuse_length(std::int64_t frames, int rate) {
    if (frames <= most_samples) return 0;
    std::array<char, 200> line{};
    std::snprintf(line.data(), line.size(),
                  "the page renders at most %lld samples (%.0f s at %d Hz), this sound is "
                  "%lld samples long: render it with the command",
                  static_cast<long long>(most_samples), static_cast<double>(most_samples) / rate,
                  rate, static_cast<long long>(frames));
    return fail(line.data());
}

}  // namespace
}  // namespace subsynth::web

using namespace subsynth;
using namespace subsynth::web;

extern "C" {

const char* subsynth_web_encodings() {
    std::string out = "[";
    for (const EncodingKind& kind : encoding_kinds) {
        // Only the opening bracket is there before the first entry, so a longer text means that a
        // comma is due.
        if (out.size() > 1) out += ',';
        out += "{\"name\":";
        json_string(out, kind.name);
        out += ",\"description\":";
        json_string(out, kind.description);
        out += '}';
    }
    return give(out + "]");
}

const char* subsynth_web_presets() {
    std::string out = "[";
    for (const Preset& preset : presets()) {
        if (out.size() > 1) out += ',';
        // The text of `subsynth presets --print NAME`, comment and all.
        const std::string comment = std::string(preset.name) + ": " +
                                    std::string(preset.description) +
                                    "\n(subsynth presets --print " + std::string(preset.name) + ")";
        out += "{\"name\":";
        json_string(out, preset.name);
        out += ",\"description\":";
        json_string(out, preset.description);
        out += ",\"text\":";
        json_string(out, print_patch(preset.patch(), comment));
        out += '}';
    }
    return give(out + "]");
}

// A success doesn't clear the line, so it is meaningful only right after a call that reported a
// failure. The pointer holds until the next failure.
const char* subsynth_web_error() { return error_line().c_str(); }

int subsynth_web_set_patch(int slot, const char* text, int length, const char* name) {
    if (slot < 0 || slot > 16) return fail("no patch slot " + std::to_string(slot));
    Session& s = session();
    std::optional<Patch>& target = slot == 0 ? s.main : s.channel[slot - 1];
    target.reset();
    const std::string_view bytes(text, static_cast<std::size_t>(std::max(length, 0)));
    const std::string source = name;
    if (slot > 0) s.channel_name[slot - 1] = source;
    if (slot == 0) s.main_name = source;
    if (bytes.size() > largest_patch_file) {
        return fail(source + ": larger than 1 MiB, too large for a patch file");
    }
    try {
        ParsedPatch parsed = parse_patch(bytes, source);
        if (!parsed.patch) return fail(parsed.error);
        target = std::move(parsed.patch);
    } catch (const std::bad_alloc&) {
        return fail(source + ": out of memory");
    }
    return 0;
}

// The names stay behind, which does no harm: they are read only for a channel that holds a patch.
void subsynth_web_clear_channels() {
    for (std::optional<Patch>& p : session().channel) p.reset();
}

int subsynth_web_start(const char* midi_name) {
    drop_render();
    Session& s = session();
    if (!s.main) return fail("no patch to render");
    s.midi_name = midi_name != nullptr ? midi_name : "";
    const Patch& main = *s.main;
    s.sample_rate = main.sample_rate;
    try {
        if (midi_name != nullptr && midi_name[0] != '\0') {
            ChannelPatches patches;
            patches.main = &main;
            for (std::size_t c = 0; c < s.channel.size(); ++c) {
                if (!s.channel[c]) continue;
                if (s.channel[c]->sample_rate != main.sample_rate) {
                    return fail("render: " + s.channel_name[c] + " has a sample rate of " +
                                std::to_string(s.channel[c]->sample_rate) + " Hz, the main patch " +
                                std::to_string(main.sample_rate) + " Hz; a song has one rate");
                }
                patches.channel[c] = &*s.channel[c];
            }
            if (const int status = plan(midi_name, patches); status != 0) return status;
            s.frames = s.song_length;
            if (const int status = refuse_length(s.frames, main.sample_rate); status != 0) {
                return status;
            }
            s.song_stream = std::make_unique<SongStream>(s.plays, main, 1, s.song_length, s.stereo);
        } else {
            s.frames = length_in_samples(main);
            if (const int status = refuse_length(s.frames, main.sample_rate); status != 0) {
                return status;
            }
            s.patch_stream = std::make_unique<PatchStream>(main);
            s.stereo = s.patch_stream->stereo();
        }
        s.samples.reserve(static_cast<std::size_t>(s.frames));
        if (s.stereo) s.right.reserve(static_cast<std::size_t>(s.frames));
    } catch (const std::bad_alloc&) {
        drop_render();
        return fail("out of memory for a sound of this length");
    }
    return 0;
}

double subsynth_web_frames() { return static_cast<double>(session().frames); }

int subsynth_web_sample_rate() { return session().sample_rate; }

int subsynth_web_render(int most) {
    Session& s = session();
    std::size_t n = 0;
    try {
        s.block.resize(static_cast<std::size_t>(std::max(most, 1)));
        if (s.stereo) {
            s.block_right.resize(s.block.size());
            if (s.patch_stream) {
                n = s.patch_stream->render(s.block, s.block_right);
            } else if (s.song_stream) {
                n = s.song_stream->render(s.block, s.block_right);
            }
            s.right.insert(s.right.end(), s.block_right.begin(),
                           s.block_right.begin() + static_cast<std::ptrdiff_t>(n));
        } else if (s.patch_stream) {
            n = s.patch_stream->render(s.block);
        } else if (s.song_stream) {
            n = s.song_stream->render(s.block);
        }
        s.samples.insert(s.samples.end(), s.block.begin(),
                         s.block.begin() + static_cast<std::ptrdiff_t>(n));
    } catch (const std::bad_alloc&) {
        drop_render();
        fail("out of memory for a sound of this length");
        return -1;
    } catch (const RenderDiverged& e) {
        // Worded as the command words it: the song's or the patch's name first.
        const std::string source = s.midi_name.empty() ? s.main_name : s.midi_name;
        drop_render();
        fail(source + ": " + e.what());
        return -1;
    }
    if (n == 0) {
        s.patch_stream.reset();
        s.song_stream.reset();
    }
    return static_cast<int>(n);
}

const double* subsynth_web_samples() { return session().samples.data(); }

double subsynth_web_rendered() { return static_cast<double>(session().samples.size()); }

int subsynth_web_stereo() { return session().stereo ? 1 : 0; }

// A sound in one channel gives its only array here too, so the caller can treat both cases as left
// and right.
const double* subsynth_web_samples_right() {
    const Session& s = session();
    return s.stereo ? s.right.data() : s.samples.data();
}

const char* subsynth_web_clip_warning() {
    const Session& s = session();
    const std::vector<double>& samples = s.samples;
    Loudness loud = loudness(samples);
    if (s.stereo) {
        // Counted over both channels, of the frames, as the command counts.
        const Loudness right = loudness(s.right);
        // The higher peak stands for both channels and the clipped counts add up: 3 on the left
        // and 2 on the right of 100 frames read "5 of 100".
        loud.peak = std::max(loud.peak, right.peak);
        loud.clipped += right.clipped;
    }
    if (loud.clipped == 0) return give("");
    std::array<char, 200> line{};
    std::snprintf(line.data(), line.size(),
                  "subsynth: warning: %lld of %lld samples lie beyond full scale (peak %.3g) and "
                  "are clipped; --normalize scales the sound to fit",
                  static_cast<long long>(loud.clipped), static_cast<long long>(samples.size()),
                  loud.peak);
    return give(line.data());
}

// Encodes what has been rendered so far, not the planned length, and leaves the session's samples
// as they are, so the same render can be written again in another encoding.
int subsynth_web_write(const char* path, const char* encoding_name, int channels) {
    Session& s = session();
    const std::optional<Encoding> encoding = encoding_named(encoding_name);
    if (!encoding) return fail(std::string("no encoding named ") + encoding_name);
    if (channels != 1 && channels != 2) return fail("channels must be 1 or 2");
    // A sound that pans is a stereo file, as the command writes it.
    if (s.stereo) channels = 2;
    WavStreamWriter out;
    if (const WavStatus opened = out.open(path, *encoding, static_cast<std::size_t>(channels),
                                          s.sample_rate, s.samples.size());
        !opened.ok()) {
        return fail(std::string("cannot write ") + path + ": " + describe(opened));
    }
    for (std::size_t at = 0; at < s.samples.size(); at += write_block) {
        const std::size_t count = std::min(write_block, s.samples.size() - at);
        const std::span<const double> part = std::span<const double>(s.samples).subspan(at, count);
        // With two channels asked for and a sound that has one, the same samples go to both sides.
        const std::span<const double> right =
            s.stereo ? std::span<const double>(s.right).subspan(at, count) : part;
        const WavStatus wrote = channels == 1 ? out.write(part) : out.write(part, right);
        if (!wrote.ok()) return fail(std::string("cannot write ") + path + ": " + describe(wrote));
    }
    // Closing can fail as well, so the file counts as written only after this status.
    if (const WavStatus closed = out.close(); !closed.ok()) {
        return fail(std::string("cannot write ") + path + ": " + describe(closed));
    }
    return 0;
}

}  // extern "C"
