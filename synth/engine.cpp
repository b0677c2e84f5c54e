// The render path: see synth/engine.hpp.
#include "synth/engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

#include "dsp/envelope.hpp"
#include "dsp/sweep.hpp"
#include "synth/detail/finite.hpp"
#include "synth/detail/full_voice.hpp"

namespace subsynth {
namespace {

// An override moves the base and scales the depth by the same ratio, so the sweep keeps its
// interval: base 440 and depth 220 overridden to 880 give depth 440, and the top stays 1.5 times
// the base. An unswept pitch takes ratio 0 and never divides by its base.
Control pitch_of(const Oscillator& o, const VoiceOverrides& overrides) {
    Control pitch = o.frequency;
    if (overrides.frequency) {
        const double ratio = pitch.swept ? *overrides.frequency / pitch.base : 0.0;
        pitch.base = *overrides.frequency;
        pitch.depth = pitch.depth * ratio;
    }
    return pitch;
}

// A control as one value per sample: the curve scaled into its unit when it is
// swept (the product, then the sum), otherwise its base throughout.
void track(const Control& control, std::span<const double> curve, std::span<double> out) {
    // An unswept control returns before the curve is read, so first_source can pass a curve it has
    // not filled.
    if (!control.swept) {
        std::fill(out.begin(), out.end(), control.base);
        return;
    }
    std::copy(curve.begin(), curve.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    scale_track(out, control.depth, control.base);
}

// Whether a direct-form filter's state went non-finite from a finite input.
bool diverged_from_finite_input(const BiquadMemory& m) {
    // x1 and x2 are the last inputs and y1 and y2 the last outputs. If an input is already not
    // finite, the fault came from before the filter and this gives false.
    return std::isfinite(m.x1) && std::isfinite(m.x2) &&
           !(std::isfinite(m.y1) && std::isfinite(m.y2));
}

}  // namespace

// `number` counts from 1, as refuse_diverged passes it. `offset` shifts the voice's own sample
// count into that of a longer sound: sample 22050 with offset 0 at 44100 Hz reads "from sample
// 22050 (0.5 s) on".
std::string divergence_text(const Voice& voice, std::size_t number, const Divergence& d,
                            int sample_rate, std::int64_t offset) {
    const std::int64_t at = offset + d.sample;
    std::array<char, 96> when{};
    std::snprintf(when.data(), when.size(), "from sample %lld (%.6g s) on",
                  static_cast<long long>(at), static_cast<double>(at) / sample_rate);
    const std::string key = "voice[" + std::to_string(number) + "]";
    // The filter is named only when the voice has one, as its name is read from there; every other
    // case falls through to the text about levels.
    if (d.block == DivergedBlock::filter && voice.filter) {
        const Filter& f = *voice.filter;
        const std::string_view kind =
            f.kind ? filter_kind(*f.kind).name : design_kind(f.shape.design).name;
        return key + ".filter (" + std::string(kind) +
               ") diverges: its samples are not finite numbers " + when.data();
    }
    return key + "'s samples are not finite numbers " + std::string(when.data()) +
           ": its levels and gain take them beyond the range of doubles";
}

// Each voice can be finite and the sum still overflow, so this text blames no single voice. The
// callers in PatchStream check the voices first.
std::string mix_divergence_text(std::int64_t sample, int sample_rate) {
    std::array<char, 96> when{};
    std::snprintf(when.data(), when.size(), "from sample %lld (%.6g s) on",
                  static_cast<long long>(sample), static_cast<double>(sample) / sample_rate);
    return std::string("the mix of the voices is not finite numbers ") + when.data() +
           ": their levels and gains add up beyond the range of doubles";
}

// The gate passed in, already in samples, wins over the envelope's own, which wins over the whole
// length. With neither, the gate closes at the voice's end and the release falls outside it.
AdsrTimes envelope_times(const Envelope& e, int sample_rate, int length, std::optional<int> gate) {
    const int own_gate = e.gate ? to_samples(*e.gate, sample_rate) : length;
    return {to_samples(e.attack, sample_rate),  to_samples(e.decay, sample_rate), e.sustain,
            to_samples(e.release, sample_rate), gate.value_or(own_gate),          length};
}

// Fills `out` with the envelope from sample `first` of the voice on, so a caller can ask for it
// run by run. A gate of 0 or less never opened: the result is silence and adsr_segment is not
// asked.
void envelope_segment(std::span<double> out, const AdsrTimes& times, std::int64_t first) {
    if (times.gate <= 0) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    adsr_segment(out, times, first);
    if (times.release == 0) {
        // With no release the level is 0 from the gate on. For a gate at 100 and a run of 64 from
        // 64, silence starts at index 36; for a run that starts past the gate the clamp gives 0
        // and the whole run is silent.
        const std::int64_t silent_from =
            std::clamp<std::int64_t>(times.gate - first, 0, static_cast<std::int64_t>(out.size()));
        std::fill(out.begin() + silent_from, out.end(), 0.0);
    }
}

// Chooses one of two paths for the voice's whole life: the plain source, filter and level blocks
// here, or a FullVoice. The cut, the channel's level and the pan steps stay with this class on
// both. The work buffer holds four tracks of one run each: the pitch or lower edge, the upper
// edge, the envelope curve and the place.
VoiceStream::VoiceStream(const Voice& voice, int sample_rate, int length,
                         const VoiceOverrides& overrides)
    : voice_(voice),
      sample_rate_(sample_rate),
      length_(std::max(length, 0)),
      pitch_(pitch_of(voice.oscillator, overrides)),
      wave_(&wave_kind(voice.oscillator.wave)),
      gain_(voice.gain * overrides.level),
      cut_(overrides.cut),
      cut_fade_(std::max(overrides.cut_fade, 1)),
      gains_(overrides.gains),
      gain_now_(gains_.walks() ? gains_.value() : 1.0),
      pans_(pan_moves(voice)),
      pan_steps_(overrides.pan_steps),
      pan_now_(std::clamp(pan_steps_.walks() ? pan_steps_.value() : overrides.pan, -1.0, 1.0)),
      work_(4 * run) {
    // Pitch bends ask for the full voice only when the wave follows a pitch; for another wave they
    // would change nothing.
    const bool bends = overrides.bends && wave_->tracks_pitch;
    if (detail::needs_full_voice(voice) || overrides.glide_from || overrides.glides ||
        overrides.steps.holds_steps() || overrides.bend.moves(length_) || bends) {
        // The return leaves the plain path's oscillator, envelopes and coefficients unset, so each
        // method that uses them must test full_ first.
        full_ = std::make_unique<detail::FullVoice>(voice, sample_rate, length_, overrides);
        return;
    }
    if (voice.envelope) {
        amplitude_ = envelope_times(*voice.envelope, sample_rate, length_, overrides.gate);
    }
    const Oscillator& o = voice.oscillator;
    oscillator_ = wave_->start({pitch_.base, sample_rate, length_});
    if (wave_->tracks_pitch && pitch_.swept) {
        pitch_times_ = envelope_times(o.envelope, sample_rate, length_, overrides.gate);
    }
    if (voice.filter) {
        const Filter& f = *voice.filter;
        swept_filter_ = is_swept(f);
        if (swept_filter_) {
            filter_times_ = envelope_times(f.envelope, sample_rate, length_, overrides.gate);
        } else {
            // A filter that does not sweep is designed once. The design takes frequencies as
            // fractions of the sample rate: 441 Hz at 44100 Hz is 0.01.
            biquad_design(f.shape, f.frequency.base / sample_rate, f.upper.base / sample_rate, a_,
                          b_);
        }
    }
}

// Written out because full_ is a unique_ptr and has to be cloned: the copy then goes on from the
// same sample independently of the original. A field added to the class must be added here and in
// the assignment below, or copies lose it without any error.
VoiceStream::VoiceStream(const VoiceStream& other)
    : voice_(other.voice_),
      sample_rate_(other.sample_rate_),
      length_(other.length_),
      position_(other.position_),
      pitch_(other.pitch_),
      wave_(other.wave_),
      gain_(other.gain_),
      amplitude_(other.amplitude_),
      pitch_times_(other.pitch_times_),
      filter_times_(other.filter_times_),
      oscillator_(other.oscillator_),
      swept_filter_(other.swept_filter_),
      a_(other.a_),
      b_(other.b_),
      memory_(other.memory_),
      cut_(other.cut_),
      cut_fade_(other.cut_fade_),
      gains_(other.gains_),
      gain_now_(other.gain_now_),
      pans_(other.pans_),
      pan_steps_(other.pan_steps_),
      pan_now_(other.pan_now_),
      work_(other.work_),
      full_(other.full_ ? std::make_unique<detail::FullVoice>(*other.full_) : nullptr),
      diverged_(other.diverged_) {}

VoiceStream& VoiceStream::operator=(const VoiceStream& other) {
    if (this == &other) return *this;
    voice_ = other.voice_;
    sample_rate_ = other.sample_rate_;
    length_ = other.length_;
    position_ = other.position_;
    pitch_ = other.pitch_;
    wave_ = other.wave_;
    gain_ = other.gain_;
    amplitude_ = other.amplitude_;
    pitch_times_ = other.pitch_times_;
    filter_times_ = other.filter_times_;
    oscillator_ = other.oscillator_;
    swept_filter_ = other.swept_filter_;
    a_ = other.a_;
    b_ = other.b_;
    memory_ = other.memory_;
    cut_ = other.cut_;
    cut_fade_ = other.cut_fade_;
    gains_ = other.gains_;
    gain_now_ = other.gain_now_;
    pans_ = other.pans_;
    pan_steps_ = other.pan_steps_;
    pan_now_ = other.pan_now_;
    work_ = other.work_;
    diverged_ = other.diverged_;
    if (!other.full_) {
        // full_ must end up present exactly when the source's is, since its presence selects the
        // render path. Where both have one, it is assigned in place instead of being allocated
        // again.
        full_.reset();
    } else if (full_) {
        *full_ = *other.full_;
    } else {
        full_ = std::make_unique<detail::FullVoice>(*other.full_);
    }
    return *this;
}

// Sets a new gate and length, both in samples from the voice's start. Pitch, filter and amplitude
// envelopes change together so that they release at the same sample; samples already rendered are
// not touched.
void VoiceStream::release(int gate, int length) {
    length_ = std::max(length, 0);
    if (full_) {
        full_->release(gate, length_);
        return;
    }
    // The times of an envelope the voice does not use are set too, which has no effect: the render
    // steps read them only for a swept pitch or filter.
    for (AdsrTimes* times : {&pitch_times_, &filter_times_}) {
        times->gate = gate;
        times->duration = length_;
    }
    if (amplitude_) {
        amplitude_->gate = gate;
        amplitude_->duration = length_;
    }
    // The sawtooth keeps its own copy of the length in its state, so it has to be told as well;
    // get_if gives null for the other waves.
    if (auto* saw = std::get_if<BandlimitedSawtooth>(&oscillator_)) saw->length = length_;
}

// `at` counts from the voice's start. The length stays as it is: after the fade the voice still
// renders, as zeros, until length_. The floor of 1 keeps close_run from dividing by 0.
void VoiceStream::cut(int at, int fade) {
    cut_ = at;
    cut_fade_ = std::max(fade, 1);
}

// gain_ serves the plain path's first_level; a full voice applies level and velocity itself, so it
// gets both.
void VoiceStream::set_note(double level, double velocity) {
    gain_ = voice_.gain * level;
    if (full_) full_->set_note(level, velocity);
}

// Acts only on a full voice, as do the bend and glide setters below. A voice built on the plain
// path ignores them, so whoever means to use them must ask for the full path through the overrides
// at construction.
void VoiceStream::set_wheel(double wheel) {
    if (full_) full_->set_wheel(wheel);
}

void VoiceStream::set_bend(double factor) {
    if (full_) full_->set_bend(factor);
}

void VoiceStream::set_glide_from(double frequency) {
    if (full_) full_->set_glide_from(frequency);
}

void VoiceStream::glide_to(double frequency) {
    if (full_) full_->step_to(frequency);
}

// Holds until the next of the pan steps is reached, which replaces it. It is heard only through
// the render that also gives a place.
void VoiceStream::set_pan(double pan) { pan_now_ = std::clamp(pan, -1.0, 1.0); }

// Defaulted here, where FullVoice is a complete type, because destroying the unique_ptr needs its
// definition.
VoiceStream::VoiceStream(VoiceStream&&) noexcept = default;
VoiceStream& VoiceStream::operator=(VoiceStream&&) noexcept = default;
VoiceStream::~VoiceStream() = default;

// Goes run by run because each track in the work buffer holds one run. The empty place means the
// pan steps are not walked.
void VoiceStream::render(std::span<double> out) {
    for (std::size_t done = 0; done < out.size(); done += run) {
        render_run(out.subspan(done, std::min(run, out.size() - done)), {});
    }
}

void VoiceStream::render(std::span<double> out, std::span<double> place) {
    for (std::size_t done = 0; done < out.size(); done += run) {
        const std::size_t count = std::min(run, out.size() - done);
        // The place goes to the fourth track first, at the run's full size, so the voice has a
        // whole run to pan with even when the caller's `place` is shorter; only what fits is
        // copied out.
        const std::span<double> track = std::span(work_).subspan(3 * run, count);
        render_run(out.subspan(done, count), track);
        if (done < place.size()) {
            const std::size_t kept = std::min(count, place.size() - done);
            std::copy_n(track.begin(), kept, place.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
}

// The channel's pan at each sample of the run, each step from its sample on.
void VoiceStream::place_run(std::span<double> place, std::int64_t first) {
    // Fills in stretches between steps: in a run from sample 256 with the next step at 300,
    // indices 0 to 43 keep the old pan and 44 starts the new one. The loop advances only if next()
    // lies past `at` once take() has been called.
    for (std::size_t n = 0; n < place.size();) {
        const std::int64_t at = first + static_cast<std::int64_t>(n);
        if (pan_steps_.take(at)) pan_now_ = std::clamp(pan_steps_.value(), -1.0, 1.0);
        const auto end = static_cast<std::size_t>(
            std::min<std::int64_t>(std::ssize(place), pan_steps_.next() - first));
        std::fill(place.begin() + static_cast<std::ptrdiff_t>(n),
                  place.begin() + static_cast<std::ptrdiff_t>(end), pan_now_);
        n = end;
    }
}

void VoiceStream::render_run(std::span<double> out, std::span<double> place) {
    // Read before open_run, which moves position_ past this run.
    const std::int64_t first = position_;
    const std::span<double> y = open_run(out, place);
    // Past the voice's end open_run has already written the zeros, so nothing is left to do.
    if (y.empty()) {
        return;
    }
    if (full_) {
        // The place is handed on only when the voice moves its own pan, and cut to the samples
        // that sound; otherwise the channel's pan from place_run stands.
        full_->render(y, first,
                      pans_ && !place.empty() ? place.first(y.size()) : std::span<double>());
    } else {
        render_first_blocks(y, first);
    }
    // The cut and the channel's level come before the check, so that what is checked is what the
    // caller receives.
    close_run(y, first);
    watch(y, first);
}

// Keeps the first divergence only; once one is recorded later runs are not scanned. Nothing is
// thrown here: the owner reads diverged() and decides.
void VoiceStream::watch(std::span<const double> y, std::int64_t first) {
    if (diverged_ || detail::all_finite(y)) {
        return;
    }
    const auto bad = static_cast<std::int64_t>(detail::first_not_finite(y));
    // Filter memory is read as it stands after the run. Without proof that the filter broke on
    // finite input, the levels are blamed.
    const bool filter =
        full_ ? full_->filter_diverged() : voice_.filter && diverged_from_finite_input(memory_);
    diverged_ = Divergence{filter ? DivergedBlock::filter : DivergedBlock::levels, first + bad};
}

// Renders two voices side by side through the paired kernels, with the same steps per run as
// render(out). Voices that cannot share a kernel are rendered one after the other.
void VoiceStream::render_pair(VoiceStream& a, std::span<double> out_a, VoiceStream& b,
                              std::span<double> out_b) {
    if (!a.pairs_with(b)) {
        a.render(out_a);
        b.render(out_b);
        return;
    }
    // Run by run, each voice's runs as render(out) takes them.
    const auto part = [](std::span<double> out, std::size_t done) {
        // Once `done` passes the end of the shorter output this gives an empty span, so the two
        // outputs may differ in length.
        const std::size_t from = std::min(done, out.size());
        return out.subspan(from, std::min(run, out.size() - from));
    };
    const auto alone = [](VoiceStream& v, std::span<double> y, std::int64_t first) {
        if (v.full_) {
            v.full_->render(y, first);
        } else {
            v.render_first_blocks(y, first);
        }
    };
    const std::size_t longer = std::max(out_a.size(), out_b.size());
    for (std::size_t done = 0; done < longer; done += run) {
        const std::span<double> run_a = part(out_a, done);
        const std::span<double> run_b = part(out_b, done);
        const std::int64_t first_a = a.position_;
        const std::int64_t first_b = b.position_;
        // An empty run is not opened, so a voice whose output is finished keeps its position while
        // the other goes on.
        const std::span<double> y_a = run_a.empty() ? run_a : a.open_run(run_a, {});
        const std::span<double> y_b = run_b.empty() ? run_b : b.open_run(run_b, {});
        // Either voice may have ended even though its output goes on, so the kernel is paired only
        // while both still sound; a voice left over takes the single path.
        if (!y_a.empty() && !y_b.empty()) {
            // Testing one voice is enough: pairs_with has ensured that both are full or neither
            // is.
            if (a.full_) {
                detail::FullVoice::render_pair(*a.full_, y_a, first_a, *b.full_, y_b, first_b);
            } else {
                render_first_blocks_pair(a, y_a, first_a, b, y_b, first_b);
            }
        } else if (!y_a.empty()) {
            alone(a, y_a, first_a);
        } else if (!y_b.empty()) {
            alone(b, y_b, first_b);
        }
        if (!y_a.empty()) {
            a.close_run(y_a, first_a);
            a.watch(y_a, first_a);
        }
        if (!y_b.empty()) {
            b.close_run(y_b, first_b);
            b.watch(y_b, first_b);
        }
    }
}

bool VoiceStream::pairs() const {
    return full_ ? full_->ladder_pairs() : wave_->pair_run != nullptr;
}

bool VoiceStream::pairs_with(const VoiceStream& other) const {
    // The negations compare whether each voice has a FullVoice, not the pointers. Plain voices
    // must also share a wave, because one pair_run serves both.
    return pairs() && other.pairs() && !full_ == !other.full_ && (full_ || wave_ == other.wave_);
}

// Starts a run: position_ moves by the whole output, and the part before the voice's end is
// returned for rendering. With length 1000, position 900 and 256 samples asked, 100 are returned,
// 156 are zeroed and position_ becomes 1156.
std::span<double> VoiceStream::open_run(std::span<double> out, std::span<double> place) {
    const std::int64_t first = position_;
    position_ += static_cast<std::int64_t>(out.size());
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length_ - first, 0, static_cast<std::int64_t>(out.size())));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(count), out.end(), 0.0);
    if (!place.empty()) {
        place_run(place, first);
    }
    return out.first(count);
}

void VoiceStream::close_run(std::span<double> y, std::int64_t first) {
    const std::size_t count = y.size();
    if (cut_) {
        // The fade of a voice cut short: 1 at the cut, falling by 1 / fade a sample.
        for (std::size_t n = 0; n < count; ++n) {
            // For a cut at 100 with a fade of 4, samples 100 to 104 get 1, 0.75, 0.5, 0.25 and 0.
            // Later ones would go negative, which the max below holds at 0.
            const std::int64_t since = first + static_cast<std::int64_t>(n) - *cut_;
            if (since >= 0) {
                const double left = 1.0 - static_cast<double>(since) / cut_fade_;
                y[n] = std::max(left, 0.0) * y[n];
            }
        }
    }
    // The channel's level: each factor from its sample on.
    for (std::size_t n = 0; n < count && gains_.walks();) {
        const std::int64_t at = first + static_cast<std::int64_t>(n);
        // gain_now_ outlives the run, so a factor set in an earlier run holds until the next step
        // replaces it.
        if (gains_.take(at)) gain_now_ = gains_.value();
        const auto end = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), gains_.next() - first));
        if (gain_now_ != 1.0) {
            for (std::size_t i = n; i < end; ++i) {
                y[i] = gain_now_ * y[i];
            }
        }
        n = end;
    }
}

