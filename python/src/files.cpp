// WAV files from Python: probe, read whole, write, and the two streams, all on
// the streams of wavio/stream.hpp, so that the samples and the bytes are those
// of the kit's readers and writers. Encodings are named by the rows of
// encoding_kinds; every failure is subsynth.WavError with the command's line.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"
#include "wavio/encoding.hpp"
#include "wavio/probe.hpp"
#include "wavio/status.hpp"
#include "wavio/stream.hpp"

namespace subsynth::python {
namespace {

// Frames moved between a caller's array and a stream per call.
constexpr std::size_t run_frames = 16384;

// The names of the errors, from the list that makes the enum.
constexpr std::array error_names = {
#define SUBSYNTH_WAV_ERROR_TEXT(name, sentence) #name,
    SUBSYNTH_WAV_ERRORS(SUBSYNTH_WAV_ERROR_TEXT)
#undef SUBSYNTH_WAV_ERROR_TEXT
};

std::string error_name(WavError error) {
    const auto index = static_cast<std::size_t>(error);
    return index < error_names.size() ? error_names[index] : "unknown";
}

// The system's reason where there is one, else the kit's sentence: what the
// command puts after "cannot read <file>: ".
std::string reason(WavStatus status) {
    return status.os_error != 0 ? std::string(std::strerror(status.os_error)) : describe(status);
}

// Raises WavError: "cannot read in.wav: not a RIFF/WAVE file", with the
// status's name, errno, the file and describe(status) kept on it.
[[noreturn]] void raise_wav(const char* doing, const std::string& path, WavStatus status,
                            const std::string& holds = {}) {
    std::string message = std::string(doing) + " " + path + ": " + reason(status);
    if (!holds.empty()) {
        message += " (it holds " + holds + ")";
    }
    raise_error("WavError", py::make_tuple(message, error_name(status.error), status.os_error, path,
                                           describe(status)));
}

// The warning of a read that kept what a file holds short of its header.
void warn_truncated(const std::string& path) {
    const py::object category = py::module_::import("subsynth._errors").attr("TruncatedWarning");
    PyErr_WarnEx(category.ptr(),
                 (path + ": " + describe(WavStatus{WavError::truncated, 0})).c_str(), 2);
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
}

py::dict info_dict(const WavInfo& info) {
    py::dict d;
    d["encoding"] = std::string(encoding_name(info.encoding));
    d["description"] = describe(info);
    d["format_tag"] = info.format_tag;
    d["extensible"] = info.extensible;
    d["channels"] = info.channels;
    d["sample_rate"] = info.sample_rate;
    d["bits_per_sample"] = info.bits_per_sample;
    d["block_align"] = info.block_align;
    d["samples_per_block"] = info.samples_per_block;
    d["stated_frames"] = info.stated_frames;
    d["frames"] = info.frames;
    d["data_offset"] = info.data_offset;
    d["data_size"] = info.data_size;
    return d;
}

Encoding named_encoding(const std::string& name) {
    if (const std::optional<Encoding> e = encoding_named(name)) {
        return *e;
    }
    std::string names;
    for (std::size_t i = 0; i < encoding_kinds.size(); ++i) {
        names += (i == 0                           ? ""
                  : i + 1 == encoding_kinds.size() ? " or "
                                                   : ", ") +
                 std::string(encoding_kinds[i].name);
    }
    raise_value_error("encoding must be " + names + ", got '" + name + "'");
}

py::tuple probe(const std::string& path) {
    WavInfo info;
    WavStatus status;
    {
        const py::gil_scoped_release unlocked;
        status = probe_wav(info, path);
    }
    if (!status.has_samples()) {
        raise_wav("cannot read", path, status);
    }
    return py::make_tuple(info_dict(info), status.error == WavError::truncated);
}

// A file's samples in one buffer laid out [left | right]: a mono file is its
// first `capacity` values, a stereo one the two columns of a (frames, 2)
// array with a column stride of `capacity`.
//
// The buffer is left uninitialised when allocated: the reads write every
// frame handed out, so a fresh page is written once, not twice. A large one
// is aligned to 2 MiB and offered to the kernel for huge pages (as numpy does
// for its own arrays): the first writes into hundreds of MiB of fresh memory
// then fault a page per 2 MiB, not per 4 KiB, which otherwise costs more
// than the decoding.
struct FreeBuffer {
    void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double[], FreeBuffer>;

struct Samples {
    Buffer data;
    std::size_t capacity = 0;
    std::size_t frames = 0;
};

// A buffer of `frames` frames of `channels` doubles, not initialised; throws
// std::bad_alloc for one whose bytes (rounded up to a huge page) a size_t
// cannot count, before anything is allocated.
Buffer uninitialised(std::size_t frames, std::size_t channels) {
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    constexpr std::size_t most = (SIZE_MAX - huge_page) / sizeof(double);
    if (channels != 0 && frames > most / channels) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = std::max<std::size_t>(frames * channels, 1) * sizeof(double);
    if (bytes < 2 * huge_page) {
        Buffer small(static_cast<double*>(std::malloc(bytes)));
        if (!small) throw std::bad_alloc();
        return small;
    }
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    Buffer large(static_cast<double*>(std::aligned_alloc(huge_page, rounded)));
    if (!large) throw std::bad_alloc();
    ::madvise(large.get(), rounded, MADV_HUGEPAGE);
    return large;
}

bool is_regular(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// Reads what stays of an open stream into one buffer. A regular file's
// `frames` is what the reads deliver, so the buffer is allocated once at its
// size; a FIFO's header is only a promise, so its buffer starts at most a few
// MiB and doubles as the frames come.
WavStatus read_all(WavStreamReader& in, bool regular, Samples& out) {
    const std::size_t channels = in.info().channels;
    const auto stated = static_cast<std::size_t>(in.info().frames);
    out.capacity = regular ? stated : std::min<std::size_t>(stated, std::size_t{1} << 18);
    out.data = uninitialised(out.capacity, channels);
    WavStatus status;
    while (!in.at_end()) {
        if (out.frames == out.capacity) {
            const std::size_t grown = std::max<std::size_t>(out.capacity * 2, run_frames);
            Buffer bigger = uninitialised(grown, channels);
            for (std::size_t c = 0; c < channels; ++c) {
                std::copy_n(out.data.get() + c * out.capacity, out.frames,
                            bigger.get() + c * grown);
            }
            out.data = std::move(bigger);
            out.capacity = grown;
        }
        const std::size_t want = std::min(run_frames, out.capacity - out.frames);
        std::size_t got = 0;
        const std::span<double> left(out.data.get() + out.frames, want);
        status = channels == 1
                     ? in.read(left, got)
                     : in.read(left, {out.data.get() + out.capacity + out.frames, want}, got);
        out.frames += got;
        if (!status.ok()) {
            break;
        }
    }
    return status;
}

// The buffer as a numpy array that owns it: (frames,) or (frames, 2).
py::array_t<double> samples_array(Samples&& s, std::size_t channels) {
    double* owned = s.data.release();
    const py::capsule owner(owned, [](void* p) { std::free(p); });
    if (channels == 1) {
        return py::array_t<double>({s.frames}, {sizeof(double)}, owned, owner);
    }
    return py::array_t<double>({s.frames, std::size_t{2}},
                               {sizeof(double), s.capacity * sizeof(double)}, owned, owner);
}

// Raises MemoryError: "<doing>: cannot read in.wav: out of memory<what>".
[[noreturn]] void raise_memory(const std::string& doing, const std::string& path,
                               const std::string& what = {}) {
    const std::string line = doing + ": cannot read " + path + ": " +
                             describe(WavStatus{WavError::out_of_memory, 0}) + what;
    PyErr_SetString(PyExc_MemoryError, line.c_str());
    throw py::error_already_set();
}

py::tuple read(const std::string& path) {
    WavStreamReader in;
    Samples samples;
    WavStatus opened;
    WavStatus status;
    bool held = true;
    {
        const py::gil_scoped_release unlocked;
        opened = in.open(path);
        if (opened.has_samples()) {
            try {
                status = read_all(in, is_regular(path), samples);
            } catch (const std::bad_alloc&) {
                held = false;
            }
        }
    }
    if (!held) {
        raise_memory("read", path);
    }
    if (!opened.has_samples()) {
        raise_wav("cannot read", path, opened,
                  opened.error == WavError::unsupported_encoding ? describe(in.info()) : "");
    }
    if (!status.has_samples()) {
        raise_wav("cannot read", path, status);
    }
    const bool truncated =
        opened.error == WavError::truncated || status.error == WavError::truncated;
    if (truncated) {
        warn_truncated(path);
    }
    const WavInfo info = in.info();
    return py::make_tuple(samples_array(std::move(samples), info.channels), info_dict(info),
                          truncated);
}

// A caller's samples as the writer takes them: one column or two, each with
// its stride in elements, read a run at a time.
struct Columns {
    py::array_t<double> array;  // holds the caller's data alive
    std::size_t channels = 1;
    std::size_t frames = 0;
    std::array<const double*, 2> start{};
    std::array<std::ptrdiff_t, 2> stride{};  // elements between frames
};

Columns columns_of(const py::object& samples) {
    Columns c;
    c.array = py::array_t<double, py::array::forcecast>::ensure(samples);
    if (!c.array) {
        throw py::type_error("samples must be an array of numbers");
    }
    const py::ssize_t ndim = c.array.ndim();
    if (ndim != 1 && !(ndim == 2 && (c.array.shape(1) == 1 || c.array.shape(1) == 2))) {
        raise_value_error("samples must have the shape (frames,) or (frames, 2)");
    }
    c.frames = static_cast<std::size_t>(c.array.shape(0));
    c.channels = ndim == 1 ? 1 : static_cast<std::size_t>(c.array.shape(1));
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
        c.start[ch] = c.array.data() + (ndim == 2 ? c.array.strides(1) / 8 * ch : 0);
        c.stride[ch] = c.array.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    }
    if (c.array.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0 ||
        (ndim == 2 && c.array.strides(1) % static_cast<py::ssize_t>(sizeof(double)) != 0)) {
        c.array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(samples);
        return columns_of(c.array);
    }
    return c;
}

// Writes frames first .. first + count of the columns: straight from the
// caller's array where a column is contiguous, else through `run` buffers.
WavStatus write_frames(WavStreamWriter& out, const Columns& c, std::size_t first, std::size_t count,
                       std::array<std::vector<double>, 2>& run) {
    std::array<std::span<const double>, 2> parts{};
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
        const double* from = c.start[ch] + static_cast<std::ptrdiff_t>(first) * c.stride[ch];
        if (c.stride[ch] == 1) {
            parts[ch] = {from, count};
        } else {
            run[ch].resize(count);
            for (std::size_t n = 0; n < count; ++n) {
                run[ch][n] = from[static_cast<std::ptrdiff_t>(n) * c.stride[ch]];
            }
            parts[ch] = run[ch];
        }
    }
    return c.channels == 1 ? out.write(parts[0]) : out.write(parts[0], parts[1]);
}

struct Clipped {
    double peak = 0.0;
    std::uint64_t count = 0;
};

void measure(const Columns& c, Clipped& clipped) {
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
        for (std::size_t n = 0; n < c.frames; ++n) {
            const double s = c.start[ch][static_cast<std::ptrdiff_t>(n) * c.stride[ch]];
            clipped.peak = std::max(clipped.peak, std::fabs(s));
            clipped.count += (s > 1.0 || s < -1.0) ? 1 : 0;
        }
    }
}

void warn_clipped(const Clipped& clipped, std::size_t samples) {
    if (clipped.count == 0) {
        return;
    }
    std::array<char, 200> line{};
    std::snprintf(line.data(), line.size(),
                  "%llu of %llu samples lie beyond full scale (peak %.3g) and are clipped; "
                  "normalize= scales a rendered sound to fit",
                  static_cast<unsigned long long>(clipped.count),
                  static_cast<unsigned long long>(samples), clipped.peak);
    const py::object category = py::module_::import("subsynth._errors").attr("ClipWarning");
    if (PyErr_WarnEx(category.ptr(), line.data(), 2) != 0) {
        throw py::error_already_set();
    }
}

void write(const std::string& path, const py::object& samples, long long sample_rate,
           const std::string& encoding) {
    const Encoding e = named_encoding(encoding);
    const Columns c = columns_of(samples);
    Clipped clipped;
    WavStatus status;
    {
        const py::gil_scoped_release unlocked;
        // A float encoding writes every sample as it is: nothing is clipped.
        if (!encoding_kind(e)->floating) {
            measure(c, clipped);
        }
        WavStreamWriter out;
        status = out.open(path, e, c.channels, static_cast<std::int32_t>(sample_rate), c.frames);
        std::array<std::vector<double>, 2> run;
        for (std::size_t first = 0; status.ok() && first < c.frames; first += run_frames) {
            status = write_frames(out, c, first, std::min(run_frames, c.frames - first), run);
        }
        if (status.ok()) {
            status = out.close();
        }
    }
    if (!status.ok()) {
        raise_wav("cannot write", path, status);
    }
    warn_clipped(clipped, c.frames * c.channels);
}

// The reading stream: blocks of a file of any length.
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {
        WavStatus opened;
        {
            const py::gil_scoped_release unlocked;
            opened = in_.open(path_);
        }
        if (!opened.has_samples()) {
            raise_wav("cannot read", path_, opened,
                      opened.error == WavError::unsupported_encoding ? describe(in_.info()) : "");
        }
        truncated_ = opened.error == WavError::truncated;
    }

