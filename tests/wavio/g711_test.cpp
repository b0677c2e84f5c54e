// G.711 mu-law and A-law files: every code of both laws, every 16-bit value,
// the edge values, other layouts and malformed files (what every encoding
// shares is in contract_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/mono_read.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wave_image.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::le16;
using test::le32;
using test::tag_at;

// The G.711 expansions in their own terms: mu-law on the 14-bit scale with the
// bias 33, A-law on the 13-bit scale, both then scaled to 16 bits.
int mulaw_expansion(std::uint8_t code) {
    // Mu-law codes are stored with all bits inverted, so undoing that comes first. Code 0xFF
    // becomes 0, the positive zero, and 0x7F becomes 0x80, which also expands to 0 because an int
    // has no minus zero.
    const int u = 0xFF ^ code;
    const int e = (u >> 4) & 7;
    const int m = u & 15;
    // The 4 takes the 14-bit scale to 16 bits. For code 0x80, e is 7 and m is 15: (63 << 7) - 33 =
    // 8031, and 4 * 8031 = 32124, the largest magnitude mu-law can give.
    const int magnitude = 4 * (((2 * m + 33) << e) - 33);
    return (u & 0x80) != 0 ? -magnitude : magnitude;
}
int alaw_expansion(std::uint8_t code) {
    // Inverts the alternate bits and the sign bit together, so that here, as in mu-law, a set bit
    // 7 means negative.
    const int u = code ^ 0xD5;
    const int e = (u >> 4) & 7;
    const int m = u & 15;
    // Segments 0 and 1 share a step of 16, hence the separate case: segment 0 runs 8, 24, up to
    // 248, and segment 1 goes on from 264. No code gives 0; the nearest are 8 and -8.
    const int magnitude = 8 * (e == 0 ? 2 * m + 1 : (2 * m + 33) << (e - 1));
    return (u & 0x80) != 0 ? -magnitude : magnitude;
}

// The encoders with the segment found from the bit width instead of a search.
std::uint8_t mulaw_code(int v) {
    const int sign = v < 0 ? 0x80 : 0;
    // The bias is 33 on the 16-bit scale, 4 * 33 = 132. It makes the bit width at least 8, so the
    // segment cannot be negative. The clip holds the width to 15: -32768 would otherwise reach
    // 32900, and segment 8 would spill into the sign bit.
    const int m = std::min(std::abs(v) + 132, 32767);
    const int segment = static_cast<int>(std::bit_width(static_cast<unsigned>(m))) - 8;
    // For v = 16384, m is 16516, 15 bits wide, so the segment is 7. Shifting by 10 leaves 16,
    // whose low four bits are 0, and 0xFF ^ 0x70 gives 0x8F. The mask drops the leading one, which
    // the segment already implies.
    return static_cast<std::uint8_t>(0xFF ^ ((segment << 4) | sign | ((m >> (segment + 3)) & 15)));
}
std::uint8_t alaw_code(int v) {
    const int sign = v < 0 ? 0x80 : 0;
    const int m = std::min(std::abs(v), 32767);
    // With no bias, magnitudes below 256 are at most 8 bits wide and all fall in segment 0; the
    // outer max stops small ones from going negative.
    const int segment = std::max(0, static_cast<int>(std::bit_width(static_cast<unsigned>(m))) - 8);
    // Segment 0 uses the shift of segment 1, as both have the same step. For v = -16 the shift is
    // 4 and the mantissa 1, so 0xD5 ^ 0x81 gives 0x54.
    const int shift = std::max(segment, 1) + 3;
    return static_cast<std::uint8_t>(0xD5 ^ ((segment << 4) | sign | ((m >> shift) & 15)));
}

// Pairs the library's reader and writer for one law with the reference functions above, so one
// test body can hold either law to its own arithmetic.
struct Law {
    std::string name;
    WavStatus (*read)(MonoSound&, const std::filesystem::path&);
    WavStatus (*write)(const MonoSound&, const std::filesystem::path&);
    std::uint16_t format_tag;
    int (*expansion)(std::uint8_t);
    std::uint8_t (*code)(int);
};

