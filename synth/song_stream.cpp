// The song's stream, its renders and its loudness: see synth/song.hpp.
#include "synth/song.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "dsp/envelope.hpp"
#include "synth/detail/finite.hpp"
#include "synth/detail/note_rules.hpp"
#include "synth/detail/pan_mix.hpp"
#include "synth/engine.hpp"

namespace subsynth {
namespace {

using detail::voice_frequency;

// The song is mixed a chunk of this many samples at a time.
constexpr std::int64_t chunk = 8192;
// A voice may be rendered up to this many chunks ahead of the mix, so that the
// threads rarely wait for one another.
constexpr std::int64_t ahead = 4;
// Voices made ready before the mix reaches them, for the threads to render
// ahead; the mix makes the others when it comes to them.
constexpr std::size_t begun_ahead = 256;
// The blocks of a chunk's samples the voices' rendered parts share, at most:
// 16 MiB of them.
constexpr std::size_t most_blocks = 256;
// Blocks that only the parts of the chunk being mixed may take, so that the
// voice the mix waits for always finds one (two: its samples and its place).
constexpr std::size_t reserve = 2;

// Adds a voice's part into both channels from `offset` on, each stretch at the
// factors of its channel's pan: left[offset + n] = l * voice[n] + left[offset
// + n]. `since` is the part's first sample counted from the voice's first;
// `place` walks the pan from the end of the part before.
void mix_panned(std::span<double> left, std::span<double> right, std::span<const double> voice,
                std::size_t offset, LaneCursor& place, std::int64_t since) {
    place.take(since);
    PanGains gains = pan_gains(place.value());
    for (std::size_t n = 0; n < voice.size();) {
        if (place.take(since + static_cast<std::int64_t>(n))) gains = pan_gains(place.value());
        const auto end = static_cast<std::size_t>(
            std::min<std::int64_t>(std::ssize(voice), place.next() - since));
        detail::mix_at_factors(left, right, voice.subspan(n, end - n), offset + n, gains.left,
                               gains.right);
        n = end;
    }
}

// The voice's overrides for its note, as the plan states them.
VoiceOverrides overrides_of(const NotePlay& play, std::size_t v) {
    const Patch& patch = *play.patch;
    VoiceOverrides overrides;
    overrides.frequency = voice_frequency(patch, v, play.frequency);
    overrides.level = play.level;
    overrides.gate = play.gate;
    overrides.key = play.key;
    overrides.velocity = play.velocity;
    // The wheel rests at 0 in a song until controller 1 moves it.
    overrides.wheel = 0.0;
    overrides.wheel_steps = play.wheel;
    overrides.bend = play.bend;
    overrides.gains = play.volume;
    overrides.pan_steps = play.pan;
    if (play.glide_from) {
        overrides.glide_from = voice_frequency(patch, v, *play.glide_from);
    }
    overrides.glide = to_samples(patch.play.glide, patch.sample_rate);
    if (!play.steps.empty()) {
        std::vector<LaneStep> steps;
        steps.reserve(play.steps.size());
        for (const PitchStep& step : play.steps) {
            steps.push_back({step.at, voice_frequency(patch, v, step.frequency)});
        }
        overrides.steps = ControlLane(0.0, std::move(steps));
    }
    overrides.cut = play.cut;
    overrides.cut_fade = detail::cut_fade_samples(patch.sample_rate);
    return overrides;
}

}  // namespace

// One voice of one note, from its note's start to the end of its tail, and the
// parts of its chunks rendered ahead of the mix (chunk c's in slot c % ahead,
// each a block of the stream's pool until the mix has added it).
struct SongStream::Sounding {
    std::size_t job = 0;     // the voice's place in the song's order
    std::int64_t start = 0;  // its first sample in the song
    std::int64_t end = 0;    // one past its last
    std::int64_t next = 0;   // the next chunk of the song it renders
    bool busy = false;       // a thread is rendering it
    bool pans = false;       // it renders its place beside its samples (stereo)
    VoiceStream voice;
    // What the voice's stream told of a sample that is not a finite number,
    // taken by the thread that rendered it and read under the stream's lock.
    std::optional<Divergence> diverged;
    LaneCursor place;                     // its channel's pan, for a voice that does not pan itself
    std::array<double*, ahead> parts{};   // the rendered samples of each slot
    std::array<double*, ahead> places{};  // and their places, for a voice that pans
};

bool SongStream::Ready::operator<(const Ready& other) const {
    return next != other.next ? next < other.next : job < other.job;
}

SongStream::SongStream(std::span<const NotePlay> plays, const Patch& main, int threads,
                       std::int64_t length, bool stereo)
    : sample_rate_(main.sample_rate),
      fade_(main.fade),
      stereo_(stereo),
      length_(std::max<std::int64_t>(length, 0)) {
    for (const NotePlay& play : plays) {
        length_ = std::max(length_, std::int64_t{play.start} + play.length);
        for (std::size_t v = 0; v < play.patch->voices.size(); ++v) {
            jobs_.push_back({&play, v});
        }
    }
    // Voices begin in the order of their first samples; of two that begin at
    // one sample the earlier in the song's order begins first. A plan's notes
    // lie in that order already.
    in_order_ = std::is_sorted(jobs_.begin(), jobs_.end(), [](const Job& x, const Job& y) {
        return x.play->start < y.play->start;
    });
    if (!in_order_) {
        order_.resize(jobs_.size());
        for (std::size_t j = 0; j < order_.size(); ++j) order_[j] = j;
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
            return jobs_[x].play->start < jobs_[y].play->start;
        });
    }
    block_size_ = static_cast<std::size_t>(std::clamp<std::int64_t>(length_, 1, chunk));
    mix_.resize(static_cast<std::size_t>(std::min<std::int64_t>(length_, chunk)));
    if (stereo_) mix_right_.resize(mix_.size());
    const auto count = static_cast<std::size_t>(std::clamp(threads, 1, 1024));
    threads_ = count;
    grow_pool();
    try {
        for (std::size_t t = 1; t < count; ++t) {
            crew_.emplace_back([this] { serve(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for render the same voices.
    }
}

SongStream::~SongStream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (std::thread& t : crew_) t.join();
}

// The pool grows with the voices sounding, to four blocks each (eight for a
// voice that pans), up to most_blocks; never below what the reserve needs.
void SongStream::grow_pool() {
    const std::size_t want =
        std::clamp(static_cast<std::size_t>(ahead) * (live_ + panning_) + reserve + threads_,
                   reserve + 2, std::max(most_blocks, reserve + 2));
    while (pool_.size() < want) {
        pool_.push_back(std::make_unique<double[]>(block_size_));
        free_.push_back(pool_.back().get());
    }
}

// The job that begins next in the order of first samples.
std::size_t SongStream::next_job() const { return in_order_ ? begun_ : order_[begun_]; }

void SongStream::begin(std::size_t j) {
    const NotePlay& play = *jobs_[j].play;
    const std::size_t v = jobs_[j].voice;
    auto sounding = std::make_unique<Sounding>(
        Sounding{j,
                 play.start,
                 std::int64_t{play.start} + play.length,
                 play.start / chunk,
                 false,
                 false,
                 VoiceStream(play.patch->voices[v], play.patch->sample_rate, play.length,
                             overrides_of(play, v)),
                 std::nullopt,
                 LaneCursor(play.pan),
                 {},
                 {}});
    sounding->pans = stereo_ && sounding->voice.pans();
    Sounding& s = *sounding;
    if (in_order_) {
        sounding_.push_back(std::move(sounding));
    } else {
        // Kept in the song's order, in which the voices are added.
        const auto at = std::upper_bound(
            sounding_.begin(), sounding_.end(), j,
            [](std::size_t job, const std::unique_ptr<Sounding>& t) { return job < t->job; });
        sounding_.insert(at, std::move(sounding));
    }
    ++begun_;
    ++live_;
    if (s.pans) ++panning_;
    ready_.insert({s.next, j, &s});
    grow_pool();
}

// Voices whose first chunk lies within the horizon, a bounded number of them
// before the mix reaches them (out of order, all of them at once: the mix
// then adds them by their places in the song's order).
void SongStream::begin_voices() {
    const std::int64_t horizon = (mixed_ / chunk + ahead) * chunk;
    while (begun_ < jobs_.size() && jobs_[next_job()].play->start < horizon &&
           (!in_order_ || begun_ - reached_ < begun_ahead)) {
        begin(next_job());
    }
}

void SongStream::give_back(Sounding& s, std::int64_t index) {
    const auto slot = static_cast<std::size_t>(index % ahead);
    for (double** block : {&s.parts[slot], &s.places[slot]}) {
        if (*block != nullptr) free_.push_back(*block);
        *block = nullptr;
    }
}

// Whether the next part of `s` may take its blocks: a part of the chunk being
// mixed any that are free, a later one only beyond the reserve; `partner`
// takes them as a later part does.
bool SongStream::takes_blocks(Sounding& s, bool partner) {
    const std::size_t need = s.pans ? 2 : 1;
    const bool current = !partner && s.next == mixed_ / chunk;
    if (free_.size() < need + (current ? 0 : reserve)) return false;
    const auto slot = static_cast<std::size_t>(s.next % ahead);
    s.parts[slot] = free_.back();
    free_.pop_back();
    if (s.pans) {
        s.places[slot] = free_.back();
        free_.pop_back();
    }
    return true;
}

SongStream::Sounding* SongStream::take_voice() {
    if (ready_.empty()) return nullptr;
    const Ready top = *ready_.begin();
    if (top.next >= mixed_ / chunk + ahead || !takes_blocks(*top.sounding, false)) return nullptr;
    ready_.erase(ready_.begin());
    top.sounding->busy = true;
    return top.sounding;
}

SongStream::Sounding* SongStream::take_partner(const Sounding& s) {
    if (!s.voice.pairs() || s.pans) return nullptr;
    const std::int64_t limit = mixed_ / chunk + ahead;
    // A partner only where every thread without a voice still finds one:
    // two voices on one thread take longer than each on its own. It is
    // looked for among the most urgent voices.
    constexpr std::size_t looked_at = 64;
    const std::size_t idle = threads_ > rendering_ + 1 ? threads_ - rendering_ - 1 : 0;
    std::size_t waiting = 0;
    auto best = ready_.end();
    for (auto it = ready_.begin(); it != ready_.end() && it->next < limit; ++it) {
        ++waiting;
        const Sounding& t = *it->sounding;
        if (best == ready_.end() && !t.pans && t.voice.pairs_with(s.voice)) best = it;
        if ((best != ready_.end() && waiting > idle) || waiting >= looked_at) break;
    }
    if (waiting <= idle || best == ready_.end()) return nullptr;
    Sounding* t = best->sounding;
    if (!takes_blocks(*t, true)) return nullptr;
    ready_.erase(best);
    t->busy = true;
    return t;
}

// The samples of the voice's next chunk and where they go in its slot: the
// chunk's from the voice's start (or the chunk's) to its end (or the chunk's).
std::span<double> SongStream::chunk_part(Sounding& s, bool place) {
    const std::int64_t first = s.next * chunk;
    const std::int64_t from = std::max(first, s.start);
    const std::int64_t to = std::min(first + chunk, s.end);
    const auto slot = static_cast<std::size_t>(s.next % ahead);
    double* block = place ? s.places[slot] : s.parts[slot];
    return {block + (from - first), static_cast<std::size_t>(to - from)};
}

void SongStream::render_taken(std::unique_lock<std::mutex>& lock, Sounding& s) {
    Sounding* t = take_partner(s);
    ++rendering_;
    lock.unlock();
    if (t == nullptr) {
        render_voice_chunk(s);
    } else {
        VoiceStream::render_pair(s.voice, chunk_part(s, false), t->voice, chunk_part(*t, false));
    }
    const std::optional<Divergence> diverged_s = s.voice.diverged();
    const std::optional<Divergence> diverged_t = t != nullptr ? t->voice.diverged() : std::nullopt;
    lock.lock();
    --rendering_;
    s.diverged = diverged_s;
    if (t != nullptr) t->diverged = diverged_t;
    for (Sounding* done : {&s, t}) {
        if (done == nullptr) continue;
        ++done->next;
        done->busy = false;
        if (done->next * chunk < done->end) ready_.insert({done->next, done->job, done});
    }
    if (awaited_ != nullptr && (awaited_ == &s || awaited_ == t)) rendered_.notify_one();
}

// The sentence of a voice that diverged: its note, when it was struck, and
// the block to blame.
std::string SongStream::divergence_of(const Sounding& s) const {
    const NotePlay& play = *jobs_[s.job].play;
    std::array<char, 64> when{};
    std::snprintf(when.data(), when.size(),
                  " struck at %.6g s: ", static_cast<double>(play.start) / sample_rate_);
    return "the note " + std::to_string(static_cast<int>(play.key)) + " on channel " +
           std::to_string(play.channel) + when.data() +
           divergence_text(s.voice.voice(), jobs_[s.job].voice + 1, *s.diverged, sample_rate_,
                           play.start);
}

void SongStream::render_voice_chunk(Sounding& s) {
    if (s.pans) {
        s.voice.render(chunk_part(s, false), chunk_part(s, true));
    } else {
        s.voice.render(chunk_part(s, false));
    }
}

void SongStream::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Sounding* s = nullptr;
        ++idle_;
        available_.wait(lock, [&] { return stopping_ || (s = take_voice()) != nullptr; });
        --idle_;
        if (stopping_) return;
        render_taken(lock, *s);
    }
}

