// Patch files in TOML: see synth/toml/patch_file.hpp.
//
// toml++ parses the text into a tree; the readers below walk it table by
// table, each table against a list of the keys it knows, and record where
// every value stands so that validate_patch()'s findings point into the file.
#include "synth/toml/patch_file.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include <toml++/toml.h>

#include "synth/toml/detail/lines.hpp"

namespace subsynth {
namespace {

using Position = toml::source_position;

using detail::found;
using detail::one_line;
using detail::place;

// The walk's state: the text, the first fault, and where each key and its
// value stand.
class Reader {
public:
    // Both arguments are kept as views, and note() keeps pointers into the parsed tree. The text,
    // the source name and the tree must all outlive the Reader, and the tree must not change while
    // it is in use.
    Reader(std::string_view text, std::string_view source) : text_(text), source_(source) {}

    // Returns false in every case, so a reader can report and stop in one statement: return
    // r.fail(...). Callers pass that false up to parse_patch(), which then takes the line from
    // error().
    bool fail(Position at, const std::string& key, const std::string& message) {
        // A later call leaves the first message in place. The whole line goes through one_line(),
        // since a quoted key or a string value from the file may hold a newline.
        if (error_.empty()) {
            error_ = one_line(place(source_, at) + ": " + key + " " + message);
        }
        return false;
    }
    bool expected(const toml::node& node, const std::string& key, const std::string& what) {
        return fail(node.source().begin, key, "must be " + what + ", got " + found(text_, node));
    }
    // Records the value of `key`, which stands at `key_at`.
    void note(const std::string& key, Position key_at, const toml::node& value) {
        written_[key] = {key_at, &value};
    }
    // A table that validate_patch() names `checked` is written as `written` in
    // the file: an array of one oscillator, which it counts as none.
    void same(const std::string& checked, const std::string& written) {
        // The dot on both sides limits the match to keys inside the table.
        // "voice[1].oscillator.level" becomes "voice[1].oscillator[1].level", while
        // "voice[1].oscillator" alone and "voice[1].oscillator[2].level" do not match.
        same_.emplace_back(checked + ".", written + ".");
    }
    // A fault of validate_patch(), told in the file's terms: its key as the
    // file writes it, at the key (for one that does not apply) or its value
    // (or its nearest enclosing table that is written), and the value it
    // shows spelled as the file spells it.
    void fault(const PatchError& e) {
        std::string key = e.key;
        // Each recorded prefix carries its own voice number, closed by a bracket, so
        // "voice[1].oscillator." cannot match a key of voice 10. The key must be rewritten before
        // the lookup below, because written_ knows only the file's form.
        for (const auto& [checked, written] : same_) {
            if (key.rfind(checked, 0) == 0) {
                key.replace(0, checked.size(), written);
            }
        }
        const auto it = written_.find(key);
        // The finding is about a key the file does not write, such as one left at its default, so
        // there is no value to point at or to spell. The message goes out unchanged, at the
        // enclosing table.
        if (it == written_.end()) {
            fail(enclosing(key), key, e.message);
            return;
        }
        // The wording of the message decides the place, so the prefix must stay the same as the
        // one validate_patch() and read_keys() use. If it changed, such a fault would be reported
        // at the value instead of the key.
        const bool key_at_fault = e.message.rfind("does not apply", 0) == 0;
        fail(key_at_fault ? it->second.key_at : it->second.value->source().begin, key,
             spelled_in(e.message, *it->second.value));
    }
    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    struct Written {
        Position key_at;
        // Not owned: points into the tree that parse_patch() holds, from which the value's
        // position and spelling are fetched when a fault needs them.
        const toml::node* value = nullptr;
    };

    // Where the nearest enclosing table of `key` that the file writes stands.
    [[nodiscard]] Position enclosing(std::string key) const {
        while (!key.empty()) {
            if (const auto it = written_.find(key); it != written_.end()) {
                return it->second.value->source().begin;
            }
            const std::size_t cut = key.find_last_of(".[");
            key = cut == std::string::npos ? "" : key.substr(0, cut);
        }
        return {1, 1};
    }

