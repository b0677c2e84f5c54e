// A libFuzzer target for one WAV reader: fuzz/CMakeLists.txt builds this file
// once per reader of wavio/wav.hpp, naming it in SUBSYNTH_FUZZ_READER, and once
// for the reader by encoding of wavio/any.hpp (SUBSYNTH_FUZZ_BY_ENCODING),
// which reads each input into a mono and into a stereo record. The properties
// every read must keep are those of fuzz/wav_fuzz.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "fuzz/wav_fuzz.hpp"
#include "wavio/any.hpp"
#include "wavio/wav.hpp"

#if !defined(SUBSYNTH_FUZZ_READER) && !defined(SUBSYNTH_FUZZ_BY_ENCODING)
#error "SUBSYNTH_FUZZ_READER names the reader under test, such as read_wav_pcm16_mono"
#endif

namespace {

#define SUBSYNTH_FUZZ_STRING(name) #name
#define SUBSYNTH_FUZZ_NAME(name) SUBSYNTH_FUZZ_STRING(name)

template <class Sound>
void read_one(subsynth::WavStatus (*read)(Sound&, const std::filesystem::path&), bool any_value) {
    Sound sound;
    static_cast<void>(subsynth::fuzz::read_and_check(read, sound, any_value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    subsynth::fuzz::write_input(data, size);
#ifdef SUBSYNTH_FUZZ_BY_ENCODING
    const bool any_value = subsynth::fuzz::input_is_float();
    read_one<subsynth::MonoSound>(&subsynth::read_wav, any_value);
    read_one<subsynth::StereoSound>(&subsynth::read_wav, any_value);
#else
    // A float reader reads every value as it is.
    constexpr std::string_view reader = SUBSYNTH_FUZZ_NAME(SUBSYNTH_FUZZ_READER);
    read_one(&subsynth::SUBSYNTH_FUZZ_READER, reader.find("float") != std::string_view::npos);
#endif
    return 0;
}
