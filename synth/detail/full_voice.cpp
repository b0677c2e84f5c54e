// The voice of every block: see synth/detail/full_voice.hpp.
#include "synth/detail/full_voice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/detail/memo.hpp"
#include "dsp/envelope.hpp"
#include "dsp/sweep.hpp"
#include "synth/engine.hpp"

namespace subsynth::detail {
namespace {

// The ladder and the state-variable outputs hold cut-offs to this fraction of
// the sample rate; the biquads are kept to it too when a cutoff moves.
constexpr double highest_cutoff = 0.49;

// The ladder would fall to the default too, but filter() sends it to ladder_run before it asks for
// an output here.
SvfOutput svf_output(FilterModel model) {
    switch (model) {
    case FilterModel::svf_highpass: return SvfOutput::highpass;
    case FilterModel::svf_bandpass: return SvfOutput::bandpass;
    case FilterModel::svf_notch: return SvfOutput::notch;
    default: return SvfOutput::lowpass;
    }
}

// The MIDI key as a fraction, 69 at 440 Hz and 12 keys to the octave: 880 Hz gives 81. The
// frequency must be above 0.
double key_of(double frequency) { return 69.0 + 12.0 * std::log2(frequency / 440.0); }

// Whether a wave's run reads the width track: only the waves that follow a
// pitch track do, and of the band-limited ones only those whose row says so.
bool reads_width(const WaveKind& wave) {
    if (!wave.tracks_pitch) {
        return false;
    }
    // A wave that follows the pitch and has no entry in oscillator_shapes counts as reading the
    // width.
    return !wave.shape || oscillator_shapes[static_cast<std::size_t>(*wave.shape)].reads_width;
}

// A cut-off curve's 2^ kept: the octaves by their bits and the factor exp2
// gives for them. A NaN is never kept, so an empty slot (a NaN's bits)
// matches no octaves a run asks for.
constexpr std::uint64_t no_octaves = ~std::uint64_t{0};
struct KeptFactor {
    std::uint64_t octaves = no_octaves;
    double factor = 0.0;
};

// A filter's curve of octaves: its envelope's scale and offset by their bits,
// the envelope's times and the rate.
struct CurveKey {
    std::uint64_t amount = 0;
    std::uint64_t fixed = 0;
    AdsrTimes times{};
    int sample_rate = 0;
    // The doubles are compared by their bits, so 0.0 and -0.0 are different keys and a NaN matches
    // itself.
    bool operator==(const CurveKey& o) const {
        const AdsrTimes& a = times;
        const AdsrTimes& b = o.times;
        return amount == o.amount && fixed == o.fixed && a.attack == b.attack &&
               a.decay == b.decay && detail::bits(a.sustain) == detail::bits(b.sustain) &&
               a.release == b.release && a.gate == b.gate && a.duration == b.duration &&
               sample_rate == o.sample_rate;
    }
};

// The memory the curves' factors of every thread hold together: 2 MiB.
Allowance& curve_allowance() {
    // One allowance serves every thread, while the memos that draw on it are one per thread
    // (factor_memo).
    static Allowance allowance(std::size_t{2} << 20);
    return allowance;
}

// The factor of each sample of a curve by the voice's sample index: the notes
// of a patch sweep its filter's curve by index, so a later note meets the
// octaves an earlier one took 2^ of.
using FactorMemo = Memo<CurveKey, KeptFactor, curve_allowance>;

FactorMemo& factor_memo() {
    thread_local FactorMemo memo;
    return memo;
}

// The factors of the samples one run reads: the memo's where the octaves are
// the kept entry's very bits, else exp2's (then kept at that index where a
// block can be had). The memo is opened at the first factor a run computes.
class Factors {
public:
    explicit Factors(const CurveKey& key) : key_(key) {}

