// The synthesiser from Python: patches from TOML text, from patch files and
// from dicts, the presets, and renders of a patch or a MIDI song into numpy
// arrays, by the same streams and the same order of work as the command, so
// that the samples are the command's to the last bit.
//
// A dict becomes a patch by being written as the TOML text of a patch file and
// read by parse_patch(): every key the file reader learns is a dict key too,
// and every fault is the file reader's sentence (without a line and column,
// which a dict does not have).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common.hpp"
#include "synth/detail/whole_file.hpp"
#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/patch.hpp"
#include "synth/presets.hpp"
#include "synth/song.hpp"
#include "synth/toml/bank_file.hpp"
#include "synth/toml/patch_file.hpp"

namespace subsynth::python {
namespace {

// A patch file is a few kilobytes; the command refuses anything past this.
constexpr std::size_t largest_patch_file = 1 << 20;

// The samples rendered between two looks at Python's signals (Ctrl-C).
constexpr std::size_t render_block = 65536;

// The source name of the text a dict is written as; it is cut from messages.
constexpr std::string_view dict_source = "dict";

[[noreturn]] void raise_patch(const std::string& message) {
    raise_error("PatchError", py::make_tuple(message));
}

[[noreturn]] void raise_song(const std::string& message, py::object offset = py::none()) {
    raise_error("SongError", py::make_tuple(message, std::move(offset)));
}

[[noreturn]] void raise_file(const std::string& path, int os_error, const std::string& why) {
    raise_error("FileError", py::make_tuple("cannot read " + path + ": " + why, os_error, path));
}

// ------------------------------------------------------------ dict to TOML

std::string toml_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789ABCDEF";
            out += {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A float as TOML spells it: the shortest text that reads back as the same
// double, kept a float (".0") where that text would read as an integer, so
// that a float where a file needs a whole number is refused as in a file.
std::string toml_float(double value) {
    std::string text = number_text(value);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The tables and lists a dict may nest, the patch itself not counted: a
// patch file nests a few, and a dict or a list that holds itself would
// otherwise be written until the stack ran out.
constexpr int deepest_nesting = 64;

void write_value(std::string& out, const py::handle& value, const std::string& key, int depth);

// `depth`: the tables and lists from the patch down to `table`, itself
// counted.
void write_inline_table(std::string& out, const py::dict& table, const std::string& key,
                        int depth) {
    out += "{ ";
    bool first = true;
    for (const auto& item : table) {
        if (!py::isinstance<py::str>(item.first)) {
            throw py::type_error("the keys of a patch are strings, got " +
                                 std::string(py::str(py::type::of(item.first).attr("__name__"))) +
                                 " in " + (key.empty() ? "the patch" : key));
        }
        const auto name = item.first.cast<std::string>();
        out += (first ? "" : ", ") + toml_string(name) + " = ";
        write_value(out, item.second, key.empty() ? name : key + "." + name, depth + 1);
        first = false;
    }
    out += first ? "}" : " }";
}

// `depth`: the tables and lists from the patch down to `value`, itself
// counted where it is one.
void write_value(std::string& out, const py::handle& value, const std::string& key, int depth) {
    const bool nests = py::isinstance<py::dict>(value) || py::isinstance<py::list>(value) ||
                       py::isinstance<py::tuple>(value);
    if (nests && depth > deepest_nesting) {
        raise_patch(key + ": tables and lists nest more than " + std::to_string(deepest_nesting) +
                    " deep here, deeper than any patch (a dict or a list that holds itself?)");
    }
    if (PyBool_Check(value.ptr()) != 0) {
        out += value.ptr() == Py_True ? "true" : "false";
    } else if (py::isinstance<py::str>(value)) {
        out += toml_string(value.cast<std::string>());
    } else if (PyFloat_Check(value.ptr()) != 0) {
        out += toml_float(PyFloat_AsDouble(value.ptr()));
    } else if (PyLong_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) != 0) {
        const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!whole) {
            throw py::error_already_set();
        }
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
        if (overflow != 0) {
            raise_patch(key + " must fit a 64-bit whole number, got " +
                        std::string(py::str(whole)));
        }
        out += std::to_string(n);
    } else if (py::isinstance<py::dict>(value)) {
        write_inline_table(out, py::reinterpret_borrow<py::dict>(value), key, depth);
    } else if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        out += "[";
        std::size_t index = 0;
        for (const py::handle element : value) {
            out += index == 0 ? " " : ", ";
            write_value(out, element, key + "[" + std::to_string(++index) + "]", depth + 1);
        }
        out += index == 0 ? "]" : " ]";
    } else if (PyNumber_Check(value.ptr()) != 0 &&
               PyObject_HasAttrString(value.ptr(), "__float__")) {
        out += toml_float(value.cast<double>());
    } else {
        throw py::type_error((key.empty() ? std::string("the patch") : key) +
                             " must be a number, a string, a boolean, a dict or a list, as a patch "
                             "file holds, got " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
}

// The dict as the text of a patch file: one `key = value` line per top-level
// key, tables and lists inline.
std::string dict_text(const py::dict& patch) {
    std::string text;
    for (const auto& item : patch) {
        if (!py::isinstance<py::str>(item.first)) {
            throw py::type_error("the keys of a patch are strings");
        }
        const auto name = item.first.cast<std::string>();
        text += toml_string(name) + " = ";
        write_value(text, item.second, name, 1);
        text += "\n";
    }
    return text;
}

// A fault of parse_patch() on a dict's text, without "dict:<line>:<column>: ".
std::string without_place(const std::string& error) {
    if (error.rfind(std::string(dict_source) + ":", 0) != 0) {
        return error;
    }
    std::size_t at = dict_source.size() + 1;
    for (int field = 0; field < 2 && at != std::string::npos; ++field) {
        at = error.find(':', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? error : error.substr(at + (error[at] == ' ' ? 1 : 0));
}

Patch from_text(const std::string& text, const std::string& source) {
    ParsedPatch parsed = parse_patch(text, source);
    if (!parsed.patch) {
        raise_patch(parsed.error);
    }
    return std::move(*parsed.patch);
}

Patch from_dict(const py::dict& patch) {
    ParsedPatch parsed = parse_patch(dict_text(patch), dict_source);
    if (!parsed.patch) {
        raise_patch(without_place(parsed.error));
    }
    return std::move(*parsed.patch);
}

// A patch file, read as the command reads one.
Patch load(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    WholeFile read;
    {
        const py::gil_scoped_release unlocked;
        read = read_whole_file(path, largest_patch_file, bytes);
    }
    if (read.too_large) {
        raise_patch(path + ": larger than 1 MiB, too large for a patch file");
    }
    if (!read.ok()) {
        raise_file(path, read.os_error, std::strerror(read.os_error));
    }
    return from_text(std::string(bytes.begin(), bytes.end()), path);
}

Patch preset(const std::string& name) {
    const Preset* found = find_preset(name);
    if (found == nullptr) {
        raise_patch("no preset named '" + name + "' (subsynth.presets() lists them)");
    }
    return found->patch();
}

py::list preset_rows() {
    py::list rows;
    for (const Preset& p : presets()) {
        rows.append(py::make_tuple(std::string(p.name), std::string(p.description)));
    }
    return rows;
}

// ---------------------------------------------------------------- rendering

// Fills `out` from `source` a block at a time without the GIL, looking at
// Python's signals between blocks so that Ctrl-C ends a long render.
template <class Source>
void render_into(std::vector<double>& out, Source& source) {
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t want = std::min(render_block, out.size() - done);
        std::size_t got = 0;
        {
            const py::gil_scoped_release unlocked;
            got = source.render(std::span(out).subspan(done, want));
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (got == 0) {
            out.resize(done);
            break;
        }
        done += got;
    }
}

void check_peak(const std::optional<double>& peak) {
    if (peak && (!(*peak > 0.0) || *peak > 1.0)) {
        raise_value_error("normalize takes a peak above 0 and at most 1, got " +
                          number_text(*peak));
    }
}

// A sound's samples, (frames,) for a mono mix or (frames, 2) in one buffer
// of the left column, then the right (a Fortran-ordered array, as read()
// gives a stereo file).
py::array_t<double> sound_array(std::vector<double>&& values, std::size_t frames, bool stereo) {
    if (!stereo) {
        return owned_array(std::move(values));
    }
    auto* owned = new std::vector<double>(std::move(values));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>({frames, std::size_t{2}}, {sizeof(double), frames * sizeof(double)},
                               owned->data(), owner);
}

// Fills the two halves of `out` ([left | right], `frames` each) from a stereo
// stream (a song's or a patch's), a block at a time as render_into() does;
// returns the frames made.
template <class Stream>
std::size_t render_stereo_into(std::vector<double>& out, std::size_t frames, Stream& stream) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(render_block, frames - done);
        std::size_t got = 0;
        {
            const py::gil_scoped_release unlocked;
            got = stream.render(std::span(out).subspan(done, want),
                                std::span(out).subspan(frames + done, want));
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// A patch whose LFO routes to pan comes out in two channels, as the command
// writes it; one scale for both when normalised.
py::array_t<double> render(const Patch& patch, std::optional<double> peak) {
    check_peak(peak);
    PatchStream stream(patch);
    const auto frames = static_cast<std::size_t>(stream.length());
    std::vector<double> out(stream.stereo() ? 2 * frames : frames);
    try {
        if (stream.stereo()) {
            render_stereo_into(out, frames, stream);
        } else {
            render_into(out, stream);
        }
    } catch (const RenderDiverged& e) {
        raise_patch(e.what());  // the sound is no sound from there on: none is returned
    }
    if (peak) {
        normalize(out, *peak);
    }
    return sound_array(std::move(out), frames, stream.stereo());
}

// The song, planned as the command plans them, with its faults; a song
// without a note is the silence of its length, and one that lasts no sample
// is a fault.
SongPlan plan(const std::string& name, const ChannelPatches& patches) {
    MidiSong song;
    MidiStatus read;
    {
        const py::gil_scoped_release unlocked;
        read = read_midi_file(name, song);
    }
    if (read.os_error != 0) {
        raise_file(name, read.os_error, read.what);
    }
    if (read.too_large) {
        raise_song(name + ": " + read.what, py::int_(read.offset));
    }
    if (!read.ok()) {
        raise_song(name + ": byte " + std::to_string(read.offset) + ": " + read.what,
                   py::int_(read.offset));
    }
    SongPlan planned;
    if (const std::optional<std::string> fault = plan_song(song, patches, planned)) {
        raise_song(name + ": " + *fault);
    }
    return planned;
}

// A bank file is a few lines; the command refuses anything past this.
constexpr std::size_t largest_bank_file = 1 << 20;

// The patch of a song's channel or program, refused unless it has the main
// patch's rate.
const Patch& song_patch(std::deque<Patch>& own, Patch patch, const Patch& main,
                        const std::string& whose) {
    if (patch.sample_rate != main.sample_rate) {
        raise_song("the patch of " + whose + " has a sample rate of " +
                   std::to_string(patch.sample_rate) + " Hz, the main patch " +
                   std::to_string(main.sample_rate) + " Hz; a song has one rate");
    }
    return own.emplace_back(std::move(patch));
}

// The bank file's programs, each file named from the bank's directory, as
// the command reads --bank.
std::vector<std::pair<int, std::string>> read_bank(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    WholeFile read;
    {
        const py::gil_scoped_release unlocked;
        read = read_whole_file(path, largest_bank_file, bytes);
    }
    if (read.too_large) {
        raise_song(path + ": larger than 1 MiB, too large for a bank file");
    }
    if (!read.ok()) {
        raise_file(path, read.os_error, std::strerror(read.os_error));
    }
    ParsedBank bank = parse_bank(std::string(bytes.begin(), bytes.end()), path);
    if (!bank.error.empty()) {
        raise_song(bank.error);
    }
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    for (auto& [program, file] : bank.programs) {
        file = (directory / file).string();
    }
    return std::move(bank.programs);
}

py::array_t<double> render_song_array(const Patch& main, const std::string& midi,
                                      const py::dict& channel_patches, const py::dict& programs,
                                      const std::string& bank, int channels, int threads,
                                      std::optional<double> peak) {
    check_peak(peak);
    std::deque<Patch> own;
    ChannelPatches patches;
    patches.main = &main;
    for (const auto& item : channel_patches) {
        const int channel = item.first.cast<int>();
        patches.channel[static_cast<std::size_t>(channel - 1)] =
            &song_patch(own, item.second.cast<Patch>(), main, "channel " + std::to_string(channel));
    }
    for (const auto& item : programs) {
        const int program = item.first.cast<int>();
        patches.program[static_cast<std::size_t>(program)] =
            &song_patch(own, item.second.cast<Patch>(), main, "program " + std::to_string(program));
    }
    if (!bank.empty()) {
        for (const auto& [program, file] : read_bank(bank)) {
            const Patch*& slot = patches.program[static_cast<std::size_t>(program)];
            if (slot != nullptr) continue;  // programs wins, as --program does
            slot = &song_patch(own, load(file), main, "program " + std::to_string(program));
        }
    }
    const SongPlan planned = plan(midi, patches);
    const bool stereo = channels == 2 || (channels == 0 && planned.stereo);
    const int count = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    std::unique_ptr<SongStream> stream;
    {
        const py::gil_scoped_release unlocked;
        stream = std::make_unique<SongStream>(planned.plays, main, count, planned.length, stereo);
    }
    auto frames = static_cast<std::size_t>(stream->length());
    std::vector<double> out(stereo ? 2 * frames : frames);
    try {
        if (stereo) {
            const std::size_t made = render_stereo_into(out, frames, *stream);
            if (made < frames) {
                // Both columns close up to the frames made.
                std::copy(out.begin() + static_cast<std::ptrdiff_t>(frames),
                          out.begin() + static_cast<std::ptrdiff_t>(frames + made),
                          out.begin() + static_cast<std::ptrdiff_t>(made));
                frames = made;
                out.resize(2 * made);
            }
        } else {
            render_into(out, *stream);
            frames = out.size();
        }
    } catch (const RenderDiverged& e) {
        {
            const py::gil_scoped_release unlocked;
            stream.reset();
        }
        raise_song(midi + ": " + e.what());
    }
    {
        const py::gil_scoped_release unlocked;
        stream.reset();
    }
    if (peak) {
        // One scale for both channels, from the peak of either.
        normalize(out, *peak);
    }
    return sound_array(std::move(out), frames, stereo);
}

}  // namespace

// The package (subsynth/__init__.py) checks each argument before it calls
// these (subsynth/_arguments.py): names without a NUL, patches as Patch
// objects, channels 1 to 16 and programs 0 to 127 as ints, threads 0 to 1024,
// channels 0 (as the song pans), 1 or 2. What is checked here needs the kit's
// tables or the patches themselves.
void add_synthesis(py::module_& m) {
    py::class_<Patch>(m, "Patch",
                      "A patch the kit's checks accept (docs/patches.md): made by "
                      "subsynth.patch(), load_patch() or preset().")
        .def_property_readonly("sample_rate", [](const Patch& p) { return p.sample_rate; })
        .def_property_readonly("length", [](const Patch& p) { return length_in_samples(p); })
        .def_property_readonly("fade", [](const Patch& p) { return p.fade; })
        .def_property_readonly("tuning", [](const Patch& p) { return p.tuning; })
        .def_property_readonly("voices", [](const Patch& p) { return p.voices.size(); })
        .def(
            "_toml",
            [](const Patch& p, const std::string& comment) { return print_patch(p, comment); },
            py::arg("comment"))
        .def("_same",
             [](const Patch& p, const Patch& q) { return print_patch(p) == print_patch(q); })
        .def(py::pickle([](const Patch& p) { return print_patch(p); },
                        [](const std::string& text) { return from_text(text, "pickle"); }));
    m.def("_patch_from_text", &from_text, py::arg("text"), py::arg("source"));
    m.def("_patch_from_dict", &from_dict, py::arg("patch"));
    m.def(
        "_patch_text", [](const py::dict& patch) { return dict_text(patch); }, py::arg("patch"));
    m.def("_load_patch", &load, py::arg("path"));
    m.def("_preset", &preset, py::arg("name"));
    m.def("_presets", &preset_rows);
    m.def("_render", &render, py::arg("patch"), py::arg("normalize"));
    m.def("_render_song", &render_song_array, py::arg("patch"), py::arg("midi"), py::arg("patches"),
          py::arg("programs"), py::arg("bank"), py::arg("channels"), py::arg("threads"),
          py::arg("normalize"));
}

}  // namespace subsynth::python
