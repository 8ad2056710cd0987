// Docstrings of zerin_halvo_utils.explainability.explainers.contrastive.dornwick.
#pragma once

#include "explain/config_docs.hpp"

namespace docs {

using zh::join;
using zh::config_docs::kKeptConfig;

// The module docstring, written as a raw string literal with the delimiter "doc". Its backticks,
// quotes and parentheses therefore stay verbatim, and only the sequence )doc" ends the text.
inline constexpr const char *kModule = R"doc(Contrastive explanations of a classification model on tabular rows.

For each row, `ContrastiveTabularExplainer` finds a pertinent positive (the
part of the row that keeps its class) and a pertinent negative (a change that
yields another class), with the contrastive engine and the single-feature
counterfactual search, both scoring through the caller's scoring function.
`Transaction` is the training statistics cut down to one row's controllable
features; `CemModel` is the model adapter the engine and the search score
through.)doc";

// Declared as a character array, like the attributes block below, because it is one of the pieces
// joined into the class docstring. Its trailing newline keeps it apart from the kept-configuration
// text that follows it in the join.
inline constexpr char kContrastiveTabularExplainerSummary[] = R"doc(Class to compute contrastive explanation for structured data.

An instance serves one thread at a time: each call keeps its scoring
function and training statistics on the instance.
)doc";
// Each entry is a numpy-style "name : type" line followed by an indented description. The block
// starts straight with its first entry and has no heading of its own, so it reads as the tail of
// whatever precedes it in the join.
inline constexpr char kContrastiveTabularExplainerAttributes[] = R"doc(single_feature_pn_default : bool
    Whether the single-feature pertinent negative is tried before the
    engine's; set from the configuration by `initialize` (None becomes
    True, a text is refused with TypeError, any other value counts by its
    truth).
enable_single_feature_pn : bool
    Whether the single-feature pertinent negative is computed at all; set
    like `single_feature_pn_default`.
cem_stats : dict
    The training statistics of the current request (see `initialize`).
scoring_fn : callable
    The scoring function of the current request.)doc";
// Built at compile time in the order summary, kept configuration, attributes. Swapping the
// arguments swaps the sections of the class docstring.
inline constexpr auto kContrastiveTabularExplainerText = join(kContrastiveTabularExplainerSummary, kKeptConfig, kContrastiveTabularExplainerAttributes);
// Exposes the joined text as a plain pointer, like the other constants. It points into the inline
// constexpr object above, which has static storage, so the pointer stays valid for the whole
// program.
inline constexpr const char *kContrastiveTabularExplainer = kContrastiveTabularExplainerText.text;

// All three conditions must hold for True. A structured, contrastive request for a regression
// problem still gives False.
inline constexpr const char *kIsValid = R"doc(Whether the explainer serves the configuration.

Returns
-------
bool
    True when the input is structured, the contrastive type is among the
    explanation types and the problem is not a regression.)doc";

// A text is refused because any non-empty Python string is truthy. The text "False" would
// otherwise switch the feature on. Both switches follow the same rule, and None counts as True, as
// the attributes block states.
inline constexpr const char *kInitialize = R"doc(Prepare for one request: read the switches and check the training statistics.

Sets `single_feature_pn_default` and `enable_single_feature_pn` from the
configuration and `cem_stats` from ``training_stats.get_cem_stats()``.

Returns
-------
None

Raises
------
TypeError
    When the configuration's single_feature_pn_default or
    enable_single_feature_pn is a text (pass True or False).
ValueError
    When the configuration has no training statistics, they lack one of
    "base_values", "stds", "maxs", "mins", "categorical_counts" (or hold
    None there), or a categorical column holds only unique values.)doc";

// A LIME document takes precedence over the row's "controllable_features" column. For example, a
// document weighting f1 at -0.7 and f2 at 0.3 yields the order f1, f2, since 0.7 > 0.3. Any
// feature outside the configured controllable_features is then dropped from that order.
inline constexpr const char *kExplainData = R"doc(Explain each row with a pertinent positive and a pertinent negative.

Parameters
----------
data_rows : pandas.DataFrame
    The rows: the configured feature columns, the prediction and
    probability columns, the columns of the configured `meta_fields` and,
    optionally, a "controllable_features" column (each row's list of the
    features that may change). Missing numeric values take the feature's
    base value. A feature column of pandas' own types (nullable Int64,
    Float64, boolean, string, category, pyarrow-backed) is read as the
    numpy column of the same values: numeric ones as int64, float64
    (missing as NaN) or bool, categorical ones as objects (missing as
    None). Not changed.
scoring_response : callable
    The scoring function ``scoring_fn(frame) -> mapping``: called with a
    pandas DataFrame of rows (the feature columns, then the meta fields), it
    returns a mapping holding under the probability column the class
    probabilities, of shape (rows, classes), and under the prediction column
    the predictions, of shape (rows,), in the frame's row order.
