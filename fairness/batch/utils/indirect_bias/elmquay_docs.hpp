// Docstrings of zerin_halvo_utils.fairness.batch.utils.indirect_bias.elmquay.
#pragma once
namespace docs {
// Holds the module-level docstring as a raw string literal with the delimiter doc, so its quotes
// and backticks need no escaping. The text ends only at a closing parenthesis followed by doc and
// a double quote, so that sequence must never appear inside it. Because the pointer is inline
// constexpr, every translation unit that includes this header refers to one object. The numbers
// 0.75, 0.15, 0.6 and 10 are typed into the text rather than taken from any constant, so changing
// them means editing this text and the later texts that restate them.
inline constexpr const char *kModule = R"doc(Batch indirect-bias utilities, computed on Spark.

`CorrelationUtils` finds the attributes correlated with a protected attribute
by fitting a Spark logistic or linear regression that predicts it from the
model's features; `MappingUtils` maps the protected attribute's majority and
minority groups onto the values of those attributes. Both classes are
namespaces of class methods. The module constants `MODEL_ACCURACY_THRESHOLD`
(0.75), `CORRELATION_COEFFICIENT_THRESHOLD` (0.15),
`CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD` (0.6) and `BINS_COUNT` (10)
are read at each call. Spark is needed only when a method runs.)doc";

// Class text for CorrelationUtils, laid out like every constant here: a one-line summary at the
// very start of the literal (no newline follows the opening delimiter), then a blank line and the
// body.
inline constexpr const char *kCorrelationUtils = R"doc(Attributes correlated with a protected attribute, found with a regression model on Spark.

A namespace of class methods; it holds no state. The model is fitted on a
random 80/20 split without a seed, so the shares may differ from run to run.)doc";

// Uses numpydoc sections (Parameters, Returns, Raises), each heading underlined with as many
// dashes as it has letters. Entries are "name : type" lines followed by four-space indented
// descriptions. A raw literal keeps indentation byte for byte, so re-indenting these source lines
// changes the rendered text. The reference to build_correlation_identification_model points at
// kBuildCorrelationIdentificationModel below, whose ValueError list spells out the cases
// summarised here. The two texts should name the same failures.
inline constexpr const char *kFindCorrelatedAttributes = R"doc(Find the feature columns correlated with a protected attribute.

A regression model predicts the protected attribute from the features (a
logistic regression for a string or boolean attribute, a linear regression
otherwise). A model below the quality gate (accuracy under
`MODEL_ACCURACY_THRESHOLD`, or a normalised RMSE above 1) gives no
attributes. Otherwise each feature's share of the summed coefficient
magnitudes is rounded to 4 places and the attributes are chosen by
`CORRELATION_COEFFICIENT_THRESHOLD` and, failing that, by the cumulative
`CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD`. A ZerinHalvoWarning tells
when fewer than 30 complete rows are left to learn from, and when the model
could not be measured (its random test part held too few rows); such a
model counts as below the gate.

Parameters
----------
training_data : pyspark.sql.DataFrame
    The training rows, holding the feature columns and the protected
    attribute's column. Not changed.
model_details : dict
    The model's columns: "feature_columns" (list of str) and
    "categorical_columns" (list of str, empty when there are none). The
    protected attribute is left out of both.
protected_attribute : str
    The column name of the protected attribute.

Returns
-------
list of dict
    One record per chosen attribute, ``{"feature": name,
    "correlation_value": share}``, largest share first, at most five;
    empty when the model fails the quality gate or no attribute is chosen.

Raises
------
TypeError
    When `model_details` is not a dict (None included), its
    "feature_columns" or "categorical_columns" is not a list,
    `protected_attribute` is not a str, `training_data` is not a Spark
    DataFrame, or a numerical feature is not a numeric column.
ValueError
    When a column name cannot reach Spark, or the model cannot learn from
    the rows (see `build_correlation_identification_model`).
pyspark.errors.AnalysisException
    When `training_data` lacks a named column.)doc";

// The 30-row figure and the 20% test share appear both here and in kFindCorrelatedAttributes, so
// editing one text without the other makes them disagree. The Returns order, categorical features
// then numerical ones, is what pairs each "feature_coefficients" item with its "training_features"
// name.
inline constexpr const char *kBuildCorrelationIdentificationModel = R"doc(Fit the model that predicts a protected attribute from the features.