// GoogleTest finds this overload by argument type and prints the name instead of the object's raw
// bytes.
void PrintTo(const Law& law, std::ostream* os) { *os << law.name; }

// The edge rows keep pointers to these two objects, so they need to outlive the tests, which
// namespace scope ensures.
const Law mulaw{"mulaw", read_wav_mulaw_mono, write_wav_mulaw_mono, 7, mulaw_expansion, mulaw_code};
const Law alaw{"alaw", read_wav_alaw_mono, write_wav_alaw_mono, 6, alaw_expansion, alaw_code};

// The canonical 58-byte layout around `codes`, as an independent image.
Bytes canonical(const Law& law, const Bytes& codes, std::uint32_t fact) {
    using namespace test;
    // The codes start at byte 58: 12 for the RIFF header, 26 for a format chunk with an 18-byte
    // body, 12 for fact and 8 for the data header. One byte per mono sample makes the byte rate
    // equal the sample rate.
    return riff_wave({chunk("fmt ", format_body(law.format_tag, 8000, 8000, 1, 8, {0, 0})),
                      chunk("fact", le32_body(fact)), chunk("data", codes)});
}

// Each code stands at its own index, so sample c read back belongs to code c.
Bytes all_codes() {
    Bytes codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<std::uint8_t>(c);
    return codes;
}

// A sound holding every 16-bit value v as v / 32768, which quantises back to v.
MonoSound every_value() {
    MonoSound sound{8000, 16, 65536, std::vector<double>(65536)};
    for (int v = -32768; v < 32768; ++v) sound.samples[v + 32768] = v / 32768.0;
    return sound;
}

class G711 : public testing::TestWithParam<Law> {
protected:
    // Must stay declared before `file`, whose initialiser uses it; members are initialised in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path file = dir / "g711.wav";
};

TEST_P(G711, EveryCodeReadsAsTheG711Expansion) {
    const Law& law = GetParam();
    test::write_bytes(file, canonical(law, all_codes(), 256));
    MonoSound sound;
    ASSERT_EQ(law.read(sound, file), WavStatus{});
    EXPECT_EQ(sound.sample_rate, 8000);
    EXPECT_EQ(sound.bits_per_sample, 16) << "the file says 8";
    // The size checks are fatal because the loop below indexes 256 samples.
    ASSERT_EQ(sound.length, 256);
    ASSERT_EQ(sound.samples.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        // Exact comparison is sound: a 16-bit integer divided by a power of two has no rounding in
        // a double.
        EXPECT_EQ(sound.samples[c], law.expansion(static_cast<std::uint8_t>(c)) / 32768.0) << c;
    }
}

TEST_P(G711, EveryQuantisedValueIsCodedBySegmentAndMantissa) {
    const Law& law = GetParam();
    ASSERT_EQ(law.write(every_value(), file), WavStatus{});
    const Bytes b = test::read_bytes(file);
    ASSERT_EQ(b.size(), 58u + 65536u);
    for (int v = -32768; v < 32768; ++v) {
        // The value -32768 is at byte 58 and 0 at byte 32826. A fatal check stops at the first
        // mismatch instead of reporting thousands.
        ASSERT_EQ(b[58 + v + 32768], law.code(v)) << "v = " << v;
    }
    // Plain negation: v and -v differ in bit 7 alone.
    for (int v = 1; v < 32768; ++v) {
        // Starts at 1 because 0 has no partner, and leaves out -32768, which has no positive
        // counterpart in 16 bits.
        ASSERT_EQ(b[58 + 32768 - v], b[58 + 32768 + v] ^ 0x80) << "v = " << v;
    }
}

TEST_P(G711, DecodingThenEncodingKeepsEveryCodeButNegativeZero) {
    const Law& law = GetParam();
    test::write_bytes(file, canonical(law, all_codes(), 256));
    MonoSound sound;
    ASSERT_EQ(law.read(sound, file), WavStatus{});
    ASSERT_EQ(law.write(sound, dir / "again.wav"), WavStatus{});
    const Bytes again = test::read_bytes(dir / "again.wav");
    ASSERT_EQ(again.size(), 58u + 256u);
    for (int c = 0; c < 256; ++c) {
        // Mu-law has two codes for zero, and the writer sees only the value 0, which it codes as
        // 0xFF. A-law keeps all 256, since its smallest values, 8 and -8, are distinct.
        const int expected = (law.format_tag == 7 && c == 0x7F) ? 0xFF : c;
        EXPECT_EQ(again[58 + c], expected) << "code " << c;
    }
}

