// Python operations called from native code with Python's own rules: truth
// value, rich comparison, membership, subscription, and a cheap call of a
// function once per value. Each raises the Python error the operation raised.
#pragma once

#include "pyclass.hpp"

#include <cstddef>

namespace zh {

// bool(value).
inline bool truthy(const py::handle &value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// `a op b` as a bool, op one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE.
inline bool rich_compare(const py::handle &a, const py::handle &b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// `value in container`.
inline bool contains(const py::handle &container, const py::handle &value) {
    int r = PySequence_Contains(container.ptr(), value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// `a op b` tested for truth as `if a op b:` tests it: the comparison's result
// is asked for its truth value, with no identity shortcut (a NaN is not equal
// to itself, and a result without one truth value, such as a numpy array,
// raises).
inline bool compare_truth(const py::handle &a, const py::handle &b, int op) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    int t = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

// A new reference handed back by a C API call, owned by the result; a null
// one means the call failed, and its Python error is raised.
inline py::object steal(PyObject *result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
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
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(out);
}

}  // namespace zh
