// Scale and keyboard mapping files: what the readers take from good files
// (comments, blanks, every line end, every spelling of a pitch), the frequency
// of every key that a scale and a mapping give, against an expression written
// here for each case (equal divisions within 1e-9, just ratios to the double
// nearest the exact product, unmapped keys without a frequency), the default
// equal temperament bit for bit against the song's and the live engine's
// expression, and tables of bad files, each with its line and its message.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "synth/tuning.hpp"
#include "tests/support/temp_dir.hpp"

namespace subsynth {
namespace {

// EXAMPLE_TUNINGS is a macro the build has to define as a path. text_of and the last test join
// bare file names to it, so the tables can name a file without its directory.
const std::filesystem::path examples = EXAMPLE_TUNINGS;

// Cents leave both terms of the ratio at 0 and a ratio leaves the cents at 0.0. A test that
// compares all the fields thus also sees which of the two kinds the reader stored, even for a
// pitch of 0.0 cents.
ScalePitch cents(double value, std::size_t line) { return {value, 0, 0, line}; }
ScalePitch ratio(std::uint64_t n, std::uint64_t d, std::size_t line) { return {0.0, n, d, line}; }

// The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in its table. googletest finds PrintTo by argument-dependent
// lookup and prints the name in place of the whole struct.
struct GoodScale {
    const char* name;
    std::string text;
    Scale scale;
    friend void PrintTo(const GoodScale& c, std::ostream* os) { *os << c.name; }
};

const GoodScale good_scales[] = {
    {"CommentsBlanksAndTextAfterValues",
     "! name.scl\n"
     "!\n"
     "  A description, its leading blanks kept\n"
     "! a comment between\n"
     "  3    pitches\n"
     "\t \n"
     "   5/4   a third\n"
     "\t700.0\tcents\n"
     "   ! an indented comment\n"
     "2!the period, right after its value\n"
     "a line after the last pitch, never read\n",
     {"  A description, its leading blanks kept",
      {ratio(5, 4, 7), cents(700.0, 8), ratio(2, 1, 10)}}},
    {"EveryLineEndAndAByteOrderMark",
     "\xEF\xBB\xBF"
     "d\r\n2\r1.5\n3/2\r\n",
     {"d", {cents(1.5, 3), ratio(3, 2, 4)}}},
    {"AnEmptyDescription", "! c\n\n1\n2\n", {"", {ratio(2, 1, 4)}}},
    {"ABlankDescription", "  \t\n1\n2/1", {"  \t", {ratio(2, 1, 3)}}},
    {"EverySpellingOfCents",
     "d\n6\n+5.0\n-5.5\n.5\n5.\n0.0\n1200.000000\n",
     {"d",
      {cents(5.0, 3), cents(-5.5, 4), cents(0.5, 5), cents(5.0, 6), cents(0.0, 7),
       cents(1200.0, 8)}}},
    {"CentsTooSmallForADoubleAreZero",
     "d\n1\n0." + std::string(400, '0') + "1\n",
     {"d", {cents(0.0, 3)}}},
    {"TheLargestTermsOfARatio",
     "d\n1\n18446744073709551615/18446744073709551614\n",
     {"d", {ratio(18446744073709551615U, 18446744073709551614U, 3)}}},
    {"AScaleThatFallsAndRepeats",
     "d\n3\n-100.0\n-100.0\n1/2\n",
     {"d", {cents(-100.0, 3), cents(-100.0, 4), ratio(1, 2, 5)}}},
};

// The fixture holds nothing. A class of its own for each table gives each table its own suite
// name, such as Tuning/GoodScales, and its own parameter type.
class GoodScales : public testing::TestWithParam<GoodScale> {};

TEST_P(GoodScales, ReadAsTheyAreWritten) {
    const GoodScale& c = GetParam();
    Scale scale;
    const TuningStatus status = parse_scale(c.text, scale);
    ASSERT_TRUE(status.ok()) << status.what;
    EXPECT_EQ(scale.description, c.scale.description);
    // This must stop the test on a mismatch: the loop runs to the size of the scale that was read
    // and indexes the expected pitches with it, so a longer result would read past their end.
    ASSERT_EQ(scale.pitches.size(), c.scale.pitches.size());
    for (std::size_t i = 0; i < scale.pitches.size(); ++i) {
        const ScalePitch& got = scale.pitches[i];
        const ScalePitch& want = c.scale.pitches[i];
        // The cents are compared exactly, since the reader is held to the same double that the
        // compiler makes of the literal. Comparing field by field lets a failure name the pitch,
        // counted from 1 as in the readers' messages.
        EXPECT_EQ(got.cents, want.cents) << "pitch " << i + 1;
        EXPECT_EQ(got.numerator, want.numerator) << "pitch " << i + 1;
        EXPECT_EQ(got.denominator, want.denominator) << "pitch " << i + 1;
        EXPECT_EQ(got.line, want.line) << "pitch " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Tuning, GoodScales, testing::ValuesIn(good_scales),
                         [](const auto& info) { return std::string(info.param.name); });

// The map is compared as a whole, so each case has to give every field, including those its text
// leaves at ordinary values.
struct GoodMap {
    const char* name;
    std::string text;
    KeyboardMap map;
    friend void PrintTo(const GoodMap& c, std::ostream* os) { *os << c.name; }
};

// The first seven parameters stand in the order of the seven header lines of a mapping file, so a
// case's text and its expected map can be read side by side.
KeyboardMap map_of(int size, int first, int last, int middle, int reference, double hz, int octave,
                   std::vector<std::optional<int>> degrees) {
    // The fields are filled by position: a change to the order of KeyboardMap's members has to be
    // made here too, and between the int fields the compiler would not notice a swap.
    return {size, first, last, middle, reference, hz, octave, std::move(degrees)};
}

// Reading stops after as many entries as the size says, so size 0 ignores the text after the
// header and size 3 ignores the 9. Entries left out at the end are not filled in: the second case
// has size 12 but 10 degrees. Its reference key 69 lies 9 keys above the middle key 60, on the
// tenth entry, which is mapped. In the third case key 58 lies 2 below the middle key, which wraps
// round to the second of the three entries, not to the x.
const GoodMap good_maps[] = {
    {"LinearWithTextAfterValues",
     "! linear.kbm\n0 size\n0\n127\n60\n69\n440 Hz\n0\nnot an entry, never read\n",
     map_of(0, 0, 127, 60, 69, 440.0, 0, {})},
    {"UnmappedEntriesAndEntriesLeftOut",
     "! c\n12\r\n21\r\n108\r\n60\r\n69\r\n!\r\n440.5\r\n7\r\n0\r\nx\r\n 1 \r\n\tx\r\n2\r\n3\r\n"
     "x\r\n4\r\nx\r\n5\r\n",
     map_of(12, 21, 108, 60, 69, 440.5, 7,
            {0, std::nullopt, 1, std::nullopt, 2, 3, std::nullopt, 4, std::nullopt, 5})},
    {"AReferenceBelowTheMiddleKey", "3\n0\n127\n60\n58\n.5\n3\nx\n1\n2\n9\n",
     map_of(3, 0, 127, 60, 58, 0.5, 3, {std::nullopt, 1, 2})},
    {"OneKeyRetuned", "1\n64\n64\n64\n64\n1000.\n1\n0\n",
     map_of(1, 64, 64, 64, 64, 1000.0, 1, {0})},
};

class GoodMaps : public testing::TestWithParam<GoodMap> {};

TEST_P(GoodMaps, ReadAsTheyAreWritten) {
    const GoodMap& c = GetParam();
    KeyboardMap map;
    const TuningStatus status = parse_keyboard_map(c.text, map);
    ASSERT_TRUE(status.ok()) << status.what;
    // The comparison includes the number of degrees, so a reader that padded a short mapping with
    // unmapped entries up to its size would fail here.
    EXPECT_EQ(map, c.map);
}

INSTANTIATE_TEST_SUITE_P(Tuning, GoodMaps, testing::ValuesIn(good_maps),
                         [](const auto& info) { return std::string(info.param.name); });

// The frequencies of every key a scale and a mapping give, against an
// expression of each case's own. A scale or a mapping named like a file is
// read from examples/tunings/; a mapping left empty is the default one.
struct Frequencies {
    const char* name;
    std::string scale;
    std::string map;
    // This feeds the default mapping only. A case with a mapping of its own takes the reference
    // frequency from there: the white-key case gives 415 here and still expects key 69 at 440 Hz.
    double a4;
    // An empty result means that the key must have no frequency at all, which is checked apart
    // from the value.
    std::function<std::optional<double>(int key)> expected;
    double tolerance;  // relative; 0 for the very double
    friend void PrintTo(const Frequencies& c, std::ostream* os) { *os << c.name; }
};

// The .0 is what makes these cents: without a dot, 100 would be read as the ratio 100/1. The last
// pitch, 1200.0, is the period at which the scale repeats.
std::string twelve_in_cents() {
    std::string text = "twelve equal, in cents\n12\n";
    for (int k = 1; k <= 12; ++k) text += std::to_string(100 * k) + ".0\n";
    return text;
}

// 5-limit just ratios on C, and the major scale among them.
struct Ratio {
    // The terms are small whole numbers, so 264.0 * n is exact in a double and only the division
    // by d can round. That is what lets the just cases ask for the very double.
    int n, d;
};
// The index is the scale degree, from 1/1 at degree 0. The period 2/1 is not listed, because
// just_on_c applies whole octaves as powers of two. Degree 9 is 5/3, which puts key 69 at 264 * 5
// / 3 = 440 Hz.
constexpr Ratio just_12[] = {{1, 1},   {16, 15}, {9, 8}, {6, 5}, {5, 4}, {4, 3},
                             {45, 32}, {3, 2},   {8, 5}, {5, 3}, {9, 5}, {15, 8}};
constexpr Ratio just_major[] = {{1, 1}, {9, 8}, {5, 4}, {4, 3}, {3, 2}, {5, 3}, {15, 8}};
// Indexed by the semitones above C. The value is an index into just_major, or -1 for a black key,
// which the white-key mapping leaves without a frequency.
constexpr int white_key_degrees[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};

// Division that rounds down, for b above 0. Plain division rounds toward zero and would put the
// keys just below middle C in the wrong octave: for key 59, -1 / 12 is 0, but the remainder is -1
// and a is negative, so the result is -1.
int floor_div(int a, int b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); }

// C = A4 * 3 / 5: 264 Hz below 440, the major sixth down.
double just_on_c(Ratio r, int octaves) { return std::ldexp(264.0 * r.n / r.d, octaves); }

// A tolerance of 0.0 is used only where the expectation rounds at most once: small ratios and
// powers of two. Cases that go through exp2 need some room, as the order of operations may change
// the last bits. A size of 0 in a mapping moves one degree per key. In the falling scale each key
// is half an octave lower than the one before, so key 71 is expected at 220 Hz.
const Frequencies frequencies[] = {
    {"NineteenEqualFromTheExampleFile", "19-edo.scl", "", 440.0,
     [](int k) { return 440.0 * std::exp2((k - 69) / 19.0); }, 1e-9},
    {"NineteenEqualAroundMiddleC", "19-edo.scl", "0\n0\n127\n60\n60\n261.6255653005986\n19\n",
     440.0, [](int k) { return 261.6255653005986 * std::exp2((k - 60) / 19.0); }, 1e-9},
    {"TwelveEqualInCentsIsTheEqualTemperament", twelve_in_cents(), "", 432.0,
     [](int k) { return 432.0 * std::exp2((k - 69) / 12.0); }, 1e-13},
    {"JustRatiosToTheNearestDouble", "just-12.scl", "", 440.0,
     [](int k) -> std::optional<double> {
         // Rounding down keeps the index in the next line within 0 to 11 for keys below 60 as
         // well. Key 59 gives octave -1 and index 11, so 264 * 15 / 8 halved, which is 247.5 Hz.
         const int octaves = floor_div(k - 60, 12);
         return just_on_c(just_12[k - 60 - 12 * octaves], octaves);
     },
     0.0},
    {"WhiteKeysOfAPianoOnAJustMajorScale", "just-diatonic.scl", "white-keys.kbm", 415.0,
     [](int k) -> std::optional<double> {
         // The mapping's first and last key bound the keyboard: keys outside them have no
         // frequency even where they are white.
         if (k < 21 || k > 108) return std::nullopt;
         const int octaves = floor_div(k - 60, 12);
         const int degree = white_key_degrees[k - 60 - 12 * octaves];
         // This has to come before just_major is indexed, as the degree of a black key is -1. Key
         // 61 stops here, while key 69 goes on with degree 5, the ratio 5/3.
         if (degree < 0) return std::nullopt;
         return just_on_c(just_major[degree], octaves);
     },
     0.0},
    {"AKeyboardInFifthsByItsOctaveDegree", twelve_in_cents(),
     "1\n0\n127\n60\n60\n261.6255653005986\n7\n0\n", 440.0,
     [](int k) { return 261.6255653005986 * std::exp2(7.0 * (k - 60) / 12.0); }, 1e-13},
    {"DegreesBeyondTheScaleGoOnByItsPeriod", twelve_in_cents(),
     "2\n0\n127\n60\n60\n100\n24\n0\n14\n", 440.0,
     [](int k) {
         // The mapping has two entries, degrees 0 and 14, and moves on by 24 degrees each time it
         // repeats, though the scale holds only 12 pitches. Key 63 is in repetition 1 on the
         // second entry, degree 24 + 14 = 38. Key 59 is in repetition -1 on the second entry,
         // degree -24 + 14 = -10.
         const int repetitions = floor_div(k - 60, 2);
         const int degree = 24 * repetitions + (k - 60 - 2 * repetitions) * 14;
         return 100.0 * std::exp2(degree / 12.0);
     },
     1e-13},
    {"AFallingScaleTurnsTheKeyboardOver", "falling\n2\n-600.0\n1/2\n", "", 440.0,
     [](int k) { return 440.0 * std::exp2(-(k - 69) / 2.0); }, 1e-13},
    {"OnePitchScalesRepeatTheirPeriod", "octaves\n1\n2\n", "", 440.0,
     [](int k) { return std::ldexp(440.0, k - 69); }, 0.0},
};

std::string text_of(const std::string& name_or_text) {
    // Only the ending decides whether the string is a file name. The texts written in the tables
    // end in a line break, so none of them can be mistaken for one.
    if (!name_or_text.ends_with(".scl") && !name_or_text.ends_with(".kbm")) return name_or_text;
    const std::vector<std::uint8_t> bytes = test::read_bytes(examples / name_or_text);
    // An EXPECT, because googletest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string. With an empty text the caller then fails as well.
    EXPECT_FALSE(bytes.empty()) << examples / name_or_text;
    return {bytes.begin(), bytes.end()};
}

class KeyFrequencies : public testing::TestWithParam<Frequencies> {};

TEST_P(KeyFrequencies, FollowTheScaleAndTheMapping) {
    const Frequencies& c = GetParam();
    Scale scale;
    const TuningStatus read = parse_scale(text_of(c.scale), scale);
    ASSERT_TRUE(read.ok()) << read.what;
    // This must be set before the mapping is read: it is the mapping used when the case names
    // none, with key 69 at a4.
    KeyboardMap map = default_keyboard_map(c.a4);
    if (!c.map.empty()) {
        const TuningStatus mapped = parse_keyboard_map(text_of(c.map), map);
        ASSERT_TRUE(mapped.ok()) << mapped.what;
    }
    Tuning tuning;
    const TuningStatus made = make_tuning(scale, map, tuning);
    ASSERT_TRUE(made.ok()) << made.what;
    for (int key = 0; key < midi_keys; ++key) {
        const std::optional<double> want = c.expected(key);
        const std::optional<double> got = tuning.frequency[static_cast<std::size_t>(key)];
        // Stops the test on a mismatch, because both optionals are dereferenced below once the
        // wanted one is known to hold a value.
        ASSERT_EQ(got.has_value(), want.has_value()) << "key " << key;
        if (!want) continue;
        if (c.tolerance == 0.0) {
            EXPECT_EQ(*got, *want) << "key " << key;
        } else {
            // The quotient is compared with 1 so that the tolerance is relative. The keys span
            // more than ten octaves in an equal temperament, and one absolute tolerance would be
            // too loose at the low end or too tight at the high end.
            EXPECT_NEAR(*got / *want, 1.0, c.tolerance) << "key " << key;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tuning, KeyFrequencies, testing::ValuesIn(frequencies),
                         [](const auto& info) { return std::string(info.param.name); });

// The song (synth/song.cpp) and the live engine (synth/live.cpp) give key k
// the frequency of this expression; a patch without a scale must keep it.
TEST(Tuning, EqualTemperamentIsTheKitsExpressionBitForBit) {
    // Besides common pitches the list holds values that are not whole numbers and values far from
    // any concert pitch, so that a rounding difference has more chances to show.
    for (const double a4 : {440.0, 432.0, 415.30469757994513, 442.5, 1.0, 0.1, 20000.0}) {
        const Tuning tuning = equal_temperament(a4);
        for (int key = 0; key < midi_keys; ++key) {
            // The form of this expression matters, not just its value: exp2, or multiplying step
            // by step from key to key, may round differently in the last bit and the comparison
            // below would fail.
            const double kit = a4 * std::pow(2.0, (key - 69) / 12.0);
            const std::optional<double> got = tuning.frequency[static_cast<std::size_t>(key)];
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(kit))
                << "A4 " << a4 << ", key " << key;
        }
    }
}

TEST(Tuning, KeysOutsideTheKeyboardHaveNoFrequency) {
    const Tuning tuning = equal_temperament(440.0);
    // At key 69 the exponent is 0 and the factor exactly 1, so the reference comes back unchanged
    // and can be compared without a tolerance.
    EXPECT_EQ(frequency_of(tuning, 69), 440.0);
    // The nearest keys outside 0 to 127 on either side. frequency_of has to check the range before
    // it indexes, since -1 turned into an array index would be a huge number.
    EXPECT_EQ(frequency_of(tuning, -1), std::nullopt);
    EXPECT_EQ(frequency_of(tuning, 128), std::nullopt);
}

// Shared by the tables of bad scales and bad mappings, as both readers report through a
// TuningStatus.
struct BadFile {
    const char* name;
    std::string text;
    // The line is given here and again at the start of the message; the tests check both, so the
    // two cannot drift apart.
    std::size_t line;
    const char* what;
    friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }
};

// A scale of one pitch line, `pitch`, on line 3.
std::string one_pitch(const std::string& pitch) { return "d\n1\n" + pitch + "\n"; }

const BadFile bad_scales[] = {
    {"Empty", "", 1, "line 1: the file ends before the scale's description"},
    {"OnlyComments", "! a\n!\n", 2, "line 2: the file ends before the scale's description"},
    {"NoCount", "d\n! c\n", 2, "line 2: the file ends before the count of pitches"},
    {"CountInWords", "d\ntwelve\n", 2,
     "line 2: the count of pitches must be a whole number, got 'twelve'"},
    {"NegativeCount", "d\n-3\n", 2,
     "line 2: the count of pitches must be a whole number, got '-3'"},
    {"CountWithADot", "d\n12.0\n", 2,
     "line 2: the count of pitches must be a whole number, got '12.0'"},
    {"NoPitch", "d\n0\n", 2, "line 2: a scale needs at least one pitch, its period; got 0"},
    {"CountAboveTheLimit", "d\n65537\n", 2,
     "line 2: a scale holds at most 65536 pitches, got '65537'"},
    {"CountBeyond64Bits", "d\n99999999999999999999999\n", 2,
     "line 2: a scale holds at most 65536 pitches, got '99999999999999999999999'"},
    {"FewerPitchesThanCounted", "d\n3\n100.0\n! c\n200.0\n", 2,
     "line 2: the count of pitches is 3 but the file ends after 2"},
    {"AWordForAPitch", "! c\n!\nd\n!\n3\n!\nabc\n", 7,
     "line 7: a pitch must be cents (with a dot) or a ratio, got 'abc'"},
    {"AnExponent", one_pitch("1.2e3"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '1.2e3'"},
    {"AUnitJoinedToItsValue", one_pitch("700.0cents"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '700.0cents'"},
    {"TwoDots", one_pitch("1.5.3"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '1.5.3'"},
    {"TwoSlashes", one_pitch("3/2/1"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '3/2/1'"},
    {"ADecimalComma", one_pitch("1,5"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '1,5'"},
    {"ADotInARatio", one_pitch("3.5/2"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '3.5/2'"},
    {"ARatioWithAPlus", one_pitch("+3/2"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '+3/2'"},
    {"NoNumerator", one_pitch("/2"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '/2'"},
    {"NoDenominator", one_pitch("3/"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '3/'"},
    {"ADotAlone", one_pitch("-."), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '-.'"},
    {"TwoSigns", one_pitch("--5.0"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '--5.0'"},
    {"ANegativeRatio", one_pitch("-3/2"), 3, "line 3: a ratio must not be negative, got '-3/2'"},
    {"ANegativeWholeNumber", one_pitch("-5"), 3, "line 3: a ratio must not be negative, got '-5'"},
    {"ZeroDenominator", one_pitch("3/0"), 3,
     "line 3: a ratio's denominator must not be 0, got '3/0'"},
    {"ZeroNumerator", one_pitch("0/1"), 3, "line 3: a ratio must be above 0, got '0/1'"},
    {"ZeroWholeNumber", one_pitch("0"), 3, "line 3: a ratio must be above 0, got '0'"},
    {"ATermBeyond64Bits", one_pitch("18446744073709551616/1"), 3,
     "line 3: the terms of a ratio must be at most 18446744073709551615, got "
     "'18446744073709551616/1'"},
    {"CentsBeyondADouble", one_pitch("1" + std::string(400, '0') + ".0"), 3,
     "line 3: cents must lie within the range of a double, got "
     "'1000000000000000000000000000000000000000...'"},
    {"BytesOutsideAsciiAreShownAsCodes", one_pitch("\x01\xFF"), 3,
     "line 3: a pitch must be cents (with a dot) or a ratio, got '\\x01\\xFF'"},
};

class BadScales : public testing::TestWithParam<BadFile> {};

TEST_P(BadScales, GiveTheirLineAndWhatIsWrong) {
    const BadFile& c = GetParam();
    Scale scale;
    const TuningStatus status = parse_scale(c.text, scale);
    EXPECT_EQ(status.what, c.what);
    EXPECT_EQ(status.line, c.line);
    // A failed read must leave nothing behind, even when it fails late: the case with too few
    // pitches has by then gone past a description and two good pitches.
    EXPECT_EQ(scale, Scale{});
}

INSTANTIATE_TEST_SUITE_P(Tuning, BadScales, testing::ValuesIn(bad_scales),
                         [](const auto& info) { return std::string(info.param.name); });

// A mapping of size 12 whose header ends with the octave degree on line 7,
// its entries `entries` from line 8.
std::string twelve_map(const std::string& entries) {
    return "12\n0\n127\n60\n69\n440.0\n12\n" + entries;
}

// A mapping whose line `line` (1 to 7) of the header is `value`.
std::string header_with(int line, const std::string& value) {
    // Taken as it stands this is a valid header, with size 0 so that no entries have to follow.
    // The one line a case replaces is then the only thing that can be wrong.
    std::vector<std::string> header = {"0", "0", "127", "60", "69", "440.0", "12"};
    // The line must be from 1 to 7; 0 would become a huge index through the cast.
    header[static_cast<std::size_t>(line - 1)] = value;
    std::string text;
    for (const std::string& v : header) text += v + "\n";
    return text;
}

const BadFile bad_maps[] = {
    {"Empty", "", 1, "line 1: the file ends before the map size"},
    {"EndsInsideTheHeader", "! c\n12\n0\n127\n60\n69\n", 6,
     "line 6: the file ends before the reference frequency"},
    {"NoOctaveDegree", "0\n0\n127\n60\n69\n440.0\n! c\n", 7,
     "line 7: the file ends before the octave degree"},
    {"SizeInWords", header_with(1, "twelve"), 1,
     "line 1: the map size must be a whole number from 0 to 65536, got 'twelve'"},
    {"SizeAboveTheLimit", header_with(1, "65537"), 1,
     "line 1: the map size must be a whole number from 0 to 65536, got '65537'"},
    {"FirstKeyAbove127", header_with(2, "128"), 2,
     "line 2: the first key must be a MIDI key, 0 to 127, got '128'"},
    {"LastKeyBelowTheFirst", "0\n60\n10\n60\n69\n440.0\n12\n", 3,
     "line 3: the last key must not be below the first key, 60, got '10'"},
    {"NegativeMiddleKey", header_with(4, "-1"), 4,
     "line 4: the middle key must be a MIDI key, 0 to 127, got '-1'"},
    {"FractionalReferenceKey", header_with(5, "69.0"), 5,
     "line 5: the reference key must be a MIDI key, 0 to 127, got '69.0'"},
    {"NegativeFrequency", header_with(6, "-440"), 6,
     "line 6: the reference frequency must be a number of Hz above 0, got '-440'"},
    {"ZeroFrequency", header_with(6, "0.0"), 6,
     "line 6: the reference frequency must be a number of Hz above 0, got '0.0'"},
    {"FrequencyWithAnExponent", header_with(6, "4.4e2"), 6,
     "line 6: the reference frequency must be a number of Hz above 0, got '4.4e2'"},
    {"FrequencyWithItsUnitJoined", header_with(6, "440Hz"), 6,
     "line 6: the reference frequency must be a number of Hz above 0, got '440Hz'"},
    {"FrequencyBeyondADouble", header_with(6, "1" + std::string(400, '0')), 6,
     "line 6: the reference frequency must be a number of Hz above 0, got "
     "'1000000000000000000000000000000000000000...'"},
    {"OctaveDegreeAnX", header_with(7, "x"), 7,
     "line 7: the octave degree must be a scale degree, 0 to 2147483647, got 'x'"},
    {"EntryAWord", twelve_map("0\ny\n"), 9,
     "line 9: a mapping entry must be a scale degree, 0 to 2147483647, or x, got 'y'"},
    {"EntryNegative", twelve_map("0\n-1\n"), 9,
     "line 9: a mapping entry must be a scale degree, 0 to 2147483647, or x, got '-1'"},
    {"EntryBeyondAnInt", twelve_map("2147483648\n"), 8,
     "line 8: a mapping entry must be a scale degree, 0 to 2147483647, or x, got '2147483648'"},
    {"EntryACapitalX", twelve_map("X\n"), 8,
     "line 8: a mapping entry must be a scale degree, 0 to 2147483647, or x, got 'X'"},
    {"ReferenceKeyOnAnX", twelve_map("0\n1\n2\n3\n4\n5\n6\n7\n8\n! c\nx\n10\n11\n"), 5,
     "line 5: the reference key 69 is unmapped: its entry on line 18 is x"},
    {"ReferenceKeyOnAnEntryLeftOut", twelve_map("0\n1\n2\n3\n4\n"), 5,
     "line 5: the reference key 69 is unmapped: the mapping leaves out its entry (entry 10 of "
     "12)"},
};

class BadMaps : public testing::TestWithParam<BadFile> {};

TEST_P(BadMaps, GiveTheirLineAndWhatIsWrong) {
    const BadFile& c = GetParam();
    KeyboardMap map;
    // A value set beforehand, so that the last check can tell a map that was reset on failure from
    // one that was merely left alone.
    map.size = 7;
    const TuningStatus status = parse_keyboard_map(c.text, map);
    EXPECT_EQ(status.what, c.what);
    EXPECT_EQ(status.line, c.line);
    EXPECT_EQ(map, KeyboardMap{});
}

INSTANTIATE_TEST_SUITE_P(Tuning, BadMaps, testing::ValuesIn(bad_maps),
                         [](const auto& info) { return std::string(info.param.name); });

// Scales and mappings that read, or were built by hand, but give no tuning.
struct BadTuning {
    const char* name;
    // Called on a pair that would give a valid tuning, so each case shows the effect of its one
    // change.
    std::function<void(Scale&, KeyboardMap&)> change;  // of a 12-note scale and the default map
    // Without a line prefix, unlike the readers' messages: a scale and a mapping in memory may
    // come from no file.
    const char* what;
    friend void PrintTo(const BadTuning& c, std::ostream* os) { *os << c.name; }
};

// The first three cases pass the checks on the input and fail on a computed frequency. From
// 1.7e308 at key 69 the next key is about 1.06 times higher, beyond the largest double, so key 70
// is named. From 1e-306, key 0 is 2^(-69/12), about 0.0186, times that, below the smallest normal
// double of about 2.2e-308. With a period of 1e308 cents, key 0, which lies below the middle key,
// shrinks to 0.
const BadTuning bad_tunings[] = {
    {"AKeyAboveTheLargestDouble", [](Scale&, KeyboardMap& map) { map.reference_hz = 1.7e308; },
     "key 70 comes out at inf Hz"},
    {"AKeyBelowTheSmallestNormalDouble",
     [](Scale&, KeyboardMap& map) { map.reference_hz = 1e-306; },
     "key 0 comes out at 1.8581361171917515e-308 Hz"},
    {"APeriodThatOverflows",
     [](Scale& scale, KeyboardMap&) { scale.pitches.back() = cents(1e308, 0); },
     "key 0 comes out at 0 Hz"},
    {"NoPitch", [](Scale& scale, KeyboardMap&) { scale.pitches.clear(); },
     "a scale holds 1 to 65536 pitches, not 0"},
    {"AZeroRatio", [](Scale& scale, KeyboardMap&) { scale.pitches[2] = ratio(0, 1, 0); },
     "pitch 3 of the scale is neither a ratio above 0 nor finite cents"},
    {"InfiniteCents",
     [](Scale& scale, KeyboardMap&) {
         // Set by hand, since the reader refuses cents beyond a double and no text could bring an
         // infinity this far.
         scale.pitches[0] = cents(std::numeric_limits<double>::infinity(), 0);
     },
     "pitch 1 of the scale is neither a ratio above 0 nor finite cents"},
    {"AKeyOutsideTheKeyboard", [](Scale&, KeyboardMap& map) { map.middle_key = 128; },
     "a keyboard map's keys must be MIDI keys, 0 to 127, the last not below the first"},
    {"ANegativeSize", [](Scale&, KeyboardMap& map) { map.size = -1; },
     "a keyboard map's size must be 0 to 65536, not -1"},
    {"ANaNFrequency",
     [](Scale&, KeyboardMap& map) { map.reference_hz = std::numeric_limits<double>::quiet_NaN(); },
     "a keyboard map's reference frequency must be finite and above 0, not nan"},
    {"ANegativeDegree",
     [](Scale&, KeyboardMap& map) {
         // The size has to go with the one degree, so that the degree's sign is the only fault in
         // the mapping.
         map.size = 1;
         map.degrees = {-1};
     },
     "a keyboard map's degrees must be 0 or more"},
    {"AReferenceKeyUnmapped",
     [](Scale&, KeyboardMap& map) {
         // Eleven of the twelve entries are left out. They count as unmapped, and key 69 falls on
         // the tenth.
         map.size = 12;
         map.degrees = {0};
     },
     "the reference key 69 lies on an unmapped entry of the keyboard map"},
};

class BadTunings : public testing::TestWithParam<BadTuning> {};

TEST_P(BadTunings, GiveNoTuningAndSayWhy) {
    const BadTuning& c = GetParam();
    Scale scale;
    ASSERT_TRUE(parse_scale(twelve_in_cents(), scale).ok());
    KeyboardMap map = default_keyboard_map(440.0);
    c.change(scale, map);
    // Starts as a full tuning so that the last check proves it was emptied: a caller that
    // overlooks the status must not go on with old frequencies.
    Tuning tuning = equal_temperament(440.0);
    const TuningStatus status = make_tuning(scale, map, tuning);
    EXPECT_EQ(status.what, c.what);
    EXPECT_EQ(status.line, 0U);
    EXPECT_EQ(tuning, Tuning{});
}

INSTANTIATE_TEST_SUITE_P(Tuning, BadTunings, testing::ValuesIn(bad_tunings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tuning, FilesThatCannotBeReadGiveTheSystemsReason) {
    const test::TempDir dir;
    Scale scale;
    KeyboardMap map;
    const TuningStatus missing = read_scale_file(dir / "missing.scl", scale);
    // The reason is the system's error number and not only a text, so a caller can tell a missing
    // file from a malformed one.
    EXPECT_EQ(missing.os_error, ENOENT);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(read_keyboard_map_file(dir / "missing.kbm", map).os_error, ENOENT);

    const std::filesystem::path large = dir / "large.scl";
    // A complete, valid scale, so that after the resize the file's size is the reason for the
    // refusal and not its first lines.
    test::write_bytes(large, {'d', '\n', '1', '\n', '2', '\n'});
    // One byte over the limit, the smallest size that must be refused. Growing the file this way
    // fills it with zero bytes, so no large buffer is needed here.
    std::filesystem::resize_file(large, max_tuning_file_bytes + 1);
    const TuningStatus refused = read_scale_file(large, scale);
    EXPECT_TRUE(refused.too_large);
    EXPECT_EQ(refused.what, "larger than 4 MiB, too large for a tuning file");

    // Reads into the map that the failed read above was given, which shows that it can be used
    // again afterwards.
    const TuningStatus read = read_keyboard_map_file(examples / "white-keys.kbm", map);
    ASSERT_TRUE(read.ok()) << read.what;
    EXPECT_EQ(map.size, 12);
    // Entries marked x count as well: the twelve are the seven white keys and five empty optionals
    // for the black ones.
    EXPECT_EQ(map.degrees.size(), 12U);
}

}  // namespace
}  // namespace subsynth
