/*
 * Groups a Spark frame by one column, counts the rows of each group and collects the value and
 * count pairs to the driver in one job.
 */
#include "spark_counts.hpp"

namespace zh {

std::vector<std::pair<py::object, int64_t>> grouped_value_counts(const py::handle &frame,
                                                                 const py::handle &column) {
    py::object rows = frame.attr("groupBy")(column)
                          .attr("count")()
                          .attr("select")(column, "count")
                          .attr("collect")();
    std::vector<std::pair<py::object, int64_t>> out;
    out.reserve(py::len(rows));
    for (auto row : rows) {
        // Rows are tuples: (value, count).
        py::object value = row[py::int_(0)];
        // The count is cast to int64; a count that did not fit would raise pybind11's cast error.
        out.emplace_back(value, row[py::int_(1)].cast<int64_t>());
    }
    return out;
}

}  // namespace zh