// Works in place on y, in this order: the filter sees the bare wave, and the envelope shapes what
// the filter gives.
void VoiceStream::render_first_blocks(std::span<double> y, std::int64_t first) {
    first_source(y, first);
    first_filter(y, first);
    first_level(y, first);
}

void VoiceStream::render_first_blocks_pair(VoiceStream& a, std::span<double> y_a,
                                           std::int64_t first_a, VoiceStream& b,
                                           std::span<double> y_b, std::int64_t first_b) {
    // pair_run gets the oscillators and their outputs alone, with no pitch track, unlike the
    // single run in first_source.
    a.wave_->pair_run(a.oscillator_, y_a, b.oscillator_, y_b);
    // The paired sweep takes one sample rate, so rates must match and both filters must sweep; any
    // other mix is filtered voice by voice. Each voice's tracks lie in its own work buffer, so
    // both sets can be alive at once.
    if (a.voice_.filter && b.voice_.filter && a.swept_filter_ && b.swept_filter_ &&
        a.sample_rate_ == b.sample_rate_) {
        const FilterTracks t_a = a.first_filter_tracks(y_a.size(), first_a);
        const FilterTracks t_b = b.first_filter_tracks(y_b.size(), first_b);
        biquad_sweep_run_pair({&a.memory_, y_a, y_a, t_a.lower, t_a.upper, a.voice_.filter->shape},
                              {&b.memory_, y_b, y_b, t_b.lower, t_b.upper, b.voice_.filter->shape},
                              a.sample_rate_);
    } else {
        a.first_filter(y_a, first_a);
        b.first_filter(y_b, first_b);
    }
    a.first_level(y_a, first_a);
    b.first_level(y_b, first_b);
}

