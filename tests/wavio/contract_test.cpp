// The contract that every reader and writer of wavio/wav.hpp shares, as a
// table: one row per encoding and channel layout, one test per column. The
// written file is compared with an image built from the layout alone; the
// limits of a record, the write faults, the read faults and a file cut at
// every offset give the same answers for every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::TempDir;

// A record of either kind, as the table's rows take and give it.
struct Record {
    std::int32_t sample_rate = 0;
    std::int32_t bits_per_sample = 0;
    std::int32_t length = 0;
    std::vector<std::vector<double>> channels;
};

// `length` frames of silence in `channels` channels (no samples for a
// negative length).
Record silence(int channels, std::int32_t sample_rate, std::int32_t length) {
    const auto samples = static_cast<std::size_t>(std::max(length, 0));
    return {sample_rate, 12, length,
            std::vector<std::vector<double>>(channels, std::vector<double>(samples))};
}

template <auto Write>
WavStatus write_mono(const Record& r, const std::filesystem::path& file) {
    return Write(MonoSound{r.sample_rate, r.bits_per_sample, r.length, r.channels.at(0)}, file);
}
template <auto Write>
WavStatus write_stereo(const Record& r, const std::filesystem::path& file) {
    return Write(
        StereoSound{r.sample_rate, r.bits_per_sample, r.length, r.channels.at(0), r.channels.at(1)},
        file);
}

// The reads start from a record that holds something else, which must be
// replaced as a whole.
template <auto Read>
WavStatus read_mono(Record& r, const std::filesystem::path& file) {
    MonoSound sound{1, 2, 3, {4.0, 5.0, 6.0}};
    const WavStatus status = Read(sound, file);
    r = {sound.sample_rate, sound.bits_per_sample, sound.length, {sound.samples}};
    return status;
}
template <auto Read>
WavStatus read_stereo(Record& r, const std::filesystem::path& file) {
    StereoSound sound{1, 2, 3, {4.0, 5.0, 6.0}, {7.0}};
    const WavStatus status = Read(sound, file);
    r = {sound.sample_rate, sound.bits_per_sample, sound.length, {sound.left, sound.right}};
    return status;
}

// The writers' RIFF size leaves out the pad byte that follows odd-sized data.
Bytes without_counted_pad(Bytes image, std::size_t data_size) {
    if (data_size % 2 != 0) {
        test::put_le32(image, 4, test::le32(image, 4) - 1);
    }
    return image;
}

// The files of `length` silent frames at `rate`, from each layout's definition.
template <int Channels, int Bits>
Bytes pcm_image(std::uint32_t rate, std::uint32_t length) {
    constexpr std::uint16_t align = Channels * Bits / 8;
    const Bytes data(std::size_t{length} * align, Bits == 8 ? 0x80 : 0x00);
    return without_counted_pad(
        test::riff_wave({test::chunk("fmt ", test::format_body(1, rate, rate * align, align, Bits,
                                                               {}, Channels)),
                         test::chunk("data", data)}),
        data.size());
}
template <std::uint16_t Tag, std::uint8_t SilentCode>
Bytes g711_image(std::uint32_t rate, std::uint32_t length) {
    // An extension size of 0, then a "fact" chunk with the count.
    return without_counted_pad(
        test::riff_wave({test::chunk("fmt ", test::format_body(Tag, rate, rate, 1, 8, {0, 0})),
                         test::chunk("fact", test::le32_body(length)),
                         test::chunk("data", Bytes(length, SilentCode))}),
        length);
}
Bytes ima_image(std::uint32_t rate, std::uint32_t length) {
    // Blocks of 256 bytes holding 505 samples; silence codes as zero bytes
    // throughout, the block headers included.
    Bytes extension;
    test::append_le16(extension, 2);
    test::append_le16(extension, 505);
    const std::uint32_t blocks = (length + 504) / 505;
    return test::riff_wave(
        {test::chunk("fmt ", test::format_body(17, rate, 256 * rate / 505, 256, 4, extension)),
         test::chunk("fact", test::le32_body(length)),
         test::chunk("data", Bytes(std::size_t{256} * blocks, 0))});
}

// Samples wider than 16 bits: WAVE_FORMAT_EXTENSIBLE, its sub-format the
// tag (1 integer PCM, 3 float), and for float a "fact" chunk with the count.
template <int Channels, int Width, std::uint16_t Tag>
Bytes wide_image(std::uint32_t rate, std::uint32_t length) {
    constexpr std::uint16_t align = Channels * Width;
    Bytes extension;
    test::append_le16(extension, 22);
    test::append_le16(extension, 8 * Width);
    test::append_le32(extension, Channels == 1 ? 0x4 : 0x3);
    test::append_le16(extension, Tag);
    for (const std::uint8_t b :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
        extension.push_back(b);
    }
    const Bytes data(std::size_t{length} * align, 0x00);
    const Bytes format =
        test::format_body(0xFFFE, rate, rate * align, align, 8 * Width, extension, Channels);
    if constexpr (Tag == 3) {
        return test::riff_wave({test::chunk("fmt ", format),
                                test::chunk("fact", test::le32_body(length)),
                                test::chunk("data", data)});
    }
    return without_counted_pad(
        test::riff_wave({test::chunk("fmt ", format), test::chunk("data", data)}), data.size());
}