    // `message` with the value it shows ("got 5 s"), when that is the number
    // `value` holds (or its count of samples), in the file's spelling.
    [[nodiscard]] std::string spelled_in(std::string message, const toml::node& value) const {
        const toml::node* number = &value;
        // A table of one entry may be a time written as { samples = N }. If its one key has
        // another name, get() gives null and the message is returned as it came.
        if (const auto* table = value.as_table(); table != nullptr && table->size() == 1) {
            number = table->get("samples");
        }
        if (number == nullptr || !number->is_number()) {
            return message;
        }
        const double amount = number->is_integer()
                                  ? static_cast<double>(number->as_integer()->get())
                                  : number->as_floating_point()->get();
        // Rebuilds the text the message is expected to hold, so number_text() has to be what
        // formats the value there too. Where the file writes 5e0 and number_text() gives 5, ", got
        // 5 s" becomes ", got 5e0 s".
        const std::string shown = ", got " + number_text(amount);
        const std::string spelling = detail::spelled(text_, *number);
        const std::size_t at = message.rfind(shown);
        // When nothing was found, at is npos and this sum wraps around, which is defined for
        // unsigned values. The test below checks for npos before it uses the result.
        const std::size_t after = at + shown.size();
        // The number must end the message or be followed by a space. Otherwise ", got 5" would
        // also match the start of ", got 50" and the replacement would leave a stray digit behind.
        if (spelling.empty() || at == std::string::npos ||
            (after != message.size() && message[after] != ' ')) {
            return message;
        }
        return message.replace(at, shown.size(), ", got " + spelling);
    }

    std::string_view text_;
    std::string_view source_;
    std::string error_;
    std::map<std::string, Written> written_;
    std::vector<std::pair<std::string, std::string>> same_;
};

// Takes whole numbers as well, so "level = 1" and "level = 1.0" read alike. Integers beyond 2^53
// are rounded to the nearest double. No range is checked here, and TOML's inf and nan pass as
// floating-point values.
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

// TOML integers have 64 bits, so the range is tested before the cast narrows them. 3000000000 is
// refused with the same words as 2.5, and 2.0 is refused too because it is a floating-point value.
bool read_integer(Reader& r, const toml::node& node, const std::string& key, int& out) {
    if (const auto* i = node.as_integer();
        i != nullptr && i->get() >= INT_MIN && i->get() <= INT_MAX) {
        out = static_cast<int>(i->get());
        return true;
    }
    return r.expected(node, key, "a whole number");
}

bool read_bool(Reader& r, const toml::node& node, const std::string& key, bool& out) {
    if (const auto* b = node.as_boolean()) {
        out = b->get();
        return true;
    }
    return r.expected(node, key, "true or false");
}

// A seed: a whole number from 0 to 2^63 - 1, which TOML's integers hold.
bool read_seed(Reader& r, const toml::node& node, const std::string& key, std::uint64_t& out) {
    // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
    if (const auto* i = node.as_integer(); i != nullptr && i->get() >= 0) {
        out = static_cast<std::uint64_t>(i->get());
        return true;
    }
    return r.expected(node, key, "a whole number of 0 or more");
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
    // Reached by a value that is no string and by a string that names no row, so both get the full
    // list of names.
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
    // The size test comes first so that a second key beside `samples` refuses the whole table
    // instead of being ignored.
    const toml::node* samples = table && table->size() == 1 ? table->get("samples") : nullptr;
    // A count such as 44.5 is refused, although seconds may be fractional.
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
    // A plain function pointer lets the key tables be constexpr. A row may hold a named function
    // or a lambda without captures, so whatever a reader needs must come through its arguments.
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
    // A toml++ table iterates in the order of its key names, not of the file. Without sorting by
    // position, a fault in `attack` would be told before an earlier one in `release`. Pointers are
    // sorted, so no node is copied.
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
        // The root is read with an empty path, so its keys get no leading dot: "tuning" at the
        // top, "voice[1].gain" inside a voice.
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
        // The default Refusal is an empty std::function, and calling that throws, so it is tested
        // first. The test comes before the value is read: a key that does not apply is told as
        // such even when its value is faulty too.
        if (const std::string why = refusal ? refusal(known->name) : ""; !why.empty()) {
            return r.fail(k->source().begin, key, "does not apply: " + why);
        }
        // Records only keys that are known and not refused. A later finding of validate_patch()
        // about such a key lands on its own place, and one about an unwritten key falls back to a
        // table recorded here.
        r.note(key, k->source().begin, *v);
        // The first failure ends the walk of this table and, through the returned false, of every
        // table around it. `out` may then be half filled, so callers must not use it.
        if (!known->read(r, *v, key, out)) {
            return false;
        }
    }
    return true;
}

// A key that must be present: `what` says what it holds.
bool require(Reader& r, const toml::node& table, const std::string& path, std::string_view name,
             const std::string& what) {
    // The node must be a table, since as_table() gives null for anything else. Callers make sure
    // with is_table() or by letting read_keys() succeed first, so the order of their && chains
    // matters.
    if (table.as_table()->contains(name)) {
        return true;
    }
    const std::string key = path.empty() ? std::string(name) : path + "." + std::string(name);
    // A missing key has no place of its own, so the message points at the start of the table that
    // should hold it.
    return r.fail(table.source().begin, key, "is missing: " + what);
}

// Each row writes one member, so a key the file leaves out keeps the default of Envelope. None of
// them is required.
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
         // The gate is optional and must exist before read_time() can fill it. A gate that is not
         // written stays absent, which is different from a gate of zero.
         e.gate.emplace();
         return read_time(r, n, k, *e.gate);
     }},
};

