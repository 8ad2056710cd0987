// Docstrings of service.runtime.indirect_bias.utils.iverlund.
#pragma once

#include "values/dataset_docs.hpp"

namespace docs {

using zh::join;
using zh::dataset_docs::kTrainingRowsParameter;

// Module docstring. It says the wendrake thresholds are read on every call, so any text describing
// them should not present them as fixed at import time.
inline constexpr const char *kModule = R"doc(Online identification of the columns co-related with a protected attribute.

`CoRelationsUtil` fits a scikit-learn logistic regression (text protected
attribute) or linear regression (any other) that predicts the protected
attribute from the other columns of a pandas training frame, holding out the
last fifth of the rows in frame order, so every call gives the same result.
When the model is good enough, each column's share of the summed absolute
coefficients decides whether it is co-related. The thresholds are read from
`service.runtime.indirect_bias.utils.wendrake` at every call.)doc";

// The error is both a KeyError and a TypeError, so a caller that catches either kind also catches
// a refused protected attribute. Keep this text in step with the ProtectedAttributeDtypeError
// entry in kFindRest.
inline constexpr const char *kDtypeError = R"doc(A protected attribute of a dtype the co-relation model cannot take; both a
KeyError (the prepared frame lacks its column) and a TypeError (the cause is
the column's type).)doc";

// The class text says it holds no state, so nothing in these docs should describe a setting kept
// between calls.
inline constexpr const char *kCoRelationsUtil = R"doc(Columns co-related with a protected attribute, found with a scikit-learn model on pandas.

A namespace of class methods; it holds no state. Each method calls its
siblings through the class it was called on.)doc";

// Declared as a char array, not a pointer, so its length stays part of its type when it is passed
// to join. It ends with an empty line so the joined parameter text starts on a paragraph of its
// own.
inline constexpr char kPreProcessingSummary[] = R"doc(Prepare a training frame for the co-relation model.

Only columns of exactly the dtypes int64 and float64 are kept as they are;
the text (object and pandas' string), bool (numpy's and pandas' nullable
boolean) and category columns become their category codes (the sorted
values, -1 for a missing value; a category column is coded as the text
column of its values). Numbers held as objects or as a category are coded
so too, named in a ZerinHalvoWarning with the cast that has them taken as
numbers (``astype("float64")``). Every other column is left out: numbers of other
dtypes (int32, float32, pandas' nullable Int64 and Float64), dates and
durations in whatever form pandas holds them (datetime64, date or datetime
objects, a category of them, pyarrow's dates and timestamps), each named in a ZerinHalvoWarning with the cast that keeps it (such
as ``astype("float64")``); `target` is never a feature and never named.
)doc";
// Opens directly with the protected_attribute entry. The joined text therefore reads: summary,
// then kTrainingRowsParameter, then these remaining parameters, returns and raises.
inline constexpr char kPreProcessingRest[] = R"doc(protected_attribute : str
    The protected attribute's column (not read here).
target : str
    The label column.

Returns
-------
tuple of (pandas.DataFrame, list of str, list of str)
    The new frame (integer, then float, then coded columns), the column
    names of `dataset` other than `target`, and the names of the coded
    columns.

Raises
------
TypeError
    When `dataset` is neither a frame nor a mapping of columns, or an
    object column holds lists, dicts or sets, which have no category codes
    (named with the cast to text).
ValueError
    When `dataset` has no column `target`, or the columns of a mapping
    differ in length.)doc";
// The argument order fixes where the shared training-rows parameter text falls. Swapping the
// arguments would place it after the Raises section.
inline constexpr auto kPreProcessingText = join(kPreProcessingSummary, kTrainingRowsParameter, kPreProcessingRest);
// Points into kPreProcessingText, an inline constexpr variable with static storage. The pointer
// stays valid for the whole program and names one object in every translation unit.
inline constexpr const char *kPreProcessingDf = kPreProcessingText.text;

// The two result strings must match the pa_type values that kFindCorrelationCoefficient accepts. A
// differently spelled kind would make that method return None.
inline constexpr const char *kCategoryFinder = R"doc(The kind of a protected attribute: "categorical" or "continuous".

Parameters
----------
protected_attribute : str
    The protected attribute's column.
obj_df_headers : list of str
    The coded (categorical) columns, as `pre_processing_df` returns them.

Returns
-------
str
    "categorical" when `protected_attribute` is among `obj_df_headers`,
    "continuous" otherwise.)doc";

// The split follows frame order, not a shuffle. For example, with 10 rows the first 8 train and
// the last 2 measure, so repeated calls on the same frame agree.
inline constexpr const char *kFindCorrelationCoefficient = R"doc(Fit the model that predicts the protected attribute and measure it.

The first four fifths of the rows, in frame order, train the model; the
last fifth measures it.

Parameters
----------
dataset : pandas.DataFrame
    The prepared frame (see `pre_processing_df`).
protected_attribute : str
    The column the model predicts.
target : str
    The label column, left out of the features.
