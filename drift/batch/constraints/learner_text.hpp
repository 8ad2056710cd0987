// The text of a caller's value inside a message of the batch learner and the
// one-pass learner. repr() of a whole number with more digits than the
// interpreter turns into text (4300 by default, sys.set_int_max_str_digits)
// fails with a ValueError of its own, which would take the place of the
// message; such a number is shown shortened to its first and last digits and
// its number of digits instead.
#pragma once

#include "python/errors.hpp"
#include "python/text_forms.hpp"

#include <cmath>
#include <string>

namespace learner_text {

namespace py = pybind11;

// "12345678…45678901 (5001 digits)" of a whole number too long for its
// digits; its exact head only below about 30,000 digits, where finding it
// costs little, else "…45678901 (about N digits)".
inline std::string shortened_int(const py::handle &value) {
    py::object number = zh::steal(PyNumber_Index(value.ptr()));
    bool negative = zh::check(PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT)) == 1;
    py::object magnitude = zh::steal(PyNumber_Absolute(number.ptr()));
    py::object bits_obj = magnitude.attr("bit_length")();
    size_t bits = zh::check_value(PyLong_AsSize_t(bits_obj.ptr()));
    const int kShown = 8;
    py::int_ ten(10);
    py::object tail_mod = zh::steal(PyNumber_Power(ten.ptr(), py::int_(kShown).ptr(), Py_None));
    py::object tail = zh::steal(PyNumber_Remainder(magnitude.ptr(), tail_mod.ptr()));
    std::string tail_text = zh::str_of(tail);
    tail_text.insert(0, static_cast<size_t>(kShown) - std::min<size_t>(tail_text.size(), kShown), '0');
    std::string sign = negative ? "-" : "";
    // Digits: floor(log10(n)) + 1, from the bit length, exact below.
    size_t digits = static_cast<size_t>(std::floor(static_cast<double>(bits - 1) * 0.30102999566398120)) + 1;
    if (bits > 100000)
        return sign + "…" + tail_text + " (about " + std::to_string(digits) + " digits)";
    auto power = [&](size_t n) { return zh::steal(PyNumber_Power(ten.ptr(), py::int_(n).ptr(), Py_None)); };
    if (zh::check(PyObject_RichCompareBool(magnitude.ptr(), power(digits).ptr(), Py_GE)) == 1) ++digits;
    py::object head = zh::steal(PyNumber_FloorDivide(magnitude.ptr(), power(digits - kShown).ptr()));
    return sign + zh::str_of(head) + "…" + tail_text + " (" + std::to_string(digits) + " digits)";
}

// repr(value), with anything that has no UTF-8 form escaped and a whole
// number too long for its digits shortened; any other value whose repr fails
// so is named by its type.
inline std::string value_text(const py::handle &value) {
    PyObject *text = PyObject_Repr(value.ptr());
    if (text) {
        py::object repr = zh::steal(text);
        return zh::str_of(repr.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8"));
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) zh::raise_pending("repr of a value");
    zh::clear_expected(PyExc_ValueError);
    if (PyLong_Check(value.ptr())) return shortened_int(value);
    return std::string("a ") + Py_TYPE(value.ptr())->tp_name +
           " holding a whole number too long to write out";
}

// str(value) for a log line, as the line's own formatting writes it; a whole
// number too long for its digits shortened instead of failing the line.
inline py::str str_text(const py::handle &value) {
    PyObject *text = PyObject_Str(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    if (!PyLong_Check(value.ptr()) || !PyErr_ExceptionMatches(PyExc_ValueError)) zh::raise_pending("str of a value");
    zh::clear_expected(PyExc_ValueError);
    return py::str(shortened_int(value));
}

}  // namespace learner_text
