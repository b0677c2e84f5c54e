// Linear-PCM readers and writers: header bytes, quantisation, round trips of
// every code, malformed files and write faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::chunk;
using test::format_body;
using test::le16;
using test::le32;
using test::put_le16;
using test::put_le32;
using test::read_bytes;
using test::riff_wave;
using test::tag_at;
using test::TempDir;
using test::write_bytes;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- quantisation

struct QuantCase {
    double s;
    int code16;
    int code8;
};

TEST(Quantize, TableOfCodesInBothWidths) {
    // clang-format off
    const QuantCase cases[] = {
        {-1.0, -32768, 0},
        {-0.5, -16384, 64},
        {0.0, 0, 128},
        {0x1p-16, 1, 128},     // x = 32768.5: a half rounds up
        {-0x1p-16, 0, 128},    // x = 32767.5
        {0x1p-8, 128, 129},  // 8 bits: x = 128.5 rounds up
        {-0x1p-8, -128, 128},
        {0.5, 16384, 192},
        {1.0, 32767, 255},     // x = 65536 (256) clips
        {1.5, 32767, 255},
        {inf, 32767, 255},
        {-1.5, -32768, 0},
        {-inf, -32768, 0},
        {nan, -32768, 0},      // NaN fails both comparisons and lands on 0
    };
    // clang-format on
    for (const QuantCase& c : cases) {
        EXPECT_EQ(quantize_pcm16(c.s), c.code16) << "s = " << c.s;
        EXPECT_EQ(quantize_pcm8(c.s), c.code8) << "s = " << c.s;
    }
}

TEST(Quantize, EveryCodeDecodesAndQuantisesBackToItself) {
    for (int v = -32768; v <= 32767; ++v) {
        const double s = decode_pcm16(static_cast<std::int16_t>(v));
        ASSERT_EQ(s, v / 32768.0);
        ASSERT_EQ(quantize_pcm16(s), v);
    }
    for (int b = 0; b <= 255; ++b) {
        const double s = decode_pcm8(static_cast<std::uint8_t>(b));
        ASSERT_EQ(s, (b - 128) / 128.0);
        ASSERT_EQ(quantize_pcm8(s), b);
    }
}

// ---------------------------------------------------------------- headers

MonoSound mono(std::int32_t rate, std::int32_t bits, std::vector<double> samples) {
    const auto length = static_cast<std::int32_t>(samples.size());
    return MonoSound{rate, bits, length, std::move(samples)};
}

StereoSound stereo(std::int32_t rate, std::int32_t bits, std::vector<double> left,
                   std::vector<double> right) {
    const auto length = static_cast<std::int32_t>(left.size());
    return StereoSound{rate, bits, length, std::move(left), std::move(right)};
}

struct HeaderCase {
    const char* writer;
    std::function<WavStatus(std::int32_t length, const std::filesystem::path&)> write;
    int channels;
    int bits;
    int length;
    std::uint32_t data_size;
    std::size_t file_size;
};

TEST(PcmWriter, HeaderFieldsOfEveryWriter) {
    const auto m = [](auto writer, int bits) {
        return [=](std::int32_t n, const std::filesystem::path& p) {
            return writer(mono(44100, bits, std::vector<double>(n, 0.25)), p);
        };
    };
    const auto s = [](auto writer, int bits) {
        return [=](std::int32_t n, const std::filesystem::path& p) {
            return writer(stereo(44100, bits, std::vector<double>(n), std::vector<double>(n)), p);
        };
    };
    const HeaderCase cases[] = {
        {"pcm16 mono, 4 s", m(write_wav_pcm16_mono, 16), 1, 16, 176400, 352800, 352844},
        {"pcm16 mono, empty", m(write_wav_pcm16_mono, 16), 1, 16, 0, 0, 44},
        {"pcm16 stereo", s(write_wav_pcm16_stereo, 16), 2, 16, 3, 12, 56},
        {"pcm8 mono, odd: pad byte not counted", m(write_wav_pcm8_mono, 8), 1, 8, 3, 3, 48},
        {"pcm8 mono, even: no pad", m(write_wav_pcm8_mono, 8), 1, 8, 4, 4, 48},
        {"pcm8 mono, empty", m(write_wav_pcm8_mono, 8), 1, 8, 0, 0, 44},
        {"pcm8 stereo, odd frames: no pad", s(write_wav_pcm8_stereo, 8), 2, 8, 3, 6, 50},
        // The header states what the data is, whatever bits_per_sample holds.
        {"pcm16 writer given an 8-bit record", m(write_wav_pcm16_mono, 8), 1, 16, 5, 10, 54},
        {"pcm8 writer given a 16-bit record", m(write_wav_pcm8_mono, 16), 1, 8, 2, 2, 46},
    };
    TempDir dir;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.writer);
        const auto path = dir / "h.wav";
        ASSERT_TRUE(c.write(c.length, path).ok());
        const auto b = read_bytes(path);
        ASSERT_EQ(b.size(), c.file_size);
        const int block_align = c.bits / 8 * c.channels;
        EXPECT_EQ(tag_at(b, 0), "RIFF");
        EXPECT_EQ(le32(b, 4), c.data_size + 36);
        EXPECT_EQ(tag_at(b, 8), "WAVE");
        EXPECT_EQ(tag_at(b, 12), "fmt ");
        EXPECT_EQ(le32(b, 16), 16U);
        EXPECT_EQ(le16(b, 20), 1);
        EXPECT_EQ(le16(b, 22), c.channels);
        EXPECT_EQ(le32(b, 24), 44100U);
        EXPECT_EQ(le32(b, 28), 44100U * block_align);
        EXPECT_EQ(le16(b, 32), block_align);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(tag_at(b, 36), "data");
        EXPECT_EQ(le32(b, 40), c.data_size);
        if (c.file_size > 44 + c.data_size) {
            EXPECT_EQ(b.back(), 0) << "pad byte";
        }
    }
}

