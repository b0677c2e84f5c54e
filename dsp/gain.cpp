// The gain: see dsp/gain.hpp.
#include "dsp/gain.hpp"

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Scales both channels by one shared linear gain, which setting and resetting aim through a ramp
// and processing advances. Before the first processed frame the ramp length is 0, so a new gain
// applies at once; later ones glide. For example, -20 dB aims at 0.1.
void apply(Gain& g) {
    const std::array<double, 1> target{detail::db_to_gain(g.settings.gain_db)};
    ramps_to(g.ramps, target, g.started ? effect_ramp_samples(g.sample_rate) : 0);
}

}  // namespace

bool gain_prepare(Gain& gain, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        gain.sample_rate = 0;
        return false;
    }
    gain.sample_rate = sample_rate;
    // The rate must already be stored: gain_reset aims the ramp only when it is nonzero.
    gain_reset(gain);
    return true;
}

void gain_set(Gain& gain, const GainSettings& settings) {
    gain.settings.gain_db = detail::held(settings.gain_db, gain_lowest_db, gain_highest_db);
    if (gain.sample_rate != 0) {
        apply(gain);
    }
}

void gain_process(Gain& gain, std::span<double> left, std::span<double> right) {
    if (gain.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    // An empty block does not count as a start, so settings given after it still apply without a
    // glide.
    gain.started = gain.started || count > 0;
    Ramps<1>& r = gain.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            // Advanced once per frame, before either multiplication, so both channels get the same
            // gain.
            ramps_advance(r);
            left[n] *= r.value[0];
            right[n] *= r.value[0];
        },
        [&](std::size_t first, std::size_t frames) {
            const double G = r.value[0];
            for (std::size_t n = first; n < first + frames; ++n) {
                left[n] *= G;
                right[n] *= G;
            }
        });
}

void gain_reset(Gain& gain) {
    gain.started = false;
    if (gain.sample_rate != 0) {
        apply(gain);
    }
}

std::int64_t gain_tail(const GainSettings& /*settings*/, int /*sample_rate*/) { return 1; }

}  // namespace subsynth
