// What the batch learner learns about its frame before it types the columns:
// the summary statistics of the numerical columns, the row count, the
// approximate distinct count of every feature column and the value counts of
// the categorical-like columns it will learn. Shared by the learner's source
// files.
#pragma once

#include "python/errors.hpp"

#include <optional>

namespace learner {

namespace py = pybind11;

// Python's str.format, so lists, tuples and dicts appear in their usual text form.
template <typename... Args>
py::str fmt(const char *format, Args &&...args) {
    return py::str(format).format(std::forward<Args>(args)...);
}

// Whether a caught error says that Spark does not offer a member the learner
// reads of its internals (an AttributeError on the Python side, py4j's own
// error on the JVM's), where a public route can take over; an exception
// raised by the JVM is no such error.
bool missing_member(const py::error_already_set &e);

// The statistic labels of the summary: the fixed ones, then the tails.
py::list summary_labels(const py::object &threshold);

// The summary frame from the statistics table (labels by numerical columns,
// the values as Spark's summary gives them): values as floats, then the
// derived histogram rows.
py::object derived_summary(py::object table, const py::object &numerical);

// The largest approximate distinct count of a numeric-discrete column:
// 5 x round(log2(rows)).
py::int_ discrete_limit(const py::object &total_rows);

// The categorical-like columns that will be learned and whose values are
// counted ahead, in one job, by the rules the typing loop applies again
// (where they take effect). With thresholds the loop refuses, none.
py::list columns_counted_ahead(const py::object &features, const py::object &categorical_columns,
                               const py::object &distinct_counts, const py::object &total_rows,
                               const py::object &threshold, const py::object &max_distinct_categories);

// The value counts of several categorical-like columns from one Spark job
// (see learner_statistics.cpp): column name -> the series its own grouped
// query gives; a column left to its own query has no entry.
py::dict value_counts_in_one_job(const py::object &training_data, const py::list &names);

// Everything above from the frame `self.training_data`, its numerical
// columns `self.numerical_columns` and features `self.feature_columns`:
// independent Spark jobs run side by side (the percentiles; the moments with
// the row count; the column sketches, whose registers Spark's own estimator
// turns into the approximate distinct counts and whose value counts serve
// the columns counted ahead; approx_count_distinct for features of types the
// sketches do not read), then the value counts the sketches could not give,
// in one job. `value_counts` holds the counts made ahead (a dict, maybe
// empty). Nothing when a numerical column has a type that the summary
// leaves out, or a percentile label it would refuse: the caller then keeps
// the summary's own query and its failure.
struct FrameStatistics {
    py::object summary_df, total_rows, distinct_counts, value_counts;
};
std::optional<FrameStatistics> frame_statistics(const py::object &self, const py::object &tail_discard_threshold,
                                                const py::object &categorical_unique_threshold,
                                                const py::object &max_distinct_categories);

}  // namespace learner
