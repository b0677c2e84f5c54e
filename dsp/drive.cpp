// The oversampled waveshaper: see dsp/drive.hpp.
#include "dsp/drive.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/constants.hpp"
#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

constexpr double kaiser_beta = 0.1102 * (110.0 - 8.7);
constexpr std::size_t pad_samples = 6;

// I0(x) by its power series, to the last term that changes the sum.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        const double next = sum + term;
        if (next == sum) {
            break;
        }
        sum = next;
    }
    return sum;
}

template <std::size_t K>
void design(HalfbandTaps<K>& taps) {
    const double c = 2.0 * K + 1.0;
    const double i0_beta = bessel_i0(kaiser_beta);
    for (std::size_t j = 0; j <= K; ++j) {
        const double offset = 2.0 * static_cast<double>(j) - c;  // odd
        const double ratio = offset / c;
        const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - ratio * ratio)) / i0_beta;
        taps.h[j] = std::sin(pi * offset / 2.0) / (pi * offset) * window;
    }
}

// Pushes the frame (l, r) into a doubled ring of 2F frames; returns the
// frame index of the newest, from which the F frames before it are
// contiguous backwards.
template <std::size_t N4>
std::size_t push(std::array<double, N4>& ring, std::size_t& at, double l, double r) {
    constexpr std::size_t F = N4 / 4;
    at = at + 1 == F ? 0 : at + 1;
    ring[2 * at] = l;
    ring[2 * at + 1] = r;
    ring[2 * (at + F)] = l;
    ring[2 * (at + F) + 1] = r;
    return at + F;
}

// sum_j h[j] (v[newest - j] + v[newest - (2K + 1 - j)]) for both channels,
// the newest frame (l0, r0) taken from the caller rather than read back from
// the ring just after its stores (which a wide load could not forward).
template <std::size_t K, std::size_t N4>
std::array<double, 2> pairs(const HalfbandTaps<K>& taps, const std::array<double, N4>& v,
                            std::size_t newest, double l0, double r0) {
    const std::size_t b0 = 2 * (newest - (2 * K + 1));
    double l = taps.h[0] * (l0 + v[b0]);
    double r = taps.h[0] * (r0 + v[b0 + 1]);
    for (std::size_t j = 1; j <= K; ++j) {
        const std::size_t a = 2 * (newest - j);
        const std::size_t b = 2 * (newest - (2 * K + 1 - j));
        l += taps.h[j] * (v[a] + v[b]);
        r += taps.h[j] * (v[a + 1] + v[b + 1]);
    }
    return {l, r};
}

// Up by two: the two output frames of input frame in[0], in[1]: even (out[0],
// out[1]) then odd (out[2], out[3]).
template <std::size_t K>
void up(const HalfbandTaps<K>& taps, HalfbandUp<K>& m, const double* in, double* out) {
    const std::size_t newest = push(m.x, m.at, in[0], in[1]);
    const std::array<double, 2> even = pairs(taps, m.x, newest, in[0], in[1]);
    out[0] = 2.0 * even[0];
    out[1] = 2.0 * even[1];
    out[2] = m.x[2 * (newest - K)];
    out[3] = m.x[2 * (newest - K) + 1];
}

// Down by two: the output frame (out[0], out[1]) of the even frame in[0],
// in[1] and the odd frame in[2], in[3].
template <std::size_t K>
void down(const HalfbandTaps<K>& taps, HalfbandDown<K>& m, const double* in, double* out) {
    std::size_t odd_at = m.at;
    const std::size_t newest = push(m.even, m.at, in[0], in[1]);
    const std::size_t odd_newest = push(m.odd, odd_at, in[2], in[3]);
    const std::array<double, 2> even = pairs(taps, m.even, newest, in[0], in[1]);
    out[0] = even[0] + 0.5 * m.odd[2 * (odd_newest - (K + 1))];
    out[1] = even[1] + 0.5 * m.odd[2 * (odd_newest - (K + 1)) + 1];
}

// exp(x) for x in [0, 40]: x = j ln 2 + r, |r| <= ln(2) / 2, exp(r) by its
// Taylor polynomial to degree 11 in Horner's form, 2^j by the exponent bits.
double exp_small(double x) {
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2_hi = 0.6931471803691238;
    constexpr double ln2_lo = 1.9082149292705877e-10;
    // Adding and taking away 1.5 * 2^52 rounds to the nearest integer.
    constexpr double shifter = 6755399441055744.0;
    const double j = (x * log2e + shifter) - shifter;
    const double r = (x - j * ln2_hi) - j * ln2_lo;
    double p = 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(j) + 1023) << 52U;
    return p * std::bit_cast<double>(bits);
}

double shape_tanh(double v) {
    const double a = std::min(std::fabs(v), 20.0);  // NaN becomes 20
    const double t = 1.0 - 2.0 / (exp_small(2.0 * a) + 1.0);
    return std::copysign(t, v);
}

double shape_clip(double v) {
    if (!(v >= -1.0)) {
        return -1.0;
    }
    return v > 1.0 ? 1.0 : v;
}

double shape_fold(double v) {
    // Held where the fold's period is still resolved; NaN as the lower end.
    constexpr double reach = 1099511627776.0;  // 2^40
    const double u = (detail::held(v, -reach, reach) + 1.0) * 0.25;
    constexpr double shifter = 6755399441055744.0;
    double whole = (u + shifter) - shifter;
    if (whole > u) {
        whole -= 1.0;
    }
    return 1.0 - std::fabs((u - whole) * 4.0 - 2.0);
}

template <DriveShape shape>
double shaped(double v) {
    if constexpr (shape == DriveShape::tanh) {
        return shape_tanh(v);
    } else if constexpr (shape == DriveShape::hard_clip) {
        return shape_clip(v);
    } else {
        return shape_fold(v);
    }
}