    py::dict info() const { return info_dict(in_.info()); }

    // The next block, or None at the end. A block holds at most what the file
    // still holds (for a FIFO, what its header states), so that no request
    // allocates room for frames that cannot come; only a stream of no stated
    // size takes the request as it is, and one beyond memory is MemoryError.
    py::object read(std::size_t frames) {
        if (in_.at_end()) {
            return py::none();
        }
        const WavInfo& info = in_.info();
        const std::size_t channels = info.channels;
        if (!info.streamed) {
            const std::uint64_t left = info.frames > delivered_ ? info.frames - delivered_ : 0;
            frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, left));
        }
        Samples block;
        try {
            block = {uninitialised(frames, channels), frames, 0};
        } catch (const std::bad_alloc&) {
            raise_memory("Reader.read", path_,
                         " for a block of " + std::to_string(frames) + " frames");
        }
        const std::span<double> left(block.data.get(), frames);
        WavStatus status;
        {
            const py::gil_scoped_release unlocked;
            status = channels == 1
                         ? in_.read(left, block.frames)
                         : in_.read(left, {block.data.get() + frames, frames}, block.frames);
        }
        if (!status.has_samples()) {
            raise_wav("cannot read", path_, status);
        }
        if (status.error == WavError::truncated) {
            truncated_ = true;
            warn_truncated(path_);
        }
        delivered_ += block.frames;
        if (block.frames == 0) {
            return py::none();
        }
        return samples_array(std::move(block), channels);
    }

    bool at_end() const { return in_.at_end(); }
    bool truncated() const { return truncated_; }
    void close() { in_.close(); }

