// Row counts per value of one column of a Spark data frame, brought to the
// driver as one (value, count) pair per distinct value.
#pragma once

#include "pyclass.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace zh {

// frame.groupBy(column).count(), its column and "count" selected and
// collected once, so every value stays paired with its own count. Null values
// form one group of their own (value None). A column named "count" makes the
// selection ambiguous, and Spark's error passes through. Values are as the
// collected rows hold them (str, bool, int, float, None, ...).
std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column);

}  // namespace zh