void VoiceStream::first_source(std::span<double> y, std::int64_t first) {
    const std::size_t count = y.size();
    const std::span<double> lower = std::span(work_).first(count);
    const std::span<double> curve = std::span(work_).subspan(2 * run, count);
    if (wave_->tracks_pitch) {
        if (pitch_.swept) {
            envelope_segment(curve, pitch_times_, first);
        }
        track(pitch_, curve, lower);
    }
    // A wave that does not track pitch is given `lower` unfilled. The filter step reuses the same
    // track afterwards, which is possible because the source has finished with it.
    wave_->run(oscillator_, lower, {}, sample_rate_, y);
}

void VoiceStream::first_filter(std::span<double> y, std::int64_t first) {
    if (!voice_.filter) {
        return;
    }
    // Both branches carry memory_ from run to run, so the filter goes on without a seam where a
    // run ends.
    if (swept_filter_) {
        const FilterTracks t = first_filter_tracks(y.size(), first);
        biquad_sweep_run(memory_, y, y, t.lower, t.upper, sample_rate_, voice_.filter->shape);
    } else {
        biquad_run(memory_, y, y, a_, b_);
    }
}

// One envelope curve drives both edges, each scaled by its own base and depth. The spans returned
// view the work buffer and hold only until the next run overwrites it; `upper` is left unfilled
// for a design without edges.
VoiceStream::FilterTracks VoiceStream::first_filter_tracks(std::size_t count, std::int64_t first) {
    const Filter& f = *voice_.filter;
    const std::span<double> lower = std::span(work_).first(count);
    const std::span<double> upper = std::span(work_).subspan(run, count);
    const std::span<double> curve = std::span(work_).subspan(2 * run, count);
    envelope_segment(curve, filter_times_, first);
    track(f.frequency, curve, lower);
    if (has_edges(f.shape.design)) {
        track(f.upper, curve, upper);
    }
    return {lower, upper};
}