A string or boolean `label_column` is classified with a logistic
regression (measured by its accuracy); any other numeric one is regressed
with a linear regression (measured by its RMSE divided by the label's
standard deviation on the held-out part). Categorical features are indexed,
all are assembled and scaled. Rows with a missing label or numerical
feature are left out; the complete rows are counted before anything is
fitted, and fewer than 30 of them are told with a ZerinHalvoWarning (the
random 20% test part may then be too small to measure the model).

Parameters
----------
data : pyspark.sql.DataFrame
    The rows to learn from, holding `features` and `label_column`.
features : list of str
    The feature columns; those not in `categorical_features` must be
    numeric.
categorical_features : list of str
    The feature columns to index as categories.
label_column : str
    The protected attribute: the column the model predicts.

Returns
-------
dict
    "model_type" (classification or regression), "accuracy" or
    "normalized_rmse", "training_features" (the categorical features, then
    the numerical ones) and "feature_coefficients" (one per training
    feature).

Raises
------
TypeError
    When `features` or `categorical_features` is not a list, `label_column`
    is not a str, `data` is not a Spark DataFrame, or a numerical feature or
    a non-categorical label is not numeric.
ValueError
    When a column name cannot reach Spark; when `data` has no rows, the
    label or a numerical feature holds no value, fewer than 2 rows hold a
    value in all of them, or a float label or numerical feature holds an
    infinite value; or when, with fewer than 30 complete rows, the random
    split left the training or the test part without rows (Spark's error
    as its cause).
pyspark.errors.AnalysisException
    When `data` lacks a named column.)doc";

// Has no body paragraph, only the summary and sections. Its Parameters rule (every row no longer
// than the first) and its Raises rule (a longer row is an error) describe the same limit from two
// sides. For example, rows of lengths 3 and 2 give 3 sums, while rows of lengths 2 and 3 raise.
inline constexpr const char *kGetAggregateCoefficients = R"doc(Sum the absolute coefficients of each feature over the classes.

Parameters
----------
coefficient_matrix : numpy.ndarray or sequence of sequences of float
    One row per class, one coefficient per feature; every row no longer
    than the first.

Returns
-------
list of float
    One sum of absolute values per column of the first row.

Raises
------
ValueError
    When the matrix is empty, its first row has no length, or a row is
    longer than the first.)doc";

// The double-backticked shape here is the full mapping record. kFindCorrelatedMajMin and
// kFindMajMinMapping return lists of these group entries, and the two helper texts below describe
// the innermost "values" items, so a change to a key name has to be made in all of them.
inline constexpr const char *kMappingUtils = R"doc(Mapping of a protected attribute's majority and minority groups onto the values of its correlated attributes, on Spark.

A namespace of class methods; it holds no state. A mapping is a list of
group entries ``{"feature_value": group, "correlations": [{"feature": name,
"values": [{"feature_value": value, "relative_weight": share}, ...]},
...]}``, one per group in the order given.)doc";

// Describes groups as values for a categorical attribute and [low, high] ranges for a numerical
// one. kFindMajMinMapping repeats this wording for its maj_min parameter, so the two should change
// together. The Returns tuple order, majority then minority, follows the order of the two keys
// listed under protected_attribute_details.
inline constexpr const char *kFindCorrelatedMajMin = R"doc(Map both group lists of a protected attribute onto its correlated attributes.

Columns whose Spark type is string or boolean are mapped by their values,
the others by quantile buckets. When no group finds a value of its
correlated attributes, a ZerinHalvoWarning says so.

Parameters
----------
training_data : pyspark.sql.DataFrame
    The training rows, holding the protected attribute's column and those
    of the correlated attributes. Not changed.
protected_attribute_details : dict
    The fairness feature entry: "feature" (the protected attribute's column
    name), "majority" and "minority" (lists of groups: values for a
    categorical attribute, ranges ``[low, high]`` for a numerical one).
correlated_attributes : list of str
    The correlated attributes' column names; their order is that of every
    "correlations" list.

Returns
-------
tuple of (list of dict, list of dict)
    The majority mapping, then the minority mapping.

Raises
------
TypeError
    When `protected_attribute_details` is not a dict, its "majority" or
    "minority" is not a list, `correlated_attributes` is not a list, or
    `training_data` is not a Spark DataFrame.
ValueError
    When a column name cannot reach Spark, `training_data` has no rows, or
    the protected attribute holds no value.
