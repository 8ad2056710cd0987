// The explainers' check of the configuration's feature list.
#pragma once

#include "python/arguments.hpp"
#include "python/errors.hpp"
#include "python/ops.hpp"
#include "values/dtypes.hpp"

namespace zh {

// Refuses a configuration whose feature_columns names a feature more than
// once: a feature's position indexes the training statistics, and a
// repeated name would be read as two columns where one is meant. The one
// wording of a list naming a column twice (ValueError
// "explain_config.feature_columns names the column 'age' more than once:
// list each column once").
inline void require_distinct_features(const py::handle &feature_columns) {
    require_each_column_once(feature_columns, "explain_config.feature_columns");
}

// The first feature of `numeric_features` that `data_rows` holds as what an
// explainer cannot read as numbers (dates, durations, periods, intervals,
// complex numbers, ...; values/dtypes.hpp's require_number_values), as the
// TypeError that names the column, what it holds and the cast, each row's
// error record; None when every one reads as numbers. A name that
// data_rows lacks, or holds more than once, is passed over: the row
// preparation refuses it.
inline py::object unreadable_numeric_feature(const py::object &data_rows,
                                             const py::handle &numeric_features) {
    py::object columns = data_rows.attr("columns");
    for (py::handle name : numeric_features) {
        if (!try_hash(name) || !contains(columns, name)) continue;
        py::object column = item(data_rows, name);
        if (!py::hasattr(column, "dtype") || py::hasattr(column, "columns")) continue;
        try {
            require_number_values(PyExc_TypeError, "data_rows", "data_rows", name, column,
                                  "it is a numeric feature, read as numbers");
        } catch (py::error_already_set &error) {
            if (!error.matches(PyExc_TypeError)) throw;
            return error.value();
        }
    }
    return py::none();
}

}  // namespace zh
