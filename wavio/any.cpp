// Reading and writing by encoding: the record layer with the encoding taken
// from the file, or given as a value.
#include "wavio/any.hpp"

#include "wavio/detail/record.hpp"

namespace subsynth {

WavStatus read_wav(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, std::nullopt);
}

WavStatus read_wav(StereoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, std::nullopt);
}

WavStatus write_wav(const MonoSound& sound, const std::filesystem::path& file_name,
                    Encoding encoding) {
    return codec::write_record(sound, file_name, encoding);
}

WavStatus write_wav(const StereoSound& sound, const std::filesystem::path& file_name,
                    Encoding encoding) {
    return codec::write_record(sound, file_name, encoding);
}

}  // namespace subsynth