void VoiceStream::first_level(std::span<double> y, std::int64_t first) {
    if (amplitude_) {
        // Reuses the curve track, so the filter's curve must be finished with by now.
        const std::span<double> curve = std::span(work_).subspan(2 * run, y.size());
        envelope_segment(curve, *amplitude_, first);
        apply_envelope(y, curve, gain_);
    } else {
        for (double& value : y) {
            value = (1.0 * gain_) * value;
        }
    }
}

PatchStream::PatchStream(const Patch& patch)
    : sample_rate_(patch.sample_rate),
      fade_(patch.fade),
      stereo_(pan_moves(patch)),
      length_(length_in_samples(patch)) {
    voices_.reserve(patch.voices.size());
    // Every voice tracks the key of the first voice's pitch against the patch's A4.
    VoiceOverrides overrides;
    if (!patch.voices.empty()) {
        // The inverse of key_frequency: with a tuning of 440, a first voice at 880 Hz gives key
        // 81. The guard is there because voices[0] does not exist in an empty patch.
        overrides.key =
            69.0 + 12.0 * std::log2(patch.voices[0].oscillator.frequency.base / patch.tuning);
    }
    for (const Voice& voice : patch.voices) {
        voices_.emplace_back(voice, patch.sample_rate, static_cast<int>(length_), overrides);
    }
    // A single mono voice renders straight into the caller's output and needs no buffer. The
    // buffer's size is also the step of the mixing loops, which would not end with a step of 0.
    if (voices_.size() > 1 || stereo_) {
        work_.resize(4096);
    }
    if (stereo_) {
        place_.resize(work_.size());
    }
}

