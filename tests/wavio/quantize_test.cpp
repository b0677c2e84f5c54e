// The quantisation rule: its codes for the values at and beyond full scale,
// every code decoded and quantised back, and the block quantisers and PCM
// frame encoders against the scalar rule, code for code, through every kernel
// this processor runs: every special value, both sides of every rounding edge
// of both widths, and a seeded spread of ordinary values, at every alignment
// and with every length of tail.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "wavio/detail/bytes.hpp"
#include "wavio/detail/g711.hpp"
#include "wavio/detail/quantize_kernel.hpp"
#include "wavio/quantize.hpp"

namespace subsynth {
namespace {

// The scalar rule, case by case in both widths.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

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

std::vector<double> hard_inputs() {
    using limits = std::numeric_limits<double>;
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             limits::infinity(),
                             -limits::infinity(),
                             limits::quiet_NaN(),
                             -limits::quiet_NaN(),
                             limits::signaling_NaN(),
                             limits::denorm_min(),
                             -limits::denorm_min(),
                             limits::max(),
                             -limits::max(),
                             limits::min(),
                             -limits::min(),
                             1.5,
                             -1.5};
    const auto around = [&](double s) {
        v.push_back(std::nextafter(s, -limits::infinity()));
        v.push_back(s);
        v.push_back(std::nextafter(s, limits::infinity()));
    };
    // The edges where rounding moves from one code to the next: x = k + 0.5.
    for (int k = -32768; k <= 32768; ++k) {
        around((k - 0.5) / 32768.0);
    }
    for (int k = -128; k <= 128; ++k) {
        around((k - 0.5) / 128.0);
    }
    around(1.0);
    around(-1.0);
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> spread(-1.25, 1.25);
    for (int i = 0; i < 100000; ++i) {
        v.push_back(spread(rng));
    }
    return v;
}

using detail::QuantizeKernel;

const char* name_of(QuantizeKernel kernel) {
    switch (kernel) {
    case QuantizeKernel::scalar: return "scalar";
    case QuantizeKernel::sse2: return "SSE2";
    case QuantizeKernel::avx2: return "AVX2";
    }
    return "?";
}

// Runs `block` through every kernel over the hard inputs from each of four
// starting offsets and compares every code with `rule`.
template <class Code, class Block, class Rule>
void expect_block_matches_rule(Block block, Rule rule) {
    const std::vector<double> v = hard_inputs();
    for (const QuantizeKernel kernel : detail::runnable_kernels()) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const std::size_t n = v.size() - offset;
            std::vector<Code> codes(n);
            block(std::span(v).subspan(offset), std::span(codes), kernel);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(codes[i], rule(v[offset + i]))
                    << name_of(kernel) << ", s = " << v[offset + i];
            }
        }
    }
}

TEST(QuantizeBlock, SixteenBitCodesAreThoseOfTheRule) {
    expect_block_matches_rule<std::int16_t>(
        [](std::span<const double> s, std::span<std::int16_t> c, QuantizeKernel k) {
            detail::quantize_pcm16_block(s, c, k);
        },
        quantize_pcm16);
}

TEST(QuantizeBlock, TableMappedCodesAreTheTableAtTheRulesCode) {
    // A table that tells neighbouring codes apart, so an index off by one shows.
    static std::array<std::uint8_t, 65536> table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    }
    expect_block_matches_rule<std::uint8_t>(
        [](std::span<const double> s, std::span<std::uint8_t> c, QuantizeKernel k) {
            g711::compress_block(s, table, c, k);
        },
        [](double s) { return table[static_cast<std::size_t>(quantize_pcm16(s) + 32768)]; });
}

TEST(QuantizeBlock, EightBitCodesAreThoseOfTheRule) {
    expect_block_matches_rule<std::uint8_t>(
        [](std::span<const double> s, std::span<std::uint8_t> c, QuantizeKernel k) {
            detail::quantize_pcm8_block(s, c, k);
        },
        quantize_pcm8);
}

