// A libFuzzer target for the probe (wavio/probe.hpp): whatever the bytes, the
// probe must agree with what the reader of the encoding it names then decodes.
//   - a chunk-walk error of the probe is the reader's error too; an IMA ADPCM
//     layout the probe refuses (bad_block_layout, or format_too_short for a
//     "fmt " without samples per block) is not read, though a reader may
//     refuse the channel count first;
//   - another encoding, or more than two channels: the reader by encoding
//     refuses the file as unsupported_encoding;
//   - one of the kit's encodings in one or two channels: the reader by
//     encoding, and the per-encoding reader where the kit has one for that
//     layout, deliver exactly the probe's frames at its sample rate, truncated
//     exactly when the probe says so; unless the blocks turn out corrupt
//     (bad_step_index) or the frames are more than a record counts (too_large).
// Every read also keeps the properties of fuzz/wav_fuzz.hpp.
#include "wavio/probe.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/wav_fuzz.hpp"
#include "wavio/any.hpp"
#include "wavio/wav.hpp"

namespace {

using subsynth::Encoding;
using subsynth::WavError;
using subsynth::WavInfo;
using subsynth::WavStatus;
using subsynth::fuzz::require;

template <class Sound>
using Reader = WavStatus (*)(Sound&, const std::filesystem::path&);

// The per-encoding reader of a layout, where the kit has one.
Reader<subsynth::MonoSound> mono_reader(Encoding e) {
    switch (e) {
    case Encoding::pcm8: return subsynth::read_wav_pcm8_mono;
    case Encoding::pcm16: return subsynth::read_wav_pcm16_mono;
    case Encoding::mulaw: return subsynth::read_wav_mulaw_mono;
    case Encoding::alaw: return subsynth::read_wav_alaw_mono;
    case Encoding::ima_adpcm: return subsynth::read_wav_ima_adpcm_mono;
    case Encoding::pcm24: return subsynth::read_wav_pcm24_mono;
    case Encoding::pcm32: return subsynth::read_wav_pcm32_mono;
    case Encoding::float32: return subsynth::read_wav_float32_mono;
    case Encoding::float64: return subsynth::read_wav_float64_mono;
    case Encoding::other: break;
    }
    return nullptr;
}
Reader<subsynth::StereoSound> stereo_reader(Encoding e) {
    switch (e) {
    case Encoding::pcm8: return subsynth::read_wav_pcm8_stereo;
    case Encoding::pcm16: return subsynth::read_wav_pcm16_stereo;
    case Encoding::pcm24: return subsynth::read_wav_pcm24_stereo;
    case Encoding::pcm32: return subsynth::read_wav_pcm32_stereo;
    case Encoding::float32: return subsynth::read_wav_float32_stereo;
    case Encoding::float64: return subsynth::read_wav_float64_stereo;
    default: return nullptr;
    }
}

// The status of the reader by encoding into a mono record.
WavStatus read_any_mono() {
    subsynth::MonoSound sound;
    const Reader<subsynth::MonoSound> read = subsynth::read_wav;
    return subsynth::fuzz::read_and_check(read, sound);
}

// A read of a file the probe described agrees with it.
template <class Sound>
void expect_agreement(Reader<Sound> read, const WavInfo& info, WavStatus probed) {
    Sound sound;
    const subsynth::EncodingKind* kind = subsynth::encoding_kind(info.encoding);
    const WavStatus status =
        subsynth::fuzz::read_and_check(read, sound, kind != nullptr && kind->floating);
    if (status.error == WavError::bad_step_index || status.error == WavError::too_large ||
        status.error == WavError::out_of_memory) {
        return;
    }
    require(status.error == probed.error, "the reader ends as the probe said it would");
    require(static_cast<std::uint64_t>(sound.length) == info.frames,
            "the reader delivers the probe's frames");
    require(sound.sample_rate == static_cast<std::int32_t>(info.sample_rate),
            "the reader states the probe's sample rate");
}

template <class Sound>
void check_layout(Reader<Sound> own, const WavInfo& info, WavStatus probed) {
    const Reader<Sound> any = subsynth::read_wav;
    expect_agreement(any, info, probed);
    if (own != nullptr) {
        expect_agreement(own, info, probed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    subsynth::fuzz::write_input(data, size);
    const std::filesystem::path& file = subsynth::fuzz::input_file();
    WavInfo info;
    info.frames = 7;  // stale, as the records are
    const WavStatus probed = subsynth::probe_wav(info, file);
    require(subsynth::describe(WavStatus{probed.error, 0}) != "unknown status",
            "the status is a WavError value");
    if (!probed.has_samples()) {
        require(info.frames == 0 && info.channels == 0, "a failed probe leaves the info empty");
        const WavError read = read_any_mono().error;
        if (probed.error == WavError::bad_block_layout ||
            probed.error == WavError::format_too_short) {
            // An IMA ADPCM block layout is refused once the record's channel
            // count is found to match; a reader may refuse the channels first.
            require(read == probed.error || read == WavError::wrong_encoding ||
                        read == WavError::unsupported_encoding,
                    "blocks the probe refuses are not read");
        } else {
            require(read == probed.error, "the reader meets the probe's error");
        }
        return 0;
    }
    require(info.frames <= info.stated_frames, "the frames present are at most those stated");
    require(!subsynth::describe(info).empty(), "the probe's answer can be put in words");
    if (info.encoding == Encoding::other || info.channels > 2) {
        require(read_any_mono().error == WavError::unsupported_encoding,
                "a file the kit does not decode is unsupported_encoding");
    } else if (info.channels == 1) {
        check_layout(mono_reader(info.encoding), info, probed);
    } else {
        check_layout(stereo_reader(info.encoding), info, probed);
    }
    return 0;
}
