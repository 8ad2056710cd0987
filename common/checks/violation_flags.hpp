// Violation flags of the online constraint kinds: the result frame's column
// named by the constraint id receives 1 on every row whose "scoring_id" is
// among the scoring ids of the violating payload rows.
#pragma once

#include "python/errors.hpp"

#include <vector>

namespace zh {

// `positions` are row positions (not index labels, so repeated labels cannot
// hide a violating row) among the `rows` payload rows that were checked in
// column `checked`. Reads payload["scoring_id"] (which must hold `rows` rows:
// a mapping of columns of other lengths is a ValueError naming both columns)
// at those positions, selects the rows of `result_df` whose "scoring_id" is
// among them and writes the integer 1 into their cells of column `id` in one
// assignment. Nothing else of `result_df` is written; a missing "scoring_id"
// fails before anything is written.
void flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id);

// Row positions whose flag is set.
std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags);

}  // namespace zh
