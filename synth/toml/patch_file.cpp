// Patch files in TOML: see synth/toml/patch_file.hpp.
//
// toml++ parses the text into a tree; the readers below walk it table by
// table, each table against a list of the keys it knows, and record where
// every value stands so that validate_patch()'s findings point into the file.
#include "synth/toml/patch_file.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include <toml++/toml.h>

namespace subsynth {
namespace {

using Position = toml::source_position;

// One line whatever the file holds: control characters (a newline in a quoted
// key or string) are shown as \xNN.
std::string one_line(std::string_view text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            line += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        } else {
            line += c;
        }
    }
    return line;
}

std::string place(std::string_view source, Position at) {
    return std::string(source) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// What a value is, for "got ...": numbers and booleans as written, strings
// quoted (the first 40 characters), the rest by kind.
std::string found(const toml::node& node) {
    if (const auto* s = node.as_string()) {
        const std::string& text = s->get();
        return "\"" + text.substr(0, 40) + (text.size() > 40 ? "...\"" : "\"");
    }
    if (const auto* i = node.as_integer()) {
        return std::to_string(i->get());
    }
    if (const auto* f = node.as_floating_point()) {
        return number_text(f->get());
    }
    if (const auto* b = node.as_boolean()) {
        return b->get() ? "true" : "false";
    }
    if (node.is_table()) {
        return "a table";
    }
    if (node.is_array()) {
        return "an array";
    }
    return "a date or time";
}

// The walk's state: the first fault, and where each key's value stands.
class Reader {
public:
    explicit Reader(std::string_view source) : source_(source) {}

    bool fail(Position at, const std::string& key, const std::string& message) {
        if (error_.empty()) {
            error_ = one_line(place(source_, at) + ": " + key + " " + message);
        }
        return false;
    }
    bool expected(const toml::node& node, const std::string& key, const std::string& what) {
        return fail(node.source().begin, key, "must be " + what + ", got " + found(node));
    }
    void note(const std::string& key, const toml::node& node) {
        positions_[key] = node.source().begin;
    }
    // Where `key` stands, or its nearest enclosing table that does.
    [[nodiscard]] Position where(std::string key) const {
        while (!key.empty()) {
            if (const auto it = positions_.find(key); it != positions_.end()) {
                return it->second;
            }
            const std::size_t cut = key.find_last_of(".[");
            key = cut == std::string::npos ? "" : key.substr(0, cut);
        }
        return {1, 1};
    }
    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    std::string_view source_;
    std::string error_;
    std::map<std::string, Position> positions_;
};

bool read_number(Reader& r, const toml::node& node, const std::string& key, double& out) {
    if (const auto* f = node.as_floating_point()) {
        out = f->get();
        return true;
    }
    if (const auto* i = node.as_integer()) {
        out = static_cast<double>(i->get());
        return true;
    }
    return r.expected(node, key, "a number");
}

// Names as a list: "a, b, c".
std::string key_list(std::span<const std::string_view> names) {
    std::string list;
    for (const std::string_view name : names) {
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return list;
}

// The name of a kind: one of the names of the rows of `kinds`.
template <class Kind, std::size_t N>
const Kind* read_kind(Reader& r, const toml::node& node, const std::string& key,
                      const std::array<Kind, N>& kinds) {
    if (const auto* s = node.as_string()) {
        for (const Kind& kind : kinds) {
            if (kind.name == s->get()) {
                return &kind;
            }
        }
    }
    r.expected(node, key, "one of " + key_list(names_of(kinds)));
    return nullptr;
}

// A time: a number of seconds, or { samples = N } with N a whole number.
bool read_time(Reader& r, const toml::node& node, const std::string& key, Time& out) {
    if (node.is_number()) {
        out.unit = TimeUnit::seconds;
        return read_number(r, node, key, out.amount);
    }
    const auto* table = node.as_table();
    const toml::node* samples = table && table->size() == 1 ? table->get("samples") : nullptr;
    if (samples == nullptr || !samples->is_integer()) {
        return r.expected(node, key, "seconds (a number) or { samples = <whole number> }");
    }
    out = {static_cast<double>(samples->as_integer()->get()), TimeUnit::samples};
    return true;
}

// One key a table may hold: its name and how its value is read into T.
template <class T>
struct Key {
    std::string_view name;
    bool (*read)(Reader&, const toml::node&, const std::string&, T&);
};

// Why a known key does not apply to this table's choice (a q for a band-pass),
// or empty when it does.
using Refusal = std::function<std::string(std::string_view)>;

// Reads the keys of `table` in file order into `out`: each must be one of
// `keys` and not refused.
template <class T>
bool read_keys(Reader& r, const toml::node& node, const std::string& path,
               std::span<const Key<T>> keys, T& out, const Refusal& refusal = {}) {
    const auto* table = node.as_table();
    if (table == nullptr) {
        return r.expected(node, path, "a table");
    }
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [k, v] : *table) {
        entries.emplace_back(&k, &v);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        return x.first->source().begin < y.first->source().begin;
    });
    for (const auto& entry : entries) {
        const toml::key* k = entry.first;  // named apart: lambdas cannot capture bindings
        const toml::node* v = entry.second;
        const std::string key = path + (path.empty() ? "" : ".") + std::string(k->str());
        const auto known = std::find_if(keys.begin(), keys.end(),
                                        [&](const Key<T>& s) { return s.name == k->str(); });
        if (known == keys.end()) {
            std::vector<std::string_view> names;
            for (const Key<T>& s : keys) {
                names.push_back(s.name);
            }
            return r.fail(k->source().begin, key,
                          "is not a known key (expected one of " + key_list(names) + ")");
        }
        if (const std::string why = refusal ? refusal(known->name) : ""; !why.empty()) {
            return r.fail(k->source().begin, key, "does not apply: " + why);
        }
        r.note(key, *v);
        if (!known->read(r, *v, key, out)) {
            return false;
        }
    }
    return true;
}

