// twinsaw: two band-limited sawtooths, 440 Hz and 440.5 Hz, each through a
// fixed 4000 Hz low-pass, shaped by a one-second attack, a hold and a
// one-second release and scaled by 0.1; the second voice is added into the
// first, which beats once every two seconds, and the mix is left unfaded
// (16-bit PCM mono, 44100 Hz).
//
//   y_v = lowpass(bandlimited_sawtooth(f_v));  y_v[n] = (e_v[n] * 0.1) * y_v[n]
//   mix[n] = y_2[n] + y_1[n]
#include "programs/common/filtered_note.hpp"
#include "programs/common/presets.hpp"

namespace subsynth::programs {

Patch twinsaw_patch() {
    return {44100,
            {4.0},
            false,
            {filtered_note(Wave::bandlimited_sawtooth, 440.0),
             filtered_note(Wave::bandlimited_sawtooth, 440.5)}};
}

}  // namespace subsynth::programs
