// The scale and keyboard mapping readers, and the frequencies a scale and a
// mapping give: see synth/tuning.hpp.
//
// The readers go through the text a line at a time and keep one pitch or one
// entry per line they read, so what they hold follows the text; a count the
// file states is checked against its limit and then only counts lines.
#include "synth/tuning.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <system_error>
#include <utility>

#include "synth/detail/whole_file.hpp"
#include "synth/patch.hpp"

namespace subsynth {
namespace {

// A fault of the text: its line and what was wrong.
struct Fault {
    std::size_t line;
    std::string what;
};

[[noreturn]] void fail(std::size_t line, std::string what) { throw Fault{line, std::move(what)}; }

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a text: each without its end (LF, CR LF or CR), counted from 1.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    // The next line; false after the last.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find_first_of("\r\n", pos_);
        if (end == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
        } else {
            line = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        }
        ++number_;
        return true;
    }

    // The number of the line `next` gave last: the last line of the file once
    // it gave false, 1 for a file without a line.
    [[nodiscard]] std::size_t number() const { return number_ == 0 ? 1 : number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

std::string_view without_leading_blanks(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && is_blank(line[at])) ++at;
    return line.substr(at);
}

bool is_comment(std::string_view line) { return without_leading_blanks(line).starts_with('!'); }

// The value of a line: the word after any blanks, up to a blank or a `!`.
std::string_view word_of(std::string_view line) {
    const std::string_view rest = without_leading_blanks(line);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end]) && rest[end] != '!') ++end;
    return rest.substr(0, end);
}

// The value of the next line that holds one, skipping comments and lines of
// blanks; false at the end of the text.
bool next_value(Lines& lines, std::string_view& word) {
    std::string_view line;
    while (lines.next(line)) {
        if (is_comment(line)) continue;
        word = word_of(line);
        if (!word.empty()) return true;
    }
    return false;
}

// A word as a message quotes it: in single quotes, its first 40 bytes, bytes
// outside printable ASCII as \xNN, so that the message stays one line.
std::string quoted(std::string_view word) {
    constexpr std::size_t shown = 40;
    std::string text = "'";
    for (std::size_t i = 0; i < word.size() && i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\x%02X", byte);
            text += escape.data();
        }
    }
    if (word.size() > shown) text += "...";
    return text + "'";
}

// A word of digits only, as an unsigned 64-bit number.
struct WholeNumber {
    bool digits = false;  // the word is one or more digits and nothing else
    bool over = false;    // its value is above 2^64 - 1
    std::uint64_t value = 0;
};

WholeNumber whole_number(std::string_view word) {
    WholeNumber number;
    number.digits = !word.empty();
    for (const char c : word) {
        if (c < '0' || c > '9') {
            number.digits = false;
            return number;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number.value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            number.over = true;
        } else if (!number.over) {
            number.value = number.value * 10 + digit;
        }
    }
    return number;
}