void PatchStream::refuse_diverged() {
    // A divergence is final: each later render throws the same text again.
    if (diverged_) {
        throw RenderDiverged(*diverged_);
    }
    // The voice that diverged first; of two at one sample, the earlier voice.
    const VoiceStream* first = nullptr;
    std::size_t number = 0;
    for (std::size_t v = 0; v < voices_.size(); ++v) {
        const std::optional<Divergence>& d = voices_[v].diverged();
        // The strict comparison keeps the earlier voice when two diverge at one sample.
        if (d && (first == nullptr || d->sample < first->diverged()->sample)) {
            first = &voices_[v];
            number = v + 1;
        }
    }
    if (first != nullptr) {
        diverged_ = divergence_text(first->voice(), number, *first->diverged(), sample_rate_);
        throw RenderDiverged(*diverged_);
    }
}

void PatchStream::refuse_unfinite_mix(std::span<const double> mix) {
    if (detail::all_finite(mix)) {
        return;
    }
    // position_ has not moved yet for this block, so adding the index gives the sample within the
    // patch.
    diverged_ = mix_divergence_text(
        position_ + static_cast<std::int64_t>(detail::first_not_finite(mix)), sample_rate_);
    throw RenderDiverged(*diverged_);
}

// Returns the samples written, fewer than asked at the patch's end and 0 after it. If it throws,
// position_ stays although the voices have moved on, so the stream cannot resume.
std::size_t PatchStream::render(std::span<double> out) {
    refuse_diverged();
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining(), std::ssize(out)));
    const std::span<double> mix = out.first(count);
    if (!voices_.empty()) {
        // The first voice overwrites the output, which spares clearing it; the others are added to
        // it.
        voices_[0].render(mix);
    }
    for (std::size_t v = 1; v < voices_.size(); ++v) {
        for (std::size_t done = 0; done < count; done += work_.size()) {
            const std::span<double> part = mix.subspan(done, std::min(work_.size(), count - done));
            const std::span<double> voice = std::span(work_).first(part.size());
            voices_[v].render(voice);
            for (std::size_t n = 0; n < part.size(); ++n) {
                part[n] = voice[n] + part[n];
            }
        }
    }
    // Voices are checked before the mix, so that an error names the voice at fault when there is
    // one.
    refuse_diverged();
    refuse_unfinite_mix(mix);
    if (fade_) {
        // The fade needs the block's first sample within the patch, so position_ is advanced only
        // afterwards.
        edge_fade_segment(mix, sample_rate_, position_, length_);
    }
    position_ += static_cast<std::int64_t>(count);
    return count;
}