pyspark.errors.AnalysisException
    When `training_data` lacks a named column.)doc";

// The parenthesis in the TypeError entry is the only place in these texts that says what happens
// to the column lists when maj_min is empty. The categorical_columns entry explains how the
// protected attribute is matched (by value when it is among those columns, by range otherwise),
// which the caller's text does not repeat.
inline constexpr const char *kFindMajMinMapping = R"doc(Map one group list of a protected attribute onto its correlated attributes.

Parameters
----------
data : pyspark.sql.DataFrame
    The rows, holding the protected attribute's column and those of the
    correlated attributes.
protected_attribute : str
    The protected attribute's column name.
maj_min : list
    The groups to map (a majority or a minority list): values for a
    categorical attribute, ranges ``[low, high]`` for a numerical one.
correlated_attributes : list of str
    The correlated attributes' column names.
categorical_columns : list of str
    The columns mapped by their values (the protected attribute's groups
    are matched by value when it is among them, by range otherwise); the
    other correlated attributes are mapped by quantile buckets.

Returns
-------
list of dict
    One group entry per element of `maj_min`, in order.

Raises
------
TypeError
    When `protected_attribute` is not a str, a list argument is not a list
    (None included; the two lists of columns are taken as None, with a
    ZerinHalvoWarning, when `maj_min` is empty), or `data` is not a Spark
    DataFrame.
ValueError
    When a column name cannot reach Spark.
pyspark.errors.AnalysisException
    When `data` lacks a named column.)doc";

// The limit of 10 entries is written as a bare number, while kGetMappingForNumericalCorrAttr names
// BINS_COUNT. Its rounding to 4 places matches the rounding stated in kFindCorrelatedAttributes.
// Null values are listed as the value None rather than dropped, unlike the numerical helper, which
// leaves missing and NaN values out.
inline constexpr const char *kGetMappingForCategoricalCorrAttr = R"doc(The share of the rows that holds each value of a categorical column.

Parameters
----------
spark_df : pyspark.sql.DataFrame
    The rows of one group. Not changed.
correlated_attribute : str
    The column name; null values count as the value None.

Returns
-------
list of dict
    At most 10 entries ``{"feature_value": value, "relative_weight":
    share}``, largest share first, shares rounded to 4 places; empty when
    the frame has no rows.

Raises
------
TypeError
    When `correlated_attribute` is not a str or `spark_df` is not a Spark
    DataFrame.
ValueError
    When the column name cannot reach Spark.
pyspark.errors.AnalysisException
    When `spark_df` lacks the column.)doc";

// Here feature_value is a two-item list [min, max] of observed values, the same list form as the
// numerical group ranges, but taken from the data rather than given. This text orders entries by
// count while the categorical text orders them by share. Both texts give the same order for a
// single group, since each share is a count divided by one total.
inline constexpr const char *kGetMappingForNumericalCorrAttr = R"doc(The share of the rows in each quantile bucket of a numerical column.

The column is cut into `BINS_COUNT` approximate quantile buckets; missing
and NaN values are left out of every count.

Parameters
----------
spark_df : pyspark.sql.DataFrame
    The rows of one group. Not changed.
correlated_attribute : str
    The numeric column's name.

Returns
-------
list of dict
    One entry per non-empty bucket, ``{"feature_value": [min, max],
    "relative_weight": share}`` (the smallest and largest value observed
    in the bucket, in the column's number type), largest count first;
    empty when no value was bucketed.

Raises
------
TypeError
    When `correlated_attribute` is not a str, `spark_df` is not a Spark
    DataFrame, or the column is not numeric.
ValueError
    When the column name cannot reach Spark.
pyspark.errors.AnalysisException
    When `spark_df` lacks the column.)doc";

// The entries it describes have the same two keys as the "values" items in the kMappingUtils
// shape. The Raises entry states that the check is for exactly a dict, so a dict subclass falls
// under TypeError, and None is the one non-dict input that gives an empty list.
inline constexpr const char *kGetFormattedCorrelationValues = R"doc(Turn a value-to-share dictionary into a list of value entries.

Parameters
----------
correlation_info : dict or None
    From attribute value to share. Not changed.

Returns
-------
list of dict
    ``{"feature_value": value, "relative_weight": share}`` per item, in the
    dictionary's order; empty for None.

Raises
------
TypeError
    When `correlation_info` is neither exactly a dict nor None.)doc";
}  // namespace docs