// Tells whether a word is digits and exactly one dot, with at least one digit.
bool is_decimal(std::string_view word) {
    std::size_t dots = 0;
    std::size_t digits = 0;
    for (const char c : word) {
        if (c == '.') {
            ++dots;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 1 && digits > 0;
}

// The double a decimal word spells, digits and a dot (is_decimal), or digits
// only; none when it lies beyond a double's range. A value too small for a
// double becomes 0.
std::optional<double> decimal_value(std::string_view word) {
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        const std::size_t dot = word.find('.');
        const std::string_view whole = word.substr(0, dot);
        if (whole.find_first_not_of('0') == std::string_view::npos) return 0.0;
        return std::nullopt;
    }
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

constexpr const char* largest_ratio_term = "18446744073709551615";

ScalePitch pitch_of(std::string_view word, std::size_t line) {
    ScalePitch pitch;
    pitch.line = line;
    const std::string got = quoted(word);
    const std::string not_a_pitch = "a pitch must be cents (with a dot) or a ratio, got " + got;
    const bool negative = word.starts_with('-');
    const std::size_t slash = word.find('/');
    if (slash != std::string_view::npos || word.find('.') == std::string_view::npos) {
        // A ratio, or a whole number n meaning n/1.
        const std::string_view unsigned_word = negative ? word.substr(1) : word;
        const std::size_t at = unsigned_word.find('/');
        const WholeNumber numerator = whole_number(unsigned_word.substr(0, at));
        const WholeNumber denominator = at == std::string_view::npos
                                            ? WholeNumber{true, false, 1}
                                            : whole_number(unsigned_word.substr(at + 1));
        if (!numerator.digits || !denominator.digits) fail(line, not_a_pitch);
        if (negative) fail(line, "a ratio must not be negative, got " + got);
        if (numerator.over || denominator.over) {
            fail(line, std::string("the terms of a ratio must be at most ") + largest_ratio_term +
                           ", got " + got);
        }
        if (denominator.value == 0) fail(line, "a ratio's denominator must not be 0, got " + got);
        if (numerator.value == 0) fail(line, "a ratio must be above 0, got " + got);
        pitch.numerator = numerator.value;
        pitch.denominator = denominator.value;
        return pitch;
    }
    // Cents: an optional sign, then digits and one dot.
    const std::string_view unsigned_word =
        negative || word.starts_with('+') ? word.substr(1) : word;
    if (!is_decimal(unsigned_word)) fail(line, not_a_pitch);
    const std::optional<double> cents = decimal_value(unsigned_word);
    if (!cents) fail(line, "cents must lie within the range of a double, got " + got);
    pitch.cents = negative ? -*cents : *cents;
    return pitch;
}

// A header value or entry that is a whole number from 0 to `largest`.
std::optional<std::uint64_t> whole_at_most(std::string_view word, std::uint64_t largest) {
    const WholeNumber number = whole_number(word);
    if (!number.digits || number.over || number.value > largest) return std::nullopt;
    return number.value;
}

constexpr auto largest_degree = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// An interval: its size in cents and, while every pitch it was built from is a
// ratio and its terms fit in 64 bits, that ratio in lowest terms.
struct Interval {
    double cents = 0.0;
    bool exact = true;
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;
};

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}

Interval interval_of(const ScalePitch& pitch) {
    if (!pitch.is_ratio()) return {pitch.cents, false, 1, 1};
    const std::uint64_t common = std::gcd(pitch.numerator, pitch.denominator);
    return {cents_of(pitch), true, pitch.numerator / common, pitch.denominator / common};
}

Interval inverse(const Interval& a) { return {-a.cents, a.exact, a.denominator, a.numerator}; }

Interval times(const Interval& a, const Interval& b) {
    Interval product{a.cents + b.cents, a.exact && b.exact, 1, 1};
    if (product.exact) {
        // Reduced across first, so that the terms stay in lowest terms and as
        // small as the product allows.
        const std::uint64_t ad = std::gcd(a.numerator, b.denominator);
        const std::uint64_t bd = std::gcd(b.numerator, a.denominator);
        product.exact = multiply(a.numerator / ad, b.numerator / bd, product.numerator) &&
                        multiply(a.denominator / bd, b.denominator / ad, product.denominator);
    }
    if (!product.exact) product.numerator = product.denominator = 1;
    return product;
}

// a^exponent: the cents in one product, the ratio by repeated squaring (a
// power of a ratio in lowest terms is in lowest terms).
Interval power(const Interval& a, std::int64_t exponent) {
    const Interval base = exponent < 0 ? inverse(a) : a;
    std::uint64_t left = exponent < 0 ? 0 - static_cast<std::uint64_t>(exponent)
                                      : static_cast<std::uint64_t>(exponent);
    Interval result{base.cents * static_cast<double>(left), base.exact, 1, 1};
    std::uint64_t numerator = base.numerator;
    std::uint64_t denominator = base.denominator;
    while (result.exact && left != 0) {
        if ((left & 1U) != 0) {
            result.exact = multiply(result.numerator, numerator, result.numerator) &&
                           multiply(result.denominator, denominator, result.denominator);
        }
        left >>= 1U;
        if (result.exact && left != 0) {
            result.exact = multiply(numerator, numerator, numerator) &&
                           multiply(denominator, denominator, denominator);
        }
    }
    if (!result.exact) result.numerator = result.denominator = 1;
    return result;
}

// A scale's degrees: the unison and the pitches below the period, then the period.
class Degrees {
public:
    explicit Degrees(const Scale& scale) : steps_{Interval{}} {
        for (std::size_t i = 0; i + 1 < scale.pitches.size(); ++i) {
            steps_.push_back(interval_of(scale.pitches[i]));
        }
        period_ = interval_of(scale.pitches.back());
    }

    // deg(j) = period^q * step[r], q = floor(j / n), r = j - q n.
    [[nodiscard]] Interval of(std::int64_t degree) const {
        const auto n = static_cast<std::int64_t>(steps_.size());
        const std::int64_t q = floor_div(degree, n);
        return times(power(period_, q), steps_[static_cast<std::size_t>(degree - q * n)]);
    }

private:
    std::vector<Interval> steps_;
    Interval period_;
};

// The interval of a key before the reference is taken out; none for a key on
// an unmapped entry.
std::optional<Interval> key_interval(const Degrees& degrees, const KeyboardMap& map,
                                     const Interval& octave, int key) {
    const std::int64_t offset = std::int64_t{key} - map.middle_key;
    if (map.size == 0) return degrees.of(offset);
    const std::int64_t repetition = floor_div(offset, map.size);
    const auto entry = static_cast<std::size_t>(offset - repetition * map.size);
    if (entry >= map.degrees.size() || !map.degrees[entry]) return std::nullopt;
    return times(power(octave, repetition), degrees.of(*map.degrees[entry]));
}

// What make_tuning refuses of a scale and a mapping not read from files.
std::optional<std::string> input_fault(const Scale& scale, const KeyboardMap& map) {
    if (scale.pitches.empty() || scale.pitches.size() > max_scale_notes) {
        return "a scale holds 1 to " + std::to_string(max_scale_notes) + " pitches, not " +
               std::to_string(scale.pitches.size());
    }
    for (std::size_t i = 0; i < scale.pitches.size(); ++i) {
        const ScalePitch& pitch = scale.pitches[i];
        if (pitch.is_ratio() ? pitch.numerator == 0 : !std::isfinite(pitch.cents)) {
            return "pitch " + std::to_string(i + 1) +
                   " of the scale is neither a ratio above 0 nor finite cents";
        }
    }
    const auto is_key = [](int key) { return key >= 0 && key < midi_keys; };
    if (map.size < 0 || map.size > max_keyboard_map_size) {
        return "a keyboard map's size must be 0 to " + std::to_string(max_keyboard_map_size) +
               ", not " + std::to_string(map.size);
    }
    if (!is_key(map.first_key) || !is_key(map.last_key) || map.first_key > map.last_key ||
        !is_key(map.middle_key) || !is_key(map.reference_key)) {
        return std::string(
            "a keyboard map's keys must be MIDI keys, 0 to 127, the last not below "
            "the first");
    }
    if (!std::isfinite(map.reference_hz) || !(map.reference_hz > 0.0)) {
        return "a keyboard map's reference frequency must be finite and above 0, not " +
               number_text(map.reference_hz);
    }
    if (map.octave_degree < 0)
        return std::string("a keyboard map's octave degree must be 0 or more");
    for (const std::optional<int>& degree : map.degrees) {
        if (degree && *degree < 0) return std::string("a keyboard map's degrees must be 0 or more");
    }
    return std::nullopt;
}

}  // namespace

