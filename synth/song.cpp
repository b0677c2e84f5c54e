// The song renderer: see synth/song.hpp.
#include "synth/song.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "dsp/envelope.hpp"
#include "synth/engine.hpp"

namespace subsynth {
namespace {

// The samples after the gate until exp(-5 n / release) falls to 2^-16.
std::int64_t tail_of(const Patch& patch) {
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        const double release = to_samples(voice.envelope.release, patch.sample_rate);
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

// The window, in voices per thread asked for: the one a thread renders and
// finished ones waiting for a slower voice before them. The voices' costs
// follow their pitch; on the song benchmark 8 threads spent 40 % of their time
// waiting for the window to move with one voice per thread, 8 % with two, and
// next to nothing with three.
constexpr std::size_t voices_per_thread = 3;

// One job: voice `voice` of play `play`, added into the mix at `start`.
struct Job {
    std::size_t play;
    std::size_t voice;
    std::size_t start;
};

// Hands out the jobs in order and adds their voices into the mix strictly in
// that order, whichever thread finishes first. A job is handed out only while
// it lies within `window` jobs of the first one not yet added, so no more than
// `window` voices exist at once: being rendered, finished and waiting in their
// slots, or being added. A thread that leaves a voice adds every voice that is
// next in order unless another thread is already at it, and the others keep
// rendering meanwhile. A failed job stops every thread.
class WindowedMix {
public:
    WindowedMix(std::span<double> mix, std::span<const Job> jobs, std::size_t window)
        : mix_(mix), jobs_(jobs), slots_(std::max<std::size_t>(window, 1)) {}

    // The next job, once it lies within the window; nothing when every job is
    // handed out or one has failed.
    std::optional<std::size_t> take() {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] {
            return failed_ || next_ >= jobs_.size() || next_ < added_ + slots_.size();
        });
        if (failed_ || next_ >= jobs_.size()) return std::nullopt;
        return next_++;
    }

    // Leaves the voice of `job` in its slot, then adds the voices that are
    // next in order unless another thread is adding.
    void put(std::size_t job, std::vector<double> voice) {
        std::unique_lock lock(mutex_);
        slots_[job % slots_.size()] = std::move(voice);
        if (adding_) return;
        adding_ = true;
        // Whoever adds checks for the next voice under the lock before it
        // stops, so a voice left meanwhile is never missed.
        while (!failed_ && slots_[added_ % slots_.size()]) {
            const std::size_t turn = added_;
            std::vector<double> next = std::move(*slots_[turn % slots_.size()]);
            slots_[turn % slots_.size()].reset();
            lock.unlock();
            mix_voice(mix_, next, jobs_[turn].start);
            next = {};
            lock.lock();
            ++added_;
            moved_.notify_all();
        }
        adding_ = false;
    }

    void fail(std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex_);
            if (!failed_) error_ = std::move(error);
            failed_ = true;
        }
        moved_.notify_all();
    }

    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::span<double> mix_;
    std::span<const Job> jobs_;
    std::vector<std::optional<std::vector<double>>> slots_;  // job j in slot j % window
    std::mutex mutex_;
    std::condition_variable moved_;  // the window moved, or a job failed
    std::size_t next_ = 0;           // the next job to hand out
    std::size_t added_ = 0;          // the jobs before this one are in the mix
    bool adding_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

std::vector<Job> jobs_of(std::span<const NotePlay> plays) {
    std::vector<Job> jobs;
    for (std::size_t p = 0; p < plays.size(); ++p) {
        const auto start = static_cast<std::size_t>(plays[p].start);
        for (std::size_t v = 0; v < plays[p].patch->voices.size(); ++v) {
            jobs.push_back({p, v, start});
        }
    }
    return jobs;
}

std::vector<double> render_job(std::span<const NotePlay> plays, const Job& job) {
    const NotePlay& play = plays[job.play];
    const Patch& patch = *play.patch;
    const VoiceOverrides overrides{voice_frequency(patch, job.voice, play.frequency), play.level,
                                   play.gate};
    return render_voice(patch.voices[job.voice], patch.sample_rate, play.length, overrides);
}

void render_jobs(std::span<const NotePlay> plays, std::span<const Job> jobs, WindowedMix& mix) {
    try {
        while (const std::optional<std::size_t> j = mix.take()) {
            mix.put(*j, render_job(plays, jobs[*j]));
        }
    } catch (...) {
        mix.fail(std::current_exception());
    }
}

}  // namespace

MonoSound render_song(std::span<const NotePlay> plays, const Patch& main, int threads) {
    std::int64_t length = 0;
    for (const NotePlay& play : plays) {
        length = std::max(length, std::int64_t{play.start} + play.length);
    }
    MonoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(length),
                    std::vector<double>(static_cast<std::size_t>(length))};
    const std::vector<Job> jobs = jobs_of(plays);
    const auto count = static_cast<std::size_t>(std::clamp(threads, 1, 1024));
    WindowedMix mix(sound.samples, jobs, voices_per_thread * count);
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    try {
        for (std::size_t t = 1; t < count; ++t) {
            workers.emplace_back(render_jobs, plays, std::span<const Job>(jobs), std::ref(mix));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for take the same jobs in the same order.
    }
    render_jobs(plays, jobs, mix);
    for (std::thread& worker : workers) worker.join();
    mix.rethrow();
    if (main.fade) edge_fade(sound.samples, main.sample_rate);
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
