// lowsaw: a 4-second 440 Hz naive sawtooth through a fixed 4000 Hz low-pass,
// shaped by a one-second attack, a hold and a one-second release, scaled by 0.1
// and faded over 10 ms at both ends (16-bit PCM mono, 44100 Hz).
//
//   x = naive sawtooth;  y = lowpass(x);  y[n] = (e[n] * 0.1) * y[n];  fade(y)
#include "programs/common/filtered_note.hpp"
#include "programs/common/presets.hpp"

namespace subsynth::programs {

Patch lowsaw_patch() { return {44100, {4.0}, true, {filtered_note(Wave::naive_sawtooth, 440.0)}}; }

}  // namespace subsynth::programs
