// Docstrings of service.core.constraints.rostabel.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The online numeric range constraint: `NumericRangeConstraint` learns, from
the non-missing training values of one numeric column, a list of value
ranges, writes them as the content of its constraint JSON and reads them
back, and flags the payload rows whose value lies in none of the ranges
(message code "VYKDD9003E").)doc";

inline constexpr const char *kClass = R"doc(Value ranges of one numeric column.

A payload row violates the constraint when its value lies in none of the
stored ranges.

Attributes
----------
content : dict
    ``{"ranges": [{"min": ..., "max": ...}, ...]}`` once learned.
)doc";

inline constexpr const char *kLearn = R"doc(Learn the value ranges of a column from its non-missing training values.

Parameters
----------
column : DataColumn
    The online column information; only its name is read.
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

inline constexpr const char *kCheck = R"doc(Flag the payload rows whose value lies in none of the stored ranges.

Called by the base's ``check_violations`` with the rows that hold a value;
sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id".

Parameters
----------
payload : pandas.DataFrame
    Rows with the constrained column and "scoring_id".
result_df : pandas.DataFrame
    The result frame, with "scoring_id"; changed in place.

Returns
-------
dict
    The violation information with the message code "VYKDD9003E" and the
    column's ranges widened by their buffers, or an empty dict when no row
    violates.

Raises
------
KeyError
    If the constraint has no "ranges" (never learned), the payload lacks the
    column, or a frame lacks "scoring_id" when a row violates.
TypeError
    If the payload column holds text, or the stored ranges are of the wrong
    form.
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