// Each row names its own law, so one suite covers both. `code` is the byte expected in the file,
// and `read_back` the coarser value it expands to.
struct EdgeCase {
    std::string what;
    const Law* law;
    double sample;
    std::uint8_t code;
    int read_back;  // the 16-bit value read back
};

void PrintTo(const EdgeCase& row, std::ostream* os) { *os << row.what; }

class G711Edge : public testing::TestWithParam<EdgeCase> {};

TEST_P(G711Edge, WritesTheCodeAndReadsItBack) {
    const EdgeCase& row = GetParam();
    test::TempDir dir;
    const MonoSound sound{8000, 16, 1, {row.sample}};
    ASSERT_EQ(row.law->write(sound, dir / "edge.wav"), WavStatus{});
    const Bytes b = test::read_bytes(dir / "edge.wav");
    // 58 bytes of headers, one code, and the pad byte that RIFF adds after a chunk of odd length.
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(b[58], row.code);
    MonoSound back;
    ASSERT_EQ(row.law->read(back, dir / "edge.wav"), WavStatus{});
    ASSERT_EQ(back.samples.size(), 1u);
    EXPECT_EQ(back.samples[0], row.read_back / 32768.0);
}

// The largest doubles overflow the quantiser's (s + 1) * 32768 to an
// infinity, which is clipped as any value beyond full scale.
constexpr double largest = std::numeric_limits<double>::max();

// The mu-law rows near zero straddle a step: 3 + 132 = 135 still shifts down to mantissa 0, while
// 4 + 132 = 136 gives mantissa 1, read back as -8. In A-law the same border lies between 15 and
// 16.
INSTANTIATE_TEST_SUITE_P(
    Values, G711Edge,
    testing::Values(EdgeCase{"MulawSilence", &mulaw, 0.0, 0xFF, 0},
                    EdgeCase{"MulawFullScale", &mulaw, 1.0, 0x80, 32124},
                    EdgeCase{"MulawBeyondFullScale", &mulaw, 3.0, 0x80, 32124},
                    EdgeCase{"MulawMinusFullScale", &mulaw, -1.0, 0x00, -32124},
                    EdgeCase{"MulawBelowMinusFullScale", &mulaw, -3.0, 0x00, -32124},
                    EdgeCase{"MulawLargestDouble", &mulaw, largest, 0x80, 32124},
                    EdgeCase{"MulawHalf", &mulaw, 0.5, 0x8F, 16764},
                    EdgeCase{"MulawMinusOneIsNegativeZero", &mulaw, -1 / 32768.0, 0x7F, 0},
                    EdgeCase{"MulawMinusThreeIsNegativeZero", &mulaw, -3 / 32768.0, 0x7F, 0},
                    EdgeCase{"MulawMinusFourLeavesZero", &mulaw, -4 / 32768.0, 0x7E, -8},
                    EdgeCase{"AlawSilence", &alaw, 0.0, 0xD5, 8},
                    EdgeCase{"AlawFullScale", &alaw, 1.0, 0xAA, 32256},
                    EdgeCase{"AlawBeyondFullScale", &alaw, 3.0, 0xAA, 32256},
                    EdgeCase{"AlawMinusFullScale", &alaw, -1.0, 0x2A, -32256},
                    EdgeCase{"AlawLowestDouble", &alaw, -largest, 0x2A, -32256},
                    EdgeCase{"AlawHalf", &alaw, 0.5, 0xA5, 16896},
                    EdgeCase{"AlawMinusOne", &alaw, -1 / 32768.0, 0x55, -8},
                    EdgeCase{"AlawMinusFifteen", &alaw, -15 / 32768.0, 0x55, -8},
                    EdgeCase{"AlawMinusSixteen", &alaw, -16 / 32768.0, 0x54, -24}),
    [](const auto& info) { return info.param.what; });

