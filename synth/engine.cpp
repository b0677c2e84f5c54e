// The render path: see synth/engine.hpp.
#include "synth/engine.hpp"

#include <algorithm>
#include <array>

#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"

namespace subsynth {
namespace {

std::size_t size_of(int length) { return static_cast<std::size_t>(std::max(length, 0)); }

// The envelope's times in samples, spanning the whole `length`.
AdsrTimes times_of(const Envelope& e, int sample_rate, int length, std::optional<int> gate) {
    const int own_gate = e.gate ? to_samples(*e.gate, sample_rate) : length;
    return {to_samples(e.attack, sample_rate),  to_samples(e.decay, sample_rate), e.sustain,
            to_samples(e.release, sample_rate), gate.value_or(own_gate),          length};
}

std::vector<double> curve(const Envelope& e, int sample_rate, int length, std::optional<int> gate) {
    std::vector<double> values(size_of(length));
    adsr_envelope(values, times_of(e, sample_rate, length, gate));
    return values;
}

// A control as one value per sample: the curve scaled into its unit when it is
// swept, otherwise its base throughout.
std::vector<double> track(const Control& control, std::span<const double> curve,
                          std::size_t length) {
    if (!control.swept) {
        std::vector<double> constant(length, control.base);
        return constant;
    }
    std::vector<double> values(curve.begin(), curve.end());
    scale_track(values, control.depth, control.base);
    return values;
}

Control pitch_of(const Oscillator& o, const VoiceOverrides& overrides) {
    Control pitch = o.frequency;
    if (overrides.frequency) {
        const double ratio = pitch.swept ? *overrides.frequency / pitch.base : 0.0;
        pitch.base = *overrides.frequency;
        pitch.depth = pitch.depth * ratio;
    }
    return pitch;
}

std::vector<double> oscillate(const Oscillator& o, int sample_rate, int length,
                              const VoiceOverrides& overrides) {
    const Control pitch = pitch_of(o, overrides);
    std::vector<double> x(size_of(length));
    switch (o.wave) {
    case Wave::naive_sawtooth: naive_sawtooth(pitch.base, sample_rate, x); break;
    case Wave::bandlimited_sawtooth: {
        std::vector<double> work(x.size());
        bandlimited_sawtooth(sample_rate, pitch.base, length, x, work);
        break;
    }
    case Wave::triangle: {
        const std::vector<double> e = pitch.swept
                                          ? curve(o.envelope, sample_rate, length, overrides.gate)
                                          : std::vector<double>{};
        pitch_triangle(track(pitch, e, x.size()), sample_rate, x);
        break;
    }
    }
    return x;
}

std::vector<double> filter(const Filter& f, std::span<const double> x, int sample_rate,
                           std::optional<int> gate) {
    const auto length = static_cast<int>(x.size());
    std::vector<double> y(x.size());
    const bool edges = has_edges(f.shape.design);
    if (!f.frequency.swept && !(edges && f.upper.swept)) {
        std::array<double, 3> a{};
        std::array<double, 3> b{};
        biquad_design(f.shape, f.frequency.base / sample_rate, f.upper.base / sample_rate, a, b);
        iir_apply(x, y, length, a, b, 2, 2);
        return y;
    }
    const std::vector<double> e = curve(f.envelope, sample_rate, length, gate);
    const std::vector<double> lower = track(f.frequency, e, x.size());
    const std::vector<double> upper = edges ? track(f.upper, e, x.size()) : std::vector<double>{};
    biquad_sweep(x, y, lower, upper, sample_rate, f.shape);
    return y;
}

}  // namespace

std::vector<double> render_voice(const Voice& voice, int sample_rate, int length,
                                 const VoiceOverrides& overrides) {
    std::vector<double> y = oscillate(voice.oscillator, sample_rate, length, overrides);
    if (voice.filter) {
        y = filter(*voice.filter, y, sample_rate, overrides.gate);
    }
    const std::vector<double> e = curve(voice.envelope, sample_rate, length, overrides.gate);
    apply_envelope(y, e, voice.gain * overrides.level);
    return y;
}

void mix_voice(std::span<double> mix, std::span<const double> voice, std::size_t offset) {
    if (offset >= mix.size()) {
        return;
    }
    const std::size_t count = std::min(voice.size(), mix.size() - offset);
    for (std::size_t n = 0; n < count; ++n) {
        mix[offset + n] = voice[n] + mix[offset + n];
    }
}

MonoSound render_patch(const Patch& patch) {
    const int length = length_in_samples(patch);
    MonoSound sound{patch.sample_rate, 16, length, {}};
    for (std::size_t v = 0; v < patch.voices.size(); ++v) {
        std::vector<double> voice = render_voice(patch.voices[v], patch.sample_rate, length);
        if (v == 0) {
            sound.samples = std::move(voice);
        } else {
            mix_voice(sound.samples, voice, 0);
        }
    }
    sound.samples.resize(size_of(length));
    if (patch.fade) {
        edge_fade(sound.samples, patch.sample_rate);
    }
    return sound;
}

}  // namespace subsynth
