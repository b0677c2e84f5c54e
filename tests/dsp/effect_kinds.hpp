// Every effect kind as one row of the same shape, for the tests that hold for
// all of them, and the signals those tests feed in.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/chorus.hpp"
#include "dsp/compressor.hpp"
#include "dsp/delay.hpp"
#include "dsp/drive.hpp"
#include "dsp/eq.hpp"
#include "dsp/flanger.hpp"
#include "dsp/gain.hpp"
#include "dsp/noise.hpp"
#include "dsp/phaser.hpp"
#include "dsp/reverb.hpp"

namespace subsynth::test {

// A kind: its entry points, a table of settings at the ends of their ranges,
// and a bound on what a full-scale input can make of them (the equaliser's
// five bands at +24 dB each can raise a tone 16^5 times).
template <class State, class Settings>
struct Kind {
    using state_type = State;
    // The rows in all_kinds fill these fields by position, so moving or inserting a field means
    // changing every row. The bound comes last because it has a default that most rows leave
    // alone.
    const char* name;
    bool (*prepare)(State&, int);
    void (*set)(State&, const Settings&);
    // The two spans are input and output at once: the effect overwrites the samples in place, so a
    // test that needs the input afterwards has to keep a copy.
    void (*process)(State&, std::span<double>, std::span<double>);
    void (*reset)(State&);
    // Takes the settings and not a State, so a tail can be asked for without preparing an effect.
    std::int64_t (*tail)(const Settings&, int);
    // The first entry of each table is the default settings. Each table also holds NaN and
    // infinity, and some hold counts or a shape outside the usual values, so a test that walks the
    // table also exercises how set copes with bad input.
    std::vector<Settings> extremes;
    // An absolute sample level, not decibels. Only the equaliser overrides it, with 1.1e6: five
    // times 24 dB is 120 dB, a factor of 10^6, and the margin covers the rounder 16^5 = 1048576.
    double bound = 1000.0;
};

// Inside this namespace the name hides the C library's nan function, which cmath may also declare
// globally. Being inline, both constants are one object shared by all the tests that include this
// header.
inline const double nan = std::numeric_limits<double>::quiet_NaN();
inline const double inf = std::numeric_limits<double>::infinity();

// Each kind is a different type because its State and Settings differ, so the rows go in a tuple
// and not a vector. The equaliser's settings are built first, since their nested bands are easier
// to fill by name than in a row.
inline auto all_kinds() {
    EqSettings eq_all;
    eq_all.low = {true, 20.0, 24.0, 18.0};
    // All the peaks get the same values, so their boosts pile up at one frequency and multiply,
    // which a spread of frequencies would not do.
    for (EqBand& p : eq_all.peaks) p = {true, 20000.0, 24.0, 18.0};
    eq_all.high = {true, 20.0, -24.0, 0.1};
    // The copy is only a starting point: the low band, every peak and the high band are all
    // replaced below, turning the outer bands' gains round and moving the peaks to the other end
    // of the range.
    EqSettings eq_low = eq_all;
    eq_low.low = {true, 20.0, -24.0, 0.1};
    for (EqBand& p : eq_low.peaks) p = {true, 20.0, 24.0, 0.1};
    eq_low.high = {true, 20000.0, 24.0, 18.0};
    // One set carries NaN, plus infinity and minus infinity, each in a different band. The peaks
    // other than peaks[1] keep their defaults, so bad and ordinary bands sit side by side.
    EqSettings eq_nan;
    eq_nan.low = {true, nan, nan, nan};
    eq_nan.peaks[1] = {true, inf, inf, inf};
    eq_nan.high = {true, -inf, -inf, -inf};
    return std::tuple{
        Kind<Gain, GainSettings>{"gain",
                                 gain_prepare,
                                 gain_set,
                                 gain_process,
                                 gain_reset,
                                 gain_tail,
                                 {{}, {-96.0}, {24.0}, {nan}, {inf}}},
        Kind<Delay, DelaySettings>{"delay",
                                   delay_prepare,
                                   delay_set,
                                   delay_process,
                                   delay_reset,
                                   delay_tail,
                                   {{},
                                    {1.0, 0.99, 100.0, false, 1.0},
                                    {4000.0, -0.99, 20000.0, true, 1.0},
                                    {1.0, 0.99, 0.0, true, 0.0},
                                    {nan, nan, nan, true, nan},
                                    {inf, inf, inf, false, inf}}},
        Kind<Chorus, ChorusSettings>{"chorus",
                                     chorus_prepare,
                                     chorus_set,
                                     chorus_process,
                                     chorus_reset,
                                     chorus_tail,
                                     {{},
                                      {2, 0.01, 1.0, 0.0, 0.0, 0.0},
                                      {4, 10.0, 30.0, 10.0, 1.0, 1.0},
                                      {-5, nan, nan, nan, nan, nan},
                                      {99, inf, inf, inf, inf, inf}}},
        Kind<Flanger, FlangerSettings>{"flanger",
                                       flanger_prepare,
                                       flanger_set,
                                       flanger_process,
                                       flanger_reset,
                                       flanger_tail,
                                       {{},
                                        {0.01, 0.1, 0.0, -0.95, 0.0, 0.0},
                                        {10.0, 10.0, 10.0, 0.95, 1.0, 1.0},
                                        {nan, nan, nan, nan, nan, nan},
                                        {inf, inf, inf, inf, inf, inf}}},
        Kind<Phaser, PhaserSettings>{"phaser",
                                     phaser_prepare,
                                     phaser_set,
                                     phaser_process,
                                     phaser_reset,
                                     phaser_tail,
                                     {{},
                                      {4, 0.01, 50.0, 0.0, -0.95, 0.0, 0.0},
                                      {12, 10.0, 10000.0, 4.0, 0.95, 1.0, 1.0},
                                      {12, 10.0, 50.0, 4.0, 0.95, 1.0, 1.0},
                                      {0, nan, nan, nan, nan, nan, nan},
                                      {99, inf, inf, inf, inf, inf, inf}}},
        Kind<Reverb, ReverbSettings>{"reverb",
                                     reverb_prepare,
                                     reverb_set,
                                     reverb_process,
                                     reverb_reset,
                                     reverb_tail,
                                     {{},
                                      {0.1, 0.0, 0.0, 0.25, 0.0},
                                      {30.0, 250.0, 1.0, 2.0, 1.0},
                                      {30.0, 0.0, 0.0, 0.25, 1.0},
                                      {0.1, 250.0, 1.0, 2.0, 1.0},
                                      {nan, nan, nan, nan, nan},
                                      {inf, inf, inf, inf, inf}}},
        Kind<Eq, EqSettings>{"eq",
                             eq_prepare,
                             eq_set,
                             eq_process,
                             eq_reset,
                             eq_tail,
                             {{}, eq_all, eq_low, eq_nan},
                             1.1e6},
        Kind<Compressor, CompressorSettings>{"compressor",
                                             compressor_prepare,
                                             compressor_set,
                                             compressor_process,
                                             compressor_reset,
                                             compressor_tail,
                                             {{},
                                              {-60.0, 50.0, 0.05, 1.0, 0.0, 24.0},
                                              {0.0, 1.0, 500.0, 5000.0, 24.0, 0.0},
                                              {nan, nan, nan, nan, nan, nan},
                                              {inf, inf, inf, inf, inf, inf}}},
        Kind<Drive, DriveSettings>{"drive",
                                   drive_prepare,
                                   drive_set,
                                   drive_process,
                                   drive_reset,
                                   drive_tail,
                                   {{},
                                    {DriveShape::tanh, 100.0, 100.0, 1.0},
                                    {DriveShape::hard_clip, 1.0, 20000.0, 0.0},
                                    {DriveShape::fold, 100.0, 0.0, 1.0},
                                    {static_cast<DriveShape>(9), nan, nan, nan},
                                    {DriveShape::fold, inf, inf, inf}}},
    };
}

// Calls f(kind) for every kind.
template <class F>
void for_each_kind(F f) {
    // Held in a local so that the references handed to f stay valid until the last call has
    // returned. The table is built afresh on each call of this function.
    const auto kinds = all_kinds();
    // The comma fold runs in tuple order and ignores what f returns. As the types differ, f has to
    // be generic, such as a lambda taking const auto&, and can declare its state through
    // state_type. The same f serves all the kinds, so anything it keeps carries over from one to
    // the next.
    std::apply([&](const auto&... kind) { (f(kind), ...); }, kinds);
}

// A hard signal: full-scale white noise, a held 1.0, a sine sweeping from 20 Hz
// to 20 kHz, alternating +-1 at half the rate, then silence; the right channel
// the left reversed in sign and one sample later.
struct Stereo {
    // Both makers below give the channels equal lengths; the struct itself does not enforce it.
    std::vector<double> left;
    std::vector<double> right;
};

// The result is 5 * part samples long in each channel. With part 0 the loops do not run, so
// nothing is divided by zero and both channels come out empty.
inline Stereo hard_signal(std::size_t part, int rate) {
    Stereo s;
    // The seed is fixed, so each run feeds in the same noise and a failure can be repeated.
    WhiteNoise noise = white_noise_start(7);
    std::vector<double> white(part);
    white_noise_run(noise, white);
    s.left = white;
    s.left.insert(s.left.end(), part, 1.0);
    double phase = 0.0;
    for (std::size_t n = 0; n < part; ++n) {
        // The frequency rises by equal ratios, giving each octave the same time: halfway through
        // it is 20 * sqrt(1000), about 632 Hz. As n stays below part, 20 kHz is approached but not
        // reached.
        const double f = 20.0 * std::pow(1000.0, static_cast<double>(n) / part);
        // Summing the phase keeps the sine continuous while f changes. Taking the sine of f times
        // the elapsed time would sweep at the wrong rate and run past 20 kHz.
        phase += 2.0 * 3.141592653589793 * f / rate;
        s.left.push_back(std::sin(phase));
    }
    for (std::size_t n = 0; n < part; ++n) s.left.push_back(n % 2 == 0 ? 1.0 : -1.0);
    // The closing silence leaves room to see what an effect still gives out once its input has
    // stopped.
    s.left.insert(s.left.end(), part, 0.0);
    s.right.assign(s.left.size(), 0.0);
    // Sample 0 on the right stays 0, so a left of 1, -1, 1 gives 0, -1, 1. Past their first
    // samples, the held part has opposite channels that cancel in a mono sum, while the
    // alternating part has equal ones that add. The right channel falls silent one sample after
    // the left.
    for (std::size_t n = 1; n < s.left.size(); ++n) s.right[n] = -s.left[n - 1];
    return s;
}

// Noise in both channels, different in each.
inline Stereo noise_signal(std::size_t length, std::uint64_t seed) {
    // The vectors get their full length here because the noise fills the spans it is given and
    // cannot grow them.
    Stereo s{std::vector<double>(length), std::vector<double>(length)};
    WhiteNoise a = white_noise_start(seed);
    // Calls with neighbouring seeds share a channel: the right of seed 5 is the left of seed 6.
    // Seeds at least two apart avoid that.
    WhiteNoise b = white_noise_start(seed + 1);
    white_noise_run(a, s.left);
    white_noise_run(b, s.right);
    return s;
}

}  // namespace subsynth::test