double cents_of(const ScalePitch& pitch) {
    if (!pitch.is_ratio()) return pitch.cents;
    return 1200.0 *
           std::log2(static_cast<double>(pitch.numerator) / static_cast<double>(pitch.denominator));
}

TuningStatus parse_scale(std::string_view text, Scale& scale) {
    scale = Scale{};
    try {
        Scale read;
        Lines lines(text);
        std::string_view line;
        bool described = false;
        while (!described && lines.next(line)) {
            if (is_comment(line)) continue;
            read.description = std::string(line);
            described = true;
        }
        if (!described) fail(lines.number(), "the file ends before the scale's description");

        std::string_view word;
        if (!next_value(lines, word))
            fail(lines.number(), "the file ends before the count of pitches");
        const std::size_t count_line = lines.number();
        const WholeNumber count = whole_number(word);
        if (!count.digits) {
            fail(count_line, "the count of pitches must be a whole number, got " + quoted(word));
        }
        if (count.over || count.value > max_scale_notes) {
            fail(count_line, "a scale holds at most " + std::to_string(max_scale_notes) +
                                 " pitches, got " + quoted(word));
        }
        if (count.value == 0)
            fail(count_line, "a scale needs at least one pitch, its period; got 0");

        while (read.pitches.size() < count.value) {
            if (!next_value(lines, word)) {
                fail(count_line, "the count of pitches is " + std::to_string(count.value) +
                                     " but the file ends after " +
                                     std::to_string(read.pitches.size()));
            }
            read.pitches.push_back(pitch_of(word, lines.number()));
        }
        scale = std::move(read);
        return {};
    } catch (const Fault& fault) {
        return {"line " + std::to_string(fault.line) + ": " + fault.what, fault.line};
    }
}

