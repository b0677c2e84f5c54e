// The song renderer: see synth/song.hpp.
#include "synth/song.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "dsp/envelope.hpp"
#include "dsp/stream.hpp"
#include "synth/engine.hpp"

namespace subsynth {
namespace {

// The samples after the gate until exp(-5 n / release) falls to 2^-16.
std::int64_t tail_of(const Patch& patch) {
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        if (!voice.envelope) {
            continue;
        }
        const double release = to_samples(voice.envelope->release, patch.sample_rate);
        tail = std::max(tail, static_cast<std::int64_t>(std::ceil(release * per_release)));
    }
    return tail;
}

// The frequency a voice plays for a note whose first voice plays `first`.
double voice_frequency(const Patch& patch, std::size_t v, double first) {
    if (v == 0) return first;
    const double ratio = first / patch.voices[0].oscillator.frequency.base;
    return patch.voices[v].oscillator.frequency.base * ratio;
}

std::string hz_text(double hz) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g Hz", hz);
    return text.data();
}

std::string note_name(const MidiNote& note) {
    return "the note " + std::to_string(note.key) + " on channel " + std::to_string(note.channel) +
           " at byte " + std::to_string(note.offset);
}

// Every voice's pitch, both ends of a sweep, strictly between 0 and Nyquist.
std::optional<std::string> check_pitch(const Patch& patch, const MidiNote& note, double first) {
    const double nyquist = patch.sample_rate / 2.0;
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        const Control& pitch = patch.voices[v].oscillator.frequency;
        const double f = voice_frequency(patch, v, first);
        const double swept_end = pitch.swept ? f + pitch.depth * (f / pitch.base) : f;
        for (const double hz : {f, swept_end}) {
            if (!(hz > 0.0 && hz < nyquist)) {
                return note_name(note) + " plays voice " + std::to_string(v + 1) + " at " +
                       hz_text(hz) + ", not between 0 and half the sample rate (" +
                       hz_text(nyquist) + ")";
            }
        }
    }
    return std::nullopt;
}

}  // namespace

const Patch& ChannelPatches::of(int channel) const {
    const Patch* own = channel >= 1 && channel <= 16 ? this->channel[channel - 1] : nullptr;
    return own != nullptr ? *own : *main;
}

std::optional<std::string> plan_song(const MidiSong& song, const ChannelPatches& patches,
                                     std::vector<NotePlay>& plays) {
    plays.clear();
    for (const MidiNote& note : song.notes) {
        const Patch& patch = patches.of(note.channel);
        const double rate = patch.sample_rate;
        const double start_samples = note.start * rate;
        const double end_samples = note.end * rate;
        if (!(end_samples < INT_MAX)) {
            return note_name(note) + " ends past the 2^31 - 1 samples a sound record holds";
        }
        const auto start = static_cast<std::int64_t>(start_samples);
        const std::int64_t gate = static_cast<std::int64_t>(end_samples) - start;
        if (gate < 1) continue;
        const std::int64_t length = gate + tail_of(patch);
        if (start + length > INT_MAX) {
            return note_name(note) + " sounds past the 2^31 - 1 samples a sound record holds";
        }
        const double frequency = patch.tuning * std::pow(2.0, (note.key - 69) / 12.0);
        if (auto fault = check_pitch(patch, note, frequency)) return fault;
        plays.push_back({&patch, static_cast<int>(start), static_cast<int>(gate),
                         static_cast<int>(length), frequency, note.velocity / 127.0});
    }
    return std::nullopt;
}

namespace {

// The samples a song renders at a time: the voices sounding in a chunk are
// shared out among the threads, each voice rendered whole for the chunk into
// its own array, then added into the chunk in the song's order.
constexpr std::size_t chunk = 8192;

}  // namespace

// One voice of one note, from its note's start to the end of its tail.
struct SongStream::Sounding {
    std::size_t job = 0;     // the voice's place in the song's order
    std::int64_t start = 0;  // its first sample in the song
    std::int64_t end = 0;    // one past its last
    VoiceStream voice;
    std::vector<double> samples;  // its part of the chunk
    std::size_t offset = 0;       // where that part starts in the chunk
};

