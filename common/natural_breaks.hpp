// Jenks natural breaks of a numeric column, through jenkspy.
#pragma once

#include "pyclass.hpp"
#include "pyops.hpp"

#include <cmath>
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

// The bins between consecutive breaks, as [start, end] bounds. The first bin
// starts at the lowest break; every later one starts just above the upper
// break of the bin before it: by 1 for whole numbers, otherwise by one unit
// of the decimal place after the break's leading fractional zeros, which
// `zeros_after_decimal(break)` counts (2.05 has one, so the next bin starts
// at 2.06). A bin that would start above its end is left out; repeated bins
// are kept, for the caller to tell apart in its own terms.
template <typename ZerosAfterDecimal>
std::vector<std::pair<double, double>> bins_between_breaks(
    const py::handle &breaks, bool whole_numbers, ZerosAfterDecimal &&zeros_after_decimal) {
    std::vector<std::pair<double, double>> bins;
    const py::ssize_t n = py::len(breaks);
    for (py::ssize_t i = 0; i + 1 < n; ++i) {
        py::object lower = item(breaks, static_cast<long>(i));
        double start = lower.cast<double>();
        if (i > 0) {
            if (whole_numbers) {
                start += 1;
            } else {
                long long zeros = zeros_after_decimal(lower);
                start += std::pow(10.0, -static_cast<double>(zeros + 1));
            }
        }
        double end = item(breaks, static_cast<long>(i + 1)).cast<double>();
        if (start <= end) bins.emplace_back(start, end);
    }
    return bins;
}

}  // namespace zh