// A key that must be present: `what` says what it holds.
bool require(Reader& r, const toml::node& table, const std::string& path, std::string_view name,
             const std::string& what) {
    if (table.as_table()->contains(name)) {
        return true;
    }
    const std::string key = path.empty() ? std::string(name) : path + "." + std::string(name);
    return r.fail(table.source().begin, key, "is missing: " + what);
}

constexpr Key<Envelope> envelope_keys[] = {
    {"attack", [](Reader& r, const toml::node& n, const std::string& k,
                  Envelope& e) { return read_time(r, n, k, e.attack); }},
    {"decay", [](Reader& r, const toml::node& n, const std::string& k,
                 Envelope& e) { return read_time(r, n, k, e.decay); }},
    {"sustain", [](Reader& r, const toml::node& n, const std::string& k,
                   Envelope& e) { return read_number(r, n, k, e.sustain); }},
    {"release", [](Reader& r, const toml::node& n, const std::string& k,
                   Envelope& e) { return read_time(r, n, k, e.release); }},
    {"gate",
     [](Reader& r, const toml::node& n, const std::string& k, Envelope& e) {
         e.gate.emplace();
         return read_time(r, n, k, *e.gate);
     }},
};

bool read_envelope(Reader& r, const toml::node& node, const std::string& key, Envelope& out) {
    return read_keys<Envelope>(r, node, key, envelope_keys, out);
}

constexpr Key<Control> sweep_keys[] = {
    {"base", [](Reader& r, const toml::node& n, const std::string& k,
                Control& c) { return read_number(r, n, k, c.base); }},
    {"depth", [](Reader& r, const toml::node& n, const std::string& k,
                 Control& c) { return read_number(r, n, k, c.depth); }},
};

// A frequency in Hz, or a sweep { base = Hz, depth = Hz } driven by the
// block's envelope.
bool read_control(Reader& r, const toml::node& node, const std::string& key, Control& out) {
    if (node.is_number()) {
        out.swept = false;
        return read_number(r, node, key, out.base);
    }
    if (!node.is_table()) {
        return r.expected(node, key, "a frequency in Hz or { base = <Hz>, depth = <Hz> }");
    }
    out.swept = true;
    return read_keys<Control>(r, node, key, sweep_keys, out) &&
           require(r, node, key, "base", "the frequency of the sweep at silence, in Hz") &&
           require(r, node, key, "depth", "what the sweep adds at full level, in Hz");
}

