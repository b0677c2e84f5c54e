// The oversampled waveshaper: see dsp/drive.hpp.
#include "dsp/drive.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/constants.hpp"
#include "dsp/detail/effect.hpp"
#include "dsp/detail/fast_math.hpp"

namespace subsynth {
namespace {

// Kaiser's formula for a window of 110 dB stopband attenuation, giving a beta of about 11.16.
// Every decimation and interpolation stage shares it, so the stages differ only in their K.
constexpr double kaiser_beta = 0.1102 * (110.0 - 8.7);
// In stereo frames at eight times the input rate, so six are three quarters of an input sample.
// They add to the filters' own delays: another value shifts the shaped signal against the dry one,
// which is read exactly drive_latency frames back.
constexpr std::size_t pad_samples = 6;

// I0(x) by its power series, to the last term that changes the sum.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    // Term k is q^k / (k!)^2, made from the term before it. For x = 2, q is 1 and the terms run 1,
    // 1, 1/4, 1/36.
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

// Fills the non-zero taps on one side of a windowed-sinc half-band filter, from the outermost
// (h[0], offset -(2K + 1)) to the one beside the centre (h[K], offset -1). The other side mirrors
// them, the remaining even offsets are zero and the centre is 0.5, so up and down handle those
// without a table. With K = 1 the offsets are -3 and -1.
template <std::size_t K>
void design(HalfbandTaps<K>& taps) {
    const double c = 2.0 * K + 1.0;
    const double i0_beta = bessel_i0(kaiser_beta);
    for (std::size_t j = 0; j <= K; ++j) {
        // Being odd, the offset is never zero, so the sinc's division below needs no special case.
        const double offset = 2.0 * static_cast<double>(j) - c;  // odd
        const double ratio = offset / c;
        const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - ratio * ratio)) / i0_beta;
        taps.h[j] = std::sin(pi * offset / 2.0) / (pi * offset) * window;
    }
}

// Up by two over `frames` stereo input frames at `in`: the output frames at
// `out`, even then odd for each input, out[4n] .. out[4n + 3].
template <std::size_t K, std::size_t F>
void up(const HalfbandTaps<K>& taps, HalfbandUp<K, F>& m, const double* in, std::size_t frames,
        double* out) {
    constexpr std::size_t H = 2 * K + 1;
    double* x = m.x.data();
    // The first H frames of x are the previous call's last inputs; the new ones go behind them, so
    // the taps reach back across calls.
    std::copy(in, in + 2 * frames, x + 2 * H);
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t p = H + n;
        double l = 0.0;
        double r = 0.0;
        for (std::size_t j = 0; j <= K; ++j) {
            // Frames a and b mirror each other about the filter's centre. With K = 1 and n = 0, p
            // is 3 and the pairs are frames 3 and 0, then 2 and 1.
            const std::size_t a = 2 * (p - j);
            const std::size_t b = 2 * (p - H + j);
            l += taps.h[j] * (x[a] + x[b]);
            r += taps.h[j] * (x[a + 1] + x[b + 1]);
        }
        // Doubled to make up for the zeros that upsampling by two implies between inputs. The
        // centre tap then becomes 2 * 0.5 = 1, so the odd outputs are plain copies of an input.
        out[4 * n] = 2.0 * l;
        out[4 * n + 1] = 2.0 * r;
        out[4 * n + 2] = x[2 * (p - K)];
        out[4 * n + 3] = x[2 * (p - K) + 1];
    }
    std::copy(x + 2 * frames, x + 2 * (frames + H), x);
}

// Down by two: `frames` stereo output frames at `out` from 2 * frames input
// frames at `in` (even, odd, even, ...).
template <std::size_t K, std::size_t F>
void down(const HalfbandTaps<K>& taps, HalfbandDown<K, F>& m, const double* in, std::size_t frames,
          double* out) {
    constexpr std::size_t H = 2 * K + 1;
    constexpr std::size_t G = K + 1;
    double* e = m.even.data();
    double* o = m.odd.data();
    // Even and odd frames go to separate histories because the side taps meet only even frames and
    // the centre tap only odd ones. The odd history is shorter, G frames, as it serves purely as a
    // delay.
    for (std::size_t n = 0; n < frames; ++n) {
        e[2 * (H + n)] = in[4 * n];
        e[2 * (H + n) + 1] = in[4 * n + 1];
        o[2 * (G + n)] = in[4 * n + 2];
        o[2 * (G + n) + 1] = in[4 * n + 3];
    }
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t p = H + n;
        double l = 0.0;
        double r = 0.0;
        for (std::size_t j = 0; j <= K; ++j) {
            const std::size_t a = 2 * (p - j);
            const std::size_t b = 2 * (p - H + j);
            l += taps.h[j] * (e[a] + e[b]);
            r += taps.h[j] * (e[a + 1] + e[b + 1]);
        }
        // The centre tap: the odd frame K + 1 before this output's.
        out[2 * n] = l + 0.5 * o[2 * n];
        out[2 * n + 1] = r + 0.5 * o[2 * n + 1];
    }
    std::copy(e + 2 * frames, e + 2 * (frames + H), e);
    std::copy(o + 2 * frames, o + 2 * (frames + G), o);
}

