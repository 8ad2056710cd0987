// The helpers of the error route that stand in for hand-written C API blocks:
// iterator_of / next_item (iterate, or a TypeError naming the argument),
// set_slot (a stealing setter that never loses its reference),
// optional_attr and conversion_failed (a fallback for one expected error).
#include "native_tests.hpp"

#include "python/errors.hpp"

#include <string>

namespace {

using namespace zh;

}  // namespace

ZH_TEST_SUBMODULE(error_route, m) {
    // The items of `value` as a list, read through iterator_of and next_item.
    m.def("items", [](py::object value) {
        py::object it = iterator_of(value, "value must be an iterable of items, not ", "!");
        py::list out;
        while (py::object item = next_item(it)) out.append(item);
        return out;
    });

    // set_slot(container, index, value): the container takes the reference.
    m.def("set_slot", [](py::object container, py::ssize_t index, py::object value) {
        set_slot(container, index, std::move(value));
    });

    // A new list or tuple of `n` slots, each set to `value` through set_slot;
    // `fail_at` (an index past the end) makes the last set fail after the
    // others were stored.
    m.def("filled", [](const std::string &kind, py::ssize_t n, py::object value,
                       py::ssize_t fail_at) {
        py::object out = steal(kind == "tuple" ? PyTuple_New(n) : PyList_New(n));
        for (py::ssize_t i = 0; i < n; ++i) set_slot(out, i, value);
        if (fail_at >= 0) set_slot(out, fail_at, value);
        return out;
    });

    // Cell `index` of a one-dimensional object array set to `value` through
    // the slot form of set_slot.
    m.def("set_cell", [](py::array cells, py::ssize_t index, py::object value) {
        if (cells.dtype().kind() != 'O' || cells.ndim() != 1 || index < 0 ||
            index >= cells.shape(0))
            raise(PyExc_ValueError, "a one-dimensional object array and an index inside it");
        PyObject **slots = static_cast<PyObject **>(cells.mutable_data());
        set_slot(slots[index], std::move(value));
    });

    // getattr(value, name), or None when value has no such attribute.
    m.def("optional_attr", [](py::object value, const std::string &name) -> py::object {
        py::object attr = optional_attr(value, name.c_str());
        return attr ? attr : py::none();
    });

    // float(value), or None for a value without a float form (a TypeError);
    // any other error of the conversion is raised.
    m.def("float_or_none", [](py::object value) -> py::object {
        double d = PyFloat_AsDouble(value.ptr());
        if (conversion_failed(d)) {
            clear_expected(PyExc_TypeError);
            return py::none();
        }
        return py::float_(d);
    });
}