// The data bytes of PCM frames, one or two channels of either width, through
// every kernel: each byte is the rule's code (16-bit codes low byte first) of
// its channel's sample. The right channel runs over the inputs backwards, so
// that the two channels of a frame differ.
TEST(QuantizeBlock, FrameBytesAreTheRulesCodesInFrameOrder) {
    const std::vector<double> v = hard_inputs();
    const std::vector<double> backwards(v.rbegin(), v.rend());
    using Encode =
        bool (*)(std::span<const std::span<const double>>, std::span<std::uint8_t>, QuantizeKernel);
    struct Layout {
        std::size_t width;
        Encode encode;
    };
    const Layout layouts[] = {{1, detail::encode_pcm8_frames}, {2, detail::encode_pcm16_frames}};
    const auto code_bytes = [](std::size_t width, double s) {
        return width == 1 ? std::uint32_t{quantize_pcm8(s)}
                          : std::uint32_t{static_cast<std::uint16_t>(quantize_pcm16(s))};
    };
    for (const QuantizeKernel kernel : detail::runnable_kernels()) {
        for (const Layout& layout : layouts) {
            for (std::size_t channels = 1; channels <= 2; ++channels) {
                for (std::size_t offset = 0; offset < 4; ++offset) {
                    const std::span<const double> views[2] = {std::span(v).subspan(offset),
                                                              std::span(backwards).subspan(offset)};
                    const std::size_t n = views[0].size();
                    const std::size_t frame = layout.width * channels;
                    std::vector<std::uint8_t> out(n * frame);
                    layout.encode(std::span(views, channels), out, kernel);
                    for (std::size_t i = 0; i < n * channels; ++i) {
                        const double s = views[i % channels][i / channels];
                        const std::uint32_t code = code_bytes(layout.width, s);
                        const std::uint8_t* p = out.data() + i * layout.width;
                        ASSERT_EQ(layout.width == 1 ? p[0] : riff::get_u16(p), code)
                            << name_of(kernel) << ", " << layout.width << " bytes, " << channels
                            << " channels, s = " << s;
                    }
                }
            }
        }
    }
}

// The low byte of each 16-bit code.
const std::array<std::uint8_t, 65536>& identity_low_bytes() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i - 32768);
        return t;
    }();
    return table;
}

// Every length up to two groups of the vector kernels and a tail: the codes
// of the samples given, and nothing past them. The frame encoders take a
// whole stereo input and an output that ends in part of a frame, which stays
// unwritten.
TEST(QuantizeBlock, ShortBlocksWriteNothingPastTheirEnd) {
    constexpr std::size_t most = 2 * 16 + 7;
    std::array<double, most> s{};
    for (std::size_t i = 0; i < most; ++i) {
        const double row[7] = {-1.0, 0.25, 1.0, std::nan(""), 0.5, -0.5, 2.0};
        s[i] = row[i % 7] * (1.0 - 0x1p-10 * static_cast<double>(i));
    }
    const std::span<const double> stereo[2] = {s, s};
    for (const QuantizeKernel kernel : detail::runnable_kernels()) {
        for (std::size_t n = 0; n <= most; ++n) {
            const std::span<const double> samples(s.data(), n);
            std::vector<std::int16_t> c16(most + 1, 0x5a5a);
            std::vector<std::uint8_t> c8(most + 1, 0x5a);
            std::vector<std::uint8_t> mapped(most + 1, 0x5a);
            std::vector<std::uint8_t> frames16(4 * (most + 1), 0x5a);
            std::vector<std::uint8_t> frames8(2 * (most + 1), 0x5a);
            detail::quantize_pcm16_block(samples, c16, kernel);
            detail::quantize_pcm8_block(samples, c8, kernel);
            g711::compress_block(samples, identity_low_bytes(), mapped, kernel);
            detail::encode_pcm16_frames(stereo, std::span(frames16).first(4 * n + 3), kernel);
            detail::encode_pcm8_frames(stereo, std::span(frames8).first(2 * n + 1), kernel);
            for (std::size_t i = 0; i <= most; ++i) {
                const bool given = i < n;
                const std::string where = std::string(name_of(kernel)) + " " + std::to_string(n) +
                                          " " + std::to_string(i);
                const auto code16 = given ? quantize_pcm16(s[i]) : 0x5a5a;
                const auto code8 = given ? quantize_pcm8(s[i]) : 0x5a;
                EXPECT_EQ(c16[i], code16) << where;
                EXPECT_EQ(c8[i], code8) << where;
                EXPECT_EQ(mapped[i], given ? static_cast<std::uint8_t>(code16) : 0x5a) << where;
                for (std::size_t c = 0; c < 2; ++c) {
                    EXPECT_EQ(riff::get_u16(frames16.data() + 4 * i + 2 * c),
                              static_cast<std::uint16_t>(code16))
                        << where;
                    EXPECT_EQ(frames8[2 * i + c], code8) << where;
                }
            }
        }
    }
}

