// What the online indirect-bias modules (garrowby, iverlund, jasperine) tell
// about the columns and groups they are given, worded once for all three:
// a numeric range written high bound first, and a column whose dtype the
// step does not take as the int64, float64 or text column of the same
// values would be taken, with the cast that makes it one.
#pragma once

#include "python/errors.hpp"
#include "python/ops.hpp"
#include "python/imports.hpp"
#include "python/import_cache.hpp"
#include "values/numbers.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"

#include <string>

namespace zh::online {

// A range group or stored range [low, high] whose low bound lies above its
// high bound holds no row: taken, and told. `where` names the argument
// ("maj_min", "majority"), `column` the column it selects from, and
// `consequence` what the caller gets ("the distribution is empty").
inline void warn_reversed_range(const char *where, const py::handle &group,
                                const py::handle &column, const char *consequence) {
    py::object low = zh::steal(PySequence_GetItem(group.ptr(), 0));
    py::object high = zh::steal(PySequence_GetItem(group.ptr(), 1));
    zh::warn("{}: the range {} of {} runs from {} down to {}, so no row lies in it and "
             "{}; write it low bound first, as in [{}, {}]",
             where, zh::message_repr(group), zh::message_repr(column), zh::message_repr(low), zh::message_repr(high), py::str(consequence), zh::message_repr(high), zh::message_repr(low));
}

// The one-letter kind of a column's dtype, numpy's and pandas' alike ('i',
// 'u', 'f', 'b', 'O', 'M', ...); 0 when the dtype has none.
inline char dtype_kind(const py::handle &dtype) {
    py::object kind = py::getattr(dtype, "kind", py::none());
    if (!PyUnicode_Check(kind.ptr()) || PyUnicode_GET_LENGTH(kind.ptr()) != 1) return 0;
    return static_cast<char>(PyUnicode_READ_CHAR(kind.ptr(), 0));
}

// A column of numbers (integers or floats of any width, numpy's or pandas'
// nullable ones), booleans not included.
inline bool is_number_kind(const py::handle &dtype) {
    const char kind = dtype_kind(dtype);
    return kind == 'i' || kind == 'u' || kind == 'f';
}

// A column of numbers of another dtype than int64 and float64 (int32,
// float32, pandas' nullable Int64 and Float64) as the float64 column of the
// same values (a missing value as NaN), so that it is compared with a bound
// or a label as that column is (a float32 column compares with the bound
// rounded to float32); any other value as it is.
inline py::object as_float64_numbers(const py::object &column) {
    if (!py::isinstance(column, zh::imports().pandas.Series())) return column;
    py::object dtype = column.attr("dtype");
    if (!is_number_kind(dtype) || zh::is_int64_or_float64_dtype(dtype)) return column;
    return column.attr("astype")("float64");
}

// The cast that turns `column` of `frame` into the column the step takes:
// int64 for integers without a missing value when `keep_integers`, float64
// for other numbers, int64 for dates and durations, text otherwise.
inline std::string cast_hint(const char *frame, const py::handle &name, const py::handle &column,
                             bool keep_integers) {
    const py::object dtype = column.attr("dtype");
    const char kind = dtype_kind(dtype);
    const char *target = "float64";
    if (kind == 'i' || kind == 'u') {
        const bool missing = zh::truthy(column.attr("isna")().attr("any")());
        if (keep_integers && !missing) target = "int64";
    } else if (kind == 'M' || kind == 'm') {
        target = "int64";
    } else if (kind != 'f') {
        return py::str("{}[{}] = {}[{}].astype(str)").format(frame, zh::message_repr(name), frame, zh::message_repr(name))
            .cast<std::string>();
    }
    return py::str("{}[{}] = {}[{}].astype(\"{}\")")
        .format(frame, zh::message_repr(name), frame, zh::message_repr(name), target)
        .cast<std::string>();
}

// A column of numbers of another dtype than int64 and float64 that a step
// does not bin by its natural breaks, told with the cast that bins it:
// `where` prefixes the message ("co_related_attributes: " or ""), `frame`
// names the frame argument and `instead` says what the column gets.
inline void warn_not_binned(const char *where, const char *frame, const py::handle &name,
                            const py::handle &column, const char *instead) {
    zh::warn("{}{} column {} ({}) {}: only int64 and float64 columns are binned by their "
             "natural breaks; to bin it, cast it first: {}",
             py::str(where), py::str(frame), zh::message_repr(name), py::str(column.attr("dtype")),
             py::str(instead), py::str(cast_hint(frame, name, column, true)));
}

}  // namespace zh::online