TEST(PcmWriter, SamplesAreQuantisedInFileOrder) {
    TempDir dir;
    const std::vector<double> values = {-1.0, -0.5, 0.0, 0x1p-16, -0x1p-16, 0.5,
                                        1.0,  2.0,  inf, -inf,    nan};
    ASSERT_TRUE(write_wav_pcm16_mono(mono(8000, 16, values), dir / "a.wav").ok());
    ASSERT_TRUE(write_wav_pcm8_mono(mono(8000, 8, values), dir / "b.wav").ok());
    const auto b16 = read_bytes(dir / "a.wav");
    const auto b8 = read_bytes(dir / "b.wav");
    ASSERT_EQ(b16.size(), 44 + 2 * values.size());
    ASSERT_EQ(b8.size(), 44 + values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(static_cast<std::int16_t>(le16(b16, 44 + 2 * i)), quantize_pcm16(values[i])) << i;
        EXPECT_EQ(b8[44 + i], quantize_pcm8(values[i])) << i;
    }
}

TEST(PcmWriter, StereoInterleavesLeftThenRight) {
    TempDir dir;
    const auto path = dir / "s.wav";
    ASSERT_TRUE(write_wav_pcm16_stereo(stereo(44100, 16, {-1.0, -1.0}, {1.0, 1.0}), path).ok());
    const auto b = read_bytes(path);
    const std::vector<std::uint8_t> data(b.begin() + 44, b.end());
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F}));

    ASSERT_TRUE(write_wav_pcm8_stereo(stereo(44100, 8, {-1.0, 0.0}, {1.0, 0.5}), path).ok());
    const auto b8 = read_bytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(b8.begin() + 44, b8.end()),
              (std::vector<std::uint8_t>{0, 255, 128, 192}));
}

