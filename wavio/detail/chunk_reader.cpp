// The chunk walk: one small reader per chunk, and one rule for a part of the
// header that the file does not hold whole.
#include "wavio/detail/chunk_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace subsynth::riff {
namespace {

// None when a part of the header was there whole; otherwise the read error
// behind the shortfall, or `at_end` when the file simply ends first.
WavStatus whole(const FileReader& in, bool complete, WavError at_end) {
    if (complete) {
        return {};
    }
    const WavStatus status = in.failed();
    return status.ok() ? WavStatus{at_end} : status;
}

WavStatus read_exact(FileReader& in, std::span<std::uint8_t> out) {
    return whole(in, in.read(out) == out.size(), WavError::short_header);
}

WavStatus skip_exact(FileReader& in, std::uint64_t count,
                     WavError at_end = WavError::short_header) {
    return whole(in, in.skip(count) == count, at_end);
}

bool is_tag(const std::uint8_t* p, std::string_view four_chars) {
    return std::memcmp(p, four_chars.data(), 4) == 0;
}

// An identifier and a body size; the body is followed by a pad byte when the
// size is odd, so a chunk takes `padded()` bytes after its header.
struct ChunkHead {
    std::array<std::uint8_t, 8> bytes{};

    [[nodiscard]] bool is(std::string_view four_chars) const {
        return is_tag(bytes.data(), four_chars);
    }
    [[nodiscard]] std::uint32_t size() const { return get_u32(bytes.data() + 4); }
    [[nodiscard]] std::uint64_t padded() const { return std::uint64_t{size()} + (size() & 1U); }
};

// The RIFF size is not consulted: streaming writers leave a placeholder in it,
// and the chunks tell where everything stands.
WavStatus read_riff_head(FileReader& in, WaveHeader& header) {
    std::array<std::uint8_t, 12> head{};
    if (WavStatus s = read_exact(in, head); !s.ok()) {
        return s;
    }
    header.rf64 = is_tag(head.data(), "RF64") || is_tag(head.data(), "BW64");
    if ((!header.rf64 && !is_tag(head.data(), "RIFF")) || !is_tag(head.data() + 8, "WAVE")) {
        return {WavError::not_wave};
    }
    return {};
}

// The 64-bit sizes of an RF64 file's "ds64" chunk.
struct Ds64 {
    std::optional<std::uint64_t> data_size;
    std::optional<std::uint64_t> sample_count;
};

// RIFF size, data size, sample count, then a table this reader does not need.
WavStatus read_ds64(FileReader& in, const ChunkHead& head, Ds64& ds64) {
    if (head.size() < 24) {
        return skip_exact(in, head.padded());
    }
    std::array<std::uint8_t, 24> sizes{};
    if (WavStatus s = read_exact(in, sizes); !s.ok()) {
        return s;
    }
    const auto u64 = [&](std::size_t at) {
        return get_u32(sizes.data() + at) | std::uint64_t{get_u32(sizes.data() + at + 4)} << 32;
    };
    ds64 = {u64(8), u64(16)};
    return skip_exact(in, head.padded() - 24);
}

// The size of the sample data the "data" chunk's header `stated` gives, by
// the rules of WaveHeader; rf64 for an RF64 file of a size that can be told
// whose "data" leaves its size to a "ds64" chunk it does not have.
WavStatus take_data_size(const FileReader& in, std::uint32_t stated, const Ds64& ds64,
                         WaveHeader& header) {
    if (header.rf64 && header.fact_count == 0xFFFFFFFFU && ds64.sample_count) {
        header.fact_count = ds64.sample_count;
    }
    if (header.rf64 && stated == 0xFFFFFFFFU && ds64.data_size) {
        header.data_size = *ds64.data_size;
        return {};
    }
    header.streamed =
        !in.sized() && (stated == 0xFFFFFFFFU || stated == 0 || stated == 0x7FFFF000U);
    if (!header.streamed) {
        header.data_size = stated;
        return header.rf64 && stated == 0xFFFFFFFFU ? WavStatus{WavError::rf64} : WavStatus{};
    }
    header.fact_count.reset();
    header.data_size = unstated_size;
    return {};
}

// `ended` tells that the file ends cleanly where the next chunk would start.
WavStatus read_chunk_head(FileReader& in, ChunkHead& head, bool& ended) {
    const std::size_t got = in.read(head.bytes);
    ended = got == 0 && in.failed().ok();
    return whole(in, ended || got == head.bytes.size(), WavError::short_header);
}

WavStatus read_format(FileReader& in, const ChunkHead& head, WaveFormat& format) {
    if (head.size() < 16) {
        return {WavError::format_too_short};
    }
    std::array<std::uint8_t, 16> common{};
    if (WavStatus s = read_exact(in, common); !s.ok()) {
        return s;
    }
    format.format_tag = get_u16(common.data());
    format.channels = get_u16(common.data() + 2);
    format.sample_rate = get_u32(common.data() + 4);
    format.byte_rate = get_u32(common.data() + 8);
    format.block_align = get_u16(common.data() + 12);
    format.bits_per_sample = get_u16(common.data() + 14);
    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>(head.size() - 16, format.extra.size()));
    if (WavStatus s = read_exact(in, std::span(format.extra).first(kept)); !s.ok()) {
        return s;
    }
    format.extra_size = kept;
    return skip_exact(in, head.padded() - 16 - kept);
}

WavStatus read_fact(FileReader& in, const ChunkHead& head, WaveHeader& header) {
    std::array<std::uint8_t, 4> count{};
    if (WavStatus s = read_exact(in, count); !s.ok()) {
        return s;
    }
    header.fact_count = get_u32(count.data());
    return skip_exact(in, head.padded() - 4);
}

}  // namespace

WavStatus read_wave_header(FileReader& in, WaveHeader& header) {
    if (WavStatus s = read_riff_head(in, header); !s.ok()) {
        return s;
    }
    bool have_format = false;
    Ds64 ds64;
    std::uint64_t offset = 12;  // the RIFF header
    for (;;) {
        ChunkHead head;
        bool ended = false;
        if (WavStatus s = read_chunk_head(in, head, ended); !s.ok()) {
            return s;
        }
        if (ended) {
            return {have_format ? WavError::no_data_chunk : WavError::no_format_chunk};
        }
        offset += head.bytes.size();
        if (head.is("data")) {
            header.data_offset = offset;
            if (!have_format) {
                return {WavError::no_format_chunk};
            }
            return take_data_size(in, head.size(), ds64, header);
        }
        WavStatus status;
        if (head.is("fmt ")) {
            status = read_format(in, head, header.format);
            have_format = true;
        } else if (head.is("fact") && head.size() >= 4) {
            status = read_fact(in, head, header);
        } else if (header.rf64 && head.is("ds64")) {
            status = read_ds64(in, head, ds64);
        } else {
            status = skip_exact(in, head.padded(), WavError::chunk_past_end);
        }
        if (!status.ok()) {
            return status;
        }
        offset += head.padded();
    }
}

WavStatus open_wave(FileReader& in, const std::filesystem::path& file_name, WaveHeader& header) {
    if (WavStatus s = in.open(file_name); !s.ok()) {
        return s;
    }
    return read_wave_header(in, header);
}

}  // namespace subsynth::riff