struct Row {
    const char* name;
    int channels;
    std::int32_t bits_read;   // what a read states as bits per sample
    double silence_read;      // what a silent sample reads back as
    std::size_t unit_bytes;   // the data in units of this many bytes...
    std::size_t unit_frames;  // ...each holding this many frames
    std::int32_t max_length;  // the longest record whose sizes a header can state
    Bytes (*image)(std::uint32_t rate, std::uint32_t length);
    WavStatus (*write)(const Record&, const std::filesystem::path&);
    WavStatus (*read)(Record&, const std::filesystem::path&);
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row rows[] = {
    {"Pcm8Mono", 1, 8, 0.0, 1, 1, 2147483647, pcm_image<1, 8>, write_mono<write_wav_pcm8_mono>,
     read_mono<read_wav_pcm8_mono>},
    {"Pcm8Stereo", 2, 8, 0.0, 2, 1, 2147483629, pcm_image<2, 8>,
     write_stereo<write_wav_pcm8_stereo>, read_stereo<read_wav_pcm8_stereo>},
    {"Pcm16Mono", 1, 16, 0.0, 2, 1, 2147483629, pcm_image<1, 16>, write_mono<write_wav_pcm16_mono>,
     read_mono<read_wav_pcm16_mono>},
    {"Pcm16Stereo", 2, 16, 0.0, 4, 1, 1073741814, pcm_image<2, 16>,
     write_stereo<write_wav_pcm16_stereo>, read_stereo<read_wav_pcm16_stereo>},
    {"Mulaw", 1, 16, 0.0, 1, 1, 2147483647, g711_image<7, 0xFF>, write_mono<write_wav_mulaw_mono>,
     read_mono<read_wav_mulaw_mono>},
    {"Alaw", 1, 16, 8 / 32768.0, 1, 1, 2147483647, g711_image<6, 0xD5>,
     write_mono<write_wav_alaw_mono>, read_mono<read_wav_alaw_mono>},
    {"ImaAdpcm", 1, 16, 0.0, 256, 505, 2147483647, ima_image, write_mono<write_wav_ima_adpcm_mono>,
     read_mono<read_wav_ima_adpcm_mono>},
    {"Pcm24Mono", 1, 24, 0.0, 3, 1, 1431655745, wide_image<1, 3, 1>,
     write_mono<write_wav_pcm24_mono>, read_mono<read_wav_pcm24_mono>},
    {"Pcm24Stereo", 2, 24, 0.0, 6, 1, 715827872, wide_image<2, 3, 1>,
     write_stereo<write_wav_pcm24_stereo>, read_stereo<read_wav_pcm24_stereo>},
    {"Pcm32Mono", 1, 32, 0.0, 4, 1, 1073741808, wide_image<1, 4, 1>,
     write_mono<write_wav_pcm32_mono>, read_mono<read_wav_pcm32_mono>},
    {"Pcm32Stereo", 2, 32, 0.0, 8, 1, 536870904, wide_image<2, 4, 1>,
     write_stereo<write_wav_pcm32_stereo>, read_stereo<read_wav_pcm32_stereo>},
    {"Float32Mono", 1, 32, 0.0, 4, 1, 1073741805, wide_image<1, 4, 3>,
     write_mono<write_wav_float32_mono>, read_mono<read_wav_float32_mono>},
    {"Float32Stereo", 2, 32, 0.0, 8, 1, 536870902, wide_image<2, 4, 3>,
     write_stereo<write_wav_float32_stereo>, read_stereo<read_wav_float32_stereo>},
    {"Float64Mono", 1, 64, 0.0, 8, 1, 536870902, wide_image<1, 8, 3>,
     write_mono<write_wav_float64_mono>, read_mono<read_wav_float64_mono>},
    {"Float64Stereo", 2, 64, 0.0, 16, 1, 268435451, wide_image<2, 8, 3>,
     write_stereo<write_wav_float64_stereo>, read_stereo<read_wav_float64_stereo>},
};

class Contract : public testing::TestWithParam<Row> {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "contract.wav";
};

void expect_empty(const Record& r) {
    EXPECT_EQ(r.sample_rate, 0);
    EXPECT_EQ(r.bits_per_sample, 0);
    EXPECT_EQ(r.length, 0);
    for (const std::vector<double>& samples : r.channels) {
        EXPECT_TRUE(samples.empty());
    }
}

// Lengths on both sides of a pad byte and of a block boundary, at several rates.
struct Shape {
    std::uint32_t rate;
    std::int32_t length;
};
constexpr Shape shapes[] = {{8000, 0}, {44100, 1}, {22050, 2}, {11025, 505}, {44100, 506}};

TEST_P(Contract, WritesTheFileItsLayoutDescribes) {
    const Row& row = GetParam();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.length);
        // The record's bits per sample (12) is not what any header states.
        const Record sound =
            silence(row.channels, static_cast<std::int32_t>(shape.rate), shape.length);
        ASSERT_EQ(row.write(sound, file), WavStatus{});
        EXPECT_EQ(test::read_bytes(file),
                  row.image(shape.rate, static_cast<std::uint32_t>(shape.length)));
    }
}

