// Columns of a Spark data frame: their names and types, the types as
// `DataFrame.dtypes` names them ("string", "boolean", "int", "bigint",
// "double", "decimal(10,2)", "date", ...), and the row counts per value of one
// column, brought to the driver as one (value, count) pair per distinct value.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace zh {

// frame.dtypes as (column name, type name) pairs, in column order. An entry
// that is not a pair is a TypeError naming `arg_name`.
std::vector<std::pair<py::object, py::object>> column_type_pairs(const py::handle &frame,
                                                                 const char *arg_name);

// dict(frame.dtypes): column name -> type name. A repeated column name keeps
// the type of its last occurrence.
py::dict column_types(const py::handle &frame, const char *arg_name);

// Whether a column of this type is categorical: string and boolean columns
// are indexed as categories and counted per value; every other type is
// numeric. A missing type (None) is not categorical.
bool is_categorical_type(const py::handle &type_name);

// Whether a column of this type holds numbers: the integer types, float,
// double and decimal(p,s).
bool is_numeric_type(const py::handle &type_name);

// Whether a column of this type can hold NaN (float and double).
bool is_floating_type(const py::handle &type_name);

// Refuses a column that is known (its type is not None) and neither numeric
// nor, when `boolean_ok`, boolean: TypeError naming `arg_name`, the column
// and its type. A column of unknown type is left to Spark's own error.
void require_numeric_column(const py::handle &type_name, const py::handle &column,
                            const char *arg_name, bool boolean_ok = false);

// Refuses a column name that cannot reach Spark: a text without a UTF-8 form
// (a lone surrogate) is a ValueError naming `arg_name`. Other names pass, to
// Spark's own error when they name no column.
void require_column_name(const py::handle &name, const char *arg_name);
// The same for every element of a list of names (anything else passes).
void require_column_names(const py::handle &names, const char *arg_name);

// frame.groupBy(column).count(), its column and "count" selected and
// collected once, so every value stays paired with its own count. Null values
// form one group of their own (value None). A column named "count" makes the
// selection ambiguous, and Spark's error passes through. Values are as the
// collected rows hold them (str, bool, int, float, None, ...).
std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column);

}  // namespace zh