private:
    std::string path_;
    WavStreamReader in_;
    std::uint64_t delivered_ = 0;  // the frames the blocks have held
    bool truncated_ = false;
};

// The writing stream: a file's frames in runs, its count stated up front.
class Writer {
public:
    Writer(std::string path, const std::string& encoding, std::size_t channels,
           long long sample_rate, std::uint64_t frames)
        : path_(std::move(path)) {
        const Encoding e = named_encoding(encoding);
        const WavStatus opened =
            out_.open(path_, e, channels, static_cast<std::int32_t>(sample_rate), frames);
        if (!opened.ok()) {
            raise_wav("cannot write", path_, opened);
        }
        channels_ = channels;
        floating_ = encoding_kind(e)->floating;
    }

    void write(const py::object& samples) {
        const Columns c = columns_of(samples);
        if (c.channels != channels_) {
            raise_wav("cannot write", path_, WavStatus{WavError::channel_mismatch, 0});
        }
        Clipped clipped;
        WavStatus status;
        {
            const py::gil_scoped_release unlocked;
            if (!floating_) {
                measure(c, clipped);
            }
            std::array<std::vector<double>, 2> run;
            for (std::size_t first = 0; status.ok() && first < c.frames; first += run_frames) {
                status = write_frames(out_, c, first, std::min(run_frames, c.frames - first), run);
            }
        }
        if (!status.ok()) {
            raise_wav("cannot write", path_, status);
        }
        warn_clipped(clipped, c.frames * c.channels);
    }