// Sounds much longer than the writers' and readers' blocks, of odd length:
// every byte of the data is the rule's code for its sample, in frame order,
// and every sample read back is the code's decoding.
TEST(PcmWriter, LongSoundsAreCodedSampleBySampleAcrossBlocks) {
    constexpr std::size_t n = 3 * 65536 + 4099;
    std::vector<double> left(n);
    std::vector<double> right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = 1.1 * std::sin(0.0001 * static_cast<double>(i) * static_cast<double>(i % 977));
        right[i] = std::cos(0.003 * static_cast<double>(i)) - 0.01;
    }
    const double specials[] = {nan, inf, -inf, 1.0, -1.0, 0x1p-16, -0x1p-16, 0x1p-8, -0x1p-8};
    // Runs of five, so that each value meets every lane of a vector path.
    for (std::size_t k = 0; k < std::size(specials); ++k) {
        for (std::size_t j = 0; j < 5; ++j) {
            left[4093 + k * 7919 + j] = specials[k];
            right[n - 5 - k * 4099 + j] = specials[k];
        }
    }
    const auto codes16 = [](const std::vector<const std::vector<double>*>& chans) {
        std::vector<std::uint8_t> b;
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto* c : chans) {
                const auto v = static_cast<std::uint16_t>(quantize_pcm16((*c)[i]));
                b.push_back(static_cast<std::uint8_t>(v));
                b.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        return b;
    };
    const auto codes8 = [](const std::vector<const std::vector<double>*>& chans) {
        std::vector<std::uint8_t> b;
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto* c : chans) {
                b.push_back(quantize_pcm8((*c)[i]));
            }
        }
        return b;
    };
    TempDir dir;
    const auto data_of = [&](const std::filesystem::path& p) {
        const auto b = read_bytes(p);
        return std::vector<std::uint8_t>(b.begin() + 44, b.end());
    };
    const MonoSound m16 = mono(44100, 16, left);
    const MonoSound m8 = mono(44100, 8, left);
    const StereoSound s16 = stereo(44100, 16, left, right);
    const StereoSound s8 = stereo(44100, 8, left, right);
    ASSERT_TRUE(write_wav_pcm16_mono(m16, dir / "m16.wav").ok());
    ASSERT_TRUE(write_wav_pcm8_mono(m8, dir / "m8.wav").ok());
    ASSERT_TRUE(write_wav_pcm16_stereo(s16, dir / "s16.wav").ok());
    ASSERT_TRUE(write_wav_pcm8_stereo(s8, dir / "s8.wav").ok());
    auto mono8 = codes8({&left});
    mono8.push_back(0);  // n is odd: the pad byte
    EXPECT_EQ(data_of(dir / "m16.wav"), codes16({&left}));
    EXPECT_EQ(data_of(dir / "m8.wav"), mono8);
    EXPECT_EQ(data_of(dir / "s16.wav"), codes16({&left, &right}));
    EXPECT_EQ(data_of(dir / "s8.wav"), codes8({&left, &right}));

    MonoSound back;
    ASSERT_TRUE(read_wav_pcm16_mono(back, dir / "m16.wav").ok());
    ASSERT_EQ(back.samples.size(), n);
    StereoSound back2;
    ASSERT_TRUE(read_wav_pcm8_stereo(back2, dir / "s8.wav").ok());
    ASSERT_EQ(back2.left.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(back.samples[i], decode_pcm16(quantize_pcm16(left[i]))) << i;
        ASSERT_EQ(back2.left[i], decode_pcm8(quantize_pcm8(left[i]))) << i;
        ASSERT_EQ(back2.right[i], decode_pcm8(quantize_pcm8(right[i]))) << i;
    }
}

// ---------------------------------------------------------------- reading

