// The feedback delay network reverb: see dsp/reverb.hpp.
#include "dsp/reverb.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Runs a stereo feedback delay network in place on two channels, working from coefficients and
// delay lengths derived from the held settings. Preparing sizes the buffers and then resets; both
// a reset and a change of settings recompute the lengths, which step at once, and the targets of
// the ramped coefficients. Processing goes frame by frame while the ramps move and in longer runs
// once they rest. Each run copies the buffers' pointers and write indexes into locals and stores
// the indexes back at its end. A sample rate of 0 marks the unprepared state, in which settings
// are kept but nothing is computed.
constexpr std::array<double, reverb_lines> line_ms{31.3, 37.1, 41.9, 47.3, 53.1, 59.3, 67.1, 73.7};
constexpr std::array<double, 2 * reverb_diffusers> diffuser_ms{4.31, 3.37, 11.73, 8.63,
                                                               4.59, 3.11, 12.13, 8.21};
constexpr double diffuser_gain = 0.6;
// 1 / sqrt(8) undoes the growth of the three butterfly stages, so the feedback mix keeps the
// energy of its eight inputs.
constexpr double inverse_sqrt8 = 0.35355339059327373;
// Past the largest size, room for the step to the next prime.
constexpr std::size_t prime_room = 256;

bool is_prime(std::size_t n) {
    if (n < 2) {
        return false;
    }
    for (std::size_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

// The prime nearest n (the lower of two equally near), 2 or more.
std::size_t nearest_prime(std::size_t n) {
    // Searches outward, trying the lower candidate first; n >= k keeps the unsigned difference
    // from wrapping. For n = 1502, nothing within 2 is prime and k = 3 gives 1499.
    for (std::size_t k = 0;; ++k) {
        if (n >= k && is_prime(n - k)) {
            return n - k;
        }
        if (is_prime(n + k)) {
            return n + k;
        }
    }
}

ReverbSettings held_settings(const ReverbSettings& s) {
    ReverbSettings h;
    h.decay_s = detail::held(s.decay_s, reverb_shortest_decay_s, reverb_longest_decay_s);
    h.predelay_ms = detail::held(s.predelay_ms, 0.0, reverb_longest_predelay_ms);
    h.damping = detail::held(s.damping, 0.0, 1.0);
    h.size = detail::held(s.size, reverb_smallest_size, reverb_largest_size);
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

std::size_t samples_of(double ms, int sample_rate) {
    const double n = std::round(ms * sample_rate / 1000.0);
    // At least one sample: the lines and diffusers are read before they are written, so a delay of
    // 0 would fetch the oldest slot instead of the current input.
    return n < 1.0 ? 1 : static_cast<std::size_t>(n);
}

// The lengths the settings give, in samples.
struct Lengths {
    std::size_t predelay;
    std::array<std::size_t, reverb_lines> lines;
};

Lengths lengths_of(const ReverbSettings& s, int sample_rate) {
    Lengths l{};
    // Unlike the line lengths, this may be 0, which frames handles by adding one to its read
    // distance.
    l.predelay = static_cast<std::size_t>(std::round(s.predelay_ms * sample_rate / 1000.0));
    for (std::size_t i = 0; i < reverb_lines; ++i) {
        l.lines[i] = nearest_prime(samples_of(line_ms[i] * s.size, sample_rate));
    }
    return l;
}

void apply(Reverb& r) {
    const ReverbSettings& s = r.settings;
    const Lengths l = lengths_of(s, r.sample_rate);
    r.predelay_samples = l.predelay;
    r.line_samples = l.lines;
    const double alpha = 1.0 - 0.8 * s.damping;
    // Zero or negative, since alpha runs from 1 down to 0.2. Damping 0 gives 0 and so no
    // filtering; damping 0.5 gives alpha 0.6 and about -1.78.
    const double shape = 1.0 - 1.0 / (alpha * alpha);
    std::array<double, 2 * reverb_lines + 1> target{};
    for (std::size_t i = 0; i < reverb_lines; ++i) {
        const double log_g = -3.0 * static_cast<double>(l.lines[i]) / (s.decay_s * r.sample_rate);
        const double g = std::pow(10.0, log_g);
        // Both log_g and shape are at most 0, so the product is not negative. For 1499 samples at
        // 48000 Hz, 2 s and damping 0.5, log_g is about -0.0468, g 0.898 and b 0.048.
        const double b = std::clamp(std::log(10.0) / 4.0 * log_g * shape, 0.0, 0.9);
        // The factor 1 - b cancels the filter's gain at 0 Hz, so the decay there stays g even
        // where b was clamped.
        target[i] = g * (1.0 - b);
        target[reverb_lines + i] = b;
    }
    target[2 * reverb_lines] = s.mix;
    // Until a frame has run there is no sound to glide from, so the ramp has zero length.
    ramps_to(r.ramps, target, r.started ? effect_ramp_samples(r.sample_rate) : 0);
}

// A ring's pointer, mask and write index, held in locals for a run of frames
// so that the loop keeps them out of the state.
struct Ring {
    double* b;
    std::size_t mask;
    std::size_t w;
};

Ring ring_of(DelayLine& line) { return {line.buffer.data(), line.mask, line.write}; }

// The unsigned difference may wrap; the mask, a power of two less one, brings it back into the
// ring. With w = 2, D = 5 and mask 7 the slot is 5.
double tap(const Ring& r, std::size_t D) { return r.b[(r.w - D) & r.mask]; }

void write(Ring& r, double v) {
    r.b[r.w] = v;
    r.w = (r.w + 1) & r.mask;
}

// The rings of the state: the two pre-delays, the eight diffusers, the eight
// lines (which share one size and one write index).
struct Rings {
    std::array<Ring, 2> pre;
    std::array<Ring, 2 * reverb_diffusers> diffusers;
    std::array<double*, reverb_lines> lines;
    std::size_t mask;
    std::size_t w;
};

Rings rings_of(Reverb& r) {
    Rings g{};
    for (std::size_t c = 0; c < 2; ++c) g.pre[c] = ring_of(r.predelay[c]);
    for (std::size_t k = 0; k < g.diffusers.size(); ++k) g.diffusers[k] = ring_of(r.diffusers[k]);
    for (std::size_t i = 0; i < reverb_lines; ++i) g.lines[i] = r.lines[i].buffer.data();
    g.mask = r.lines[0].mask;
    g.w = r.lines[0].write;
    return g;
}

void store(Reverb& r, const Rings& g) {
    for (std::size_t c = 0; c < 2; ++c) r.predelay[c].write = g.pre[c].w;
    for (std::size_t k = 0; k < g.diffusers.size(); ++k) r.diffusers[k].write = g.diffusers[k].w;
    for (DelayLine& line : r.lines) line.write = g.w;
}

// Frames [first, first + count) of the network with the coefficients `v`
// (the ramps' values), the rings in locals for the run.
void frames(Reverb& r, const std::array<double, 2 * reverb_lines + 1>& v, std::span<double> left,
            std::span<double> right, std::size_t first, std::size_t count) {
    Rings g = rings_of(r);
    std::array<double, reverb_lines> state = r.z;
    // The pre-delay is read after its write has moved the index on, so the newest sample lies one
    // back: a pre-delay of 0 needs a distance of 1.
    const std::size_t P = r.predelay_samples + 1;
    const double m = v[2 * reverb_lines];
    for (std::size_t n = first; n < first + count; ++n) {
        write(g.pre[0], left[n]);
        write(g.pre[1], right[n]);
        double pl = tap(g.pre[0], P);
        double pr = tap(g.pre[1], P);
        for (std::size_t k = 0; k < reverb_diffusers; ++k) {
            // The Schroeder all-pass of dsp/delay_line.hpp, on the local rings.
            Ring& a = g.diffusers[k];
            // Read before the write, so the distance is the exact delay. An impulse leaves this
            // stage as -0.6 at once, then 0.64 one delay later.
            const double dl = tap(a, r.diffuser_samples[k]);
            const double vl = pl + diffuser_gain * dl;
            write(a, vl);
            pl = dl - diffuser_gain * vl;
            Ring& b = g.diffusers[reverb_diffusers + k];
            const double dr = tap(b, r.diffuser_samples[reverb_diffusers + k]);
            const double vr = pr + diffuser_gain * dr;
            write(b, vr);
            pr = dr - diffuser_gain * vr;
        }
        std::array<double, reverb_lines> z{};
        for (std::size_t i = 0; i < reverb_lines; ++i) {
            const double o = g.lines[i][(g.w - r.line_samples[i]) & g.mask];
            z[i] = v[i] * o + v[reverb_lines + i] * state[i];
        }
        // The filters remember their own outputs, taken before the matrix mixes them.
        state = z;
        // The Hadamard matrix in three butterfly stages (pairs 1, 2 and 4 apart).
        const double a0 = z[0] + z[1];
        const double a1 = z[0] - z[1];
        const double a2 = z[2] + z[3];
        const double a3 = z[2] - z[3];
        const double a4 = z[4] + z[5];
        const double a5 = z[4] - z[5];
        const double a6 = z[6] + z[7];
        const double a7 = z[6] - z[7];
        const double b0 = a0 + a2;
        const double b1 = a1 + a3;
        const double b2 = a0 - a2;
        const double b3 = a1 - a3;
        const double b4 = a4 + a6;
        const double b5 = a5 + a7;
        const double b6 = a4 - a6;
        const double b7 = a5 - a7;
        // Entry 0 is the sum of all eight. A lone 1 in z[0] reaches every entry as 1, or about
        // 0.354 after scaling, and the eight squares again add up to 1.
        const std::array<double, reverb_lines> h{b0 + b4, b1 + b5, b2 + b6, b3 + b7,
                                                 b0 - b4, b1 - b5, b2 - b6, b3 - b7};
        for (std::size_t i = 0; i < reverb_lines; ++i) {
            const double in = i < reverb_lines / 2 ? pl : pr;
            // Written only after all eight lines were read, at the index they share, which then
            // advances once per frame.
            g.lines[i][g.w] = h[i] * inverse_sqrt8 + in;
        }
        g.w = (g.w + 1) & g.mask;
        // Rows 1 and 2 of the Hadamard matrix: a1 + a3 + a5 + a7 and b0 - b2 +
        // b4 - b6 in the butterflies' terms.
        const double wl = (b1 + b5) * inverse_sqrt8;
        const double wr = (b2 + b6) * inverse_sqrt8;
        // The wet signal comes from the filtered line outputs alone, so the diffused input is
        // first heard after a trip through a line.
        left[n] = (1.0 - m) * left[n] + m * wl;
        right[n] = (1.0 - m) * right[n] + m * wr;
    }
    r.z = state;
    store(r, g);
}

}  // namespace

bool reverb_prepare(Reverb& reverb, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        // Set, process and reset test this 0, so a rejected rate also disables a state prepared
        // earlier.
        reverb.sample_rate = 0;
        return false;
    }
    reverb.sample_rate = sample_rate;
    // The extra sample matches the read distance in frames, one more than the pre-delay: 250 ms at
    // 48000 Hz gives 12001.
    const std::size_t predelay =
        static_cast<std::size_t>(std::ceil(reverb_longest_predelay_ms * sample_rate / 1000.0)) + 1;
    for (DelayLine& line : reverb.predelay) delay_line_prepare(line, predelay);
    for (std::size_t k = 0; k < reverb.diffusers.size(); ++k) {
        // Fixed here for the rate; the size setting scales only the eight lines.
        reverb.diffuser_samples[k] = samples_of(diffuser_ms[k], sample_rate);
        delay_line_prepare(reverb.diffusers[k], reverb.diffuser_samples[k]);
    }
    // The last line is the longest. At 48000 Hz this is 7075 + 256 = 7331 samples, so later size
    // changes need no allocation.
    const std::size_t longest =
        samples_of(line_ms[reverb_lines - 1] * reverb_largest_size, sample_rate) + prime_room;
    for (DelayLine& line : reverb.lines) delay_line_prepare(line, longest);
    // Must follow the rate and the buffers, since it clears them and derives the lengths from the
    // kept settings.
    reverb_reset(reverb);
    return true;
}

void reverb_set(Reverb& reverb, const ReverbSettings& settings) {
    reverb.settings = held_settings(settings);
    if (reverb.sample_rate != 0) {
        apply(reverb);
    }
}

void reverb_process(Reverb& reverb, std::span<double> left, std::span<double> right) {
    if (reverb.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    // An empty block does not count as started, so settings that follow it still take effect
    // without a ramp.
    reverb.started = reverb.started || count > 0;
    auto& r = reverb.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            // Advancing first gives each ramped frame its own coefficients.
            ramps_advance(r);
            frames(reverb, r.value, left, right, n, 1);
        },
        [&](std::size_t first, std::size_t count) {
            const auto v = r.value;
            frames(reverb, v, left, right, first, count);
        });
}

