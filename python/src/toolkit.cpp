// The signal toolkit from Python: the designs and the waves through their rows
// (synth/kinds.hpp), so that a row added there is a function here, the
// difference equation, the sweeps and the envelope steps. Inputs are taken
// as the caller's float64 arrays where their layout allows; outputs are new
// arrays, or the caller's own where the C++ function works in place.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "dsp/biquad.hpp"
#include "dsp/envelope.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/sweep.hpp"
#include "synth/kinds.hpp"
#include "synth/patch.hpp"
#include "synth/song.hpp"

namespace subsynth::python {
namespace {

// Walks the table in order and returns a reference to the matching row itself, not a copy. A name
// that matches no row ends in an exception listing the known names, so callers use the result
// without testing it. `what` is the argument's name as the error shows it.
template <class Kind, std::size_t N>
const Kind& kind_named(const std::array<Kind, N>& kinds, const std::string& name,
                       const char* what) {
    for (const Kind& kind : kinds) {
        if (kind.name == name) {
            return kind;
        }
    }
    // Held in a local because the span passed below merely views the names and would dangle over a
    // temporary.
    const auto names = names_of(kinds);
    raise_value_error(std::string(what) + " must be one of " +
                      list_in_words(std::span<const std::string_view>(names), "or") + ", got '" +
                      name + "'");
}

// One parameter as a Python dict. A default of None tells the Python side that the value must be
// given: design() raises for such a key when it is left out.
py::dict parameter_row(const Parameter& p) {
    py::dict row;
    row["key"] = std::string(p.key);
    row["unit"] = std::string(p.unit);
    row["range"] = range_text(p);
    row["default"] = p.fallback ? py::object(py::float_(*p.fallback)) : py::object(py::none());
    row["sweepable"] = p.sweepable;
    row["meaning"] = std::string(p.meaning);
    return row;
}

py::list parameter_rows(std::span<const Parameter> parameters) {
    py::list rows;
    for (const Parameter& p : parameters) {
        rows.append(parameter_row(p));
    }
    return rows;
}

// The design table as a list of dicts, built anew at each call, so that a change made to it in
// Python does not reach the C++ rows. "name" is the string that design() and sweep() look up.
py::list design_rows() {
    py::list rows;
    for (const DesignKind& kind : design_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["function"] = std::string(kind.function);
        row["parameters"] = parameter_rows(kind.parameters);
        row["given_by"] = std::string(kind.given_by);
        rows.append(row);
    }
    return rows;
}

// The wave table in the same form. "tracks_pitch" tells the caller beforehand whether oscillator()
// takes a track for this wave or refuses it.
py::list wave_rows() {
    py::list rows;
    for (const WaveKind& kind : wave_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["function"] = std::string(kind.function);
        row["parameters"] = parameter_rows(kind.parameters);
        row["tracks_pitch"] = kind.tracks_pitch;
        rows.append(row);
    }
    return rows;
}

// A value of a parameter in its range, as the designs see it: frequencies
// normalised (Hz / sample rate), so checked with a rate of 1.
void check_parameter(const std::string& function, const Parameter& p, double value, int sample_rate,
                     bool normalised) {
    // `normalised` changes the words of the error alone; the test is admits() at the given rate.
    // design() passes a rate of 1 with true, oscillator() the real rate with false.
    if (!admits(p, value, sample_rate)) {
        const std::string range = normalised && p.range == Range::frequency
                                      ? "above 0 and below 0.5 (Hz / sample rate)"
                                      : range_text(p);
        raise_value_error(function + ": " + std::string(p.key) + " must be " + range + ", got " +
                          number_text(value));
    }
}

// A design by its row: the frequencies normalised, the numbers by key.
py::tuple design(const std::string& name, const py::dict& values) {
    const DesignKind& kind = kind_named(design_kinds, name, "design");
    const std::string function(kind.function);
    // Q and g keep the shape's own defaults unless the kind has a parameter for them, in which
    // case the loop below sets them.
    BiquadShape shape{kind.design};
    double fc = 0.0;
    double fc2 = 0.0;
    // Goes over the kind's parameters and not over the caller's dict, so a value left out is
    // noticed here; keys that the kind does not have are left to the second loop.
    for (const Parameter& p : kind.parameters) {
        const std::string key(p.key);
        std::optional<double> value = p.fallback;
        // A None from Python counts as not given: the fallback stands, and where there is none the
        // call raises.
        if (values.contains(key) && !values[key.c_str()].is_none()) {
            value = values[key.c_str()].cast<double>();
        }
        if (!value) {
            raise_value_error(function + ": " + key + " is missing: " + std::string(p.meaning));
        }
        check_parameter(function, p, *value, 1, true);
        // The upper edge is tested by key before the test by range, since that one sends whatever
        // frequency it meets to fc and would overwrite the lower edge.
        if (key == upper_edge.key) {
            fc2 = *value;
        } else if (p.range == Range::frequency) {
            fc = *value;
        } else if (key == quality.key) {
            shape.Q = *value;
        } else if (key == gain_term.key) {
            shape.g = *value;
        } else {
            // Reached when a row in the table has a key that no branch above places. It raises
            // rather than designing a filter that ignores the value; a new parameter needs a
            // branch here.
            raise_value_error(function + ": the module does not know where the key " + key +
                              " goes");
        }
    }
    // Looks at the keys alone, so a key the kind does not have is refused even when its value is
    // None.
    for (const auto& item : values) {
        const auto key = item.first.cast<std::string>();
        if (parameter_of(kind.parameters, key) == nullptr) {
            raise_value_error(function + ": " + key + " does not apply: a " +
                              std::string(kind.name) + " is given by " +
                              std::string(kind.given_by));
        }
    }
    // Written as a negated "less than" so that equal edges fail too: 0.1 and 0.1 raise, 0.1 and
    // 0.2 pass.
    if (has_edges(kind.design) && !(fc < fc2)) {
        raise_value_error(function + ": low must be below high, got " + number_text(fc) + " and " +
                          number_text(fc2));
    }
    // Filled by the row's make(), which takes a before b. The tuple returned has b first, the
    // order in which iir_apply takes them.
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    kind.make(shape, fc, fc2, a, b);
    return py::make_tuple(owned_array({b.begin(), b.end()}), owned_array({a.begin(), a.end()}));
}

py::array_t<double> iir(const InArray& b, const InArray& a, const InArray& x) {
    // Must come before a.data()[0] is read. It also keeps both orders passed to iir_apply at 0 or
    // more, as each is a count of coefficients less one.
    if (a.ndim() != 1 || b.ndim() != 1 || x.ndim() != 1 || a.size() < 1 || b.size() < 1) {
        raise_value_error("iir_apply takes 1-D b, a and x, with b and a not empty");
    }
    // An exact comparison, with no tolerance: 0.9999999 is refused, and so is a NaN.
    if (a.data()[0] != 1.0) {
        raise_value_error(
            "iir_apply: a[0] must be 1.0 (the equation divides by nothing; "
            "normalise b and a by a[0] first), got " +
            number_text(a.data()[0]));
    }
    // The length goes to iir_apply as an int, so a longer x has to be refused before the cast.
    check_int_length(static_cast<std::size_t>(x.size()), "x");
    std::vector<double> y(static_cast<std::size_t>(x.size()), 0.0);
    {
        // Other Python threads may run during the loop. No Python object is made or changed inside
        // this scope: the work reads the arguments' buffers and writes a plain vector, which
        // becomes an array after the lock is back.
        const py::gil_scoped_release unlocked;
        // The last two arguments are orders, not counts: three coefficients in a and three in b
        // give 2 and 2.
        iir_apply(view(x), y, static_cast<int>(y.size()), view(a), view(b),
                  static_cast<int>(a.size()) - 1, static_cast<int>(b.size()) - 1);
    }
    return owned_array(std::move(y));
}

// Takes a long long so that a rate too large for an int is reported here instead of being cut down
// on the way in: 2147483648 raises, 2147483647 passes. The cast at the end therefore loses
// nothing.
int checked_rate(long long sample_rate) {
    if (sample_rate < 1 || sample_rate > INT_MAX) {
        raise_value_error("sample_rate must be a whole number of Hz above 0, got " +
                          std::to_string(sample_rate));
    }
    return static_cast<int>(sample_rate);
}

py::array_t<double> sweep(const InArray& x, const InArray& frequency,
                          const std::optional<InArray>& upper, long long sample_rate,
                          const std::string& name, double q, double g) {
    const DesignKind& kind = kind_named(design_kinds, name, "design");
    const int rate = checked_rate(sample_rate);
    // Has to precede the length below, which dereferences `upper` for a design with two edges.
    if (has_edges(kind.design) && !upper) {
        raise_value_error(std::string(kind.function) + " is given by two edges: give upper=");
    }
    // The output is as long as the shortest track the design uses: x of 1000, frequency of 800 and
    // upper of 900 samples give 800. An upper given to a design without edges does not shorten it.
    std::size_t length = std::min<std::size_t>(x.size(), frequency.size());
    if (has_edges(kind.design)) {
        length = std::min<std::size_t>(length, upper->size());
    }
    std::vector<double> y(length, 0.0);
    const BiquadShape shape{kind.design, q, g};
    // An empty span stands for "no upper track" in the call below.
    const std::span<const double> up = upper ? view(*upper) : std::span<const double>{};
    {
        const py::gil_scoped_release unlocked;
        biquad_sweep(view(x), y, view(frequency), up, rate, shape);
    }
    return owned_array(std::move(y));
}

// A wave by its row, from its first sample: a fixed frequency, or for a wave
// that follows its pitch a track of one value per sample.
py::array_t<double> oscillator(const std::string& name, const py::object& frequency,
                               long long sample_rate, std::optional<long long> length) {
    const WaveKind& kind = kind_named(wave_kinds, name, "wave");
    const int rate = checked_rate(sample_rate);
    const std::string function(kind.function);
    // A rule for the table: every wave's parameters must include the fixed pitch's key, because
    // the pointer found is dereferenced at once.
    const Parameter& pitch = *parameter_of(kind.parameters, fixed_pitch.key);
    std::vector<double> track;
    // A Python int or float selects the fixed frequency. Everything else is read as a track, so an
    // array with no dimensions fails the 1-D test further down.
    if (py::isinstance<py::float_>(frequency) || py::isinstance<py::int_>(frequency)) {
        if (!length) {
            raise_value_error(function + ": a fixed frequency needs length=");
        }
        // Checked before the cast to an unsigned size, where -1 would become a huge count. A
        // length of 0 is accepted and gives an empty array.
        if (*length < 0 || *length > INT_MAX) {
            raise_value_error(function + ": length must be 0 to 2^31 - 1 samples");
        }
        // A fixed frequency becomes a constant track, so that the rest of the function has one
        // form to handle: 440.0 with length 3 gives {440, 440, 440}.
        track.assign(static_cast<std::size_t>(*length), frequency.cast<double>());
    } else {
        if (!kind.tracks_pitch) {
            raise_value_error(function +
                              " keeps one period for the whole sound: give one "
                              "frequency, not a track");
        }
        // ensure() gives a null array instead of throwing when the object cannot be converted,
        // hence the test of `values` before its dimensions are read.
        const auto values = InArray::ensure(frequency);
        if (!values || values.ndim() != 1) {
            raise_value_error(function + ": frequency must be a number or a 1-D track");
        }
        track.assign(values.data(), values.data() + values.size());
        check_int_length(track.size(), "frequency");
        // A length beside a track is allowed if it agrees. A negative one turns into a huge size
        // in the cast, matches no track and is refused here too.
        if (length && static_cast<std::size_t>(*length) != track.size()) {
            raise_value_error(function + ": length must be the track's, " +
                              std::to_string(track.size()));
        }
    }
    // A wave that keeps one period has a constant track here, so its first value speaks for the
    // rest. The min makes the count 0 for an empty track, which has no first value.
    const auto checked = kind.tracks_pitch ? track.size() : std::min<std::size_t>(track.size(), 1);
    for (std::size_t n = 0; n < checked; ++n) {
        check_parameter(function, pitch, track[n], rate, false);
    }
    std::vector<double> out(track.size(), 0.0);
    {
        const py::gil_scoped_release unlocked;
        // The wave starts from the track's first frequency, or from 0.0 when the track is empty
        // and there is no track[0] to read. The state lives for this call alone, so two calls do
        // not continue one another.
        const OscillatorStart start{track.empty() ? 0.0 : track[0], rate,
                                    static_cast<int>(track.size())};
        OscillatorState state = kind.start(start);
        kind.run(state, track, rate, out);
    }
    return owned_array(std::move(out));
}

py::array_t<double> envelope(int attack, int decay, double sustain, int release, int gate,
                             int duration) {
    // The duration is tested before it becomes the vector's size, as a negative one would convert
    // to a huge unsigned count.
    if (duration < 0 || attack < 0 || decay < 0 || release < 0) {
        raise_value_error("adsr_envelope: attack, decay, release and duration must be 0 or more");
    }
    std::vector<double> e(static_cast<std::size_t>(duration), 0.0);
    adsr_envelope(e, attack, decay, sustain, release, gate, duration);
    return owned_array(std::move(e));
}

// A view of the array's own memory, not a copy: the array must outlive the span, which is why the
// callers below keep it in a named local. mutable_data() throws if the array is not writeable.
std::span<double> span_of(py::array_t<double>& array) {
    return {array.mutable_data(), static_cast<std::size_t>(array.size())};
}

}  // namespace

// Binds the functions above, and as lambdas the steps that need little more than a conversion of
// their arguments. A leading underscore marks a name as internal by Python's convention.
void add_toolkit(py::module_& m) {
    m.def("_designs", &design_rows);
    m.def("_waves", &wave_rows);
    m.def("_design", &design, py::arg("name"), py::arg("values"));
    // `length` may be omitted because a track brings its own; oscillator() raises if a fixed
    // frequency comes without one.
    m.def("_oscillator", &oscillator, py::arg("wave"), py::arg("frequency"), py::arg("sample_rate"),
          py::arg("length") = py::none());
    m.def("iir_apply", &iir,
          "The difference equation over x from rest, in the kit's order of terms "
          "(dsp/biquad.hpp): b[0..] feed-forward, then a[1..] feedback. a[0] must be 1.0. "
          "Returns y, as long as x. Runs without the GIL.",
          py::arg("b"), py::arg("a"), py::arg("x"));
    m.def("_sweep", &sweep, py::arg("x"), py::arg("frequency"), py::arg("upper"),
          py::arg("sample_rate"), py::arg("design"), py::arg("q"), py::arg("g"));
    m.def(
        "lowpass_sweep",
        [](const InArray& x, const InArray& cutoff, long long sample_rate, double q) {
            // The rate is checked first, so a bad one raises before the output is allocated. The
            // result has min(x, cutoff) samples: 500 and 300 give 300.
            const int rate = checked_rate(sample_rate);
            std::vector<double> y(std::min<std::size_t>(x.size(), cutoff.size()), 0.0);
            {
                const py::gil_scoped_release unlocked;
                lowpass_sweep(view(x), y, view(cutoff), rate, q);
            }
            return owned_array(std::move(y));
        },
        "x through the low-pass redesigned at every sample from cutoff (Hz); as long as the "
        "shorter of the two.",
        py::arg("x"), py::arg("cutoff"), py::arg("sample_rate"), py::arg("q"));
    m.def("adsr_envelope", &envelope,
          "The ADSR curve of dsp/envelope.hpp over `duration` samples, from zeros; times in "
          "samples, 0 or more.",
          py::arg("attack"), py::arg("decay"), py::arg("sustain"), py::arg("release"),
          py::arg("gate"), py::arg("duration"));
    m.def(
        "scale_track",
        [](const py::object& track, double depth, double base) {
            auto t = in_place(track, "track");
            scale_track(span_of(t), depth, base);
        },
        "In place: track[n] = track[n] * depth + base (a writable contiguous float64 array).",
        py::arg("track"), py::arg("depth"), py::arg("base"));
    m.def(
        "apply_envelope",
        [](const py::object& y, const InArray& envelope, double gain) {
            auto out = in_place(y, "y");
            apply_envelope(span_of(out), view(envelope), gain);
        },
        "In place: y[n] = (envelope[n] * gain) * y[n], over the shorter of the two.", py::arg("y"),
        py::arg("envelope"), py::arg("gain"));
    m.def(
        "edge_fade",
        [](const py::object& y, long long sample_rate) {
            // Checked before the array is opened for writing, so a bad rate leaves y as it was.
            const int rate = checked_rate(sample_rate);
            auto out = in_place(y, "y");
            edge_fade(span_of(out), rate);
        },
        "In place: the 10 ms linear fade at both ends of y.", py::arg("y"), py::arg("sample_rate"));
    m.def(
        "loudness",
        [](const InArray& samples) {
            const Loudness l = loudness(view(samples));
            return py::make_tuple(l.peak, l.clipped);
        },
        "(peak |sample|, the count of samples beyond full scale).", py::arg("samples"));
    m.def(
        "normalize",
        [](const py::object& samples, double peak) {
            // The negated comparison refuses a NaN along with 0 and negative peaks, since a NaN
            // compares false with everything. Exactly 1.0 is accepted.
            if (!(peak > 0.0) || peak > 1.0) {
                raise_value_error("normalize takes a peak above 0 and at most 1, got " +
                                  number_text(peak));
            }
            auto out = in_place(samples, "samples");
            normalize(span_of(out), peak);
        },
        "In place: scaled to `peak` (above 0, at most 1) and clamped to it, as --normalize; "
        "silence is left as it is.",
        py::arg("samples"), py::arg("peak") = 1.0);
}

}  // namespace subsynth::python
