// The encoding table: see programs/subsynth/encodings.hpp.
#include "programs/subsynth/encodings.hpp"

#include <algorithm>
#include <array>

#include "wavio/wav.hpp"

namespace subsynth::command {
namespace {

constexpr std::array<Encoding, 5> table{{
    {"pcm8", write_wav_pcm8_mono, write_wav_pcm8_stereo},
    {"pcm16", write_wav_pcm16_mono, write_wav_pcm16_stereo},
    {"mulaw", write_wav_mulaw_mono, nullptr},
    {"alaw", write_wav_alaw_mono, nullptr},
    {"ima_adpcm", write_wav_ima_adpcm_mono, nullptr},
}};

}  // namespace

std::span<const Encoding> encodings() { return table; }

const Encoding* find_encoding(std::string_view name) {
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const Encoding& e) { return e.name == name; });
    return it == table.end() ? nullptr : &*it;
}

WavStatus write_sound(const MonoSound& sound, const Encoding& encoding, int channels,
                      const std::filesystem::path& file) {
    if (channels == 1) {
        return encoding.mono(sound, file);
    }
    const StereoSound stereo{sound.sample_rate, sound.bits_per_sample, sound.length, sound.samples,
                             sound.samples};
    return encoding.stereo(stereo, file);
}

}  // namespace subsynth::command
