// A channel's state over the raw events a file holds: the bend range that
// registered parameter 0 sets, in the orders files send it; what reset all
// controllers resets and keeps; the rows against the docs' table.
#include "synth/channel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/midi_image.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::end_of_track;
using test::smf;
using test::operator+;

// A range the state set: where, and to what.
struct RangeSet {
    std::int64_t tick;
    int channel;
    int cents;
    friend bool operator==(const RangeSet&, const RangeSet&) = default;
};

void PrintTo(const RangeSet& r, std::ostream* os) {
    *os << "{tick " << r.tick << ", channel " << r.channel << ", " << r.cents << " cents}";
}

struct RangeCase {
    const char* name;
    std::vector<Bytes> tracks;
    std::vector<RangeSet> ranges;  // each data entry that sets a range, in order
};

class BendRange : public testing::TestWithParam<RangeCase> {};

// The file's events, read as the reader hands them on, through one state a
// channel: each data entry that sets the range, with the range it leaves.
TEST_P(BendRange, IsSetByTheDataEntriesOfRegisteredParameterZero) {
    const RangeCase& c = GetParam();
    MidiSong song;
    ASSERT_TRUE(parse_midi(smf(1, 96, c.tracks), song).ok());
    std::array<ChannelState, 16> states{};
    std::vector<RangeSet> ranges;
    for (const MidiEvent& e : song.events) {
        ASSERT_NE(e.kind, MidiEventKind::bend_range) << "the reader resolves no range";
        ChannelState& state = states[static_cast<std::size_t>(e.channel - 1)];
        const ChannelChange change = state.apply(e);
        const bool data_entry =
            e.kind == MidiEventKind::control_change && (e.number == 6 || e.number == 38);
        if (data_entry && change.moved(Lane::bend)) {
            ranges.push_back({e.tick, e.channel, state.bend_range});
        }
    }
    EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, BendRange,
    testing::Values(
        // 101 and 100 at 0, then 6 and 38; 6 again sets the cents to 0;
        // 127/127 selects none; another channel's 38 keeps its 2 semitones.
        RangeCase{"SemitonesThenCents",
                  {Bytes{0x00, 0xB0, 101,  0,   0x00, 100,  0,   0x00, 6,    12,  0x00, 38,
                         50,   0x00, 6,    24,  0x00, 101,  127, 0x00, 100,  127, 0x00, 6,
                         5,    0x00, 0xB1, 101, 0,    0x00, 100, 0,    0x00, 38,  25} +
                   end_of_track},
                  {{0, 1, 1200}, {0, 1, 1250}, {0, 1, 2400}, {0, 2, 225}}},
        // The low byte first, and the cents before the semitones: 6 sets
        // them to 0. Cents above 99 are taken as they come.
        RangeCase{
            "LowByteFirstAndCentsFirst",
            {Bytes{0x00, 0xB0, 100, 0, 0x00, 101, 0, 0x00, 38, 50, 0x00, 6, 3, 0x00, 38, 120} +
             end_of_track},
            {{0, 1, 250}, {0, 1, 300}, {0, 1, 420}}},
        // A non-registered parameter takes the data entry; 121 selects none;
        // 101/100 select the range again after 99.
        RangeCase{"NonRegisteredParametersAndResetSetNoRange",
                  {Bytes{0x00, 0xB0, 99,  0,  0x00, 98,  0,  0x00, 6,   12, 0x00, 101, 0, 0x00, 100,
                         0,    0x00, 121, 0,  0x00, 6,   12, 0x00, 101, 0,  0x00, 100, 0, 0x00, 99,
                         0,    0x00, 6,   12, 0x00, 101, 0,  0x00, 6,   9} +
                   end_of_track},
                  {{0, 1, 900}}},
        // Tracks merged by tick share a channel's selection.
        RangeCase{"TracksShareAChannelsParameter",
                  {Bytes{0x00, 0xB4, 101, 0, 0x00, 100, 0, 0x20, 7, 16} + end_of_track,
                   Bytes{0x00, 0xB1, 7, 32, 0x10, 0xB4, 6, 7, 0x10, 0xB1, 7, 48} + end_of_track},
                  {{16, 5, 700}}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Reset all controllers gives the rows' reset values and keeps the rest:
// expression, wheel, bend, pedal and the selection reset; volume, pan, the
// range and the program kept; the pedal's release and every lane it moves
// reported.
TEST(Channel, ResetAllControllersResetsItsRowsAndKeepsTheRest) {
    ChannelState state;
    for (const auto& [number, value] : std::vector<std::pair<int, int>>{
             {7, 90}, {10, 20}, {11, 60}, {1, 100}, {64, 127}, {101, 0}, {100, 0}, {6, 5}}) {
        state.apply(MidiEventKind::control_change, number, value);
    }
    state.apply(MidiEventKind::pitch_bend, 0, 4000);
    state.apply(MidiEventKind::program_change, 9, 0);
    const ChannelChange reset = state.apply(MidiEventKind::control_change, 121, 0);
    EXPECT_EQ(reset.pedal, std::optional<bool>(false));
    for (const Lane lane : {Lane::bend, Lane::wheel, Lane::level}) {
        EXPECT_TRUE(reset.moved(lane)) << static_cast<int>(lane);
    }
    EXPECT_FALSE(reset.moved(Lane::pan));
    EXPECT_EQ(state.expression, 127);
    EXPECT_EQ(state.wheel, 0);
    EXPECT_EQ(state.bend, 0);
    EXPECT_FALSE(state.pedal);
    EXPECT_EQ(state.volume, 90);
    EXPECT_EQ(state.pan, 20);
    EXPECT_EQ(state.bend_range, 500);
    EXPECT_EQ(state.program, 9);
    EXPECT_EQ(state.lane(Lane::bend), 1.0);
    EXPECT_EQ(state.lane(Lane::level), level_factor(90, 127));
    // No parameter is selected: data entry sets nothing.
    EXPECT_FALSE(state.apply(MidiEventKind::control_change, 6, 12).moved(Lane::bend));
    EXPECT_EQ(state.bend_range, 500);
    // A controller without a row, and a pedal already up, change nothing.
    const ChannelChange none = state.apply(MidiEventKind::control_change, 64, 0);
    EXPECT_EQ(none.lanes, 0);
    EXPECT_FALSE(none.pedal);
    EXPECT_EQ(state.apply(MidiEventKind::control_change, 96, 1).lanes, 0);
}

// Each row drives what it says: a lane's row moves that lane alone, the
// others none; a controller has one row.
TEST(Channel, EveryRowDrivesItsOwnLane) {
    std::set<int> numbers;
    for (const ControllerKind& row : channel_controls) {
        if (row.message == MidiEventKind::control_change) {
            EXPECT_TRUE(numbers.insert(row.number).second) << row.name;
        }
        ChannelState state;
        // Registered parameter 0 selected, for the data entries.
        state.parameter_msb = 0;
        state.parameter_lsb = 0;
        const ChannelChange change =
            state.apply(row.message, row.number >= 0 ? row.number : 99, 99);
        const std::uint8_t own =
            row.drives <= ChannelTarget::pan ? 1u << static_cast<unsigned>(row.drives) : 0u;
        if (row.drives == ChannelTarget::reset) continue;
        EXPECT_EQ(change.lanes, own) << row.name;
    }
}

std::string text_of(const std::string& file) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The docs' table of channel events is the rows, one line each, in row order.
TEST(Channel, TheDocsTableIsTheRows) {
    const std::string doc = text_of("docs/patches.md");
    const std::string header = "| message | drives | on reset (121) | what it does |";
    const std::size_t at = doc.find("\n" + header + "\n");
    ASSERT_NE(at, std::string::npos) << "no table headed " << header;
    std::istringstream lines(doc.substr(at + header.size() + 2));
    std::string line;
    std::getline(lines, line);  // the rule under the header
    std::vector<std::string> table;
    while (std::getline(lines, line) && line.starts_with("|")) table.push_back(line);
    std::vector<std::string> rows;
    for (const ControllerKind& row : channel_controls) {
        const std::string message =
            row.message == MidiEventKind::control_change
                ? std::string(row.name) + " (" + std::to_string(row.number) + ")"
                : std::string(row.name);
        const bool acts = row.drives >= ChannelTarget::sound;
        const std::string reset = acts ? "-" : row.reset < 0 ? "kept" : std::to_string(row.reset);
        rows.push_back("| " + message + " | " +
                       std::string(channel_target_names[static_cast<std::size_t>(row.drives)]) +
                       " | " + reset + " | " + std::string(row.what) + " |");
    }
    EXPECT_EQ(table, rows);
}

}  // namespace
}  // namespace subsynth
