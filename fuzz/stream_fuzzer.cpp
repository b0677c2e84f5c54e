// A libFuzzer target for the stream reader: each input is read by stream in
// runs of sizes taken from the input, and what arrives is checked against the
// record reader by encoding.
//
// Input: four bytes of run sizes, then the file. Run k is 1 + (byte[k % 4] *
// 37 % 1024), so the runs cycle through four sizes from 1 to 1024 frames that
// cut IMA ADPCM blocks anywhere. Whatever the bytes:
//   - open() gives the record reader's status when the chunks are refused;
//   - every read delivers its whole run except the one that reaches the end,
//     every sample finite and within [-1, 1);
//   - the frames in all equal the record's, and the last status its status,
//     bad_step_index included (the record then holds nothing);
//   - after the end every read is past_end with no frames;
//   - copied by copy_frames into the encoding and channels of byte[0] ^
//     byte[2], the file ends with the statuses and holds the bytes of the same
//     copy through doubles.
// A violation names itself on stderr and aborts.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/doubles_copy.hpp"
#include "wavio/any.hpp"
#include "wavio/stream.hpp"
#include "wavio/wav.hpp"

namespace {

using subsynth::WavError;
using subsynth::WavStatus;
using Channels = std::vector<std::vector<double>>;

std::filesystem::path input_file;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// What the record reader by encoding (wavio/any.hpp) delivers for the file.
void read_record(std::size_t channels, WavStatus& status, Channels& arrays) {
    if (channels == 1) {
        subsynth::MonoSound s;
        status = subsynth::read_wav(s, input_file);
        arrays = {s.samples};
    } else {
        subsynth::StereoSound s;
        status = subsynth::read_wav(s, input_file);
        arrays = {s.left, s.right};
    }
}

// Whether two sets of arrays hold the same doubles, bit for bit.
bool same_bits(const Channels& a, const Channels& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size() ||
            (!a[c].empty() &&
             std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(double)) != 0)) {
            return false;
        }
    }
    return true;
}

void read_and_check(const std::array<std::size_t, 4>& runs) {
    subsynth::WavStreamReader in;
    const WavStatus opened = in.open(input_file);
    if (!opened.has_samples()) {
        require(in.at_end(), "a refused open leaves nothing to read");
        // The chunk walk is the readers' own: what it refuses, they refuse alike.
        subsynth::MonoSound s;
        const WavStatus record = subsynth::read_wav_pcm16_mono(s, input_file);
        switch (record.error) {
        case WavError::short_header:
        case WavError::not_wave:
        case WavError::no_format_chunk:
        case WavError::format_too_short:
        case WavError::no_data_chunk:
        case WavError::chunk_past_end:
        case WavError::rf64:
            require(opened == record, "a refused open gives the record reader's status");
            break;
        default: break;
        }
        return;
    }
    const std::size_t channels = in.info().channels;
    // A float file's samples are read as they are: any value, NaN included,
    // so the arrays are compared bit for bit.
    const subsynth::EncodingKind* kind = subsynth::encoding_kind(in.info().encoding);
    const bool any_value = kind != nullptr && kind->floating;
    Channels streamed(channels);
    Channels block(channels, std::vector<double>(1024));
    WavStatus status;
    for (std::size_t k = 0; !in.at_end(); ++k) {
        const std::size_t run = runs[k % runs.size()];
        std::size_t n = 0;
        status = channels == 1
                     ? in.read(std::span(block[0]).first(run), n)
                     : in.read(std::span(block[0]).first(run), std::span(block[1]).first(run), n);
        require(n == run || in.at_end(), "every read before the end delivers its whole run");
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                const double v = block[c][i];
                require(any_value || (std::isfinite(v) && v >= -1.0 && v < 1.0),
                        "every sample is finite and within [-1, 1)");
            }
            streamed[c].insert(streamed[c].end(), block[c].begin(),
                               block[c].begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    std::size_t n = 1;
    const WavStatus after = channels == 1 ? in.read(block[0], n) : in.read(block[0], block[1], n);
    require(after.error == WavError::past_end && n == 0, "a read after the end is past_end");
    WavStatus record;
    Channels arrays;
    read_record(channels, record, arrays);
    require(status == record, "the stream ends with the record reader's status");
    if (record.has_samples()) {
        require(same_bits(streamed, arrays), "the stream delivers the record's samples");
    }
}

// What a copy of the input into `file` left: whether the writer opened, the
// copy's and the close's statuses, and the bytes.
struct Copied {
    bool opened = false;
    subsynth::CopyStatus copy;
    WavStatus close;
    std::vector<char> bytes;
    friend bool operator==(const Copied&, const Copied&) = default;
};

template <class Copy>
Copied copy_input(const std::filesystem::path& file, subsynth::Encoding encoding,
                  std::size_t channels, Copy copy) {
    Copied got;
    subsynth::WavStreamReader in;
    if (!in.open(input_file).has_samples()) {
        return got;
    }
    subsynth::WavStreamWriter out;
    const auto rate = static_cast<std::int32_t>(in.info().sample_rate);
    got.opened = out.open(file, encoding, channels, rate, in.info().frames).ok();
    if (got.opened) {
        got.copy = copy(in, out, channels);
        got.close = out.close();
        std::ifstream bytes(file, std::ios::binary);
        got.bytes.assign(std::istreambuf_iterator<char>(bytes), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return got;
}

void copy_and_check(std::uint8_t choice) {
    constexpr auto& encodings = subsynth::encoding_kinds;
    const subsynth::Encoding encoding = encodings[choice % encodings.size()].encoding;
    const std::size_t channels = 1 + choice / encodings.size() % 2;
    std::filesystem::path copied_file = input_file;
    copied_file += ".copied";
    std::filesystem::path doubles_file = input_file;
    doubles_file += ".doubles";
    const Copied copied =
        copy_input(copied_file, encoding, channels,
                   [](subsynth::WavStreamReader& in, subsynth::WavStreamWriter& out, std::size_t) {
                       return subsynth::copy_frames(in, out);
                   });
    const Copied doubles =
        copy_input(doubles_file, encoding, channels, subsynth::test::copy_through_doubles);
    require(copied == doubles, "copy_frames ends and writes as the copy through doubles");
}

void remove_input_file() {
    std::error_code ignored;
    std::filesystem::remove(input_file, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec)
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
    // One file per process, so that parallel jobs (-jobs, -fork) never share one.
    input_file = dir / ("subsynth-stream-fuzz-" + std::to_string(::getpid()) + ".wav");
    std::atexit(remove_input_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    std::array<std::size_t, 4> runs{};
    for (std::size_t k = 0; k < runs.size(); ++k) {
        runs[k] = 1 + data[k] * 37U % 1024U;
    }
    std::FILE* file = std::fopen(input_file.c_str(), "wb");
    require(file != nullptr, "the input file can be created");
    const bool written = std::fwrite(data + 4, 1, size - 4, file) == size - 4;
    require(std::fclose(file) == 0 && written, "the input file can be written");
    read_and_check(runs);
    copy_and_check(data[0] ^ data[2]);
    return 0;
}
