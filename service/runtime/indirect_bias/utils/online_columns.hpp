// What the online indirect-bias modules (garrowby, iverlund, jasperine) tell
// about the groups and columns they are given, worded once for all three: a
// numeric range written high bound first, a column whose values have no
// hash. How they read a column's dtype is the policy of values/dtypes.hpp.
#pragma once

#include "python/errors.hpp"
#include "python/ops.hpp"
#include "python/imports.hpp"
#include "python/import_cache.hpp"
#include "python/warnings.hpp"
#include "values/dtypes.hpp"

#include <string>

namespace zh::online {

// A column read where stored values name dates, as the texts of the dates
// and times it holds or spells: ISO 8601 texts as the dates they spell
// (as_dated_texts: "2024-01-02T00:00:00.000Z" as "2024-01-02"), dates and
// times as their reading as keys (as_keyed_values: a midnight as its date,
// "2024-01-02"; any other time as its wall time, "2024-01-02 10:30:00"),
// every other value as its text, a missing one as None. The texts are what
// a mapping of a date attribute stores, and meet again whatever form its
// rows come back in.
inline py::object keyed_date_texts(const py::object &column) {
    py::object keyed = zh::as_keyed_values(zh::as_dated_texts(column));
    return keyed.attr("astype")(py::str("str")).attr("where")(keyed.attr("notna")(), py::none());
}

// The text of the date or time a stored value names (named_date), as
// keyed_date_texts writes it; a null object for a value that names none.
inline py::object date_key_text(const py::handle &value) {
    py::object date = zh::named_date(value);
    return date ? py::object(py::str(date)) : py::object();
}

// Runs `step`, a pandas call that hashes the values of the column `name` of
// the frame argument `frame` (value_counts, unique, the category codes).
// Values without a hash (lists, dicts, sets held as objects) fail it in
// Python's words ("unhashable type: 'list'"): refused instead with a
// TypeError naming the column, what it holds and the cast to text; `cannot`
// says what cannot be done ("its distinct values cannot be told").
template <typename Step>
py::object hashing_values(const char *frame, const py::handle &name, const py::object &column,
                          const char *cannot, Step &&step) {
    try {
        return step();
    } catch (py::error_already_set &failure) {
        if (!failure.matches(PyExc_TypeError) ||
            py::str(failure.value()).cast<std::string>().rfind("unhashable type", 0) != 0)
            throw;
        zh::refuse_column(PyExc_TypeError, frame, name, column,
                          "holds " + zh::held_description(column) + ", which have no hash, so " +
                              cannot,
                          "cast it first: " + zh::cast_hint(frame, name, column, zh::CastTo::Text));
    }
}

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