// Whether the table writes any frequency that a row of `kinds` takes as a
// sweep, whichever kind the table names.
template <class Kind, std::size_t N>
bool any_sweep(const toml::table& table, const std::array<Kind, N>& kinds) {
    for (const Kind& kind : kinds) {
        for (const Parameter& parameter : kind.parameters) {
            const toml::node* node = table.get(parameter.key);
            if (parameter.range == Range::frequency && node != nullptr && node->is_table()) {
                return true;
            }
        }
    }
    return false;
}

// Every key of a kind's row that has no default: each must be present.
bool require_parameters(Reader& r, const toml::node& node, const std::string& key,
                        std::span<const Parameter> parameters) {
    for (const Parameter& parameter : parameters) {
        if (!parameter.fallback &&
            !require(r, node, key, parameter.key, std::string(parameter.meaning))) {
            return false;
        }
    }
    return true;
}

constexpr Key<Oscillator> oscillator_keys[] = {
    {"wave",
     [](Reader& r, const toml::node& n, const std::string& k, Oscillator& o) {
         const WaveKind* kind = read_kind(r, n, k, wave_kinds);
         o.wave = kind != nullptr ? kind->wave : o.wave;
         return kind != nullptr;
     }},
    {"frequency", [](Reader& r, const toml::node& n, const std::string& k,
                     Oscillator& o) { return read_control(r, n, k, o.frequency); }},
    {"envelope", [](Reader& r, const toml::node& n, const std::string& k,
                    Oscillator& o) { return read_envelope(r, n, k, o.envelope); }},
};

const std::string no_sweep =
    "an envelope drives a swept frequency, and every frequency here is fixed";

bool read_oscillator(Reader& r, const toml::node& node, const std::string& key, Oscillator& out) {
    if (!node.is_table()) {
        return r.expected(node, key, "a table");
    }
    const bool swept = any_sweep(*node.as_table(), wave_kinds);
    const Refusal refusal = [&](std::string_view name) {
        return name == "envelope" && !swept ? no_sweep : "";
    };
    return read_keys<Oscillator>(r, node, key, oscillator_keys, out, refusal) &&
           require(r, node, key, "wave", "one of " + key_list(wave_names)) &&
           require_parameters(r, node, key, wave_kind(out.wave).parameters) &&
           (!swept || require(r, node, key, "envelope", "the curve of the pitch sweep"));
}

constexpr Key<Filter> filter_keys[] = {
    {"design",
     [](Reader& r, const toml::node& n, const std::string& k, Filter& f) {
         const DesignKind* kind = read_kind(r, n, k, design_kinds);
         f.shape.design = kind != nullptr ? kind->design : f.shape.design;
         return kind != nullptr;
     }},
    {"frequency", [](Reader& r, const toml::node& n, const std::string& k,
                     Filter& f) { return read_control(r, n, k, f.frequency); }},
    {"low", [](Reader& r, const toml::node& n, const std::string& k,
               Filter& f) { return read_control(r, n, k, f.frequency); }},
    {"high", [](Reader& r, const toml::node& n, const std::string& k,
                Filter& f) { return read_control(r, n, k, f.upper); }},
    {"q", [](Reader& r, const toml::node& n, const std::string& k,
             Filter& f) { return read_number(r, n, k, f.shape.Q); }},
    {"g", [](Reader& r, const toml::node& n, const std::string& k,
             Filter& f) { return read_number(r, n, k, f.shape.g); }},
    {"envelope", [](Reader& r, const toml::node& n, const std::string& k,
                    Filter& f) { return read_envelope(r, n, k, f.envelope); }},
};

// Why a filter key does not apply to the design of `kind`, or empty when it
// does: a key that other designs' rows list and this one's does not, refused in
// the words of the rows.
std::string filter_refusal(std::string_view name, const DesignKind& kind, bool swept) {
    if (name == "envelope") {
        return swept ? "" : no_sweep;
    }
    const std::vector<std::string_view> takers = designs_taking(name);
    if (takers.empty() || parameter_of(kind.parameters, name) != nullptr) {
        return "";
    }
    const std::string d(kind.name);
    if (name == gain_term.key) {
        return "a " + d + " takes no " + std::string(name) + "; only " + list_in_words(takers) +
               " do";
    }
    std::string given_by = "a " + d + " is given by " + std::string(kind.given_by);
    if (name == lower_edge.key || name == upper_edge.key) {
        return given_by + "; only " + list_in_words(takers) + " take edges";
    }
    return given_by;
}