    [[gnu::always_inline]] double at(std::int64_t index, double octaves) {
        const std::uint64_t bits = detail::bits(octaves);
        // The subtraction is made unsigned, so an index before first_ wraps to a huge offset and
        // the one test against the width refuses both sides of the block.
        const auto offset = static_cast<std::uint64_t>(index - first_);
        if (offset < FactorMemo::width && block_ != nullptr && block_[offset].octaves == bits) {
            return block_[offset].factor;
        }
        return reach(index, octaves, bits);
    }

private:
    // The slow path is kept out of line, so that the test in at() stays small where it is inlined
    // into the sample loop.
    [[gnu::noinline]] double reach(std::int64_t index, double octaves, std::uint64_t bits) {
        if (!opened_) {
            opened_ = true;
            // Without the memo, memo_ and block_ stay null and each factor asked for comes from
            // exp2: the same values, only not kept.
            if (keeps_values()) {
                memo_ = &factor_memo();
                memo_->begin();
                context_ = memo_->context(key_);
            }
        }
        constexpr auto width = static_cast<std::int64_t>(FactorMemo::width);
        const std::int64_t number = index >= 0 ? index / width : -1;
        // A block is looked up once as the run enters it. Where none could be had, block_ stays
        // null and the lookup is not repeated until the index leaves that block.
        if (number != number_) {
            number_ = number;
            first_ = number * width;
            block_ = memo_ != nullptr ? memo_->find(context_, number) : nullptr;
        }
        const double factor = std::exp2(octaves);
        if (block_ != nullptr && !std::isnan(octaves)) {
            block_[static_cast<std::size_t>(index - first_)] = {bits, factor};
        }
        return factor;
    }

