// One stream copied into another: the codes mapped through a table where each
// sample is coded on its own, runs of doubles otherwise.
#include "wavio/detail/stream_copy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "wavio/detail/file_io.hpp"

namespace subsynth::codec {
namespace {

// The output code of every input code, `to` bytes each, at code * `to`, and
// the loop that maps a run of input codes through it.
struct CodeTable {
    using Map = void (*)(const std::uint8_t* table, const std::uint8_t* in, std::size_t samples,
                         std::uint8_t* out);
    std::vector<std::uint8_t> codes;
    Map map = nullptr;
};

// Writes the output code of input code `code`, `To` bytes, `Repeat` times in
// a row for sample `i`: twice where one channel fills both of two.
template <std::size_t To, std::size_t Repeat>
void put_code(const std::uint8_t* table, std::size_t code, std::size_t i, std::uint8_t* out) {
    for (std::size_t r = 0; r < Repeat; ++r) {
        std::memcpy(out + (i * Repeat + r) * To, table + code * To, To);
    }
}

// Input code `i` of `From` bytes, a 16-bit one little-endian as the file holds it.
template <std::size_t From>
std::size_t code_at(const std::uint8_t* in, std::size_t i) {
    if constexpr (From == 1) {
        return in[i];
    } else {
        return in[i * 2] | std::size_t{in[i * 2 + 1]} << 8;
    }
}

// Maps `samples` input codes of `From` bytes to their output codes.
template <std::size_t From, std::size_t To, std::size_t Repeat>
void map_codes(const std::uint8_t* table, const std::uint8_t* in, std::size_t samples,
               std::uint8_t* out) {
    // Eight codes a step: one a step, the loop's own count and branch would
    // cost as much as the lookup.
    constexpr std::size_t step = 8;
    std::size_t i = 0;
    for (; i + step <= samples; i += step) {
        if constexpr (From == 2 && std::endian::native == std::endian::little) {
            // Four 16-bit codes from each load of eight bytes, rather than a
            // load and its address arithmetic for each.
            std::array<std::uint64_t, 2> words{};
            std::memcpy(words.data(), in + i * 2, 16);
            for (std::size_t k = 0; k < step; ++k) {
                const std::size_t code = (words[k / 4] >> (16 * (k % 4))) & 0xffff;
                put_code<To, Repeat>(table, code, i + k, out);
            }
        } else {
            for (std::size_t k = 0; k < step; ++k) {
                put_code<To, Repeat>(table, code_at<From>(in, i + k), i + k, out);
            }
        }
    }
    for (; i < samples; ++i) {
        put_code<To, Repeat>(table, code_at<From>(in, i), i, out);
    }
}

// Where every code maps to itself (8- or 16-bit PCM into the same), the
// output bytes are the input bytes.
template <std::size_t Width>
void copy_codes(const std::uint8_t* /*table*/, const std::uint8_t* in, std::size_t samples,
                std::uint8_t* out) {
    std::memcpy(out, in, samples * Width);
}

template <std::size_t From, std::size_t To>
CodeTable::Map map_of(std::size_t repeat, bool identity) {
    if (repeat == 2) {
        return map_codes<From, To, 2>;
    }
    if constexpr (From == To) {
        if (identity) {
            return copy_codes<From>;
        }
    }
    return map_codes<From, To, 1>;
}

// Fills `table` with the output code of each of the 2^(8 * from) input codes:
// their bytes decoded by the input's own step, the samples coded by the
// output's own step, a stretch of codes at a time. Each sample of these
// encodings is decoded and coded alone, so the table gives the bytes that the
// doubles would, whatever the neighbours of a code in the file.
void fill_table(const StreamReader& in, std::size_t from, const StreamWriter& out, std::size_t to,
                std::vector<std::uint8_t>& table) {
    constexpr std::size_t stretch = 1 << 12;
    const std::size_t count = std::size_t{1} << (8 * from);
    table.resize(count * to);
    ReadPlan mono = in.plan();
    mono.unit_bytes = from;
    std::vector<std::uint8_t> bytes(stretch * from);
    std::vector<double> samples(stretch);
    EncodeState state;
    for (std::size_t first = 0; first < count; first += stretch) {
        const std::size_t n = std::min(stretch, count - first);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t b = 0; b < from; ++b) {
                bytes[i * from + b] = static_cast<std::uint8_t>((first + i) >> (8 * b));
            }
        }
        const std::array<std::span<double>, 1> decoded{std::span(samples).first(n)};
        // A step of these encodings refuses no code.
        static_cast<void>(in.codec().decode(mono, bytes.data(), n, decoded));
        const std::array<std::span<const double>, 1> coded{std::span(samples).first(n)};
        out.codec().encode(state, coded, std::span(table).subspan(first * to, n * to));
    }
}

// Whether the code of each input code is the code itself.
bool is_identity(const std::vector<std::uint8_t>& table, std::size_t width) {
    for (std::size_t code = 0; code < table.size() / width; ++code) {
        for (std::size_t b = 0; b < width; ++b) {
            if (table[code * width + b] != static_cast<std::uint8_t>(code >> (8 * b))) {
                return false;
            }
        }
    }
    return true;
}