std::size_t PatchStream::render(std::span<double> left, std::span<double> right) {
    // A patch that never pans is rendered once and copied, so both channels are identical.
    if (!stereo_) {
        const std::size_t count = render(left.first(std::min(left.size(), right.size())));
        std::copy_n(left.begin(), count, right.begin());
        return count;
    }
    refuse_diverged();
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>({remaining(), std::ssize(left), std::ssize(right)}));
    const std::span<double> l = left.first(count);
    const std::span<double> r = right.first(count);
    // Here every voice is added, the first included, so the channels must start from zero.
    std::fill(l.begin(), l.end(), 0.0);
    std::fill(r.begin(), r.end(), 0.0);
    for (VoiceStream& v : voices_) {
        for (std::size_t done = 0; done < count; done += work_.size()) {
            const std::size_t size = std::min(work_.size(), count - done);
            const std::span<double> voice = std::span(work_).first(size);
            const std::span<double> place = std::span(place_).first(size);
            v.render(voice, place);
            mix_voice_panned(l, r, voice, place, done);
        }
    }
    refuse_diverged();
    refuse_unfinite_mix(l);
    refuse_unfinite_mix(r);
    if (fade_) {
        edge_fade_segment(l, sample_rate_, position_, length_);
        edge_fade_segment(r, sample_rate_, position_, length_);
    }
    position_ += static_cast<std::int64_t>(count);
    return count;
}

