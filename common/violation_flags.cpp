/*
 * Marks the rows of a result table whose scoring ids belong to violating rows of a payload.
 * positions_of turns per-row flags into row positions, the form that flag_scoring_ids takes.
 */
#include "violation_flags.hpp"

#include "frames.hpp"
#include "pyops.hpp"

namespace zh {

void flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id) {
    static py::handle series_type = kept("pandas", "Series");
    py::object scoring_id = py::str("scoring_id");
    py::object ids = item(payload, scoring_id);
    // A mapping of columns may hold lists or arrays: read as a Series.
    if (!py::isinstance(ids, series_type)) ids = series_type(as_array(ids));
    require_equal_lengths(checked, rows, scoring_id, static_cast<py::ssize_t>(py::len(ids)));
    py::array_t<int64_t> where(static_cast<py::ssize_t>(positions.size()));
    auto w = where.mutable_unchecked<1>();
    for (size_t k = 0; k < positions.size(); ++k) w(k) = positions[k];
    // The ids at the violating positions, e.g. positions {0,2} of ids [7,8,7] give [7,7].
    py::object violating_ids = ids.attr("take")(where);
    // Matched by value with isin, so every result row carrying a violating id is flagged,
    // including repeats.
    py::object mask = item(result_df, scoring_id).attr("isin")(violating_ids).attr("to_numpy")();
    result_df.attr("loc")[py::make_tuple(mask, id)] = py::int_(1);
}

// Indexes of the nonzero flags, in ascending order: {0,1,0,1} gives {1,3}.
std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags) {
    std::vector<py::ssize_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(static_cast<py::ssize_t>(i));
    return out;
}

}  // namespace zh