    CurveKey key_;
    bool opened_ = false;
    FactorMemo* memo_ = nullptr;
    int context_ = -1;
    std::int64_t number_ = -1;
    std::int64_t first_ = -1;  // the index of block_[0]
    KeptFactor* block_ = nullptr;
};

}  // namespace

bool needs_full_voice(const Voice& voice) {
    // A default oscillator is the measure, so a changed default in the Oscillator type changes
    // this test with it.
    const Oscillator plain;
    const Oscillator& o = voice.oscillator;
    // Any departure from the defaults counts, by exact comparison. A swept pitch alone does not:
    // the oscillator's frequency is not looked at.
    const bool mixing = o.level != plain.level || o.octave != plain.octave ||
                        o.semitones != plain.semitones || o.cents != plain.cents || o.width.swept ||
                        o.width.base != plain.width.base || o.unison != plain.unison ||
                        o.detune != plain.detune;
    const bool model = voice.filter && voice.filter->kind.has_value();
    return mixing || model || !voice.more.empty() || voice.noise || !voice.lfos.empty() ||
           cutoff_moves(voice) || wave_kind(o.wave).shape.has_value();
}

// The work buffer is cut into tracks of `run` samples: one for each LFO, then pitch, frequency,
// width, output, wraps, curve, lower cut-off and upper cut-off. With 2 LFOs the pitch track starts
// at 2 * run and the lower cut-off at 8 * run. The methods find their tracks by these offsets, so
// a new track needs a larger buffer and a place of its own here.
FullVoice::FullVoice(const Voice& voice, int sample_rate, int length,
                     const VoiceOverrides& overrides)
    : voice_(voice),
      sample_rate_(sample_rate),
      wheel_steps_(overrides.wheel_steps),
      bend_steps_(overrides.bend),
      velocity_(overrides.velocity),
      gain_(voice.gain * overrides.level),
      work_((voice.lfos.size() + 8) * run) {
    // Where the wheel has steps, their value at the start wins over the plain override. Both are
    // held to 0 to 1.
    wheel_ = std::clamp(wheel_steps_.walks() ? wheel_steps_.value() : overrides.wheel, 0.0, 1.0);
    if (bend_steps_.walks()) bend_ = bend_steps_.value();
    const Oscillator& first = voice_.oscillator;
    pitch_ = first.frequency;
    if (overrides.frequency) {
        // The sweep's depth moves with its base, so the sweep keeps its interval: a patch at 440
        // Hz with a depth of 220, played at 880 Hz, gets a depth of 440. An unswept pitch skips
        // the division.
        const double ratio = pitch_.swept ? *overrides.frequency / pitch_.base : 0.0;
        pitch_.base = *overrides.frequency;
        pitch_.depth = pitch_.depth * ratio;
    }
    // Taken after the override of the frequency, so that without a given key the cut-off tracking
    // follows the pitch the note really has.
    key_ = overrides.key.value_or(key_of(pitch_.base));
    if (pitch_.swept) {
        pitch_times_ = envelope_times(first.envelope, sample_rate, length, overrides.gate);
    }
    glide_samples_ = overrides.glide;
    steps_ = LaneCursor(overrides.steps);
    // Without a pitch to glide from, the glide rests at the note's own pitch, which is where a
    // later step_to() starts.
    glide_ = glide_start(overrides.glide_from.value_or(pitch_.base));
    if (overrides.glide_from) {
        static_cast<void>(glide_to(glide_, pitch_.base, glide_seconds(), sample_rate_));
        gliding_ = true;
    }
    // A phrase with steps takes the gliding path of pitch_track from its first sample, even if
    // nothing glides yet, because only that path reads the steps.
    gliding_ = gliding_ || overrides.steps.holds_steps();
    // Settled once: set_glide_from() and step_to() do nothing on a voice built without a glide,
    // steps or the `glides` override.
    may_glide_ = gliding_ || overrides.glides;

    // The order matters: sources() pairs sources_[0] with voice_.oscillator and sources_[s] with
    // voice_.more[s - 1].
    for (const Oscillator* o : oscillators_of(voice_)) {
        Source source;
        source.wave = &wave_kind(o->wave);
        // The offsets add up in octaves: an octave of -1 with 7 semitones is 2^(-5/12), about
        // 0.749 of the note's pitch.
        source.ratio = std::exp2(o->octave + o->semitones / 12.0 + o->cents / 1200.0);
        // Dividing by the square root keeps the power of the stack about level as copies are
        // added: 4 copies each sound at half the level.
        source.level = o->level / std::sqrt(static_cast<double>(o->unison));
        if (o->width.swept) {
            source.width_times = envelope_times(o->envelope, sample_rate, length, overrides.gate);
        }
        // Three copies over a detune of 20 cents lie at -10, 0 and 10 cents and start at phases 0,
        // 1/3 and 2/3. A single copy skips the division by unison - 1, which would be 0.
        for (int j = 0; j < o->unison; ++j) {
            // The copies spread evenly over the detune, their phases over a period.
            const double spread = o->unison > 1 ? o->detune * (j / (o->unison - 1.0) - 0.5) : 0.0;
            Copy copy;
            copy.detune = std::exp2(spread / 1200.0);
            const double phase = static_cast<double>(j) / o->unison;
            // The start takes the base pitch, without sweep, glide or bend. Those reach the wave
            // through the frequency track of each run.
            copy.state = source.wave->start(
                {pitch_.base * source.ratio * copy.detune, sample_rate, length, phase});
            source.copies.push_back(copy);
        }
        sources_.push_back(std::move(source));
    }
    // The colour picks the type held in noise_, and sources() goes by that type.
    if (voice_.noise) {
        if (voice_.noise->color == NoiseColor::white) {
            noise_ = white_noise_start(voice_.noise->seed);
        } else {
            noise_ = pink_noise_start(voice_.noise->seed);
        }
    }
    // lfos_ keeps the order of voice_.lfos, since one index k stands for the LFO's state, its
    // depths and its track in the work buffer.
    for (const VoiceLfo& l : voice_.lfos) {
        LfoSettings settings;
        settings.shape = l.shape;
        settings.rate_hz = l.rate;
        settings.start_phase = l.phase;
        // Whole samples, as every time of a patch; lfo_start rounds them back.
        settings.delay_s = to_samples(l.delay, sample_rate) / static_cast<double>(sample_rate);
        settings.fade_s = to_samples(l.fade, sample_rate) / static_cast<double>(sample_rate);
        lfos_.push_back(lfo_start(settings, sample_rate, l.seed));
    }
    if (voice_.filter) {
        const Filter& f = *voice_.filter;
        // Decided once, from the patch's own LFO depths and not from the wheel, so the voice keeps
        // one filter form and one filter memory for its whole life.
        state_variable_ = !f.kind && std::any_of(voice_.lfos.begin(), voice_.lfos.end(),
                                                 [](const VoiceLfo& l) { return l.cutoff != 0.0; });
        if (is_swept(f) || f.amount != 0.0) {
            // A biquad that nothing moves is designed only here. The condition matches the one
            // under which filter() reads a_ and b_, so the two have to change together.
            filter_times_ = envelope_times(f.envelope, sample_rate, length, overrides.gate);
        } else if (!f.kind && !cutoff_moves(voice_)) {
            biquad_design(f.shape, f.frequency.base / sample_rate, f.upper.base / sample_rate, a_,
                          b_);
        }
    }
    if (voice_.envelope) {
        amplitude_ = envelope_times(*voice_.envelope, sample_rate, length, overrides.gate);
    }
}

// Builds the pitch that all oscillators share: first the glide, the sweep or the fixed base, then
// the bend, then the LFOs. Each later stage multiplies, so it shifts by an interval whatever the
// pitch is.
void FullVoice::pitch_track(std::span<double> pitch, std::int64_t first) {
    const std::size_t count = pitch.size();
    if (gliding_) {
        // A step taken leaves n where it is, so several steps due at one sample are all taken and
        // the last one sets the target. Only a stretch of glide moves n on.
        for (std::size_t n = 0; n < count;) {
            // Up to the next step of the phrase, glided at the step's sample.
            if (steps_.take_one(first + static_cast<std::int64_t>(n))) {
                static_cast<void>(glide_to(glide_, steps_.value(), glide_seconds(), sample_rate_));
                continue;
            }
            // The steps count from the voice's start and the track from `first`: with first at 512
            // and the next step at 700, this stretch ends at 188.
            const auto end = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(count), steps_.next() - first));
            glide_run(glide_, pitch.subspan(n, end - n));
            n = end;
        }
        if (pitch_.swept) {
            // A swept pitch moves the glided one by the sweep's ratio to its base.
            const std::span<double> sweep =
                std::span(work_).subspan(lfos_.size() * run + 5 * run, count);
            // The sweep borrows the curve track, which the filter and the level fill afresh later
            // in the same run.
            envelope_segment(sweep, *pitch_times_, first);
            scale_track(sweep, pitch_.depth, pitch_.base);
            for (std::size_t n = 0; n < count; ++n) {
                // With a base of 440 Hz and the sweep at 660 Hz, a glided pitch of 220 Hz becomes
                // 330 Hz.
                pitch[n] = pitch[n] * (sweep[n] / pitch_.base);
            }
        }
    } else if (pitch_.swept) {
        envelope_segment(pitch, *pitch_times_, first);
        scale_track(pitch, pitch_.depth, pitch_.base);
    } else {
        std::fill(pitch.begin(), pitch.end(), pitch_.base);
    }
    // One factor serves the whole run, because render() splits at each step of the bend.
    if (bend_ != 1.0) {
        for (std::size_t n = 0; n < count; ++n) {
            pitch[n] = pitch[n] * bend_;
        }
    }
    for (std::size_t k = 0; k < lfos_.size(); ++k) {
        const double cents = depth_of(k, &VoiceLfo::pitch);
        // A depth of 0 is passed over to spare an exp2 for each sample. The LFO's track must
        // already be filled, which before_filter() does.
        if (cents == 0.0) continue;
        const std::span<const double> lfo = std::span(work_).subspan(k * run, count);
        for (std::size_t n = 0; n < count; ++n) {
            pitch[n] = pitch[n] * std::exp2(cents * lfo[n] / 1200.0);
        }
    }
}

