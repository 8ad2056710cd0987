// Docstrings of zerin_halvo_utils.drift.batch.constraints.sallowmere.
#pragma once

#include "checks/kind_docs.hpp"

namespace docs {

using namespace zh::kind_docs;
using zh::join;

// Set as the module's docstring in PYBIND11_MODULE(sallowmere).
inline constexpr const char *kModule = R"doc(The batch categorical distribution constraint: for one categorical or
numeric-discrete training column, `CategoricalDistributionConstraint` keeps
how often each category occurred, and flags every payload row whose category
never occurred in training.)doc";

// Given to the ClassBuilder of CategoricalDistributionConstraint. A missing category is flagged
// because check_rows marks every row that the null filter removed as a violation.
inline constexpr const char *kClass = R"doc(Frequencies of the categories of one training column.

A payload row whose category text was never seen in training violates it;
so does a row whose category is missing (None, NaN, NaT or <NA>): such a
row is flagged, not left out.

Attributes
----------
content : dict
    ``{"frequency_distribution": {category: count}}`` once learned.
)doc";

// def_kind_methods receives the four docs in the order learn, check, to_json, from_json, so this
// one must stay first.
inline constexpr const char *kLearn = R"doc(Learn the category counts of a column from its value counts.

Parameters
----------
column : DataColumn
    The column, with its value counts computed.
training_data : pyspark.sql.DataFrame
    The training rows; not read.

Raises
------
AttributeError
    If the column has no value counts (a numeric-continuous column, or one
    whose statistics were never computed).
)doc";

// Kept as a char array rather than a pointer, so join can append the public template text to it at
// compile time.
inline constexpr char kCheckText[] = R"doc(Flag the payload rows whose category was never seen in training.

Categories are compared by their text form, exactly; a number (of any
dtype: int, float, float32, Decimal, held as objects or as a category)
meets a key that spells the same number ("0.1", "0.10" and "1e-1" for 0.1;
"1" and "1.0" for 1). The column of
`result_df` named by `id` is replaced: rows of `payload` take their flag, all
other rows (those set aside for a missing category: None, NaN, NaT or <NA>)
are flagged True.

Parameters
----------
payload : pandas.DataFrame
    Rows without a missing value in the constraint's column.
result_df : pandas.DataFrame
    Receives the flags in its column named by `id`, created if absent.

Raises
------
KeyError
    If the constraint was never learned (no "frequency_distribution").
TypeError
    If the stored counts are not a dictionary from category to number.
)doc";
// The doc that def_kind_methods attaches to the kind's own check.
inline constexpr const char *kCheck = kCheckText;
// The check text followed by the shared batch template text, attached to check_violations.
inline constexpr auto kPublicCheckText = join(kCheckText, kBatchPublicTemplateText.text);
inline constexpr const char *kPublicCheck = kPublicCheckText.text;

// The shared Returns heading followed by this kind's list of the JSON keys.
inline constexpr auto kToJsonText = join(kToJsonReturns, R"doc(    "name", "id", "kind", "columns" (the column's name) and "content" (the
    constraint's own dictionary, not a copy).
)doc");
inline constexpr const char *kToJson = kToJsonText.text;

// The from_json doc shared by the kinds that hold one column, matching from_json's
// require_stored_column_names(self, 1).
inline constexpr const char *kFromJson = zh::kind_docs::kFromJsonOneColumn;
}  // namespace docs