// Files in layouts other than the writers' own, and files that state more
// than they hold. `samples` are the 16-bit values expected.
struct Layout {
    // Also serves as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string what;
    Bytes file;
    WavError error;
    std::vector<int> samples;
};

std::vector<Layout> layouts() {
    using namespace test;
    // The 18-byte body ends with an extension size of zero; the 16-byte one below lacks that
    // field, and both are expected to be accepted.
    const Bytes fmt18 = chunk("fmt ", format_body(7, 8000, 8000, 1, 8, {0, 0}));
    const Bytes fmt16 = chunk("fmt ", format_body(7, 8000, 8000, 1, 8));
    const Bytes codes = {0xFF, 0x80, 0x00};  // 0, 32124, -32124
    // The body has an odd length of five, so the next chunk is found only by a reader that also
    // steps over the pad byte. Placed after the data, this chunk also shows that an excessive fact
    // count does not turn its bytes into samples.
    const Bytes list = chunk("LIST", {'I', 'N', 'F', 'O', 'x'});
    Bytes not_riff = riff_wave({fmt18, chunk("fact", le32_body(3)), chunk("data", codes)});
    // Changes the file's opening tag from RIFF to RIFX and leaves everything after it valid.
    not_riff[3] = 'X';
    return {
        {"FormatOf16AndNoFact",
         riff_wave({fmt16, chunk("data", codes)}),
         WavError::none,
         {0, 32124, -32124}},
        {"NoFactCountsTheDataSize",
         riff_wave({fmt18, chunk("data", codes)}),
         WavError::none,
         {0, 32124, -32124}},
        {"FactBeforeFormat",
         riff_wave({chunk("fact", le32_body(3)), fmt16, chunk("data", codes)}),
         WavError::none,
         {0, 32124, -32124}},
        {"FactAfterOtherChunks",
         riff_wave({fmt18, list, chunk("fact", le32_body(3)), list, chunk("data", codes)}),
         WavError::none,
         {0, 32124, -32124}},
        {"FactBelowTheDataSize",
         riff_wave({fmt18, chunk("fact", le32_body(2)), chunk("data", codes)}),
         WavError::none,
         {0, 32124}},
        {"FactZero",
         riff_wave({fmt18, chunk("fact", le32_body(0)), chunk("data", codes)}),
         WavError::none,
         {}},
        {"FactBeyondTheDataIsCut",
         riff_wave({fmt18, chunk("fact", le32_body(9)), chunk("data", codes), list}),
         WavError::truncated,
         {0, 32124, -32124}},
        {"DataBeyondTheFileIsCut",
         riff_wave({fmt18, chunk("fact", le32_body(3)), chunk("data", {0xFF, 0x80}, 3)}),
         WavError::truncated,
         {0, 32124}},
        {"HugeFactIsCut",
         riff_wave({fmt18, chunk("fact", le32_body(0xFFFFFFFF)), chunk("data", codes)}),
         WavError::truncated,
         {0, 32124, -32124}},
        {"NotRiff", not_riff, WavError::not_wave, {}},
        {"NoData", riff_wave({fmt18, chunk("fact", le32_body(3))}), WavError::no_data_chunk, {}},
        {"NoFormat",
         riff_wave({chunk("fact", le32_body(3)), chunk("data", codes)}),
         WavError::no_format_chunk,
         {}},
    };
}

void PrintTo(const Layout& row, std::ostream* os) { *os << row.what; }

class G711Layout : public testing::TestWithParam<Layout> {};

// A truncated row still expects samples, those really present, whereas the rows with other errors
// expect none. The format chunks above carry tag 7, so the mu-law reader is the one used.
TEST_P(G711Layout, ReadsWhatTheFileHolds) {
    const Layout& row = GetParam();
    std::vector<double> samples;
    for (const int v : row.samples) samples.push_back(v / 32768.0);
    test::expect_mono_read(read_wav_mulaw_mono, row.file, row.error, samples, 8000);
}

INSTANTIATE_TEST_SUITE_P(Files, G711Layout, testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.what; });

// Runs each G711 test once per law, with the law's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Laws, G711, testing::Values(mulaw, alaw),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace subsynth
