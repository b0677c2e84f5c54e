// What every effect promises, kind by kind from one table: finite, bounded
// output at every end of every range; the same bits whatever the blocks;
// reset back to the prepared state; no allocation while processing; the
// tail's bound; an unprepared state left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "tests/dsp/effect_kinds.hpp"

namespace {

// Allocations counted while `counting` is set.
std::atomic<bool> counting{false};
// Atomic like the flag, because the operator new below serves all threads of the program.
std::atomic<std::size_t> allocations{0};

}  // namespace

// Replaces the global operator new for the whole program, gtest's own allocations included, so it
// counts only while the flag is up. The default new[] forwards here, as does std::allocator for
// types of ordinary alignment, which is how a growing vector comes to be counted.
void* operator new(std::size_t size) {
    if (counting.load()) {
        allocations.fetch_add(1);
    }
    // malloc(0) may return null, which would read as a failure here, so an empty request asks for
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// The pair of the operator new above, which takes its memory from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace subsynth {
namespace {

constexpr int rate = 44100;

// Processes `s` in blocks of `size` frames, with `change` set at frame `at`
// (a block boundary whatever the size).
template <class State, class Settings, class Kind>
void run_blocks(const Kind& kind, State& state, test::Stereo& s, std::size_t size,
                const Settings* change, std::size_t at) {
    const std::size_t length = s.left.size();
    std::size_t n = 0;
    while (n < length) {
        // Block ends are clipped to `at` below, so n lands on it exactly and the change is made
        // once, before that frame is processed. An `at` at or beyond the length is never reached.
        if (change != nullptr && n == at) kind.set(state, *change);
        std::size_t end = std::min(n + size, length);
        // With size 7 and at 12000, the block starting at 11998 is cut to 2 frames and the next
        // runs from 12000 to 12007. The settings thus move at the same frame for every size.
        if (change != nullptr && n < at && end > at) end = at;
        // The spans view the caller's vectors, so the signal is overwritten in place and no memory
        // is taken, which the allocation test depends on.
        kind.process(state, std::span(s.left).subspan(n, end - n),
                     std::span(s.right).subspan(n, end - n));
        n = end;
    }
}

// No change of settings for run_blocks.
template <class Kind>
auto no_change(const Kind& kind) {
    // A bare nullptr would not let run_blocks deduce Settings, so the null carries the pointer
    // type of the table's rows.
    return static_cast<decltype(kind.extremes.data())>(nullptr);
}

// Settings go in before prepare, so the state starts at them rather than moving to them during the
// first block.
template <class State, class Settings>
State prepared(const test::Kind<State, Settings>& kind, const Settings& settings, int r = rate) {
    State state;
    kind.set(state, settings);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns the
    // state.
    EXPECT_TRUE(kind.prepare(state, r));
    return state;
}

TEST(Effects, OutputIsFiniteAndBoundedAtEveryEndOfEveryRange) {
    const test::Stereo input = test::hard_signal(rate / 4, rate);
    test::for_each_kind([&](const auto& kind) {
        for (std::size_t row = 0; row < kind.extremes.size(); ++row) {
            for (const int r : {effect_lowest_rate, rate, effect_highest_rate}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", row " << row << ", " << r);
                auto state = prepared(kind, kind.extremes[row], r);
                test::Stereo s = input;
                // The last row wraps round to the first, so each row serves once as the start and
                // once as the target of a change halfway through.
                run_blocks(kind, state, s, 512, &kind.extremes[(row + 1) % kind.extremes.size()],
                           s.left.size() / 2);
                double peak = 0.0;
                for (std::size_t n = 0; n < s.left.size(); ++n) {
                    // Checked before the peak is taken: std::max drops a NaN that follows a
                    // number, so the bound alone could pass on broken output.
                    ASSERT_TRUE(std::isfinite(s.left[n]) && std::isfinite(s.right[n])) << n;
                    peak = std::max({peak, std::fabs(s.left[n]), std::fabs(s.right[n])});
                }
                EXPECT_LT(peak, kind.bound);
            }
        }
    });
}

TEST(Effects, AnyCuttingIntoBlocksGivesTheSameBits) {
    const test::Stereo input = test::noise_signal(30000, 3);
    test::for_each_kind([&](const auto& kind) {
        // Rows are taken as neighbouring pairs. Writing row + 1 < size, not row < size - 1, keeps
        // an empty table from wrapping the unsigned size.
        for (std::size_t row = 0; row + 1 < kind.extremes.size(); ++row) {
            SCOPED_TRACE(testing::Message() << kind.name << ", row " << row);
            const auto& first = kind.extremes[row];
            const auto& second = kind.extremes[row + 1];
            auto whole_state = prepared(kind, first);
            test::Stereo whole = input;
            // A block as long as the signal still makes two calls, split at frame 12000, and this
            // is the reference for the smaller sizes.
            run_blocks(kind, whole_state, whole, whole.left.size(), &second, 12000);
            for (const std::size_t size : {1U, 7U, 64U, 1000U}) {
                auto state = prepared(kind, first);
                test::Stereo s = input;
                run_blocks(kind, state, s, size, &second, 12000);
                EXPECT_EQ(s.left, whole.left) << "blocks of " << size;
                EXPECT_EQ(s.right, whole.right) << "blocks of " << size;
            }
        }
    });
}

TEST(Effects, ResetReturnsToThePreparedState) {
    const test::Stereo noise = test::noise_signal(20000, 5);
    const test::Stereo probe = test::noise_signal(20000, 9);
    test::for_each_kind([&](const auto& kind) {
        for (std::size_t row = 0; row + 1 < kind.extremes.size(); ++row) {
            SCOPED_TRACE(testing::Message() << kind.name << ", row " << row);
            auto fresh_state = prepared(kind, kind.extremes[row]);
            test::Stereo fresh = probe;
            run_blocks(kind, fresh_state, fresh, 256, no_change(kind), 0);
            // Settings moved while sound runs, then back, then reset.
            auto used = prepared(kind, kind.extremes[row + 1]);
            test::Stereo s = noise;
            // The change leaves the used state on the same row as the fresh one. Reset must
            // therefore keep the current settings and drop everything the noise and the change
            // left behind, or the two probes differ.
            run_blocks(kind, used, s, 256, &kind.extremes[row], 9000);
            kind.reset(used);
            test::Stereo again = probe;
            run_blocks(kind, used, again, 256, no_change(kind), 0);
            EXPECT_EQ(again.left, fresh.left);
            EXPECT_EQ(again.right, fresh.right);
        }
    });
}

TEST(Effects, ProcessingAllocatesNothing) {
    const test::Stereo input = test::noise_signal(20000, 11);
    test::for_each_kind([&](const auto& kind) {
        SCOPED_TRACE(kind.name);
        auto state = prepared(kind, kind.extremes[0]);
        test::Stereo s = input;
        allocations.store(0);
        // Raised only after the trace, the prepared state and the copy of the input have taken
        // their memory, and lowered before EXPECT_EQ, which may allocate itself.
        counting.store(true);
        run_blocks(kind, state, s, 100, &kind.extremes[1], 5000);
        kind.reset(state);
        // Runs on the output of the first pass, with a third row, so each kind's table needs at
        // least three rows.
        run_blocks(kind, state, s, 333, &kind.extremes[2], 7000);
        counting.store(false);
        EXPECT_EQ(allocations.load(), 0U);
    });
}

// An impulse of 1.0 in both channels: beyond the tail every sample lies below
// -96 dB.
TEST(Effects, TheOutputStaysBelowMinus96DbBeyondTheTail) {
    test::for_each_kind([&](const auto& kind) {
        for (std::size_t row = 0; row < kind.extremes.size(); ++row) {
            for (const int r : {effect_lowest_rate, rate}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", row " << row << ", " << r);
                auto state = prepared(kind, kind.extremes[row], r);
                const std::int64_t tail = kind.tail(kind.extremes[row], r);
                ASSERT_GE(tail, 1);
                // Tails are counted in frames, so this skips rows that ring for more than 60
                // seconds at rate r.
                if (tail > 60 * r) {
                    continue;  // too long to run here; the shorter rows bound it
                }
                // A tail of 44100 at 44100 Hz gives 44100 + 11025 + 4410 = 59535 frames. The r /
                // 10 term leaves frames to check even when the tail is 1.
                const auto length = static_cast<std::size_t>(tail + tail / 4 + r / 10);
                test::Stereo s{std::vector<double>(length), std::vector<double>(length)};
                s.left[0] = 1.0;
                s.right[0] = 1.0;
                run_blocks(kind, state, s, 4096, no_change(kind), 0);
                double beyond = 0.0;
                // The impulse sits at frame 0, so a tail of N covers frames 0 to N - 1 and the
                // check starts at N.
                for (std::size_t n = static_cast<std::size_t>(tail); n < length; ++n) {
                    beyond = std::max({beyond, std::fabs(s.left[n]), std::fabs(s.right[n])});
                }
                // The limit is 10^(-96 / 20), relative to the impulse of 1.0.
                EXPECT_LT(beyond, 1.5848931924611134e-05) << "tail " << tail;
            }
        }
    });
}

TEST(Effects, AnUnpreparedStateLeavesEverySampleAsItIs) {
    test::for_each_kind([&](const auto& kind) {
        SCOPED_TRACE(kind.name);
        // Zero and the first rate outside either end. The ends themselves must prepare, as the
        // first test requires.
        for (const int r : {0, effect_lowest_rate - 1, effect_highest_rate + 1}) {
            // `kind` is a const reference in this lambda, and the qualifiers must come off before
            // its member type can be named.
            typename std::remove_cvref_t<decltype(kind)>::state_type state;
            kind.set(state, kind.extremes[0]);
            EXPECT_FALSE(kind.prepare(state, r));
            EXPECT_LE(kind.tail(kind.extremes[0], r), 1);
            test::Stereo s = test::noise_signal(500, 1);
            const test::Stereo before = s;
            kind.process(state, s.left, s.right);
            EXPECT_EQ(s.left, before.left);
            EXPECT_EQ(s.right, before.right);
        }
    });
}

}  // namespace
}  // namespace subsynth
