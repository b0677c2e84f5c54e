// The probe, and the readers' refusal of a file in another encoding: what each
// writer's file and each odd layout holds, and every reader against every
// encoding.
#include "wavio/probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/any.hpp"
#include "wavio/stream.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::TempDir;

// A pure function of n, so separate calls with the same count give equal samples. Tests rely on
// this when they expect both channels of a stereo file to match a mono file.
std::vector<double> tone(std::size_t n) {
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = 0.6 * std::sin(0.05 * static_cast<double>(i));
    }
    return s;
}

// A "fmt " chunk of any tag and channel count, `extra` after the shared fields.
Bytes fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                std::uint16_t block_align, std::uint16_t bits, const Bytes& extra = {}) {
    // The body is built for the default channel count and then bytes 2 and 3, the channel field,
    // are overwritten low byte first. The caller's block_align must already cover all channels,
    // since the byte rate is computed from it.
    Bytes body = test::format_body(tag, rate, rate * block_align, block_align, bits, extra);
    body[2] = static_cast<std::uint8_t>(channels);
    body[3] = static_cast<std::uint8_t>(channels >> 8);
    return test::chunk("fmt ", body);
}

// The 22 bytes of an extensible extension after its size: valid bits, channel
// mask, and the sub-format GUID of `tag`.
Bytes extensible(std::uint16_t valid_bits, std::uint16_t tag) {
    Bytes b;
    // The size counts what follows it: 2 bytes of valid bits, 4 of mask and 16 of GUID make 22.
    // With the size field itself, the extension is 24 bytes, the "fmt " body 40 and the whole
    // chunk 48, a figure used in the data offsets of the layouts below.
    test::append_le16(b, 22);
    test::append_le16(b, valid_bits);
    test::append_le32(b, 4);
    // The tag takes the first two bytes of the GUID; the 14 bytes after it are the same for every
    // tag.
    test::append_le16(b, tag);
    const Bytes rest = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// One writer's file: what it writes, and what the probe then reports.
struct Written {
    // Also the test's name, so it must be unique and made of letters, digits and underscores. The
    // reader check further down pairs readers with files by this same text.
    const char* what;
    // Takes only the path: the sound to write is held inside the function.
    std::function<WavStatus(const std::filesystem::path&)> write;
    WavInfo expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const Written& row, std::ostream* os) { *os << row.what; }

std::vector<Written> written() {
    // 1234 frames are not a whole number of IMA blocks: two blocks hold 1010 and three hold 1515,
    // so the expected data is 3 * 256 bytes while the frame count stays 1234.
    constexpr std::int32_t n = 1234;
    const MonoSound mono{22050, 16, n, tone(n)};
    const StereoSound stereo{22050, 16, n, tone(n), tone(n)};
    // The header sizes of wavio/wav.hpp: 44 bytes for PCM, 58 for G.711, 60 for IMA ADPCM.
    auto info = [](Encoding e, std::uint16_t channels, std::uint16_t bits, std::uint16_t align,
                   std::uint32_t spb, std::uint64_t offset, std::uint32_t data) {
        // The fields are positional and must follow the order of WavInfo. The count n stands
        // twice, as the frames stated and the frames present, which agree in a complete file.
        return WavInfo{e,
                       static_cast<std::uint16_t>(e == Encoding::mulaw       ? 7
                                                  : e == Encoding::alaw      ? 6
                                                  : e == Encoding::ima_adpcm ? 17
                                                                             : 1),
                       false,
                       channels,
                       22050,
                       bits,
                       align,
                       spb,
                       n,
                       n,
                       offset,
                       data};
    };
    using P = const std::filesystem::path&;
    // The lambdas copy the sound they write, because they run long after this function's locals
    // are gone. For stereo IMA ADPCM the block grows to 512 bytes but still holds 505 samples, as
    // that count is per channel.
    return {
        {"pcm8_mono", [=](P p) { return write_wav_pcm8_mono(mono, p); },
         info(Encoding::pcm8, 1, 8, 1, 1, 44, n)},
        {"pcm8_stereo", [=](P p) { return write_wav_pcm8_stereo(stereo, p); },
         info(Encoding::pcm8, 2, 8, 2, 1, 44, 2 * n)},
        {"pcm16_mono", [=](P p) { return write_wav_pcm16_mono(mono, p); },
         info(Encoding::pcm16, 1, 16, 2, 1, 44, 2 * n)},
        {"pcm16_stereo", [=](P p) { return write_wav_pcm16_stereo(stereo, p); },
         info(Encoding::pcm16, 2, 16, 4, 1, 44, 4 * n)},
        {"mulaw_mono", [=](P p) { return write_wav_mulaw_mono(mono, p); },
         info(Encoding::mulaw, 1, 8, 1, 1, 58, n)},
        {"alaw_mono", [=](P p) { return write_wav_alaw_mono(mono, p); },
         info(Encoding::alaw, 1, 8, 1, 1, 58, n)},
        {"ima_adpcm_mono", [=](P p) { return write_wav_ima_adpcm_mono(mono, p); },
         info(Encoding::ima_adpcm, 1, 4, 256, 505, 60, 3 * 256)},
        // The stereo layouts that only the writer by encoding produces.
        {"mulaw_stereo", [=](P p) { return write_wav(stereo, p, Encoding::mulaw); },
         info(Encoding::mulaw, 2, 8, 2, 1, 58, 2 * n)},
        {"alaw_stereo", [=](P p) { return write_wav(stereo, p, Encoding::alaw); },
         info(Encoding::alaw, 2, 8, 2, 1, 58, 2 * n)},
        {"ima_adpcm_stereo", [=](P p) { return write_wav(stereo, p, Encoding::ima_adpcm); },
         info(Encoding::ima_adpcm, 2, 4, 512, 505, 60, 3 * 512)},
    };
}

// Compares field by field, so that a failure names the field that differs.
void expect_info(const WavInfo& got, const WavInfo& want) {
    EXPECT_EQ(got.encoding, want.encoding);
    EXPECT_EQ(got.format_tag, want.format_tag);
    EXPECT_EQ(got.extensible, want.extensible);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.sample_rate, want.sample_rate);
    EXPECT_EQ(got.bits_per_sample, want.bits_per_sample);
    EXPECT_EQ(got.block_align, want.block_align);
    EXPECT_EQ(got.samples_per_block, want.samples_per_block);
    EXPECT_EQ(got.stated_frames, want.stated_frames);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.data_offset, want.data_offset);
    EXPECT_EQ(got.data_size, want.data_size);
}

