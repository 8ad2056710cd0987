#include "python/text_forms.hpp"

#include "python/imports.hpp"
#include "python/import_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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
// a container met again inside itself is "[...]", as repr() writes it. Its
// depth is bounded as repr() bounds it (a RecursionError).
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
    if (Py_EnterRecursiveCall(" while writing a value into a message")) raise_pending();
    struct LeaveCall {
        ~LeaveCall() { Py_LeaveRecursiveCall(); }
    } leave_call;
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

// A type as the interpreter names it in its own messages: a class made in
// Python by its name ("Broken"), one made in C by its module and name
// ("numpy.ndarray").
std::string type_text(PyObject *type) { return reinterpret_cast<PyTypeObject *>(type)->tp_name; }

// Whether the pending error is the interpreter's refusal to write out a whole
// number past its digit limit (a ValueError "Exceeds the limit (4300 digits)
// for integer string conversion ..."); the error stays pending.
bool pending_digit_limit() {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
    PyObject *type = nullptr, *error = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &error, &traceback);
    PyErr_NormalizeException(&type, &error, &traceback);
    struct Restore {  // the error pending again on every path
        PyObject *&type, *&error, *&traceback;
        ~Restore() { PyErr_Restore(type, error, traceback); }
    } restore{type, error, traceback};
    if (!error) return false;
    PyObject *text = PyObject_Str(error);
    const char *utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
    const bool found = utf8 && std::strstr(utf8, "for integer string conversion") != nullptr;
    Py_XDECREF(text);
    // A ValueError of another kind whose text cannot be read is not that
    // refusal; the failure to read it gives way to the error itself.
    if (!utf8) PyErr_Clear();
    return found;
}

// What a message writes for a value whose repr() or str() (`call`) failed
// with the pending error, which it clears: a whole number past the digit
// limit shortened, a list, tuple or dict item by item, any other value by
// its type and what went wrong. A MemoryError, a RecursionError and what is
// no Exception (KeyboardInterrupt, SystemExit) are raised on: a message
// never hides those.
std::string unwritable(const py::handle &value, const char *call) {
    if (!PyErr_ExceptionMatches(PyExc_Exception) || pending_is(PyExc_MemoryError, PyExc_RecursionError))
        raise_pending(call);
    const bool too_long = pending_digit_limit();
    const std::string error = type_text(PyErr_Occurred());
    PyErr_Clear();
    PyObject *v = value.ptr();
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) return container_repr(value);
    const std::string type = type_text(reinterpret_cast<PyObject *>(Py_TYPE(v)));
    if (!too_long) return "a " + type + " whose " + call + "() raised " + error;
    if (PyLong_Check(v)) {
        // An int subclass whose own repr fails so, while the number itself
        // has a text, is told as any other value holding one.
        PyObject *plain = PyLong_Type.tp_repr(v);
        if (!plain) {
            clear_expected(PyExc_ValueError);
            return shortened_int(value);
        }
        Py_DECREF(plain);
    }
    return "a " + type + " holding a whole number too long to write out";
}

// repr() of a value as data_text writes it inside a list, tuple, dict or
// set: those four (exactly, not their subclasses, whose repr is their own)
// item by item, a set's items in the order of their texts; any other value
// by its own repr(). A new reference, or nullptr with the error set.
PyObject *fixed_repr(PyObject *v);

// The texts of `items` (an iterable), as fixed_repr writes each.
PyObject *item_texts(PyObject *items) {
    PyObject *texts = PyList_New(0);
    PyObject *it = texts ? PyObject_GetIter(items) : nullptr;
    PyObject *item = nullptr;
    while (it && (item = PyIter_Next(it))) {
        PyObject *text = fixed_repr(item);
        Py_DECREF(item);
        const int added = text ? PyList_Append(texts, text) : -1;
        Py_XDECREF(text);
        if (added < 0) break;
    }
    const bool failed = !it || PyErr_Occurred();
    Py_XDECREF(it);
    if (failed) Py_CLEAR(texts);
    return texts;
}

// open + ", ".join(texts) + close, with a lone tuple item's comma.
PyObject *joined(PyObject *texts, const char *open, const char *close, bool tuple) {
    PyObject *separator = PyUnicode_FromString(", ");
    PyObject *body = separator ? PyUnicode_Join(separator, texts) : nullptr;
    Py_XDECREF(separator);
    if (!body) return nullptr;
    const char *end = tuple && PyList_GET_SIZE(texts) == 1 ? ",)" : close;
    PyObject *out = PyUnicode_FromFormat("%s%U%s", open, body, end);
    Py_DECREF(body);
    return out;
}