TuningStatus parse_keyboard_map(std::string_view text, KeyboardMap& map) {
    map = KeyboardMap{};
    try {
        KeyboardMap read;
        Lines lines(text);
        std::string_view word;
        const auto value_of = [&](const char* name) {
            if (!next_value(lines, word)) {
                fail(lines.number(), std::string("the file ends before the ") + name);
            }
        };
        const auto key_of = [&](const char* name) {
            value_of(name);
            const std::optional<std::uint64_t> key = whole_at_most(word, midi_keys - 1);
            if (!key) {
                fail(lines.number(), std::string("the ") + name +
                                         " must be a MIDI key, 0 to 127, got " + quoted(word));
            }
            return static_cast<int>(*key);
        };

        value_of("map size");
        const std::optional<std::uint64_t> size =
            whole_at_most(word, static_cast<std::uint64_t>(max_keyboard_map_size));
        if (!size) {
            fail(lines.number(), "the map size must be a whole number from 0 to " +
                                     std::to_string(max_keyboard_map_size) + ", got " +
                                     quoted(word));
        }
        read.size = static_cast<int>(*size);
        read.first_key = key_of("first key");
        read.last_key = key_of("last key");
        if (read.last_key < read.first_key) {
            fail(lines.number(), "the last key must not be below the first key, " +
                                     std::to_string(read.first_key) + ", got " + quoted(word));
        }
        read.middle_key = key_of("middle key");
        read.reference_key = key_of("reference key");
        const std::size_t reference_line = lines.number();

        value_of("reference frequency");
        const std::optional<double> hz =
            is_decimal(word) || whole_number(word).digits ? decimal_value(word) : std::nullopt;
        if (!hz || !(*hz > 0.0)) {
            fail(lines.number(),
                 "the reference frequency must be a number of Hz above 0, got " + quoted(word));
        }
        read.reference_hz = *hz;

        value_of("octave degree");
        const std::optional<std::uint64_t> octave = whole_at_most(word, largest_degree);
        if (!octave) {
            fail(lines.number(), "the octave degree must be a scale degree, 0 to " +
                                     std::to_string(largest_degree) + ", got " + quoted(word));
        }
        read.octave_degree = static_cast<int>(*octave);

        std::vector<std::size_t> entry_lines;
        while (read.degrees.size() < *size && next_value(lines, word)) {
            if (word == "x") {
                read.degrees.emplace_back();
            } else {
                const std::optional<std::uint64_t> degree = whole_at_most(word, largest_degree);
                if (!degree) {
                    fail(lines.number(), "a mapping entry must be a scale degree, 0 to " +
                                             std::to_string(largest_degree) + ", or x, got " +
                                             quoted(word));
                }
                read.degrees.emplace_back(static_cast<int>(*degree));
            }
            entry_lines.push_back(lines.number());
        }

        if (read.size > 0) {
            const std::int64_t offset = std::int64_t{read.reference_key} - read.middle_key;
            const auto entry =
                static_cast<std::size_t>(offset - floor_div(offset, read.size) * read.size);
            const std::string unmapped =
                "the reference key " + std::to_string(read.reference_key) + " is unmapped: ";
            if (entry >= read.degrees.size()) {
                fail(reference_line, unmapped + "the mapping leaves out its entry (entry " +
                                         std::to_string(entry + 1) + " of " +
                                         std::to_string(read.size) + ")");
            }
            if (!read.degrees[entry]) {
                fail(reference_line, unmapped + "its entry on line " +
                                         std::to_string(entry_lines[entry]) + " is x");
            }
        }
        map = std::move(read);
        return {};
    } catch (const Fault& fault) {
        return {"line " + std::to_string(fault.line) + ": " + fault.what, fault.line};
    }
}

