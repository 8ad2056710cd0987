// Violation flags of the online constraint kinds: the result frame's column
// named by the constraint id receives 1 on every row whose "scoring_id" is
// among the scoring ids of the violating payload rows.
#pragma once

#include "python/errors.hpp"

#include <vector>

namespace zh {

// How a membership test of scoring ids was answered: a bitmap of the result
// ids' span, a hash set of the violating ids, or pandas' isin.
enum class MemberTable { Bitmap, HashSet, Pandas };

// `positions` are row positions (not index labels, so repeated labels cannot
// hide a violating row) among the `rows` payload rows that were checked in
// column `checked`. Reads payload["scoring_id"] (which must hold `rows` rows:
// a mapping of columns of other lengths is a ValueError naming both columns)
// at those positions, selects the rows of `result_df` whose "scoring_id" is
// among them and writes the integer 1 into their cells of column `id` in one
// assignment. Nothing else of `result_df` is written; a missing "scoring_id"
// fails before anything is written.
// Ids are compared as int64 values, whatever numeric type holds them (numpy
// integers, unsigned ones up to 2**63 - 1, floats holding whole numbers,
// pandas' nullable Int64, UInt64 and Float64): 3.0 is the id 3. A missing id
// (NaN, NA) equals none: a result row without one is never flagged, and
// violating payload rows without one are told in a ZerinHalvoWarning. Ids of
// another kind on either side (texts, fractions, bools, numbers beyond int64)
// are compared by pandas' isin. Returns the table that answered.
MemberTable flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id);

// Row positions whose flag is set.
std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags);

}  // namespace zh
