// The explainers' check of the configuration's feature list.
#pragma once

#include <string>

#include "python/errors.hpp"
#include "python/text_forms.hpp"

namespace zh {

// Refuses a configuration whose feature_columns names a feature more than
// once: a feature's position indexes the training statistics, and a
// repeated name would be read as two columns where one is meant. ValueError
// "explain_config.feature_columns names the feature 'age' 2 times: ...".
inline void require_distinct_features(const py::handle &feature_columns) {
    py::dict counts;
    for (py::handle name : feature_columns)
        counts[name] = py::int_(counts.contains(name) ? counts[name].cast<py::ssize_t>() + 1 : 1);
    if (static_cast<py::ssize_t>(py::len(counts)) == static_cast<py::ssize_t>(py::len(feature_columns)))
        return;
    for (auto item : counts) {
        py::ssize_t count = item.second.cast<py::ssize_t>();
        if (count < 2) continue;
        raise(PyExc_ValueError, "explain_config.feature_columns names the feature " +
                                    repr_of(item.first) + " " + std::to_string(count) +
                                    " times: list each feature once (a feature's position "
                                    "indexes the training statistics)");
    }
}

}  // namespace zh
