// The header writer: the chunks of a header in the order every reader accepts.
#include "wavio/detail/header_writer.hpp"

namespace subsynth::riff {

void write_wave_header(FileWriter& out, const WaveHeader& header) {
    const WaveFormat& format = header.format;
    out.tag("RIFF");
    out.u32(static_cast<std::uint32_t>(header_bytes(header) - 8 + header.data_size));
    out.tag("WAVE");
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
        out.u32(*header.fact_count);
    }
    out.tag("data");
    out.u32(static_cast<std::uint32_t>(header.data_size));
}

}  // namespace subsynth::riff
