// The note voice that lowsaw and twinsaw share: an oscillator through a fixed
// 4000 Hz low-pass, a note envelope that rises over one second, holds and
// releases from the third second on, and a gain of 0.1.
//
//   y = iir_apply(x) with biquad_lowpass(4000 / sample_rate, 1/sqrt(2)), I = J = 2
//   e = adsr_envelope(attack 1 s, decay 0, sustain 1.0, release 1 s, gate 3 s)
//   y[n] = (e[n] * 0.1) * y[n]
#pragma once

#include <cmath>

#include "programs/common/patch.hpp"

namespace subsynth::programs {

// The voice above with `wave` at `frequency` Hz.
//   wave       in: a sawtooth (the note has no pitch sweep).
//   frequency  in: Hz, above 0 and below half the sample rate.
//   Returns:   the voice, for a sound of at least 4 seconds.
inline Voice filtered_note(Wave wave, double frequency) {
    Voice voice;
    voice.oscillator.wave = wave;
    voice.oscillator.frequency.base = frequency;
    Filter lowpass;
    lowpass.shape = {BiquadDesign::lowpass, 1.0 / std::sqrt(2.0), 0.0};
    lowpass.frequency.base = 4000.0;
    voice.filter = lowpass;
    voice.envelope = {{1.0}, {0.0}, 1.0, {1.0}, Time{3.0}};
    voice.gain = 0.1;
    return voice;
}

}  // namespace subsynth::programs
