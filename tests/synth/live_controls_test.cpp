// The controls of a patch played live (synth/live_controls.hpp): each moves
// the field its row names by its rule, within the patch's ranges, and every
// control at its default leaves the patch as it was.
#include "synth/live_controls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"
#include "tests/synth/live_cases.hpp"

namespace subsynth {
namespace {

struct Move {
    const char* patch;  // of examples/patches
    const char* symbol;
    double value;
    // The moved patch's field, and what it must be.
    std::function<double(const Patch&)> field;
    double want;
};

const Voice& first(const Patch& p) { return p.voices.front(); }

TEST(LiveControls, EachMovesItsFieldByItsRule) {
    const auto cutoff = [](const Patch& p) { return first(p).filter->frequency.base; };
    const auto depth = [](const Patch& p) { return first(p).filter->frequency.depth; };
    const auto resonance = [](const Patch& p) { return first(p).filter->resonance; };
    const auto q = [](const Patch& p) { return first(p).filter->shape.Q; };
    const auto attack = [](const Patch& p) { return first(p).envelope->attack.amount; };
    const auto decay = [](const Patch& p) { return first(p).envelope->decay.amount; };
    const auto sustain = [](const Patch& p) { return first(p).envelope->sustain; };
    const auto release = [](const Patch& p) { return first(p).envelope->release.amount; };
    const auto amount = [](const Patch& p) { return first(p).filter->amount; };
    const auto rate = [](const Patch& p) { return first(p).lfos.front().rate; };
    const auto pitch = [](const Patch& p) { return first(p).lfos.front().pitch; };
    const auto glide = [](const Patch& p) { return p.play.glide.amount; };
    const std::vector<Move> moves{
        {"three_osc_bass", "cutoff", 1.0, cutoff, 360.0},
        {"three_osc_bass", "cutoff", -2.0, cutoff, 45.0},
        // Held where the highest frequency would pass 0.45 of the rate.
        {"lowsaw", "cutoff", 6.0, cutoff, 0.45 * 44100},
        {"sweepsaw", "cutoff", 6.0, depth, 0.45 * 44100 / 2},
        {"three_osc_bass", "resonance", 0.3, resonance, 0.55 + 0.3},
        {"three_osc_bass", "resonance", 1.0, resonance, 1.0},
        {"lowsaw", "resonance", 0.25, q, std::sqrt(0.5) * 2.0},
        // A count of samples stays one, rounded down.
        {"three_osc_bass", "attack", 2.5, attack, 300.0},
        {"three_osc_bass", "decay", 0.5, decay, 0.4},
        {"three_osc_bass", "sustain", -1.0, sustain, 0.0},
        {"three_osc_bass", "sustain", 0.3, sustain, 0.6 + 0.3},
        {"three_osc_bass", "release", 16.0, release, 0.15 * 16.0},
        {"three_osc_bass", "filter_env", -5.0, amount, -1.0},
        {"three_osc_bass", "filter_env", 10.0, amount, 10.0},
        {"vibrato_lead", "lfo_rate", 2.0, rate, 11.0},
        {"vibrato_lead", "lfo_depth", 0.5, pitch, 11.0},
        {"vibrato_lead", "glide", 0.1, glide, 0.08 + 0.1},
        // A control whose block the voice lacks, and the macros, move nothing.
        {"three_osc_bass", "macro1", 1.0, cutoff, 180.0},
        {"vibrato_lead", "filter_env", 0.0, amount, 0.0},
    };
    for (const Move& m : moves) {
        const Patch base = test::example_patch(m.patch);
        LiveControlValues values = default_live_controls();
        values[*live_control_index(m.symbol)] = m.value;
        std::string error;
        const std::optional<Patch> moved = controlled_patch(base, values, error);
        ASSERT_TRUE(moved) << m.patch << " " << m.symbol << ": " << error;
        EXPECT_DOUBLE_EQ(m.field(*moved), m.want) << m.patch << " " << m.symbol << " " << m.value;
    }
}

// A release made longer than the patch's duration lengthens it, so that the
// moved patch passes the checks; a patch without what a control moves stays.
TEST(LiveControls, LongerTimesLengthenTheDuration) {
    const Patch base = test::example_patch("three_osc_bass");
    LiveControlValues values = default_live_controls();
    values[*live_control_index("release")] = 16.0;
    values[*live_control_index("decay")] = 16.0;
    std::string error;
    const std::optional<Patch> moved = controlled_patch(base, values, error);
    ASSERT_TRUE(moved) << error;
    EXPECT_GE(length_in_samples(*moved), to_samples(Time{0.8 * 16.0}, 44100));
    EXPECT_FALSE(validate_patch(*moved));
}

// Every control at its default: the patch as it was, to the last field.
TEST(LiveControls, DefaultsLeaveEveryPatchAsItWas) {
    std::vector<Patch> patches;
    for (const Preset& preset : presets()) patches.push_back(preset.patch());
    for (const char* name : {"three_osc_bass", "vibrato_lead", "autopan_keys", "swept_pad",
                             "pwm_strings", "noise_snare", "resonant_drop"}) {
        patches.push_back(test::example_patch(name));
    }
    for (const Patch& patch : patches) {
        std::string error;
        const std::optional<Patch> same = controlled_patch(patch, default_live_controls(), error);
        ASSERT_TRUE(same) << error;
        EXPECT_EQ(print_patch(*same), print_patch(patch));
    }
}

// Any control at either end of its range, or past it and clamped, on every
// example: a patch the checks accept.
TEST(LiveControls, EveryEndOfEveryRangeGivesAPatchThatPlays) {
    for (const char* name : {"three_osc_bass", "vibrato_lead", "autopan_keys", "swept_pad",
                             "pwm_strings", "noise_snare", "resonant_drop", "droptom"}) {
        const Patch base = test::example_patch(name);
        for (std::size_t n = 0; n < live_control_count; ++n) {
            const LiveControl& row = live_controls()[n];
            for (const double value :
                 {row.minimum, row.maximum, row.maximum * 10.0, std::nan("")}) {
                LiveControlValues values = default_live_controls();
                values[n] = clamp_live_control(n, value);
                std::string error;
                EXPECT_TRUE(controlled_patch(base, values, error))
                    << name << " " << row.symbol << " " << value << ": " << error;
            }
        }
    }
}

// The README's table of the plugin's controls has a row for each (the
// macros after the first stated with it).
TEST(LiveControls, TheReadmeTableHasEveryRow) {
    std::ifstream in(std::string(SOURCE_DIR) + "/README.md", std::ios::binary);
    const std::string readme((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const LiveControl& row : live_controls()) {
        if (row.kind == LiveControlKind::macro && row.symbol != "macro1") continue;
        const std::string want =
            "| `" + std::string(row.symbol) + "` | " + std::string(row.name) + " |";
        EXPECT_NE(readme.find(want), std::string::npos) << want;
    }
}

TEST(LiveControls, GainIsOneAtZeroDecibels) {
    EXPECT_EQ(live_gain_factor(0.0), 1.0);
    EXPECT_DOUBLE_EQ(live_gain_factor(-20.0), 0.1);
    EXPECT_EQ(live_control_index("nothing"), std::nullopt);
}

}  // namespace
}  // namespace subsynth
