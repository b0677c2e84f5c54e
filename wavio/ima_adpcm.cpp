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
#include "wavio/detail/quantize_kernel.hpp"
#include "wavio/detail/record.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

constexpr std::uint16_t block_align = 256;
constexpr std::uint16_t samples_per_block = 505;
constexpr std::size_t block_header = 4;

// Where byte p of channel c's codes lies among a block's codes, from the first
// of them on: byte p holds the channel's samples 2p + 1 and 2p + 2, the earlier
// in the low nibble. Each channel's codes come in words of four bytes (eight
// codes), the channels' words in turn; with one channel that is simply byte p.
template <std::size_t Channels>
constexpr std::size_t pair_byte(std::size_t c, std::size_t p) {
    return (p / 4 * Channels + c) * 4 + p % 4;
}

// Decodes the first `count` samples (at most the plan's samples per block) of
// every channel of `Blocks` consecutive blocks from `block` on, into the
// channels' spans from frame `at` on. Each block and channel is a chain of its
// own (its header holds its predictor and step index), so the chains are run
// side by side, one code of each in turn: a chain's next code waits for its
// predictor and step index, and the others fill that wait. False when a
// header holds a step index out of range.
template <std::size_t Channels, std::size_t Blocks>
bool decode_chains(const codec::ReadPlan& plan, const std::uint8_t* block, std::size_t count,
                   codec::ChannelSpans channels, std::size_t at) {
    constexpr std::size_t chains = Channels * Blocks;
    std::array<ima::DecodeChain, chains> coder;
    std::array<const std::uint8_t*, chains> codes{};
    std::array<double*, chains> out{};
    for (std::size_t j = 0; j < chains; ++j) {
        const std::uint8_t* first = block + j / Channels * plan.unit_bytes;
        const std::uint8_t* head = first + j % Channels * block_header;
        if (head[2] > ima::Coder::max_index) {
            return false;
        }
        coder[j] = {static_cast<std::int16_t>(riff::get_u16(head)), 16U * head[2]};
        codes[j] = first + Channels * block_header;
        out[j] = channels[j % Channels].data() + at + j / Channels * plan.unit_frames;
    }
    if (count == 0) {
        return true;
    }
    for (std::size_t j = 0; j < chains; ++j) {
        out[j][0] = decode_pcm16(static_cast<std::int16_t>(coder[j].predictor));
    }
    const std::size_t pairs = (count - 1) / 2;
    for (std::size_t p = 0; p < pairs; ++p) {
        for (std::size_t j = 0; j < chains; ++j) {
            const std::uint8_t two = codes[j][pair_byte<Channels>(j % Channels, p)];
            out[j][2 * p + 1] = decode_pcm16(static_cast<std::int16_t>(coder[j].decode(two & 15)));
            out[j][2 * p + 2] = decode_pcm16(static_cast<std::int16_t>(coder[j].decode(two >> 4)));
        }
    }
    if ((count - 1) % 2 != 0) {
        for (std::size_t j = 0; j < chains; ++j) {
            out[j][count - 1] = decode_pcm16(static_cast<std::int16_t>(
                coder[j].decode(codes[j][pair_byte<Channels>(j % Channels, pairs)] & 15)));
        }
    }
    return true;
}