void FullVoice::sources(std::span<double> y, std::span<const double> pitch, std::int64_t first) {
    const std::size_t count = y.size();
    const std::size_t base = lfos_.size() * run;
    const std::span<double> frequency = std::span(work_).subspan(base + run, count);
    const std::span<double> width = std::span(work_).subspan(base + 2 * run, count);
    const std::span<double> out = std::span(work_).subspan(base + 3 * run, count);
    const std::span<double> wraps = std::span(work_).subspan(base + 4 * run, count);
    const double nyquist = sample_rate_ / 2.0;
    // y starts at 0.0: the first copy's pass adds its output to that zero.
    bool started = false;
    // Stays false until the first copy has written its wraps. If the first wave has no sync_run
    // there are none, and a synced oscillator runs free.
    bool have_wraps = false;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        Source& source = sources_[s];
        const Oscillator& o = s == 0 ? voice_.oscillator : voice_.more[s - 1];
        if (!reads_width(*source.wave)) {
            // The run does not read the width track.
        } else if (source.width_times) {
            envelope_segment(width, *source.width_times, first);
            scale_track(width, o.width.depth, o.width.base);
        } else {
            std::fill(width.begin(), width.end(), o.width.base);
        }
        // The LFOs add to the width, unlike the pitch, where they multiply. The sum is not clamped
        // here.
        for (std::size_t k = 0; k < lfos_.size(); ++k) {
            const double depth = depth_of(k, &VoiceLfo::width);
            if (depth == 0.0) continue;
            const std::span<const double> lfo = std::span(work_).subspan(k * run, count);
            for (std::size_t n = 0; n < count; ++n) {
                width[n] = width[n] + depth * lfo[n];
            }
        }
        // The copies of an oscillator share its width track, while each has its own frequency and
        // wave state.
        for (std::size_t j = 0; j < source.copies.size(); ++j) {
            Copy& copy = source.copies[j];
            const double ratio = source.ratio * copy.detune;
            double highest = 0.0;
            for (std::size_t n = 0; n < count; ++n) {
                frequency[n] = pitch[n] * ratio;
                highest = std::max(highest, frequency[n]);
            }
            // The first oscillator's first copy gives the times the synced ones restart at.
            const bool master = s == 0 && j == 0 && sources_.size() > 1;
            const bool slave = o.sync && have_wraps;
            // The first copy of the first oscillator writes the wraps, and synced copies after it
            // only read them, being given an empty span to write to. The oscillators therefore
            // have to run in this order.
            if (source.wave->sync_run != nullptr && (master || slave)) {
                source.wave->sync_run(
                    copy.state, frequency, width, sample_rate_,
                    slave ? std::span<const double>(wraps) : std::span<const double>(), out,
                    master ? wraps : std::span<double>());
                have_wraps = have_wraps || master;
            } else {
                source.wave->run(copy.state, frequency, width, sample_rate_, out);
            }
            // The highest frequency is gathered in the loop above, so a copy that stays below half
            // the rate skips the second pass. The wave has run either way, so its phase has moved
            // on when the pitch comes down again.
            if (!(highest < nyquist)) {
                // A copy moved to half the rate or past it (an oscillator's
                // offsets at a high key, a bend) has no partial below it: it
                // sounds nothing there, where a sine would alias.
                for (std::size_t n = 0; n < count; ++n) {
                    if (!(frequency[n] < nyquist)) out[n] = 0.0;
                }
            }
            if (started) {
                for (std::size_t n = 0; n < count; ++n) {
                    y[n] = y[n] + source.level * out[n];
                }
            } else {
                // The first copy overwrites y, so what the caller left there does not matter.
                // Adding to 0.0 also turns a -0.0 into +0.0, the bits a sum onto a cleared buffer
                // would have.
                for (std::size_t n = 0; n < count; ++n) {
                    y[n] = 0.0 + source.level * out[n];
                }
                started = true;
            }
        }
    }
    // Reached when no copy ran: y is cleared, because the noise below adds to it.
    if (!started) {
        std::fill(y.begin(), y.end(), 0.0);
    }
    // The noise joins after the oscillators, whose output track it can reuse, and before the
    // filter, so it is filtered with them.
    if (voice_.noise) {
        if (auto* white = std::get_if<WhiteNoise>(&noise_)) {
            white_noise_run(*white, out);
        } else {
            pink_noise_run(std::get<PinkNoise>(noise_), out);
        }
        for (std::size_t n = 0; n < count; ++n) {
            y[n] = y[n] + voice_.noise->level * out[n];
        }
    }
}