    std::uint64_t frames_left() const { return out_.frames_left(); }

    void close() {
        WavStatus status;
        {
            const py::gil_scoped_release unlocked;
            status = out_.close();
        }
        if (!status.ok()) {
            raise_wav("cannot write", path_, status);
        }
    }

    // Abandons the output: a file that was there stays as it was.
    void abandon() { out_ = WavStreamWriter(); }

private:
    std::string path_;
    WavStreamWriter out_;
    std::size_t channels_ = 1;
    bool floating_ = false;  // a float encoding: nothing is clipped, nothing to warn of
};

py::list encoding_rows() {
    py::list rows;
    for (const EncodingKind& kind : encoding_kinds) {
        py::dict row;
        row["name"] = std::string(kind.name);
        row["description"] = std::string(kind.description);
        row["format_tag"] = kind.format_tag;
        row["fewest_bits"] = kind.fewest_bits;
        row["most_bits"] = kind.most_bits;
        row["written_bits"] = kind.written_bits;
        rows.append(row);
    }
    return rows;
}

py::list error_rows() {
    py::list rows;
    for (std::size_t i = 0; i < error_names.size(); ++i) {
        rows.append(
            py::make_tuple(error_names[i], describe(WavStatus{static_cast<WavError>(i), 0})));
    }
    return rows;
}

}  // namespace

