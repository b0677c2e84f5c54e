// Linear-PCM readers and writers: the codes in file order, interleaving, long
// sounds across the blocks, round trips of every code, and files in other
// layouts or malformed (what every encoding shares is in contract_test.cpp).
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

// ---------------------------------------------------------------- writing

MonoSound mono(std::int32_t rate, std::int32_t bits, std::vector<double> samples) {
    // The length is read before the vector is moved into the record, since a moved-from vector no
    // longer has a size to rely on.
    const auto length = static_cast<std::int32_t>(samples.size());
    return MonoSound{rate, bits, length, std::move(samples)};
}

// The length comes from the left channel alone, so callers pass a right channel of the same size;
// nothing here compares the two.
StereoSound stereo(std::int32_t rate, std::int32_t bits, std::vector<double> left,
                   std::vector<double> right) {
    const auto length = static_cast<std::int32_t>(left.size());
    return StereoSound{rate, bits, length, std::move(left), std::move(right)};
}

TEST(PcmWriter, SamplesAreQuantisedInFileOrder) {
    TempDir dir;
    // The largest doubles overflow (s + 1) * 0.5 * 65536 to an infinity, which
    // is clipped as any value beyond full scale; an odd count, for the pad byte.
    const std::vector<double> values = {-1.0,
                                        -0.5,
                                        0.0,
                                        0x1p-16,
                                        -0x1p-16,
                                        0.5,
                                        1.0,
                                        2.0,
                                        -2.0,
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max()};
    ASSERT_TRUE(write_wav_pcm16_mono(mono(8000, 16, values), dir / "a.wav").ok());
    ASSERT_TRUE(write_wav_pcm8_mono(mono(8000, 8, values), dir / "b.wav").ok());
    const auto b16 = read_bytes(dir / "a.wav");
    const auto b8 = read_bytes(dir / "b.wav");
    // Eleven values make 44 + 22 = 66 bytes at 16 bits, and 44 + 11 + 1 = 56 at 8 bits, where the
    // last byte is the pad. Both sizes are asserted first because the loop below indexes into the
    // buffers.
    ASSERT_EQ(b16.size(), 44 + 2 * values.size());
    ASSERT_EQ(b8.size(), 44 + values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The two bytes are put together low byte first and then cast to a signed code, so 0x00
        // 0x80 compares as -32768 and not as 32768. The 8-bit codes are unsigned and need no cast.
        EXPECT_EQ(static_cast<std::int16_t>(le16(b16, 44 + 2 * i)), quantize_pcm16(values[i])) << i;
        EXPECT_EQ(b8[44 + i], quantize_pcm8(values[i])) << i;
    }
}

TEST(PcmWriter, StereoInterleavesLeftThenRight) {
    TempDir dir;
    const auto path = dir / "s.wav";
    // Each channel is constant and the two are opposite, so swapped channels, or one channel
    // written whole before the other, would change the bytes. -1.0 becomes 0x8000 and 1.0 is
    // clipped to 0x7FFF, which gives 00 80 FF 7F for each frame.
    ASSERT_TRUE(write_wav_pcm16_stereo(stereo(44100, 16, {-1.0, -1.0}, {1.0, 1.0}), path).ok());
    const auto b = read_bytes(path);
    const std::vector<std::uint8_t> data(b.begin() + 44, b.end());
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F}));

    // The same path is written again, so the new file must replace the old one entirely. The
    // frames are (-1.0, 1.0) and (0.0, 0.5), coded 0, 255 and 128, 192; for example (0.5 + 1) *
    // 0.5 * 256 = 192.
    ASSERT_TRUE(write_wav_pcm8_stereo(stereo(44100, 8, {-1.0, 0.0}, {1.0, 0.5}), path).ok());
    const auto b8 = read_bytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(b8.begin() + 44, b8.end()),
              (std::vector<std::uint8_t>{0, 255, 128, 192}));
}