// Works in place, y being both input and output. Which branch runs depends on the patch and not on
// the moment, so the memory of the chosen filter carries over from run to run.
void FullVoice::filter(std::span<double> y, std::int64_t first) {
    const Filter& f = *voice_.filter;
    const std::size_t count = y.size();
    const std::size_t base = lfos_.size() * run;
    const std::span<double> curve = std::span(work_).subspan(base + 5 * run, count);
    const std::span<double> lower = std::span(work_).subspan(base + 6 * run, count);
    const std::span<double> upper = std::span(work_).subspan(base + 7 * run, count);
    const bool moves = cutoff_moves(voice_);
    if (!f.kind && !moves) {
        // A biquad swept by {base, depth}, or fixed: as the first patches run it.
        if (filter_times_) {
            // The envelope is run once and copied for each edge, since each edge has its own depth
            // and base.
            envelope_segment(curve, *filter_times_, first);
            std::copy(curve.begin(), curve.end(), lower.begin());
            scale_track(lower, f.frequency.depth, f.frequency.base);
            if (has_edges(f.shape.design)) {
                std::copy(curve.begin(), curve.end(), upper.begin());
                scale_track(upper, f.upper.depth, f.upper.base);
            }
            biquad_sweep_run(biquad_, y, y, lower, upper, sample_rate_, f.shape);
        } else {
            biquad_run(biquad_, y, y, a_, b_);
        }
        return;
    }
    // Fills the lower and upper tracks that the branches below read, so it has to come first.
    cutoff_tracks(count, first);
    if (!f.kind && state_variable_) {
        biquad_svf_run(biquad_svf_, y, y, lower, upper, sample_rate_, f.shape);
    } else if (!f.kind) {
        biquad_sweep_run(biquad_, y, y, lower, upper, sample_rate_, f.shape);
    } else if (*f.kind == FilterModel::ladder) {
        ladder_run(ladder_, y, lower, f.resonance, f.drive, sample_rate_, y);
    } else {
        svf_run(svf_, y, lower, f.shape.Q, svf_output(*f.kind), sample_rate_, y);
    }
}

