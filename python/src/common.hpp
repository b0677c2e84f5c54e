// What the three parts of the Python module share: raising the package's
// exceptions (subsynth/_errors.py) with the kit's sentences, and numpy arrays
// in and out without copies where the layout allows.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace subsynth::python {

namespace py = pybind11;

// The input arrays: float64 and contiguous. A caller's array of that layout is
// used as it is; anything else (a list, float32, a strided view) is converted
// once by numpy.
using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Raises `subsynth.<name>(*args)` and leaves the C++ side by
// py::error_already_set, which pybind11 turns back into that exception.
//   name  in: a class of subsynth/_errors.py: "WavError", "PatchError", ...
//   args  in: its constructor's arguments; the first is the message.
[[noreturn]] void raise_error(const char* name, const py::tuple& args);

// Raises ValueError with `message`.
[[noreturn]] void raise_value_error(const std::string& message);

// A 1-D float64 array owning `values`: the vector's buffer is handed to numpy
// through a capsule that deletes the vector with the array, no copy made.
//   values  in: moved from.
//   Returns: an array of values.size() elements.
[[nodiscard]] py::array_t<double> owned_array(std::vector<double>&& values);

// A writable float64 array changed in place: refused (TypeError) unless it is
// contiguous and writable, since a converted copy would take the change away
// from the caller.
//   array  in: the caller's object.
//   what   in: the argument's name, for the message.
//   Returns: the array, as the caller's own object.
[[nodiscard]] py::array_t<double> in_place(const py::object& array, const char* what);

// The span of an input array's elements.
[[nodiscard]] inline std::span<const double> view(const InArray& array) {
    return {array.data(), static_cast<std::size_t>(array.size())};
}

// Raises ValueError unless `count` fits the int the toolkit's lengths are.
void check_int_length(std::size_t count, const char* what);

void add_files(py::module_& module);
void add_toolkit(py::module_& module);
void add_synthesis(py::module_& module);
void add_resample(py::module_& module);

}  // namespace subsynth::python
