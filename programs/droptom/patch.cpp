// droptom: a one-second percussive tone. A triangle whose pitch falls from
// 160 Hz towards 40 Hz passes a resonant low-pass (Q = 5) whose cut-off falls
// from 320 Hz towards 80 Hz, with a level that decays on the same time scale;
// scaled by 0.9 and faded over 10 ms at both ends (16-bit PCM mono, 44100 Hz).
//
//   e[n] = exp(-5n / 17640);  pitch[n] = e[n] * 120 + 40;  cutoff[n] = e[n] * 240 + 80
//   x = triangle(pitch);  y = lowpass_sweep(x, cutoff);  y[n] = (e[n] * 0.9) * y[n];  fade(y)
#include "programs/common/presets.hpp"

namespace subsynth::programs {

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
    return {44100, {1.0}, true, {voice}};
}

}  // namespace subsynth::programs
