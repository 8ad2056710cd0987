/*
 * Orders Python values so that ties rank the same way on every run. Missing values (None, float
 * NaN) sort last. Values of one type use their own <, falling back to comparing str() when <
 * raises TypeError. Values of different types order by type name, then by str().
 */
#include "values/value_order.hpp"

#include "python/errors.hpp"

#include <cmath>
#include <cstring>

namespace zh {
namespace {

bool is_missing(const py::handle &v) {
    if (v.is_none()) return true;
    if (PyFloat_Check(v.ptr())) return std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
    return false;
}

// str(a) < str(b), by code points.
bool text_before(const py::handle &a, const py::handle &b) {
    py::object ta = steal(PyObject_Str(a.ptr()));
    py::object tb = steal(PyObject_Str(b.ptr()));
    return check(PyObject_RichCompareBool(ta.ptr(), tb.ptr(), Py_LT)) == 1;
}

}  // namespace

bool value_before(const py::handle &a, const py::handle &b) {
    const bool ma = is_missing(a), mb = is_missing(b);
    // True only when a is present and b missing; two missing values are neither before the other.
    if (ma || mb) return !ma && mb;
    PyTypeObject *ta = Py_TYPE(a.ptr()), *tb = Py_TYPE(b.ptr());
    if (ta == tb) {
        int lt = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
        if (lt >= 0) return lt == 1;
        clear_expected(PyExc_TypeError);
        return text_before(a, b);
    }
    const int names = std::strcmp(ta->tp_name, tb->tp_name);
    if (names != 0) return names < 0;
    return text_before(a, b);
}

}  // namespace zh