// Each cut-off is its base times 2^octaves, the octaves being amount * envelope, plus key tracking
// and velocity, plus the LFOs. With a tracking of 1, a key 12 above the centre moves 1000 Hz to
// 2000 Hz.
void FullVoice::cutoff_tracks(std::size_t count, std::int64_t first) {
    const Filter& f = *voice_.filter;
    const std::size_t base = lfos_.size() * run;
    const std::span<double> curve = std::span(work_).subspan(base + 5 * run, count);
    const std::span<double> lower = std::span(work_).subspan(base + 6 * run, count);
    const std::span<double> upper = std::span(work_).subspan(base + 7 * run, count);
    // The state-variable form holds a pair of edges itself, keeping their
    // ratio (dsp/biquad_svf.hpp): its tracks are handed over as they move.
    const double highest =
        state_variable_ ? std::numeric_limits<double>::infinity() : highest_cutoff * sample_rate_;
    // The octaves every frequency of the filter moves by.
    const double fixed = f.tracking * (key_ - f.key_center) / 12.0 + f.velocity * velocity_;
    if (filter_times_) {
        envelope_segment(curve, *filter_times_, first);
    } else {
        std::fill(curve.begin(), curve.end(), 0.0);
    }
    bool wobbles = false;
    // Asks for the depths as they stand in this run, so LFOs whose depths are all 0 take the
    // shorter way below.
    for (std::size_t k = 0; k < lfos_.size(); ++k) {
        wobbles = wobbles || depth_of(k, &VoiceLfo::cutoff) != 0.0;
    }
    // With LFOs the curve is turned into whole octaves here. Without them the loop at the end
    // scales it in the same pass, so amount and fixed are applied once either way.
    if (wobbles) {
        for (std::size_t n = 0; n < count; ++n) {
            curve[n] = f.amount * curve[n] + fixed;
        }
        for (std::size_t k = 0; k < lfos_.size(); ++k) {
            const double octaves = depth_of(k, &VoiceLfo::cutoff);
            if (octaves == 0.0) continue;
            const std::span<const double> lfo = std::span(work_).subspan(k * run, count);
            for (std::size_t n = 0; n < count; ++n) {
                curve[n] = curve[n] + octaves * lfo[n];
            }
        }
    }
    // The key holds all that shapes the curve apart from the LFOs. An LFO's changes are not in it,
    // but at() compares the octaves themselves, so a differing value is worked out anew.
    Factors factors({detail::bits(f.amount), detail::bits(fixed),
                     filter_times_.value_or(AdsrTimes{}), sample_rate_});
    // Only the biquads read the upper track.
    // The filter's values and the last octaves and their factor held in
    // locals, which no store into the tracks can alias.
    const double amount = f.amount;
    const double lower_base = f.frequency.base;
    const double upper_base = f.upper.base;
    // The two flags are template arguments, so the choice is made once for a run and not at each
    // sample.
    const auto tracks = [&]<bool scaled, bool uppers>() {
        // The last pair is carried over from the run before. It stays true across any change of
        // the note, because the factor depends on the octaves alone.
        double last_octaves = last_octaves_;
        double last_factor = last_factor_;
        for (std::size_t n = 0; n < count; ++n) {
            const double octaves = scaled ? amount * curve[n] + fixed : curve[n];
            // A held curve (a sustain, no LFO) keeps its factor: the same bits.
            if (octaves != last_octaves) {
                last_octaves = octaves;
                last_factor = factors.at(first + static_cast<std::int64_t>(n), octaves);
            }
            // The cap comes after the factor, so the kept factors are uncapped. For the
            // state-variable form `highest` is infinite and changes nothing.
            lower[n] = std::min(lower_base * last_factor, highest);
            if constexpr (uppers) {
                upper[n] = std::min(upper_base * last_factor, highest);
            }
        }
        last_octaves_ = last_octaves;
        last_factor_ = last_factor;
    };
    // A curve the LFOs moved already holds octaves, so it runs with `scaled` false. A filter with
    // a model has a single cut-off and leaves the upper track alone.
    if (f.kind) {
        wobbles ? tracks.template operator()<false, false>()
                : tracks.template operator()<true, false>();
    } else {
        wobbles ? tracks.template operator()<false, true>()
                : tracks.template operator()<true, true>();
    }
}

