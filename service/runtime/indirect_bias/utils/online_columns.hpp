// What the online indirect-bias modules (garrowby, iverlund, jasperine) tell
// about the groups they are given, worded once for all three: a numeric
// range written high bound first. How they read a column's dtype is the
// policy of values/dtypes.hpp.
#pragma once

#include "python/errors.hpp"
#include "python/ops.hpp"
#include "python/imports.hpp"
#include "python/import_cache.hpp"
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

}  // namespace zh::online
