// IMA ADPCM files: the block layout, the coder's examples, the last block
// completed with silence, other block sizes, a lossy round trip and malformed
// files (the header and what every encoding shares is in contract_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/mono_read.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/any.hpp"
#include "wavio/detail/ima_coder.hpp"
#include "wavio/quantize.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::le16;
using test::le32;
using test::tag_at;

constexpr std::size_t header = 60;

MonoSound sound_of(std::vector<double> samples, std::int32_t rate = 44100) {
    const auto n = static_cast<std::int32_t>(samples.size());
    return {rate, 16, n, std::move(samples)};
}

// Noise over the whole range, so that every block starts from somewhere else.
std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> s(n);
    for (double& x : s) x = u(rng);
    return s;
}

class ImaAdpcm : public testing::Test {
protected:
    Bytes write(const MonoSound& sound) {
        EXPECT_EQ(write_wav_ima_adpcm_mono(sound, file), WavStatus{});
        return test::read_bytes(file);
    }
    MonoSound read(WavStatus expected = {}) {
        MonoSound sound{1, 2, 3, {4.0}};
        EXPECT_EQ(read_wav_ima_adpcm_mono(sound, file), expected);
        return sound;
    }
    test::TempDir dir;
    std::filesystem::path file = dir / "ima.wav";
};

TEST_F(ImaAdpcm, CoderStepsFromRestAsTheStandardExampleSays) {
    struct Row {
        std::int32_t q;
        std::uint8_t code;
        std::int32_t predictor, index;
    };
    for (const Row row : {Row{1000, 7, 11, 8}, Row{-1000, 15, -11, 8}, Row{0, 0, 0, 0},
                          Row{1, 1, 1, 0}, Row{-1, 9, -1, 0}}) {
        ima::Coder coder;
        EXPECT_EQ(coder.encode(row.q), row.code) << row.q;
        EXPECT_EQ(coder.predictor, row.predictor) << row.q;
        EXPECT_EQ(coder.index, row.index) << row.q;
    }
}

// The IMA quantiser and reconstruction as the standard tells them, test by
// test, to hold the coder to: every step index with every difference that two
// 16-bit values can have, and every code from predictors at and near both ends.
struct StepByStep {
    std::int32_t predictor;
    std::int32_t index;

    void decode(int code) {
        const std::int32_t step = ima::Coder::step_size[static_cast<std::size_t>(index)];
        std::int32_t delta = step / 8;
        if (code & 1) delta += step / 4;
        if (code & 2) delta += step / 2;
        if (code & 4) delta += step;
        predictor = (code & 8) ? predictor - delta : predictor + delta;
        predictor = std::max(-32768, std::min(32767, predictor));
        static constexpr int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index = std::max(0, std::min(88, index + adjust[code & 7]));
    }
    int encode(std::int32_t q) {
        std::int32_t diff = q - predictor;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        const std::int32_t step = ima::Coder::step_size[static_cast<std::size_t>(index)];
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        if (diff >= step / 2) {
            code |= 2;
            diff -= step / 2;
        }
        if (diff >= step / 4) code |= 1;
        decode(code);
        return code;
    }
};

TEST_F(ImaAdpcm, CoderMatchesTheStepByStepRuleForEveryIndexAndDifference) {
    for (std::int32_t index = 0; index <= 88; ++index) {
        for (std::int32_t diff = -65535; diff <= 65535; ++diff) {
            // The writer's chain, which carries the next step's parts from
            // its table rather than the step index.
            const std::int32_t from = diff >= 0 ? -32768 : 32767;
            ima::EncodeChain coder{from};
            coder.take(ima::step_parts[static_cast<std::size_t>(index)]);
            StepByStep rule{from, index};
            ASSERT_EQ(coder.encode(from + diff), rule.encode(from + diff)) << index << " " << diff;
            ASSERT_EQ(coder.predictor, rule.predictor) << index << " " << diff;
            ASSERT_EQ(coder.parts(), ima::step_parts[static_cast<std::size_t>(rule.index)])
                << index << " " << diff;
        }
        for (const std::int32_t from : {-32768, -32767, -30000, -1, 0, 1, 30000, 32766, 32767}) {
            for (std::uint8_t code = 0; code < 16; ++code) {
                ima::Coder coder{from, index};
                StepByStep rule{from, index};
                rule.decode(code);
                ASSERT_EQ(coder.decode(code), rule.predictor)
                    << index << " " << from << " " << int{code};
                ASSERT_EQ(coder.index, rule.index);
            }
        }
    }
}