bool read_envelope(Reader& r, const toml::node& node, const std::string& key, Envelope& out) {
    return read_keys<Envelope>(r, node, key, envelope_keys, out);
}

// Shared by frequencies and pulse widths. Neither row sets `swept`: read_control() and
// read_width() do that from the shape of the value.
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
        // A plain number sets only `base` and leaves `depth` at its earlier value, so code that
        // uses a Control has to look at `swept` first.
        out.swept = false;
        return read_number(r, node, key, out.base);
    }
    if (!node.is_table()) {
        return r.expected(node, key, "a frequency in Hz or { base = <Hz>, depth = <Hz> }");
    }
    out.swept = true;
    // The keys that are written are checked before the missing ones. { base = 200, dept = 800 } is
    // therefore reported for the unknown `dept`, and only { base = 200 } alone for the missing
    // `depth`.
    return read_keys<Control>(r, node, key, sweep_keys, out) &&
           require(r, node, key, "base", "the frequency of the sweep at silence, in Hz") &&
           require(r, node, key, "depth", "what the sweep adds at full level, in Hz");
}

// A pulse width, above 0 and below 1, or a sweep { base, depth } driven by
// the oscillator's envelope.
bool read_width(Reader& r, const toml::node& node, const std::string& key, Control& out) {
    if (node.is_number()) {
        out.swept = false;
        // The bounds named above are not tested here: 1.5 is stored like 0.5.
        return read_number(r, node, key, out.base);
    }
    if (!node.is_table()) {
        return r.expected(node, key, "a width from 0 to 1 or { base = <width>, depth = <width> }");
    }
    out.swept = true;
    return read_keys<Control>(r, node, key, sweep_keys, out) &&
           require(r, node, key, "base", "the width of the sweep at silence") &&
           require(r, node, key, "depth", "what the sweep adds at full level");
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

// Lists the keys of every wave and of every place in the voice. Which of them suit the first
// oscillator or a later one is decided by the refusal in read_one_oscillator(), and a key absent
// from this list is unknown to both.
constexpr Key<Oscillator> oscillator_keys[] = {
    {"wave",
     [](Reader& r, const toml::node& n, const std::string& k, Oscillator& o) {
         const WaveKind* kind = read_kind(r, n, k, wave_kinds);
         // A null kind means read_kind() has recorded the fault. The old wave is kept only so that
         // null is not dereferenced.
         o.wave = kind != nullptr ? kind->wave : o.wave;
         return kind != nullptr;
     }},
    {"frequency", [](Reader& r, const toml::node& n, const std::string& k,
                     Oscillator& o) { return read_control(r, n, k, o.frequency); }},
    {"envelope", [](Reader& r, const toml::node& n, const std::string& k,
                    Oscillator& o) { return read_envelope(r, n, k, o.envelope); }},
    {"level", [](Reader& r, const toml::node& n, const std::string& k,
                 Oscillator& o) { return read_number(r, n, k, o.level); }},
    {"octave", [](Reader& r, const toml::node& n, const std::string& k,
                  Oscillator& o) { return read_integer(r, n, k, o.octave); }},
    {"semitones", [](Reader& r, const toml::node& n, const std::string& k,
                     Oscillator& o) { return read_number(r, n, k, o.semitones); }},
    {"cents", [](Reader& r, const toml::node& n, const std::string& k,
                 Oscillator& o) { return read_number(r, n, k, o.cents); }},
    {"width", [](Reader& r, const toml::node& n, const std::string& k,
                 Oscillator& o) { return read_width(r, n, k, o.width); }},
    {"unison", [](Reader& r, const toml::node& n, const std::string& k,
                  Oscillator& o) { return read_integer(r, n, k, o.unison); }},
    {"detune", [](Reader& r, const toml::node& n, const std::string& k,
                  Oscillator& o) { return read_number(r, n, k, o.detune); }},
    {"sync", [](Reader& r, const toml::node& n, const std::string& k,
                Oscillator& o) { return read_bool(r, n, k, o.sync); }},
};

const std::string no_sweep =
    "an envelope drives a swept frequency, and every frequency here is fixed";

// The first oscillator states the voice's pitch; the others follow it.
bool read_one_oscillator(Reader& r, const toml::node& node, const std::string& key, bool first,
                         Oscillator& out) {
    if (!node.is_table()) {
        return r.expected(node, key, "a table");
    }
    const toml::table& table = *node.as_table();
    const toml::node* width = table.get("width");
    // Worked out before any key is read, because `envelope` may stand above the sweep that
    // justifies it. The width is looked at separately, since any_sweep() counts only parameters
    // whose range is a frequency.
    const bool swept = any_sweep(table, wave_kinds) || (width != nullptr && width->is_table());
    const Refusal refusal = [&](std::string_view name) -> std::string {
        if (name == "envelope" && !swept) {
            return no_sweep;
        }
        if (name == "frequency" && !first) {
            return "the oscillators after the first play its pitch, moved by octave, semitones "
                   "and cents";
        }
        if (name == "sync" && first) {
            return "the first oscillator is the one the others follow";
        }
        return "";
    };
    // `wave` has to be known to be present before the loop below picks the row of out.wave. With
    // the default wave left in place, the loop would ask for the parameters of a wave the file
    // never named.
    if (!read_keys<Oscillator>(r, node, key, oscillator_keys, out, refusal) ||
        !require(r, node, key, "wave", "one of " + key_list(wave_names))) {
        return false;
    }
    for (const Parameter& parameter : wave_kind(out.wave).parameters) {
        // Later oscillators are not asked for the parameter of fixed_pitch, since they take the
        // pitch of the first.
        if (!parameter.fallback && (first || parameter.key != fixed_pitch.key) &&
            !require(r, node, key, parameter.key, std::string(parameter.meaning))) {
            return false;
        }
    }
    // Completes the pairing with the refusal above: a sweep without an envelope is missing one,
    // and an envelope without a sweep was already refused.
    return !swept || require(r, node, key, "envelope", "the curve of the sweep");
}

// One oscillator as a table, or up to three as an array of tables
// ([[voice.oscillator]]), the first the voice's own.
bool read_oscillators(Reader& r, const toml::node& node, const std::string& key, Voice& out) {
    if (node.is_table()) {
        return read_one_oscillator(r, node, key, true, out.oscillator);
    }
    const auto* array = node.as_array();
    // The element test also refuses an array that mixes tables with other values, so each
    // array->get(i) below is a table.
    if (array == nullptr || array->empty() || !array->is_array_of_tables()) {
        return r.expected(node, key, "a table, or one to three written [[voice.oscillator]]");
    }
    if (array->size() > max_oscillators) {
        // Indexes count from 0, so this element is the first one too many, and the message points
        // at it instead of at the start of the array.
        return r.fail(array->get(max_oscillators)->source().begin, key,
                      "holds at most " + std::to_string(max_oscillators) + " oscillators, got " +
                          std::to_string(array->size()));
    }
    // Both ways of writing one oscillator fill out.oscillator and leave out.more empty, so the
    // patch no longer shows which was used. The mapping keeps that knowledge for fault().
    if (array->size() == 1) {
        r.same(key, key + "[1]");
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
        const std::string at = key + "[" + std::to_string(i + 1) + "]";
        // Array elements do not pass through the loop of read_keys(), so they are recorded here.
        // They have no key of their own, and the element's start serves as both places. Numbers in
        // paths count from 1: element 0 is "voice[1].oscillator[1]".
        r.note(at, array->get(i)->source().begin, *array->get(i));
        // The reference is used only within this pass, so it does not matter if a later
        // emplace_back() moves the elements.
        Oscillator& o = i == 0 ? out.oscillator : out.more.emplace_back();
        if (!read_one_oscillator(r, *array->get(i), at, i == 0, o)) {
            return false;
        }
    }
    return true;
}

constexpr Key<Noise> noise_keys[] = {
    {"color",
     [](Reader& r, const toml::node& n, const std::string& k, Noise& o) {
         const NoiseKind* kind = read_kind(r, n, k, noise_kinds);
         o.color = kind != nullptr ? kind->color : o.color;
         return kind != nullptr;
     }},
    {"level", [](Reader& r, const toml::node& n, const std::string& k,
                 Noise& o) { return read_number(r, n, k, o.level); }},
    {"seed", [](Reader& r, const toml::node& n, const std::string& k,
                Noise& o) { return read_seed(r, n, k, o.seed); }},
};

// Nothing is required, so an empty [voice.noise] table is valid here and gives noise with its
// defaults.
bool read_noise(Reader& r, const toml::node& node, const std::string& key, Noise& out) {
    return read_keys<Noise>(r, node, key, noise_keys, out);
}

// No key is required or refused by this reader, so an LFO table may hold any subset of these and
// the rest keep the defaults of VoiceLfo.
constexpr Key<VoiceLfo> lfo_keys[] = {
    {"shape",
     [](Reader& r, const toml::node& n, const std::string& k, VoiceLfo& o) {
         const LfoKind* kind = read_kind(r, n, k, lfo_kinds);
         o.shape = kind != nullptr ? kind->shape : o.shape;
         return kind != nullptr;
     }},
    {"rate", [](Reader& r, const toml::node& n, const std::string& k,
                VoiceLfo& o) { return read_number(r, n, k, o.rate); }},
    {"phase", [](Reader& r, const toml::node& n, const std::string& k,
                 VoiceLfo& o) { return read_number(r, n, k, o.phase); }},
    {"delay", [](Reader& r, const toml::node& n, const std::string& k,
                 VoiceLfo& o) { return read_time(r, n, k, o.delay); }},
    {"fade", [](Reader& r, const toml::node& n, const std::string& k,
                VoiceLfo& o) { return read_time(r, n, k, o.fade); }},
    {"seed", [](Reader& r, const toml::node& n, const std::string& k,
                VoiceLfo& o) { return read_seed(r, n, k, o.seed); }},
    {"pitch", [](Reader& r, const toml::node& n, const std::string& k,
                 VoiceLfo& o) { return read_number(r, n, k, o.pitch); }},
    {"cutoff", [](Reader& r, const toml::node& n, const std::string& k,
                  VoiceLfo& o) { return read_number(r, n, k, o.cutoff); }},
    {"amplitude", [](Reader& r, const toml::node& n, const std::string& k,
                     VoiceLfo& o) { return read_number(r, n, k, o.amplitude); }},
    {"width", [](Reader& r, const toml::node& n, const std::string& k,
                 VoiceLfo& o) { return read_number(r, n, k, o.width); }},
    {"pan", [](Reader& r, const toml::node& n, const std::string& k,
               VoiceLfo& o) { return read_number(r, n, k, o.pan); }},
    {"mod_wheel", [](Reader& r, const toml::node& n, const std::string& k,
                     VoiceLfo& o) { return read_bool(r, n, k, o.mod_wheel); }},
};

bool read_lfos(Reader& r, const toml::node& node, const std::string& key, Voice& out) {
    const auto* array = node.as_array();
    // Unlike the oscillator, a single LFO must also be written as an array: [voice.lfo] with one
    // pair of brackets is refused.
    if (array == nullptr || array->empty() || !array->is_array_of_tables()) {
        return r.expected(node, key, "LFOs, written [[voice.lfo]]");
    }
    if (array->size() > max_lfos) {
        return r.fail(array->get(max_lfos)->source().begin, key,
                      "holds at most " + std::to_string(max_lfos) + " LFOs, got " +
                          std::to_string(array->size()));
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
        const std::string at = key + "[" + std::to_string(i + 1) + "]";
        r.note(at, array->get(i)->source().begin, *array->get(i));
        // The LFO is appended before its keys are read. If a key fails, the incomplete entry stays
        // in the voice, but parse_patch() then returns no patch at all.
        if (!read_keys<VoiceLfo>(r, *array->get(i), at, lfo_keys, out.lfos.emplace_back())) {
            return false;
        }
    }
    return true;
}

// `frequency` and `low` write the same member and `high` writes the upper one. The table itself
// does not keep them apart: the refusal built in read_filter() must stop the keys that do not
// belong to the chosen design.
constexpr Key<Filter> filter_keys[] = {
    // Read by read_filter() before the other keys: a design or a filter kind.
    {"design", [](Reader&, const toml::node&, const std::string&, Filter&) { return true; }},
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
    {"resonance", [](Reader& r, const toml::node& n, const std::string& k,
                     Filter& f) { return read_number(r, n, k, f.resonance); }},
    {"drive", [](Reader& r, const toml::node& n, const std::string& k,
                 Filter& f) { return read_number(r, n, k, f.drive); }},
    {"amount", [](Reader& r, const toml::node& n, const std::string& k,
                  Filter& f) { return read_number(r, n, k, f.amount); }},
    {"tracking", [](Reader& r, const toml::node& n, const std::string& k,
                    Filter& f) { return read_number(r, n, k, f.tracking); }},
    {"key_center", [](Reader& r, const toml::node& n, const std::string& k,
                      Filter& f) { return read_integer(r, n, k, f.key_center); }},
    {"velocity", [](Reader& r, const toml::node& n, const std::string& k,
                    Filter& f) { return read_number(r, n, k, f.velocity); }},
};

// The keys that move any filter's cutoff, whatever its design.
constexpr std::string_view moving_keys[] = {"amount", "tracking", "key_center", "velocity"};

// Why a filter key does not apply to the design of `kind`, or empty when it
// does: a key that other designs' rows list and this one's does not, refused in
// the words of the rows.
std::string design_refusal(std::string_view name, const DesignKind& kind) {
    const std::vector<std::string_view> takers = designs_taking(name);
    // An empty answer means "not refused". It is given for the design's own parameters and also
    // for a key that no design lists, such as one that only moves the cutoff.
    if (takers.empty() || parameter_of(kind.parameters, name) != nullptr) {
        return "";
    }
    const std::string d(kind.name);
    if (name == gain_term.key) {
        return "a " + d + " takes no " + std::string(name) + "; only " + list_in_words(takers) +
               " do";
    }
    // The general reason, used alone for a key such as q or g that other designs take. For an
    // edge, the designs that do take edges are added to it.
    std::string given_by = "a " + d + " is given by " + std::string(kind.given_by);
    if (name == lower_edge.key || name == upper_edge.key) {
        return given_by + "; only " + list_in_words(takers) + " take edges";
    }
    return given_by;
}

// The keys a filter of `parameters` takes: its own, `design`, `envelope` and
// the keys that move a cutoff.
bool filter_takes(std::span<const Parameter> parameters, std::string_view name) {
    return name == "design" || name == "envelope" || parameter_of(parameters, name) != nullptr ||
           std::find(std::begin(moving_keys), std::end(moving_keys), name) != std::end(moving_keys);
}

// Why a filter key does not apply, or empty when it does. A key of one family
// (the biquads' q, g and edges; the ladder's resonance and drive) is refused
// by the other in the words of the rows.
std::string filter_refusal(std::string_view name, const DesignKind* design, const FilterKind* model,
                           bool curve) {
    // Decided before the families part, because the envelope depends on whether anything uses a
    // curve and not on the design. `curve` is true for a swept frequency or a written `amount`.
    if (name == "envelope") {
        return curve ? "" : no_sweep;
    }
    if (design != nullptr) {
        if (name == resonance.key || name == drive.key) {
            return "a " + std::string(design->name) + " takes no " + std::string(name) +
                   "; only the ladder does";
        }
        return design_refusal(name, *design);
    }
    // Here `design` is null, so `model` must not be. read_filter() ensures that by failing when
    // the name matches neither list.
    if (filter_takes(model->parameters, name)) {
        return "";
    }
    std::vector<std::string_view> keys;
    for (const Parameter& parameter : model->parameters) {
        keys.push_back(parameter.key);
    }
    return "a " + std::string(model->name) + " is given by " + list_in_words(keys);
}

// The design is read first, since it decides which other keys apply: a biquad
// design of design_kinds or a filter of filter_kinds.
bool read_filter(Reader& r, const toml::node& node, const std::string& key, Filter& out) {
    if (!node.is_table()) {
        return r.expected(node, key, "a table");
    }
    const toml::table& table = *node.as_table();
    std::vector<std::string_view> names(design_names.begin(), design_names.end());
    names.insert(names.end(), filter_names.begin(), filter_names.end());
    // Asked for before the other keys are walked, so a missing or unknown design is reported ahead
    // of faults that stand earlier in the table. Without a design there would be no row to judge
    // them by.
    if (!require(r, node, key, "design", "one of " + key_list(names))) {
        return false;
    }
    // require() has just found the key, so get() does not give null here.
    const toml::node& named = *table.get("design");
    const DesignKind* design = nullptr;
    const FilterKind* model = nullptr;
    if (const auto* text = named.as_string()) {
        for (const DesignKind& kind : design_kinds) {
            design = kind.name == text->get() ? &kind : design;
        }
        for (const FilterKind& kind : filter_kinds) {
            model = kind.name == text->get() ? &kind : model;
        }
    }
    // Covers a `design` that is no string and one that matches no name. Past this point at least
    // one of the two pointers is set, on which the refusal and the choice of parameters below
    // rely.
    if (design == nullptr && model == nullptr) {
        return r.expected(named, key + ".design", "one of " + key_list(names));
    }
    // Only one of the two members is written. For a biquad design, out.kind keeps its default.
    if (model != nullptr) {
        out.kind = model->model;
    } else {
        out.shape.design = design->design;
    }
    const bool swept = any_sweep(table, design_kinds);
    // Presence counts, not the value: "amount = 0" also allows an envelope and requires one.
    const bool amount = table.contains("amount");
    // Captures by reference, so it must not outlive this call. read_keys() uses it only while it
    // runs.
    const Refusal refusal = [&](std::string_view name) {
        return filter_refusal(name, design, model, swept || amount);
    };
    const std::span<const Parameter> parameters =
        model != nullptr ? model->parameters : design->parameters;
    // Keys that are written are judged first, then the design's missing parameters, then the
    // envelope. The envelope is asked for only when something uses it. When a sweep and `amount`
    // are both present, the message names the sweep.
    return read_keys<Filter>(r, node, key, filter_keys, out, refusal) &&
           require_parameters(r, node, key, parameters) &&
           (!(swept || amount) ||
            require(r, node, key, "envelope",
                    swept ? "the curve of the sweep" : "the curve that amount scales"));
}

// The filter, the envelope and the noise are optional members, created only when their key is met.
// An empty optional therefore tells later code that the file has no such table.
constexpr Key<Voice> voice_keys[] = {
    {"oscillator", read_oscillators},
    {"filter", [](Reader& r, const toml::node& n, const std::string& k,
                  Voice& v) { return read_filter(r, n, k, v.filter.emplace()); }},
    {"envelope", [](Reader& r, const toml::node& n, const std::string& k,
                    Voice& v) { return read_envelope(r, n, k, v.envelope.emplace()); }},
    {"gain", [](Reader& r, const toml::node& n, const std::string& k,
                Voice& v) { return read_number(r, n, k, v.gain); }},
    {"noise", [](Reader& r, const toml::node& n, const std::string& k,
                 Voice& v) { return read_noise(r, n, k, v.noise.emplace()); }},
    {"lfo", read_lfos},
};

bool read_voices(Reader& r, const toml::node& node, const std::string& key, Patch& out) {
    const auto* array = node.as_array();
    // An empty array passes here, and "voice = []" also satisfies the require() in parse_patch().
    // The patch then reaches validate_patch() with no voices.
    if (array == nullptr || !(array->empty() || array->is_array_of_tables())) {
        return r.expected(node, key, "voices, written [[voice]]");
    }
    for (std::size_t v = 0; v < array->size(); ++v) {
        const std::string voice_key = key + "[" + std::to_string(v + 1) + "]";
        const toml::node& voice = *array->get(v);
        r.note(voice_key, voice.source().begin, voice);
        // The voice is read before the test for `oscillator`, so a fault in a key that is written
        // is told before a missing one. read_keys() also rejects anything but a table, which
        // require() relies on.
        if (!read_keys<Voice>(r, voice, voice_key, voice_keys, out.voices.emplace_back()) ||
            !require(r, voice, voice_key, "oscillator", "the voice's [voice.oscillator] table")) {
            return false;
        }
    }
    return true;
}

// The whole table and each of its keys may be left out, in which case Patch keeps the defaults of
// its `play` member.
constexpr Key<Play> play_keys[] = {
    {"mode",
     [](Reader& r, const toml::node& n, const std::string& k, Play& p) {
         const ModeKind* kind = read_kind(r, n, k, mode_kinds);
         p.mode = kind != nullptr ? kind->mode : p.mode;
         return kind != nullptr;
     }},
    {"voices", [](Reader& r, const toml::node& n, const std::string& k,
                  Play& p) { return read_integer(r, n, k, p.voices); }},
    {"glide", [](Reader& r, const toml::node& n, const std::string& k,
                 Play& p) { return read_time(r, n, k, p.glide); }},
    {"velocity_curve", [](Reader& r, const toml::node& n, const std::string& k,
                          Play& p) { return read_number(r, n, k, p.velocity_curve); }},
};

constexpr Key<Patch> patch_keys[] = {
    {"sample_rate",
     [](Reader& r, const toml::node& n, const std::string& k, Patch& p) {
         const auto* i = n.as_integer();
         // The limits are applied to the 64-bit value, before the cast to int. A floating-point
         // rate such as 44100.0 is refused as well, since it is no TOML integer.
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
    {"play", [](Reader& r, const toml::node& n, const std::string& k,
                Patch& p) { return read_keys<Play>(r, n, k, play_keys, p.play); }},
};

}  // namespace

ParsedPatch parse_patch(std::string_view text, std::string_view source) {
    // Asked before the parser runs, so a WAV or MIDI file gets a message that says what it is
    // instead of a syntax error at some byte. No line or column is given, since the bytes have
    // none worth naming.
    if (const std::string_view looks = detail::not_text(text); !looks.empty()) {
        return {std::nullopt,
                one_line(std::string(source) + ": not a patch file: " + std::string(looks))};
    }
    toml::table root;
    try {
        // A syntax error ends the reading at once, with the parser's own description at the place
        // it reports. No Reader exists yet, so the line is put together here in the same form as
        // Reader::fail().
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return {std::nullopt,
                one_line(place(source, e.source().begin) + ": " + std::string(e.description()))};
    }
    // Declared after `root`, whose nodes it points to, and so destroyed before it. `root` must not
    // be moved or changed from here on.
    Reader r(text, source);
    Patch patch;
    // Stops at the first failure, so r.error() is never empty in this branch. `duration` and
    // `voice` are asked for only once every written key has been accepted.
    if (!read_keys<Patch>(r, root, "", patch_keys, patch) ||
        !require(r, root, "", "duration", "the sound's length, in seconds or { samples = N }") ||
        !require(r, root, "", "voice", "at least one [[voice]]")) {
        return {std::nullopt, r.error()};
    }
    // Runs only on a patch that was read in full, so no fault has been recorded yet and the one
    // passed to fault() becomes the error. Only the first finding is returned.
    if (const std::optional<PatchError> e = validate_patch(patch)) {
        r.fault(*e);
        return {std::nullopt, r.error()};
    }
    // An empty error goes with a patch that is present, and every earlier return pairs
    // std::nullopt with a message. The move avoids copying the voices.
    return {std::move(patch), ""};
}

}  // namespace subsynth
