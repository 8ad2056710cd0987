// Docstrings of zerin_halvo_utils.drift.batch.constraints.lorvane.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The batch categorical-numeric range constraint: for every frequent value of a
categorical source column, `CategoricalNumericRangeConstraint` keeps the
intervals of a numeric target column in which the training rows with that
value lay, and flags payload rows whose target lies outside all of them.)doc";

inline constexpr const char *kClass = R"doc(Allowed intervals of a numeric target column per frequent value of a categorical source column.

A source value holding at least 2% of the source column's rows is frequent.
A payload row violates the constraint when its source value has stored
intervals and its target value lies in none of them, each widened by a
buffer.

Attributes
----------
source_column : str or None
    Name of the categorical source column.
target_column : str or None
    Name of the numeric target column.
content : dict
    The two names and ``"ranges"``: source value -> list of
    ``{"min", "max", "count"}``.
)doc";

inline constexpr const char *kLearn = R"doc(Learn the target's intervals per frequent source value with one Spark job.

Parameters
----------
source_column : DataColumn
    The categorical source column, with its value counts and count.
target_column : DataColumn
    The numeric-continuous target column, with its histogram splits.
training_data : pyspark.sql.DataFrame
    The training rows, holding the source column and the target's bucket
    column ``"<target>_buckets"``.
total_rows : int
    Number of training rows; not used.

Raises
------
IndexError
    If a bucket index addresses no interval (the target holds NaN values and
    its tails were discarded).
pyspark.errors.AnalysisException
    If `training_data` lacks the source or the bucket column.
)doc";

inline constexpr const char *kCheck = R"doc(Flag the payload rows whose target lies outside its source value's intervals.

The flags are OR-ed into the column of `result_df` named by `id`, by row
label; rows without a stored source value are not flagged.

Parameters
----------
payload : pandas.DataFrame
    Rows without a missing value in the source or the target column.
result_df : pandas.DataFrame
    Holds the column named by `id` already.

Raises
------
KeyError
    If the constraint has no "ranges" (never learned) or `result_df` lacks
    its column.
TypeError
    If the target column holds text, or the stored ranges are of the wrong
    form.
ValueError
    If the source and the target column differ in length.
)doc";

inline constexpr const char *kToJson = R"doc(The constraint JSON.

Returns
-------
dict
    "name", "id", "kind", "columns" (a new list of the source and the
    target name) and "content" (the constraint's own dictionary).
)doc";

inline constexpr const char *kFromJson = R"doc(Fill the constraint from its JSON and mark it learned.

Takes `source_column` and `target_column` from the content.

Parameters
----------
json_obj : dict
    The constraint JSON.

Raises
------
TypeError
    If a stored value a check reads is of the wrong form (the constraint is
    then left not learned).
ValueError
    If the stored columns do not name the two columns.
)doc";
}  // namespace docs