TEST_F(ImaAdpcm, SamplesOneAndTwoShareTheFirstCodeByte) {
    // From predictor 0 at index 0, 1000 gives code 7 (predictor 11, index 8);
    // then -100 lies more than 7/4 of the step 16 below: code 15.
    const Bytes b = write(sound_of({0.0, 1000 / 32768.0, -100 / 32768.0}));
    EXPECT_EQ(b[header + 4], 0xF7) << "sample 1 in the low nibble, sample 2 in the high one";
    const MonoSound back = read();
    ASSERT_EQ(back.length, 3);
    EXPECT_EQ(back.samples[1], 11 / 32768.0);
    // 11 - (16/8 + 16/4 + 16/2 + 16) = -19.
    EXPECT_EQ(back.samples[2], -19 / 32768.0);
}

TEST_F(ImaAdpcm, BlockHeadersHoldTheFirstSampleExactlyAndTheCarriedIndex) {
    const std::vector<double> s = noise(4 * 505 + 17, 5);
    const Bytes b = write(sound_of(s));
    const MonoSound back = read();
    // Replaying the coder over the quantised samples gives the index with
    // which each block ends; the next block header must hold it.
    ima::Coder coder;
    for (std::size_t block = 0; block < 5; ++block) {
        SCOPED_TRACE(block);
        const std::size_t at = header + 256 * block;
        const std::int16_t first = quantize_pcm16(s[505 * block]);
        EXPECT_EQ(static_cast<std::int16_t>(le16(b, at)), first);
        EXPECT_EQ(b[at + 2], coder.index);
        EXPECT_EQ(b[at + 3], 0) << "reserved";
        EXPECT_EQ(back.samples[505 * block], first / 32768.0);
        coder.predictor = first;
        for (std::size_t i = 1; i < 505; ++i) {
            const std::size_t k = 505 * block + i;
            coder.encode(quantize_pcm16(k < s.size() ? s[k] : 0.0));
        }
    }
    EXPECT_GT(b[header + 256 + 2], 0) << "noise keeps the step index off the bottom";
}

TEST_F(ImaAdpcm, PredictorSaturatesAtFullScaleFromSampleTwelve) {
    std::vector<double> s(505, 1.0);
    s[0] = -1.0;
    write(sound_of(s));
    const MonoSound back = read();
    ASSERT_EQ(back.length, 505);
    EXPECT_EQ(back.samples[0], -1.0);
    for (std::size_t i = 1; i < 12; ++i) {
        EXPECT_LT(back.samples[i - 1], back.samples[i]) << i;
        EXPECT_LT(back.samples[i], 32767 / 32768.0) << i;
    }
    for (std::size_t i = 12; i < 505; ++i) {
        ASSERT_EQ(back.samples[i], 32767 / 32768.0) << i;
    }
}

TEST_F(ImaAdpcm, SilenceCodesToZeroBytes) {
    const Bytes b = write(sound_of(std::vector<double>(1200, 0.0)));
    ASSERT_EQ(b.size(), header + 3 * 256);
    EXPECT_EQ(Bytes(b.begin() + header, b.end()), Bytes(3 * 256, 0));
    EXPECT_EQ(read().samples, std::vector<double>(1200, 0.0));
}

