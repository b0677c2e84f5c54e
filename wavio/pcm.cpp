// Linear PCM WAV files (format tag 1), 8 and 16 bits, mono and stereo.
//
// File layout: the 44-byte header of riff::write_pcm_header, then the frames in
// order, each the left (or only) sample followed by the right one. 16-bit
// samples are signed little-endian, decoded as v / 32768; 8-bit samples are
// unsigned, decoded as (b - 128) / 128. An odd number of 8-bit mono samples is
// followed by one zero pad byte that the sizes do not count.
#include <algorithm>
#include <array>
#include <new>

#include "wavio/quantize.hpp"
#include "wavio/riff.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using riff::FileReader;
using riff::FileWriter;

struct Pcm8 {
    using Code = std::uint8_t;
    static constexpr std::size_t width = 1;
    static constexpr std::int32_t bits = 8;
    static double decode(const std::uint8_t* p) { return decode_pcm8(p[0]); }
    static void quantize(std::span<const double> s, std::span<Code> codes) {
        quantize_pcm8_block(s, codes);
    }
    static void put(Code code, std::uint8_t* p) { p[0] = code; }
};

struct Pcm16 {
    using Code = std::int16_t;
    static constexpr std::size_t width = 2;
    static constexpr std::int32_t bits = 16;
    static double decode(const std::uint8_t* p) {
        return decode_pcm16(static_cast<std::int16_t>(riff::get_u16(p)));
    }
    static void quantize(std::span<const double> s, std::span<Code> codes) {
        quantize_pcm16_block(s, codes);
    }
    static void put(Code code, std::uint8_t* p) {
        riff::put_u16(p, static_cast<std::uint16_t>(code));
    }
};

// Fields a read delivers into either kind of record.
struct PcmRead {
    std::int32_t sample_rate = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t length = 0;
};