void reverb_reset(Reverb& reverb) {
    // Cleared before apply, which would otherwise ramp from the old coefficients into the silent
    // lines.
    reverb.started = false;
    if (reverb.sample_rate == 0) {
        return;
    }
    for (DelayLine& line : reverb.predelay) delay_line_clear(line);
    for (DelayLine& line : reverb.diffusers) delay_line_clear(line);
    for (DelayLine& line : reverb.lines) delay_line_clear(line);
    reverb.z = {};
    apply(reverb);
}

std::int64_t reverb_tail(const ReverbSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const ReverbSettings s = held_settings(settings);
    const Lengths l = lengths_of(s, sample_rate);
    std::size_t diffusion = 0;
    for (std::size_t k = 0; k < reverb_diffusers; ++k) {
        // The slower channel's diffuser counts at each stage: for the first, at 48000 Hz, 207
        // against 220 samples gives 22 * 220 = 4840.
        diffusion += 22 * std::max(samples_of(diffuser_ms[k], sample_rate),
                                   samples_of(diffuser_ms[reverb_diffusers + k], sample_rate));
    }
    // The decay time is for 60 dB, so 96 dB takes 1.6 times as long: 2 s at 48000 Hz gives 153600
    // samples.
    const double decay = std::ceil(s.decay_s * sample_rate * 96.0 / 60.0);
    return static_cast<std::int64_t>(l.predelay + diffusion + l.lines[reverb_lines - 1]) +
           static_cast<std::int64_t>(decay) + 1;
}

}  // namespace subsynth
