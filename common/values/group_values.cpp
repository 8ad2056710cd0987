#include "values/group_values.hpp"

#include "python/errors.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

namespace zh {

namespace {

bool is_category_dtype(const py::handle &dtype) {
    static py::handle categorical = kept("pandas", "CategoricalDtype");
    return py::isinstance(dtype, categorical);
}

// The dtype of a category column's categories.
py::object categories_dtype(const py::handle &dtype) {
    return dtype.attr("categories").attr("dtype");
}

}  // namespace

bool is_text_dtype(const py::handle &dtype) {
    static py::handle string_dtype = kept("pandas", "StringDtype");
    static py::handle object_dtype = zh::kept("numpy", "object_");
    if (is_category_dtype(dtype)) return is_text_dtype(categories_dtype(dtype));
    if (py::isinstance(dtype, string_dtype)) return true;
    return compare_truth(dtype, object_dtype, Py_EQ);
}

bool is_bool_dtype(const py::handle &dtype) {
    static py::handle boolean_dtype = kept("pandas", "BooleanDtype");
    static py::handle np_bool = zh::kept("numpy", "bool_");
    if (py::isinstance(dtype, boolean_dtype)) return true;
    return compare_truth(dtype, np_bool, Py_EQ);
}

py::object normalised_group(const py::handle &dtype, const py::handle &group,
                            TextGroups text_groups) {
    static py::handle literal_eval = kept("ast", "literal_eval");
    py::object value = py::reinterpret_borrow<py::object>(group);
    if (is_category_dtype(dtype))
        return normalised_group(categories_dtype(dtype), group, text_groups);
    if (is_text_dtype(dtype)) return py::str(value);
    if (is_bool_dtype(dtype)) {
        if (PyUnicode_Check(group.ptr())) {
            if (compare_truth(value, py::str("True"), Py_EQ)) return py::bool_(true);
            if (compare_truth(value, py::str("False"), Py_EQ)) return py::bool_(false);
        }
        return value;
    }
    if (!PyUnicode_CheckExact(group.ptr()) || text_groups == TextGroups::Keep) return value;
    PyObject *parsed = PyObject_CallOneArg(literal_eval.ptr(), group.ptr());
    if (parsed) return py::reinterpret_steal<py::object>(parsed);
    // Only a text that is no literal stays as it stands, and only when asked.
    if (text_groups != TextGroups::TryParse) raise_pending();
    clear_expected(PyExc_ValueError, PyExc_SyntaxError);
    return value;
}

}  // namespace zh