// The encoders tell the writers whether every sample was finite, through
// every kernel, wherever a NaN or an infinity lies in the groups or in the
// tail after them, in either channel; the largest doubles are finite.
TEST(QuantizeBlock, EveryEncoderTellsWhetherEverySampleWasFinite) {
    const std::vector<double> fine = {0.0, -1.0, 1e300, 0.25, -std::numeric_limits<double>::max()};
    const auto all_finite = [](std::span<const double> left, std::span<const double> right,
                               QuantizeKernel kernel) {
        const std::size_t n = left.size();
        std::vector<std::int16_t> c16(n);
        std::vector<std::uint8_t> c8(n);
        std::vector<std::uint8_t> mapped(n);
        std::vector<std::uint8_t> frames16(4 * n);
        std::vector<std::uint8_t> frames8(2 * n);
        const std::array<std::span<const double>, 2> stereo{left, right};
        const std::array<bool, 6> told = {
            detail::quantize_pcm16_block(left, c16, kernel),
            detail::quantize_pcm8_block(left, c8, kernel),
            g711::compress_block(left, identity_low_bytes(), mapped, kernel),
            detail::encode_pcm16_frames(std::span(stereo).first(1),
                                        std::span(frames16).first(2 * n), kernel),
            detail::encode_pcm16_frames(stereo, frames16, kernel) ==
                detail::encode_pcm8_frames(stereo, frames8, kernel),
            detail::encode_pcm8_frames(stereo, frames8, kernel)};
        // Every mono answer agrees; the stereo ones look at both channels.
        for (std::size_t k = 1; k < 4; ++k) {
            EXPECT_EQ(told[k], told[0]);
        }
        EXPECT_TRUE(told[4]);
        return std::pair(told[0], told[5]);
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const QuantizeKernel kernel : detail::runnable_kernels()) {
        for (const std::size_t length :
             {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{47}, std::size_t{100}}) {
            std::vector<double> v(length);
            for (std::size_t i = 0; i < length; ++i) {
                v[i] = fine[i % fine.size()];
            }
            const std::string where =
                std::string(name_of(kernel)) + " length " + std::to_string(length);
            EXPECT_EQ(all_finite(v, v, kernel), std::pair(true, true)) << where;
            for (const double bad : {nan, inf, -inf}) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::vector<double> w = v;
                    w[at] = bad;
                    EXPECT_EQ(all_finite(w, v, kernel), std::pair(false, false))
                        << where << " " << bad << " at " << at;
                    EXPECT_EQ(all_finite(v, w, kernel), std::pair(true, false))
                        << where << " " << bad << " at " << at << " on the right";
                }
            }
        }
    }
}

}  // namespace
}  // namespace subsynth
