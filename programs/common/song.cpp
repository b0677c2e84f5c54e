// The song renderer: see programs/common/song.hpp.
#include "programs/common/song.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "dsp/envelope.hpp"
#include "programs/common/engine.hpp"

namespace subsynth::programs {
namespace {

// The samples after the gate until exp(-5 n / release) falls to 2^-16.
std::int64_t tail_of(const Patch& patch) {
    // Solving exp(-5 n / release) = 2^-16 gives n = release * 16 ln 2 / 5, about 2.218 releases. A
    // release of 22050 samples thus needs a tail of 48909.
    static const double per_release = 16.0 * std::log(2.0) / 5.0;
    std::int64_t tail = 0;
    for (const Voice& voice : patch.voices) {
        const double release = to_samples(voice.envelope.release, patch.sample_rate);
        // The longest release decides, since the voices of a note share one length.
        tail = std::max(tail, static_cast<std::int64_t>(std::ceil(release * per_release)));
    }
    return tail;
}

// The frequency a voice plays for a note whose first voice plays `first`.
double voice_frequency(const Patch& patch, std::size_t v, double first) {
    if (v == 0) return first;
    // Voices keep their frequency ratios: with bases 440 and 440.5, a note at 880 Hz has ratio 2
    // and plays the second voice at 881 Hz.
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
        // The sweep depth scales with the pitch, which keeps its interval. Base 40 and depth 120
        // played at 80 Hz reach 80 + 120 * 2 = 320 Hz.
        const double swept_end = pitch.swept ? f + pitch.depth * (f / pitch.base) : f;
        for (const double hz : {f, swept_end}) {
            // Written as a negation so that a NaN frequency is refused too.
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
    // Channels count from 1 and the array from 0. A number out of range, or a channel without its
    // own patch, falls back to the main one.
    const Patch* own = channel >= 1 && channel <= 16 ? this->channel[channel - 1] : nullptr;
    return own != nullptr ? *own : *main;
}

// Turns notes into plays in song order and stops at the first fault, whose text it returns;
// `plays` then holds just the notes before it. The plays point at the patches, which must outlive
// them.
std::optional<std::string> plan_song(const MidiSong& song, const ChannelPatches& patches,
                                     std::vector<NotePlay>& plays) {
    plays.clear();
    for (const MidiNote& note : song.notes) {
        const Patch& patch = patches.of(note.channel);
        const double rate = patch.sample_rate;
        const double start_samples = note.start * rate;
        const double end_samples = note.end * rate;
        // Tested while still a double, because converting a value too large for the integer type
        // is undefined. The negation catches NaN as well.
        if (!(end_samples < INT_MAX)) {
            return note_name(note) + " ends past the 2^31 - 1 samples a sound record holds";
        }
        const auto start = static_cast<std::int64_t>(start_samples);
        // Both ends are cut to whole samples before subtracting, so a note ending where another
        // begins meets it exactly, with no gap or overlap from rounding.
        const std::int64_t gate = static_cast<std::int64_t>(end_samples) - start;
        // A note shorter than one sample after that cut is dropped without a fault, and its pitch
        // goes unchecked.
        if (gate < 1) continue;
        const std::int64_t length = gate + tail_of(patch);
        // The sum is 64-bit, so it cannot wrap before the comparison; passing it lets the casts to
        // int below keep their values.
        if (start + length > INT_MAX) {
            return note_name(note) + " sounds past the 2^31 - 1 samples a sound record holds";
        }
        // Equal temperament around key 69, which plays the tuning frequency itself: with a tuning
        // of 440, key 81 gives 880 Hz. Velocity maps linearly to the level, 127 being 1.0.
        const double frequency = patch.tuning * std::pow(2.0, (note.key - 69) / 12.0);
        if (auto fault = check_pitch(patch, note, frequency)) return fault;
        plays.push_back({&patch, static_cast<int>(start), static_cast<int>(gate),
                         static_cast<int>(length), frequency, note.velocity / 127.0});
    }
    return std::nullopt;
}

namespace {

// One job: voice `voice` of play `play`.
struct Job {
    std::size_t play;
    std::size_t voice;
};

// Adds rendered voices into the mix strictly in job order, whichever thread
// finishes first; a failed job stops every thread that waits.
class OrderedMix {
public:
    explicit OrderedMix(std::span<double> mix) : mix_(mix) {}

    // Waits for every job before `job`, then adds `voice` at `offset`.
    // Returns false when another job failed.
    bool add(std::size_t job, std::span<const double> voice, std::size_t offset) {
        {
            std::unique_lock lock(mutex_);
            // Floating-point sums depend on their order, so a fixed order gives the same mix
            // whatever the number of threads.
            turn_.wait(lock, [&] { return next_ == job || failed_; });
            if (failed_) return false;
        }
        // Only the thread whose turn it is gets here until `next_` moves on.
        mix_voice(mix_, voice, offset);
        {
            // Advancing under the lock also makes the samples just mixed visible to the thread
            // that goes next.
            const std::lock_guard lock(mutex_);
            ++next_;
        }
        // Waiters wait for different jobs, so waking a single one could pick a thread whose turn
        // it is not.
        turn_.notify_all();
        return true;
    }

    void fail(std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex_);
            // The first failure is kept; later ones are dropped.
            if (!failed_) error_ = std::move(error);
            failed_ = true;
        }
        turn_.notify_all();
    }

    void rethrow() const {
        // Read without the lock, so call this only once the workers have been joined.
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::span<double> mix_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t next_ = 0;
    bool failed_ = false;
    std::exception_ptr error_;
};

// Lists jobs by play, then by voice: two plays of two voices give (0,0), (0,1), (1,0), (1,1). This
// is the order of mixing.
std::vector<Job> jobs_of(std::span<const NotePlay> plays) {
    std::vector<Job> jobs;
    for (std::size_t p = 0; p < plays.size(); ++p) {
        for (std::size_t v = 0; v < plays[p].patch->voices.size(); ++v) jobs.push_back({p, v});
    }
    return jobs;
}

void render_jobs(std::span<const NotePlay> plays, std::span<const Job> jobs,
                 std::atomic<std::size_t>& next, OrderedMix& mix) {
    try {
        // The shared counter gives each job to one thread, in rising order. Every job that add()
        // waits for has therefore already been taken by some thread.
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
            const NotePlay& play = plays[jobs[j].play];
            const Patch& patch = *play.patch;
            const VoiceOverrides overrides{voice_frequency(patch, jobs[j].voice, play.frequency),
                                           play.level, play.gate};
            const std::vector<double> voice = render_voice(
                patch.voices[jobs[j].voice], patch.sample_rate, play.length, overrides);
            if (!mix.add(j, voice, static_cast<std::size_t>(play.start))) return;
        }
    } catch (...) {
        // An exception leaving a thread's function would end the program, so it is stored in the
        // mix, which also releases the waiting threads.
        mix.fail(std::current_exception());
    }
}

}  // namespace

MonoSound render_song(std::span<const NotePlay> plays, const Patch& main, int threads) {
    std::int64_t length = 0;
    for (const NotePlay& play : plays) {
        // The song lasts until its latest sounding end, tail included, which need not belong to
        // the last note.
        length = std::max(length, std::int64_t{play.start} + play.length);
    }
    MonoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(length),
                    std::vector<double>(static_cast<std::size_t>(length))};
    const std::vector<Job> jobs = jobs_of(plays);
    OrderedMix mix(sound.samples);
    std::atomic<std::size_t> next{0};
    // The calling thread renders too, so 4 threads mean 3 helpers, and 1 or less means none.
    const auto helpers = static_cast<std::size_t>(std::clamp(threads, 1, 1024) - 1);
    std::vector<std::thread> workers;
    // Reserved up front so that growing the vector cannot throw while started threads are still
    // unjoined.
    workers.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t) {
            workers.emplace_back(render_jobs, plays, std::span<const Job>(jobs), std::ref(next),
                                 std::ref(mix));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for take the same jobs in the same order.
    }
    render_jobs(plays, jobs, next, mix);
    // Joining comes before rethrowing because the workers hold references to the local jobs,
    // counter and mix.
    for (std::thread& worker : workers) worker.join();
    mix.rethrow();
    if (main.fade) edge_fade(sound.samples, main.sample_rate);
    return sound;
}

Loudness loudness(std::span<const double> samples) {
    Loudness l;
    for (const double s : samples) {
        l.peak = std::max(l.peak, std::fabs(s));
        // Exactly 1.0 or -1.0 does not count as clipped.
        if (s > 1.0 || s < -1.0) ++l.clipped;
    }
    return l;
}

void normalize(std::span<double> samples, double peak) {
    const double own = loudness(samples).peak;
    // Silence has no scale that reaches `peak` and would divide by zero, so it is left as it is.
    if (own == 0.0) return;
    // An own peak of 0.5 and a target of 0.9 give a scale of 1.8.
    const double scale = peak / own;
    // The clamp keeps the last bit of rounding from lifting a peak past `peak`.
    for (double& s : samples) s = std::clamp(s * scale, -peak, peak);
}

}  // namespace subsynth::programs