// Comes last in a run, when the filter no longer needs the curve track it reuses. A voice without
// an envelope holds 1.0 throughout, whatever its gate.
void FullVoice::level(std::span<double> y, std::int64_t first) {
    const std::size_t count = y.size();
    const std::size_t base = lfos_.size() * run;
    const std::span<double> curve = std::span(work_).subspan(base + 5 * run, count);
    if (amplitude_) {
        envelope_segment(curve, *amplitude_, first);
    } else {
        std::fill(curve.begin(), curve.end(), 1.0);
    }
    for (std::size_t k = 0; k < lfos_.size(); ++k) {
        const double depth = depth_of(k, &VoiceLfo::amplitude);
        if (depth == 0.0) continue;
        const std::span<const double> lfo = std::span(work_).subspan(k * run, count);
        for (std::size_t n = 0; n < count; ++n) {
            // The LFO only takes level away: at a depth of 0.5 the factor is 1 where the LFO is 1,
            // 0.75 at 0 and 0.5 at -1.
            curve[n] = curve[n] * (1.0 - depth * (1.0 - lfo[n]) / 2.0);
        }
    }
    apply_envelope(y, curve, gain_);
}

// Moves the gate and the end of each envelope the voice holds. The envelopes are worked out from
// the sample index in each run, so the new times count from the next run on. The filter's new
// times also make a new key for its kept factors.
void FullVoice::release(int gate, int length) {
    const auto move = [&](AdsrTimes& times) {
        times.gate = gate;
        times.duration = length;
    };
    if (pitch_times_) move(*pitch_times_);
    if (filter_times_) move(*filter_times_);
    if (amplitude_) move(*amplitude_);
    for (Source& source : sources_) {
        if (source.width_times) move(*source.width_times);
        for (Copy& copy : source.copies) {
            // This wave's state holds the note's length itself, so it has to be moved along with
            // the envelopes.
            if (auto* saw = std::get_if<BandlimitedSawtooth>(&copy.state)) saw->length = length;
        }
    }
}

// Starts again from the patch's gain, so repeated calls do not pile up. The velocity is read by
// cutoff_tracks() and shifts the cut-off from the next run on.
void FullVoice::set_note(double level, double velocity) {
    gain_ = voice_.gain * level;
    velocity_ = velocity;
}

void FullVoice::set_glide_from(double frequency) {
    if (!may_glide_) return;
    glide_ = glide_start(frequency);
    // The target is the note's base pitch, even if a step has since led the glide elsewhere.
    static_cast<void>(glide_to(glide_, pitch_.base, glide_seconds(), sample_rate_));
    gliding_ = true;
}

// Only the glide's target moves. pitch_.base and key_ stay, so the key tracking of the filter
// remains at the key the voice was built with.
void FullVoice::step_to(double frequency) {
    if (!may_glide_) return;
    // A voice at rest holds glide_start(its pitch): the glide starts there.
    static_cast<void>(glide_to(glide_, frequency, glide_seconds(), sample_rate_));
    gliding_ = true;
}

// Adds the LFOs to the places the caller put in the track, and clamps only once all are added, so
// opposite LFOs can cancel first. A place of 0.8 with an LFO adding 0.5 ends at 1.
void FullVoice::place_track(std::span<double> place) const {
    const std::size_t count = place.size();
    for (std::size_t k = 0; k < lfos_.size(); ++k) {
        const double depth = depth_of(k, &VoiceLfo::pan);
        if (depth == 0.0) continue;
        const std::span<const double> lfo = std::span(work_).subspan(k * run, count);
        for (std::size_t n = 0; n < count; ++n) {
            place[n] = depth * lfo[n] + place[n];
        }
    }
    for (double& p : place) {
        p = std::clamp(p, -1.0, 1.0);
    }
}

// y may hold at most `run` samples, the length of each track in the work buffer. Successive calls
// have to go on where the last one ended, since the LFOs, waves and filters keep their state
// between them.
void FullVoice::render(std::span<double> y, std::int64_t first, std::span<double> place) {
    // Split at the steps of the wheel and the bend that fall in the run.
    const std::int64_t last = first + static_cast<std::int64_t>(y.size());
    // A run of 256 samples from 1000 with a wheel step at 1100 is rendered as 1000 to 1099 and
    // 1100 to 1255, each part with one wheel and one bend value.
    for (std::size_t n = 0; n < y.size();) {
        const std::int64_t at = first + static_cast<std::int64_t>(n);
        const auto to = static_cast<std::size_t>(take_steps(at, last) - first);
        render_part(y.subspan(n, to - n), at, place.empty() ? place : place.subspan(n, to - n));
        n = to;
    }
}