// A canonical 44-byte PCM header followed by `data`.
std::vector<std::uint8_t> pcm_file(int channels, int bits, const std::vector<std::uint8_t>& data,
                                   std::uint32_t rate = 22050) {
    std::vector<std::uint8_t> b(44);
    std::memcpy(b.data(), "RIFF", 4);
    put_le32(b, 4, static_cast<std::uint32_t>(data.size() + 36));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put_le32(b, 16, 16);
    put_le16(b, 20, 1);
    put_le16(b, 22, static_cast<std::uint16_t>(channels));
    put_le32(b, 24, rate);
    put_le32(b, 28, rate * channels * bits / 8);
    put_le16(b, 32, static_cast<std::uint16_t>(channels * bits / 8));
    put_le16(b, 34, static_cast<std::uint16_t>(bits));
    std::memcpy(b.data() + 36, "data", 4);
    put_le32(b, 40, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(PcmReader, EveryCodeRoundTripsThroughReadAndWrite) {
    TempDir dir;
    std::vector<std::uint8_t> codes16;
    for (int v = -32768; v <= 32767; ++v) {
        codes16.push_back(static_cast<std::uint8_t>(v & 0xFF));
        codes16.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    std::vector<std::uint8_t> codes8;
    for (int b = 0; b <= 255; ++b) codes8.push_back(static_cast<std::uint8_t>(b));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::function<WavStatus(const std::filesystem::path&, const std::filesystem::path&)> copy;
    };
    const auto copy_mono = [](auto read, auto write) {
        return [=](const std::filesystem::path& from, const std::filesystem::path& to) {
            MonoSound s;
            const WavStatus status = read(s, from);
            return status.ok() ? write(s, to) : status;
        };
    };
    const auto copy_stereo = [](auto read, auto write) {
        return [=](const std::filesystem::path& from, const std::filesystem::path& to) {
            StereoSound s;
            const WavStatus status = read(s, from);
            return status.ok() ? write(s, to) : status;
        };
    };
    const Case cases[] = {
        {"pcm16 mono", pcm_file(1, 16, codes16),
         copy_mono(read_wav_pcm16_mono, write_wav_pcm16_mono)},
        {"pcm16 stereo", pcm_file(2, 16, codes16),
         copy_stereo(read_wav_pcm16_stereo, write_wav_pcm16_stereo)},
        {"pcm8 mono", pcm_file(1, 8, codes8), copy_mono(read_wav_pcm8_mono, write_wav_pcm8_mono)},
        {"pcm8 stereo", pcm_file(2, 8, codes8),
         copy_stereo(read_wav_pcm8_stereo, write_wav_pcm8_stereo)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "in.wav", c.file);
        ASSERT_TRUE(c.copy(dir / "in.wav", dir / "out.wav").ok());
        EXPECT_EQ(read_bytes(dir / "out.wav"), c.file);
    }
}

TEST(PcmReader, DecodesValuesAndKeepsHeaderFields) {
    TempDir dir;
    const auto path = dir / "r.wav";
    // Left -32768 and 32767, right 1 and -1.
    write_bytes(path, pcm_file(2, 16, {0x00, 0x80, 0x01, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}, 48000));
    StereoSound s;
    ASSERT_TRUE(read_wav_pcm16_stereo(s, path).ok());
    EXPECT_EQ(s.sample_rate, 48000);
    EXPECT_EQ(s.bits_per_sample, 16);
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(s.left, (std::vector<double>{-1.0, 32767.0 / 32768.0}));
    EXPECT_EQ(s.right, (std::vector<double>{1.0 / 32768.0, -1.0 / 32768.0}));

    write_bytes(path, pcm_file(1, 8, {0, 128, 255}));
    MonoSound m;
    ASSERT_TRUE(read_wav_pcm8_mono(m, path).ok());
    EXPECT_EQ(m.samples, (std::vector<double>{-1.0, 0.0, 127.0 / 128.0}));
}

TEST(PcmReader, WhatTheWritersWroteComesBack) {
    TempDir dir;
    const auto path = dir / "w.wav";
    ASSERT_TRUE(write_wav_pcm16_mono(mono(11025, 16, {-1.0, 1.0, 0.0}), path).ok());
    MonoSound m;
    ASSERT_TRUE(read_wav_pcm16_mono(m, path).ok());
    EXPECT_EQ(m.sample_rate, 11025);
    EXPECT_EQ(m.bits_per_sample, 16);
    EXPECT_EQ(m.samples, (std::vector<double>{-1.0, 32767.0 / 32768.0, 0.0}));

    ASSERT_TRUE(write_wav_pcm8_mono(mono(11025, 8, {-1.0, 1.0, 0.0}), path).ok());
    ASSERT_TRUE(read_wav_pcm8_mono(m, path).ok());
    EXPECT_EQ(m.bits_per_sample, 8);
    EXPECT_EQ(m.samples, (std::vector<double>{-1.0, 127.0 / 128.0, 0.0}));
}

TEST(PcmReader, SignedBitsFieldAndPartialFrames) {
    TempDir dir;
    const auto path = dir / "p.wav";
    auto file = pcm_file(1, 16, {1, 0, 2, 0, 3, 0, 4});  // data size 7
    write_bytes(path, file);
    MonoSound m;
    ASSERT_TRUE(read_wav_pcm16_mono(m, path).ok());
    EXPECT_EQ(m.length, 3);  // the odd trailing byte is ignored
    // A mono file is not read as stereo frames, nor a bits field that no
    // 16-bit container holds as 16-bit PCM.
    StereoSound s;
    EXPECT_EQ(read_wav_pcm16_stereo(s, path).error, WavError::wrong_encoding);
    EXPECT_EQ(s.length, 0);

    put_le16(file, 34, 12);
    write_bytes(path, file);
    ASSERT_TRUE(read_wav_pcm16_mono(m, path).ok());
    EXPECT_EQ(m.bits_per_sample, 12);
    put_le16(file, 34, 65535);
    write_bytes(path, file);
    EXPECT_EQ(read_wav_pcm16_mono(m, path).error, WavError::wrong_encoding);
}

TEST(PcmReader, ReplacesTheRecordsArrays) {
    TempDir dir;
    const auto path = dir / "p.wav";
    write_bytes(path, pcm_file(1, 8, {128, 129}));
    MonoSound m{8000, 16, 1000, std::vector<double>(1000, 0.5)};
    ASSERT_TRUE(read_wav_pcm8_mono(m, path).ok());
    EXPECT_EQ(m.length, 2);
    EXPECT_EQ(m.samples, (std::vector<double>{0.0, 1.0 / 128.0}));
}

// ---------------------------------------------------------------- malformed files

// A valid 16-bit mono file of four samples, the base of every malformed case.
const std::vector<std::uint8_t> four_samples = {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0x7F};
const std::vector<double> four_values = {0.5, -0.5, 1.0 / 32768.0, 32767.0 / 32768.0};

// A "fmt " body for 16-bit mono at 22050 Hz, `size` bytes long: from 18 bytes
// on with its extra-size field.
std::vector<std::uint8_t> fmt_body(std::size_t size) {
    Bytes f = format_body(1, 22050, 44100, 2, 16);
    f.resize(size);
    if (size >= 18) put_le16(f, 16, static_cast<std::uint16_t>(size - 18));
    return f;
}

struct MalformedCase {
    std::string name;
    std::vector<std::uint8_t> file;
    WavError error;
    std::vector<double> samples;  // what the record holds afterwards
};

std::vector<MalformedCase> malformed_cases() {
    const auto valid = pcm_file(1, 16, four_samples);
    std::vector<MalformedCase> cases;
    for (std::size_t cut = 0; cut < 44; ++cut) {
        WavError e = WavError::short_header;
        if (cut == 12) e = WavError::no_format_chunk;  // ends cleanly after "WAVE"
        if (cut == 36) e = WavError::no_data_chunk;    // ends cleanly after "fmt "
        cases.push_back(
            {"cut at " + std::to_string(cut), {valid.begin(), valid.begin() + cut}, e, {}});
    }
    for (std::size_t cut = 44; cut < valid.size(); ++cut) {
        const std::size_t whole = (cut - 44) / 2;
        cases.push_back({"cut inside the data at " + std::to_string(cut),
                         {valid.begin(), valid.begin() + cut},
                         WavError::truncated,
                         {four_values.begin(), four_values.begin() + whole}});
    }
    auto longer = valid;
    put_le32(longer, 40, 1000);
    cases.push_back({"data size larger than the file", longer, WavError::truncated, four_values});
    auto negative = valid;
    put_le32(negative, 40, 0x80000000U);
    cases.push_back({"negative data size", negative, WavError::truncated, four_values});
    auto huge = valid;
    put_le32(huge, 40, 0xFFFFFFFFU);
    cases.push_back(
        {"data size of 4 GiB in a 52-byte file", huge, WavError::truncated, four_values});

    const auto data = chunk("data", four_samples);
    cases.push_back({"fmt of 18 bytes", riff_wave({chunk("fmt ", fmt_body(18)), data}),
                     WavError::none, four_values});
    cases.push_back({"fmt of 40 bytes", riff_wave({chunk("fmt ", fmt_body(40)), data}),
                     WavError::none, four_values});
    cases.push_back(
        {"odd LIST and JUNK before data, with pad bytes",
         riff_wave({chunk("fmt ", fmt_body(16)), chunk("LIST", {'I', 'N', 'F', 'O', 'x'}),
                    chunk("JUNK", {1, 2, 3}), data}),
         WavError::none, four_values});
    cases.push_back({"unknown chunk before fmt",
                     riff_wave({chunk("bext", {9, 9, 9, 9}), chunk("fmt ", fmt_body(16)), data}),
                     WavError::none, four_values});
    cases.push_back(
        {"no data chunk", riff_wave({chunk("fmt ", fmt_body(16))}), WavError::no_data_chunk, {}});
    cases.push_back({"no fmt chunk", riff_wave({data}), WavError::no_format_chunk, {}});
    cases.push_back({"fmt shorter than 16 bytes",
                     riff_wave({chunk("fmt ", fmt_body(14)), data}),
                     WavError::format_too_short,
                     {}});
    auto rifx = valid;
    rifx[3] = 'X';
    cases.push_back({"not RIFF", rifx, WavError::not_wave, {}});
    auto avi = valid;
    std::memcpy(avi.data() + 8, "AVI ", 4);
    cases.push_back({"RIFF but not WAVE", avi, WavError::not_wave, {}});
    auto past_end = riff_wave({chunk("fmt ", fmt_body(16)), chunk("LIST", {1, 2, 3, 4}), data});
    put_le32(past_end, 40, 0x7FFFFFF0U);  // the LIST chunk's size
    cases.push_back({"chunk size past the end", past_end, WavError::chunk_past_end, {}});
    cases.push_back({"empty file", {}, WavError::short_header, {}});
    return cases;
}

TEST(PcmReader, MalformedFiles) {
    TempDir dir;
    const auto path = dir / "m.wav";
    for (const MalformedCase& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        write_bytes(path, c.file);
        MonoSound m{8000, 16, 3, {1.0, 2.0, 3.0}};
        const WavStatus status = read_wav_pcm16_mono(m, path);
        EXPECT_EQ(status.error, c.error) << describe(status);
        EXPECT_EQ(m.samples, c.samples);
        EXPECT_EQ(m.length, static_cast<std::int32_t>(c.samples.size()));
        if (!status.has_samples()) {
            EXPECT_EQ(m.sample_rate, 0);
            EXPECT_EQ(m.bits_per_sample, 0);
        } else {
            EXPECT_EQ(m.sample_rate, 22050);
            EXPECT_EQ(m.bits_per_sample, 16);
        }
    }
}

TEST(PcmReader, MissingFileCannotBeOpened) {
    TempDir dir;
    StereoSound s;
    const WavStatus status = read_wav_pcm8_stereo(s, dir / "absent.wav");
    EXPECT_EQ(status.error, WavError::cannot_open);
    EXPECT_EQ(status.os_error, ENOENT);
    EXPECT_EQ(describe(status), std::string("cannot open: ") + std::strerror(ENOENT));
    EXPECT_EQ(s.length, 0);
    EXPECT_TRUE(s.left.empty() && s.right.empty());
}

TEST(PcmReader, ReadErrorIsReportedWithItsReason) {
    TempDir dir;
    // A directory opens for reading but every read of it fails.
    MonoSound m{8000, 16, 1, {0.5}};
    const WavStatus status = read_wav_pcm16_mono(m, dir.path());
    EXPECT_EQ(status.error, WavError::read_failed);
    EXPECT_EQ(status.os_error, EISDIR);
    EXPECT_EQ(m.length, 0);
    EXPECT_TRUE(m.samples.empty());
}

// ---------------------------------------------------------------- write faults

TEST(PcmWriter, FailuresAreReported) {
    TempDir dir;
    std::filesystem::create_directory(dir / "taken");
    const MonoSound sound = mono(44100, 16, std::vector<double>(100000, 0.1));
    struct Case {
        const char* name;
        std::filesystem::path path;
        WavError error;
        int os_error;
    };
    const Case cases[] = {
        {"disk full", "/dev/full", WavError::write_failed, ENOSPC},
        {"missing directory", dir / "no" / "such.wav", WavError::cannot_create, ENOENT},
        {"name taken by a directory", dir / "taken", WavError::cannot_create, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const WavStatus status :
             {write_wav_pcm16_mono(sound, c.path), write_wav_pcm8_mono(sound, c.path)}) {
            EXPECT_EQ(status.error, c.error);
            EXPECT_EQ(status.os_error, c.os_error);
            EXPECT_EQ(describe(status),
                      describe(WavStatus{c.error}) + ": " + std::strerror(c.os_error));
        }
    }
    // A header alone still fails on a full disk: the failure shows at the close.
    EXPECT_EQ(write_wav_pcm16_stereo(StereoSound{44100, 16, 0, {}, {}}, "/dev/full").error,
              WavError::write_failed);
}

TEST(PcmWriter, InvalidRecordsAreRejectedBeforeAnyFileIsMade) {
    TempDir dir;
    const auto path = dir / "never.wav";
    struct Case {
        const char* name;
        WavStatus status;
        WavError error;
    };
    const Case cases[] = {
        {"negative length", write_wav_pcm16_mono(MonoSound{44100, 16, -1, {}}, path),
         WavError::invalid_record},
        {"samples shorter than length",
         write_wav_pcm8_mono(MonoSound{44100, 8, 3, {0.0, 0.0}}, path), WavError::invalid_record},
        {"right channel shorter",
         write_wav_pcm16_stereo(StereoSound{44100, 16, 2, {0.0, 0.0}, {0.0}}, path),
         WavError::invalid_record},
        {"data beyond 32-bit sizes",
         write_wav_pcm16_stereo(StereoSound{44100, 16, 1 << 30, {}, {}}, path),
         WavError::too_large},
        {"16-bit data beyond 32-bit sizes",
         write_wav_pcm16_mono(MonoSound{44100, 16, std::numeric_limits<std::int32_t>::max(), {}},
                              path),
         WavError::too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.error, c.error);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
}  // namespace subsynth