// The threads that render the voices of a chunk: each takes the next voice not
// yet taken until none is left, and the chunk is done when every voice is.
class SongStream::Crew {
public:
    explicit Crew(std::size_t helpers) {
        try {
            for (std::size_t t = 0; t < helpers; ++t) {
                threads_.emplace_back([this] { serve(); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for render the same voices.
        }
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Renders every voice's part of the chunk, on this thread and the crew's;
    // returns once every thread of the crew has left the round, so that none
    // still reads it when the next one is set.
    void render(std::span<Sounding* const> voices) {
        if (threads_.empty() || voices.size() < 2) {
            for (Sounding* v : voices) v->voice.render(v->samples);
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            voices_ = voices;
            next_ = 0;
            pending_ = threads_.size();
            ++round_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    void work() {
        for (std::size_t v = next_.fetch_add(1); v < voices_.size(); v = next_.fetch_add(1)) {
            voices_[v]->voice.render(voices_[v]->samples);
        }
    }

    void serve() {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            work();
            const std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a round began, or the crew stops
    std::condition_variable done_;  // every voice of the round is rendered
    std::span<Sounding* const> voices_;
    std::atomic<std::size_t> next_{0};
    std::size_t pending_ = 0;  // threads of the crew still in the round
    std::size_t round_ = 0;
    bool stopping_ = false;
};

SongStream::SongStream(std::span<const NotePlay> plays, const Patch& main, int threads)
    : sample_rate_(main.sample_rate), fade_(main.fade) {
    for (std::size_t p = 0; p < plays.size(); ++p) {
        const NotePlay& play = plays[p];
        length_ = std::max(length_, std::int64_t{play.start} + play.length);
        for (std::size_t v = 0; v < play.patch->voices.size(); ++v) {
            jobs_.push_back({&play, v});
        }
    }
    // Voices begin in the order of their first samples; a later voice that
    // begins at the same sample comes later in the song's order too.
    order_.resize(jobs_.size());
    for (std::size_t j = 0; j < order_.size(); ++j) order_[j] = j;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
        return jobs_[x].play->start < jobs_[y].play->start;
    });
    mix_.resize(static_cast<std::size_t>(std::min<std::int64_t>(length_, chunk)));
    const auto count = static_cast<std::size_t>(std::clamp(threads, 1, 1024));
    if (count > 1) crew_ = std::make_unique<Crew>(count - 1);
}

SongStream::~SongStream() = default;

void SongStream::next_chunk() {
    const std::int64_t first = mixed_;
    const std::int64_t last = std::min<std::int64_t>(first + chunk, length_);
    while (begun_ < order_.size() && jobs_[order_[begun_]].play->start < last) {
        const std::size_t j = order_[begun_++];
        const NotePlay& play = *jobs_[j].play;
        const Patch& patch = *play.patch;
        const std::size_t v = jobs_[j].voice;
        const VoiceOverrides overrides{voice_frequency(patch, v, play.frequency), play.level,
                                       play.gate};
        auto sounding = std::make_unique<Sounding>(
            Sounding{j,
                     play.start,
                     std::int64_t{play.start} + play.length,
                     VoiceStream(patch.voices[v], patch.sample_rate, play.length, overrides),
                     {},
                     0});
        // Kept in the song's order, in which the voices are added.
        const auto at = std::upper_bound(
            sounding_.begin(), sounding_.end(), j,
            [](std::size_t job, const std::unique_ptr<Sounding>& s) { return job < s->job; });
        sounding_.insert(at, std::move(sounding));
    }
    std::vector<Sounding*>& due = due_;
    due.clear();
    for (const std::unique_ptr<Sounding>& s : sounding_) {
        const std::int64_t from = std::max(first, s->start);
        const std::int64_t to = std::min(last, s->end);
        s->offset = static_cast<std::size_t>(from - first);
        s->samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)));
        if (!s->samples.empty()) due.push_back(s.get());
    }
    if (crew_) {
        crew_->render(due);
    } else {
        for (Sounding* s : due) s->voice.render(s->samples);
    }
    const auto size = static_cast<std::size_t>(last - first);
    std::fill(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(size), 0.0);
    for (const Sounding* s : due) {
        mix_voice(std::span(mix_).first(size), s->samples, s->offset);
    }
    std::erase_if(sounding_, [&](const std::unique_ptr<Sounding>& s) { return s->end <= last; });
    if (fade_) {
        edge_fade_segment(std::span(mix_).first(size), sample_rate_, first, length_);
    }
    mixed_ = last;
    ready_ = size;
    read_ = 0;
}

std::size_t SongStream::render(std::span<double> out) {
    std::size_t written = 0;
    while (written < out.size()) {
        if (read_ == ready_) {
            if (mixed_ >= length_) break;
            next_chunk();
        }
        const std::size_t n = std::min(ready_ - read_, out.size() - written);
        std::copy_n(mix_.begin() + static_cast<std::ptrdiff_t>(read_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(written));
        read_ += n;
        written += n;
    }
    position_ += static_cast<std::int64_t>(written);
    return written;
}

MonoSound render_song(std::span<const NotePlay> plays, const Patch& main, int threads) {
    SongStream stream(plays, main, threads);
    MonoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                    std::vector<double>(static_cast<std::size_t>(stream.length()))};
    stream.render(sound.samples);
    return sound;
}

Loudness loudness(std::span<const double> samples) {
    Loudness l;
    for (const double s : samples) {
        l.peak = std::max(l.peak, std::fabs(s));
        if (s > 1.0 || s < -1.0) ++l.clipped;
    }
    return l;
}

void normalize(std::span<double> samples, double peak) {
    const double own = loudness(samples).peak;
    if (own == 0.0) return;
    const double scale = peak / own;
    // The clamp keeps the last bit of rounding from lifting a peak past `peak`.
    for (double& s : samples) s = std::clamp(s * scale, -peak, peak);
}

}  // namespace subsynth
