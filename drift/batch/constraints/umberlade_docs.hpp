// Docstrings of zerin_halvo_utils.drift.batch.constraints.umberlade.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// Each text here is a raw string literal, so its line breaks and the numpydoc underlines reach the
// Python docstring exactly as written; re-indenting a line inside one changes the rendered help.
inline constexpr const char *kModule = R"doc(The base of the batch drift constraints: `DataConstraint` holds what every
constraint kind shares (name, id, kind, columns, learned content), the
template violation check that sets the payload rows with a missing value in
the constraint's columns aside before the kind's own check runs (what those
rows get is the kind's), and the reading of the common part of the
constraint JSON.)doc";

// The Attributes section makes `id` the name of the result-frame column; the check texts below
// refer to that column by `id`, so a change of meaning here must be matched there.
inline constexpr const char *kClass = R"doc(Base of the batch constraint kinds.

One instance is one statistical constraint on one column or on a pair of
columns. Hooks a kind does not provide raise NotImplementedError.

Parameters
----------
name : ConstraintName or None, default=None
    The kind's name; its value is the JSON "name".
kind : ConstraintKind or None, default=None
    ``ConstraintKind.SINGLE_COLUMN`` or ``ConstraintKind.TWO_COLUMN``.

Attributes
----------
id : str or None
    The constraint's id, also the name of its column in a result frame.
columns : list of str
    The constrained column, or the source and the target column.
content : dict
    The learned statistics, one form per kind.
constraint_learned : bool
    True once the constraint holds learned content or was read from JSON.
)doc";

// Only a one-line summary, closed by a newline, like the other short method texts in this
// namespace.
inline constexpr const char *kGenerateId = R"doc(Set `id` from the constraint's name and columns.
)doc";

// kLearn, kCheckHook and kToJson share one form: a summary, then a Raises section with
// NotImplementedError on the base; keep the three alike when a hook's contract changes.
inline constexpr const char *kLearn = R"doc(Learn the constraint; each kind provides its own.

Raises
------
NotImplementedError
    Always, on the base.
)doc";

// The hook's payload is already stripped of rows with a missing value in the constraint's columns,
// so its Parameters differ from those of the public check in kCheckRest.
inline constexpr const char *kCheckHook = R"doc(Flag the violating rows of a payload; each kind provides its own.

Parameters
----------
payload : pandas.DataFrame
    Payload rows without a missing value in the constraint's columns.
result_df : pandas.DataFrame
    The frame whose column named by `id` receives one flag per row, True for
    a violation.

Raises
------
NotImplementedError
    Always, on the base.
)doc";

// Declared as a char array rather than a pointer, so its length is known at compile time; the
// trailing blank line lets the template joined after it start a paragraph of its own.
inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows that violate the constraint.

)doc";
// The leading newline keeps the Parameters heading off the last line of the template text; it only
// reads correctly placed after that template.
inline constexpr char kCheckRest[] = R"doc(
Parameters
----------
payload : pandas.DataFrame
    The rows to check, holding at least the constraint's columns.
result_df : pandas.DataFrame
    Labelled like `payload`; receives the flags in its column named by `id`.
    For a two-column kind, the column must exist already: its flags are
    combined with what it holds.

Raises
------
TypeError
    If `payload` or `result_df` is not a pandas DataFrame, a stored value of
    the constraint is of the wrong form, or a column the kind compares with
    numbers (the numeric range's column, the categorical-numeric range's
    target) holds text (numbers written as text, "30", included), dates,
    durations, periods or values that are no numbers (intervals, complex
    numbers, lists, ...): the refusal names the column and the cast that
    makes it numbers, before any flag is written.
KeyError
    If `payload` lacks a constraint column, `result_df` lacks the
    constraint's column where it is needed, or the constraint was never
    learned.
ValueError
    If `payload` holds a constraint column twice, or repeats row labels
    (as after concatenating batches) that cannot be matched with the rows of
    `result_df`: ``payload.reset_index(drop=True)`` gives it unique ones.

Notes
-----
A number meets a key that spells the same number, whatever its dtype:
30.0 meets the key "30", as 30 and Decimal("30") do. A payload column
without any value, and a float column checked against keys learned from
whole numbers of 2**53 or more (2**24 for float32), which such floats hold
only in part (pandas makes an integer column float when it holds a missing
value), when a whole number of it meets none of them, are told by a
ZerinHalvoWarning (zerin_halvo_utils.warnings) naming the column; the flags
are those of the rows as given. So is a `result_df` labelled otherwise than
`payload`, once per call, naming how many of its rows have no payload row
of their label (the categorical distribution kind flags them, the
two-column kinds leave them as they are) and how many payload rows have no
row in it (their flags are dropped).
)doc";
// Joins summary, shared batch-check template and this file's sections, in that argument order,
// into one docstring object.
inline constexpr auto kCheckText = join(kCheckSummary, zh::kind_docs::kBatchCheckTemplate, kCheckRest);
// Points into kCheckText, an inline constexpr object of static storage, so the pointer stays valid
// for the program's whole run.
inline constexpr const char *kCheck = kCheckText.text;

inline constexpr const char *kToJson = R"doc(The constraint JSON; each kind provides its own.

Returns
-------
dict
    The keys "name", "id", "kind", "columns" and "content".

Raises
------
NotImplementedError
    Always, on the base.
)doc";

// Lists kToJson's keys except "name", which the caller reads first to choose the kind class before
// this reader runs.
inline constexpr char kFromJsonReads[] = R"doc(
Reads "id", "kind", "columns" and "content"; "name" is not read: the caller
picks the kind class from it.
)doc";
// Only the errors of the common JSON part; the Raises heading follows the Parameters text in the
// join below, so this piece opens with a newline.
inline constexpr char kFromJsonRaisesOwn[] = R"doc(
Raises
------
ValueError
    If "kind" is not a ConstraintKind value.
AttributeError
    If `json_obj` is not a dictionary.
)doc";
// Order fixes the rendered sections: summary, what is read, Parameters, then Raises.
inline constexpr auto kFromJsonText =
    join(kFromJsonSummary, kFromJsonReads, kFromJsonParameters, kFromJsonRaisesOwn);
// Same lifetime as kCheck: a pointer into the static joined object.
inline constexpr const char *kFromJson = kFromJsonText.text;
}  // namespace docs
