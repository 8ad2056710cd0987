// Docstrings of zerin_halvo_utils.drift.batch.constraints.mirrowen.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The batch categorical-categorical distribution constraint:
`CatCatDistributionConstraint` records, for a pair of categorical columns, the
combinations of a source and a target category that occur in training less
often than the two columns' own frequencies lead one to expect, and flags
payload rows that show such a rare combination.)doc";

inline constexpr const char *kClass = R"doc(Rare combinations of the categories of two categorical columns.

Attributes
----------
source_column : str or None
    Name of the source column.
target_column : str or None
    Name of the target column.
content : dict
    The two names and, when some were found, ``"rare_combinations"``: a list
    of ``{"source_value": s, "target_values": [t, ...]}``.
)doc";

inline constexpr const char *kLearn = R"doc(Learn the rare combinations of two categorical columns with one Spark job.

Parameters
----------
source_column : DataColumn
    The source column, with its value counts computed.
target_column : DataColumn
    The target column, with its value counts computed.
training_data : pyspark.sql.DataFrame
    The training rows, holding both columns.
total_rows : int
    Number of training rows, rows with missing values included.

Raises
------
ValueError
    If the expected counts are not finite (`total_rows` 0, inf or NaN).
KeyError
    If a candidate category occurs only with missing values in the other
    column.
AttributeError
    If a column has no value counts.
)doc";

inline constexpr const char *kCheck = R"doc(Flag the payload rows that show a recorded rare combination.

The flags are OR-ed into the column of `result_df` named by `id`, by row
label; values are compared by equality.

Parameters
----------
payload : pandas.DataFrame
    Rows without a missing value in the source or the target column.
result_df : pandas.DataFrame
    Holds the column named by `id` already.

Raises
------
KeyError
    If the constraint has no "rare_combinations" (none found, or never
    learned) or `result_df` lacks its column.
TypeError
    If the stored records are of the wrong form.
ValueError
    If the source and the target column differ in length.
)doc";

inline constexpr const char *kToJson = R"doc(The constraint JSON.

Returns
-------
dict
    "name", "id", "kind", "columns" and "content" (the constraint's own list
    and dictionary, not copies).
)doc";

inline constexpr const char *kFromJson = R"doc(Fill the constraint from its JSON and mark it learned.

Takes `source_column`, `target_column` and `rare_combinations` from the
content.

Parameters
----------
json_obj : dict
    The constraint JSON.

Raises
------
TypeError
    If `json_obj` is not a dictionary, or a stored value a check reads is of
    the wrong form (the constraint is then left not learned).
ValueError
    If the stored columns do not name the two columns.
)doc";
}  // namespace docs