// Sounds much longer than the writers' and readers' blocks, of odd length:
// every byte of the data is the rule's code for its sample, in frame order,
// and every sample read back is the code's decoding.
TEST(PcmWriter, LongSoundsAreCodedSampleBySampleAcrossBlocks) {
    // 200707 samples: three times 65536 and an odd remainder, so the last block is a partial one
    // and the 8-bit mono data needs a pad byte.
    constexpr std::size_t n = 3 * 65536 + 4099;
    std::vector<double> left(n);
    std::vector<double> right(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The amplitude of 1.1 takes the left channel past full scale on both sides, so clipping
        // is met throughout the sound. The right channel runs from -1.01 to 0.99 and so passes
        // only the negative limit.
        left[i] = 1.1 * std::sin(0.0001 * static_cast<double>(i) * static_cast<double>(i % 977));
        right[i] = std::cos(0.003 * static_cast<double>(i)) - 0.01;
    }
    const double specials[] = {std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               1e300,
                               1.0,
                               -1.0,
                               0x1p-16,
                               -0x1p-16,
                               0x1p-8,
                               -0x1p-8};
    // Runs of five, so that each value meets every lane of a vector path.
    for (std::size_t k = 0; k < std::size(specials); ++k) {
        for (std::size_t j = 0; j < 5; ++j) {
            // The left runs start at 4093, so the first one covers 4093 to 4097 and straddles
            // 4096; the last one ends at 67449. The odd step of 7919 moves the start of each run
            // to another alignment.
            left[4093 + k * 7919 + j] = specials[k];
            // The right runs are counted back from the end: the first fills the last five samples,
            // where a writer's tail handling works, and the last starts at 167910.
            right[n - 5 - k * 4099 + j] = specials[k];
        }
    }
    // Builds the expected data one sample at a time, with frames in the outer loop and channels in
    // the inner one. One pointer therefore gives mono data and two give interleaved stereo.
    const auto codes16 = [](const std::vector<const std::vector<double>*>& chans) {
        std::vector<std::uint8_t> b;
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto* c : chans) {
                // The code is made unsigned before it is split, so the shift brings in no sign
                // bits: -32768 is 0x8000 and gives the bytes 0x00, 0x80.
                const auto v = static_cast<std::uint16_t>(quantize_pcm16((*c)[i]));
                b.push_back(static_cast<std::uint8_t>(v));
                b.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        return b;
    };
    // Returns the codes without a pad byte. Two channels always make an even count, so only the
    // mono data below has to have one appended.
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
    // Everything after the 44-byte header, which includes a pad byte if the file has one.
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
    // The expected values are decoded from the quantised codes, not taken from the input, because
    // quantising rounds and clips. The checks are assertions, so a first mismatch ends the test
    // instead of reporting up to 200707 failures.
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(back.samples[i], decode_pcm16(quantize_pcm16(left[i]))) << i;
        ASSERT_EQ(back2.left[i], decode_pcm8(quantize_pcm8(left[i]))) << i;
        ASSERT_EQ(back2.right[i], decode_pcm8(quantize_pcm8(right[i]))) << i;
    }
}

// ---------------------------------------------------------------- reading

// A canonical PCM file: a 16-byte "fmt " and the data.
Bytes pcm_file(int channels, int bits, const Bytes& data, std::uint32_t rate = 22050) {
    // The bytes of one frame: 2 channels of 16 bits give 4. The byte rate in the "fmt " body is
    // this times the sample rate.
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    return riff_wave(
        {chunk("fmt ", format_body(1, rate, rate * align, align, static_cast<std::uint16_t>(bits),
                                   {}, static_cast<std::uint16_t>(channels))),
         chunk("data", data)});
}

TEST(PcmReader, EveryCodeRoundTripsThroughReadAndWrite) {
    TempDir dir;
    std::vector<std::uint8_t> codes16;
    // The counter is an int because a 16-bit one could not pass 32767 to end the loop. The 65536
    // codes make 131072 bytes, which the stereo case reads as 32768 frames with neighbouring codes
    // in left and right.
    for (int v = -32768; v <= 32767; ++v) {
        codes16.push_back(static_cast<std::uint8_t>(v & 0xFF));
        codes16.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    std::vector<std::uint8_t> codes8;
    for (int b = 0; b <= 255; ++b) codes8.push_back(static_cast<std::uint8_t>(b));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        // Reads the first path and writes the second. The common signature hides whether a mono or
        // a stereo record is used in between.
        std::function<WavStatus(const std::filesystem::path&, const std::filesystem::path&)> copy;
    };
    // Pairs a reader with a writer. Both are captured by value because the returned function
    // outlives this call. The record passes from one to the other unchanged, carrying rate and
    // bits along, and a failed read returns its own status without writing anything.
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
    // The whole files are compared, so the writers must also reproduce the header that pcm_file
    // builds, not just the codes.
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
    // The codes are divided by 32768, a power of two, so the expected values are exact doubles and
    // can be compared for equality. The largest code falls one step short of 1.0.
    EXPECT_EQ(s.left, (std::vector<double>{-1.0, 32767.0 / 32768.0}));
    EXPECT_EQ(s.right, (std::vector<double>{1.0 / 32768.0, -1.0 / 32768.0}));

    // 8-bit codes are centred on 128: (0 - 128) / 128 is -1.0, 128 is 0.0, and 255 gives 127 /
    // 128.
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
    // 1.0 does not survive the round trip: it is clipped to the highest code, which decodes to
    // 32767 / 32768, or to 127 / 128 at 8 bits below.
    EXPECT_EQ(m.samples, (std::vector<double>{-1.0, 32767.0 / 32768.0, 0.0}));

    ASSERT_TRUE(write_wav_pcm8_mono(mono(11025, 8, {-1.0, 1.0, 0.0}), path).ok());
    // The record still holds the 16-bit sound here, so this read has to replace its fields and
    // samples.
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

    // Offset 34 is the bits field: 12 bytes of RIFF header, 8 of chunk header and 14 into the "fmt
    // " body. With 12 bits in 2-byte samples the file still reads as 16-bit PCM, and the record
    // keeps the 12.
    put_le16(file, 34, 12);
    write_bytes(path, file);
    ASSERT_TRUE(read_wav_pcm16_mono(m, path).ok());
    EXPECT_EQ(m.bits_per_sample, 12);
    // 65535 is -1 when taken as a signed 16-bit number, so a reader that only checks for an upper
    // limit on a signed value would let it through.
    put_le16(file, 34, 65535);
    write_bytes(path, file);
    EXPECT_EQ(read_wav_pcm16_mono(m, path).error, WavError::wrong_encoding);
}

