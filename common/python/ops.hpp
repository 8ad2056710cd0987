// Python operations called from native code with Python's own rules: truth
// value, rich comparison, membership, subscription, and a cheap call of a
// function once per value. Each raises the Python error the operation raised.
#pragma once

#include "python/errors.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zh {

// bool(value).
inline bool truthy(const py::handle &value) {
    return check(PyObject_IsTrue(value.ptr())) == 1;
}

// `a op b` as a bool, op one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE.
inline bool rich_compare(const py::handle &a, const py::handle &b, int op) {
    return check(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// `value in container`.
inline bool contains(const py::handle &container, const py::handle &value) {
    return check(PySequence_Contains(container.ptr(), value.ptr())) == 1;
}

// `a op b` tested for truth as `if a op b:` tests it: the comparison's result
// is asked for its truth value, with no identity shortcut (a NaN is not equal
// to itself, and a result without one truth value, such as a numpy array,
// raises).
inline bool compare_truth(const py::handle &a, const py::handle &b, int op) {
    py::object r = steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    return check(PyObject_IsTrue(r.ptr())) == 1;
}

// len(value), raising the object's own error (TypeError for an object
// without a length).
inline py::ssize_t length(const py::handle &value) {
    return check(PyObject_Length(value.ptr()));
}

// hash(value), or nothing when the value is unhashable (its TypeError is
// cleared); any other failure of __hash__ is raised.
inline std::optional<Py_hash_t> try_hash(const py::handle &value) {
    Py_hash_t h = PyObject_Hash(value.ptr());
    if (h == -1) {
        clear_expected(PyExc_TypeError);
        return std::nullopt;
    }
    return h;
}

// The UTF-8 text of a str, valid while the str lives; a str that has no UTF-8
// form (a lone surrogate) raises UnicodeEncodeError.
inline std::string_view utf8(const py::handle &text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) raise_pending();
    return std::string_view(data, static_cast<size_t>(size));
}

// container[key], raising the container's own error (KeyError, IndexError,
// TypeError, ...).
inline py::object item(const py::handle &container, const py::handle &key) {
    return steal(PyObject_GetItem(container.ptr(), key.ptr()));
}
inline py::object item(const py::handle &container, const char *key) {
    return item(container, py::str(key));
}
inline py::object item(const py::handle &container, long index) {
    return item(container, py::int_(index));
}

// `a, b, ... = value` for `count` names: the items of any iterable, with
// Python's own unpacking errors ("cannot unpack non-iterable int object",
// "too many values to unpack (expected 2)", "not enough values to unpack
// (expected 3, got 1)"); no more than `count` + 1 items are read.
inline std::vector<py::object> unpack(const py::handle &value, size_t count) {
    py::object iter = iterator_of(value, "cannot unpack non-iterable ", " object");
    std::vector<py::object> out;
    while (py::object next = next_item(iter)) {
        if (out.size() == count)
            raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(count) + ")");
        out.push_back(std::move(next));
    }
    if (out.size() < count)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(count) + ", got " +
                                    std::to_string(out.size()) + ")");
    return out;
}

// Calls `fn(*args)` through the vectorcall protocol (per-value tests run once
// per payload value, so the call itself should cost little); `kwnames`, when
// given, names the last arguments.
template <size_t N>
py::object fast_call(const py::handle &fn, PyObject *const (&args)[N],
                     const py::handle &kwnames = py::handle()) {
    PyObject *slots[N + 1];
    slots[0] = nullptr;
    for (size_t k = 0; k < N; ++k) slots[k + 1] = args[k];
    size_t positional = N - (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames.ptr())) : 0);
    PyObject *out = PyObject_Vectorcall(fn.ptr(), slots + 1,
                                        positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                        kwnames ? kwnames.ptr() : nullptr);
    return steal(out);
}

}  // namespace zh
