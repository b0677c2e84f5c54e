// The signal toolkit from Python: the designs, waves, filters and noises
// through their rows (synth/kinds.hpp), so that a row added there is a
// function here, the LFOs by their shapes' rows, glide, the difference
// equation, the sweeps and the envelope steps. Inputs are taken
// as the caller's float64 arrays where their layout allows; outputs are new
// arrays, or the caller's own where the C++ function works in place.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/ladder.hpp"
#include "dsp/lfo.hpp"
#include "dsp/noise.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/svf.hpp"
#include "dsp/sweep.hpp"
#include "dsp/waves.hpp"
#include "synth/kinds.hpp"
#include "synth/patch.hpp"
#include "synth/song.hpp"

namespace subsynth::python {
namespace {

// Looks for an exact match, case included, and returns a reference into the table itself, so the
// table has to outlive the result, as the kit's own tables do for the callers here. With no match
// it lists every name of the table in the error, so a row added there shows up in the message too.
// No return follows the raise: raise_value_error must throw.
template <class Kind, std::size_t N>
const Kind& kind_named(const std::array<Kind, N>& kinds, const std::string& name,
                       const char* what) {
    for (const Kind& kind : kinds) {
        if (kind.name == name) {
            return kind;
        }
    }
    const auto names = names_of(kinds);
    raise_value_error(std::string(what) + " must be one of " +
                      list_in_words(std::span<const std::string_view>(names), "or") + ", got '" +
                      name + "'");
}

// One parameter as a Python dict. The range goes out as the same words range_text puts in the
// error messages, so what the tables tell Python and what a refusal says agree.
py::dict parameter_row(const Parameter& p) {
    py::dict row;
    row["key"] = std::string(p.key);
    row["unit"] = std::string(p.unit);
    row["range"] = range_text(p);
    // None marks a parameter without a fallback, one the caller has to give. Both branches are
    // wrapped in py::object because the conditional operator needs one common type for a float and
    // a None.
    row["default"] = p.fallback ? py::object(py::float_(*p.fallback)) : py::object(py::none());
    row["sweepable"] = p.sweepable;
    row["meaning"] = std::string(p.meaning);
    return row;
}

// Keeps the table's order, which is the order the keys are checked in when a kind is used.
py::list parameter_rows(std::span<const Parameter> parameters) {
    py::list rows;
    for (const Parameter& p : parameters) {
        rows.append(parameter_row(p));
    }
    return rows;
}

py::list design_rows() {
    py::list rows;
    for (const DesignKind& kind : design_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["function"] = std::string(kind.function);
        row["parameters"] = parameter_rows(kind.parameters);
        // The same words that design() and sweep() quote when a key or an upper edge does not
        // belong to the design.
        row["given_by"] = std::string(kind.given_by);
        rows.append(row);
    }
    return rows;
}

py::list wave_rows() {
    py::list rows;
    for (const WaveKind& kind : wave_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["function"] = std::string(kind.function);
        row["parameters"] = parameter_rows(kind.parameters);
        row["tracks_pitch"] = kind.tracks_pitch;
        // A wave has either a shape of the oscillator or None here. The shape's value is used as
        // an index into oscillator_shapes, so the rows of that table must stand in the order of
        // the enumerators; at() throws rather than reads past the end if a shape has no row.
        row["shape"] = kind.shape
                           ? py::object(py::str(std::string(
                                 oscillator_shapes.at(static_cast<std::size_t>(*kind.shape)).name)))
                           : py::object(py::none());
        rows.append(row);
    }
    return rows;
}

// The row's model stays on the C++ side: Python chooses a filter by its name, and filter() looks
// the model up again.
py::list filter_rows() {
    py::list rows;
    for (const FilterKind& kind : filter_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["function"] = std::string(kind.function);
        row["parameters"] = parameter_rows(kind.parameters);
        rows.append(row);
    }
    return rows;
}

// The rows of a table that has a name and words (`what`) or a function.
template <class Kind, std::size_t N, class Field>
py::list named_rows(const std::array<Kind, N>& kinds, const char* second, Field Kind::*field) {
    py::list rows;
    for (const Kind& kind : kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row[second] = std::string(kind.*field);
        rows.append(row);
    }
    return rows;
}

// A value of a parameter in its range, as the designs see it: frequencies
// normalised (Hz / sample rate), so checked with a rate of 1. `name` is the
// argument's, where it is not the key's.
void check_parameter(const std::string& function, const Parameter& p, double value, int sample_rate,
                     bool normalised, std::string_view name = {}) {
    if (!admits(p, value, sample_rate)) {
        const std::string range = normalised && p.range == Range::frequency
                                      ? "above 0 and below 0.5 (Hz / sample rate)"
                                      : range_text(p);
        raise_value_error(function + ": " + std::string(name.empty() ? p.key : name) + " must be " +
                          range + ", got " + number_text(value));
    }
}

// A design by its row: the frequencies normalised, the numbers by key.
py::tuple design(const std::string& name, const py::dict& values) {
    const DesignKind& kind = kind_named(design_kinds, name, "design");
    const std::string function(kind.function);
    BiquadShape shape{kind.design};
    double fc = 0.0;
    double fc2 = 0.0;
    for (const Parameter& p : kind.parameters) {
        const std::string key(p.key);
        // The fallback stands unless the caller gives a value, and a None counts as not given.
        // Without either, the design cannot be made and the parameter's meaning goes into the
        // error.
        std::optional<double> value = p.fallback;
        if (values.contains(key) && !values[key.c_str()].is_none()) {
            value = values[key.c_str()].cast<double>();
        }
        if (!value) {
            raise_value_error(function + ": " + key + " is missing: " + std::string(p.meaning));
        }
        check_parameter(function, p, *value, 1, true);
        // The upper edge has to be tested before the range: it is a frequency as well, and would
        // otherwise land in fc and overwrite the lower edge.
        if (key == upper_edge.key) {
            fc2 = *value;
        } else if (p.range == Range::frequency) {
            fc = *value;
        } else if (key == quality.key) {
            shape.Q = *value;
        } else if (key == gain_term.key) {
            shape.g = *value;
        } else {
            // Reached when a row gains a key that has no branch above. Raising here keeps a new
            // parameter from being accepted and then ignored.
            raise_value_error(function + ": the module does not know where the key " + key +
                              " goes");
        }
    }
    // A key the design does not take is an error even when its value is None, so a misspelt or
    // misplaced argument cannot pass unnoticed.
    for (const auto& item : values) {
        const auto key = item.first.cast<std::string>();
        if (parameter_of(kind.parameters, key) == nullptr) {
            raise_value_error(function + ": " + key + " does not apply: a " +
                              std::string(kind.name) + " is given by " +
                              std::string(kind.given_by));
        }
    }
    // Each edge has passed its own range by now; their order needs both. Equal edges are refused
    // too: 0.1 and 0.1 leave no band between them.
    if (has_edges(kind.design) && !(fc < fc2)) {
        raise_value_error(function + ": low must be below high, got " + number_text(fc) + " and " +
                          number_text(fc2));
    }
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    // make fills a before b, while the tuple below hands them out as b, a. The two arrays have the
    // same type, so a swap would compile without a word.
    kind.make(shape, fc, fc2, a, b);
    return py::make_tuple(owned_array({b.begin(), b.end()}), owned_array({a.begin(), a.end()}));
}

// Computes into a new array and leaves x as it was. The lengths pass to iir_apply as int, which is
// why x is checked to fit one first.
py::array_t<double> iir(const InArray& b, const InArray& a, const InArray& x) {
    if (a.ndim() != 1 || b.ndim() != 1 || x.ndim() != 1 || a.size() < 1 || b.size() < 1) {
        raise_value_error("iir_apply: b, a and x must be 1-D, b and a not empty");
    }
    // The comparison is exact on purpose of the equation: a[0] is never divided by, so a value
    // merely close to 1 would give a differently scaled output. For a[0] = 2, the caller halves
    // every value of b and a first.
    if (a.data()[0] != 1.0) {
        raise_value_error(
            "iir_apply: a[0] must be 1.0 (the equation divides by nothing; "
            "normalise b and a by a[0] first), got " +
            number_text(a.data()[0]));
    }
    check_int_length(static_cast<std::size_t>(x.size()), "x");
    std::vector<double> y(static_cast<std::size_t>(x.size()), 0.0);
    {
        // Other Python threads may run while the samples are computed. The block touches only
        // plain memory, which the array arguments keep alive; it ends before owned_array, since
        // making a Python object needs the lock again.
        const py::gil_scoped_release unlocked;
        // The last two arguments are orders, one less than the number of coefficients: three
        // values in a and three in b give 2 and 2. Here a comes before b, the reverse of this
        // function's own arguments.
        iir_apply(view(x), y, static_cast<int>(y.size()), view(a), view(b),
                  static_cast<int>(a.size()) - 1, static_cast<int>(b.size()) - 1);
    }
    return owned_array(std::move(y));
}

// Raises ValueError unless `array` is 1-D.
void check_1d(const std::string& function, const char* what, const py::array& array) {
    if (array.ndim() != 1) {
        raise_value_error(function + ": " + what + " must be 1-D, got " +
                          std::to_string(array.ndim()) + " dimensions");
    }
}

// Raises ValueError unless a track holds one value for each of the `samples`
// samples of `signal`: none is cut to the shorter.
void check_track(const std::string& function, const char* what, std::size_t values,
                 const char* signal, std::size_t samples) {
    if (values != samples) {
        raise_value_error(function + ": " + what + " holds " + std::to_string(values) +
                          " values for the " + std::to_string(samples) + " samples of " + signal +
                          ": a track holds one value per sample");
    }
}

// A design whose frequency moves with each sample. Unlike design(), it takes frequencies in Hz and
// checks them against the real sample rate. All checks are done before any output is computed, so
// a bad value late in a track gives an error and no partial result.
py::array_t<double> sweep(const InArray& x, const InArray& frequency,
                          const std::optional<InArray>& upper, int rate, const std::string& name,
                          double q, double g) {
    const DesignKind& kind = kind_named(design_kinds, name, "design");
    const std::string function = "biquad_sweep";
    // A design with edges needs both tracks and any other design takes just one. Both mismatches
    // are refused, so from here on `upper` holds a value exactly when has_edges is true, and the
    // later dereferences rely on that.
    if (has_edges(kind.design) && !upper) {
        raise_value_error(function + ": a " + std::string(kind.name) +
                          " is given by two edges: give upper=");
    }
    if (!has_edges(kind.design) && upper) {
        raise_value_error(function + ": upper does not apply: a " + std::string(kind.name) +
                          " is given by " + std::string(kind.given_by));
    }
    check_1d(function, "x", x);
    check_1d(function, "frequency", frequency);
    const auto length = static_cast<std::size_t>(x.size());
    check_track(function, "frequency", static_cast<std::size_t>(frequency.size()), "x", length);
    if (has_edges(kind.design)) {
        check_1d(function, "upper", *upper);
        check_track(function, "upper", static_cast<std::size_t>(upper->size()), "x", length);
    }
    // Empty for a design without edges. It is indexed only under has_edges, after its length has
    // been found equal to that of x.
    const std::span<const double> up = upper ? view(*upper) : std::span<const double>{};
    // Each key the design takes in its range at every sample, as a patch
    // holds a swept filter's.
    for (const Parameter& p : kind.parameters) {
        if (p.range == Range::frequency) {
            const bool is_upper = p.key == upper_edge.key;
            for (const double f : is_upper ? up : view(frequency)) {
                // The key of the row is replaced by the name of the argument, so the error names
                // what the caller wrote.
                check_parameter(function, p, f, rate, false, is_upper ? "upper" : "frequency");
            }
        } else if (p.key == quality.key) {
            // q, and g below, are tested only where the design has that key; both are passed on in
            // the shape either way.
            check_parameter(function, p, q, rate, false);
        } else if (p.key == gain_term.key) {
            check_parameter(function, p, g, rate, false);
        }
    }
    if (has_edges(kind.design)) {
        for (std::size_t n = 0; n < length; ++n) {
            // Each edge may be in range at a sample and still be on the wrong side of the other,
            // for instance where two tracks cross. The first sample at which frequency reaches
            // upper is the one reported.
            if (!(frequency.data()[n] < up[n])) {
                raise_value_error(function +
                                  ": frequency must be below upper at every sample, got " +
                                  number_text(frequency.data()[n]) + " and " + number_text(up[n]) +
                                  " at sample " + std::to_string(n));
            }
        }
    }
    std::vector<double> y(length, 0.0);
    const BiquadShape shape{kind.design, q, g};
    {
        const py::gil_scoped_release unlocked;
        biquad_sweep(view(x), y, view(frequency), up, rate, shape);
    }
    return owned_array(std::move(y));
}

// A value of a parameter for each of `length` samples: a number held, or a
// track of one value per sample where `may_track`.
std::vector<double> per_sample(const std::string& function, const Parameter& p,
                               const py::object& value, std::size_t length, bool may_track) {
    if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) {
        return std::vector<double>(length, value.cast<double>());
    }
    if (!may_track) {
        raise_value_error(function + ": " + std::string(p.key) + " must be a number");
    }
    // ensure gives an empty handle when the object cannot become an array, so that test must come
    // before ndim and size are asked for. A track of the wrong length is refused, not stretched or
    // cut.
    const auto values = InArray::ensure(value);
    if (!values || values.ndim() != 1 || static_cast<std::size_t>(values.size()) != length) {
        raise_value_error(function + ": " + std::string(p.key) +
                          " must be a number or a 1-D track of " + std::to_string(length) +
                          " values, one per sample");
    }
    return {values.data(), values.data() + values.size()};
}

// A wave by its row, from its first sample: a fixed frequency, or for a wave
// that follows its pitch a track of one value per sample; the row's other
// keys (a pulse's width) in `values`, as numbers or tracks alike; `phase` the
// start phase of the waves of dsp/waves.hpp.
py::array_t<double> oscillator(const std::string& name, const py::object& frequency, int rate,
                               std::optional<int> length, const py::dict& values, double phase) {
    const WaveKind& kind = kind_named(wave_kinds, name, "wave");
    const std::string function(kind.shape ? kind.name : kind.function);
    // Dereferenced without a test, so every row of wave_kinds must have the key of fixed_pitch
    // among its parameters.
    const Parameter& pitch = *parameter_of(kind.parameters, fixed_pitch.key);
    std::vector<double> track;
    if (py::isinstance<py::float_>(frequency) || py::isinstance<py::int_>(frequency)) {
        if (!length) {
            raise_value_error(function + ": a fixed frequency needs length=");
        }
        track.assign(static_cast<std::size_t>(*length), frequency.cast<double>());
    } else {
        // Tested before the conversion, so a wave with one fixed period refuses a track whatever
        // its values or length.
        if (!kind.tracks_pitch) {
            raise_value_error(function +
                              " keeps one period for the whole sound: give one "
                              "frequency, not a track");
        }
        const auto values = InArray::ensure(frequency);
        if (!values || values.ndim() != 1) {
            raise_value_error(function + ": frequency must be a number or a 1-D track");
        }
        track.assign(values.data(), values.data() + values.size());
        check_int_length(track.size(), "frequency");
        if (length && static_cast<std::size_t>(*length) != track.size()) {
            raise_value_error(function + ": length must be the frequency track's, " +
                              std::to_string(track.size()) + ", got " + std::to_string(*length));
        }
    }
    // For a wave that does not track pitch, the track is one number repeated, so its first value
    // speaks for all. The min keeps a sound of length 0 from reading track[0].
    const auto checked = kind.tracks_pitch ? track.size() : std::min<std::size_t>(track.size(), 1);
    for (std::size_t n = 0; n < checked; ++n) {
        check_parameter(function, pitch, track[n], rate, false);
    }
    // Waves without a width key still hand a full width track to run, filled with the default of
    // OscillatorStart.
    std::vector<double> width(track.size(), OscillatorStart{}.width);
    for (const Parameter& p : kind.parameters) {
        const std::string key(p.key);
        if (key == pitch.key) {
            continue;
        }
        if (!values.contains(key) && !p.fallback) {
            raise_value_error(function + ": " + key + " is missing: " + std::string(p.meaning));
        }
        const py::object value =
            values.contains(key) ? values[key.c_str()] : py::object(py::float_(*p.fallback));
        // A track is accepted only if the parameter is sweepable and the wave follows its pitch;
        // in any other case the value must be a number.
        std::vector<double> samples =
            per_sample(function, p, value, track.size(), p.sweepable && kind.tracks_pitch);
        for (const double v : samples) {
            check_parameter(function, p, v, rate, false);
        }
        // Width is the only extra key with a place to go. A row with another one raises here
        // instead of having its value written over the width.
        if (key != pulse_width.key) {
            raise_value_error(function + ": the module does not know where the key " + key +
                              " goes");
        }
        width = std::move(samples);
    }
    for (const auto& item : values) {
        const auto key = item.first.cast<std::string>();
        if (parameter_of(kind.parameters, key) == nullptr) {
            // Built on the spot from the row, so the error lists what this wave takes, the
            // frequency included.
            const auto names = [&] {
                std::vector<std::string_view> keys;
                for (const Parameter& p : kind.parameters) {
                    keys.push_back(p.key);
                }
                return keys;
            }();
            raise_value_error(function + ": " + key + " does not apply: a " +
                              std::string(kind.name) + " takes " + list_in_words(names));
        }
    }
    // Any finite phase passes, also one below 0 or above 1 cycle; NaN and the infinities do not.
    if (!std::isfinite(phase)) {
        raise_value_error(function + ": phase must be a finite number of cycles, got " +
                          number_text(phase));
    }
    // Waves without an oscillator shape have no start phase to set, so 0 is the one value accepted
    // for them; another is refused rather than ignored.
    if (!kind.shape && phase != 0.0) {
        raise_value_error(function + " starts at the start of its period: phase does not apply");
    }
    std::vector<double> out(track.size(), 0.0);
    {
        const py::gil_scoped_release unlocked;
        // The start state comes from the first sample of each track, and run then takes the whole
        // tracks from that same sample on. An empty sound has no first sample, hence the stand-by
        // values of 0 and the default width.
        const OscillatorStart start{track.empty() ? 0.0 : track[0], rate,
                                    static_cast<int>(track.size()), phase,
                                    width.empty() ? OscillatorStart{}.width : width[0]};
        OscillatorState state = kind.start(start);
        kind.run(state, track, width, rate, out);
    }
    return owned_array(std::move(out));
}

// Which output of the state variable filter a model stands for. The ladder is listed only to make
// the switch complete: filter() takes its own branch for it and does not ask here.
SvfOutput svf_output(FilterModel model) {
    switch (model) {
    case FilterModel::svf_highpass: return SvfOutput::highpass;
    case FilterModel::svf_bandpass: return SvfOutput::bandpass;
    case FilterModel::svf_notch: return SvfOutput::notch;
    case FilterModel::svf_lowpass:
    case FilterModel::ladder: break;
    }
    return SvfOutput::lowpass;
}

// A filter of filter_kinds by its row over x from rest: a fixed cut-off in Hz
// (the whole-array ladder() or svf()) or a track of one per sample of x
// (ladder_run or svf_run); the row's other keys in `values`, each checked as a
// patch checks it.
py::array_t<double> filter(const std::string& name, const InArray& x, const py::object& frequency,
                           int rate, const py::dict& values) {
    const FilterKind& kind = kind_named(filter_kinds, name, "filter");
    const std::string function(kind.name);
    if (x.ndim() != 1) {
        raise_value_error(function + ": x must be 1-D");
    }
    check_int_length(static_cast<std::size_t>(x.size()), "x");
    // Each row sets only the keys it has. What it leaves at these starting values belongs to the
    // other kind of filter and is not used by the branch taken below.
    double resonance_value = 0.0;
    double drive_value = 0.0;
    double q = quality.fallback.value_or(0.0);
    // Exactly one of `fixed` and `track` is filled by the cut-off. Whether `fixed` holds a value,
    // not whether the track is empty, decides which function runs, so an empty x with an empty
    // track still takes the track's way.
    std::optional<double> fixed;
    std::vector<double> track;
    for (const Parameter& p : kind.parameters) {
        const std::string key(p.key);
        if (key == cutoff.key) {
            if (py::isinstance<py::float_>(frequency) || py::isinstance<py::int_>(frequency)) {
                fixed = frequency.cast<double>();
                check_parameter(function, p, *fixed, rate, false);
            } else {
                const auto values = InArray::ensure(frequency);
                if (!values || values.ndim() != 1) {
                    raise_value_error(function + ": frequency must be a number or a 1-D track");
                }
                track.assign(values.data(), values.data() + values.size());
                check_track(function, "frequency", track.size(), "x",
                            static_cast<std::size_t>(x.size()));
                for (const double f : track) {
                    check_parameter(function, p, f, rate, false);
                }
            }
            // The cut-off comes from its own argument, so the lookup in `values` below must not
            // see it; it would be reported as missing or unplaced.
            continue;
        }
        std::optional<double> value = p.fallback;
        if (values.contains(key) && !values[key.c_str()].is_none()) {
            value = values[key.c_str()].cast<double>();
        }
        if (!value) {
            raise_value_error(function + ": " + key + " is missing: " + std::string(p.meaning));
        }
        check_parameter(function, p, *value, rate, false);
        if (key == quality.key) {
            q = *value;
        } else if (key == resonance.key) {
            resonance_value = *value;
        } else if (key == drive.key) {
            drive_value = *value;
        } else {
            raise_value_error(function + ": the module does not know where the key " + key +
                              " goes");
        }
    }
    for (const auto& item : values) {
        const auto key = item.first.cast<std::string>();
        // The cut-off is a key of the row but is refused in `values`: given there it would have no
        // effect, as `frequency` is what sets it.
        if (parameter_of(kind.parameters, key) == nullptr || key == cutoff.key) {
            raise_value_error(function + ": " + key + " does not apply to a " +
                              std::string(kind.name));
        }
    }
    // These limits tie two parameters together, so they wait until the loop has read both, in
    // whichever order the row lists them.
    if (kind.model == FilterModel::ladder) {
        // The ranges a patch holds the ladder to: beyond the edge only with a
        // drive that bounds its self-oscillation within full scale.
        const double highest = ladder_resonance_limit(drive_value);
        if (!(resonance_value <= highest)) {
            raise_value_error(function + ": resonance must be 0 to " + number_text(highest) +
                              (highest < ladder_highest_resonance
                                   ? " (to 1.25 with a drive of 0.25 or more)"
                                   : "") +
                              ", got " + number_text(resonance_value));
        }
        if (!(drive_value <= ladder_highest_drive)) {
            raise_value_error(function + ": drive must be 0 to " +
                              number_text(ladder_highest_drive) + ", got " +
                              number_text(drive_value));
        }
    }
    const auto length = static_cast<std::size_t>(x.size());
    std::vector<double> y(length, 0.0);
    {
        const py::gil_scoped_release unlocked;
        const std::span<const double> in = view(x).first(length);
        if (kind.model == FilterModel::ladder) {
            if (fixed) {
                ladder(in, *fixed, resonance_value, drive_value, rate, y);
            } else {
                // A state of zeros is the filter at rest. It lives for this call alone, so
                // filtering a signal in two calls starts the second part from rest again.
                LadderState state{};
                ladder_run(state, in, track, resonance_value, drive_value, rate, y);
            }
        } else if (fixed) {
            svf(in, *fixed, q, svf_output(kind.model), rate, y);
        } else {
            SvfState state{};
            svf_run(state, in, track, q, svf_output(kind.model), rate, y);
        }
    }
    return owned_array(std::move(y));
}

// `length` samples of a noise of noise_kinds by its row, from `seed`.
py::array_t<double> noise(const std::string& name, int length, std::uint64_t from) {
    const NoiseKind& kind = kind_named(noise_kinds, name, "color");
    std::vector<double> out(static_cast<std::size_t>(length), 0.0);
    {
        const py::gil_scoped_release unlocked;
        // There is no default branch: a colour added to the table needs a case here, or the zeros
        // that `out` was filled with are returned.
        switch (kind.color) {
        case NoiseColor::white: {
            WhiteNoise stream = white_noise_start(from);
            white_noise_run(stream, out);
            break;
        }
        case NoiseColor::pink: {
            PinkNoise stream = pink_noise_start(from);
            pink_noise_run(stream, out);
            break;
        }
        }
    }
    return owned_array(std::move(out));
}

// `length` samples of an LFO of a shape of lfo_kinds.
py::array_t<double> lfo(const std::string& shape, double rate_hz, int rate, int length,
                        double phase, double delay, double fade, std::uint64_t from) {
    const LfoKind& kind = kind_named(lfo_kinds, shape, "shape");
    std::vector<double> out(static_cast<std::size_t>(length), 0.0);
    const LfoSettings settings{kind.shape, rate_hz, phase, delay, fade};
    // The validator answers only yes or no for all settings together, so the error states every
    // range and every value given. It runs before lfo_start, which gets settings already found
    // valid.
    if (!lfo_settings_valid(settings, rate)) {
        raise_value_error(
            "lfo: rate must be 0 to half the sample rate (Hz), phase 0 to 1, delay "
            "and fade 0 to " +
            number_text(lfo_longest_time_s) + " s; got rate " + number_text(rate_hz) + ", phase " +
            number_text(phase) + ", delay " + number_text(delay) + ", fade " + number_text(fade));
    }
    {
        const py::gil_scoped_release unlocked;
        Lfo stream = lfo_start(settings, rate, from);
        lfo_run(stream, out);
    }
    return owned_array(std::move(out));
}

// `length` frequencies of a glide from `frequency` to `to` over `time` seconds.
py::array_t<double> glide(double frequency, double to, double time, int rate, int length) {
    std::vector<double> out(static_cast<std::size_t>(length), 0.0);
    // Written as a negated comparison so that NaN fails as well; infinity passes that test and
    // needs the second one. The start is checked here because glide_start reports nothing back.
    if (!(frequency > 0.0) || !std::isfinite(frequency)) {
        raise_value_error("glide: frequency must be above 0 Hz and finite, got " +
                          number_text(frequency));
    }
    Glide stream = glide_start(frequency);
    // glide_to both sets the target and tells whether it was accepted, so it must come after
    // glide_start and before glide_run. A time of 0 is accepted.
    if (!glide_to(stream, to, time, rate)) {
        raise_value_error("glide: to must be above 0 Hz and finite and time 0 to " +
                          number_text(glide_longest_time_s) + " s; got to " + number_text(to) +
                          ", time " + number_text(time));
    }
    {
        const py::gil_scoped_release unlocked;
        glide_run(stream, out);
    }
    return owned_array(std::move(out));
}

// The stages and the gate are whole numbers, and `duration` is also the length of the returned
// array. The values are passed on as they come, so their ranges rest on the checks made before the
// call.
py::array_t<double> envelope(int attack, int decay, double sustain, int release, int gate,
                             int duration) {
    std::vector<double> e(static_cast<std::size_t>(duration), 0.0);
    adsr_envelope(e, attack, decay, sustain, release, gate, duration);
    return owned_array(std::move(e));
}

// Views the array's own memory without a copy, so writes reach the caller and the array must
// outlive the span. All dimensions are counted: a (100, 2) array becomes 200 values in a row,
// which holds only for memory without gaps. mutable_data throws if the array is read-only.
std::span<double> span_of(py::array_t<double>& array) {
    return {array.mutable_data(), static_cast<std::size_t>(array.size())};
}

}  // namespace

