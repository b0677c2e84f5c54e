// Resampling through libsoxr: see programs/subsynth/resample.hpp.
#include "programs/subsynth/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <utility>

namespace subsynth::command {
namespace {

// The input is handed to libsoxr this many frames at a time.
constexpr std::size_t run_frames = 4096;

// One resampling, from the first frame to the last.
class Resampling {
public:
    // left_ starts at the exact output count, so fill() can cut or pad to it. soxr_ stays null
    // until open() runs, and input_ holds one run of whole frames.
    Resampling(FrameSource source, std::uint64_t frames, std::uint32_t from, std::uint32_t to,
               std::size_t channels)
        : source_(std::move(source)),
          left_(resampled_frames(frames, from, to)),
          channels_(channels),
          ratio_(static_cast<double>(to) / from),
          input_(run_frames * channels) {}

    // soxr_ is an owning raw handle: a copy would have the destructor delete the same resampler
    // twice.
    Resampling(const Resampling&) = delete;
    Resampling& operator=(const Resampling&) = delete;
    ~Resampling() {
        if (soxr_ != nullptr) soxr_delete(soxr_);
    }

    // Must succeed before fill() is called, since step() hands soxr_ to libsoxr unchecked. An
    // empty string means success.
    std::string open(std::uint32_t from, std::uint32_t to) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t error = nullptr;
        soxr_ =
            soxr_create(from, to, static_cast<unsigned>(channels_), &error, &io, &quality, nullptr);
        return error == nullptr ? "" : error;
    }

    std::size_t fill(std::span<double> out) {
        // Only whole frames are written, so values past the last full frame of `out` stay
        // untouched. The cap by left_ drops whatever libsoxr makes beyond the count.
        const std::size_t want = std::min<std::uint64_t>(out.size() / channels_, left_);
        std::size_t done = 0;
        while (done < want) {
            // Leftovers of an earlier step() go out first. pending_at_ counts values while n and
            // done count frames, hence the factors of channels_.
            if (pending_at_ < pending_.size()) {
                const std::size_t n =
                    std::min(want - done, (pending_.size() - pending_at_) / channels_);
                std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_),
                            n * channels_,
                            out.begin() + static_cast<std::ptrdiff_t>(done * channels_));
                pending_at_ += n * channels_;
                done += n;
            } else if (!flushed_) {
                // May leave pending_ empty, as a resampler holds back its first output; the loop
                // then steps again until there is output or the flush is over.
                step();
            } else {
                // libsoxr delivered fewer than the count: silence completes it.
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done * channels_),
                            (want - done) * channels_, 0.0);
                done = want;
            }
        }
        // Once left_ reaches 0, later calls want nothing and return 0 without touching the source.
        left_ -= done;
        return done;
    }

private:
    // Feeds the next run of input (or, at its end, the flush) and keeps what
    // libsoxr gives back.
    void step() {
        // Nothing is lost here: fill() steps only when pending_ has been used up.
        pending_.clear();
        pending_at_ = 0;
        // Only a return of 0 frames ends the sound. A short run is fed as it is and the source is
        // asked again.
        const std::size_t n = ended_ ? 0 : source_(input_);
        ended_ = ended_ || n == 0;
        // Output frames for one full run plus a margin: from 44100 to 48000 Hz, 4096 * 1.0884
        // gives 4458, and 256 more make 4714.
        const std::size_t room =
            static_cast<std::size_t>(static_cast<double>(run_frames) * ratio_) + 256;
        std::vector<double> output(room * channels_);
        std::size_t taken = 0;
        for (;;) {
            std::size_t used = 0;
            std::size_t made = 0;
            // A null input tells libsoxr that the sound is over and its held-back frames are
            // wanted.
            const double* in = n == 0 ? nullptr : input_.data() + taken * channels_;
            soxr_process(soxr_, in, n - taken, &used, output.data(), room, &made);
            pending_.insert(pending_.end(), output.begin(),
                            output.begin() + static_cast<std::ptrdiff_t>(made * channels_));
            taken += used;
            // A flush ends when a call makes nothing. A run ends when all of it is taken and the
            // output was not filled, since a full buffer may mean that more is waiting.
            if (n == 0 ? made == 0 : taken == n && made < room) break;
        }
        flushed_ = n == 0;
    }

    FrameSource source_;
    std::uint64_t left_;
    std::size_t channels_;
    double ratio_;
    soxr_t soxr_ = nullptr;
    std::vector<double> input_;
    std::vector<double> pending_;
    std::size_t pending_at_ = 0;
    bool ended_ = false;
    bool flushed_ = false;
};

}  // namespace

// `from` must not be 0, as it divides. Splitting `frames` first avoids the product frames * to,
// which could overflow for a long sound.
std::uint64_t resampled_frames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
    // frames = q * from + r: q * to whole, and r * to (below 2^64) over
    // `from`, its remainder deciding the rounding.
    const std::uint64_t q = frames / from;
    // For 100 frames from 44100 to 48000 Hz, q is 0 and part is 4800000: 108 whole frames with
    // 37200 over. Twice that reaches 44100, so the result is 109.
    const std::uint64_t part = frames % from * to;
    return q * to + part / from + (part % from * 2 >= from ? 1 : 0);
}

FrameSource resampled(FrameSource source, std::uint64_t frames, std::uint32_t from,
                      std::uint32_t to, std::size_t channels, std::string& error) {
    // Shared because std::function needs a copyable callable and Resampling is not one. Copies of
    // the returned source therefore share one position in the sound.
    auto resampling = std::make_shared<Resampling>(std::move(source), frames, from, to, channels);
    error = resampling->open(from, to);
    if (!error.empty()) return {};
    return [resampling](std::span<double> out) { return resampling->fill(out); };
}

}  // namespace subsynth::command
