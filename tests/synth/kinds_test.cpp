// The kind tables: each design's row against the dsp design it names, and the
// tables of docs/patches.md (and the README's list of encodings) against the
// rows.
#include "synth/kinds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "synth/patch.hpp"
#include "wavio/encoding.hpp"

namespace subsynth {
namespace {

std::string text_of(const std::string& file) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Table = std::vector<std::vector<std::string>>;

// The body of the Markdown table whose header line is `header`: one row per
// line, each its cells with the spaces around them trimmed.
Table table_headed(const std::string& doc, const std::string& header) {
    Table rows;
    const std::size_t at = doc.find("\n" + header + "\n");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no table headed " << header;
        return rows;
    }
    std::istringstream lines(doc.substr(at + header.size() + 2));
    std::string line;
    std::getline(lines, line);  // the rule under the header
    while (std::getline(lines, line) && line.starts_with("|")) {
        std::vector<std::string> cells;
        std::size_t start = 1;
        for (std::size_t bar = line.find('|', start); bar != std::string::npos;
             bar = line.find('|', start)) {
            const std::string cell = line.substr(start, bar - start);
            const std::size_t first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos
                                ? ""
                                : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
            start = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// The row of a key table whose first cell names `key`.
std::vector<std::string> key_row(const Table& table, std::string_view key) {
    for (const std::vector<std::string>& row : table) {
        if (row[0].find("`" + std::string(key) + "`") != std::string::npos) {
            return row;
        }
    }
    ADD_FAILURE() << "no row for " << key;
    return {"", "", "", "", ""};
}

// What the docs' kind tables say of a row's keys: "`frequency` (or a sweep), `q`".
std::string keys_cell(std::span<const Parameter> parameters) {
    std::string cell;
    for (const Parameter& p : parameters) {
        cell += (cell.empty() ? "`" : ", `") + std::string(p.key) + "`" +
                (p.sweepable ? " (or a sweep)" : "");
    }
    return cell;
}

// The names in backticks of a cell, quotes taken off: "`\"a\"`, `\"b\"`" -> a, b.
std::vector<std::string> names_in(const std::string& cell) {
    std::vector<std::string> names;
    for (std::size_t open = cell.find('`'); open != std::string::npos;
         open = cell.find('`', open + 1)) {
        const std::size_t close = cell.find('`', open + 1);
        std::string name = cell.substr(open + 1, close - open - 1);
        if (name.size() >= 2 && name.front() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        names.push_back(name);
        open = close;
    }
    return names;
}

template <class Kind, std::size_t N>
std::vector<std::string> names_of_rows(const std::array<Kind, N>& kinds,
                                       std::string_view Kind::*field) {
    std::vector<std::string> names;
    for (const Kind& kind : kinds) {
        names.emplace_back(kind.*field);
    }
    return names;
}

// Each row designs what biquad_design does for its value, bit for bit, by
// the function of dsp/biquad.hpp that bears its name.
TEST(Kinds, EachDesignMakesWhatItsDspFunctionMakes) {
    struct Case {
        double fc, fc2, Q, g;
    };
    const Case cases[] = {
        {0.01, 0.02, 0.7071067811865475, 0.0}, {0.1, 0.3, 5.0, 1.5}, {0.45, 0.49, 0.3, -0.5}};
    for (const DesignKind& kind : design_kinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.function, "biquad_" + std::string(kind.name));
        for (const Case& c : cases) {
            const BiquadShape shape{kind.design, c.Q, c.g};
            std::array<double, 3> a{}, b{}, a_dsp{}, b_dsp{};
            kind.make(shape, c.fc, c.fc2, a, b);
            biquad_design(shape, c.fc, c.fc2, a_dsp, b_dsp);
            EXPECT_EQ(a, a_dsp);
            EXPECT_EQ(b, b_dsp);
        }
    }
}

TEST(Kinds, ListsInWords) {
    const std::string_view names[] = {"low_shelf", "high_shelf", "peaking"};
    EXPECT_EQ(list_in_words({}), "");
    EXPECT_EQ(list_in_words(std::span(names).first(1)), "low_shelf");
    EXPECT_EQ(list_in_words(std::span(names).first(2), "or"), "low_shelf or high_shelf");
    EXPECT_EQ(list_in_words(names), "low_shelf, high_shelf and peaking");
}

// The per-kind tables of docs/patches.md are the rows, one line each, in row
// order.
TEST(Docs, KindTablesAreTheRows) {
    const std::string doc = text_of("docs/patches.md");
    Table waves;
    for (const WaveKind& kind : wave_kinds) {
        waves.push_back({"`" + std::string(kind.name) + "`", keys_cell(kind.parameters),
                         "`" + std::string(kind.function) + "`"});
    }
    EXPECT_EQ(table_headed(doc, "| `wave` | keys | made by |"), waves);
    Table designs;
    for (const DesignKind& kind : design_kinds) {
        designs.push_back({"`" + std::string(kind.name) + "`", keys_cell(kind.parameters),
                           "`" + std::string(kind.function) + "`"});
    }
    EXPECT_EQ(table_headed(doc, "| `design` | keys | made by |"), designs);
    Table filters;
    for (const FilterKind& kind : filter_kinds) {
        filters.push_back({"`" + std::string(kind.name) + "`", keys_cell(kind.parameters),
                           "`" + std::string(kind.function) + "`"});
    }
    EXPECT_EQ(table_headed(doc, "| filter `design` | keys | made by |"), filters);
    Table shapes;
    for (const LfoKind& kind : lfo_kinds) {
        shapes.push_back({"`" + std::string(kind.name) + "`", std::string(kind.what)});
    }
    EXPECT_EQ(table_headed(doc, "| `shape` | one period, from phase 0 |"), shapes);
    Table modes;
    for (const ModeKind& kind : mode_kinds) {
        modes.push_back({"`" + std::string(kind.name) + "`", std::string(kind.what)});
    }
    EXPECT_EQ(table_headed(doc, "| `mode` | how the notes of a channel sound |"), modes);
}

// The key tables name the kinds in row order and give each parameter the
// unit, range and default of its row, required by exactly the designs whose
// rows take it when it has no default.
TEST(Docs, KeyTablesFollowTheRows) {
    const std::string doc = text_of("docs/patches.md");
    const std::string key_header = "| key | type, unit | range | default | maps onto |";
    const Table oscillator =
        table_headed(doc.substr(doc.find("### `[voice.oscillator]`")), key_header);
    const Table filter = table_headed(doc.substr(doc.find("### `[voice.filter]`")), key_header);

    const std::vector<std::string> wave_row = key_row(oscillator, "wave");
    EXPECT_EQ(names_in(wave_row[1]), names_of_rows(wave_kinds, &WaveKind::name));
    EXPECT_EQ(names_in(wave_row[4]), names_of_rows(wave_kinds, &WaveKind::function));
    std::vector<std::string> filter_names = names_of_rows(design_kinds, &DesignKind::name);
    for (const std::string& name : names_of_rows(filter_kinds, &FilterKind::name)) {
        filter_names.push_back(name);
    }
    EXPECT_EQ(names_in(key_row(filter, "design")[1]), filter_names);
    const auto names_at = [&](const char* section, const char* key) {
        return names_in(key_row(table_headed(doc.substr(doc.find(section)), key_header), key)[1]);
    };
    EXPECT_EQ(names_at("### `[voice.noise]`", "color"),
              names_of_rows(noise_kinds, &NoiseKind::name));
    EXPECT_EQ(names_at("### `[[voice.lfo]]`", "shape"), names_of_rows(lfo_kinds, &LfoKind::name));
    EXPECT_EQ(names_at("### `[play]`", "mode"), names_of_rows(mode_kinds, &ModeKind::name));

    const auto expect_parameter = [](const std::vector<std::string>& row, const Parameter& p) {
        SCOPED_TRACE(p.key);
        EXPECT_TRUE(row[2].starts_with(range_text(p))) << row[2];
        EXPECT_EQ(row[1].find(", Hz") != std::string::npos, p.unit == "Hz") << row[1];
        if (p.fallback) {
            EXPECT_TRUE(row[3].starts_with(number_text(*p.fallback))) << row[3];
        } else {
            EXPECT_TRUE(row[3].starts_with("required")) << row[3];
        }
    };
    expect_parameter(key_row(oscillator, fixed_pitch.key), fixed_pitch);
    std::vector<std::string_view> seen;
    for (const DesignKind& kind : design_kinds) {
        for (const Parameter& p : kind.parameters) {
            if (std::find(seen.begin(), seen.end(), p.key) != seen.end()) {
                continue;
            }
            seen.push_back(p.key);
            const std::vector<std::string> row = key_row(filter, p.key);
            expect_parameter(row, p);
            EXPECT_EQ(row[1].find("sweep") != std::string::npos, p.sweepable) << row[1];
            const std::vector<std::string_view> takers = designs_taking(p.key);
            if (!p.fallback && takers.size() < design_kinds.size() &&
                row[3].starts_with("required for")) {
                EXPECT_EQ(names_in(row[3]), std::vector<std::string>(takers.begin(), takers.end()));
            }
        }
    }
}

// Each LFO route's row states the range validate_patch() keeps: both ends
// are taken, a step beyond either is refused at the route's key.
TEST(Docs, LfoRouteRangesAreTheChecks) {
    const std::string doc = text_of("docs/patches.md");
    const Table lfo = table_headed(doc.substr(doc.find("### `[[voice.lfo]]`")),
                                   "| key | type, unit | range | default | maps onto |");
    // A pulse through a filter: a voice that takes every route.
    Voice voice;
    voice.oscillator.wave = Wave::pulse;
    voice.oscillator.frequency.base = 220.0;
    voice.filter = Filter{};
    voice.filter->shape.design = BiquadDesign::lowpass;
    voice.filter->frequency.base = 1000.0;
    const struct {
        const char* key;
        double VoiceLfo::*depth;
    } routes[] = {{"pitch", &VoiceLfo::pitch},
                  {"cutoff", &VoiceLfo::cutoff},
                  {"amplitude", &VoiceLfo::amplitude},
                  {"width", &VoiceLfo::width},
                  {"pan", &VoiceLfo::pan}};
    for (const auto& route : routes) {
        SCOPED_TRACE(route.key);
        const std::string range = key_row(lfo, route.key)[2];
        const std::size_t to = range.find(" to ");
        ASSERT_NE(to, std::string::npos) << range;
        const double low = std::stod(range.substr(0, to));
        const double high = std::stod(range.substr(to + 4));
        const double step = (high - low) / 100.0;
        for (const double depth : {low, high, low - step, high + step}) {
            Patch patch;
            patch.voices = {voice};
            patch.voices[0].lfos.emplace_back().*route.depth = depth;
            const std::optional<PatchError> error = validate_patch(patch);
            if (depth >= low && depth <= high) {
                EXPECT_FALSE(error) << depth << ": " << error->key << " " << error->message;
            } else {
                ASSERT_TRUE(error) << depth;
                EXPECT_EQ(error->key, "voice[1].lfo[1]." + std::string(route.key));
            }
        }
    }
}

// The README lists the encodings --encoding takes as the rows name them.
TEST(Docs, ReadmeListsTheEncodingsOfTheTable) {
    std::string list;
    for (const EncodingKind& kind : encoding_kinds) {
        list += (list.empty() ? "" : "|") + std::string(kind.name);
    }
    EXPECT_NE(text_of("README.md").find("`--encoding " + list + "`"), std::string::npos) << list;
}

}  // namespace
}  // namespace subsynth