// The table from a reader of `channels` channels to the writer, or false
// where the pair has none: a unit of several frames (IMA ADPCM) on either
// side, two channels into one, a sample of more than two bytes; or where the
// file holds fewer samples than the table would have codes.
bool make_table(const StreamReader& in, std::size_t channels, const StreamWriter& out,
                CodeTable& table) {
    if (in.plan().unit_frames != 1 || out.codec().unit_frames != 1 || out.channels() < channels) {
        return false;
    }
    const std::size_t from = in.plan().unit_bytes / channels;
    const std::size_t to = out.format().block_align / out.channels();
    if (from < 1 || from > 2 || to < 1 || to > 2) {
        return false;
    }
    // A copy of fewer samples than the table has codes is done sooner
    // without it.
    if (in.frames_present() < (std::uint64_t{1} << (8 * from)) / channels) {
        return false;
    }
    fill_table(in, from, out, to, table.codes);
    const std::size_t repeat = out.channels() / channels;
    const bool identity = from == to && is_identity(table.codes, from);
    if (from == 1) {
        table.map = to == 1 ? map_of<1, 1>(repeat, identity) : map_of<1, 2>(repeat, identity);
    } else {
        table.map = to == 1 ? map_of<2, 1>(repeat, identity) : map_of<2, 2>(repeat, identity);
    }
    return true;
}

// Whether a read ends the copy before its frames are written: it delivered
// no samples, or it ended the data short of the frames the writer still
// expects, which can then never be complete.
bool ends_copy(const WavStatus& read, std::size_t frames, const StreamWriter& out) {
    return !read.has_samples() || (read.error == WavError::truncated && frames < out.frames_left());
}

CopyStatus copy_through(const CodeTable& table, StreamReader& in, std::size_t channels,
                        StreamWriter& out, const CopyProgress& progress) {
    // As many frames at a time as the output buffer takes; the reader gives
    // at most what its block holds.
    const std::size_t run = riff::FileWriter::capacity / out.format().block_align;
    CopyStatus status;
    std::uint64_t done = 0;
    while (!in.at_end()) {
        const std::uint8_t* codes = nullptr;
        std::size_t n = 0;
        status.read = in.read_codes(run, codes, n);
        if (ends_copy(status.read, n, out)) {
            return status;
        }
        std::span<std::uint8_t> room;
        status.write = out.write_codes(n, room);
        if (!status.write.ok()) {
            return status;
        }
        table.map(table.codes.data(), codes, n * channels, room.data());
        done += n;
        if (progress) {
            progress(done);
        }
    }
    return status;
}

// Frames taken at a time through doubles: a run's doubles (32 KiB a channel)
// stay in the cache from the decoding that writes them to the encoding that
// reads them.
constexpr std::size_t run_frames = 1 << 12;

// The frames of a run: as many whole units of `in` and `out` as run_frames
// holds (eight IMA ADPCM blocks of 505 frames: 4,040), so that the reader
// decodes every block straight into the run rather than through its one
// decoded block, and the writer codes every one straight from it. A unit
// larger than run_frames is left to those buffers.
std::size_t run_of(const StreamReader& in, const StreamWriter& out) {
    const std::uint64_t unit = std::max(in.plan().unit_frames, out.codec().unit_frames);
    return unit > run_frames ? run_frames : run_frames / unit * unit;
}

// Writes one run read from `from` channels: two mixed into one as
// (L + R) / 2, the sum rounded once to a double, then halved exactly; one
// written to both of two.
WavStatus write_run(StreamWriter& out, std::size_t from, std::span<const double> left,
                    std::span<const double> right, std::span<double> mix) {
    std::array<std::span<const double>, max_channels> views{left, from == 1 ? left : right};
    if (from == 2 && out.channels() == 1) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            mix[i] = (left[i] + right[i]) / 2;
        }
        views[0] = mix.first(left.size());
    }
    return out.write(std::span(views).first(out.channels()));
}

CopyStatus copy_samples(StreamReader& in, std::size_t channels, StreamWriter& out,
                        const CopyProgress& progress) {
    const std::size_t run = run_of(in, out);
    std::vector<double> runs(3 * run);
    const std::span<double> left = std::span(runs).first(run);
    const std::span<double> right = std::span(runs).subspan(run, run);
    const std::span<double> mix = std::span(runs).last(run);
    const std::array<std::span<double>, max_channels> into{left, right};
    CopyStatus status;
    std::uint64_t done = 0;
    while (!in.at_end()) {
        std::size_t n = 0;
        status.read = in.read(std::span(into).first(channels), n);
        if (ends_copy(status.read, n, out)) {
            return status;
        }
        status.write = write_run(out, channels, left.first(n), right.first(n), mix);
        if (!status.write.ok()) {
            return status;
        }
        done += n;
        if (progress) {
            progress(done);
        }
    }
    return status;
}

}  // namespace

CopyStatus copy_stream(StreamReader& in, std::size_t channels, StreamWriter& out,
                       const CopyProgress& progress) {
    CodeTable table;
    if (make_table(in, channels, out, table)) {
        return copy_through(table, in, channels, out, progress);
    }
    return copy_samples(in, channels, out, progress);
}

}  // namespace subsynth::codec