class ProbeWritten : public testing::TestWithParam<Written> {};

TEST_P(ProbeWritten, TellsWhatEachWriterWrote) {
    TempDir dir;
    const auto path = dir / "w.wav";
    ASSERT_TRUE(GetParam().write(path).ok());
    WavInfo info;
    // The whole status is compared with a default one, not just its error code.
    ASSERT_EQ(probe_wav(info, path), WavStatus{});
    expect_info(info, GetParam().expected);
    // The data ends the file, but for the pad byte after an odd size.
    EXPECT_EQ(info.data_offset + info.data_size + info.data_size % 2,
              std::filesystem::file_size(path));
}

// The rows are built when the tests are registered, before any test body runs; the files
// themselves are only written inside each test.
INSTANTIATE_TEST_SUITE_P(Writers, ProbeWritten, testing::ValuesIn(written()),
                         [](const auto& p) { return std::string(p.param.what); });

// One layout built byte by byte, the status and fields the probe gives for it.
struct Layout {
    // Becomes the test's name, under the same rules as the names of the writers' rows.
    const char* what;
    Bytes image;
    WavStatus status;
    // For a refused layout this is a default WavInfo, so the probe must not leave half-read fields
    // behind.
    WavInfo expected;
    // Compared only when the status has samples; a refused row leaves it empty.
    const char* description;
};