bool require_filter_keys(Reader& r, const toml::node& node, const std::string& key,
                         const DesignKind& kind, bool swept) {
    return require_parameters(r, node, key, kind.parameters) &&
           (!swept || require(r, node, key, "envelope", "the curve of the sweep"));
}

// The design is read first, since it decides which other keys apply.
bool read_filter(Reader& r, const toml::node& node, const std::string& key, Filter& out) {
    if (!node.is_table()) {
        return r.expected(node, key, "a table");
    }
    const toml::table& table = *node.as_table();
    if (!require(r, node, key, "design", "one of " + key_list(design_names))) {
        return false;
    }
    const DesignKind* kind = read_kind(r, *table.get("design"), key + ".design", design_kinds);
    if (kind == nullptr) {
        return false;
    }
    const bool swept = any_sweep(table, design_kinds);
    const Refusal refusal = [&](std::string_view name) {
        return filter_refusal(name, *kind, swept);
    };
    return read_keys<Filter>(r, node, key, filter_keys, out, refusal) &&
           require_filter_keys(r, node, key, *kind, swept);
}

constexpr Key<Voice> voice_keys[] = {
    {"oscillator", [](Reader& r, const toml::node& n, const std::string& k,
                      Voice& v) { return read_oscillator(r, n, k, v.oscillator); }},
    {"filter", [](Reader& r, const toml::node& n, const std::string& k,
                  Voice& v) { return read_filter(r, n, k, v.filter.emplace()); }},
    {"envelope", [](Reader& r, const toml::node& n, const std::string& k,
                    Voice& v) { return read_envelope(r, n, k, v.envelope.emplace()); }},
    {"gain", [](Reader& r, const toml::node& n, const std::string& k,
                Voice& v) { return read_number(r, n, k, v.gain); }},
};

bool read_voices(Reader& r, const toml::node& node, const std::string& key, Patch& out) {
    const auto* array = node.as_array();
    if (array == nullptr || !(array->empty() || array->is_array_of_tables())) {
        return r.expected(node, key, "voices, written [[voice]]");
    }
    for (std::size_t v = 0; v < array->size(); ++v) {
        const std::string voice_key = key + "[" + std::to_string(v + 1) + "]";
        const toml::node& voice = *array->get(v);
        r.note(voice_key, voice);
        if (!read_keys<Voice>(r, voice, voice_key, voice_keys, out.voices.emplace_back()) ||
            !require(r, voice, voice_key, "oscillator", "the voice's [voice.oscillator] table")) {
            return false;
        }
    }
    return true;
}

constexpr Key<Patch> patch_keys[] = {
    {"sample_rate",
     [](Reader& r, const toml::node& n, const std::string& k, Patch& p) {
         const auto* i = n.as_integer();
         if (i == nullptr || i->get() < min_sample_rate || i->get() > max_sample_rate) {
             return r.expected(n, k,
                               "a whole number of Hz from " + std::to_string(min_sample_rate) +
                                   " to " + std::to_string(max_sample_rate));
         }
         p.sample_rate = static_cast<int>(i->get());
         return true;
     }},
    {"duration", [](Reader& r, const toml::node& n, const std::string& k,
                    Patch& p) { return read_time(r, n, k, p.duration); }},
    {"fade",
     [](Reader& r, const toml::node& n, const std::string& k, Patch& p) {
         if (const auto* b = n.as_boolean()) {
             p.fade = b->get();
             return true;
         }
         return r.expected(n, k, "true or false");
     }},
    {"tuning", [](Reader& r, const toml::node& n, const std::string& k,
                  Patch& p) { return read_number(r, n, k, p.tuning); }},
    {"voice", read_voices},
};

}  // namespace

