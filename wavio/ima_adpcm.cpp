// IMA ADPCM WAV files (format tag 17), mono: four bits per sample in blocks.
//
// File layout, as the writer produces it (60 bytes of header, B blocks):
//    0  "RIFF", RIFF size = 256B + 52, "WAVE"
//   12  "fmt ", 20: format tag 17, 1 channel, sample rate,
//       byte rate = (256 * sample rate) / 505, block align 256, 4 bits,
//       2 extra format bytes: samples per block 505
//   40  "fact", 4: sample count = length
//   52  "data", 256B: the blocks, B = ceil(length / 505)
// A block: the first sample (signed 16-bit), which also starts the predictor;
// the step index for the second sample; a reserved zero byte; then the codes
// of the remaining samples, two per byte, the earlier one in the low nibble.
// The step index runs on from block to block; the last block is completed
// with silence, which the "fact" count leaves out.
//
// The reader takes block align and samples per block from the "fmt " chunk
// (other writers use 512/1017, 1024/2041, 2048/4089). A block occupies block
// align bytes; bytes beyond its codes are skipped. The sample count is the
// "fact" count, or what the whole blocks hold when there is none. The reader
// checks everything it uses: a block layout that cannot hold its samples is
// WavError::bad_block_layout, a step index above 88 WavError::bad_step_index
// (the file is corrupt: no sample of it is delivered), and a count beyond the
// whole blocks present is cut to them as WavError::truncated.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "wavio/ima_adpcm_coder.hpp"
#include "wavio/mono_record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/riff.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

constexpr std::uint16_t block_align = 256;
constexpr std::uint16_t samples_per_block = 505;
constexpr std::size_t block_header = 4;

// Decodes the first `count` samples (at most `per_block`) of the block at
// `block` into `out`. False when the block header's step index is out of range.
bool decode_block(const std::uint8_t* block, std::size_t per_block, std::size_t count,
                  double* out) {
    if (block[2] > ima::Coder::max_index) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    ima::Coder coder{static_cast<std::int16_t>(riff::get_u16(block)), block[2]};
    out[0] = decode_pcm16(static_cast<std::int16_t>(coder.predictor));
    const std::uint8_t* codes = block + block_header;
    for (std::size_t i = 1; i < count && i < per_block; ++i) {
        const std::uint8_t byte = codes[(i - 1) / 2];
        const auto code = static_cast<std::uint8_t>(i % 2 == 1 ? byte & 15 : byte >> 4);
        out[i] = decode_pcm16(static_cast<std::int16_t>(coder.decode(code)));
    }
    return true;
}

WavStatus read_ima(MonoSound& fresh, const std::filesystem::path& file_name) {
    riff::FileReader in;
    riff::WaveLayout layout;
    if (WavStatus s = riff::open_wave(in, file_name, layout); !s.ok()) {
        return s;
    }
    // Samples per block follows the two-byte extra-size field of the "fmt " chunk.
    if (layout.format_extra_size < 4) {
        return {WavError::format_too_short};
    }
    // Both fields are signed 16-bit; the codes of a block of n samples need
    // ceil((n - 1) / 2) = n / 2 bytes after its header.
    const std::int32_t align = static_cast<std::int16_t>(layout.block_align);
    const std::int32_t per_block =
        static_cast<std::int16_t>(riff::get_u16(&layout.format_extra[2]));
    if (align <= 0 || per_block <= 0 ||
        static_cast<std::int32_t>(block_header) + per_block / 2 > align) {
        return {WavError::bad_block_layout};
    }
    const auto spb = static_cast<std::uint64_t>(per_block);
    const std::uint64_t held = layout.data_size / static_cast<std::uint64_t>(align) * spb;
    const std::uint64_t count = layout.fact_count.value_or(held);
    // One sample past what a record can count is enough to tell too_large.
    const std::uint64_t wanted = std::min({count, held, riff::max_length + 1});
    // Room for the samples of the whole blocks the file holds, so that the
    // array grows once.
    const std::uint64_t blocks_present = in.bytes_left() / static_cast<std::uint64_t>(align);
    fresh.samples.reserve(static_cast<std::size_t>(std::min(wanted, blocks_present * spb)));
    bool bad_index = false;
    std::uint64_t blocks = 0;
    WavStatus status = riff::read_frames(
        in, (wanted + spb - 1) / spb, static_cast<std::size_t>(align), blocks,
        [&](const std::uint8_t* bytes, std::size_t n) {
            for (std::size_t b = 0; b < n && !bad_index; ++b) {
                const std::size_t start = fresh.samples.size();
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(spb, wanted - start));
                fresh.samples.resize(start + take);
                bad_index = !decode_block(bytes + b * static_cast<std::size_t>(align),
                                          static_cast<std::size_t>(spb), take,
                                          fresh.samples.data() + start);
            }
        });
    if (bad_index) {
        return {WavError::bad_step_index};
    }
    if (fresh.samples.size() > riff::max_length) {
        return {WavError::too_large};
    }
    if (status.ok() && fresh.samples.size() < count) {
        status = {WavError::truncated};
    }
    fresh.sample_rate = static_cast<std::int32_t>(layout.sample_rate);
    fresh.bits_per_sample = 16;
    fresh.length = static_cast<std::int32_t>(fresh.samples.size());
    return status;
}

