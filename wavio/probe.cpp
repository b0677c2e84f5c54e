// The probe: the chunk walk of the readers, then each encoding's own plan of
// the read for the frame count, cut to what the file's size holds.
#include "wavio/probe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/chunk_reader.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/encoding_check.hpp"
#include "wavio/detail/header_info.hpp"

namespace subsynth {
namespace {

// The frames the data holds, stated and present. `unit_bytes` bytes hold
// `unit_frames` frames; `data_bytes` of the data are in the file.
void count_frames(std::uint64_t data_bytes, std::uint64_t unit_bytes, std::uint64_t unit_frames,
                  WavInfo& info) {
    info.frames =
        std::min(info.stated_frames, codec::frames_in(data_bytes / unit_bytes, unit_frames));
}

// The frames of one block that the extension of a block-coded format of
// another encoding states: its second 16-bit field, after the extension size,
// for MS ADPCM (2), IMA ADPCM (17) and GSM 6.10 (0x31); 0 for any other.
std::uint32_t stated_block_frames(const riff::WaveFormat& format) {
    const std::uint16_t tag = codec::coding_tag(format);
    const bool block_coded = tag == 2 || tag == 17 || tag == 0x31;
    if (!block_coded || format.extra_size < 4) {
        return 0;
    }
    return riff::get_u16(&format.extra[2]);
}

// A length that only the read can tell is stated as 0, not as the placeholder.
void forget_unknown_length(WavInfo& info) {
    if (info.streamed) {
        info.stated_frames = 0;
        info.frames = 0;
        info.data_size = 0;
    }
}

WavStatus probe_file(const std::filesystem::path& file_name, WavInfo& info) {
    riff::FileReader in;
    riff::WaveHeader header;
    if (WavStatus s = riff::open_wave(in, file_name, header); !s.ok()) {
        return s;
    }
    // The data present: the stated size, cut to the rest of a file whose size
    // can be told. A FIFO's or a pipe's data shows only as it is read.
    std::uint64_t data_bytes = header.data_size;
    if (in.sized()) {
        data_bytes = std::min(data_bytes, in.bytes_left());
    }
    if (WavStatus s = codec::info_of(header, data_bytes, info); !s.ok()) {
        return s;
    }
    return info.frames < info.stated_frames ? WavStatus{WavError::truncated} : WavStatus{};
}

// The name of the coding, from the tag and the stated bits.
std::string coding_name(const WavInfo& info) {
    if (const EncodingKind* kind = encoding_kind(info.encoding)) {
        return std::string(kind->description);
    }
    const std::string bits = std::to_string(info.bits_per_sample);
    switch (info.format_tag) {
    case 1: return bits + "-bit PCM";
    case 2: return "MS ADPCM";
    case 3: return bits + "-bit float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 17: return bits + "-bit IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x40: return "G.721 ADPCM";
    case 0x50: return "MPEG audio";
    case 0x55: return "MPEG layer 3";
    default: break;
    }
    std::array<char, 8> tag{};
    std::snprintf(tag.data(), tag.size(), "%04X", info.format_tag);
    return std::string(info.extensible ? "extensible sub-format 0x" : "format tag 0x") +
           tag.data() + " (" + bits + " bits)";
}

}  // namespace

WavStatus codec::info_of(const riff::WaveHeader& header, std::uint64_t data_bytes, WavInfo& info) {
    const riff::WaveFormat& format = header.format;
    info = {.encoding = codec::encoding_of(format),
            .format_tag = codec::coding_tag(format),
            .extensible = format.format_tag == codec::extensible_tag,
            .channels = format.channels,
            .sample_rate = format.sample_rate,
            .bits_per_sample = format.bits_per_sample,
            .block_align = format.block_align,
            .data_offset = header.data_offset,
            .data_size = header.data_size};
    info.rf64 = header.rf64;
    info.streamed = header.streamed;
    if (info.encoding == Encoding::other) {
        info.samples_per_block = stated_block_frames(format);
        // Only an uncompressed layout counts frames in block-align units.
        const std::uint64_t units =
            format.block_align == 0 ? 0 : header.data_size / format.block_align;
        info.stated_frames = header.fact_count.value_or(units);
        info.frames = info.stated_frames;
        if (!header.fact_count && format.block_align != 0) {
            count_frames(data_bytes, format.block_align, 1, info);
        }
        forget_unknown_length(info);
        return {};
    }
    codec::ReadPlan plan;
    const codec::Codec& steps = codec::codec_of(info.encoding);
    if (WavStatus s = steps.plan_read(header, format.channels, plan); !s.ok()) {
        return s;
    }
    info.samples_per_block = static_cast<std::uint32_t>(plan.unit_frames);
    info.stated_frames = plan.stated;
    count_frames(data_bytes, plan.unit_bytes, plan.unit_frames, info);
    forget_unknown_length(info);
    return {};
}

WavStatus probe_wav(WavInfo& info, const std::filesystem::path& file_name) {
    WavStatus status;
    try {
        status = probe_file(file_name, info);
    } catch (const std::bad_alloc&) {
        status = {WavError::out_of_memory};
    }
    if (!status.has_samples()) {
        info = {};
    }
    return status;
}

std::string describe(const WavInfo& info) {
    std::string text = coding_name(info);
    switch (info.channels) {
    case 1: return text + " mono";
    case 2: return text + " stereo";
    default: return text + ", " + std::to_string(info.channels) + " channels";
    }
}

}  // namespace subsynth
