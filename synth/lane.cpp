// Control lanes and their cursors: see synth/lane.hpp.
#include "synth/lane.hpp"

#include <algorithm>
#include <utility>

namespace subsynth {

ControlLane::ControlLane(double rest, std::vector<LaneStep> steps)
    : rest_(rest), steps_(std::move(steps)) {}

// Only the last step is compared, so an `at` before it would be appended out of order and break
// the binary searches below.
void ControlLane::set_from(std::int64_t at, double value) {
    if (!steps_.empty() && steps_.back().at == at) {
        steps_.back().value = value;
        // The step may now repeat the value before it, which holds on alone.
        const double before = steps_.size() > 1 ? steps_[steps_.size() - 2].value : rest_;
        // With rest 0, a step to 5 at sample 10 and then one to 0 at 10 leave the lane with no
        // steps.
        if (before == value) steps_.pop_back();
        return;
    }
    const double now = steps_.empty() ? rest_ : steps_.back().value;
    if (value != now) steps_.push_back({at, value});
}

double ControlLane::value_at(std::int64_t at) const {
    const auto after = std::upper_bound(steps_.begin(), steps_.end(), at,
                                        [](std::int64_t t, const LaneStep& s) { return t < s.at; });
    // The search finds the first step past `at`; when that is the first of all, there is none
    // before it to read.
    return after == steps_.begin() ? rest_ : (after - 1)->value;
}

bool LaneView::moves(std::int64_t length) const {
    if (!lane) return false;
    if (lane->value_at(origin) != lane->rest()) return true;
    const std::span<const LaneStep> steps = lane->steps();
    const auto after = std::upper_bound(steps.begin(), steps.end(), origin,
                                        [](std::int64_t t, const LaneStep& s) { return t < s.at; });
    // Origin 100 and length 50 count a step at 149 but not one at 150.
    return after != steps.end() && after->at - origin < length;
}

LaneCursor::LaneCursor(const LaneView& view) : lane_(view.lane), origin_(view.origin) {
    if (!lane_) return;
    const std::span<const LaneStep> steps = lane_->steps();
    // The lower bound leaves a step exactly at the origin untaken, so that take(0) still reports
    // it. With steps at 0, 100 and 200 and origin 100, index_ is 1 and next() is 0.
    const auto from = std::lower_bound(steps.begin(), steps.end(), origin_,
                                       [](const LaneStep& s, std::int64_t t) { return s.at < t; });
    index_ = static_cast<std::size_t>(from - steps.begin());
    value_ = index_ == 0 ? lane_->rest() : steps[index_ - 1].value;
}

bool LaneCursor::take_one(std::int64_t at) {
    if (!lane_) return false;
    const std::span<const LaneStep> steps = lane_->steps();
    if (index_ == steps.size() || steps[index_].at - origin_ > at) return false;
    value_ = steps[index_++].value;
    return true;
}

bool LaneCursor::take(std::int64_t at) {
    if (!take_one(at)) return false;
    // The rest at or before `at` found by halves: what taking them one by one leaves.
    const std::span<const LaneStep> steps = lane_->steps();
    // Searching from index_ keeps the cursor from going back; take_one has made index_ at least 1,
    // so index_ - 1 below is a valid step even when no more are due.
    const auto last =
        std::upper_bound(steps.begin() + static_cast<std::ptrdiff_t>(index_), steps.end(), at,
                         [&](std::int64_t t, const LaneStep& s) { return t < s.at - origin_; });
    index_ = static_cast<std::size_t>(last - steps.begin());
    value_ = steps[index_ - 1].value;
    return true;
}

std::int64_t LaneCursor::next() const {
    if (!lane_) return no_step;
    const std::span<const LaneStep> steps = lane_->steps();
    return index_ == steps.size() ? no_step : steps[index_].at - origin_;
}

}  // namespace subsynth