// A dict's "key: value" texts, in its order.
PyObject *dict_item_texts(PyObject *v) {
    PyObject *texts = PyList_New(0);
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (texts && PyDict_Next(v, &pos, &key, &value)) {
        // Held: writing either may run Python code that changes the dict.
        Py_INCREF(key);
        Py_INCREF(value);
        PyObject *k = fixed_repr(key), *x = k ? fixed_repr(value) : nullptr;
        PyObject *text = x ? PyUnicode_FromFormat("%U: %U", k, x) : nullptr;
        Py_DECREF(key);
        Py_DECREF(value);
        Py_XDECREF(k);
        Py_XDECREF(x);
        const int added = text ? PyList_Append(texts, text) : -1;
        Py_XDECREF(text);
        if (added < 0) Py_CLEAR(texts);
    }
    return texts;
}

PyObject *fixed_repr_of_container(PyObject *v) {
    const bool list = PyList_CheckExact(v), tuple = PyTuple_CheckExact(v);
    const bool dict = PyDict_CheckExact(v), frozen = PyFrozenSet_CheckExact(v);
    if (PyAnySet_CheckExact(v) && PySet_GET_SIZE(v) == 0) return PyUnicode_FromString(frozen ? "frozenset()" : "set()");
    PyObject *texts = dict ? dict_item_texts(v) : item_texts(v);
    if (!texts) return nullptr;
    PyObject *out = nullptr;
    if (!list && !tuple && !dict) {
        // A set in the order of its items' texts, as sorted() orders texts.
        if (PyList_Sort(texts) == 0) out = joined(texts, frozen ? "frozenset({" : "{", frozen ? "})" : "}", false);
    } else {
        out = joined(texts, list ? "[" : dict ? "{" : "(", list ? "]" : dict ? "}" : ")", tuple);
    }
    Py_DECREF(texts);
    return out;
}

PyObject *fixed_repr(PyObject *v) {
    if (!PyList_CheckExact(v) && !PyTuple_CheckExact(v) && !PyDict_CheckExact(v) && !PyAnySet_CheckExact(v))
        return PyObject_Repr(v);
    // A list or dict met again inside itself is "[...]" or "{...}", as repr() writes it.
    const int entered = Py_ReprEnter(v);
    if (entered < 0) return nullptr;
    if (entered > 0) return PyUnicode_FromString(PyDict_CheckExact(v) ? "{...}" : "[...]");
    PyObject *out = nullptr;
    if (Py_EnterRecursiveCall(" while writing a value's text") == 0) {
        out = fixed_repr_of_container(v);
        Py_LeaveRecursiveCall();
    }
    Py_ReprLeave(v);
    return out;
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
    return unwritable(value, "repr");
}

py::str message_str(const py::handle &value) {
    PyObject *text = PyObject_Str(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    return py::str(unwritable(value, "str"));
}

PyObject *data_text(PyObject *value) {
    if (PyList_CheckExact(value) || PyTuple_CheckExact(value) || PyDict_CheckExact(value) ||
        PyAnySet_CheckExact(value))
        return fixed_repr(value);
    return PyObject_Str(value);
}

py::str data_str(const py::handle &value, const std::string &what) {
    PyObject *text = data_text(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    if (!pending_digit_limit()) raise_pending("str of a value");
    raise(PyExc_ValueError, what + " " + unwritable(value, "str") +
                                " has no text form: Python writes out whole numbers of at most its "
                                "digit limit (4300 digits by default, sys.set_int_max_str_digits)");
}

bool digit_limit_pending() { return pending_digit_limit(); }

bool is_digit_limit(const py::error_already_set &error) {
    if (!error.matches(PyExc_ValueError)) return false;
    PyObject *text = PyObject_Str(error.value().ptr());
    const char *utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
    const bool found = utf8 && std::strstr(utf8, "for integer string conversion") != nullptr;
    Py_XDECREF(text);
    if (!utf8) clear_expected(PyExc_Exception);  // an error of another kind
    return found;
}

void raise_missing_key(const py::handle &key, const std::string &where) {
    PyObject *text = PyObject_Repr(key.ptr());
    if (text) {
        Py_DECREF(text);
        raise_text(PyExc_KeyError, key);
    }
    if (!pending_digit_limit()) raise_pending("repr of a key");
    PyErr_Clear();
    raise(PyExc_KeyError, where + ": no entry " + message_repr(key));
}

py::object now_isoformat() {
    py::handle datetime_cls = zh::imports().datetime.datetime();
    return datetime_cls.attr("now")().attr("isoformat")();
}

}  // namespace zh
