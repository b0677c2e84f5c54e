// Bank files: every kind of fault as one line with its place, in the form the
// patch files give, and the programs of a good one.
#include "synth/toml/bank_file.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace subsynth {
namespace {

using namespace std::string_view_literals;

// One faulty bank: `text` goes to parse_bank() under the file name bank.toml, and `error` is the
// whole message expected back, with no line break at its end.
struct BadBank {
    const char* name;
    // A view with its own length, since the WAV and MIDI texts hold zero bytes: taken as a plain C
    // string, "MThd\x00..." would end after four characters. Such rows need the sv suffix.
    std::string_view text;
    const char* error;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // its raw bytes.
    friend void PrintTo(const BadBank& b, std::ostream* os) { *os << b.name; }
};

// Places are line:column, both counted from 1. In "[programs]\n5 = 5.0\n" the value is at fault
// and starts at 2:5, while a key out of range is placed at the key itself, 2:1. A text recognised
// as another kind of file gets no place.
const BadBank bad_banks[] = {
    {"NotToml", "[programs]\n5 = \n",
     "bank.toml:2:5: Error while parsing key-value pair: "
     "expected value, saw '\\n'"},
    {"UnknownKey", "duration = 1.0\n",
     "bank.toml:1:1: duration is not a key of a bank file (programs is)"},
    {"ProgramsNotATable", "programs = 5\n", "bank.toml:1:12: programs must be a table, got 5"},
    {"ProgramOutOfRange", "[programs]\n200 = \"a.toml\"\n",
     "bank.toml:2:1: programs.200 must be a program from 0 to 127"},
    {"ProgramNotANumber", "[programs]\npiano = \"a.toml\"\n",
     "bank.toml:2:1: programs.piano must be a program from 0 to 127"},
    {"FileNotAString", "[programs]\n5 = 5.0\n",
     "bank.toml:2:5: programs.5 must be a patch file's name, got 5.0"},
    {"FileEmpty", "[programs]\n5 = \"\"\n",
     "bank.toml:2:5: programs.5 must be a patch file's name, got \"\""},
    {"FileATable", "[programs.5]\nfile = \"a.toml\"\n",
     "bank.toml:1:1: programs.5 must be a patch file's name, got a table"},
    {"InlineTable", "programs = { 7 = 7 }\n",
     "bank.toml:1:18: programs.7 must be a patch file's name, got 7"},
    // The first fault in the order of the file, as a patch file gives it,
    // whatever order the keys sort in.
    {"FirstInFileOrder", "[programs]\n9 = 1\n10 = 2\n",
     "bank.toml:2:5: programs.9 must be a patch file's name, got 1"},
    {"ProgramTwice", "[programs]\n5 = \"a.toml\"\n05 = \"b.toml\"\n",
     "bank.toml:3:1: programs.05 gives program 5 again (programs.5 gives it first)"},
    {"AWavFile", "RIFF\x24\x00\x00\x00WAVEfmt "sv,
     "bank.toml: not a bank file: it looks like a WAV file"},
    {"ShorterThanAWavHeader", "RIFFu",
     "bank.toml:1:6: Error while parsing key-value pair: encountered end-of-file"},
    {"AMidiFile", "MThd\x00\x00\x00\x06"sv,
     "bank.toml: not a bank file: it looks like a MIDI file"},
};

class BadBanks : public testing::TestWithParam<BadBank> {};

TEST_P(BadBanks, GiveOneLineWithPlaceKeyExpectedAndFound) {
    const ParsedBank bank = parse_bank(GetParam().text, "bank.toml");
    // A fault leaves no partial bank: in ProgramTwice the first entry is good, yet it is not
    // returned either.
    EXPECT_TRUE(bank.programs.empty());
    EXPECT_EQ(bank.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(BankFile, BadBanks, testing::ValuesIn(bad_banks),
                         [](const testing::TestParamInfo<BadBank>& info) {
                             // This becomes part of the test's name, so it must be unique in the
                             // table and hold only letters, digits and underscores.
                             return info.param.name;
                         });

TEST(BankFile, ReadsProgramsInProgramOrder) {
    const ParsedBank bank =
        parse_bank("[programs]\n33 = \"bass.toml\"\n0 = \"piano.toml\"\n", "bank.toml");
    EXPECT_EQ(bank.error, "");
    // The text gives 33 before 0, so the file's own order would fail here; the file names come
    // back as written, with no folder added.
    const std::vector<std::pair<int, std::string>> want{{0, "piano.toml"}, {33, "bass.toml"}};
    EXPECT_EQ(bank.programs, want);
}

}  // namespace
}  // namespace subsynth
