// The fixed low-pass, note envelope and gain: see programs/common/filtered_note.hpp.
#include "programs/common/filtered_note.hpp"

#include <array>
#include <cmath>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"

namespace subsynth::programs {

// Filters a source sound into a new record of the same rate, depth and length, then shapes it in
// place with an envelope and gain. The source is only read. Times are counted from its own sample
// rate, so they stay fixed in seconds at any rate.
MonoSound filtered_note(const MonoSound& source) {
    constexpr double cutoff = 4000.0;
    constexpr int order = 2;  // feedback and feed-forward alike
    constexpr int decay = 0;
    constexpr double sustain = 1.0;
    constexpr double gain = 0.1;
    const double Q = 1.0 / std::sqrt(2.0);
    const int attack = source.sample_rate;
    const int release = source.sample_rate;
    const int gate = 3 * source.sample_rate;
    // Gate plus release: at 44100 Hz, 132300 + 44100 = 176400 samples.
    const int duration = 4 * source.sample_rate;

    std::array<double, 3> a{};
    std::array<double, 3> b{};
    // The cut-off goes in as a fraction of the sample rate, about 0.0907 at 44100 Hz.
    biquad_lowpass(cutoff / source.sample_rate, Q, a, b);

    MonoSound output{source.sample_rate, source.bits_per_sample, source.length,
                     std::vector<double>(static_cast<std::size_t>(source.length))};
    iir_apply(source.samples, output.samples, output.length, a, b, order, order);

    std::vector<double> envelope(static_cast<std::size_t>(output.length));
    adsr_envelope(envelope, attack, decay, sustain, release, gate, duration);
    apply_envelope(output.samples, envelope, gain);
    return output;
}

}  // namespace subsynth::programs
