// IMA ADPCM WAV files (format tag 17): four bits per sample in blocks.
//
// File layout, as the mono writer produces it (60 bytes of header, B blocks):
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
// A stereo block (written through wavio/any.hpp: 512 bytes, 505 frames) holds
// the two channels' 4-byte headers, left first, then the codes in words of four
// bytes, eight codes of one channel each, a left word and a right word in turn.
//
// The reader takes block align and samples per block from the "fmt " chunk
// (other writers use 512/1017, 1024/2041, 2048/4089). An extensible "fmt "
// holds the valid bits where the plain one states samples per block, so there
// the count is what the block align holds. A block occupies block align bytes;
// bytes beyond its codes are skipped. The sample count is the "fact" count, or
// what the whole blocks hold when there is none (or, in a stereo file, when the
// count leaves whole blocks unused). The reader checks everything it uses: a
// block layout that cannot hold its samples is WavError::bad_block_layout, a
// step index above 88 WavError::bad_step_index (the file is corrupt: no sample
// of it is delivered), and a count beyond the whole blocks present is cut to
// them as WavError::truncated.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/encoding_check.hpp"
#include "wavio/detail/ima_coder.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

constexpr std::uint16_t block_align = 256;
constexpr std::uint16_t samples_per_block = 505;
constexpr std::size_t block_header = 4;

// The code of sample i >= 1 of channel c in a block's codes. Each channel's
// codes come in words of four bytes (eight codes), the channels' words in
// turn, the earlier code of a byte in its low nibble; with one channel that is
// simply two codes a byte, in order.
template <std::size_t Channels>
std::uint8_t code_at(const std::uint8_t* codes, std::size_t c, std::size_t i) {
    const std::size_t k = i - 1;
    const std::uint8_t byte = codes[(k / 8 * Channels + c) * 4 + k % 8 / 2];
    return static_cast<std::uint8_t>(k % 2 == 0 ? byte & 15 : byte >> 4);
}

// Decodes the first `count` samples (at most `per_block`) of channel `c` of
// the block at `block` into `out`. False when the channel's block header holds
// a step index out of range.
template <std::size_t Channels>
bool decode_block(const std::uint8_t* block, std::size_t c, std::size_t per_block,
                  std::size_t count, double* out) {
    const std::uint8_t* head = block + c * block_header;
    if (head[2] > ima::Coder::max_index) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    ima::Coder coder{static_cast<std::int16_t>(riff::get_u16(head)), head[2]};
    out[0] = decode_pcm16(static_cast<std::int16_t>(coder.predictor));
    const std::uint8_t* codes = block + Channels * block_header;
    for (std::size_t i = 1; i < count && i < per_block; ++i) {
        out[i] =
            decode_pcm16(static_cast<std::int16_t>(coder.decode(code_at<Channels>(codes, c, i))));
    }
    return true;
}

template <std::size_t Channels>
WavStatus decode_blocks(const codec::ReadPlan& plan, const std::uint8_t* bytes, std::size_t frames,
                        codec::ChannelSpans channels) {
    const auto per_block = static_cast<std::size_t>(plan.unit_frames);
    for (std::size_t done = 0; done < frames; done += per_block) {
        // Only the last block of a run may be taken in part.
        const std::size_t take = std::min(per_block, frames - done);
        for (std::size_t c = 0; c < Channels; ++c) {
            if (!decode_block<Channels>(bytes, c, per_block, take, channels[c].data() + done)) {
                return {WavError::bad_step_index};
            }
        }
        bytes += plan.unit_bytes;
    }
    return {};
}

// Samples per block, as the "fmt " chunk states it after the extension size,
// or 0 where the chunk is too short to. An extensible chunk holds the valid
// bits there instead, so its count follows from the block align: every byte
// after the channels' block headers holds two codes, and each channel's first
// sample stands in its header.
WavStatus samples_per_block_of(const riff::WaveFormat& format, std::size_t channels,
                               std::int32_t& per_block) {
    // Both fields are read as signed 16-bit values, so that a block align or
    // count of 32768 and above is refused rather than taken for a huge block.
    const std::int32_t align = static_cast<std::int16_t>(format.block_align);
    const auto heads = static_cast<std::int64_t>(block_header * channels);
    if (format.format_tag == codec::extensible_tag) {
        // Words of four bytes per channel: a partial word holds no codes.
        const std::int64_t words = channels == 1 ? 0 : (align - heads) / heads;
        const std::int64_t codes = channels == 1 ? 2 * (align - heads) : 8 * words;
        per_block = align <= heads ? 0 : static_cast<std::int32_t>(codes + 1);
        return {};
    }
    if (format.extra_size < 4) {
        return {WavError::format_too_short};
    }
    per_block = static_cast<std::int16_t>(riff::get_u16(&format.extra[2]));
    return {};
}

// Whether blocks of `align` bytes hold `per_block` samples of each channel.
// The codes of one channel's block of n samples need ceil((n - 1) / 2) = n / 2
// bytes, and with more channels whole words of eight codes each.
bool holds(std::int32_t align, std::int32_t per_block, std::size_t channels) {
    if (align <= 0 || per_block <= 0) {
        return false;
    }
    const auto heads = static_cast<std::int64_t>(block_header * channels);
    const std::int64_t code_bytes = channels == 1 ? per_block / 2
                                                  : (std::int64_t{per_block} - 1 + 7) / 8 * 4 *
                                                        static_cast<std::int64_t>(channels);
    return heads + code_bytes <= align;
}