template <class Format, std::size_t Channels>
WavStatus read_pcm_data(const std::filesystem::path& file_name, PcmRead& fields,
                        std::array<std::vector<double>, Channels>& channels) {
    try {
        FileReader in;
        riff::WaveLayout layout;
        if (WavStatus s = riff::open_wave(in, file_name, layout); !s.ok()) {
            return s;
        }
        constexpr std::size_t frame_bytes = Format::width * Channels;
        const std::uint64_t stated = layout.data_size / frame_bytes;
        // Room for the frames the file holds, so that the arrays grow once
        // rather than block by block; never more than the header states.
        const auto expected = static_cast<std::size_t>(
            std::min({stated, in.bytes_left() / frame_bytes, riff::max_length}));
        for (auto& samples : channels) {
            samples.reserve(expected);
        }
        std::uint64_t frames = 0;
        const WavStatus status = riff::read_frames(
            in, stated, frame_bytes, frames, [&](const std::uint8_t* bytes, std::size_t count) {
                for (std::size_t c = 0; c < Channels; ++c) {
                    const std::uint8_t* first = bytes + c * Format::width;
                    riff::append_samples(channels[c], count, [&](std::size_t i) {
                        return Format::decode(first + i * frame_bytes);
                    });
                }
            });
        if (!status.has_samples()) {
            return status;
        }
        fields.sample_rate = static_cast<std::int32_t>(layout.sample_rate);
        // The bits-per-sample field is signed: 65535 reads back as -1.
        fields.bits_per_sample = static_cast<std::int16_t>(layout.bits_per_sample);
        fields.length = static_cast<std::int32_t>(frames);
        return status;
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

// A failed read delivers an empty record.
template <class Format, std::size_t Channels>
WavStatus read_pcm(const std::filesystem::path& file_name, PcmRead& fields,
                   std::array<std::vector<double>, Channels>& channels) {
    const WavStatus status = read_pcm_data<Format, Channels>(file_name, fields, channels);
    if (!status.has_samples()) {
        fields = PcmRead{};
        channels = {};
    }
    return status;
}

template <class Format, std::size_t Channels>
WavStatus write_pcm(const std::filesystem::path& file_name, std::int32_t sample_rate,
                    std::int32_t length,
                    std::array<const std::vector<double>*, Channels> channels) {
    if (length < 0) {
        return {WavError::invalid_record};
    }
    constexpr std::size_t frame_bytes = Format::width * Channels;
    const std::uint64_t data_size = std::uint64_t{static_cast<std::uint32_t>(length)} * frame_bytes;
    if (data_size > 0xffffffffU - 36) {
        return {WavError::too_large};  // the RIFF size would not fit its 32 bits
    }
    for (const auto* samples : channels) {
        if (samples->size() < static_cast<std::size_t>(length)) {
            return {WavError::invalid_record};
        }
    }
    try {
        FileWriter out;
        if (WavStatus s = out.open(file_name); !s.ok()) {
            return s;
        }
        riff::write_pcm_header(out, 1, Channels, sample_rate, Format::bits,
                               static_cast<std::uint32_t>(data_size));
        // Each channel of a block is quantised into codes first, then the
        // codes are laid out frame by frame in the output buffer.
        constexpr std::size_t block_frames = 4096;
        static_assert(block_frames * frame_bytes <= FileWriter::capacity);
        std::array<std::array<typename Format::Code, block_frames>, Channels> codes;
        for (std::size_t start = 0; start < static_cast<std::size_t>(length);) {
            const std::size_t count =
                std::min(block_frames, static_cast<std::size_t>(length) - start);
            std::uint8_t* p = out.space(count * frame_bytes);
            if constexpr (Channels == 1 && Format::width == 1) {
                // One byte per frame: the codes are the data as they stand.
                Format::quantize(std::span(*channels[0]).subspan(start, count),
                                 std::span(p, count));
                start += count;
                continue;
            }
            for (std::size_t c = 0; c < Channels; ++c) {
                Format::quantize(std::span(*channels[c]).subspan(start, count), codes[c]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                for (std::size_t c = 0; c < Channels; ++c) {
                    Format::put(codes[c][i], p);
                    p += Format::width;
                }
            }
            start += count;
        }
        if (data_size % 2 != 0) {
            out.u8(0);  // pad byte of an odd-sized data chunk
        }
        return out.close();
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

template <class Format>
WavStatus read_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    PcmRead fields;
    std::array<std::vector<double>, 1> channels;
    const WavStatus status = read_pcm<Format, 1>(file_name, fields, channels);
    sound = MonoSound{fields.sample_rate, fields.bits_per_sample, fields.length,
                      std::move(channels[0])};
    return status;
}

template <class Format>
WavStatus read_stereo(StereoSound& sound, const std::filesystem::path& file_name) {
    PcmRead fields;
    std::array<std::vector<double>, 2> channels;
    const WavStatus status = read_pcm<Format, 2>(file_name, fields, channels);
    sound = StereoSound{fields.sample_rate, fields.bits_per_sample, fields.length,
                        std::move(channels[0]), std::move(channels[1])};
    return status;
}

}  // namespace

WavStatus read_wav_pcm8_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return read_mono<Pcm8>(sound, file_name);
}
WavStatus read_wav_pcm8_stereo(StereoSound& sound, const std::filesystem::path& file_name) {
    return read_stereo<Pcm8>(sound, file_name);
}
WavStatus read_wav_pcm16_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return read_mono<Pcm16>(sound, file_name);
}
WavStatus read_wav_pcm16_stereo(StereoSound& sound, const std::filesystem::path& file_name) {
    return read_stereo<Pcm16>(sound, file_name);
}

WavStatus write_wav_pcm8_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return write_pcm<Pcm8, 1>(file_name, sound.sample_rate, sound.length, {&sound.samples});
}
WavStatus write_wav_pcm8_stereo(const StereoSound& sound, const std::filesystem::path& file_name) {
    return write_pcm<Pcm8, 2>(file_name, sound.sample_rate, sound.length,
                              {&sound.left, &sound.right});
}
WavStatus write_wav_pcm16_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return write_pcm<Pcm16, 1>(file_name, sound.sample_rate, sound.length, {&sound.samples});
}
WavStatus write_wav_pcm16_stereo(const StereoSound& sound, const std::filesystem::path& file_name) {
    return write_pcm<Pcm16, 2>(file_name, sound.sample_rate, sound.length,
                               {&sound.left, &sound.right});
}

}  // namespace subsynth