// ---------------------------------------------------------------- malformed files

// A valid 16-bit mono file of four samples, the base of every malformed case.
const std::vector<std::uint8_t> four_samples = {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0x7F};
// The decoded four_samples: the bytes 0x00, 0x40 are the code 0x4000, and 16384 / 32768 is 0.5.
const std::vector<double> four_values = {0.5, -0.5, 1.0 / 32768.0, 32767.0 / 32768.0};

// A "fmt " body for 16-bit mono at 22050 Hz, `size` bytes long: from 18 bytes
// on with its extra-size field.
std::vector<std::uint8_t> fmt_body(std::size_t size) {
    Bytes f = format_body(1, 22050, 44100, 2, 16);
    // Cuts the 16-byte body short or extends it with zeros. A body of 40 bytes then states 40 - 18
    // = 22 extra bytes; bodies of 14 and 16 bytes have no room for that field.
    f.resize(size);
    if (size >= 18) put_le16(f, 16, static_cast<std::uint16_t>(size - 18));
    return f;
}

struct MalformedCase {
    std::string name;
    std::vector<std::uint8_t> file;
    WavError error;
    // Filled for truncated files as well as for good ones, since both deliver samples; empty for
    // every refused file.
    std::vector<double> samples;  // what the record holds afterwards
};

// Each case changes one thing in a good file. Offset 40 is the size field of "data" in the 44-byte
// header, so the first three cases alter only what the file claims, while its 8 bytes of samples
// stay in place and must still be delivered.
std::vector<MalformedCase> malformed_cases() {
    const auto valid = pcm_file(1, 16, four_samples);
    std::vector<MalformedCase> cases;
    auto longer = valid;
    put_le32(longer, 40, 1000);
    cases.push_back({"data size larger than the file", longer, WavError::truncated, four_values});
    auto negative = valid;
    // Negative as a signed 32-bit number. The size is to be taken as unsigned, 2 GiB, which makes
    // this a truncated file like the others.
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
    // Both extra chunks have odd sizes, 5 and 3. A reader that did not step over their pad bytes
    // would look for the next chunk header one byte too early.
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
    // Offset 40 again, but now it belongs to LIST, which follows the 12-byte header and the
    // 24-byte "fmt " chunk. An overlong chunk ahead of "data" hides where the samples start, so
    // nothing is delivered, unlike an overlong "data" chunk.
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
        // The record starts with another rate and three samples, so a field or sample that the
        // reader left in place would show up in the checks below.
        MonoSound m{8000, 16, 3, {1.0, 2.0, 3.0}};
        const WavStatus status = read_wav_pcm16_mono(m, path);
        EXPECT_EQ(status.error, c.error) << describe(status);
        EXPECT_EQ(m.samples, c.samples);
        EXPECT_EQ(m.length, static_cast<std::int32_t>(c.samples.size()));
        // A refused file leaves a zeroed record; a truncated one counts as having samples and
        // keeps the rate and bits of its header.
        if (!status.has_samples()) {
            EXPECT_EQ(m.sample_rate, 0);
            EXPECT_EQ(m.bits_per_sample, 0);
        } else {
            EXPECT_EQ(m.sample_rate, 22050);
            EXPECT_EQ(m.bits_per_sample, 16);
        }
    }
}

}  // namespace
}  // namespace subsynth