// Mixes the next chunk: the voices that sound in it, in the song's order, each
// added as soon as its part is rendered and those before it are added; a voice
// whose last part that was is let go, its blocks back in the pool.
void SongStream::next_chunk() {
    const std::int64_t first = mixed_;
    const std::int64_t last = std::min<std::int64_t>(first + chunk, length_);
    const std::int64_t index = first / chunk;
    const auto size = static_cast<std::size_t>(last - first);
    const std::span<double> mix = std::span(mix_).first(size);
    const std::span<double> right = std::span(mix_right_).first(stereo_ ? size : 0);
    std::fill(mix.begin(), mix.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    std::unique_lock lock(mutex_);
    begin_voices();
    available_.notify_all();
    // The voice whose stream told the earliest sample of this chunk that is
    // not a finite number; of two at one sample, the earlier in the song's
    // order. Each has rendered the chunk by the time it is mixed, so which
    // one is named depends neither on the threads nor on the parts rendered
    // ahead.
    std::int64_t diverged_at = last;
    for (std::size_t at = 0;; ++at) {
        if (at == sounding_.size()) {
            // The next voice in order begins in this chunk: the mix needs it now.
            if (begun_ == jobs_.size() || jobs_[next_job()].play->start >= last) break;
            begin(next_job());
            if (idle_ > 0) available_.notify_one();
        }
        Sounding* s = sounding_[at].get();
        if (s == nullptr) continue;
        if (s->start >= last) {
            // In order, every voice after it begins later still.
            if (in_order_) break;
            continue;
        }
        reached_ = std::max(reached_, s->job + 1);
        // This thread renders too until the voice has its part; when none
        // is left to take, the voice is being rendered, and its thread says
        // when it is done.
        while (s->next <= index) {
            if (Sounding* w = take_voice()) {
                render_taken(lock, *w);
            } else {
                awaited_ = s;
                rendered_.wait(lock);
                awaited_ = nullptr;
            }
        }
        if (s->diverged && s->start + s->diverged->sample < diverged_at) {
            diverged_at = s->start + s->diverged->sample;
            diverged_ = divergence_of(*s);
        }
        const std::int64_t from = std::max(first, s->start);
        const std::int64_t to = std::min(last, s->end);
        const auto slot = static_cast<std::size_t>(index % ahead);
        const auto offset = static_cast<std::size_t>(from - first);
        const auto count = static_cast<std::size_t>(to - from);
        const std::span<const double> part(s->parts[slot] + offset, count);
        // No thread writes this slot until the mix has moved past its chunk.
        lock.unlock();
        if (!stereo_) {
            mix_voice(mix, part, offset);
        } else if (s->pans) {
            mix_voice_panned(mix, right, part, {s->places[slot] + offset, count}, offset);
        } else {
            mix_panned(mix, right, part, offset, s->place, from - s->start);
        }
        lock.lock();
        give_back(*s, index);
        if (s->end <= last) {
            --live_;
            if (s->pans) --panning_;
            sounding_[at].reset();
        }
        // Out of order every voice of the horizon has begun, and one begun
        // now would move those the mix has yet to reach.
        if (in_order_) begin_voices();
        // A block came back: one waiting thread may take a part.
        if (idle_ > 0) available_.notify_one();
    }
    std::erase_if(sounding_, [](const std::unique_ptr<Sounding>& s) { return s == nullptr; });
    mixed_ = last;
    begin_voices();
    lock.unlock();
    available_.notify_all();
    if (diverged_) throw RenderDiverged(*diverged_);
    if (!detail::all_finite(mix) || !detail::all_finite(right)) {
        const std::size_t in_right = right.empty() ? mix.size() : detail::first_not_finite(right);
        const std::size_t at = std::min(detail::first_not_finite(mix), in_right);
        diverged_ = mix_divergence_text(first + static_cast<std::int64_t>(at), sample_rate_);
        throw RenderDiverged(*diverged_);
    }
    if (fade_) {
        edge_fade_segment(mix, sample_rate_, first, length_);
        if (stereo_) edge_fade_segment(right, sample_rate_, first, length_);
    }
    ready_size_ = size;
    read_ = 0;
}

std::size_t SongStream::render(std::span<double> out) {
    if (stereo_) return 0;
    return render_frames(out, {});
}

std::size_t SongStream::render(std::span<double> left, std::span<double> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    return render_frames(left.first(frames), right.first(frames));
}

// Copies the mixed chunks out: `right` empty for the mono mix alone; the
// right channel is the mono mix when the stream is mono.
std::size_t SongStream::render_frames(std::span<double> left, std::span<double> right) {
    std::size_t written = 0;
    const std::vector<double>& second = stereo_ ? mix_right_ : mix_;
    // A stream that diverged or ran out of memory has lost its place in the song.
    if (diverged_) throw RenderDiverged(*diverged_);
    if (broken_) throw std::bad_alloc();
    while (written < left.size()) {
        if (read_ == ready_size_) {
            if (mixed_ >= length_) break;
            try {
                next_chunk();
            } catch (...) {
                broken_ = true;
                throw;
            }
        }
        const std::size_t n = std::min(ready_size_ - read_, left.size() - written);
        const auto from = static_cast<std::ptrdiff_t>(read_);
        const auto to = static_cast<std::ptrdiff_t>(written);
        std::copy_n(mix_.begin() + from, n, left.begin() + to);
        if (!right.empty()) std::copy_n(second.begin() + from, n, right.begin() + to);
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

StereoSound render_song_stereo(const SongPlan& plan, const Patch& main, int threads) {
    SongStream stream(plan.plays, main, threads, plan.length, true);
    const auto frames = static_cast<std::size_t>(stream.length());
    StereoSound sound{main.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                      std::vector<double>(frames), std::vector<double>(frames)};
    stream.render(sound.left, sound.right);
    return sound;
}

Loudness loudness(std::span<const double> samples) {
    Loudness l;
    for (const double s : samples) {
        if (!std::isfinite(s)) {
            ++l.non_finite;
            continue;
        }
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
    for (double& s : samples) {
        if (std::isfinite(s)) s = std::clamp(s * scale, -peak, peak);
    }
}

}  // namespace subsynth
