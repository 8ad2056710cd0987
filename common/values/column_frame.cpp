/*
 * Turns a pandas DataFrame or a mapping of columns into a DataFrame, checking that every column of
 * the mapping has a length and that all lengths are equal.
 */
#include "values/column_frame.hpp"

#include "python/arguments.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <string>

namespace zh {

py::object frame_of_columns(const py::handle &data, const char *argument) {
    py::handle frame_type = zh::imports().pandas.DataFrame();
    py::handle series_type = zh::imports().pandas.Series();
    py::handle mapping_type = zh::imports().collections_abc.Mapping();
    // A DataFrame, or an instance of a class derived from it, is returned as given, with no new
    // frame built.
    if (py::isinstance(data, frame_type)) return py::reinterpret_borrow<py::object>(data);
    if (!py::isinstance(data, mapping_type)) {
        raise(PyExc_TypeError, std::string(argument) +
                                   " must be a pandas DataFrame or a mapping of equal-length "
                                   "columns, not " + frame_type_name(data));
    }
    py::dict columns;
    py::object first_name;
    py::ssize_t first_length = -1;
    py::object items = data.attr("items")();
    for (py::handle pair : items) {
        py::object name = item(pair, 0L);
        py::object column = item(pair, 1L);
        // Dropping the index makes the new frame take each Series by position instead of aligning
        // rows on its labels.
        if (py::isinstance(column, series_type))
            column = column.attr("reset_index")(py::arg("drop") = true);
        py::ssize_t length = PyObject_Length(column.ptr());
        // PyObject_Length gives -1 and sets a TypeError for a value without a length, which is
        // cleared so it can be raised again with the column's name.
        if (length < 0) {
            clear_expected(PyExc_TypeError);  // a value without a length
            raise(PyExc_TypeError, std::string(argument) + ": column " +
                                       message_repr(name) +
                                       " must be a sequence of values, not " +
                                       Py_TYPE(column.ptr())->tp_name);
        }
        // The first column fixes the length. With "a" of 3 values and "b" of 2, the check raises a
        // ValueError naming both.
        if (first_length < 0) {
            first_name = name;
            first_length = length;
        } else if (length != first_length) {
            raise(PyExc_ValueError,
                  std::string(argument) + ": columns of unequal length: " +
                      message_repr(first_name) + " has " +
                      std::to_string(first_length) + " values, " +
                      message_repr(name) + " has " + std::to_string(length));
        }
        columns[name] = column;
    }
    // A dict keeps insertion order, so the frame's columns follow the mapping's order.
    return py::reinterpret_borrow<py::object>(frame_type)(columns);
}

}  // namespace zh
