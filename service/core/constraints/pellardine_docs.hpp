// Docstrings of service.core.constraints.pellardine.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The online categorical-numeric distribution constraint:
`CategoricalNumericDistributionConstraint` holds, for every source value that
occurs on at least 2% of the training rows, the distribution that best fits
a numeric target column on the rows with that value once their outliers are
removed, and flags the payload rows whose target is an outlier of their
source value's distribution (message code "VYKDD9004E").)doc";

inline constexpr const char *kClass = R"doc(Best-fitting distributions of a numeric target column per frequent value of a categorical source column.

Attributes
----------
source_column : str or None
    Name of the categorical source column.
target_column : str or None
    Name of the numeric target column.
content : dict
    The two names and ``"distribution"``: source value -> distribution.
)doc";

inline constexpr const char *kLearn = R"doc(Fit a distribution of the target for every frequent source value.

Parameters
----------
source_column : DataColumn
    The online column information of the source, with its value counts.
target_column : DataColumn
    The online column information of the target.
training_data : pandas.DataFrame
    The training rows, holding both columns.

Raises
------
TypeError
    If `training_data` is not a pandas DataFrame (a Spark frame is told how
    to convert it).
KeyError
    If `training_data` lacks the source or the target column.
)doc";

inline constexpr const char *kCheck = R"doc(Flag the payload rows whose target is an outlier of their source value's distribution.

Called by the base's ``check_violations`` with the rows that hold both
values; sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id". A constraint never learned checks nothing.

Parameters
----------
payload : pandas.DataFrame
    Rows with the source column, the target column and "scoring_id"; not
    changed.
result_df : pandas.DataFrame
    The result frame, with "scoring_id"; changed in place.

Returns
-------
dict
    The violation information with the message code "VYKDD9004E", or an
    empty dict when no row violates.

Raises
------
KeyError
    If the payload lacks a column a stored source value needs, a learned
    constraint has no "distribution", or a frame lacks "scoring_id" when a
    row violates.
ValueError
    If a stored source value cannot be read as a number of a numeric source
    column, or the two payload columns differ in length.
TypeError
    If the target column holds text, or the stored distributions are of the
    wrong form.
)doc";

inline constexpr const char *kToJson = R"doc(The constraint JSON.

Returns
-------
dict
    "name", "id", "kind", "columns" and "content" (the constraint's own list
    and dictionary, not copies).
)doc";

inline constexpr const char *kFromJson = R"doc(Fill the constraint from its JSON and mark it learned.

Takes `source_column` and `target_column` from the content.

Parameters
----------
json_obj : dict
    The constraint JSON.
columns : dict, default={}
    Not read.

Raises
------
TypeError
    If a stored value a check reads is of the wrong form (the constraint is
    then left not learned).
ValueError
    If the stored columns do not name the two columns.
)doc";
}  // namespace docs