TEST_F(ImaAdpcm, RoundTripOfAToneStaysWithinTheMargin) {
    // Two partials, 0.6 of full scale at most. The coder starts from its
    // smallest step and needs some sixteen samples to catch the tone's slope;
    // from there no sample is more than 0.02 of full scale away, and over the
    // whole second the signal stands more than 35 dB above the error.
    std::vector<double> s(44100);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        s[i] = 0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
               0.2 * std::sin(2 * std::numbers::pi * 1230 * t);
    }
    write(sound_of(s));
    const MonoSound back = read();
    ASSERT_EQ(back.samples.size(), s.size());
    double signal = 0, error = 0, worst = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double e = back.samples[i] - s[i];
        signal += s[i] * s[i];
        error += e * e;
        if (i >= 16) worst = std::max(worst, std::abs(e));
    }
    EXPECT_GT(10 * std::log10(signal / error), 35.0);
    EXPECT_LT(worst, 0.02);
}

// Files with other block layouts, built from the blocks of the writer's own
// file of `samples`, and malformed files.
struct Layout {
    std::string what;
    Bytes file;
    WavError error;
    std::vector<double> samples;  // expected
};

void PrintTo(const Layout& row, std::ostream* os) { *os << row.what; }

// A file whose blocks are the writer's 256-byte `blocks`, each followed by
// `spare` bytes of 0xEE, stated as `align` bytes of `per_block` samples.
Bytes reblocked(const Bytes& blocks, std::size_t spare, std::uint16_t align,
                std::uint16_t per_block, std::optional<std::uint32_t> fact,
                long long data_size = -1) {
    using namespace test;
    Bytes data;
    for (std::size_t at = 0; at < blocks.size(); at += 256) {
        data.insert(
            data.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at),
            blocks.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, blocks.size())));
        data.insert(data.end(), spare, 0xEE);
    }
    Bytes extra;
    append_le16(extra, 2);
    append_le16(extra, per_block);
    const Bytes fmt = chunk("fmt ", format_body(17, 44100, 22355, align, 4, extra));
    if (!fact) {
        return riff_wave({fmt, chunk("data", data, data_size)});
    }
    return riff_wave({fmt, chunk("fact", le32_body(*fact)), chunk("data", data, data_size)});
}

