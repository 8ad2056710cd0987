// Docstrings of zerin_halvo_utils.drift.batch.constraints.lorvane.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// The module docstring, held as a raw literal so its backticks, quotes and line breaks stay
// exactly as written.
inline constexpr const char *kModule = R"doc(The batch categorical-numeric range constraint: for every frequent value of a
categorical source column, `CategoricalNumericRangeConstraint` keeps the
intervals of a numeric target column in which the training rows with that
value lay, and flags payload rows whose target lies outside all of them.)doc";

// Declared as a character array, like the other pieces handed to join, while texts used whole,
// such as kModule and kLearn, are plain pointers; its final newline lets the attributes section
// that follows start on its own line.
inline constexpr char kClassSummary[] = R"doc(Allowed intervals of a numeric target column per frequent value of a categorical source column.

A source value holding at least 2% of the source column's rows is frequent.
A payload row violates the constraint when its source value has stored
intervals and its target value lies in none of them, each widened by a
buffer.
)doc";
// Built at compile time: the summary, the shared categorical-numeric attributes, then this kind's
// own content entry, in that reading order.
inline constexpr auto kClassText = join(kClassSummary, kCatNumAttributes, R"doc(content : dict
    The two names and ``"ranges"``: source value -> list of
    ``{"min", "max", "count"}``.
)doc");
// Points into kClassText, an inline constexpr object that lasts for the whole program, so the
// pointer never dangles.
inline constexpr const char *kClass = kClassText.text;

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

// Ends with a blank line so the joined flags section opens a new paragraph.
inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows whose target lies outside its source value's intervals.

)doc";
// Starts in lowercase because it continues the sentence that the piece before it in the join ends
// with, so the join order at its use must be kept.
inline constexpr char kCheckUnflagged[] = R"doc(a source value meets the key of its text form, a number (of
any dtype) the key that spells the same number ("0.10" for 0.1); rows
without a stored source value are not flagged, and
rows with a missing source or target value (None, NaN, NaT or <NA>) keep
the value the column held. The source and the target are the columns named
in `columns`.
)doc";
// The leading newline sets this Raises heading apart from the parameters section joined before it.
inline constexpr char kCheckRaises[] = R"doc(
Raises
------
KeyError
    If the constraint has no "ranges" (never learned) or `result_df` lacks
    its column.
TypeError
    If the target column holds text, dates, durations or periods (told with
    the cast to numbers), or the stored ranges are of the wrong form.
)doc";
// The docstring reads in argument order: summary, flags, unflagged cases, parameters, raises,
// lengths.
inline constexpr auto kCheckText =
    join(kCheckSummary, kPairFlags, kCheckUnflagged, kPairCheckParameters, kCheckRaises, kPairLengths);
inline constexpr const char *kCheck = kCheckText.text;
// The public method's text is the check text with the shared batch template appended after it.
inline constexpr auto kPublicCheckText = join(kCheckText.text, kBatchPublicTemplateText.text);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

// The continuation lines are indented four spaces so they sit under the Returns entry that
// kToJsonReturns opens.
inline constexpr auto kToJsonText = join(kToJsonReturns, R"doc(    "name", "id", "kind", "columns" (a new list of the names in `columns`,
    which a check reads: what was learned or read is written back; for a new
    constraint, `source_column` and `target_column`) and "content" (the
    constraint's own dictionary).
)doc");
inline constexpr const char *kToJson = kToJsonText.text;

// Assembled entirely from shared pieces, with none of this kind's own.
inline constexpr auto kFromJsonText =
    join(kFromJsonSummary, kTakesPairColumns, kFromJsonParameters, kFromJsonRaises, kTwoColumns);
inline constexpr const char *kFromJson = kFromJsonText.text;
}  // namespace docs
