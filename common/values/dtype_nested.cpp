#include "values/dtype_nested.hpp"

#include "values/dtype_internal.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/values.hpp"

namespace zh {

const char *nested_arrow_words(const py::handle &dtype) {
    if (dtype.is_none() || !is_arrow_dtype(dtype)) return nullptr;
    py::object arrow_type = dtype.attr("pyarrow_dtype");
    auto is = [&](const py::handle &test) { return truthy(test(arrow_type)); };
    auto &types = zh::imports().pyarrow_types;
    if (!is(types.is_nested())) return nullptr;
    if (is(types.is_struct())) return "dicts";
    if (is(types.is_map())) return "maps";
    if (is(types.is_union())) return "unions";
    return "lists";
}

void require_one_value_a_row(const py::handle &column, const py::handle &dtype) {
    const char *nested = nested_arrow_words(dtype);
    if (!nested) return;
    raise(PyExc_TypeError,
          "column " + message_repr(py::getattr(column, "name", py::none())) + " (" +
              str_of(dtype) + ") holds " + nested +
              ", several values a row, and each row is read here as one value: make it a "
              "column of the one value each row stands for first (no cast of ours picks it)");
}

namespace {

// A list, dict or set (which no key can be) as its text, the one form
// every keyed check meets it by: whole, never by its items, a set's items in
// the order of their texts (data_text, python/text_forms.hpp), as learning
// writes its key. The value itself where Python writes no text of it (a
// whole number past the digit limit inside).
py::object whole_text(const py::object &value) {
    PyObject *text = data_text(value.ptr());
    if (text) return steal(text);
    if (!digit_limit_pending()) raise_pending("str() of a value");
    PyErr_Clear();
    return value;
}

}  // namespace

// An object column whose elements include datetimes (datetime.datetime, a
// pandas Timestamp among them), bytes, or lists, dicts or sets: a copy
// where each datetime is read as keyed_date reads it (a midnight as its
// datetime.date, a zoned time as its wall time, or with Zones::Instants as
// its instant), UTF-8 bytes as the text
// they spell and each list, dict or set as its text (whole_text; the caller
// is told once, as such a column is likely a mistake); the column itself
// when it holds none. Texts and numbers are passed over without a type test
// of their own.
py::object keyed_objects(const py::object &column, Zones zones) {
    py::handle datetime_type = zh::imports().datetime.datetime();
    py::object values = column.attr("to_numpy")();
    py::array array = as_array(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return column;
    const py::ssize_t n = array.shape(0);
    const char *data = static_cast<const char *>(array.data());
    const py::ssize_t stride = array.strides(0);
    py::object copy, container;  // the first list, dict or set, as given
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *raw = *reinterpret_cast<PyObject *const *>(data + i * stride);
        // Held: the type test and keyed_date may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(raw);
        if (PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw) || PyFloat_CheckExact(raw) ||
            PyBool_Check(raw) || raw == Py_None)
            continue;
        py::object keyed;
        if (PyBytes_Check(raw)) {
            keyed = keyed_bytes(value);
        } else if (PyList_Check(raw) || PyDict_Check(raw) || PyAnySet_CheckExact(raw)) {
            if (!container) container = value;
            keyed = whole_text(value);
        } else if (!is_null_object(raw) && is_instance(value, datetime_type)) {
            keyed = keyed_date(value, zones);
        } else {
            continue;
        }
        if (keyed.ptr() == raw) continue;
        if (!copy) copy = array.attr("copy")();
        copy.attr("__setitem__")(py::int_(i), keyed);
    }
    if (container)
        warn("column {} holds {} ({} first): where keys meet values, each is read whole, as its "
             "text, never as its items",
             py::str(message_repr(column.attr("name"))), py::str(held_description(column)),
             py::str(message_repr(container)));
    if (!copy) return column;
    return zh::imports().pandas.Series()(copy, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"),
                                         py::arg("dtype") = zh::imports().builtins.object());
}

}  // namespace zh
