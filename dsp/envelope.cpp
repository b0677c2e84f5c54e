// Envelopes: see dsp/envelope.hpp for the equations.
//
// Indexes run as std::ptrdiff_t and the index differences are formed in double:
// for every count an int can hold both are exact, and no argument can overflow
// an int expression. Each exponent is then (difference * -5.0) / time, the
// product before the quotient, and every value is the exp scaled as the header
// writes it: the programs' files depend on each of those roundings.
#include "dsp/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace subsynth {
namespace {

// The indexes [first, last) that lie inside an array of `size` elements.
struct IndexRange {
    std::ptrdiff_t first;
    std::ptrdiff_t last;
};

IndexRange inside(std::ptrdiff_t first, std::ptrdiff_t last, std::size_t size) {
    const auto end = static_cast<std::ptrdiff_t>(size);
    return {std::clamp<std::ptrdiff_t>(first, 0, end), std::clamp<std::ptrdiff_t>(last, 0, end)};
}

}  // namespace

void adsr_envelope(std::span<double> envelope, int attack, int decay, double sustain, int release,
                   int gate, int duration) {
    const double attack_time = attack;
    const double decay_time = decay;
    const double release_time = release;

    if (attack != 0) {
        const IndexRange r = inside(0, attack, envelope.size());
        for (std::ptrdiff_t n = r.first; n < r.last; ++n) {
            envelope[n] = 1.0 - std::exp(static_cast<double>(n) * -5.0 / attack_time);
        }
    }

    const IndexRange hold = inside(attack, gate, envelope.size());
    for (std::ptrdiff_t n = hold.first; n < hold.last; ++n) {
        if (decay != 0) {
            const double since_attack = static_cast<double>(n) - attack_time;
            envelope[n] = std::exp(since_attack * -5.0 / decay_time) * (1.0 - sustain) + sustain;
        } else {
            envelope[n] = sustain;
        }
    }

    // The release scales the value held at gate - 1, which must lie in the array.
    const auto held_index = static_cast<std::ptrdiff_t>(gate) - 1;
    if (release == 0 || held_index < 0 ||
        held_index >= static_cast<std::ptrdiff_t>(envelope.size())) {
        return;
    }
    const double held = envelope[held_index];
    const IndexRange r = inside(gate, duration, envelope.size());
    for (std::ptrdiff_t n = r.first; n < r.last; ++n) {
        // Exact in double: the exponent rounds only in its product and quotient.
        const double since_gate = static_cast<double>(n) - gate + 1.0;
        envelope[n] = std::exp(since_gate * -5.0 / release_time) * held;
    }
}

void adsr_envelope(std::span<double> envelope, const AdsrTimes& times) {
    adsr_envelope(envelope, times.attack, times.decay, times.sustain, times.release, times.gate,
                  times.duration);
}

void scale_track(std::span<double> track, double depth, double base) {
    for (double& value : track) {
        value = value * depth + base;
    }
}

void apply_envelope(std::span<double> y, std::span<const double> envelope, double gain) {
    const std::size_t count = std::min(y.size(), envelope.size());
    for (std::size_t n = 0; n < count; ++n) {
        y[n] = (envelope[n] * gain) * y[n];
    }
}

void edge_fade(std::span<double> y, int sample_rate) {
    const double fade = 0.01 * sample_rate;
    const std::size_t length = y.size();
    for (std::size_t n = 0; n < length && static_cast<double>(n) < fade; ++n) {
        const double g = static_cast<double>(n) / fade;
        y[n] = g * y[n];
        y[length - 1 - n] = g * y[length - 1 - n];
    }
}

}  // namespace subsynth
