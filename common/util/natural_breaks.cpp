/*
 * Computes Jenks breaks through jenkspy after dropping non-finite values and capping the class
 * count at the number of distinct values, and turns breaks into gapless closed bins.
 */
#include "python/imports.hpp"
#include "util/natural_breaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zh {

py::object natural_breaks(const py::handle &column, const py::handle &n_classes) {
    // Looked up at each call, so that a replaced jenkspy.jenks_breaks is used.
    py::object jenks_breaks = import("jenkspy").attr("jenks_breaks");
    static py::handle asarray = kept("numpy", "asarray");
    static py::handle isfinite = kept("numpy", "isfinite");
    static py::handle unique = kept("numpy", "unique");

    py::object values = py::hasattr(column, "to_numpy") ? column.attr("to_numpy")()
                                                        : asarray(column);
    std::string kind = py::str(values.attr("dtype").attr("kind"));
    // Dtypes other than boolean, integer or float go to jenkspy unchanged, so jenkspy's own errors
    // apply to them.
    if (kind != "b" && kind != "i" && kind != "u" && kind != "f")
        return jenks_breaks(values, n_classes);

    // Only a float array can hold NaN or infinity.
    if (kind == "f") values = values[isfinite(values)];
    py::ssize_t distinct = py::len(unique(values));
    if (distinct == 0) return py::list();
    py::object classes = py::reinterpret_borrow<py::object>(n_classes);
    // Only an exact int is capped, positive overflow included: 5 classes over 3 distinct values
    // become 3; other class objects pass unchanged.
    if (PyLong_CheckExact(n_classes.ptr())) {
        int overflow = 0;
        long long wanted = PyLong_AsLongLongAndOverflow(n_classes.ptr(), &overflow);
        if (overflow > 0 || (overflow == 0 && wanted > distinct)) classes = py::int_(distinct);
    }
    return jenks_breaks(values, classes);
}

std::vector<std::pair<double, double>> bins_between_breaks(const py::handle &breaks,
                                                           bool whole_numbers) {
    std::vector<std::pair<double, double>> bins;
    py::list bounds = py::list(py::reinterpret_borrow<py::object>(breaks));
    const py::ssize_t n = static_cast<py::ssize_t>(bounds.size());
    std::vector<double> values(static_cast<size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object number = steal(PyNumber_Float(bounds[i].ptr()));
        values[static_cast<size_t>(i)] = PyFloat_AS_DOUBLE(number.ptr());
    }
    for (py::ssize_t i = 0; i + 1 < n; ++i) {
        double start = values[static_cast<size_t>(i)];
        // Breaks [0, 10, 20] of whole numbers give [0, 10] and [11, 20]; for floats the second bin
        // starts at the double just above 10.
        if (i > 0)
            start = whole_numbers ? start + 1
                                  : std::nextafter(start, std::numeric_limits<double>::infinity());
        double end = values[static_cast<size_t>(i + 1)];
        // Equal breaks, as in [0, 5, 5], make a later start exceed its end, so that bin is
        // dropped.
        if (!(start <= end)) continue;
        std::pair<double, double> bin{start, end};
        if (std::find(bins.begin(), bins.end(), bin) == bins.end()) bins.push_back(bin);
    }
    return bins;
}

}  // namespace zh
