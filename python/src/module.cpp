// The extension module subsynth._subsynth: the kit's files, toolkit and
// synthesiser for Python. The package subsynth (subsynth/__init__.py) wraps
// it; subsynth/__init__.pyi states its contracts.
#include <climits>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"

namespace subsynth::python {

// Needs the GIL. The class is looked up by name in subsynth._errors and called with `args`; if the
// import, lookup or call fails, that Python error propagates instead.
void raise_error(const char* name, const py::tuple& args) {
    const py::object type = py::module_::import("subsynth._errors").attr(name);
    const py::object error = type(*args);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

void raise_value_error(const std::string& message) { throw py::value_error(message); }

// Hands the samples to numpy without copying them: the vector moves to the heap, and the capsule
// deletes it once no array refers to it.
py::array_t<double> owned_array(std::vector<double>&& values) {
    auto* owned = new std::vector<double>(std::move(values));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    // Without `owner` as its base, the array would copy the data.
    return py::array_t<double>({owned->size()}, {sizeof(double)}, owned->data(), owner);
}

py::array_t<double> in_place(const py::object& array, const char* what) {
    // The isinstance test must come first: py::array() would turn a list into a temporary array,
    // and writes to that would be lost. A float32 array fails here, as does a stepped view such as
    // x[::2] of a longer array.
    const bool fits = py::isinstance<py::array_t<double>>(array) &&
                      py::array(array).dtype().is(py::dtype::of<double>()) &&
                      (py::array(array).flags() & py::array::c_style) != 0 &&
                      py::array(array).writeable();
    if (!fits) {
        throw py::type_error(std::string(what) +
                             " is changed in place: it must be a writable, contiguous float64 "
                             "numpy array");
    }
    // Borrowing adds a reference to the caller's own array, so writes reach its buffer.
    return py::reinterpret_borrow<py::array_t<double>>(array);
}

void check_int_length(std::size_t count, const char* what) {
    // A count of exactly INT_MAX passes.
    if (count > static_cast<std::size_t>(INT_MAX)) {
        raise_value_error(std::string(what) + " holds more than 2^31 - 1 samples");
    }
}

}  // namespace subsynth::python

PYBIND11_MODULE(_subsynth, module) {
    module.doc() =
        "The kit's WAV files, signal toolkit and synthesiser; use it through the package "
        "subsynth.";
    // An allocation that fails anywhere below is MemoryError in the kit's
    // words, not the C++ library's.
    pybind11::register_exception_translator([](std::exception_ptr error) {
        // An exception other than bad_alloc leaves this translator, and pybind11 offers it to the
        // next one.
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "out of memory");
        }
    });
    subsynth::python::add_files(module);
    subsynth::python::add_toolkit(module);
    subsynth::python::add_synthesis(module);
    subsynth::python::add_resample(module);
}
