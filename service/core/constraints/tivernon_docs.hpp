// Docstrings of service.core.constraints.tivernon.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The online numeric distribution constraint: `NumericDistributionConstraint`
holds the distribution that best fits the non-missing training values of one
numeric column once their outliers are removed, and flags the payload rows
whose value is an outlier of that distribution (message code
"VYKDD9002E").)doc";

inline constexpr const char *kClass = R"doc(Best-fitting distribution of one numeric column.

A payload row violates the constraint when its value is an outlier of the
stored distribution.

Attributes
----------
content : dict
    ``{"distribution": {...}}`` once learned; the distribution is None when
    none fits.
)doc";

inline constexpr const char *kLearn = R"doc(Fit the best distribution to a column's training values without outliers.

Parameters
----------
column : DataColumn
    The online column information; its name and percentiles are read.
training_data : pandas.DataFrame
    The training rows, holding the column.

Raises
------
TypeError
    If `training_data` is not a pandas DataFrame (a Spark frame is told how
    to convert it).
KeyError
    If `training_data` lacks the column.
)doc";

inline constexpr const char *kCheck = R"doc(Flag the payload rows whose value is an outlier of the stored distribution.

Called by the base's ``check_violations`` with the rows that hold a value;
sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id". A constraint without a distribution that was
never learned checks nothing.

Parameters
----------
payload : pandas.DataFrame
    Rows with the constrained column and "scoring_id".
result_df : pandas.DataFrame
    The result frame, with "scoring_id"; changed in place.

Returns
-------
dict
    The violation information with the message code "VYKDD9002E", or an
    empty dict when no row violates.

Raises
------
KeyError
    If the payload lacks the column, a learned constraint has no
    "distribution", or a frame lacks "scoring_id" when a row violates.
IndexError
    If the constraint names no column.
TypeError
    If the payload column holds text, or the stored distribution is of the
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
    If the stored columns do not name exactly one column.
)doc";
}  // namespace docs