TEST_P(Contract, ReadsBackTheRecordItWrote) {
    const Row& row = GetParam();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.length);
        const auto rate = static_cast<std::int32_t>(shape.rate);
        const Record sound = silence(row.channels, rate, shape.length);
        ASSERT_EQ(row.write(sound, file), WavStatus{});
        Record back;
        ASSERT_EQ(row.read(back, file), WavStatus{});
        EXPECT_EQ(back.sample_rate, rate);
        EXPECT_EQ(back.bits_per_sample, row.bits_read);
        EXPECT_EQ(back.length, shape.length);
        // A-law has no code for 0: its silence is the smallest positive step.
        EXPECT_EQ(back.channels, std::vector<std::vector<double>>(
                                     row.channels, std::vector<double>(sound.channels[0].size(),
                                                                       row.silence_read)));
    }
}

TEST_P(Contract, RefusesARecordItCannotWriteBeforeMakingAFile) {
    const Row& row = GetParam();
    struct Case {
        std::string what;
        Record sound;
        WavError error;
    };
    std::vector<Case> cases = {
        {"negative length", silence(row.channels, 8000, -1), WavError::invalid_record},
        // Empty arrays: the sizes fit, the samples are missing.
        {"the longest length", silence(row.channels, 8000, 0), WavError::invalid_record},
    };
    cases.back().sound.length = row.max_length;
    if (row.max_length < 2147483647) {
        cases.push_back({"one frame beyond the 32-bit sizes", silence(row.channels, 8000, 0),
                         WavError::too_large});
        cases.back().sound.length = row.max_length + 1;
    }
    for (int c = 0; c < row.channels; ++c) {
        cases.push_back({"channel " + std::to_string(c) + " shorter than the length",
                         silence(row.channels, 8000, 3), WavError::invalid_record});
        cases.back().sound.channels[c].pop_back();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(row.write(c.sound, file), WavStatus{c.error});
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// No writer turns a NaN or an infinity into a sample: a record holding one,
// in any channel, at the first frame, inside the first run the writers check
// or past it, or at the last, is refused, and the file that was there stays.
TEST_P(Contract, RefusesANonFiniteSampleAndKeepsTheFileThatWasThere) {
    const Row& row = GetParam();
    constexpr double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(row.write(silence(row.channels, 8000, 3), file), WavStatus{});
    const Bytes old = test::read_bytes(file);
    constexpr std::int32_t length = 20000;
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        for (const std::int32_t at : {0, 1000, 12345, length - 1}) {
            for (int c = 0; c < row.channels; ++c) {
                SCOPED_TRACE(testing::Message() << bad << " at " << at << " in channel " << c);
                Record sound = silence(row.channels, 8000, length);
                sound.channels[c][static_cast<std::size_t>(at)] = bad;
                EXPECT_EQ(row.write(sound, file), WavStatus{WavError::non_finite});
                EXPECT_EQ(test::read_bytes(file), old);
            }
        }
    }
}

TEST_P(Contract, ReportsEveryWriteFaultWithTheSystemsReason) {
    const Row& row = GetParam();
    std::filesystem::create_directory(dir / "taken.wav");
    struct Fault {
        const char* what;
        std::filesystem::path path;
        WavError error;
        int os_error;
    };
    const Fault faults[] = {
        {"disk full", "/dev/full", WavError::write_failed, ENOSPC},
        {"name taken by a directory", dir / "taken.wav", WavError::cannot_create, EISDIR},
        {"missing directory", dir / "absent" / "file.wav", WavError::cannot_create, ENOENT},
    };
    // A header alone fails at the close; a few samples too; a record beyond the
    // output buffer fails in the middle of the data.
    for (const std::int32_t length : {0, 3, 200000}) {
        const Record sound = silence(row.channels, 8000, length);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(fault.what) + ", length " + std::to_string(length));
            const WavStatus status = row.write(sound, fault.path);
            EXPECT_EQ(status, (WavStatus{fault.error, fault.os_error}));
            EXPECT_EQ(describe(status),
                      describe(WavStatus{fault.error}) + ": " + std::strerror(fault.os_error));
        }
    }
}

