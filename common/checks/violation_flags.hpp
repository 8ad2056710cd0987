// Violation flags of the online constraint kinds: the result frame's column
// named by the constraint id receives 1 on every row whose "scoring_id" is
// among the scoring ids of the violating payload rows.
#pragma once

#include "python/errors.hpp"

#include <vector>

namespace zh {

// How a membership test of scoring ids was answered: natively by the place
// of each violating id among result ids held in increasing order, a bitmap
// of the violating ids' span or a hash set of them, or by a Python set.
enum class MemberTable { InOrder, Bitmap, HashSet, PythonSet };

// `positions` are row positions (not index labels, so repeated labels cannot
// hide a violating row) among the `rows` payload rows that were checked in
// column `checked`. Reads payload["scoring_id"] (which must hold `rows` rows:
// a mapping of columns of other lengths is a ValueError naming both columns)
// at those positions, selects the rows of `result_df` whose "scoring_id" is
// among them and writes the integer 1 into their cells of column `id` in one
// assignment. Nothing else of `result_df` is written; a missing "scoring_id"
// fails before anything is written.
// Two ids are the same id when Python's == finds them equal, numpy's scalars
// taken as Python numbers: 3, 3.0 and numpy.uint8(3) are one id, whatever
// column type holds them (numpy integers of any width and sign, floats,
// pandas' nullable Int64, UInt64 and Float64, objects); 2**53 + 1 and the
// float 2.0**53 are two ids, as == is exact between ints and floats. Whole
// numbers of int64's range are compared natively, every other id (texts,
// fractions, bools, unsigned ids from 2**63) through a Python set by the
// same rule; an id without a hash (a list) is a TypeError naming the frame
// and the row. A missing id (NaN, None, NA) equals none: a result row
// without one is never flagged, and violating payload rows without one are
// told in a ZerinHalvoWarning. Float ids from 2**53 on (2**24 for float32),
// where neighbouring whole numbers share one float, are compared as the
// numbers they hold and told in a ZerinHalvoWarning naming 'scoring_id', the
// frame and how many there are. Returns the table that answered.
MemberTable flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id);

// Row positions whose flag is set.
std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags);

}  // namespace zh
