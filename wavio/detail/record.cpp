// The record layer: a whole record read through the stream reader and written
// through the stream writer, the one decoding and one encoding path of every
// encoding's steps (wavio/detail/codec.hpp).
#include "wavio/detail/record.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>

#include "wavio/detail/codec.hpp"
#include "wavio/detail/encoding_check.hpp"
#include "wavio/detail/sample_memory.hpp"
#include "wavio/detail/stream_reader.hpp"
#include "wavio/detail/stream_writer.hpp"

namespace subsynth::codec {

const Codec& codec_of(Encoding encoding) {
    switch (encoding) {
    case Encoding::pcm8: return pcm8_codec;
    case Encoding::pcm16: return pcm16_codec;
    case Encoding::mulaw: return mulaw_codec;
    case Encoding::alaw: return alaw_codec;
    case Encoding::ima_adpcm: return ima_adpcm_codec;
    case Encoding::pcm24: return pcm24_codec;
    case Encoding::pcm32: return pcm32_codec;
    case Encoding::float32: return float32_codec;
    case Encoding::float64: return float64_codec;
    case Encoding::other: break;
    }
    return pcm16_codec;  // unreachable: every caller passes one of the kit's encodings
}

namespace {

// The arrays of a record being read, one per channel.
using ChannelArrays = std::span<std::vector<double>>;

// The fields a read delivers besides the arrays.
struct ReadFields {
    std::int32_t sample_rate = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t length = 0;
};

// The next frames of `reader` appended to each array. Within the room reserved
// they are decoded in place; beyond it (a FIFO or a pipe, whose size could not
// be told, or a file that grew) through a local block, the arrays then growing
// as vectors do.
WavStatus append_frames(StreamReader& reader, ChannelArrays arrays, std::vector<double>& scratch) {
    constexpr std::size_t stretch = 1 << 14;
    std::array<std::span<double>, max_channels> tails;
    const std::size_t start = arrays[0].size();
    const std::size_t room = arrays[0].capacity() - start;
    if (room == 0) {
        scratch.resize(arrays.size() * stretch);
    }
    for (std::size_t c = 0; c < arrays.size(); ++c) {
        if (room != 0) {
            arrays[c].resize(start + std::min(stretch, room));
            tails[c] = std::span(arrays[c]).subspan(start);
        } else {
            tails[c] = std::span(scratch).subspan(c * stretch, stretch);
        }
    }
    std::size_t frames = 0;
    const WavStatus status = reader.read(std::span(tails).first(arrays.size()), frames);
    for (std::size_t c = 0; c < arrays.size(); ++c) {
        if (room != 0) {
            arrays[c].resize(start + frames);
        } else {
            arrays[c].insert(arrays[c].end(), tails[c].begin(),
                             tails[c].begin() + static_cast<std::ptrdiff_t>(frames));
        }
    }
    return status;
}

// Opens `reader` for the encoding asked for, once the file is found to hold
// it, or with none asked for, for the file's own.
WavStatus open_reader(StreamReader& reader, const std::filesystem::path& file_name,
                      std::optional<Encoding> asked, std::size_t channels) {
    if (asked) {
        return reader.open(file_name, *asked, channels);
    }
    if (WavStatus s = reader.open_file(file_name); !s.ok()) {
        return s;
    }
    Encoding encoding = Encoding::other;
    if (WavStatus s = decodable_encoding(reader.header().format, channels, encoding); !s.ok()) {
        return s;
    }
    return reader.plan(encoding, channels);
}

WavStatus decode_file(std::optional<Encoding> encoding, const std::filesystem::path& file_name,
                      ChannelArrays arrays, ReadFields& fields) {
    StreamReader reader;
    if (WavStatus s = open_reader(reader, file_name, encoding, arrays.size()); !s.ok()) {
        return s;
    }
    if (reader.sized()) {
        // The file's size tells a record too long before anything is allocated.
        if (reader.frames_present() > riff::max_length) {
            return {WavError::too_large};
        }
        for (std::vector<double>& samples : arrays) {
            riff::reserve_samples(samples, static_cast<std::size_t>(reader.frames_present()));
        }
    }
    WavStatus status;
    std::vector<double> scratch;  // the local block, where it is needed
    while (!reader.at_end()) {
        status = append_frames(reader, arrays, scratch);
        if (arrays[0].size() > riff::max_length) {
            return {WavError::too_large};
        }
    }
    fields = {static_cast<std::int32_t>(reader.header().format.sample_rate),
              reader.plan().bits_per_sample, static_cast<std::int32_t>(arrays[0].size())};
    return status;
}

// Decodes into `arrays` and `fields`, or leaves both empty.
WavStatus read_channels(std::optional<Encoding> encoding, const std::filesystem::path& file_name,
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

WavStatus write_channels(Encoding encoding, const std::filesystem::path& file_name,
                         const WriteRequest& request) {
    if (encoding == Encoding::other) {
        return {WavError::unsupported_encoding};
    }
    if (request.length < 0) {
        return {WavError::invalid_record};
    }
    const auto length = static_cast<std::size_t>(request.length);
    riff::WaveHeader header;
    if (WavStatus s = plan_write(codec_of(encoding), request.sample_rate, request.arrays.size(),
                                 length, header);
        !s.ok()) {
        return s;
    }
    std::array<std::span<const double>, max_channels> views;
    for (std::size_t c = 0; c < request.arrays.size(); ++c) {
        if (request.arrays[c]->size() < length) {
            return {WavError::invalid_record};
        }
        views[c] = std::span(*request.arrays[c]).first(length);
    }
    try {
        StreamWriter writer;
        if (WavStatus s = writer.open(file_name, encoding, request.arrays.size(),
                                      request.sample_rate, length);
            !s.ok()) {
            return s;
        }
        // A failure of the write is kept and reported by close().
        static_cast<void>(writer.write(std::span(views).first(request.arrays.size())));
        return writer.close();
    } catch (const std::bad_alloc&) {
        return {WavError::out_of_memory};
    }
}

}  // namespace

WavStatus read_record(MonoSound& sound, const std::filesystem::path& file_name,
                      std::optional<Encoding> encoding) {
    std::array<std::vector<double>, 1> arrays;
    ReadFields f;
    const WavStatus status = read_channels(encoding, file_name, arrays, f);
    sound = MonoSound{f.sample_rate, f.bits_per_sample, f.length, std::move(arrays[0])};
    return status;
}

WavStatus read_record(StereoSound& sound, const std::filesystem::path& file_name,
                      std::optional<Encoding> encoding) {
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
