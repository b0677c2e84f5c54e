// The finishing chain that lowsaw and twinsaw share: a fixed 4000 Hz low-pass,
// a note envelope that rises over one second, holds and releases over the last
// second, and a gain of 0.1.
//
//   y = iir_apply(x) with biquad_lowpass(4000 / sample_rate, 1/sqrt(2)), I = J = 2
//   e = adsr_envelope(attack 1 s, decay 0, sustain 1.0, release 1 s, gate 3 s, duration 4 s)
//   y[n] = (e[n] * 0.1) * y[n]
#pragma once

#include "wavio/sound.hpp"

namespace subsynth::programs {

// The output record: sample rate, bits per sample and length copied from
// `source`, its samples the source filtered and shaped as above. The envelope
// times are counts at the source's sample rate.
MonoSound filtered_note(const MonoSound& source);

}  // namespace subsynth::programs