WavStatus write_ima(const MonoSound& sound, const std::filesystem::path& file_name) {
    const auto length = static_cast<std::size_t>(sound.length);
    // The last block is completed with silence rather than dropped.
    const std::size_t blocks = (length + samples_per_block - 1) / samples_per_block;
    const auto data_size = static_cast<std::uint32_t>(blocks * block_align);
    riff::FileWriter out;
    if (WavStatus s = out.open(file_name); !s.ok()) {
        return s;
    }
    // The extension: samples per block, little-endian.
    const std::array<std::uint8_t, 2> extension{samples_per_block & 0xFF, samples_per_block >> 8};
    const riff::CompressedFormat format{
        .format_tag = 17,
        .sample_rate = sound.sample_rate,
        // Formed in 64 bits: 256 times a large sample rate overflows 32.
        .byte_rate = static_cast<std::uint32_t>(std::int64_t{256} * sound.sample_rate / 505),
        .block_align = block_align,
        .bits_per_sample = 4,
        .extension = extension};
    riff::write_fact_header(out, format, static_cast<std::uint32_t>(length), data_size);
    // The step index starts at 0 once per file; the predictor restarts at
    // every block from its first sample, which the header stores exactly.
    ima::Coder coder;
    std::array<std::int16_t, samples_per_block> quantized{};
    for (std::size_t first = 0; first < length; first += samples_per_block) {
        const std::size_t n = std::min<std::size_t>(samples_per_block, length - first);
        quantize_pcm16_block(std::span(sound.samples).subspan(first, n), quantized);
        // The silence that completes the last block.
        std::fill(quantized.begin() + static_cast<std::ptrdiff_t>(n), quantized.end(),
                  quantize_pcm16(0.0));
        std::uint8_t* block = out.space(block_align);
        const std::int16_t q0 = quantized[0];
        riff::put_u16(block, static_cast<std::uint16_t>(q0));
        block[2] = static_cast<std::uint8_t>(coder.index);
        block[3] = 0;
        coder.predictor = q0;
        std::uint8_t* codes = block + block_header;
        for (std::size_t i = 1; i < samples_per_block; i += 2) {
            const std::uint8_t low = coder.encode(quantized[i]);
            const std::uint8_t high = coder.encode(quantized[i + 1]);
            codes[(i - 1) / 2] = static_cast<std::uint8_t>(low | (high << 4));
        }
    }
    return out.close();
}

}  // namespace

WavStatus read_wav_ima_adpcm_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return read_mono_record(sound, [&](MonoSound& fresh) { return read_ima(fresh, file_name); });
}

WavStatus write_wav_ima_adpcm_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return write_mono_record(sound, [&] { return write_ima(sound, file_name); });
}

}  // namespace subsynth
