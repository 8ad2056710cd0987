// The explainers' check of the configuration's feature list.
#pragma once

#include <string>

#include "python/arguments.hpp"
#include "python/errors.hpp"
#include "python/text_forms.hpp"

namespace zh {

// Refuses a configuration whose feature_columns names a feature more than
// once: a feature's position indexes the training statistics, and a
// repeated name would be read as two columns where one is meant. ValueError
// "explain_config.feature_columns names the feature 'age' 2 times: ...".
inline void require_distinct_features(const py::handle &feature_columns) {
    auto [name, times] = repeated_name(feature_columns);
    if (!times) return;
    raise(PyExc_ValueError, "explain_config.feature_columns names the feature " + message_repr(name) + " " +
                                std::to_string(times) +
                                " times: list each feature once (a feature's position indexes the "
                                "training statistics)");
}

}  // namespace zh
