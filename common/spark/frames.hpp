// Spark data frames at the door of an operation: the frame's kind and the
// columns it is asked for, checked from the frame's schema alone, so that a
// mistake is refused before any Spark job runs.
#pragma once

#include "python/errors.hpp"

namespace zh {

// A pyspark.sql.DataFrame, or another object with a `select` method (a Spark
// Connect frame, a stand-in). Anything else (a pandas frame, None, a list) is
// a TypeError naming `arg_name`, what was expected and what was given; a
// pandas frame is told how to make a Spark one. Without pyspark this is the
// import error that names the extra.
void require_spark_frame(const py::handle &value, const char *arg_name);

// require_spark_frame for work that runs on the classic session's JVM (the
// Spark ML transformers, the partition maps): a Spark Connect frame (its
// class from pyspark.sql.connect) is a TypeError naming `arg_name` and the
// classic pyspark.sql.DataFrame it needs; so is a frame whose session has
// been stopped, which can run no job.
void require_classic_spark_frame(const py::handle &value, const char *arg_name);

// Whether the frame's session compares column names with regard to case
// (spark.sql.caseSensitive set to true).
bool case_sensitive_names(const py::handle &frame);

// Every name of `wanted` (an iterable of names) is a column of `frame`:
//   - a name the frame lacks is Spark's AnalysisException, raised here with
//     the missing names and the close names the caller likely meant;
//   - a name that Spark would find more than once (columns that differ only
//     in case, while spark.sql.caseSensitive is not set, or a repeated
//     column) is the same exception, naming every column it matches.
// `arg_name` names the argument that lists the names, `frame_name` the frame.
// A frame without a list of columns (a stand-in) is not checked.
void require_spark_columns(const py::handle &frame, const py::handle &wanted, const char *arg_name,
                           const char *frame_name);

// The frame with each FloatType column named in `names` read as the double
// that each float's shortest text spells (0.1, not the 0.10000000149011612
// of the widened float), the number a check reads of the same float
// (values/dtypes.hpp written_form): every statistic, key, bound and
// comparison of the frame's work is then the number the column's values
// write. Other columns, and a frame without such a column, are left as they
// are (the frame itself is handed back).
py::object written_floats(const py::object &frame, const py::object &names);

}  // namespace zh