template <std::size_t Channels>
WavStatus decode_blocks(const codec::ReadPlan& plan, const std::uint8_t* bytes, std::size_t frames,
                        codec::ChannelSpans channels) {
    // Two chains at a time: two blocks of one channel, or the two channels of
    // one block. A chain alone waits at every code for its step index's entry
    // to load; two keep the core busy in that time, and more gained nothing.
    constexpr std::size_t group = 2 / Channels;
    const auto per_block = static_cast<std::size_t>(plan.unit_frames);
    const std::size_t whole = frames / per_block;
    std::size_t b = 0;
    bool ok = true;
    for (; b + group <= whole && ok; b += group) {
        ok = decode_chains<Channels, group>(plan, bytes + b * plan.unit_bytes, per_block, channels,
                                            b * per_block);
    }
    for (; b < whole && ok; ++b) {
        ok = decode_chains<Channels, 1>(plan, bytes + b * plan.unit_bytes, per_block, channels,
                                        b * per_block);
    }
    // Only the last block of a run may be taken in part.
    if (ok && frames % per_block != 0) {
        ok = decode_chains<Channels, 1>(plan, bytes + b * plan.unit_bytes, frames % per_block,
                                        channels, b * per_block);
    }
    return ok ? WavStatus{} : WavStatus{WavError::bad_step_index};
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
    const std::uint64_t held =
        codec::frames_in(header.data_size / plan.unit_bytes, plan.unit_frames);
    plan.stated = header.fact_count.value_or(held);
    // libsndfile states a stereo file's frames divided by the channel count
    // again; SoX and FFmpeg then read what the blocks hold, and so does this
    // reader: with more than one channel, a count that leaves whole blocks
    // unused is not taken.
    if (channels > 1 && held >= plan.unit_frames && plan.stated <= held - plan.unit_frames) {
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

// Each channel's 505 16-bit values of one block.
template <std::size_t Channels>
using BlockValues = std::array<std::array<std::int16_t, samples_per_block>, Channels>;

// Encodes every channel of one block, its codes where pair_byte() finds them.
// The channels are chains of their own, run side by side, so that one
// channel's comparisons fill the time the other's wait for their predictor.
template <std::size_t Channels>
void encode_block(std::array<ima::EncodeChain, Channels>& state,
                  const BlockValues<Channels>& quantized, std::uint8_t* block) {
    // A copy of its own, which the stores of the codes cannot reach, stays in
    // registers through the loop.
    std::array<ima::EncodeChain, Channels> chains = state;
    // The predictor restarts at every block from its first sample, which the
    // header stores exactly; the step index runs on from the block before.
    for (std::size_t c = 0; c < Channels; ++c) {
        const std::int16_t q0 = quantized[c][0];
        std::uint8_t* head = block + c * block_header;
        riff::put_u16(head, static_cast<std::uint16_t>(q0));
        head[2] = static_cast<std::uint8_t>(chains[c].index());
        head[3] = 0;
        chains[c].predictor = q0;
    }
    std::uint8_t* codes = block + Channels * block_header;
    for (std::size_t p = 0; p < samples_per_block / 2; ++p) {
        for (std::size_t c = 0; c < Channels; ++c) {
            const std::uint8_t low = chains[c].encode(quantized[c][2 * p + 1]);
            const std::uint8_t high = chains[c].encode(quantized[c][2 * p + 2]);
            codes[pair_byte<Channels>(c, p)] = static_cast<std::uint8_t>(low | (high << 4));
        }
    }
    state = chains;
}

template <std::size_t Channels>
bool encode_blocks(codec::EncodeState& state, codec::ChannelViews channels,
                   std::span<std::uint8_t> out) {
    bool finite = true;
    const std::size_t length = channels[0].size();
    std::array<ima::EncodeChain, Channels> chains;
    for (std::size_t c = 0; c < Channels; ++c) {
        chains[c].take(ima::step_parts[static_cast<std::size_t>(state.step_index[c])]);
    }
    BlockValues<Channels> quantized{};
    std::uint8_t* block = out.data();
    for (std::size_t first = 0; first < length; first += samples_per_block) {
        const std::size_t n = std::min<std::size_t>(samples_per_block, length - first);
        for (std::size_t c = 0; c < Channels; ++c) {
            finite = detail::quantize_pcm16_block(channels[c].subspan(first, n), quantized[c],
                                                  detail::best_kernel()) &&
                     finite;
            // The silence that completes the last block.
            std::fill(quantized[c].begin() + static_cast<std::ptrdiff_t>(n), quantized[c].end(),
                      quantize_pcm16(0.0));
        }
        encode_block<Channels>(chains, quantized, block);
        block += block_align * Channels;
    }
    for (std::size_t c = 0; c < Channels; ++c) {
        state.step_index[c] = chains[c].index();
    }
    return finite;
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
            return channels.size() == 1 ? encode_blocks<1>(state, channels, out)
                                        : encode_blocks<2>(state, channels, out);
        },
};

WavStatus read_wav_ima_adpcm_mono(MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::read_record(sound, file_name, Encoding::ima_adpcm);
}

WavStatus write_wav_ima_adpcm_mono(const MonoSound& sound, const std::filesystem::path& file_name) {
    return codec::write_record(sound, file_name, Encoding::ima_adpcm);
}

}  // namespace subsynth
