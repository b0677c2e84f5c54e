// The table of presets: see synth/presets.hpp.
#include "synth/presets.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace subsynth {
namespace {

// The note voice that lowsaw and twinsaw share: an oscillator through a fixed
// 4000 Hz low-pass, a note envelope that rises over one second, holds and
// releases from the third second on, and a gain of 0.1.
//
//   y = iir_apply(x) with biquad_lowpass(4000 / sample_rate, 1/sqrt(2)), I = J = 2
//   e = adsr_envelope(attack 1 s, decay 0, sustain 1.0, release 1 s, gate 3 s)
//   y[n] = (e[n] * 0.1) * y[n]
Voice filtered_note(Wave wave, double frequency) {
    Voice voice;
    voice.oscillator.wave = wave;
    voice.oscillator.frequency.base = frequency;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 1.0 / std::sqrt(2.0), 0.0};
    lowpass.frequency.base = 4000.0;
    voice.filter = lowpass;
    voice.envelope = Envelope{{1.0}, {0.0}, 1.0, {1.0}, Time{3.0}};
    voice.gain = 0.1;
    return voice;
}

constexpr std::array<Preset, 4> table{{
    {"lowsaw",
     "a 4 s 440 Hz naive sawtooth through a fixed 4000 Hz low-pass, slow attack and release",
     lowsaw_patch},
    {"sweepsaw", "a 4 s 440 Hz naive sawtooth, its low-pass falling from 1000 Hz towards 500 Hz",
     sweepsaw_patch},
    {"droptom", "a 1 s tom: a triangle falling from 160 Hz, through a resonant falling low-pass",
     droptom_patch},
    {"twinsaw", "two band-limited sawtooths at 440 Hz and 440.5 Hz that beat every 2 s",
     twinsaw_patch},
}};

}  // namespace

// lowsaw: a 4-second 440 Hz naive sawtooth through a fixed 4000 Hz low-pass,
// shaped by a one-second attack, a hold and a one-second release, scaled by 0.1
// and faded over 10 ms at both ends (16-bit PCM mono, 44100 Hz).
//
//   x = naive sawtooth;  y = lowpass(x);  y[n] = (e[n] * 0.1) * y[n];  fade(y)
Patch lowsaw_patch() {
    return {44100, {4.0}, true, {filtered_note(Wave::naive_sawtooth, 440.0)}, 440.0, {}};
}

// sweepsaw: a 4-second 440 Hz naive sawtooth through a low-pass redesigned at
// every sample, its cut-off falling from 1000 Hz towards 500 Hz, with a level
// that decays over the whole note; scaled by 0.1 and faded over 10 ms at both
// ends (16-bit PCM mono, 44100 Hz).
//
//   cutoff[n] = e_c[n] * 500 + 500;  y = lowpass_sweep(x, cutoff)
//   y[n] = (e_a[n] * 0.1) * y[n];  fade(y)
Patch sweepsaw_patch() {
    Voice voice;
    voice.oscillator.frequency.base = 440.0;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 1.0 / std::sqrt(2.0), 0.0};
    lowpass.frequency = {500.0, 500.0, true};
    // The cut-off falls by all but e^-5 of its way in one second and goes on
    // falling after the gate, the release continuing the decay.
    lowpass.envelope = {{0.0}, {1.0}, 0.0, {1.0}, Time{1.0}};
    voice.filter = lowpass;
    // The level decays over all four seconds; the gate at the end leaves no release.
    voice.envelope = Envelope{{0.0}, {4.0}, 0.0, {1.0}, Time{4.0}};
    voice.gain = 0.1;
    return {44100, {4.0}, true, {voice}, 440.0, {}};
}

// droptom: a one-second percussive tone. A triangle whose pitch falls from
// 160 Hz towards 40 Hz passes a resonant low-pass (Q = 5) whose cut-off falls
// from 320 Hz towards 80 Hz, with a level that decays on the same time scale;
// scaled by 0.9 and faded over 10 ms at both ends (16-bit PCM mono, 44100 Hz).
//
//   e[n] = exp(-5n / 17640);  pitch[n] = e[n] * 120 + 40;  cutoff[n] = e[n] * 240 + 80
//   x = triangle(pitch);  y = lowpass_sweep(x, cutoff);  y[n] = (e[n] * 0.9) * y[n];  fade(y)
Patch droptom_patch() {
    // Pitch, cut-off and level share one shape: no attack, a decay towards 0
    // with a time constant of 0.4 s (17640 samples at 44100 Hz), and a gate at
    // the end, which leaves no release.
    const Envelope drop{{0.0}, {0.4}, 0.0, {0.4}, Time{1.0}};
    Voice voice;
    voice.oscillator = {Wave::triangle, {40.0, 120.0, true}, drop};
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 5.0, 0.0};
    lowpass.frequency = {80.0, 240.0, true};
    lowpass.envelope = drop;
    voice.filter = lowpass;
    voice.envelope = drop;
    voice.gain = 0.9;
    return {44100, {1.0}, true, {voice}, 440.0, {}};
}

// twinsaw: two band-limited sawtooths, 440 Hz and 440.5 Hz, each through a
// fixed 4000 Hz low-pass, shaped by a one-second attack, a hold and a
// one-second release and scaled by 0.1; the second voice is added into the
// first, which beats once every two seconds, and the mix is left unfaded
// (16-bit PCM mono, 44100 Hz).
//
//   y_v = lowpass(bandlimited_sawtooth(f_v));  y_v[n] = (e_v[n] * 0.1) * y_v[n]
//   mix[n] = y_2[n] + y_1[n]
Patch twinsaw_patch() {
    return {44100,
            {4.0},
            false,
            {filtered_note(Wave::bandlimited_sawtooth, 440.0),
             filtered_note(Wave::bandlimited_sawtooth, 440.5)},
            440.0,
            {}};
}

std::span<const Preset> presets() { return table; }

const Preset* find_preset(std::string_view name) {
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const Preset& p) { return p.name == name; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace subsynth
