// The equaliser: see dsp/eq.hpp.
#include "dsp/eq.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/biquad.hpp"
#include "dsp/detail/effect.hpp"

namespace subsynth {
namespace {

// Holds settings to their ranges, designs a biquad per band, and runs left and right through the
// five in series. A change of settings goes through apply, which hands 25 target coefficients to
// the ramps; eq_process then filters with the ramps' current values, not with the settings. Sample
// rate 0 marks the unprepared state, in which settings are only stored, so eq_prepare has to
// succeed before sound is processed.
EqBand held_band(const EqBand& b, int sample_rate) {
    // The upper limit depends on the rate: 19845 Hz at 44100 Hz, but the full 20000 Hz at 48000
    // Hz, where 0.45 of the rate is 21600.
    const double top = std::min(eq_highest_hz, 0.45 * sample_rate);
    return {b.on, detail::held(b.freq_hz, eq_lowest_hz, top),
            detail::held(b.gain_db, eq_deepest_db, eq_highest_db),
            detail::held(b.q, eq_lowest_q, eq_highest_q)};
}

EqSettings held_settings(const EqSettings& s, int sample_rate) {
    EqSettings h;
    h.low = held_band(s.low, sample_rate);
    for (std::size_t i = 0; i < h.peaks.size(); ++i)
        h.peaks[i] = held_band(s.peaks[i], sample_rate);
    h.high = held_band(s.high, sample_rate);
    return h;
}

// Bands 1 to 3 map to peaks[0] to peaks[2]. The index is not checked, so callers keep it below
// eq_bands.
const EqBand& band_of(const EqSettings& s, std::size_t band) {
    return band == 0 ? s.low : band == eq_bands - 1 ? s.high : s.peaks[band - 1];
}

void design(const EqSettings& held, std::size_t band, int sample_rate, std::span<double, 3> a,
            std::span<double, 3> b) {
    const EqBand& e = band_of(held, band);
    if (!e.on) {
        a[0] = 1.0;
        a[1] = 0.0;
        a[2] = 0.0;
        b[0] = 1.0;
        b[1] = 0.0;
        b[2] = 0.0;
        return;
    }
    const double fc = e.freq_hz / sample_rate;
    // The designs take the gain's distance from unity: 0 dB gives g = 0, and -24 dB gives about
    // -0.937.
    const double g = detail::db_to_gain(e.gain_db) - 1.0;
    if (band == 0) {
        biquad_low_shelf(fc, e.q, g, a, b);
    } else if (band == eq_bands - 1) {
        biquad_high_shelf(fc, e.q, g, a, b);
    } else {
        biquad_peaking(fc, e.q, g, a, b);
    }
}

void apply(Eq& eq) {
    std::array<double, 5 * eq_bands> target{};
    for (std::size_t band = 0; band < eq_bands; ++band) {
        std::array<double, 3> a{};
        std::array<double, 3> b{};
        design(eq.settings, band, eq.sample_rate, a, b);
        // Band 2, for instance, fills slots 10 to 14. a[0] is left out because biquad takes it as
        // 1.
        target[5 * band] = b[0];
        target[5 * band + 1] = b[1];
        target[5 * band + 2] = b[2];
        target[5 * band + 3] = a[1];
        target[5 * band + 4] = a[2];
    }
    // Until a sample has run there is no sound to glide from, so the ramp length is 0.
    ramps_to(eq.ramps, target, eq.started ? effect_ramp_samples(eq.sample_rate) : 0);
}

double biquad(EqMemory& m, const double* c, double x) {
    const double y = c[0] * x + c[1] * m.x1 + c[2] * m.x2 - c[3] * m.y1 - c[4] * m.y2;
    // The older slot is filled first; the other order would lose x[n-1].
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
}

void frame(Eq& eq, const std::array<double, 5 * eq_bands>& v, double& xl, double& xr) {
    for (std::size_t band = 0; band < eq_bands; ++band) {
        xl = biquad(eq.left[band], &v[5 * band], xl);
        xr = biquad(eq.right[band], &v[5 * band], xr);
    }
}

}  // namespace

bool eq_prepare(Eq& eq, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        eq.sample_rate = 0;
        return false;
    }
    eq.sample_rate = sample_rate;
    // Held again because a new rate can lower the frequency limit.
    eq.settings = held_settings(eq.settings, sample_rate);
    eq_reset(eq);
    return true;
}

void eq_set(Eq& eq, const EqSettings& settings) {
    // Without a rate yet, 48000 stands in; eq_prepare repeats the holding with the real one.
    eq.settings = held_settings(settings, eq.sample_rate != 0 ? eq.sample_rate : 48000);
    if (eq.sample_rate != 0) {
        apply(eq);
    }
}

void eq_band_design(const EqSettings& settings, std::size_t band, int sample_rate,
                    std::span<double, 3> a, std::span<double, 3> b) {
    design(held_settings(settings, sample_rate), std::min(band, eq_bands - 1), sample_rate, a, b);
}

void eq_process(Eq& eq, std::span<double> left, std::span<double> right) {
    if (eq.sample_rate == 0) {
        return;
    }
    const std::size_t count = detail::frames_of(left, right);
    // An empty block leaves the flag as it was, so settings that follow it still apply without a
    // glide.
    eq.started = eq.started || count > 0;
    auto& r = eq.ramps;
    detail::in_segments(
        count, r.left,
        [&](std::size_t n) {
            ramps_advance(r);
            frame(eq, r.value, left[n], right[n]);
        },
        [&](std::size_t first, std::size_t frames) {
            // No ramp is moving in this segment, so one copy of the coefficients serves all its
            // frames.
            const auto v = r.value;
            for (std::size_t n = first; n < first + frames; ++n) frame(eq, v, left[n], right[n]);
        });
}

void eq_reset(Eq& eq) {
    // Cleared before apply, which reads it to choose the ramp length.
    eq.started = false;
    if (eq.sample_rate == 0) {
        return;
    }
    eq.left = {};
    eq.right = {};
    apply(eq);
}

std::int64_t eq_tail(const EqSettings& settings, int sample_rate) {
    if (!detail::effect_rate_ok(sample_rate)) {
        return 0;
    }
    const EqSettings s = held_settings(settings, sample_rate);
    // A pole radius cannot be negative, so -1 surviving the loop means that no band is on.
    double r = -1.0;
    for (std::size_t band = 0; band < eq_bands; ++band) {
        if (!band_of(s, band).on) {
            continue;
        }
        std::array<double, 3> a{};
        std::array<double, 3> b{};
        design(s, band, sample_rate, a, b);
        // The roots of z^2 + a1 z + a2.
        const std::complex<double> root = std::sqrt(std::complex<double>(a[1] * a[1] - 4.0 * a[2]));
        r = std::max({r, std::abs((-a[1] + root) / 2.0), std::abs((-a[1] - root) / 2.0)});
    }
    if (r < 0.0) {
        return 1;
    }
    // Dividing by 1 - r instead of -ln(r), which is larger, errs towards a longer tail. For r =
    // 0.99 this gives ceil(1796.02) + 3 = 1800 samples.
    return static_cast<std::int64_t>(std::ceil(std::log(1000.0 / detail::tail_level) / (1.0 - r))) +
           3;
}

}  // namespace subsynth
