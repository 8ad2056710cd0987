// Python operations called from native code with Python's own rules: truth
// value, rich comparison, membership, and a cheap call of a function once
// per value. Each raises the Python error the operation raised.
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