// Divergence is not reported: the stream that recorded it ends here, and samples that are not
// finite are returned as they are.
std::vector<double> render_voice(const Voice& voice, int sample_rate, int length,
                                 const VoiceOverrides& overrides) {
    std::vector<double> y(static_cast<std::size_t>(std::max(length, 0)));
    VoiceStream(voice, sample_rate, length, overrides).render(y);
    return y;
}

void mix_voice(std::span<double> mix, std::span<const double> voice, std::size_t offset) {
    // Also keeps the unsigned subtraction below from wrapping. A voice that runs over the end is
    // cut: 300 samples at offset 900 of a mix of 1000 add 100.
    if (offset >= mix.size()) {
        return;
    }
    const std::size_t count = std::min(voice.size(), mix.size() - offset);
    for (std::size_t n = 0; n < count; ++n) {
        mix[offset + n] = voice[n] + mix[offset + n];
    }
}

// Constant power: the squares of the two factors add up to 2 at every place. A place of 0.5 gives
// theta 1.178 and factors of about 0.541 and 1.307.
PanGains pan_gains(double place) {
    constexpr double root2 = std::numbers::sqrt2;
    // The centre and the sides are returned exactly, since rounding in the cosine and sine could
    // alter a centred voice slightly or leak a trace into the silent channel.
    if (place == 0.0) return {1.0, 1.0};
    if (place <= -1.0) return {root2, 0.0};
    if (place >= 1.0) return {0.0, root2};
    const double theta = (place + 1.0) * std::numbers::pi / 4.0;
    return {root2 * std::cos(theta), root2 * std::sin(theta)};
}