WavStatus plan_read(const riff::WaveHeader& header, std::size_t channels, codec::ReadPlan& plan) {
    const riff::WaveFormat& format = header.format;
    std::int32_t per_block = 0;
    if (WavStatus s = samples_per_block_of(format, channels, per_block); !s.ok()) {
        return s;
    }
    const std::int32_t align = static_cast<std::int16_t>(format.block_align);
    if (channels == 0 || !holds(align, per_block, channels)) {
        return {WavError::bad_block_layout};
    }
    plan.unit_bytes = static_cast<std::size_t>(align);
    plan.unit_frames = static_cast<std::uint64_t>(per_block);
    const std::uint64_t held = header.data_size / plan.unit_bytes * plan.unit_frames;
    plan.stated = header.fact_count.value_or(held);
    // libsndfile states a stereo file's frames divided by the channel count
    // again; SoX and FFmpeg then read what the blocks hold, and so does this
    // reader: with more than one channel, a count that leaves whole blocks
    // unused is not taken.
    if (channels > 1 && plan.stated + plan.unit_frames <= held) {
        plan.stated = held;
    }
    plan.wanted = std::min(plan.stated, held);
    plan.bits_per_sample = 16;
    return {};
}

riff::WaveFormat format(std::int32_t sample_rate, std::size_t channels) {
    // Each channel takes 256 bytes of a block, its 4-byte header and 63 words
    // of eight codes, so every layout holds 505 frames a block.
    const auto align = static_cast<std::uint16_t>(block_align * channels);
    return {.format_tag = 17,
            .channels = static_cast<std::uint16_t>(channels),
            .sample_rate = static_cast<std::uint32_t>(sample_rate),
            // Formed in 64 bits: 256 times a large sample rate overflows 32.
            .byte_rate = static_cast<std::uint32_t>(std::int64_t{align} * sample_rate / 505),
            .block_align = align,
            .bits_per_sample = 4,
            // The extension size (2), then samples per block, little-endian.
            .extra = {2, 0, samples_per_block & 0xFF, samples_per_block >> 8},
            .extra_size = 4};
}

// Encodes channel `c` of one block from 505 16-bit values, its codes where
// code_at() finds them.
template <std::size_t Channels>
void encode_block(ima::Coder& coder, const std::array<std::int16_t, samples_per_block>& quantized,
                  std::uint8_t* block, std::size_t c) {
    // The predictor restarts at every block from its first sample, which the
    // header stores exactly; the step index runs on from the block before.
    const std::int16_t q0 = quantized[0];
    std::uint8_t* head = block + c * block_header;
    riff::put_u16(head, static_cast<std::uint16_t>(q0));
    head[2] = static_cast<std::uint8_t>(coder.index);
    head[3] = 0;
    coder.predictor = q0;
    std::uint8_t* codes = block + Channels * block_header;
    for (std::size_t i = 1; i < samples_per_block; i += 2) {
        const std::uint8_t low = coder.encode(quantized[i]);
        const std::uint8_t high = coder.encode(quantized[i + 1]);
        const std::size_t k = i - 1;
        codes[(k / 8 * Channels + c) * 4 + k % 8 / 2] =
            static_cast<std::uint8_t>(low | (high << 4));
    }
}

template <std::size_t Channels>
void encode_blocks(codec::EncodeState& state, codec::ChannelViews channels,
                   std::span<std::uint8_t> out) {
    const std::size_t length = channels[0].size();
    for (std::size_t c = 0; c < Channels; ++c) {
        ima::Coder coder;
        coder.index = state.step_index[c];
        std::array<std::int16_t, samples_per_block> quantized{};
        std::uint8_t* block = out.data();
        for (std::size_t first = 0; first < length; first += samples_per_block) {
            const std::size_t n = std::min<std::size_t>(samples_per_block, length - first);
            quantize_pcm16_block(channels[c].subspan(first, n), quantized);
            // The silence that completes the last block.
            std::fill(quantized.begin() + static_cast<std::ptrdiff_t>(n), quantized.end(),
                      quantize_pcm16(0.0));
            encode_block<Channels>(coder, quantized, block, c);
            block += block_align * Channels;
        }
        state.step_index[c] = coder.index;
    }
}

}  // namespace

const codec::Codec codec::ima_adpcm_codec = {
    .plan_read = plan_read,
    .decode =
        [](const codec::ReadPlan& plan, const std::uint8_t* bytes, std::size_t frames,
           codec::ChannelSpans channels) {
            return channels.size() == 1 ? decode_blocks<1>(plan, bytes, frames, channels)
                                        : decode_blocks<2>(plan, bytes, frames, channels);
        },
    .unit_frames = samples_per_block,
    .writes_fact = true,
    .format = format,
    .encode =
        [](codec::EncodeState& state, codec::ChannelViews channels, std::span<std::uint8_t> out) {
            if (channels.size() == 1) {
                encode_blocks<1>(state, channels, out);
            } else {
                encode_blocks<2>(state, channels, out);
            }
        },
};

WavStatus read_wav_ima_adpcm_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::ima_adpcm);
}

WavStatus write_wav_ima_adpcm_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::ima_adpcm);
}

}  // namespace subsynth
