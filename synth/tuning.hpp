// Tunings: scale files (.scl) and keyboard mapping files (.kbm) in the Scala
// formats that tuning libraries and players share, and the frequency of every
// MIDI key that a scale and a mapping give. docs/tuning.md describes both
// formats as these readers take them.
//
// Both files are text, read a line at a time. A line ends at LF, CR LF or CR;
// lines are counted from 1, and a UTF-8 byte order mark at the start is
// skipped. A line whose first character other than a space or a tab is `!` is
// a comment, wherever it stands; a line of blanks only is skipped, except
// where the description of a scale is expected. A value is the word that
// starts a line after any spaces or tabs, up to the next space, tab or `!`;
// anything after it on the line is ignored.
//
// A scale file: the first line that is not a comment is the description (any
// text, empty too); the next holds the count of pitches, a whole number from 1
// to max_scale_notes; then come that many pitch lines, each
//   cents   a value with a dot: an optional sign, digits and one dot, at least
//           one digit ("700.0", "-3.5", ".5", "1200."), any finite size;
//   ratio   "n/d", or a whole number "n" meaning n/1: digits only, n and d from
//           1 to 2^64 - 1 (a sign, a zero and a second slash are faults).
// The unison 1/1 is implied before the first pitch; the last pitch is the
// period, the interval at which the scale repeats (an octave, 2/1 or 1200.0,
// for most scales). Lines after the last pitch are ignored. Pitches need not
// rise: a scale may go down, repeat a pitch or have a period below 1/1.
//
// A keyboard mapping: seven header values, in order, then the mapping:
//   map size           a whole number, 0 to max_keyboard_map_size: keys per
//                      repetition of the mapping; 0 is the linear mapping
//   first key          0..127: the first key retuned
//   last key           first key..127: the last key retuned
//   middle key         0..127: the key of the mapping's first entry
//   reference key      0..127: the key that sounds the reference frequency
//   reference frequency  Hz, digits with at most one dot ("440", "261.6256"),
//                      above 0
//   octave degree      a whole number from 0: the scale degree that one
//                      repetition of the mapping moves by
// then up to `map size` entries, each a scale degree (a whole number from 0)
// or `x` for a key left unmapped; entries left out at the end are unmapped,
// and lines after the last entry are ignored. The reference key must fall on
// a mapped entry.
//
// The frequency of key k. Scale degree j of a scale of n pitches p_1..p_n
// (p_0 = 1/1, p_n the period) is
//   deg(j) = p_n^q * p_r,  q = floor(j / n),  r = j - q n,
// so degree n is the period and degree -1 the last pitch below the unison.
// With i = k - middle key, a key's interval is
//   linear (map size 0):   I(k) = deg(i)
//   map size m > 0:        I(k) = deg(octave degree)^floor(i / m) * deg(e),
//                          e the entry at i - m floor(i / m), none for x
// and the key sounds
//   f(k) = reference frequency * I(k) / I(reference key)
// for keys from the first key to the last; other keys, and keys of an x
// entry, have no frequency. When every pitch that I(k) and I(reference key)
// take is a ratio and their quotient N/D, in lowest terms, is held in 64-bit
// numbers, f(k) is (F * N) / D in doubles: for the small numbers of a just
// scale and a frequency of few bits (440) that is the double nearest the exact
// product. Otherwise f(k) = F * 2^(c / 1200), c the quotient's size in cents
// summed over its pitches.
//
// Without a mapping file a scale takes default_keyboard_map(): linear, the
// scale's unison on key 60, key 69 at the patch's A4. Without a scale the kit
// plays twelve-tone equal temperament, equal_temperament(), to the bit the
// frequency that synth/song.hpp and synth/live.hpp state for a key.
//
// A pitch bend is not the tuning's concern: a caller multiplies a key's
// frequency by the bend's factor.
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace subsynth {

// MIDI keys, 0 to 127.
inline constexpr int midi_keys = 128;

// The most pitches a scale file may count and the largest map size of a
// keyboard mapping: far beyond what 128 keys can reach, and small enough that
// a file claiming more is refused at its count, before anything is held.
inline constexpr std::size_t max_scale_notes = 65536;
inline constexpr int max_keyboard_map_size = 65536;

// Files above this size are refused before they are parsed; a scale of
// max_scale_notes pitches with a comment on every line fits in it.
inline constexpr std::size_t max_tuning_file_bytes = std::size_t{4} << 20;

// One pitch of a scale: cents, or a ratio (denominator above 0).
struct ScalePitch {
    double cents = 0.0;             // cents above 1/1, any finite value; 0 for a ratio
    std::uint64_t numerator = 0;    // a ratio's n, 1 or more; 0 for cents
    std::uint64_t denominator = 0;  // a ratio's d, 1 or more (1 for a whole number); 0 for cents
    std::size_t line = 0;           // the line of the file it stands on, from 1; 0 if none
    // Tells whether the pitch is a ratio.
    //   Returns: true when `denominator` is not 0.
    [[nodiscard]] bool is_ratio() const { return denominator != 0; }
    friend bool operator==(const ScalePitch&, const ScalePitch&) = default;
};

// What a scale file holds.
struct Scale {
    std::string description;          // the description line, without its line end
    std::vector<ScalePitch> pitches;  // 1 to max_scale_notes, the last the period
    friend bool operator==(const Scale&, const Scale&) = default;
};

// What a keyboard mapping file holds; the defaults are the linear mapping of
// default_keyboard_map(440.0).
struct KeyboardMap {
    int size = 0;                 // entries per repetition, 0 to max_keyboard_map_size; 0: linear
    int first_key = 0;            // the first key retuned, 0..127
    int last_key = 127;           // the last key retuned, first_key..127
    int middle_key = 60;          // the key of the first entry (of degree 0 when linear)
    int reference_key = 69;       // 0..127, the key that sounds reference_hz
    double reference_hz = 440.0;  // finite, above 0
    int octave_degree = 0;        // 0 or more: the degree a repetition moves by; unused when linear
    // At most `size` entries, for the keys middle_key, middle_key + 1, ...: a
    // scale degree (0 or more) or none for an unmapped key (x); the entries
    // past the end of the list are unmapped. Empty when linear.
    std::vector<std::optional<int>> degrees;
    friend bool operator==(const KeyboardMap&, const KeyboardMap&) = default;
};

// The frequency of every MIDI key, in Hz, or none for a key that sounds nothing.
struct Tuning {
    std::array<std::optional<double>, midi_keys> frequency{};  // each finite and above 0
    friend bool operator==(const Tuning&, const Tuning&) = default;
};

// The outcome of a read or of make_tuning: success, or what was wrong and where.
struct TuningStatus {
    // Empty on success; otherwise one line without a line end, "line 7: a
    // pitch must be cents (with a dot) or a ratio, got 'abc'" for a fault of
    // the text, the system's message for a file that cannot be read.
    std::string what;
    std::size_t line = 0;    // the line of the fault, from 1; 0 for a fault of no line
    int os_error = 0;        // the errno when the file could not be opened or read
    bool too_large = false;  // refused before parsing: above max_tuning_file_bytes
    // Tells whether the read succeeded.
    //   Returns: true when `what` is empty.
    [[nodiscard]] bool ok() const { return what.empty(); }
};

// Parses the text of a scale file.
//   text     in: the whole file, any bytes.
//   scale    out: the description and the pitches; on failure Scale{}.
//   Owns:    the caller owns `scale`; memory taken grows with the text and
//            never with the count the file states.
//   Returns: success, or the first fault with its line: a file ending before
//            the count or before the count's last pitch (at the count's
//            line), a count that is not a whole number, 0 or above
//            max_scale_notes, a pitch that is neither cents nor a ratio, a
//            negative ratio, a zero numerator or denominator, a number above
//            2^64 - 1, cents too large for a double.
//   Limits:  never throws except std::bad_alloc.
TuningStatus parse_scale(std::string_view text, Scale& scale);

// Parses the text of a keyboard mapping file.
//   text     in: the whole file, any bytes.
//   map      out: the header values and the entries; on failure KeyboardMap{}.
//   Owns:    the caller owns `map`; memory taken grows with the text and never
//            with the map size the file states.
//   Returns: success, or the first fault with its line: a file ending inside
//            the header (at its last line), a header value that is not a whole
//            number (the frequency: a number) or lies outside its range, a last
//            key below the first, an entry that is neither a degree nor x, a
//            degree above 2^31 - 1, a reference key on an unmapped entry (at
//            the reference key's line).
//   Limits:  never throws except std::bad_alloc.
TuningStatus parse_keyboard_map(std::string_view text, KeyboardMap& map);

// The mapping a scale takes without a mapping file.
//   a4_hz    in: the frequency of key 69, finite and above 0 (the patch's A4).
//   Returns: the linear mapping of keys 0..127, middle key 60, reference key 69
//            at `a4_hz`.
[[nodiscard]] KeyboardMap default_keyboard_map(double a4_hz);

// The frequency of every key that a scale and a mapping give (the formula above).
//   scale    in: a scale, as parse_scale gives one or any other.
//   map      in: a mapping, as parse_keyboard_map or default_keyboard_map gives
//            one or any other.
//   tuning   out: the frequencies; on failure Tuning{} (no key sounds).
//   Owns:    the caller owns `tuning`; nothing is held after the call.
//   Returns: success, or a fault of no line: a scale or mapping whose fields
//            lie outside the ranges the readers check, a reference key on an
//            unmapped entry, or a key whose frequency comes out infinite, 0 or
//            below the smallest normal double ("key 127 comes out at inf Hz").
//   Limits:  the frequencies are not checked against any sample rate; the
//            caller refuses those its voices cannot play.
TuningStatus make_tuning(const Scale& scale, const KeyboardMap& map, Tuning& tuning);

// Twelve-tone equal temperament around an A4.
//   a4_hz    in: the frequency of key 69, finite and above 0.
//   Returns: every key k at a4_hz * std::pow(2.0, (k - 69) / 12.0), evaluated
//            as the song and the live engine evaluate it, so that a patch
//            without a scale sounds the same doubles.
[[nodiscard]] Tuning equal_temperament(double a4_hz);

// The frequency of a key of any number.
//   tuning   in: a tuning.
//   key      in: any number.
//   Returns: the key's frequency, or none for a key outside 0..127 or unmapped.
[[nodiscard]] std::optional<double> frequency_of(const Tuning& tuning, int key);

// The size of a pitch in cents.
//   pitch    in: a pitch of a scale.
//   Returns: its cents, or 1200 log2(n / d) for a ratio.
[[nodiscard]] double cents_of(const ScalePitch& pitch);

// Reads the file at `path` and parses it with parse_scale.
//   path     in: the file to read.
//   scale    out: as for parse_scale.
//   Owns:    the caller owns `scale`; the file's bytes are held only during the call.
//   Returns: as parse_scale; when the file cannot be opened or read, `os_error`
//            holds the errno and `what` its message; a file larger than
//            max_tuning_file_bytes is refused with `too_large`.
TuningStatus read_scale_file(const std::filesystem::path& path, Scale& scale);

// Reads the file at `path` and parses it with parse_keyboard_map.
//   path     in: the file to read.
//   map      out: as for parse_keyboard_map.
//   Owns:    the caller owns `map`; the file's bytes are held only during the call.
//   Returns: as parse_keyboard_map, and the faults of read_scale_file.
TuningStatus read_keyboard_map_file(const std::filesystem::path& path, KeyboardMap& map);

}  // namespace subsynth