// Both channels' wet samples for the input frame (xl, xr) at drive k.
template <DriveShape shape>
std::array<double, 2> wet(Drive& d, double xl, double xr, double k) {
    DriveChain& c = d.chain;
    const std::array<double, 2> x1{xl, xr};
    std::array<double, 4> x2{};
    std::array<double, 8> x4{};
    std::array<double, 16> x8{};
    up(d.taps1, c.up1, x1.data(), x2.data());
    for (std::size_t i = 0; i < 2; ++i) up(d.taps2, c.up2, &x2[2 * i], &x4[4 * i]);
    for (std::size_t i = 0; i < 4; ++i) up(d.taps3, c.up3, &x4[2 * i], &x8[4 * i]);
    for (std::size_t i = 0; i < 16; i += 2) {
        const std::size_t from = 2 * ((c.pad_at + 8 - pad_samples) & 7U);
        const double l = c.pad[from];
        const double r = c.pad[from + 1];
        c.pad[2 * c.pad_at] = x8[i];
        c.pad[2 * c.pad_at + 1] = x8[i + 1];
        c.pad_at = (c.pad_at + 1) & 7U;
        x8[i] = l;
        x8[i + 1] = r;
    }
    for (double& v : x8) v = shaped<shape>(k * v);
    for (std::size_t i = 0; i < 4; ++i) down(d.taps3, c.down3, &x8[4 * i], &x4[2 * i]);
    for (std::size_t i = 0; i < 2; ++i) down(d.taps2, c.down2, &x4[4 * i], &x2[2 * i]);
    std::array<double, 2> y{};
    down(d.taps1, c.down1, x2.data(), y.data());
    return y;
}

template <DriveShape shape>
void frame(Drive& d, const std::array<double, 3>& v, double& xl, double& xr) {
    const double* dry = &d.dry.buffer[2 * ((d.dry.write - drive_latency) & d.dry.mask)];
    const double dl = dry[0];
    const double dr = dry[1];
    delay_line_write(d.dry, xl, xr);
    std::array<double, 2> w = wet<shape>(d, xl, xr, v[0]);
    if (v[1] != 1.0) {
        w[0] = one_pole_step(d.chain.tone_left, w[0], v[1]);
        w[1] = one_pole_step(d.chain.tone_right, w[1], v[1]);
    } else {
        d.chain.tone_left = w[0];
        d.chain.tone_right = w[1];
    }
    xl = (1.0 - v[2]) * dl + v[2] * w[0];
    xr = (1.0 - v[2]) * dr + v[2] * w[1];
}

template <DriveShape shape>
void run(Drive& d, std::span<double> left, std::span<double> right, std::size_t count) {
    auto& r = d.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frame<shape>(d, r.value, left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            const auto v = r.value;
            for (std::size_t n = first; n < first + frames; ++n) {
                frame<shape>(d, v, left[n], right[n]);
            }
        });
}

DriveSettings held_settings(const DriveSettings& s) {
    DriveSettings h;
    h.shape = s.shape == DriveShape::hard_clip || s.shape == DriveShape::fold ? s.shape
                                                                              : DriveShape::tanh;
    h.drive = detail::held(s.drive, drive_lowest, drive_highest);
    h.tone_hz = s.tone_hz >= drive_lowest_tone_hz
                    ? detail::held(s.tone_hz, drive_lowest_tone_hz, drive_highest_tone_hz)
                    : 0.0;
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

double tone_coefficient(const DriveSettings& s, int sample_rate) {
    return s.tone_hz == 0.0 ? 1.0 : one_pole_coefficient(s.tone_hz, sample_rate);
}

void apply(Drive& d) {
    const DriveSettings& s = d.settings;
    const std::array<double, 3> target{s.drive, tone_coefficient(s, d.sample_rate), s.mix};
    ramps_to(d.ramps, target, d.started ? effect_ramp_samples(d.sample_rate) : 0);
}

}  // namespace

bool drive_prepare(Drive& drive, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        drive.sample_rate = 0;
        return false;
    }
    drive.sample_rate = sample_rate;
    design(drive.taps1);
    design(drive.taps2);
    design(drive.taps3);
    delay_line_prepare(drive.dry, drive_latency);
    drive_reset(drive);
    return true;
}

void drive_set(Drive& drive, const DriveSettings& settings) {
    drive.settings = held_settings(settings);
    if (drive.sample_rate != 0) {
        apply(drive);
    }
}

void drive_process(Drive& drive, std::span<double> left, std::span<double> right) {
    if (drive.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    drive.started = drive.started || count > 0;
    switch (drive.settings.shape) {
    case DriveShape::hard_clip: run<DriveShape::hard_clip>(drive, left, right, count); return;
    case DriveShape::fold: run<DriveShape::fold>(drive, left, right, count); return;
    case DriveShape::tanh: break;
    }
    run<DriveShape::tanh>(drive, left, right, count);
}

void drive_reset(Drive& drive) {
    drive.started = false;
    if (drive.sample_rate == 0) {
        return;
    }
    drive.chain = {};
    delay_line_clear(drive.dry);
    apply(drive);
}

std::int64_t drive_tail(const DriveSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const DriveSettings s = held_settings(settings);
    const double a = tone_coefficient(s, sample_rate);
    // The tone's output after the shaper's largest output (about 1.1 after the
    // decimators) falls by (1 - a) each sample.
    const double tone =
        a == 1.0 ? 0.0 : std::ceil(std::log(detail::tail_level / 1.1) / std::log(1.0 - a));
    return static_cast<std::int64_t>(2 * drive_latency) + static_cast<std::int64_t>(tone) + 1;
}

}  // namespace subsynth
