// The record layer: one read path and one write path that every encoding's
// steps plug into (wavio/detail/codec.hpp).
#include "wavio/detail/record.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "wavio/detail/chunk_reader.hpp"
#include "wavio/detail/codec.hpp"
#include "wavio/detail/encoding_check.hpp"
#include "wavio/detail/header_writer.hpp"
#include "wavio/detail/sample_memory.hpp"

namespace subsynth::codec {

const Codec& codec_of(Encoding encoding) {
    switch (encoding) {
    case Encoding::pcm8: return pcm8_codec;
    case Encoding::pcm16: return pcm16_codec;
    case Encoding::mulaw: return mulaw_codec;
    case Encoding::alaw: return alaw_codec;
    case Encoding::ima_adpcm: return ima_adpcm_codec;
    case Encoding::other: break;
    }
    return pcm16_codec;  // unreachable: every caller passes one of the kit's encodings
}

namespace {

// The fields a read delivers besides the arrays.
struct ReadFields {
    std::int32_t sample_rate = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t length = 0;
};

WavStatus decode_file(Encoding encoding, const std::filesystem::path& file_name,
                      ChannelArrays arrays, ReadFields& fields) {
    riff::FileReader in;
    riff::WaveHeader header;
    if (WavStatus s = riff::open_wave(in, file_name, header); !s.ok()) {
        return s;
    }
    if (WavStatus s = check_encoding(header.format, encoding, arrays.size()); !s.ok()) {
        return s;
    }
    const Codec& codec = codec_of(encoding);
    ReadPlan plan;
    if (WavStatus s = codec.plan_read(header, arrays.size(), plan); !s.ok()) {
        return s;
    }
    const std::uint64_t present =
        riff::frames_present(in, plan.wanted, plan.unit_bytes, plan.unit_frames);
    if (present > riff::max_length) {
        return {WavError::too_large};
    }
    for (std::vector<double>& samples : arrays) {
        riff::reserve_samples(samples, static_cast<std::size_t>(present));
    }
    WavStatus decoded;
    std::uint64_t units = 0;
    WavStatus status =
        riff::read_units(in, (plan.wanted + plan.unit_frames - 1) / plan.unit_frames,
                         plan.unit_bytes, units, [&](const std::uint8_t* bytes, std::size_t count) {
                             return decoded = codec.decode(plan, bytes, count, arrays);
                         });
    // A corrupt block outweighs everything else: nothing of the file is trusted.
    if (!decoded.ok()) {
        return decoded;
    }
    const std::size_t frames = arrays[0].size();
    if (frames > riff::max_length) {
        return {WavError::too_large};
    }
    if (status.ok() && frames < plan.stated) {
        status = {WavError::truncated};
    }
    fields = {static_cast<std::int32_t>(header.format.sample_rate), plan.bits_per_sample,
              static_cast<std::int32_t>(frames)};
    return status;
}

// Decodes into `arrays` and `fields`, or leaves both empty.
WavStatus read_channels(Encoding encoding, const std::filesystem::path& file_name,
                        ChannelArrays arrays, ReadFields& fields) {
    WavStatus status;
    try {
        status = decode_file(encoding, file_name, arrays, fields);
    } catch (const std::bad_alloc&) {
        status = {WavError::out_of_memory};
    }
    if (!status.has_samples()) {
        fields = {};
        std::fill(arrays.begin(), arrays.end(), std::vector<double>{});
    }
    return status;
}

// The samples of a record to be written: `length` frames of one or two channels.
struct WriteRequest {
    std::int32_t sample_rate = 0;
    std::int32_t length = 0;
    std::span<const std::vector<double>* const> arrays;
};

WavStatus encode_file(const Codec& codec, const std::filesystem::path& file_name,
                      const riff::WaveHeader& header, const WriteRequest& request) {
    riff::FileWriter out;
    if (WavStatus s = out.open(file_name); !s.ok()) {
        return s;
    }
    riff::write_wave_header(out, header);
    const std::size_t unit_bytes = header.format.block_align;
    const auto unit_frames = static_cast<std::size_t>(codec.unit_frames);
    // As many units as the output buffer takes at once.
    const std::size_t run_frames = riff::FileWriter::capacity / unit_bytes * unit_frames;
    const auto length = static_cast<std::size_t>(request.length);
    EncodeState state;
    std::array<std::span<const double>, max_channels> views;
    for (std::size_t first = 0; first < length; first += run_frames) {
        const std::size_t n = std::min(run_frames, length - first);
        for (std::size_t c = 0; c < request.arrays.size(); ++c) {
            views[c] = std::span(*request.arrays[c]).subspan(first, n);
        }
        const std::size_t bytes = (n + unit_frames - 1) / unit_frames * unit_bytes;
        codec.encode(state, std::span(views).first(request.arrays.size()),
                     std::span(out.space(bytes), bytes));
    }
    if (header.data_size % 2 != 0) {
        out.u8(0);  // the pad byte of an odd-sized chunk, counted by no size
    }
    return out.close();
}

WavStatus write_channels(Encoding encoding, const std::filesystem::path& file_name,
                         const WriteRequest& request) {
    if (request.length < 0) {
        return {WavError::invalid_record};
    }
    const Codec& codec = codec_of(encoding);
    riff::WaveHeader header;
    header.format = codec.format(request.sample_rate, request.arrays.size());
    const auto length = static_cast<std::uint64_t>(request.length);
    const std::uint64_t data_size =
        (length + codec.unit_frames - 1) / codec.unit_frames * header.format.block_align;
    if (data_size > 0xffffffffU - (riff::header_bytes(header) - 8)) {
        return {WavError::too_large};  // the RIFF size would not fit its 32 bits
    }
    header.data_size = static_cast<std::uint32_t>(data_size);
    if (codec.writes_fact) {
        header.fact_count = static_cast<std::uint32_t>(length);
    }
    for (const std::vector<double>* samples : request.arrays) {
        if (samples->size() < length) {
            return {WavError::invalid_record};
        }
    }
    try {
        return encode_file(codec, file_name, header, request);
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

}  // namespace

WavStatus read_record(MonoSound& sound, const std::filesystem::path& file_name, Encoding encoding) {
    std::array<std::vector<double>, 1> arrays;
    ReadFields f;
    const WavStatus status = read_channels(encoding, file_name, arrays, f);
    sound = MonoSound{f.sample_rate, f.bits_per_sample, f.length, std::move(arrays[0])};
    return status;
}

WavStatus read_record(StereoSound& sound, const std::filesystem::path& file_name,
                      Encoding encoding) {
    std::array<std::vector<double>, 2> arrays;
    ReadFields f;
    const WavStatus status = read_channels(encoding, file_name, arrays, f);
    sound = StereoSound{f.sample_rate, f.bits_per_sample, f.length, std::move(arrays[0]),
                        std::move(arrays[1])};
    return status;
}

WavStatus write_record(const MonoSound& sound, const std::filesystem::path& file_name,
                       Encoding encoding) {
    const std::array<const std::vector<double>*, 1> arrays{&sound.samples};
    return write_channels(encoding, file_name, {sound.sample_rate, sound.length, arrays});
}

WavStatus write_record(const StereoSound& sound, const std::filesystem::path& file_name,
                       Encoding encoding) {
    const std::array<const std::vector<double>*, 2> arrays{&sound.left, &sound.right};
    return write_channels(encoding, file_name, {sound.sample_rate, sound.length, arrays});
}

}  // namespace subsynth::codec