lime_explanation : list of dict, default=None
    The caller's stored LIME explanation documents, one per row, or None.
    A row's controllable features are the features its document names,
    largest absolute weight first (restricted to the configured
    `controllable_features`); they replace a "controllable_features"
    column.

Returns
-------
list of dict
    One serialised contrastive record per row, in row order: its
    "pertinent_positive" and "pertinent_negative", or an error record
    naming what failed (a scoring result without the configured prediction
    or probability entry, or probabilities of another shape than (rows,
    classes), among others).

Raises
------
TypeError
    When `data_rows` is not a pandas DataFrame or `lime_explanation` is
    neither None nor a list.
KeyError
    When `data_rows` lacks a configured column, or a categorical column is
    not among the feature columns.
ValueError
    When `lime_explanation` does not hold one document per row, the
    configuration names a feature twice, or `data_rows` repeats a column it
    reads.)doc";

// A failing row is returned as its error record rather than raised. One bad row therefore leaves
// the other rows of the same call unaffected.
inline constexpr const char *kExplainRow = R"doc(Explain one prepared row.

Needs `initialize` and `explain_data` to have set the statistics and the
scoring function; a failure of the row becomes its error record.

Parameters
----------
data_row : dict
    The row, from column name to value, with "controllable_features" when
    the prepared frame has that column.

Returns
-------
dict
    The row's serialised contrastive record, or its error record.)doc";

// Worked example: with features a, b, c and a row whose controllable_features is ["c", "a"],
// controllable_features is [a, c] (configuration order, not the row's), data_size is 2 and lb and
// ub have shape (1, 2). If c is categorical, its counts sit under key 1, its position among the
// controllable features.
inline constexpr const char *kTransaction = R"doc(One row's view of the training statistics: its controllable features and their statistics.

The features that the row cannot change are cut out of every statistic.

Parameters
----------
config : ExplainConfig
    The explanation configuration.
cem_stats : dict
    The training statistics, as ``TrainingStats.get_cem_stats()`` returns
    them.
data_row : dict
    The row; its "controllable_features" (a list of feature names), when
    present and not empty, names the features that may change, otherwise
    all may.

Attributes
----------
controllable_features : numpy.ndarray
    The feature columns that may change, in configuration order.
const_features_indexes_dict : dict
    From each fixed feature to its position.
base_values, stds : numpy.ndarray
    The statistics of the controllable features.
lb, ub : numpy.ndarray of shape (1, n_controllable)
    Their training minima and maxima.
categorical_counts : dict
    From position among the controllable features to the category counts.
data_size : int
    The number of controllable features.
config : ExplainConfig
    As given.
data_row : dict
    As given.)doc";

// Each candidate point is widened into a full row before scoring, so the scoring function always
// sees every feature column and meta field. The counter grows by one per batch: a batch of 50
// points adds 1 to scoring_calls.
inline constexpr const char *kCemModel = R"doc(Model class to be passed to CEM. Used for predicting perturb data points

It completes candidate points of the controllable features into full rows
(the fixed features and meta fields from the row), calls the scoring
function once per batch and learns which class position stands for which
label.

Parameters
----------
transaction : Transaction
    The row's view of the statistics.
scoring_fn : callable
    The scoring function ``scoring_fn(frame) -> mapping`` (see
    `ContrastiveTabularExplainer.explain_data`).
meta_values : pandas.DataFrame, default=None
    The row's meta-field values, a one-row DataFrame holding each configured
    meta field, appended to every scored row.

Attributes
----------
label_map : dict
    From class position to label, learned from the scores.
scoring_calls : int
    The number of calls of the scoring function.
total_scoring_time : int
    Time spent in the scoring function.)doc";

// Worked example: for 3 points and a two-class model, the probabilities must have shape (3, 2). A
// result of [0.2, 0.9, 0.4], one number per point, has shape (3,) and raises ValueError naming
// that shape.
inline constexpr const char *kPredict = R"doc(Score candidate points through the scoring function.

Parameters
----------
data : numpy.ndarray of shape (n_points, n_controllable)
    The candidate points, one value per controllable feature. Not changed.

Returns
-------
tuple of (numpy.ndarray, object)
    The class probabilities, of shape (n_points, classes), and the
    predictions.

Raises
------
KeyError
    When the scoring function's result (a mapping or DataFrame) has no
    entry under the configured prediction or probability column.
TypeError
    When the scoring function's result cannot be looked up by column (a
    list, None), or `meta_values` holds no value of a configured meta field
    for the row (not a one-row DataFrame holding it).
ValueError
    When the class probabilities are not of shape (n_points, classes): one
    number per point, lists of different lengths or another number of
    rows; the message names the shape they have.)doc";
}  // namespace docs
