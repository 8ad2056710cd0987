// The explainers' check of the configuration's feature list.
#pragma once

#include "python/arguments.hpp"
#include "python/errors.hpp"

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

}  // namespace zh
