// The control lanes a channel's notes read: the steps set_from keeps, and a
// cursor's walk from a note's start.
#include "synth/lane.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace subsynth {
namespace {

// set_from keeps one step a change: the last of one sample, none for a value
// held already, none left where a sample's last value returns to the one
// before it; a list keeps every step as given.
TEST(ControlLane, KeepsOneStepAChange) {
    ControlLane lane(1.0);
    lane.set_from(0, 1.0);
    lane.set_from(10, 2.0);
    lane.set_from(10, 3.0);
    lane.set_from(20, 3.0);
    lane.set_from(30, 4.0);
    lane.set_from(30, 3.0);
    lane.set_from(40, 5.0);
    EXPECT_EQ(std::vector<LaneStep>(lane.steps().begin(), lane.steps().end()),
              (std::vector<LaneStep>{{10, 3.0}, {40, 5.0}}));
    EXPECT_EQ(lane.value_at(9), 1.0);
    EXPECT_EQ(lane.value_at(10), 3.0);
    EXPECT_EQ(lane.value_at(39), 3.0);
    EXPECT_EQ(lane.value_at(1000), 5.0);
    const ControlLane given(0.0, {{5, 1.0}, {5, 1.0}, {7, 2.0}});
    EXPECT_EQ(given.steps().size(), 3u);
}

// A cursor from a note's start: the steps before it folded into its value,
// those from it on taken in the note's samples, two at one sample one at a
// time; a view moves a note where its value at the start is not the rest or a
// step falls inside it.
TEST(ControlLane, ACursorWalksFromItsOrigin) {
    const auto lane = std::make_shared<const ControlLane>(
        0.0, std::vector<LaneStep>{{10, 1.0}, {100, 2.0}, {100, 3.0}, {250, 4.0}});
    LaneCursor cursor(LaneView(lane, 100));
    EXPECT_TRUE(cursor.walks());
    EXPECT_EQ(cursor.value(), 1.0);
    EXPECT_EQ(cursor.next(), 0);
    EXPECT_TRUE(cursor.take_one(0));
    EXPECT_EQ(cursor.value(), 2.0);
    EXPECT_TRUE(cursor.take(0));
    EXPECT_EQ(cursor.value(), 3.0);
    EXPECT_EQ(cursor.next(), 150);
    EXPECT_FALSE(cursor.take(149));
    EXPECT_TRUE(cursor.take(1000));
    EXPECT_EQ(cursor.value(), 4.0);
    EXPECT_EQ(cursor.next(), LaneCursor::no_step);
    EXPECT_FALSE(LaneCursor().take(1000));

    EXPECT_TRUE(LaneView(lane, 50).moves(1));   // 1 at its start
    EXPECT_FALSE(LaneView(lane, 0).moves(10));  // at rest until sample 10
    EXPECT_TRUE(LaneView(lane, 0).moves(11));
    EXPECT_FALSE(LaneView().moves(1000));
    const auto flat = std::make_shared<const ControlLane>(0.0);
    EXPECT_FALSE(LaneView(flat, 0).moves(1000));
}

}  // namespace
}  // namespace subsynth