void mix_voice_panned(std::span<double> left, std::span<double> right,
                      std::span<const double> voice, std::span<const double> place,
                      std::size_t offset) {
    const std::size_t channel = std::min(left.size(), right.size());
    if (offset >= channel) {
        return;
    }
    const std::size_t count = std::min({voice.size(), place.size(), channel - offset});
    // A held place (the centre, a side, a sustained swing) keeps its factors.
    double last = 0.0;
    // While the place stays 0 from the start pan_gains is not called, so the defaults of PanGains
    // must equal its centre, 1 and 1.
    PanGains gains;
    for (std::size_t n = 0; n < count; ++n) {
        if (place[n] != last) {
            last = place[n];
            gains = pan_gains(last);
        }
        left[offset + n] = gains.left * voice[n] + left[offset + n];
        right[offset + n] = gains.right * voice[n] + right[offset + n];
    }
}

MonoSound render_patch(const Patch& patch) {
    PatchStream stream(patch);
    // The buffer has exactly the stream's length, so the single render below fills it. A patch
    // that diverges leaves through the exception and no sound is returned.
    MonoSound sound{patch.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                    std::vector<double>(static_cast<std::size_t>(stream.length()))};
    stream.render(sound.samples);
    return sound;
}

StereoSound render_patch_stereo(const Patch& patch) {
    PatchStream stream(patch);
    const auto frames = static_cast<std::size_t>(stream.length());
    StereoSound sound{patch.sample_rate, 16, static_cast<std::int32_t>(stream.length()),
                      std::vector<double>(frames), std::vector<double>(frames)};
    stream.render(sound.left, sound.right);
    return sound;
}

}  // namespace subsynth