KeyboardMap default_keyboard_map(double a4_hz) {
    KeyboardMap map;
    map.reference_hz = a4_hz;
    return map;
}

TuningStatus make_tuning(const Scale& scale, const KeyboardMap& map, Tuning& tuning) {
    tuning = Tuning{};
    if (const std::optional<std::string> fault = input_fault(scale, map)) return {*fault};
    const Degrees degrees(scale);
    const Interval octave = degrees.of(map.octave_degree);
    const std::optional<Interval> reference = key_interval(degrees, map, octave, map.reference_key);
    if (!reference) {
        return {"the reference key " + std::to_string(map.reference_key) +
                " lies on an unmapped entry of the keyboard map"};
    }
    const Interval from_reference = inverse(*reference);
    Tuning made;
    for (int key = map.first_key; key <= map.last_key; ++key) {
        const std::optional<Interval> interval = key_interval(degrees, map, octave, key);
        if (!interval) continue;
        const Interval step = times(*interval, from_reference);
        const double hz = step.exact ? map.reference_hz * static_cast<double>(step.numerator) /
                                           static_cast<double>(step.denominator)
                                     : map.reference_hz * std::exp2(step.cents / 1200.0);
        if (!std::isnormal(hz)) {
            return {"key " + std::to_string(key) + " comes out at " + number_text(hz) + " Hz"};
        }
        made.frequency[static_cast<std::size_t>(key)] = hz;
    }
    tuning = made;
    return {};
}

Tuning equal_temperament(double a4_hz) {
    Tuning tuning;
    for (int key = 0; key < midi_keys; ++key) {
        tuning.frequency[static_cast<std::size_t>(key)] = a4_hz * std::pow(2.0, (key - 69) / 12.0);
    }
    return tuning;
}

std::optional<double> frequency_of(const Tuning& tuning, int key) {
    if (key < 0 || key >= midi_keys) return std::nullopt;
    return tuning.frequency[static_cast<std::size_t>(key)];
}

namespace {

// Reads a file whole and parses it with `parse`.
template <typename Parsed, typename Parse>
TuningStatus read_tuning_file(const std::filesystem::path& path, Parsed& parsed, Parse parse) {
    parsed = Parsed{};
    std::vector<std::uint8_t> bytes;
    const WholeFile read = read_whole_file(path, max_tuning_file_bytes, bytes);
    if (read.os_error != 0) return {std::strerror(read.os_error), 0, read.os_error};
    if (read.too_large) {
        return {"larger than " + std::to_string(max_tuning_file_bytes >> 20) +
                    " MiB, too large for a tuning file",
                0, 0, true};
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return parse(text, parsed);
}

}  // namespace

TuningStatus read_scale_file(const std::filesystem::path& path, Scale& scale) {
    return read_tuning_file(path, scale, parse_scale);
}

TuningStatus read_keyboard_map_file(const std::filesystem::path& path, KeyboardMap& map) {
    return read_tuning_file(path, map, parse_keyboard_map);
}

}  // namespace subsynth
