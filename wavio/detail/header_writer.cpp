// The header writer: the chunks of a header in the order every reader accepts.
#include "wavio/detail/header_writer.hpp"

namespace subsynth::riff {

namespace {

constexpr std::uint32_t in_ds64 = 0xFFFFFFFFU;

void u64(FileWriter& out, std::uint64_t v) {
    out.u32(static_cast<std::uint32_t>(v));
    out.u32(static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

void write_wave_header(FileWriter& out, const WaveHeader& header) {
    const WaveFormat& format = header.format;
    const std::uint64_t riff_size = header_bytes(header) - 8 + header.data_size;
    out.tag(header.rf64 ? "RF64" : "RIFF");
    out.u32(header.rf64 ? in_ds64 : static_cast<std::uint32_t>(riff_size));
    out.tag("WAVE");
    if (header.rf64) {
        out.tag("ds64");
        out.u32(28);
        u64(out, riff_size);
        u64(out, header.data_size);
        // The frames: the "fact" count, or for PCM and float the data's frames.
        u64(out, header.fact_count.value_or(header.data_size / format.block_align));
        out.u32(0);  // no table of other chunks' sizes
    }
    out.tag("fmt ");
    out.u32(static_cast<std::uint32_t>(16 + format.extra_size));
    out.u16(format.format_tag);
    out.u16(format.channels);
    out.u32(format.sample_rate);
    out.u32(format.byte_rate);
    out.u16(format.block_align);
    out.u16(format.bits_per_sample);
    out.bytes(format.extension());
    if (header.fact_count) {
        out.tag("fact");
        out.u32(4);
        out.u32(header.rf64 ? in_ds64 : static_cast<std::uint32_t>(*header.fact_count));
    }
    out.tag("data");
    out.u32(header.rf64 ? in_ds64 : static_cast<std::uint32_t>(header.data_size));
}

}  // namespace subsynth::riff
