// Docstring fragments the constraint kinds share, batch and online; each
// kind's *_docs.hpp joins them with its own texts.
#pragma once

#include "python/doc_text.hpp"

namespace zh::kind_docs {

// Class docstrings of the categorical-numeric kinds.
inline constexpr char kCatNumAttributes[] = R"doc(
Attributes
----------
source_column : str or None
    Name of the categorical source column.
target_column : str or None
    Name of the numeric target column.
)doc";

// learn_constraints of the online kinds.
inline constexpr char kOnlineTrainingData[] = R"doc(training_data : pandas.DataFrame
    The training rows, holding the column.
)doc";
// Ends with the KeyError line; the kind says which column is lacking.
inline constexpr char kOnlineLearnRaises[] = R"doc(
Raises
------
TypeError
    If `training_data` is not a pandas DataFrame (a Spark frame is told how
    to convert it), or the column learned as numbers holds no numbers
    (texts, dates, durations, periods: told with the cast).
KeyError
)doc";

// _check_violations of the online kinds.
inline constexpr char kOnlineCheckCall[] = R"doc(Called by the base's ``check_violations`` with the rows that hold a value;
sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id".)doc";
inline constexpr char kOnlineCheckPayload[] = R"doc(
Parameters
----------
payload : pandas.DataFrame
    Rows with the constrained column and "scoring_id".
)doc";
// Ends with the type of the result; the kind describes it.
inline constexpr char kOnlineCheckResult[] = R"doc(result_df : pandas.DataFrame
    The result frame, with "scoring_id"; changed in place: every other row
    keeps its value, and the column its dtype (a column of bools, numpy's
    or pandas' `boolean`, takes True; one of pyarrow's bools or numbers is
    replaced by one of its dtype).

Returns
-------
dict
)doc";

// _check_present_rows of the compiled online kinds, which the base calls in
// place of its null filter and _check_violations.
inline constexpr char kCheckPresentRows[] = R"doc(Check the payload rows that hold a value in each of the constraint's columns.

What the base's ``check_violations`` does with a payload: the rows missing
a value (as ``pandas.isna`` finds them) are left out, the others checked as
``_check_violations`` checks them; no row of the payload is copied.

Parameters
----------
payload : pandas.DataFrame
    Rows with the constraint's columns and "scoring_id".
result_df : pandas.DataFrame
    The result frame, with "scoring_id"; changed in place.

Returns
-------
dict or None
    The violation information (as ``_check_violations`` returns it), or None
    when no row holds a value, so that no row was checked.
)doc";

// check_violations of the batch kinds: the base's template, as its own
// docstring gives it and under a kind's public check (a Notes section that
// follows the kind's own text).
inline constexpr char kBatchCheckTemplate[] = R"doc(Sets the rows with a missing value (None, NaN, NaT or <NA>) in one of the
constraint's columns aside, runs the kind's check on the others, and leaves
in the column of `result_df` named by `id` 1 for a violation and 0
otherwise, as int64: an int64 column is written where the frame holds it,
a column of any other dtype (bools included) is replaced by an int64 one.
What a row set aside gets is the kind's: the categorical
distribution kind flags it as a violation (1); the two-column kinds leave
it at the value the column held (a missing value is no violation of
theirs). When every row is set aside, the column keeps the values it held,
as 0/1. Changes only `result_df`.
)doc";
inline constexpr char kBatchPublicCheck[] = R"doc(
Notes
-----
The base's template (``DataConstraint.check_violations``) runs the check
above: )doc";
inline constexpr char kBatchPublicRefusals[] = R"doc(
It refuses a `payload` or `result_df` that is not a pandas DataFrame
(TypeError), a `payload` without a constraint column (KeyError) and a
`payload` that holds a constraint column twice (ValueError), before any
flag is written.
)doc";
inline constexpr auto kBatchPublicTemplateText =
    join(kBatchPublicCheck, kBatchCheckTemplate, kBatchPublicRefusals);

// check_violations of the online kinds: what the kind's check does to the
// rows the base hands it, then the online base's template.
inline constexpr char kOnlinePublicCall[] = R"doc(Sets the column of `result_df` named by `id` to 1 on the rows of the
violating rows' "scoring_id".)doc";
inline constexpr char kOnlinePublicPayload[] = R"doc(
Parameters
----------
payload : pandas.DataFrame
    The rows to check, with the constrained column and "scoring_id"; not
    changed.
)doc";
inline constexpr char kOnlinePublicCheck[] = R"doc(
Notes
-----
The online base's ``check_violations`` runs the check above: the stand-ins'
base refuses a payload without one of the constraint's columns (KeyError),
leaves out the rows missing a value in one of them, creates the column of
`result_df` named by `id` with 0 where it is missing, checks the other rows
and leaves the column as 0/1 integers; the platform's base runs its own
template around the same check. A ZerinHalvoWarning names a payload column
that holds no value.
)doc";

// _check_violations of the batch two-column kinds.
inline constexpr char kPairFlags[] = R"doc(The flags are OR-ed into the column of `result_df` named by `id`, by row
label; )doc";
inline constexpr char kPairCheckParameters[] = R"doc(
Parameters
----------
payload : pandas.DataFrame
    Rows without a missing value in the source or the target column.
result_df : pandas.DataFrame
    Holds the column named by `id` already.
)doc";
inline constexpr char kPairLengths[] = R"doc(ValueError
    If the source and the target column differ in length.
)doc";

// to_json.
inline constexpr char kToJsonReturns[] = R"doc(The constraint JSON.

Returns
-------
dict
)doc";
inline constexpr char kOwnListAndDict[] = R"doc(    "name", "id", "kind", "columns" and "content" (the constraint's own list
    and dictionary, not copies).
)doc";
inline constexpr auto kToJsonText = join(kToJsonReturns, kOwnListAndDict);
inline constexpr const char *kToJson = kToJsonText.text;

// from_json.
inline constexpr char kFromJsonSummary[] = R"doc(Fill the constraint from its JSON and mark it learned.
)doc";
inline constexpr char kTakesPairColumns[] = R"doc(
Takes `source_column` and `target_column` from the content.
)doc";
inline constexpr char kFromJsonParameters[] = R"doc(
Parameters
----------
json_obj : dict
    The constraint JSON.
)doc";
inline constexpr char kFromJsonRaises[] = R"doc(
Raises
------
TypeError
    If a stored value a check reads is of the wrong form (the constraint is
    then left not learned).
)doc";
inline constexpr char kOneColumn[] = R"doc(ValueError
    If the stored columns do not name exactly one column.
)doc";
inline constexpr char kTwoColumns[] = R"doc(ValueError
    If the stored columns do not name the two columns.
)doc";
// from_json of the one-column kinds.
inline constexpr auto kFromJsonOneColumnText =
    join(kFromJsonSummary, kFromJsonParameters, kFromJsonRaises, kOneColumn);
inline constexpr const char *kFromJsonOneColumn = kFromJsonOneColumnText.text;

}  // namespace zh::kind_docs