pa_type : str
    "categorical" (logistic regression) or "continuous" (linear
    regression).

Returns
-------
tuple of (list of float, float) or None
    The absolute coefficient of each feature (for a classifier, its largest
    over the classes) and the model's quality: the accuracy, or the RMSE
    divided by the held-out label's standard deviation. None for another
    `pa_type`.

Raises
------
ValueError
    When `dataset` has too few rows (two, or six for a continuous
    attribute), a float column read holds a missing or infinite value, or
    a categorical attribute takes a single value in the training rows.
KeyError
    When `dataset` lacks `protected_attribute`.)doc";

// Worked case: coefficients 3 and 1 give shares 0.75 and 0.25. Their mean is 0.5 and the sample
// deviation is about 0.354, so the cut is about 0.146 and both columns pass into the top five.
inline constexpr const char *kCoRelatedAttributesIdentifier = R"doc(Choose the co-related columns from the fitted model.

A model below `MODEL_ACCURACY_THRESHOLD` (categorical) or with a normalised
RMSE above 1 (continuous) gives no columns. Otherwise the shares of the
summed coefficients above the cut (mean less the sample deviation, or plus
it when that is not positive; the largest share always passes) give the top
five; those at or above `CO_RELATED_ATTR_COEFF_THRESHOLD` are chosen, or,
failing that, the shortest leading run reaching
`CUMULATIVE_CO_RELATION_COEFF_THRESHOLD`.

Parameters
----------
final_dataset : pandas.DataFrame
    The prepared frame (see `pre_processing_df`).
headers : list of str
    The feature columns (not read: they come from `final_dataset`).
obj_df_headers : list of str
    The coded (categorical) columns.
protected_attribute : str
    The protected attribute's column.
target : str
    The label column.

Returns
-------
list of dict
    ``{"feature": name, "correlation_value": share}`` records, share
    rounded to 4 places, largest first; empty when none is chosen.

Raises
------
ValueError
    As `find_correlation_coefficient`.)doc";

// Records keep the dictionary's iteration order. Any ordering, such as largest share first, must
// already be present in the dictionary passed in.
inline constexpr const char *kGetCoRelationInformation = R"doc(Turn chosen columns and their shares into records.

Parameters
----------
co_related_features : dict
    From column name to share.

Returns
-------
list of dict
    ``{"feature": name, "correlation_value": share}`` per item, in order.)doc";

// A record lacking "feature" yields None rather than an error. Only a record that is not a mapping
// raises.
inline constexpr const char *kGetCoRelatedAttributesList = R"doc(The column names of co-related attribute records.

Parameters
----------
correlations : list of dict
    The records, each with "feature".

Returns
-------
list of str
    Each record's "feature" (None where it has none), in order.

Raises
------
AttributeError
    When a record is not a mapping.)doc";

// The dtype rules here repeat those of kPreProcessingSummary. A change to which dtypes are kept or
// coded should be made in both texts.
inline constexpr char kFindSummary[] = R"doc(Find the columns of a training frame co-related with a protected attribute.

Runs `pre_processing_df` and then `co_related_attributes_identifier`.
Features count when their dtype is exactly int64 or float64 (as numbers),
or text, bool or category (by their category codes; numbers held as
objects or as a category too, with a ZerinHalvoWarning giving the cast that
has them taken as numbers); any other feature
column (int32, float32, pandas' nullable Int64 and Float64, dates) is left
out, named in a ZerinHalvoWarning with the cast that keeps it. The protected
attribute must be of one of those dtypes too (int64 and float64 are
regressed, the others classified); any other is refused before any work,
naming the cast that makes it one.
)doc";
// ProtectedAttributeDtypeError is listed ahead of KeyError because it is also a KeyError. A
// handler for KeyError alone would catch both cases.
inline constexpr char kFindRest[] = R"doc(protected_attribute : str
    The protected attribute's column.
target : str
    The label column, left out of the features.

Returns
-------
list of dict
    ``{"feature": name, "correlation_value": share}`` records, largest
    share first, at most five; empty when the model is not good enough or
    no column is chosen.

Raises
------
TypeError
    When `dataset` is neither a frame nor a mapping of columns.
ProtectedAttributeDtypeError
    When its `protected_attribute` column is of a dtype the model cannot
    take (the prepared frame leaves it out); both a KeyError and a
    TypeError.
KeyError
    When `dataset` has no column `protected_attribute`.
ValueError
    When `dataset` has no column `target`, has too few rows, a float
    column holds a missing or infinite value, or a categorical protected
    attribute takes a single value in the training rows.)doc";
// Built the same way as kPreProcessingText, so the shared training-rows text reads identically in
// both docstrings.
inline constexpr auto kFindText = join(kFindSummary, kTrainingRowsParameter, kFindRest);
// The text exposed as the find_co_related_attributes docstring. It lives as long as kFindText,
// which has static storage.
inline constexpr const char *kFindCoRelatedAttributes = kFindText.text;
}  // namespace docs