// tanh of the magnitude as 1 - 2 / (e^(2a) + 1), with the sign put back afterwards. For v = 1 that
// is 1 - 2 / 8.389, about 0.762. Beyond 20 the quotient is too small to change 1.0, so the limit
// costs no accuracy and keeps the exponential from overflowing.
double shape_tanh(double v) {
    const double a = std::min(std::fabs(v), 20.0);  // NaN becomes 20
    const double t = 1.0 - 2.0 / (detail::exp_of(2.0 * a) + 1.0);
    return std::copysign(t, v);
}

double shape_clip(double v) {
    // Negated so that NaN also takes this branch and becomes -1.
    if (!(v >= -1.0)) {
        return -1.0;
    }
    return v > 1.0 ? 1.0 : v;
}

// A triangle wave of period 4 that equals v on [-1, 1] and reflects at the limits: 1.5 gives u =
// 0.625, whole = 0 and a result of 0.5, while 3 gives -1.
double shape_fold(double v) {
    // Held where the fold's period is still resolved; NaN as the lower end.
    constexpr double reach = 1099511627776.0;  // 2^40
    const double u = (detail::held(v, -reach, reach) + 1.0) * 0.25;
    constexpr double shifter = 6755399441055744.0;
    // Doubles as large as shifter are whole numbers, so the addition rounds u to the nearest
    // integer and the subtraction recovers it. The test below turns that into the floor.
    // Reassociating the expression would cancel the rounding.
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

// Frames [first, first + count) of the two channels, count up to
// drive_block, at drive k, tone coefficient a and mix m.
template <DriveShape shape>
void block(Drive& d, std::span<double> left, std::span<double> right, std::size_t first,
           std::size_t count, double k, double a, double m) {
    DriveChain& c = d.chain;
    for (std::size_t n = 0; n < count; ++n) {
        c.x1[2 * n] = left[first + n];
        c.x1[2 * n + 1] = right[first + n];
    }
    up(d.taps1, c.up1, c.x1.data(), count, c.x2.data());
    up(d.taps2, c.up2, c.x2.data(), 2 * count, c.x4.data());
    up(d.taps3, c.up3, c.x4.data(), 4 * count, c.x8.data());
    // Shaped behind the pad's 6 frames, which the decimators read first.
    double* padded = c.shaped.data();
    for (std::size_t i = 0; i < 16 * count; ++i) {
        padded[2 * pad_samples + i] = shaped<shape>(k * c.x8[i]);
    }
    // The way down reuses x4, x2 and x1 for its results, since the upsampled signals in them are
    // no longer needed once x8 is shaped.
    down(d.taps3, c.down3, padded, 4 * count, c.x4.data());
    // The last six shaped frames become the next block's pad.
    std::copy(padded + 16 * count, padded + 16 * count + 2 * pad_samples, padded);
    down(d.taps2, c.down2, c.x4.data(), 2 * count, c.x2.data());
    down(d.taps1, c.down1, c.x2.data(), count, c.x1.data());
    for (std::size_t n = 0; n < count; ++n) {
        double& xl = left[first + n];
        double& xr = right[first + n];
        // Read before this frame is written, so the slot is the one drive_latency frames back, in
        // step with the oversampled path.
        const double* dry = &d.dry.buffer[2 * ((d.dry.write - drive_latency) & d.dry.mask)];
        const double dl = dry[0];
        const double dr = dry[1];
        // Must come before xl and xr are overwritten below, as the delay line has to store the
        // input, not the mix.
        delay_line_write(d.dry, xl, xr);
        double wl = c.x1[2 * n];
        double wr = c.x1[2 * n + 1];
        if (a != 1.0) {
            wl = one_pole_step(c.tone_left, wl, a);
            wr = one_pole_step(c.tone_right, wr, a);
        } else {
            // With the tone off the filter state follows the signal, so a tone switched on later
            // starts from the current level instead of a stale one.
            c.tone_left = wl;
            c.tone_right = wr;
        }
        xl = (1.0 - m) * dl + m * wl;
        xr = (1.0 - m) * dr + m * wr;
    }
}

// While the ramps move, each frame is a block of its own with fresh values; once they rest, blocks
// of up to drive_block frames share one set. The filter histories carry over between blocks, so
// the split leaves the filtering continuous.
template <DriveShape shape>
void run(Drive& d, std::span<double> left, std::span<double> right, std::size_t count) {
    auto& r = d.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            block<shape>(d, left, right, n, 1, r.value[0], r.value[1], r.value[2]);
        },
        [&](std::size_t first, std::size_t frames) {
            const auto v = r.value;
            for (std::size_t n = first; n < first + frames; n += drive_block) {
                block<shape>(d, left, right, n, std::min(drive_block, first + frames - n), v[0],
                             v[1], v[2]);
            }
        });
}

