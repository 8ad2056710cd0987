// Frames given as a pandas DataFrame or as a mapping of columns.
#pragma once

#include "python/errors.hpp"

namespace zh {

// `data` as a pandas DataFrame: a DataFrame (or a class derived from it) as
// it is; a mapping from column name to column (Series, list, array) as a new
// frame of those columns in the mapping's order, each Series taken by
// position, not aligned on its labels. Columns of unequal length raise a
// ValueError naming `argument` and the columns with their lengths; anything
// else raises a TypeError naming `argument`.
py::object frame_of_columns(const py::handle &data, const char *argument);

}  // namespace zh