// The package (subsynth/__init__.py) checks each argument before it calls
// these (subsynth/_arguments.py): whole numbers in their ranges (a sample rate
// 1 to 2^31 - 1, lengths 0 to 2^31 - 1, seeds 0 to 2^64 - 1), numbers as
// floats, arrays as float64. What is checked here needs the kit's tables or
// several arguments: a key's range, a track as long as its signal.
void add_toolkit(py::module_& m) {
    // The tables go out through functions, which build new lists on each call, so a caller that
    // changes a row does not affect the next one.
    m.def("_designs", &design_rows);
    m.def("_waves", &wave_rows);
    m.def("_filters", &filter_rows);
    // The lambdas fix the table and its column, because named_rows is a template with arguments
    // that Python could not supply.
    m.def("_noises", [] { return named_rows(noise_kinds, "function", &NoiseKind::function); });
    m.def("_lfos", [] { return named_rows(lfo_kinds, "what", &LfoKind::what); });
    m.def("_modes", [] { return named_rows(mode_kinds, "what", &ModeKind::what); });
    m.def("_design", &design, py::arg("name"), py::arg("values"));
    // The names are matched to the C++ parameters by position alone. Several differ from the C++
    // ones, so a change in a signature's order has to be made here as well.
    m.def("_oscillator", &oscillator, py::arg("wave"), py::arg("frequency"), py::arg("sample_rate"),
          py::arg("length"), py::arg("values"), py::arg("phase"));
    m.def("_filter", &filter, py::arg("name"), py::arg("x"), py::arg("frequency"),
          py::arg("sample_rate"), py::arg("values"));
    m.def("_noise", &noise, py::arg("color"), py::arg("length"), py::arg("seed"));
    m.def("_lfo", &lfo, py::arg("shape"), py::arg("rate"), py::arg("sample_rate"),
          py::arg("length"), py::arg("phase"), py::arg("delay"), py::arg("fade"), py::arg("seed"));
    m.def("_glide", &glide, py::arg("frequency"), py::arg("to"), py::arg("time"),
          py::arg("sample_rate"), py::arg("length"));
    m.def("_iir_apply", &iir, py::arg("b"), py::arg("a"), py::arg("x"));
    m.def("_sweep", &sweep, py::arg("x"), py::arg("frequency"), py::arg("upper"),
          py::arg("sample_rate"), py::arg("design"), py::arg("q"), py::arg("g"));
    m.def(
        "_lowpass_sweep",
        [](const InArray& x, const InArray& cutoff, int rate, double q) {
            const std::string function = "lowpass_sweep";
            check_1d(function, "x", x);
            check_1d(function, "cutoff", cutoff);
            check_track(function, "cutoff", static_cast<std::size_t>(cutoff.size()), "x",
                        static_cast<std::size_t>(x.size()));
            for (const double f : view(cutoff)) {
                // The cut-off is checked by the row of a design's frequency, in Hz at the real
                // sample rate, but reported under this function's argument name.
                check_parameter(function, design_frequency, f, rate, false, "cutoff");
            }
            check_parameter(function, quality, q, rate, false);
            std::vector<double> y(static_cast<std::size_t>(x.size()), 0.0);
            {
                const py::gil_scoped_release unlocked;
                lowpass_sweep(view(x), y, view(cutoff), rate, q);
            }
            return owned_array(std::move(y));
        },
        py::arg("x"), py::arg("cutoff"), py::arg("sample_rate"), py::arg("q"));
    m.def("_adsr_envelope", &envelope, py::arg("attack"), py::arg("decay"), py::arg("sustain"),
          py::arg("release"), py::arg("gate"), py::arg("duration"));
    m.def(
        "_scale_track",
        [](const py::object& track, double depth, double base) {
            auto t = in_place(track, "scale_track: track");
            scale_track(span_of(t), depth, base);
        },
        py::arg("track"), py::arg("depth"), py::arg("base"));
    m.def(
        "_apply_envelope",
        [](const py::object& y, const InArray& envelope, double gain) {
            const std::string function = "apply_envelope";
            auto out = in_place(y, "apply_envelope: y");
            check_1d(function, "y", out);
            check_1d(function, "envelope", envelope);
            // Checked before the first write, so an envelope of the wrong length leaves y
            // unchanged.
            check_track(function, "envelope", static_cast<std::size_t>(envelope.size()), "y",
                        static_cast<std::size_t>(out.size()));
            apply_envelope(span_of(out), view(envelope), gain);
        },
        py::arg("y"), py::arg("envelope"), py::arg("gain"));
    m.def(
        "_edge_fade",
        [](const py::object& y, int rate) {
            auto out = in_place(y, "edge_fade: y");
            check_1d("edge_fade", "y", out);
            edge_fade(span_of(out), rate);
        },
        py::arg("y"), py::arg("sample_rate"));
    m.def(
        "_loudness",
        [](const InArray& samples) {
            // Both shapes are read as one run of values, so the peak and the clipped count cover
            // all channels together, not each one.
            if (samples.ndim() != 1 && samples.ndim() != 2) {
                raise_value_error(
                    "loudness: samples must have the shape (frames,) or "
                    "(frames, channels), got " +
                    std::to_string(samples.ndim()) + " dimensions");
            }
            const Loudness l = loudness(view(samples));
            // Tested before the result is handed out, so a peak is never reported for samples that
            // include a NaN or an infinity.
            if (l.non_finite > 0) {
                raise_value_error("loudness: samples holds " + std::to_string(l.non_finite) +
                                  " values that are not finite numbers (NaN or infinities), "
                                  "which no file holds");
            }
            return py::make_tuple(l.peak, l.clipped);
        },
        py::arg("samples"));
    m.def(
        "_normalize",
        [](const py::object& samples, double peak) {
            // The negated comparison also refuses NaN, along with 0 and negative peaks; exactly 1
            // is allowed. It stands before in_place and normalize, so a bad peak leaves the
            // samples as they were.
            if (!(peak > 0.0) || peak > 1.0) {
                raise_value_error("normalize takes a peak above 0 and at most 1, got " +
                                  number_text(peak));
            }
            auto out = in_place(samples, "normalize: samples");
            normalize(span_of(out), peak);
        },
        py::arg("samples"), py::arg("peak"));
}

}  // namespace subsynth::python