void PrintTo(const Layout& row, std::ostream* os) { *os << row.what; }

std::vector<Layout> layouts() {
    using test::chunk;
    using test::riff_wave;
    const Bytes data16(400, 0);  // 200 16-bit samples
    const Bytes ima_block = [] {
        Bytes b(1024, 0x11);
        b[2] = 0;  // step index 0
        return b;
    }();
    // RF64: "ds64" states the sizes (RIFF, data, samples, then an empty
    // table), "data" states 0xFFFFFFFF.
    Bytes ds64 = test::le32_body(0xFFFFFFFFU);
    // Each 64-bit size is stored as two 32-bit words, low word first. The 0xFFFFFFFF above is the
    // low word of the RIFF size, followed by its high word 0, then 400 and 0 for the data, 200 and
    // 0 for the samples, and 0 table entries: 28 bytes in all.
    for (const std::uint32_t field : {0U, 400U, 0U, 200U, 0U, 0U}) {
        test::append_le32(ds64, field);
    }
    Bytes rf64 =
        riff_wave({chunk("ds64", ds64), fmt_chunk(1, 1, 8000, 2, 16), chunk("data", data16)});
    rf64[0] = 'R', rf64[1] = 'F', rf64[2] = '6', rf64[3] = '4';
    // Overwrites the size field of "data". It lies after the 12-byte file header, the "ds64" chunk
    // of 8 + 28 bytes, the "fmt " chunk of 24 and the 4 letters of "data". A change in the chunks
    // before it must be carried into this sum.
    test::put_le32(rf64, 12 + 8 + 28 + 24 + 4, 0xFFFFFFFFU);
    // The same without "ds64": nothing states the size.
    Bytes no_ds64 = riff_wave({fmt_chunk(1, 1, 8000, 2, 16), chunk("data", data16)});
    no_ds64[0] = 'R', no_ds64[1] = 'F', no_ds64[2] = '6', no_ds64[3] = '4';
    // Without "ds64" the field is at 12 + 24 + 4 = 40. The size that cannot be resolved makes the
    // probe refuse the file instead of measuring what follows.
    test::put_le32(no_ds64, 12 + 24 + 4, 0xFFFFFFFFU);
    // The data offsets are written as sums: 12 for the file header, then each chunk in turn. LIST
    // with 27 bytes takes 8 + 27 + 1 = 36 because of its pad byte. Where stated and present frames
    // differ, the status is truncated: the A-law row states 300 frames, but 400 bytes at 2 per
    // frame hold 200. The IMA row states 2 * 2041 = 4082 frames and holds one block of 2041.
    return {
        {"extensible_pcm16_mono",
         riff_wave({fmt_chunk(0xFFFE, 1, 8000, 2, 16, extensible(16, 1)), chunk("data", data16)}),
         {},
         {Encoding::pcm16, 1, true, 1, 8000, 16, 2, 1, 200, 200, 12 + 48 + 8, 400},
         "16-bit PCM mono"},
        // The extension's first field is the valid bits (4), not samples per
        // block: each 1024-byte block holds (1024 - 4) * 2 + 1 samples.
        {"extensible_ima_96k",
         riff_wave({fmt_chunk(0xFFFE, 1, 96000, 1024, 4, extensible(4, 17)),
                    chunk("fact", test::le32_body(2 * 2041)), chunk("data", ima_block),
                    chunk("junk", Bytes(2))}),
         {WavError::truncated},
         {Encoding::ima_adpcm, 17, true, 1, 96000, 4, 1024, 2041, 4082, 2041, 12 + 48 + 12 + 8,
          1024},
         "IMA ADPCM mono"},
        {"list_before_fmt_12bit",
         riff_wave(
             {chunk("LIST", Bytes(27, 'x')), fmt_chunk(1, 2, 44100, 4, 12), chunk("data", data16)}),
         {},
         {Encoding::pcm16, 1, false, 2, 44100, 12, 4, 1, 100, 100, 12 + 36 + 24 + 8, 400},
         "16-bit PCM stereo"},
        {"data_past_the_end",
         riff_wave({fmt_chunk(1, 1, 8000, 1, 8), chunk("data", data16, 1000)}),
         {WavError::truncated},
         {Encoding::pcm8, 1, false, 1, 8000, 8, 1, 1, 1000, 400, 44, 1000},
         "8-bit PCM mono"},
        {"fact_past_the_data_alaw_any_bits",
         riff_wave({fmt_chunk(6, 2, 8000, 2, 0, {0, 0}), chunk("fact", test::le32_body(300)),
                    chunk("data", data16)}),
         {WavError::truncated},
         {Encoding::alaw, 6, false, 2, 8000, 0, 2, 1, 300, 200, 12 + 26 + 12 + 8, 400},
         "A-law stereo"},
        {"pcm24",
         riff_wave({fmt_chunk(1, 2, 48000, 6, 24), chunk("data", Bytes(60))}),
         {},
         {Encoding::pcm24, 1, false, 2, 48000, 24, 6, 1, 10, 10, 44, 60},
         "24-bit PCM stereo"},
        {"extensible_float",
         riff_wave(
             {fmt_chunk(0xFFFE, 1, 48000, 4, 32, extensible(32, 3)), chunk("data", Bytes(40))}),
         {},
         {Encoding::float32, 3, true, 1, 48000, 32, 4, 1, 10, 10, 68, 40},
         "32-bit float mono"},
        {"ima_3bit",
         riff_wave({fmt_chunk(17, 1, 8000, 256, 3, {2, 0, 0xF9, 0x01}), chunk("data", Bytes(256))}),
         {},
         {Encoding::other, 17, false, 1, 8000, 3, 256, 505, 1, 1, 48, 256},
         "3-bit IMA ADPCM mono"},
        {"gsm",
         riff_wave({fmt_chunk(0x31, 1, 8000, 65, 0, {2, 0, 0x40, 0x01}),
                    chunk("fact", test::le32_body(320)), chunk("data", Bytes(65))}),
         {},
         {Encoding::other, 0x31, false, 1, 8000, 0, 65, 320, 320, 320, 12 + 28 + 12 + 8, 65},
         "GSM 6.10 mono"},
        {"rf64",
         rf64,
         {},
         {Encoding::pcm16, 1, false, 1, 8000, 16, 2, 1, 200, 200, 12 + 36 + 24 + 8, 400, true},
         "16-bit PCM mono"},
        {"rf64_without_ds64", no_ds64, {WavError::rf64}, {}, ""},
    };
}

