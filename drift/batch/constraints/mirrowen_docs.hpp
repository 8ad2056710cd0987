// Docstrings of zerin_halvo_utils.drift.batch.constraints.mirrowen.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// Assigned to m.doc() when the mirrowen module is initialised.
inline constexpr const char *kModule = R"doc(The batch categorical-categorical distribution constraint:
`CatCatDistributionConstraint` records, for a pair of categorical columns, the
combinations of a source and a target category that occur in training less
often than the two columns' own frequencies lead one to expect, and flags
payload rows that show such a rare combination.)doc";

// Passed whole to ClassBuilder as the class docstring. "rare_combinations" is described as present
// only when some were found, because learn_constraints stores it only for a non-empty list.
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

// The ValueError entry follows learn_constraints, which computes every expected count before the
// Spark query and refuses one that is not finite. For example, a row count of 0 makes the supports
// infinite or NaN.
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

// Ends with a blank line so the joined flags section starts a new paragraph.
inline constexpr char kCheckSummary[] = R"doc(Flag the payload rows that show a recorded rare combination.

)doc";
// Continues, in lowercase, the sentence that kPairFlags ends with. The Decimal("0.10") example
// reflects the NumberRule::Written indexes that check_rows builds.
inline constexpr char kCheckCompared[] = R"doc(values are compared by equality, numbers
of any kind (int, float, float32, Decimal) as the same number when they write
the same value (Decimal("0.10") meets 0.1), texts by their characters.
Rows with a missing source or target value (None, NaN, NaT or <NA>) keep the
value the column held. The source and the target are the columns the
content names.
)doc";
// The missing-column case follows check_rows, which reads the names through checked_column from
// "source_column" and "target_column" rather than from "columns".
inline constexpr char kCheckRaises[] = R"doc(
Raises
------
KeyError
    If the constraint has no "rare_combinations" (none found, or never
    learned), `result_df` lacks its column, or the payload lacks a column
    that the content names (a stored document's content may name other
    columns than its "columns").
TypeError
    If the stored records are of the wrong form.
)doc";
// Same section order as the other pair constraints, so the shared pieces connect.
inline constexpr auto kCheckText =
    join(kCheckSummary, kPairFlags, kCheckCompared, kPairCheckParameters, kCheckRaises, kPairLengths);
inline constexpr const char *kCheck = kCheckText.text;
// Given to the check_violations definition in the module init.
inline constexpr auto kPublicCheckText = join(kCheckText.text, kBatchPublicTemplateText.text);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

// Shared text reused unchanged, since to_json only calls constraint_json with "columns".
inline constexpr const char *kToJson = zh::kind_docs::kToJson;

// The leading newline separates these lines from the summary before them.
inline constexpr char kFromJsonTakes[] = R"doc(
Takes `source_column`, `target_column` and `rare_combinations` from the
content.
)doc";
// Its first case matches from_json's opening require_dict on json_obj.
inline constexpr char kFromJsonRaisesOwn[] = R"doc(
Raises
------
TypeError
    If `json_obj` is not a dictionary, or a stored value a check reads is of
    the wrong form (the constraint is then left not learned).
)doc";
// kFromJsonRaisesOwn takes the place that a shared raises piece holds in other kinds.
inline constexpr auto kFromJsonText =
    join(kFromJsonSummary, kFromJsonTakes, kFromJsonParameters, kFromJsonRaisesOwn, kTwoColumns);
// Passed to def_kind_methods as the from_json docstring.
inline constexpr const char *kFromJson = kFromJsonText.text;
}  // namespace docs
