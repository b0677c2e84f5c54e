// G.711 WAV files: the header, the code stream and its pad byte, shared by
// both laws (layout in g711.hpp).
#include "wavio/g711.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "wavio/mono_record.hpp"
#include "wavio/riff.hpp"

namespace subsynth::g711 {

WavStatus read_mono(MonoSound& sound, const std::filesystem::path& file_name,
                    const Expansion& expansion) {
    return read_mono_record(sound, [&](MonoSound& fresh) -> WavStatus {
        riff::FileReader in;
        riff::WaveLayout layout;
        if (WavStatus s = riff::open_wave(in, file_name, layout); !s.ok()) {
            return s;
        }
        // A "fact" count beyond the data chunk is cut to the codes it holds.
        const std::uint64_t count = layout.fact_count.value_or(layout.data_size);
        const std::uint64_t present = std::min<std::uint64_t>(count, layout.data_size);
        // Room for the codes the file holds, so that the array grows once.
        fresh.samples.reserve(
            static_cast<std::size_t>(std::min({present, in.bytes_left(), riff::max_length})));
        std::uint64_t frames = 0;
        WavStatus status = riff::read_frames(
            in, present, 1, frames, [&](const std::uint8_t* codes, std::size_t n) {
                riff::append_samples(fresh.samples, n,
                                     [&](std::size_t i) { return expansion[codes[i]]; });
            });
        if (status.ok() && frames < count) {
            status = {WavError::truncated};
        }
        fresh.sample_rate = static_cast<std::int32_t>(layout.sample_rate);
        fresh.bits_per_sample = 16;
        fresh.length = static_cast<std::int32_t>(fresh.samples.size());
        return status;
    });
}

WavStatus write_mono(const MonoSound& sound, const std::filesystem::path& file_name,
                     std::uint16_t format_tag, const Compression& compression) {
    return write_mono_record(sound, [&]() -> WavStatus {
        // A signed 32-bit length keeps every size of this layout within 32 bits.
        const auto length = static_cast<std::uint32_t>(sound.length);
        riff::FileWriter out;
        if (WavStatus s = out.open(file_name); !s.ok()) {
            return s;
        }
        const riff::CompressedFormat format{
            .format_tag = format_tag,
            .sample_rate = sound.sample_rate,
            .byte_rate = static_cast<std::uint32_t>(sound.sample_rate),
            .block_align = 1,
            .bits_per_sample = 8,
            .extension = {}};
        riff::write_fact_header(out, format, length, length);
        constexpr std::size_t block = riff::FileWriter::capacity;
        for (std::size_t start = 0; start < length;) {
            const std::size_t n = std::min<std::size_t>(block, length - start);
            quantize_pcm16_block(std::span(sound.samples).subspan(start, n), compression,
                                 std::span(out.space(n), n));
            start += n;
        }
        if (length % 2 != 0) {
            out.u8(0);
        }
        return out.close();
    });
}

}  // namespace subsynth::g711
