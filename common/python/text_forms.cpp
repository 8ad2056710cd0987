#include "python/text_forms.hpp"

#include "python/imports.hpp"
#include "python/import_cache.hpp"

#include <algorithm>
#include <cmath>

namespace zh {

std::string float_repr(double value) {
    char *buf = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!buf) raise_pending("PyOS_double_to_string");
    std::string out(buf);
    PyMem_Free(buf);
    return out;
}

namespace {

// "12345678…45678901 (5001 digits)" of a whole number with more digits than
// the interpreter turns into text (sys.set_int_max_str_digits, 4300 by
// default): its exact head below about 30,000 digits, where finding it costs
// little, else "…45678901 (about N digits)".
std::string shortened_int(const py::handle &value) {
    py::object number = steal(PyNumber_Index(value.ptr()));
    py::int_ zero(0), ten(10);
    const bool negative = check(PyObject_RichCompareBool(number.ptr(), zero.ptr(), Py_LT)) == 1;
    py::object magnitude = steal(PyNumber_Absolute(number.ptr()));
    py::object bits_obj = magnitude.attr("bit_length")();
    const size_t bits = check_value(PyLong_AsSize_t(bits_obj.ptr()));
    const size_t kShown = 8;
    auto power = [&](size_t n) { return steal(PyNumber_Power(ten.ptr(), py::int_(n).ptr(), Py_None)); };
    std::string tail = str_of(steal(PyNumber_Remainder(magnitude.ptr(), power(kShown).ptr())));
    tail.insert(0, kShown - std::min(tail.size(), kShown), '0');
    const std::string sign = negative ? "-" : "";
    // Digits: floor(log10(n)) + 1, from the bit length, made exact below.
    size_t digits = static_cast<size_t>(std::floor(static_cast<double>(bits - 1) * 0.30102999566398120)) + 1;
    if (bits > 100000) return sign + "…" + tail + " (about " + std::to_string(digits) + " digits)";
    if (check(PyObject_RichCompareBool(magnitude.ptr(), power(digits).ptr(), Py_GE)) == 1) ++digits;
    py::object head = steal(PyNumber_FloorDivide(magnitude.ptr(), power(digits - kShown).ptr()));
    return sign + str_of(head) + "…" + tail + " (" + std::to_string(digits) + " digits)";
}

// The repr of a list, tuple or dict one of whose items has no repr, each item
// written as message_repr writes it ("[10000000…00000000 (5001 digits), 1]");
// a container met again inside itself is "[...]", as repr() writes it.
std::string container_repr(const py::handle &value) {
    PyObject *v = value.ptr();
    const bool dict = PyDict_CheckExact(v), tuple = PyTuple_CheckExact(v);
    const char *open = dict ? "{" : tuple ? "(" : "[", *close = dict ? "}" : tuple ? ")" : "]";
    const int entered = Py_ReprEnter(v);
    if (entered < 0) raise_pending("Py_ReprEnter");
    if (entered > 0) return std::string(open) + "..." + close;
    struct Leave {
        PyObject *v;
        ~Leave() { Py_ReprLeave(v); }
    } leave{v};
    std::string out = open;
    py::object items = dict ? steal(PyDict_Items(v)) : py::reinterpret_borrow<py::object>(value);
    py::ssize_t k = 0;
    for (py::handle item : items) {
        if (k++) out += ", ";
        if (dict) out += message_repr(PyTuple_GET_ITEM(item.ptr(), 0)) + ": " + message_repr(PyTuple_GET_ITEM(item.ptr(), 1));
        else out += message_repr(item);
    }
    if (tuple && k == 1) out += ",";
    return out + close;
}

// What a message writes for a value whose repr() or str() failed with a
// ValueError, that of a whole number too long to write out.
std::string unwritable(const py::handle &value) {
    PyObject *v = value.ptr();
    if (PyLong_Check(v)) return shortened_int(value);
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) return container_repr(value);
    return std::string("a ") + Py_TYPE(v)->tp_name + " holding a whole number too long to write out";
}

}  // namespace

std::string str_of(const py::handle &value) {
    // A text without a UTF-8 form (a lone surrogate) raises UnicodeEncodeError
    // rather than pybind11's cast error.
    py::object text = steal(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) raise_pending();
    return std::string(data, static_cast<size_t>(size));
}

std::string repr_of(const py::handle &value) { return str_of(steal(PyObject_Repr(value.ptr()))); }

std::string message_repr(const py::handle &value) {
    PyObject *text = PyObject_Repr(value.ptr());
    if (text) {
        py::object repr = steal(text);
        return str_of(repr.attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8"));
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) raise_pending("repr of a value");
    clear_expected(PyExc_ValueError);
    return unwritable(value);
}

py::str message_str(const py::handle &value) {
    PyObject *text = PyObject_Str(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) raise_pending("str of a value");
    clear_expected(PyExc_ValueError);
    return py::str(unwritable(value));
}

py::str data_str(const py::handle &value, const std::string &what) {
    PyObject *text = PyObject_Str(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) raise_pending("str of a value");
    clear_expected(PyExc_ValueError);
    raise(PyExc_ValueError, what + " " + unwritable(value) +
                                " has no text form: Python writes out whole numbers of at most its "
                                "digit limit (4300 digits by default, sys.set_int_max_str_digits)");
}

py::object now_isoformat() {
    py::handle datetime_cls = zh::imports().datetime.datetime();
    return datetime_cls.attr("now")().attr("isoformat")();
}

}  // namespace zh
