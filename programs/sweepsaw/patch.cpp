// sweepsaw: a 4-second 440 Hz naive sawtooth through a low-pass redesigned at
// every sample, its cut-off falling from 1000 Hz towards 500 Hz, with a level
// that decays over the whole note; scaled by 0.1 and faded over 10 ms at both
// ends (16-bit PCM mono, 44100 Hz).
//
//   cutoff[n] = e_c[n] * 500 + 500;  y = lowpass_sweep(x, cutoff)
//   y[n] = (e_a[n] * 0.1) * y[n];  fade(y)
#include <cmath>

#include "programs/common/presets.hpp"

namespace subsynth::programs {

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
    voice.envelope = {{0.0}, {4.0}, 0.0, {1.0}, Time{4.0}};
    voice.gain = 0.1;
    return {44100, {4.0}, true, {voice}};
}

}  // namespace subsynth::programs
