// The quantisation rule: its codes for the values at and beyond full scale,
// every code decoded and quantised back, and the block quantisers against the
// scalar rule, code for code: every special value, both sides of every
// rounding edge of both widths, and a seeded spread of ordinary values, at
// every alignment and with every length of tail.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "wavio/detail/g711.hpp"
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

// Runs `block` over the hard inputs from each of four starting offsets and
// compares every code with `rule`.
template <class Code, class Block, class Rule>
void expect_block_matches_rule(Block block, Rule rule) {
    const std::vector<double> v = hard_inputs();
    for (std::size_t offset = 0; offset < 4; ++offset) {
        const std::size_t n = v.size() - offset;
        std::vector<Code> codes(n);
        block(std::span(v).subspan(offset), std::span(codes));
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(codes[i], rule(v[offset + i])) << "s = " << v[offset + i];
        }
    }
}

TEST(QuantizeBlock, SixteenBitCodesAreThoseOfTheRule) {
    expect_block_matches_rule<std::int16_t>(
        [](std::span<const double> s, std::span<std::int16_t> c) { quantize_pcm16_block(s, c); },
        quantize_pcm16);
}

TEST(QuantizeBlock, TableMappedCodesAreTheTableAtTheRulesCode) {
    // A table that tells neighbouring codes apart, so an index off by one shows.
    static std::array<std::uint8_t, 65536> table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    }
    expect_block_matches_rule<std::uint8_t>(
        [](std::span<const double> s, std::span<std::uint8_t> c) {
            g711::compress_block(s, table, c);
        },
        [](double s) { return table[static_cast<std::size_t>(quantize_pcm16(s) + 32768)]; });
}

TEST(QuantizeBlock, EightBitCodesAreThoseOfTheRule) {
    expect_block_matches_rule<std::uint8_t>(quantize_pcm8_block, quantize_pcm8);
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

TEST(QuantizeBlock, ShortBlocksWriteNothingPastTheirEnd) {
    const double s[7] = {-1.0, 0.25, 1.0, std::nan(""), 0.5, -0.5, 2.0};
    for (std::size_t n = 0; n <= 7; ++n) {
        std::vector<std::int16_t> c16(8, 0x5a5a);
        std::vector<std::uint8_t> c8(8, 0x5a);
        quantize_pcm16_block(std::span(s, n), std::span(c16));
        std::vector<std::uint8_t> mapped(8, 0x5a);
        g711::compress_block(std::span(s, n), identity_low_bytes(), std::span(mapped));
        quantize_pcm8_block(std::span(s, n), std::span(c8));
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(c16[i], i < n ? quantize_pcm16(s[i]) : 0x5a5a) << n << " " << i;
            EXPECT_EQ(c8[i], i < n ? quantize_pcm8(s[i]) : 0x5a) << n << " " << i;
            EXPECT_EQ(mapped[i], i < n ? static_cast<std::uint8_t>(quantize_pcm16(s[i])) : 0x5a)
                << n << " " << i;
        }
    }
}

}  // namespace
}  // namespace subsynth