ParsedPatch parse_patch(std::string_view text, std::string_view source) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return {std::nullopt,
                one_line(place(source, e.source().begin) + ": " + std::string(e.description()))};
    }
    Reader r(source);
    Patch patch;
    if (!read_keys<Patch>(r, root, "", patch_keys, patch) ||
        !require(r, root, "", "duration", "the sound's length, in seconds or { samples = N }") ||
        !require(r, root, "", "voice", "at least one [[voice]]")) {
        return {std::nullopt, r.error()};
    }
    if (const std::optional<PatchError> e = validate_patch(patch)) {
        r.fail(r.where(e->key), e->key, e->message);
        return {std::nullopt, r.error()};
    }
    return {std::move(patch), ""};
}

namespace {

// A float as TOML spells it: the shortest round-trip form, with ".0" where that
// form would read as an integer.
std::string toml_number(double value) {
    std::string text = number_text(value);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string toml_time(Time t) {
    if (t.unit == TimeUnit::samples) {
        return "{ samples = " + std::to_string(static_cast<long long>(t.amount)) + " }";
    }
    return toml_number(t.amount);
}

std::string toml_control(const Control& c) {
    if (!c.swept) {
        return toml_number(c.base);
    }
    return "{ base = " + toml_number(c.base) + ", depth = " + toml_number(c.depth) + " }";
}

void print_envelope(std::string& out, const std::string& header, const Envelope& e) {
    out += "\n[" + header + "]\n";
    out += "attack = " + toml_time(e.attack) + "\n";
    out += "decay = " + toml_time(e.decay) + "\n";
    out += "sustain = " + toml_number(e.sustain) + "\n";
    out += "release = " + toml_time(e.release) + "\n";
    if (e.gate) {
        out += "gate = " + toml_time(*e.gate) + "\n";
    }
}

// The keys of the design's row in its order, then the envelope of a sweep.
void print_filter(std::string& out, const Filter& f) {
    const DesignKind& kind = design_kind(f.shape.design);
    out += "\n[voice.filter]\n";
    out += "design = \"" + std::string(kind.name) + "\"\n";
    for (const Parameter& parameter : kind.parameters) {
        out += std::string(parameter.key) + " = " +
               (parameter.range == Range::frequency ? toml_control(control_of(f, parameter))
                                                    : toml_number(number_of(f, parameter))) +
               "\n";
    }
    if (is_swept(f)) {
        print_envelope(out, "voice.filter.envelope", f.envelope);
    }
}

void print_voice(std::string& out, const Voice& v) {
    const WaveKind& wave = wave_kind(v.oscillator.wave);
    out += "\n[[voice]]\n";
    out += "gain = " + toml_number(v.gain) + "\n";
    out += "\n[voice.oscillator]\n";
    out += "wave = \"" + std::string(wave.name) + "\"\n";
    const Parameter& pitch = *parameter_of(wave.parameters, fixed_pitch.key);
    out += std::string(pitch.key) + " = " + toml_control(v.oscillator.frequency) + "\n";
    if (v.oscillator.frequency.swept) {
        print_envelope(out, "voice.oscillator.envelope", v.oscillator.envelope);
    }
    if (v.filter) {
        print_filter(out, *v.filter);
    }
    if (v.envelope) {
        print_envelope(out, "voice.envelope", *v.envelope);
    }
}

}  // namespace

std::string print_patch(const Patch& patch, std::string_view comment) {
    std::string out;
    std::size_t line = 0;
    while (line < comment.size()) {
        const std::size_t end = std::min(comment.find('\n', line), comment.size());
        out += "# " + std::string(comment.substr(line, end - line)) + "\n";
        line = end + 1;
    }
    out += "sample_rate = " + std::to_string(patch.sample_rate) + "\n";
    out += "duration = " + toml_time(patch.duration) + "\n";
    out += std::string("fade = ") + (patch.fade ? "true" : "false") + "\n";
    if (patch.tuning != Patch{}.tuning) {
        out += "tuning = " + toml_number(patch.tuning) + "\n";
    }
    for (const Voice& voice : patch.voices) {
        print_voice(out, voice);
    }
    return out;
}

}  // namespace subsynth
