// A libFuzzer target for the scale and keyboard mapping readers: every input
// is read both as a scale file and as a keyboard mapping file, and each read
// must end in one of two states:
//   - success: a scale of 1 to max_scale_notes pitches, each a ratio of terms
//     above 0 or finite cents, on rising lines after the count's, and a
//     one-line description; a mapping whose header values lie in their ranges,
//     with at most `size` entries, each a degree from 0 or x, and a reference
//     key on a mapped entry. Then make_tuning of the scale (with the default
//     mapping and a mapping of unmapped keys, an octave degree apart from the
//     period and an entry past the scale) and of the mapping (with a scale of
//     ratios and cents) gives every key it maps a normal, positive frequency,
//     none to the keys it leaves out, or a one-line fault of no line and no
//     tuning;
//   - a fault: "line N: ..." on one line, N the status's line, within the
//     input, and an empty result.
// A violation names itself on stderr and aborts, which libFuzzer reports as a
// crash. fuzz/run.sh bounds the memory of every run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "synth/tuning.hpp"

namespace {

using namespace subsynth;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

bool one_line(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

void check_fault(const TuningStatus& status, std::size_t size) {
    require(!status.what.empty() && one_line(status.what), "a fault is one line");
    require(status.line >= 1 && status.line <= (size == 0 ? 1 : size),
            "a fault's line lies within the input");
    require(status.what.starts_with("line " + std::to_string(status.line) + ": "),
            "a fault begins with its line");
}

// make_tuning of a scale and a mapping that passed the readers' checks.
void check_tuning(const Scale& scale, const KeyboardMap& map) {
    Tuning tuning;
    const TuningStatus status = make_tuning(scale, map, tuning);
    if (!status.ok()) {
        require(one_line(status.what) && status.line == 0,
                "a tuning's fault is one line of no line");
        require(status.what.starts_with("key "), "only a key's frequency refuses a read tuning");
        require(tuning == Tuning{}, "a fault leaves no tuning");
        return;
    }
    for (int key = 0; key < midi_keys; ++key) {
        const std::optional<double>& hz = tuning.frequency[static_cast<std::size_t>(key)];
        if (key < map.first_key || key > map.last_key) {
            require(!hz, "a key outside the retuned keys has no frequency");
        } else if (map.size == 0) {
            require(hz.has_value(), "a linear mapping maps every key it retunes");
        }
        if (hz) require(std::isnormal(*hz) && *hz > 0.0, "a frequency is normal and above 0");
    }
    if (map.reference_key >= map.first_key && map.reference_key <= map.last_key) {
        require(tuning.frequency[static_cast<std::size_t>(map.reference_key)] == map.reference_hz,
                "the reference key sounds the reference frequency");
    }
}

void check_scale(std::string_view text) {
    Scale scale;
    const TuningStatus status = parse_scale(text, scale);
    if (!status.ok()) {
        check_fault(status, text.size());
        require(scale == Scale{}, "a fault leaves the scale empty");
        return;
    }
    require(status.line == 0, "success has no line");
    require(!scale.pitches.empty() && scale.pitches.size() <= max_scale_notes,
            "1 to max_scale_notes pitches");
    require(one_line(scale.description) && scale.description.size() <= text.size(),
            "a description of one line");
    std::size_t line = 2;
    for (const ScalePitch& pitch : scale.pitches) {
        require(pitch.line > line && pitch.line <= text.size(), "pitches on rising lines");
        line = pitch.line;
        if (pitch.is_ratio()) {
            require(pitch.numerator > 0 && pitch.cents == 0.0, "a ratio above 0");
        } else {
            require(pitch.numerator == 0 && std::isfinite(pitch.cents), "finite cents");
        }
    }
    check_tuning(scale, default_keyboard_map(440.0));
    KeyboardMap map;
    map.size = 5;
    map.first_key = 12;
    map.last_key = 115;
    map.reference_key = 62;
    map.reference_hz = 293.0;
    map.octave_degree = 3;
    map.degrees = {0, std::nullopt, 2, 40};
    check_tuning(scale, map);
}

void check_map(std::string_view text) {
    KeyboardMap map;
    const TuningStatus status = parse_keyboard_map(text, map);
    if (!status.ok()) {
        check_fault(status, text.size());
        require(map == KeyboardMap{}, "a fault leaves the default mapping");
        return;
    }
    require(status.line == 0, "success has no line");
    const auto is_key = [](int key) { return key >= 0 && key < midi_keys; };
    require(map.size >= 0 && map.size <= max_keyboard_map_size, "a map size in range");
    require(is_key(map.first_key) && is_key(map.last_key) && map.first_key <= map.last_key,
            "first and last keys in range, in order");
    require(is_key(map.middle_key) && is_key(map.reference_key), "middle and reference keys");
    require(std::isfinite(map.reference_hz) && map.reference_hz > 0.0, "a reference above 0");
    require(map.octave_degree >= 0, "an octave degree from 0");
    require(map.degrees.size() <= static_cast<std::size_t>(map.size), "at most size entries");
    for (const std::optional<int>& degree : map.degrees) {
        require(!degree || *degree >= 0, "degrees from 0");
    }
    Scale scale;
    scale.pitches = {{0.0, 9, 8, 1},   {0.0, 5, 4, 2},    {498.0, 0, 0, 3}, {0.0, 3, 2, 4},
                     {0.0, 27, 16, 5}, {1088.3, 0, 0, 6}, {0.0, 2, 1, 7}};
    check_tuning(scale, map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_scale(text);
    check_map(text);
    return 0;
}
