// Jenks natural breaks of a numeric column, through jenkspy.
#pragma once

#include "python/ops.hpp"

#include <utility>
#include <vector>

namespace zh {

// jenkspy.jenks_breaks(values, n_classes), with the number of classes passed
// by position (older jenkspy releases name the parameter nb_class, newer ones
// n_classes). jenkspy refuses columns that hold missing or infinite values
// and columns with fewer distinct values than classes; for a numeric column
// the values that are not finite take no part in the breaks, and the number
// of classes (an int) is lowered to the number of distinct finite values, so
// that such a column gets one class per distinct value instead of an error.
// Returns jenkspy's list of breaks, or a new empty list when no finite value
// is left. Other columns are handed to jenkspy unchanged.
py::object natural_breaks(const py::handle &column, const py::handle &n_classes);

// The bins between consecutive breaks, as closed [start, end] bounds that
// leave no gap: the first bin starts at the lowest break, every later one
// just above the upper break of the bin before it, by 1 for whole numbers and
// otherwise at the next representable number. Every value from the lowest to
// the highest break (every whole number, for whole numbers) lies in exactly
// one bin. A bin that would start above its end (repeated breaks) is left
// out, and so is a repeat of a bin already made.
std::vector<std::pair<double, double>> bins_between_breaks(const py::handle &breaks,
                                                           bool whole_numbers);

}  // namespace zh
