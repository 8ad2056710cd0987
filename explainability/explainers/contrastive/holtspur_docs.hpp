// Docstrings of zerin_halvo_utils.explainability.explainers.contrastive.holtspur.
#pragma once
namespace docs {
// Module docstring held as a raw string literal with the delimiter doc, so its text can hold
// quotes, backticks and backslashes without escapes. The text must never contain the sequence
// )doc" or the literal ends early. Because the constant is inline constexpr, every translation
// unit that includes this header shares one definition.
inline constexpr const char *kModule = R"doc(The single-feature counterfactual search of the contrastive explainer.

`SingleFeatureCf` looks, for one row and the class a model predicts for it,
for the change of a single feature that makes the model predict another
class: another known category of a categorical feature, or another value of
a numeric feature from a grid between its training minimum and maximum,
closest first, narrowed towards the row's own value.)doc";

// Class docstring in numpydoc layout, with Parameters and Attributes sections each underlined by
// dashes. The numbers 10, 3 and 15 are only text here, so editing them changes no behaviour; they
// have to be kept in step by hand. Double backticks mark inline code, and single backticks mark
// names.
inline constexpr const char *kSingleFeatureCf = R"doc(Finds the change of a single feature that changes the predicted class of a row.

The feature order and the categorical features are read from
``model.transaction.config`` (its `features` and `categorical_features`).
The class constants `INTERVALS` (10, grid points of a numeric feature),
`DECIMALS` (3, rounding of grid values) and `MAX_RECURSION` (15, levels of
narrowing) may be changed on a subclass or an instance.

Parameters
----------
model : BaseModel
    The model adapter: ``predict(rows)`` returns the pair (probabilities,
    predictions) for a 2-D array of rows, and ``transaction.config`` is the
    explanation configuration.
base_values : numpy.ndarray
    Per-feature base values; kept, not read.
categorical_counts : dict
    From feature position to a mapping whose keys are that feature's known
    categories.
standard_devs : numpy.ndarray
    Per-feature standard deviations; kept, not read.
lower_bounds : numpy.ndarray of shape (1, n_features)
    Per-feature training minima.
upper_bounds : numpy.ndarray of shape (1, n_features)
    Per-feature training maxima.

Attributes
----------
feature_columns : list of str
    The configuration's `features` (the same list).
categorical_columns : list of str
    The configuration's `categorical_features`.)doc";

// Method docstring in the same layout, adding Returns and Raises sections. The raw literal keeps
// the double-quoted dictionary keys as written. The blank line after the one-line summary
// separates it from the longer description, which is where docstring tools expect the summary to
// end.
inline constexpr const char *kExplain = R"doc(Find a single-feature counterfactual of a row.

The candidates of every feature of `explanation_features`, in that order,
are scored in one call of the model; the first whose predicted class
differs from `prediction` is the counterfactual, and a numeric change is
then narrowed towards the row's own value.

Parameters
----------
data : numpy.ndarray or list
    The row's values, one per feature in `feature_columns` order
    (categorical features as their categories). Not changed.
prediction : any
    The class predicted for the row.
explanation_features : list of str
    The features that may change, in the order they are tried.

Returns
-------
dict
    Empty when no candidate changes the class; otherwise
    "counterfactual" (the changed row, a list), "feature_importance" (1.0
    at the changed feature, 0 elsewhere), "outcome" (the new class) and
    "probability" (its largest class probability).

Raises
------
ValueError
    When `data` does not hold one value per feature, or the model returns
    another number of predictions than rows.
AttributeError
    When a categorical feature has no entry in `categorical_counts`.)doc";
}  // namespace docs