std::vector<Layout> layouts() {
    // Three blocks of the writer's own, and what it reads back from them.
    test::TempDir dir;
    const MonoSound original = sound_of(noise(3 * 505, 11));
    EXPECT_EQ(write_wav_ima_adpcm_mono(original, dir / "ima.wav"), WavStatus{});
    const Bytes file = test::read_bytes(dir / "ima.wav");
    const Bytes blocks(file.begin() + header, file.end());
    MonoSound decoded;
    EXPECT_EQ(read_wav_ima_adpcm_mono(decoded, dir / "ima.wav"), WavStatus{});
    const std::vector<double>& d = decoded.samples;
    // The first `n` samples of each block.
    const auto firsts = [&](std::size_t n) {
        std::vector<double> s;
        for (std::size_t b = 0; b < 3; ++b)
            s.insert(s.end(), d.begin() + 505 * b, d.begin() + 505 * b + n);
        return s;
    };
    const auto head = [&](std::size_t n) { return std::vector<double>(d.begin(), d.begin() + n); };
    const auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b = blocks;
        b.at(at) = v;
        return b;
    };
    const std::vector<double> none;
    return {
        {"WiderBlocksAreSkippedToTheirEnd", reblocked(blocks, 44, 300, 505, 1515), WavError::none,
         d},
        {"FewerSamplesPerBlockLeaveTheRestUnread", reblocked(blocks, 0, 256, 101, 303),
         WavError::none, firsts(101)},
        {"EvenSamplesPerBlock", reblocked(blocks, 0, 256, 504, 1512), WavError::none, firsts(504)},
        {"OneSamplePerBlock", reblocked(blocks, 0, 256, 1, 3), WavError::none, firsts(1)},
        {"NoFactCountsWhatTheBlocksHold", reblocked(blocks, 0, 256, 505, std::nullopt),
         WavError::none, d},
        {"FactBelowTheBlocksStopsThere", reblocked(blocks, 0, 256, 505, 600), WavError::none,
         head(600)},
        {"FactZero", reblocked(blocks, 0, 256, 505, 0), WavError::none, none},
        {"FactBeyondTheBlocksIsCut", reblocked(blocks, 0, 256, 505, 5000), WavError::truncated, d},
        {"PartialLastBlockIsNotDecoded", reblocked(blocks, 0, 256, 505, 1515, 700),
         WavError::truncated, head(1010)},
        {"DataBeyondTheFileIsCut",
         reblocked(Bytes(blocks.begin(), blocks.end() - 56), 0, 256, 505, 1515, 768),
         WavError::truncated, head(1010)},
        {"StepIndex89", reblocked(with(256 + 2, 89), 0, 256, 505, 1515), WavError::bad_step_index,
         none},
        {"StepIndex255", reblocked(with(2, 255), 0, 256, 505, 1515), WavError::bad_step_index,
         none},
        {"StepIndex88", reblocked(with(2, 88), 0, 256, 505, 1, 256), WavError::none, head(1)},
        {"StepIndexBeyondTheCountIsNotRead", reblocked(with(512 + 2, 200), 0, 256, 505, 1010),
         WavError::none, head(1010)},
        {"BlockAlignZero", reblocked(blocks, 0, 0, 505, 1515), WavError::bad_block_layout, none},
        {"BlockAlignNegative", reblocked(blocks, 0, 0x8000, 505, 1515), WavError::bad_block_layout,
         none},
        {"SamplesPerBlockZero", reblocked(blocks, 0, 256, 0, 1515), WavError::bad_block_layout,
         none},
        {"SamplesPerBlockNegative", reblocked(blocks, 0, 256, 0xFFFF, 1515),
         WavError::bad_block_layout, none},
        {"SamplesPerBlockBeyondTheBlock", reblocked(blocks, 0, 256, 507, 1515),
         WavError::bad_block_layout, none},
        {"BlockAlignBelowItsSamples", reblocked(blocks, 0, 255, 505, 1515),
         WavError::bad_block_layout, none},
        {"FormatWithoutSamplesPerBlock",
         test::riff_wave({test::chunk("fmt ", test::format_body(17, 44100, 22355, 256, 4)),
                          test::chunk("data", blocks)}),
         WavError::format_too_short, none},
    };
}

// The step-by-step rule over the first `frames` frames of a file's blocks,
// laid out as the writer lays them: each channel's header of four bytes, then
// its codes in words of four bytes, the channels' words in turn, the earlier
// code of a byte in its low nibble.
std::vector<std::vector<double>> replayed(const Bytes& blocks, std::size_t channels,
                                          std::size_t align, std::size_t per_block,
                                          std::size_t frames) {
    std::vector<std::vector<double>> out(channels);
    std::vector<StepByStep> rule(channels, StepByStep{0, 0});
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = f / per_block * align;
        const std::size_t k = f % per_block - 1;  // the code's place; wraps at a block's start
        for (std::size_t c = 0; c < channels; ++c) {
            if (f % per_block == 0) {
                rule[c] = {static_cast<std::int16_t>(le16(blocks, at + 4 * c)),
                           blocks[at + 4 * c + 2]};
            } else {
                const std::uint8_t byte =
                    blocks[at + 4 * channels + (k / 8 * channels + c) * 4 + k % 8 / 2];
                rule[c].decode(k % 2 == 0 ? byte & 15 : byte >> 4);
            }
            out[c].push_back(rule[c].predictor / 32768.0);
        }
    }
    return out;
}