class ProbeLayout : public testing::TestWithParam<Layout> {};

TEST_P(ProbeLayout, TellsWhatTheChunksState) {
    TempDir dir;
    const auto path = dir / "l.wav";
    test::write_bytes(path, GetParam().image);
    WavInfo info;
    // An expectation and not an assertion, so the fields are compared even if the status is wrong,
    // and for the refused layout too.
    EXPECT_EQ(probe_wav(info, path), GetParam().status);
    expect_info(info, GetParam().expected);
    if (GetParam().status.has_samples()) {
        EXPECT_EQ(describe(info), GetParam().description);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeLayout, testing::ValuesIn(layouts()),
                         [](const auto& p) { return std::string(p.param.what); });

// An RF64 file of IMA ADPCM whose "ds64" states sizes that count more frames
// than 64 bits hold: the count is the most a 64-bit count can state, not that
// product wrapped round, and the probe and the stream read every block the
// file holds, then report it truncated. Four blocks of 505 frames, 256 bytes
// each per channel.
TEST(ProbeCounts, FramesBeyondSixtyFourBitsReadEveryBlockPresent) {
    // Each row reaches the limit by another route: the mono row through a data size whose blocks
    // hold too many frames, the stereo row through a stated sample count that is already the
    // largest 64-bit number.
    struct Row {
        const char* what;
        std::uint16_t channels;
        std::uint64_t data_size;     // as "ds64" states it
        std::uint64_t sample_count;  // as "ds64" states it, for a "fact" of 0xFFFFFFFF
    };
    // 0x81C635BC123FE000 bytes are 0x81C635BC123FE000 / 256 blocks, whose
    // 505 frames each come to 2^64 + 224 frames.
    const Row rows[] = {
        {"mono_data_size", 1, 0x81C635BC123FE000U, 0},
        {"stereo_sample_count", 2, 4 * 512, ~std::uint64_t{0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One block: 256 bytes for mono, 512 for stereo, where each channel brings its own 4-byte
        // header.
        const std::uint16_t align = 256 * row.channels;
        Bytes blocks(4 * std::size_t{align}, 0x11);
        for (std::size_t head = 0; head < blocks.size(); head += 4) {
            // Picks out the 4-byte headers at the start of each block: offset 0 of every 256 bytes
            // for mono, offsets 0 and 4 of every 512 for stereo. The other groups of four are
            // sample codes and keep their fill.
            if (head % align < 4U * row.channels) {
                blocks[head + 2] = 0;  // each channel's step index
            }
        }
        // The RIFF size, the data size, the sample count, then no table.
        Bytes ds64;
        // Low word first, as the format stores them. Three 64-bit fields and the 32-bit table
        // length make the same 28 bytes as in the layouts above.
        for (const std::uint64_t field : {~std::uint64_t{0}, row.data_size, row.sample_count}) {
            test::append_le32(ds64, static_cast<std::uint32_t>(field));
            test::append_le32(ds64, static_cast<std::uint32_t>(field >> 32));
        }
        test::append_le32(ds64, 0);
        const Bytes format = fmt_chunk(17, row.channels, 8000, align, 4, {2, 0, 0xF9, 0x01});
        // A sample count of 0 marks the row without a "fact" chunk, whose frames must then be
        // worked out from the data size. In the other row the 0xFFFFFFFF in "fact" refers the
        // reader to the count in "ds64".
        Bytes rf64 =
            row.sample_count != 0
                ? test::riff_wave({test::chunk("ds64", ds64), format,
                                   test::chunk("fact", test::le32_body(0xFFFFFFFFU)),
                                   test::chunk("data", blocks)})
                : test::riff_wave({test::chunk("ds64", ds64), format, test::chunk("data", blocks)});
        std::copy_n("RF64", 4, rf64.begin());
        // Counted back from the end, because a "fact" chunk may or may not come first. "data" is
        // the last chunk and its size is even, so no pad byte follows and the size field is the 4
        // bytes just before the blocks.
        test::put_le32(rf64, rf64.size() - blocks.size() - 4, 0xFFFFFFFFU);
        TempDir dir;
        test::write_bytes(dir / "rf64.wav", rf64);
        // The same format and blocks in an ordinary file with true sizes, the reference for what
        // the stream should deliver.
        test::write_bytes(dir / "plain.wav",
                          test::riff_wave({format, test::chunk("data", blocks)}));

        WavInfo info;
        EXPECT_EQ(probe_wav(info, dir / "rf64.wav"), WavStatus{WavError::truncated});
        // For mono a wrapped product would give 224 here, fewer frames than the file holds, and
        // reading would stop inside the first block.
        EXPECT_EQ(info.stated_frames, ~std::uint64_t{0});
        // Four blocks of 505 frames, 2020 per channel, whatever the header claims.
        EXPECT_EQ(info.frames, 4 * 505U);
        // Reads a file to its end and returns the last status together with the samples of each
        // channel. The channel count is taken from the stream's info, so the file must be opened
        // first.
        const auto read_all = [](const std::filesystem::path& path) {
            WavStreamReader in;
            std::vector<std::vector<double>> channels;
            WavStatus status = in.open(path);
            channels.resize(in.info().channels);
            // A buffer of 1000 frames is no multiple of the 505 in a block, so reads end inside
            // blocks, and the 2020 frames need at least three calls.
            std::vector<double> left(1000);
            std::vector<double> right(1000);
            // A truncated status still has samples, so it does not end the loop by itself; the end
            // of the stream does. A status without samples stops the loop at once, which keeps a
            // failing file from being read forever.
            while (status.has_samples() && !in.at_end()) {
                std::size_t frames = 0;
                status =
                    channels.size() == 1 ? in.read(left, frames) : in.read(left, right, frames);
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    const std::vector<double>& from = c == 0 ? left : right;
                    // Only the first `frames` entries are new. Beyond them the buffer may hold
                    // samples of an earlier read, which must not be appended again.
                    channels[c].insert(channels[c].end(), from.begin(),
                                       from.begin() + static_cast<std::ptrdiff_t>(frames));
                }
            }
            return std::pair(status, channels);
        };
        const auto [status, samples] = read_all(dir / "rf64.wav");
        EXPECT_EQ(status, WavStatus{WavError::truncated});
        const auto [plain_status, plain] = read_all(dir / "plain.wav");
        ASSERT_EQ(plain_status, WavStatus{});
        // Checked before plain[0] is used, which would be out of range if no channel had been
        // read.
        ASSERT_EQ(plain.size(), row.channels);
        EXPECT_EQ(plain[0].size(), 4 * 505U);
        // Equal in every channel and sample: the impossible counts change the status, but nothing
        // in what is decoded.
        EXPECT_EQ(samples, plain);
    }
}

// Every reader against every writer's file and the files of other encodings:
// only the matching pair reads, and every other pairing is wrong_encoding with
// an empty record, while the probe tells what the file holds.
TEST(ReaderEncodingCheck, EveryReaderRefusesEveryOtherEncoding) {
    TempDir dir;
    using Read = std::function<WavStatus(const std::filesystem::path&)>;
    // Wraps a reader in the common signature. The record starts with one sample, so a refusal that
    // left it untouched would fail the check on the emptied record. The reader is captured by
    // value because the returned function outlives the call.
    auto mono = [](auto read) -> Read {
        return [read](const std::filesystem::path& p) {
            MonoSound s{1, 1, 1, {0.5}};
            const WavStatus status = read(s, p);
            EXPECT_TRUE(status.has_samples() || (s.length == 0 && s.samples.empty()));
            return status;
        };
    };
    auto stereo = [](auto read) -> Read {
        return [read](const std::filesystem::path& p) {
            StereoSound s{1, 1, 1, {0.5}, {0.5}};
            const WavStatus status = read(s, p);
            EXPECT_TRUE(status.has_samples() || (s.length == 0 && s.left.empty()));
            return status;
        };
    };
    // The names repeat those of the rows in written(), and a reader is expected to succeed only on
    // the file of the same name. Renaming one side alone would turn a valid pair into an expected
    // refusal.
    const std::vector<std::pair<std::string, Read>> readers = {
        {"pcm8_mono", mono(read_wav_pcm8_mono)},
        {"pcm8_stereo", stereo(read_wav_pcm8_stereo)},
        {"pcm16_mono", mono(read_wav_pcm16_mono)},
        {"pcm16_stereo", stereo(read_wav_pcm16_stereo)},
        {"mulaw_mono", mono(read_wav_mulaw_mono)},
        {"alaw_mono", mono(read_wav_alaw_mono)},
        {"ima_adpcm_mono", mono(read_wav_ima_adpcm_mono)},
    };
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    // The three stereo files written by encoding have no reader of the same name, so all seven
    // readers must refuse them, including the mono reader of the same encoding.
    for (const Written& w : written()) {
        files.emplace_back(w.what, dir / (std::string(w.what) + ".wav"));
        ASSERT_TRUE(w.write(files.back().second).ok());
    }
    for (const Layout& l : layouts()) {
        // Only layouts of an encoding outside the named ones are added. A layout such as
        // extensible_pcm16_mono is one the 16-bit mono reader may accept, yet its name matches no
        // reader, so the rule by names would not hold for it.
        if (l.status.has_samples() && l.expected.encoding == Encoding::other) {
            files.emplace_back(l.what, dir / (std::string(l.what) + ".wav"));
            test::write_bytes(files.back().second, l.image);
        }
    }
    // Seven readers against twelve files, ten from the writers and two from the layouts: 84 pairs,
    // of which seven match.
    for (const auto& [reader, read] : readers) {
        for (const auto& [file, path] : files) {
            const WavError want = reader == file ? WavError::none : WavError::wrong_encoding;
            EXPECT_EQ(read(path).error, want) << reader << " reading " << file;
        }
    }
}

// ------------------------------------------------------------ by encoding

// The writer by encoding writes the bytes of the per-encoding writer, and the
// reader by encoding reads every file back as the per-encoding reader does.
TEST(ByEncoding, WritesThePerEncodingBytesAndReadsThemBack) {
    TempDir dir;
    // 700 samples need two IMA blocks of 505, the second only partly used.
    const MonoSound mono{8000, 16, 700, tone(700)};
    // Both channels carry the mono sound's tone, which is what lets the decoded channels be
    // compared with the mono file below.
    const StereoSound stereo{8000, 16, 700, tone(700), tone(700)};
    struct Row {
        Encoding encoding;
        WavStatus (*write_mono)(const MonoSound&, const std::filesystem::path&);
        WavStatus (*read_mono)(MonoSound&, const std::filesystem::path&);
        // Null for an encoding that has no stereo writer of its own here; the byte comparison is
        // then left out.
        WavStatus (*write_stereo)(const StereoSound&, const std::filesystem::path&);
    };
    const Row rows[] = {
        {Encoding::pcm8, write_wav_pcm8_mono, read_wav_pcm8_mono, write_wav_pcm8_stereo},
        {Encoding::pcm16, write_wav_pcm16_mono, read_wav_pcm16_mono, write_wav_pcm16_stereo},
        {Encoding::mulaw, write_wav_mulaw_mono, read_wav_mulaw_mono, nullptr},
        {Encoding::alaw, write_wav_alaw_mono, read_wav_alaw_mono, nullptr},
        {Encoding::ima_adpcm, write_wav_ima_adpcm_mono, read_wav_ima_adpcm_mono, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(encoding_name(row.encoding));
        ASSERT_EQ(write_wav(mono, dir / "any.wav", row.encoding), WavStatus{});
        ASSERT_EQ(row.write_mono(mono, dir / "one.wav"), WavStatus{});
        EXPECT_EQ(test::read_bytes(dir / "any.wav"), test::read_bytes(dir / "one.wav"));
        // by_file is filled by the reader that finds the encoding in the file, by_name by the
        // reader made for that one encoding. Both read the same file.
        MonoSound by_file;
        MonoSound by_name;
        ASSERT_EQ(read_wav(by_file, dir / "any.wav"), WavStatus{});
        ASSERT_EQ(row.read_mono(by_name, dir / "any.wav"), WavStatus{});
        EXPECT_EQ(by_file.samples, by_name.samples);
        EXPECT_EQ(by_file.bits_per_sample, by_name.bits_per_sample);

        // From here any.wav is stereo. one.wav becomes stereo only if the row has a stereo writer
        // and otherwise keeps the mono file from above, which the last check of the loop depends
        // on.
        ASSERT_EQ(write_wav(stereo, dir / "any.wav", row.encoding), WavStatus{});
        if (row.write_stereo != nullptr) {
            ASSERT_EQ(row.write_stereo(stereo, dir / "one.wav"), WavStatus{});
            EXPECT_EQ(test::read_bytes(dir / "any.wav"), test::read_bytes(dir / "one.wav"));
        }
        // Both channels of a stereo file decode as the mono file's one channel.
        StereoSound both;
        ASSERT_EQ(read_wav(both, dir / "any.wav"), WavStatus{});
        EXPECT_EQ(both.left, by_file.samples);
        EXPECT_EQ(both.right, by_file.samples);
        // A record of the other channel count is refused and left empty.
        EXPECT_EQ(read_wav(by_file, dir / "any.wav").error, WavError::wrong_encoding);
        // The refused read has emptied by_file, so the comparisons with its samples have to come
        // before it.
        EXPECT_EQ(by_file.length, 0);
        // For the PCM rows one.wav is stereo and reads. For the others it is still mono, and a
        // stereo record must be refused.
        EXPECT_EQ(read_wav(both, dir / "one.wav").error,
                  row.write_stereo != nullptr ? WavError::none : WavError::wrong_encoding);
    }
}

TEST(ByEncoding, OtherEncodingsAreUnsupportedBothWays) {
    TempDir dir;
    for (const Layout& l : layouts()) {
        if (l.status.has_samples() && l.expected.encoding == Encoding::other) {
            SCOPED_TRACE(l.what);
            test::write_bytes(dir / "o.wav", l.image);
            MonoSound m{1, 1, 1, {0.5}};
            StereoSound s;
            // The reader by encoding answers unsupported_encoding for the very files that the
            // per-encoding readers refuse as wrong_encoding: no other reader would take them.
            EXPECT_EQ(read_wav(m, dir / "o.wav").error, WavError::unsupported_encoding);
            EXPECT_EQ(read_wav(s, dir / "o.wav").error, WavError::unsupported_encoding);
            EXPECT_TRUE(m.samples.empty());
        }
    }
    const MonoSound mono{8000, 16, 3, {0.0, 0.1, 0.2}};
    EXPECT_EQ(write_wav(mono, dir / "none.wav", Encoding::other).error,
              WavError::unsupported_encoding);
    // The writer must refuse before it opens the file, so that no empty or partial file is left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
}

TEST(EncodingNames, NameAndParseAgree) {
    for (const Encoding e :
         {Encoding::pcm8, Encoding::pcm16, Encoding::mulaw, Encoding::alaw, Encoding::ima_adpcm}) {
        EXPECT_EQ(encoding_named(encoding_name(e)), e);
    }
    // "other" is not accepted as a name, and names are case-sensitive: only the lower-case
    // spelling is found.
    EXPECT_EQ(encoding_named("other"), std::nullopt);
    EXPECT_EQ(encoding_named("PCM16"), std::nullopt);
}

// Each of the kit's encodings has its row, and the row's name and description
// are what the name functions and the probe say of a file in it.
TEST(EncodingNames, EveryKitEncodingHasItsRow) {
    TempDir dir;
    const MonoSound mono{8000, 16, 600, tone(600)};
    for (const Encoding e :
         {Encoding::pcm8, Encoding::pcm16, Encoding::mulaw, Encoding::alaw, Encoding::ima_adpcm}) {
        const EncodingKind* kind = encoding_kind(e);
        // An assertion, because the pointer is dereferenced right after it and is null for an
        // encoding without a row.
        ASSERT_NE(kind, nullptr);
        SCOPED_TRACE(kind->name);
        EXPECT_EQ(kind->encoding, e);
        EXPECT_EQ(kind->name, encoding_name(e));
        ASSERT_EQ(write_wav(mono, dir / "w.wav", e), WavStatus{});
        WavInfo info;
        ASSERT_EQ(probe_wav(info, dir / "w.wav"), WavStatus{});
        EXPECT_EQ(info.format_tag, kind->format_tag);
        // A row allows a range of bits, not one value: the 12-bit layout above, for instance, also
        // counts as 16-bit PCM.
        EXPECT_GE(info.bits_per_sample, kind->fewest_bits);
        EXPECT_LE(info.bits_per_sample, kind->most_bits);
        // The row's description leaves out the channel count, and the probe's text adds it at the
        // end, here for a mono file.
        EXPECT_EQ(describe(info), std::string(kind->description) + " mono");
    }
    // Encoding::other has no row, so callers must be ready for a null result.
    EXPECT_EQ(encoding_kind(Encoding::other), nullptr);
}

}  // namespace
}  // namespace subsynth