TEST_P(Contract, ReportsEveryReadFaultAndLeavesTheRecordEmpty) {
    const Row& row = GetParam();
    Record missing;
    EXPECT_EQ(row.read(missing, dir / "absent.wav"), (WavStatus{WavError::cannot_open, ENOENT}));
    expect_empty(missing);
    // A directory opens for reading, but every read of it fails.
    Record unreadable;
    EXPECT_EQ(row.read(unreadable, dir.path()), (WavStatus{WavError::read_failed, EISDIR}));
    expect_empty(unreadable);
}

// What a file cut to `size` bytes holds in front of its samples, walking the
// chunks of the whole `image`: none when the "data" chunk's header is whole
// (`data_start` is then where the samples begin), otherwise the error.
WavError header_status(const Bytes& image, std::size_t size, std::size_t& data_start) {
    if (size < 12) {
        return WavError::short_header;
    }
    bool have_format = false;
    for (std::size_t at = 12;;) {
        if (size == at) {
            // The file ends cleanly between chunks.
            return have_format ? WavError::no_data_chunk : WavError::no_format_chunk;
        }
        if (size < at + 8) {
            return WavError::short_header;
        }
        const std::uint32_t body = test::le32(image, at + 4);
        if (test::tag_at(image, at) == "data") {
            data_start = at + 8;
            return WavError::none;
        }
        have_format = have_format || test::tag_at(image, at) == "fmt ";
        at += 8 + body + body % 2;
        if (size < at) {
            return WavError::short_header;  // inside "fmt " or "fact", whose fields are read
        }
    }
}

TEST_P(Contract, FileCutAtEveryOffsetGivesAnErrorOrTheWholeUnitsPresent) {
    const Row& row = GetParam();
    // Two units and part of a third, with samples that tell the frames apart.
    Record sound = silence(row.channels, 8000, static_cast<std::int32_t>(2 * row.unit_frames + 1));
    for (int c = 0; c < row.channels; ++c) {
        for (std::size_t i = 0; i < sound.channels[c].size(); ++i) {
            sound.channels[c][i] = static_cast<double>((i * 37 + c * 11) % 64) / 64.0 - 0.5;
        }
    }
    ASSERT_EQ(row.write(sound, file), WavStatus{});
    const Bytes whole = test::read_bytes(file);
    Record full;
    ASSERT_EQ(row.read(full, file), WavStatus{});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        test::write_bytes(file, Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
        Record cut;
        const WavStatus status = row.read(cut, file);
        std::size_t data_start = 0;
        const WavError header = header_status(whole, size, data_start);
        if (header != WavError::none) {
            EXPECT_EQ(status, WavStatus{header});
            expect_empty(cut);
            continue;
        }
        const std::size_t frames = std::min<std::size_t>(
            (size - data_start) / row.unit_bytes * row.unit_frames, sound.channels[0].size());
        EXPECT_EQ(status, WavStatus{frames < sound.channels[0].size() ? WavError::truncated
                                                                      : WavError::none});
        ASSERT_EQ(cut.length, static_cast<std::int32_t>(frames));
        EXPECT_EQ(cut.sample_rate, 8000);
        for (int c = 0; c < row.channels; ++c) {
            EXPECT_EQ(cut.channels[c],
                      std::vector<double>(full.channels[c].begin(),
                                          full.channels[c].begin() + static_cast<long>(frames)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, Contract, testing::ValuesIn(rows),
                         [](const auto& info) { return info.param.name; });

// One row per status, from the same list that makes the enum: a status added
// there is covered here too.
TEST(Statuses, EachHasASentenceOfItsOwn) {
#define SUBSYNTH_TEST_STATUS_ROW(name, sentence) WavError::name,
    const WavError errors[] = {SUBSYNTH_WAV_ERRORS(SUBSYNTH_TEST_STATUS_ROW)};
#undef SUBSYNTH_TEST_STATUS_ROW
    std::vector<std::string> seen;
    for (const WavError error : errors) {
        const std::string sentence = describe(WavStatus{error});
        SCOPED_TRACE(sentence);
        EXPECT_FALSE(sentence.empty());
        EXPECT_NE(sentence, "unknown status");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), sentence), 0) << "said twice";
        seen.push_back(sentence);
        // The system's reason follows the meaning; it never replaces it.
        EXPECT_EQ(describe(WavStatus{error, ENOSPC}), sentence + ": " + std::strerror(ENOSPC));
    }
    EXPECT_EQ(describe(WavStatus{static_cast<WavError>(1000)}), "unknown status");
    EXPECT_EQ(describe(WavStatus{}), "success");
}

}  // namespace
}  // namespace subsynth
