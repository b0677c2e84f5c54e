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

// Pushes x into a doubled ring of 2N values; returns the index of the newest,
// from which the N values before it are contiguous backwards.
template <std::size_t N2>
std::size_t push(std::array<double, N2>& ring, std::size_t& at, double x) {
    constexpr std::size_t N = N2 / 2;
    at = at + 1 == N ? 0 : at + 1;
    ring[at] = x;
    ring[at + N] = x;
    return at + N;
}

// sum_j h[j] (v[newest - j] + v[newest - (2K + 1 - j)]).
template <std::size_t K, std::size_t N2>
double pairs(const HalfbandTaps<K>& taps, const std::array<double, N2>& v, std::size_t newest) {
    double sum = 0.0;
    for (std::size_t j = 0; j <= K; ++j) {
        sum += taps.h[j] * (v[newest - j] + v[newest - (2 * K + 1 - j)]);
    }
    return sum;
}

// Up by two: the two outputs of input x, even then odd.
template <std::size_t K>
void up(const HalfbandTaps<K>& taps, HalfbandUp<K>& m, double x, double* out) {
    const std::size_t newest = push(m.x, m.at, x);
    out[0] = 2.0 * pairs(taps, m.x, newest);
    out[1] = m.x[newest - K];
}

// Down by two: the output of the input pair in[0] (even), in[1] (odd).
template <std::size_t K>
double down(const HalfbandTaps<K>& taps, HalfbandDown<K>& m, const double* in) {
    std::size_t odd_at = m.at;
    const std::size_t newest = push(m.even, m.at, in[0]);
    const std::size_t odd_newest = push(m.odd, odd_at, in[1]);
    return pairs(taps, m.even, newest) + 0.5 * m.odd[odd_newest - (K + 1)];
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

// One channel's wet sample for input x at drive k.
template <DriveShape shape>
double wet(const Drive& d, DriveChannel& c, double x, double k) {
    std::array<double, 2> x2{};
    std::array<double, 4> x4{};
    std::array<double, 8> x8{};
    up(d.taps1, c.up1, x, x2.data());
    for (std::size_t i = 0; i < 2; ++i) up(d.taps2, c.up2, x2[i], &x4[2 * i]);
    for (std::size_t i = 0; i < 4; ++i) up(d.taps3, c.up3, x4[i], &x8[2 * i]);
    for (double& v : x8) {
        const double delayed = c.pad[(c.pad_at + 8 - pad_samples) & 7U];
        c.pad[c.pad_at] = v;
        c.pad_at = (c.pad_at + 1) & 7U;
        v = shaped<shape>(k * delayed);
    }
    for (std::size_t i = 0; i < 4; ++i) x4[i] = down(d.taps3, c.down3, &x8[2 * i]);
    for (std::size_t i = 0; i < 2; ++i) x2[i] = down(d.taps2, c.down2, &x4[2 * i]);
    return down(d.taps1, c.down1, x2.data());
}

template <DriveShape shape>
void frame(Drive& d, const std::array<double, 3>& v, double& xl, double& xr) {
    const double dl = delay_line_tap(d.dry_left, drive_latency);
    const double dr = delay_line_tap(d.dry_right, drive_latency);
    delay_line_write(d.dry_left, xl);
    delay_line_write(d.dry_right, xr);
    double wl = wet<shape>(d, d.left, xl, v[0]);
    double wr = wet<shape>(d, d.right, xr, v[0]);
    if (v[1] != 1.0) {
        wl = one_pole_step(d.left.tone, wl, v[1]);
        wr = one_pole_step(d.right.tone, wr, v[1]);
    } else {
        d.left.tone = wl;
        d.right.tone = wr;
    }
    xl = (1.0 - v[2]) * dl + v[2] * wl;
    xr = (1.0 - v[2]) * dr + v[2] * wr;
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
    delay_line_prepare(drive.dry_left, drive_latency);
    delay_line_prepare(drive.dry_right, drive_latency);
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
    drive.left = {};
    drive.right = {};
    delay_line_clear(drive.dry_left);
    delay_line_clear(drive.dry_right);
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
