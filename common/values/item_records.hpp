// Records made from the pairs of a mapping: every (key, value) pair of
// `mapping.items()` becomes one two-entry dictionary, in iteration order.
// The indirect-bias utilities store category shares and coefficient shares
// this way ({"feature_value", "relative_weight"}, {"feature",
// "correlation_value"}).
#pragma once

#include "python/errors.hpp"

namespace zh {

// [{key_name: key, value_name: value} for key, value in mapping.items()]
py::list item_records(const py::handle &mapping, const char *key_name, const char *value_name);

}  // namespace zh
