/*
 * Normalises and checks the groups of a protected attribute before rows are selected.
 * normalised_group reads a group in the form its column's dtype holds values. require_range and
 * reversed_range check the closed range a numeric group is given as. mapping_has_values tells
 * whether a stored majority/minority mapping lists any value, and no_group_rows words the refusal
 * for an attribute with no rows.
 */
#include "values/group_values.hpp"

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

namespace zh {

py::str no_group_rows(const py::handle &attribute, long long rows, const char *frame) {
    return py::str("{} holds no value in the {} rows of {}: no row belongs to a majority or "
                   "minority group")
        .format(attribute, rows, frame);
}

namespace {

// The dtype of a category column's categories.
py::object categories_dtype(const py::handle &dtype) {
    return dtype.attr("categories").attr("dtype");
}

}  // namespace

// literal_eval is looked up before any branch, even for groups that never reach parsing.
py::object normalised_group(const py::handle &dtype, const py::handle &group,
                            TextGroups text_groups) {
    py::handle literal_eval = zh::imports().ast.literal_eval();
    py::object value = py::reinterpret_borrow<py::object>(group);
    if (is_category_dtype(dtype))
        return normalised_group(categories_dtype(dtype), group, text_groups);
    if (is_text_dtype(dtype)) return data_str(value, "the group");
    if (is_bool_dtype(dtype)) {
        // PyUnicode_Check admits str subclasses here, while parsing below takes only an exact str.
        if (PyUnicode_Check(group.ptr())) {
            if (compare_truth(value, py::str("True"), Py_EQ)) return py::bool_(true);
            if (compare_truth(value, py::str("False"), Py_EQ)) return py::bool_(false);
        }
        return value;
    }
    if (!PyUnicode_CheckExact(group.ptr()) || text_groups == TextGroups::Keep) return value;
    // For example, "[18, 25]" becomes the list [18, 25] and "7" becomes the int 7.
    PyObject *parsed = PyObject_CallOneArg(literal_eval.ptr(), group.ptr());
    if (parsed) return py::reinterpret_steal<py::object>(parsed);
    // Only a text that is no literal stays as it stands, and only when asked.
    if (text_groups != TextGroups::TryParse) raise_pending();
    clear_expected(PyExc_ValueError, PyExc_SyntaxError);
    return value;
}

// Gives false only when every entry's correlations each hold an empty "values" list, so an empty
// mapping list also gives false; any other shape gives true.
bool mapping_has_values(const py::handle &mapping) {
    if (!PyList_Check(mapping.ptr())) return true;
    py::str correlations_key("correlations"), values_key("values");
    for (py::handle item : mapping) {
        py::object entry = py::reinterpret_borrow<py::object>(item);  // held across look-ups
        if (!PyDict_Check(entry.ptr())) return true;
        py::object correlations =
            borrow(PyDict_GetItemWithError(entry.ptr(), correlations_key.ptr()));
        if (!correlations || !PyList_Check(correlations.ptr())) return true;
        for (py::handle held : correlations) {
            py::object attribute = py::reinterpret_borrow<py::object>(held);
            if (!PyDict_Check(attribute.ptr())) return true;
            py::object values = borrow(PyDict_GetItemWithError(attribute.ptr(), values_key.ptr()));
            if (!values || !PyList_Check(values.ptr()) || PyList_GET_SIZE(values.ptr()) > 0)
                return true;
        }
    }
    return false;
}

void require_range(const py::handle &value, const char *arg_name, const py::handle &what,
                   const std::string &hint) {
    auto refuse = [&](PyObject *type, const char *expected) {
        std::string got = std::string(Py_TYPE(value.ptr())->tp_name) + " " + message_repr(value);
        raise(type, std::string(arg_name) + ": " + str_of(what) + " must be " + expected +
                        "; got " + got + hint);
    };
    const bool text = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
                      PyByteArray_Check(value.ptr());
    // A str or bytes is a sequence, but it is refused as a range.
    if (text || !PySequence_Check(value.ptr())) refuse(PyExc_TypeError, "a range [low, high]");
    const Py_ssize_t size = PySequence_Size(value.ptr());
    if (size < 0) raise_pending("len()");
    if (size > 0) {
        py::object first = steal(PySequence_GetItem(value.ptr(), 0));
        if (PyList_Check(first.ptr()) || PyTuple_Check(first.ptr()))
            refuse(PyExc_TypeError, "one range [low, high], not a list of ranges");
    }
    // This runs after the first-element test, so [[1, 2]] gets the list-of-ranges TypeError, while
    // [] and [5] get the IndexError.
    if (size < 2) refuse(PyExc_IndexError, "a range [low, high] of two bounds");
}

bool reversed_range(const py::handle &value) {
    py::object low = steal(PySequence_GetItem(value.ptr(), 0));
    py::object high = steal(PySequence_GetItem(value.ptr(), 1));
    const int reversed = PyObject_RichCompareBool(low.ptr(), high.ptr(), Py_GT);
    if (reversed < 0) {
        // A TypeError from bounds that do not compare is cleared and the range is not counted as
        // reversed.
        clear_expected(PyExc_TypeError);
        return false;
    }
    return reversed == 1;
}

}  // namespace zh