DriveSettings held_settings(const DriveSettings& s) {
    DriveSettings h;
    // Any value outside the known shapes becomes tanh.
    h.shape = s.shape == DriveShape::hard_clip || s.shape == DriveShape::fold ? s.shape
                                                                              : DriveShape::tanh;
    h.drive = detail::held(s.drive, drive_lowest, drive_highest);
    // A tone below the lowest frequency, or NaN, turns the filter off (0.0) rather than being
    // raised to the lowest.
    h.tone_hz = s.tone_hz >= drive_lowest_tone_hz
                    ? detail::held(s.tone_hz, drive_lowest_tone_hz, drive_highest_tone_hz)
                    : 0.0;
    h.mix = detail::held(s.mix, 0.0, 1.0);
    return h;
}

// Exactly 1.0 stands for no filter; block and drive_tail compare against that value. It also lets
// the tone ramp between off and on like any other coefficient.
double tone_coefficient(const DriveSettings& s, int sample_rate) {
    return s.tone_hz == 0.0 ? 1.0 : one_pole_coefficient(s.tone_hz, sample_rate);
}

// Sends drive, tone coefficient and mix to the ramps in the order run reads them. Before the first
// frame has been processed the ramp length is 0, so initial settings don't glide in.
void apply(Drive& d) {
    const DriveSettings& s = d.settings;
    const std::array<double, 3> target{s.drive, tone_coefficient(s, d.sample_rate), s.mix};
    ramps_to(d.ramps, target, d.started ? effect_ramp_samples(d.sample_rate) : 0);
}

}  // namespace

bool drive_prepare(Drive& drive, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        // A rate of 0 marks the drive as not prepared: processing then leaves the audio untouched,
        // and drive_set only stores its settings.
        drive.sample_rate = 0;
        return false;
    }
    drive.sample_rate = sample_rate;
    design(drive.taps1);
    design(drive.taps2);
    design(drive.taps3);
    delay_line_prepare(drive.dry, drive_latency);
    // Needs the rate set above, and also applies settings stored before preparation.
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
    // An empty call doesn't count as a start, so settings changed after it still apply without a
    // ramp.
    drive.started = drive.started || count > 0;
    // The shape is not ramped: a new one takes effect from the first frame of the next call, with
    // the filter histories kept.
    switch (drive.settings.shape) {
    case DriveShape::hard_clip: run<DriveShape::hard_clip>(drive, left, right, count); return;
    case DriveShape::fold: run<DriveShape::fold>(drive, left, right, count); return;
    case DriveShape::tanh: break;
    }
    run<DriveShape::tanh>(drive, left, right, count);
}

void drive_reset(Drive& drive) {
    // Cleared before apply, which then jumps to the settings instead of ramping.
    drive.started = false;
    if (drive.sample_rate == 0) {
        return;
    }
    drive.chain = {};
    delay_line_clear(drive.dry);
    apply(drive);
}

// Counts the frames for which output can outlast the input. The settings are held as drive_set
// holds them, so raw values give the same answer; an unsupported rate gives 0.
std::int64_t drive_tail(const DriveSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const DriveSettings s = held_settings(settings);
    // The tone's share is the smallest whole n with 1.1 * (1 - a)^n at or below tail_level. With a
    // = 0.5, falling to a 1024th takes 10 samples.
    const double a = tone_coefficient(s, sample_rate);
    // The tone's output after the shaper's largest output (about 1.1 after the
    // decimators) falls by (1 - a) each sample.
    const double tone =
        a == 1.0 ? 0.0 : std::ceil(std::log(detail::tail_level / 1.1) / std::log(1.0 - a));
    return static_cast<std::int64_t>(2 * drive_latency) + static_cast<std::int64_t>(tone) + 1;
}

}  // namespace subsynth
