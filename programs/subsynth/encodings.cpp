// Writing a rendered sound: see programs/subsynth/encodings.hpp.
#include "programs/subsynth/encodings.hpp"

#include "wavio/any.hpp"

namespace subsynth::command {

std::vector<std::string> encoding_names() {
    std::vector<std::string> names;
    for (const Encoding e :
         {Encoding::pcm8, Encoding::pcm16, Encoding::mulaw, Encoding::alaw, Encoding::ima_adpcm}) {
        names.emplace_back(encoding_name(e));
    }
    return names;
}

WavStatus write_sound(const MonoSound& sound, Encoding encoding, int channels,
                      const std::filesystem::path& file) {
    if (channels == 1) {
        return write_wav(sound, file, encoding);
    }
    const StereoSound stereo{sound.sample_rate, sound.bits_per_sample, sound.length, sound.samples,
                             sound.samples};
    return write_wav(stereo, file, encoding);
}

}  // namespace subsynth::command