// The blocks the writer must produce from `channels` (of one length): the
// step-by-step rule over the quantised values, the step index carried from
// block to block, the last block completed with silence, laid out as
// replayed() reads them.
Bytes rule_blocks(const std::vector<std::vector<double>>& channels) {
    const std::size_t n = channels.size();
    const std::size_t frames = channels[0].size();
    const std::size_t blocks = (frames + 504) / 505;
    Bytes data(blocks * 256 * n, 0);
    for (std::size_t c = 0; c < n; ++c) {
        StepByStep rule{0, 0};
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto value = [&](std::size_t i) {
                const std::size_t f = 505 * b + i;
                return quantize_pcm16(f < frames ? channels[c][f] : 0.0);
            };
            const std::size_t at = 256 * n * b;
            test::put_le16(data, at + 4 * c, static_cast<std::uint16_t>(value(0)));
            data[at + 4 * c + 2] = static_cast<std::uint8_t>(rule.index);
            rule.predictor = value(0);
            for (std::size_t k = 0; k < 504; ++k) {
                const int code = rule.encode(value(k + 1));
                data[at + 4 * n + (k / 8 * n + c) * 4 + k % 8 / 2] |=
                    static_cast<std::uint8_t>(k % 2 == 0 ? code : code << 4);
            }
        }
    }
    return data;
}

TEST_F(ImaAdpcm, WrittenBlocksHoldTheRulesCodesInBothLayouts) {
    const std::int32_t frames = 10 * 505 - 3;
    const std::vector<double> left = noise(frames, 37);
    const std::vector<double> right = noise(frames, 41);
    const Bytes mono = write(sound_of(left));
    EXPECT_EQ(Bytes(mono.begin() + header, mono.end()), rule_blocks({left}));
    ASSERT_EQ(write_wav(StereoSound{44100, 16, frames, left, right}, file, Encoding::ima_adpcm),
              WavStatus{});
    const Bytes stereo = test::read_bytes(file);
    ASSERT_EQ(tag_at(stereo, header - 8), "data");
    EXPECT_EQ(Bytes(stereo.begin() + header, stereo.end()), rule_blocks({left, right}));
}

TEST_F(ImaAdpcm, LongFilesOfEveryLayoutDecodeAsTheRuleReadsTheirBytes) {
    // Ten blocks, the last taken in part: the reader decodes blocks side by
    // side, then one alone, then the part; samples per block odd and even.
    const Bytes mono = write(sound_of(noise(10 * 505, 23)));
    const Bytes blocks(mono.begin() + header, mono.end());
    for (const std::uint16_t per_block : {505, 504, 101, 2}) {
        SCOPED_TRACE(per_block);
        const std::size_t frames = 10 * std::size_t{per_block} - 1;
        test::write_bytes(file, reblocked(blocks, 0, 256, per_block, frames));
        EXPECT_EQ(read().samples, replayed(blocks, 1, 256, per_block, frames)[0]);
    }
    const std::int32_t frames = 10 * 505 - 3;
    const StereoSound stereo{44100, 16, frames, noise(frames, 29), noise(frames, 31)};
    ASSERT_EQ(write_wav(stereo, file, Encoding::ima_adpcm), WavStatus{});
    const Bytes b = test::read_bytes(file);
    ASSERT_EQ(tag_at(b, header - 8), "data");
    StereoSound back;
    ASSERT_EQ(read_wav(back, file), WavStatus{});
    const auto expected = replayed(Bytes(b.begin() + header, b.end()), 2, 512, 505, frames);
    EXPECT_EQ(back.left, expected[0]);
    EXPECT_EQ(back.right, expected[1]);
}

class ImaAdpcmLayout : public testing::TestWithParam<Layout> {};

TEST_P(ImaAdpcmLayout, ReadsWhatTheBlocksHoldOrRefusesTheFile) {
    const Layout& row = GetParam();
    test::expect_mono_read(read_wav_ima_adpcm_mono, row.file, row.error, row.samples, 44100);
}

INSTANTIATE_TEST_SUITE_P(Files, ImaAdpcmLayout, testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace subsynth
