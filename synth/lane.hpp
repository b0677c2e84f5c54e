// A control lane: a value that holds from one sample to the next and changes
// in steps, as a channel's controllers move its notes (pitch bend, mod wheel,
// level, pan) or a legato phrase moves its pitch; and the cursor a voice walks
// one with.
//
//   value(n) = rest             for n before the first step
//   value(n) = steps[k].value   for steps[k].at <= n < steps[k + 1].at
//
// A lane built a step at a time (set_from) holds one step a change: of
// several at one sample the last holds, and a step to the value the lane
// holds already is none. A lane made from a list keeps every step as given,
// two at one sample too, for a walker that acts at each step (a legato phrase
// glides again at each of its notes).
//
// A voice reads a lane through a view: the lane, shared, and the voice's
// first sample in it (its origin). Every note of a channel reads the one lane
// of its channel from its own start, so no note holds a copy of its
// channel's steps: the memory of a song's controllers follows its events, not
// its notes times its events. A lane never changes once a view reads it, so
// views on many threads read it at once.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace subsynth {

// One step of a lane: its value from sample `at` on.
struct LaneStep {
    std::int64_t at = 0;  // the lane's sample
    double value = 0.0;
    friend bool operator==(const LaneStep&, const LaneStep&) = default;
};

// A piecewise-constant control, as above.
class ControlLane {
public:
    // A lane at `rest` throughout, until set_from gives it steps.
    explicit ControlLane(double rest = 0.0) : rest_(rest) {}

    // A lane of the steps given, each kept as it is.
    //   rest     in: the value before the first step.
    //   steps    in: ordered by `at`, not decreasing (two at one sample are
    //            both walked, in their order).
    ControlLane(double rest, std::vector<LaneStep> steps);

    // The lane's value from sample `at` on: of several at one sample the last
    // holds, and a value the lane holds already at `at` adds no step.
    //   at       in: at or after the last step's sample.
    //   value    in: the value.
    //   Owns:    the lane grows by at most one step; steps allocate.
    //   Returns: nothing.
    void set_from(std::int64_t at, double value);

    // The value before the first step.
    [[nodiscard]] double rest() const { return rest_; }
    // The steps, ordered by sample.
    [[nodiscard]] std::span<const LaneStep> steps() const { return steps_; }

    // The value at sample `at`: that of the last step at or before it (the
    // last of several at one sample), else the rest.
    [[nodiscard]] double value_at(std::int64_t at) const;

private:
    double rest_;
    std::vector<LaneStep> steps_;
};

// A lane as one voice reads it: the lane, shared, and the sample of the lane
// at which the voice's first sample lies; a voice's sample n reads the lane at
// origin + n. A view of no lane holds nothing: the voice's own value stands.
struct LaneView {
    std::shared_ptr<const ControlLane> lane{};
    std::int64_t origin = 0;

    LaneView() = default;
    // A view of a shared lane from `origin` on.
    LaneView(std::shared_ptr<const ControlLane> shared, std::int64_t from = 0)
        : lane(std::move(shared)), origin(from) {}
    // A view of a lane of its own, from the lane's sample 0 on (allocates it).
    LaneView(ControlLane own) : lane(std::make_shared<const ControlLane>(std::move(own))) {}

    // Tells whether the view holds a lane with any step.
    [[nodiscard]] bool holds_steps() const { return lane && !lane->steps().empty(); }

    // Tells whether the lane moves the voice over its `length` samples: its
    // value at the origin is other than its rest, or a step falls after the
    // origin and before origin + length.
    //   length   in: the voice's samples.
    //   Returns: false for a view of no lane.
    [[nodiscard]] bool moves(std::int64_t length) const;
};

// Walks a view a step at a time, in the voice's samples: the value the lane
// holds at the voice's position and the sample of its next step. The steps
// before the origin are folded into the value it starts at; those at the
// origin and after it are taken by take(). Copying a cursor copies its place
// and allocates nothing.
class LaneCursor {
public:
    // A cursor of no lane: it never steps.
    LaneCursor() = default;
    // A cursor at the start of `view`.
    explicit LaneCursor(const LaneView& view);

    // Tells whether the cursor walks a lane.
    [[nodiscard]] bool walks() const { return lane_ != nullptr; }
    // The value of the steps taken so far (the value before the origin at
    // the start).
    [[nodiscard]] double value() const { return value_; }

    // Takes the next step when it falls at or before `at`.
    //   at       in: a sample from the voice's first.
    //   Returns: whether a step was taken.
    bool take_one(std::int64_t at);

    // Takes every step at or before `at`.
    //   at       in: a sample from the voice's first.
    //   Returns: whether any step was taken.
    bool take(std::int64_t at);

    // The sample, from the voice's first, of the next step not taken; no_step
    // when none is left.
    [[nodiscard]] std::int64_t next() const;

    static constexpr std::int64_t no_step = std::numeric_limits<std::int64_t>::max();

private:
    std::shared_ptr<const ControlLane> lane_{};
    std::size_t index_ = 0;
    std::int64_t origin_ = 0;
    double value_ = 0.0;
};

}  // namespace subsynth
