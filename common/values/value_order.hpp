// A fixed order for values that rank alike (equal counts), so that a ranking
// does not depend on the order in which an engine or a hash table hands the
// values over: the same data gives the same list on one machine or on a
// cluster, on the batch side and on the online side.
#pragma once

#include "python/errors.hpp"

namespace zh {

// Whether `a` comes before `b`: missing values (None, float NaN) last; values
// of one type by Python's `<` where that type orders them; otherwise by type
// name, then by their text (`str`). A strict weak order for the values one
// column holds.
bool value_before(const py::handle &a, const py::handle &b);

}  // namespace zh