// Takes the steps due at `at`, then gives the first later sample at which the wheel or the bend
// changes again, or `end` if that comes sooner.
std::int64_t FullVoice::take_steps(std::int64_t at, std::int64_t end) {
    if (wheel_steps_.take(at)) wheel_ = std::clamp(wheel_steps_.value(), 0.0, 1.0);
    if (bend_steps_.take(at)) bend_ = bend_steps_.value();
    return std::min({end, wheel_steps_.next(), bend_steps_.next()});
}

bool FullVoice::filter_diverged() const {
    if (!voice_.filter) {
        return false;
    }
    const Filter& f = *voice_.filter;
    // Tested before the kind, because such a filter has no kind either but keeps its memory in
    // biquad_svf_ and not in biquad_.
    if (state_variable_) {
        return !(std::isfinite(biquad_svf_.s1) && std::isfinite(biquad_svf_.s2));
    }
    if (!f.kind) {
        const BiquadMemory& m = biquad_;
        // The biquad remembers its inputs too: finite inputs with an output that is not finite
        // show that the filter itself ran away, and not the signal fed to it.
        return std::isfinite(m.x1) && std::isfinite(m.x2) &&
               !(std::isfinite(m.y1) && std::isfinite(m.y2));
    }
    if (*f.kind == FilterModel::ladder) {
        return !std::all_of(ladder_.s.begin(), ladder_.s.end(),
                            [](double s) { return std::isfinite(s); });
    }
    return !(std::isfinite(svf_.s1) && std::isfinite(svf_.s2));
}

bool FullVoice::ladder_pairs() const {
    return voice_.filter && voice_.filter->kind == FilterModel::ladder;
}

// Does all of a ladder voice's run up to the ladder itself, and leaves the cut-offs in the lower
// track, where render_pair() picks them up. The empty place means that no pan track is made.
void FullVoice::before_ladder(std::span<double> y, std::int64_t first) {
    before_filter(y, first, {});
    cutoff_tracks(y.size(), first);
}

void FullVoice::render_pair(FullVoice& a, std::span<double> y_a, std::int64_t first_a, FullVoice& b,
                            std::span<double> y_b, std::int64_t first_b) {
    // The joint path has one sample rate and does not split at steps of the wheel or the bend, so
    // any pair that does not fit is rendered one voice after the other.
    if (!a.ladder_pairs() || !b.ladder_pairs() || a.sample_rate_ != b.sample_rate_ ||
        !a.steps_whole(first_a, y_a.size()) || !b.steps_whole(first_b, y_b.size())) {
        a.render(y_a, first_a);
        b.render(y_b, first_b);
        return;
    }
    a.before_ladder(y_a, first_a);
    b.before_ladder(y_b, first_b);
    const auto lower = [](FullVoice& v, std::size_t count) {
        // The offset is worked out for each voice, since the two may have different numbers of
        // LFOs.
        return std::span<const double>(v.work_).subspan(v.lfos_.size() * run + 6 * run, count);
    };
    const Filter& f_a = *a.voice_.filter;
    const Filter& f_b = *b.voice_.filter;
    ladder_run_pair({&a.ladder_, y_a, lower(a, y_a.size()), f_a.resonance, f_a.drive, y_a},
                    {&b.ladder_, y_b, lower(b, y_b.size()), f_b.resonance, f_b.drive, y_b},
                    a.sample_rate_);
    // The levels follow the ladder, as in render_part(), so a pair goes through the same stages in
    // the same order as a voice alone.
    a.level(y_a, first_a);
    b.level(y_b, first_b);
}

void FullVoice::before_filter(std::span<double> y, std::int64_t first, std::span<double> place) {
    const std::size_t count = y.size();
    // The LFOs run first because the place, pitch, width, cut-off and level all read their tracks.
    // Each run moves their state on, so this must happen once for each stretch of samples.
    for (std::size_t k = 0; k < lfos_.size(); ++k) {
        lfo_run(lfos_[k], std::span(work_).subspan(k * run, count));
    }
    if (!place.empty()) {
        place_track(place);
    }
    const std::span<double> pitch = std::span(work_).subspan(lfos_.size() * run, count);
    pitch_track(pitch, first);
    sources(y, pitch, first);
}

// The order is fixed by the shared tracks: the filter and the level read the LFO tracks filled by
// before_filter(), and each in turn overwrites the curve track.
void FullVoice::render_part(std::span<double> y, std::int64_t first, std::span<double> place) {
    before_filter(y, first, place);
    if (voice_.filter) {
        filter(y, first);
    }
    level(y, first);
}

}  // namespace subsynth::detail
