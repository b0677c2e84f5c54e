// The words of the kind tables: see synth/kinds.hpp.
#include "synth/kinds.hpp"

#include "synth/patch.hpp"

namespace subsynth {

// The cases mirror those of admits(), so a new Range or a changed bound has to be entered in both,
// or messages will state a range other than the one checked.
std::string range_text(const Parameter& parameter) {
    switch (parameter.range) {
    case Range::frequency: return "above 0 and below half the sample rate";
    case Range::above: return "above " + number_text(parameter.limit);
    case Range::at_least: return number_text(parameter.limit) + " or more";
    case Range::fraction: return "above 0 and below 1";
    case Range::between:
        return "from " + number_text(parameter.limit) + " to " + number_text(parameter.highest);
    }
    // Reached only when `range` holds no enumerator, as each case above returns.
    return {};
}

std::vector<std::string_view> designs_taking(std::string_view key) {
    std::vector<std::string_view> names;
    for (const DesignKind& kind : design_kinds) {
        // For "g" this keeps low_shelf, high_shelf and peaking, the rows with equaliser_keys.
        if (parameter_of(kind.parameters, key) != nullptr) {
            names.push_back(kind.name);
        }
    }
    return names;
}

std::vector<std::string_view> waves_sweeping(std::string_view key) {
    std::vector<std::string_view> names;
    for (const WaveKind& kind : wave_kinds) {
        const Parameter* parameter = parameter_of(kind.parameters, key);
        // The null test comes first because a row may lack the key: "width" is found in pulse
        // alone.
        if (parameter != nullptr && parameter->sweepable) {
            names.push_back(kind.name);
        }
    }
    return names;
}

std::vector<std::string_view> waves_taking(std::string_view key) {
    std::vector<std::string_view> names;
    for (const WaveKind& kind : wave_kinds) {
        if (parameter_of(kind.parameters, key) != nullptr) {
            names.push_back(kind.name);
        }
    }
    return names;
}

std::vector<std::string_view> waves_following() {
    std::vector<std::string_view> names;
    for (const WaveKind& kind : wave_kinds) {
        // Reads the row's own flag, not `sweepable` of its pitch key; in wave_kinds both pick the
        // same six waves, triangle to sine.
        if (kind.tracks_pitch) {
            names.push_back(kind.name);
        }
    }
    return names;
}

std::string list_in_words(std::span<const std::string_view> names, std::string_view conjunction) {
    std::string words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Tested before the comma case, which also holds for the last name; `i > 0` keeps a single
        // name free of the conjunction.
        if (i + 1 == names.size() && i > 0) {
            words += ' ';
            words += conjunction;
            words += ' ';
        } else if (i > 0) {
            words += ", ";
        }
        words += names[i];
    }
    return words;
}

}  // namespace subsynth