// The package (subsynth/__init__.py) checks each argument before it calls
// these (subsynth/_arguments.py): names without a NUL, whole numbers in their
// ranges (a sample rate 1 to 2^31 - 1, channels 1 or 2), samples as float64
// arrays. What is checked here needs the kit's tables or several arguments.
void add_files(py::module_& m) {
    m.def("_probe", &probe, py::arg("path"));
    m.def("_read", &read, py::arg("path"));
    m.def("_write", &write, py::arg("path"), py::arg("samples"), py::arg("sample_rate"),
          py::arg("encoding"));
    m.def("_encodings", &encoding_rows);
    m.def("_wav_errors", &error_rows);
    py::class_<Reader>(m, "_Reader")
        .def(py::init<std::string>(), py::arg("path"))
        .def("info", &Reader::info)
        .def("read", &Reader::read, py::arg("frames"))
        .def("at_end", &Reader::at_end)
        .def("truncated", &Reader::truncated)
        .def("close", &Reader::close);
    py::class_<Writer>(m, "_Writer")
        .def(py::init<std::string, const std::string&, std::size_t, long long, std::uint64_t>(),
             py::arg("path"), py::arg("encoding"), py::arg("channels"), py::arg("sample_rate"),
             py::arg("frames"))
        .def("write", &Writer::write, py::arg("samples"))
        .def("frames_left", &Writer::frames_left)
        .def("close", &Writer::close)
        .def("abandon", &Writer::abandon);
}

}  // namespace subsynth::python
