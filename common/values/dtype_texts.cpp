#include "values/dtype_texts.hpp"

#include "values/dtype_internal.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/values.hpp"

#include <string>

namespace zh {

namespace {

// The categories of a category dtype are bytes.
bool byte_categories(const py::handle &dtype) {
    py::object categories = dtype.attr("categories");
    if (dtype_kind(categories.attr("dtype")) != 'O') return false;
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    return str_of(infer(categories, py::arg("skipna") = true)) == "bytes";
}

}  // namespace

py::object as_keyed_values(const py::object &given, Zones zones) {
    if (!py::isinstance(given, zh::imports().pandas.Series())) return given;
    // Decided by the dtype (a category by its categories) and, for an object
    // column, by a look at its elements' types: a text column is read as it
    // stands.
    py::object column = plain_form(given);
    py::object dtype = column.attr("dtype");
    if (is_category_dtype(dtype)) {
        if (!time_categories(dtype) && !byte_categories(dtype)) return column;
        column = column.attr("astype")(zh::imports().builtins.object());
        dtype = column.attr("dtype");
    }
    if (dtype_kind(dtype) == 'M') return keyed_datetime64(column, zones);
    if (is_numpy_dtype(dtype) && dtype_kind(dtype) == 'O') return keyed_objects(column, zones);
    return column;
}

bool utf8_bytes(const py::handle &value) {
    PyObject *v = value.ptr();
    PyObject *text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), nullptr);
    if (text) {
        Py_DECREF(text);
        return true;
    }
    clear_expected(PyExc_UnicodeDecodeError);
    return false;
}

py::object keyed_bytes(const py::handle &value) {
    PyObject *v = value.ptr();
    if (!PyBytes_Check(v)) return py::reinterpret_borrow<py::object>(value);
    // Every byte is kept: one that is no UTF-8 as its escape.
    return steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), "surrogateescape"));
}

std::optional<bool> keyed_boolean_text(std::string_view text) {
    if (text == "True" || text == "true") return true;
    if (text == "False" || text == "false") return false;
    return std::nullopt;
}

std::optional<bool> keyed_boolean(const py::handle &key) {
    PyObject *k = key.ptr();
    if (PyBool_Check(k)) return k == Py_True;
    if (PyUnicode_Check(k)) return keyed_boolean_text(text_of(k));
    if (is_instance(key, zh::imports().numpy.bool_())) return truthy(key);
    return std::nullopt;
}

namespace {
// Values held as objects (an object column, or a category of objects)
// include a whole number whose decimal text Python refuses to write, past
// its digit limit (sys.get_int_max_str_digits(): 4300 unless set), so that
// astype(str) fails on it.
bool holds_unwritable_int(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none()) return false;
    py::object values = py::reinterpret_borrow<py::object>(column);
    if (is_category_dtype(dtype)) {
        values = dtype.attr("categories");
        dtype = values.attr("dtype");
    }
    if (!is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O') return false;
    py::array array = as_array(values.attr("to_numpy")());
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return false;
    const char *data = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *raw = *reinterpret_cast<PyObject *const *>(data + i * array.strides(0));
        if (!PyLong_Check(raw) || PyBool_Check(raw)) continue;
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(raw, &overflow);
        if (n == -1 && overflow == 0) raise_if_pending();
        if (overflow == 0) continue;
        // Held: str() of an int subclass may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(raw);
        PyObject *text = PyObject_Str(value.ptr());
        if (text) {
            Py_DECREF(text);
            continue;
        }
        clear_expected(PyExc_ValueError);
        return true;
    }
    return false;
}
}  // namespace

// The cast of a column to texts: astype(str), or where it holds a whole
// number past Python's digit limit, each int written through its Decimal
// (which has no such limit) and every other value by str() as astype(str)
// writes it.
std::string text_cast(const std::string &source, const py::handle &column) {
    if (!holds_unwritable_int(column)) return source + ".astype(str)";
    return source + ".map(lambda v: str(decimal.Decimal(v)) if type(v) is int else str(v))";
}
std::string mixed_example(const py::handle &column) {
    ColumnView view(column);
    if (view.kind() != ColumnView::Object) return "";
    py::ssize_t number_at = -1, text_at = -1;
    py::object number, text;  // held: the null test and repr may run Python code
    for (py::ssize_t i = 0; i < view.size() && (number_at < 0 || text_at < 0); ++i) {
        py::object value = py::reinterpret_borrow<py::object>(view.object_at(i));
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
            if (text_at < 0) {
                text_at = i;
                text = value;
            }
        } else if (number_at < 0 && !PyBool_Check(value.ptr()) && PyNumber_Check(value.ptr()) &&
                   !is_null_object(value.ptr())) {
            number_at = i;
            number = value;
        }
    }
    if (number_at < 0 || text_at < 0) return "";
    auto at = [&](py::ssize_t i) {
        return message_repr(i == number_at ? number : text) + " at position " + std::to_string(i);
    };
    return number_at < text_at ? at(number_at) + " and " + at(text_at)
                               : at(text_at) + " and " + at(number_at);
}

}  // namespace zh
