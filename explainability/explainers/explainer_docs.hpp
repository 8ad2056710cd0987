// Docstrings of zerin_halvo_utils.explainability.explainers.explainer.
#pragma once
namespace docs {
// Becomes the module's docstring through m.doc() in PYBIND11_MODULE(explainer, ...). As a raw
// string literal, its line breaks and backticks reach help() exactly as written.
inline constexpr const char *kModule = R"doc(The front end of an explanation request.

`Explainer` is built once from an explanation configuration; it keeps the
tabular explainers that the configuration supports (the LIME explainer and the
contrastive explainer) and runs each of them on every request, returning their
record lists side by side.)doc";

// Becomes the Explainer class docstring through ClassBuilder, so its text has to follow
// get_explainers. The LIME explainer is listed before the contrastive one, and each is kept only
// when its is_valid() is true. The choice is made once because __init__ calls __get_explainers a
// single time and stores the list. Calls have to take turns because the LIME explainer stores the
// scoring response, the prediction and the probabilities on itself between steps, so concurrent
// calls would overwrite each other's values.
inline constexpr const char *kExplainer = R"doc(Runs every explainer that the explanation configuration supports.

Both tabular explainers are built at construction and those whose `is_valid()`
is true are kept, LIME first: the LIME explainer when the input is structured
and LIME is among the explanation types; the contrastive explainer when the
input is structured, the contrastive type is requested and the problem is not
a regression. The choice is made once; a later change to the configuration
does not change it. An instance serves one `explain` call at a time.

Parameters
----------
explain_config : ExplainConfig
    The explanation configuration, shared (not copied) with the explainers.

Attributes
----------
explain_config : ExplainConfig
    The configuration given to the constructor.
explainers : list
    The kept explainers, in the order `LimeTabularExplainer`,
    `ContrastiveTabularExplainer`: none, one or both.

Raises
------
AttributeError
    When the configuration lacks an attribute an explainer reads
    (`input_data_type`, `explanation_types`, `problem_type`).)doc";

// Becomes the docstring of Explainer.explain. The outer list comes from explain appending each
// kept explainer's result in the order of the explainers list. An exception from any explainer
// leaves explain before it returns, so the records already gathered are lost. In the LIME
// explainer, errors inside a single row are caught by explain_row and become that row's error
// record. Before any row, the data frame check, the True/False switch check and the training
// statistics check raise directly. The LIME replay also writes the row's own prediction or
// probabilities into element 0 of the caller's uploaded lists.
inline constexpr const char *kExplain = R"doc(Explain rows with every kept explainer.

Parameters
----------
data_rows : pandas.DataFrame
    The rows to explain, as a pandas DataFrame with the configured feature
    columns (`explain_config.feature_columns`), the prediction column
    (`explain_config.prediction_column`, "prediction" by default) and,
    unless the problem is a regression, the probability column
    (`explain_config.probability_column`, "probability" by default: each
    row's list of class probabilities). The contrastive explainer also reads
    the columns of the configured `meta_fields`.
scoring_response : mapping or callable
    For the LIME explainer, a mapping of the caller's scores of the row's
    perturbations: "predictions" (a list, one prediction per perturbation;
    may be empty for classification) and, for classification,
    "probabilities" (a list, one list of class probabilities per
    perturbation), for the perturbations lime's sampler draws with
    random state 10, `perturbations_count` rows and the configured
    training statistics, in the order drawn (see
    `LimeTabularExplainer.explain_data`). For the contrastive explainer,
    the scoring function ``scoring_fn(frame) -> mapping``: called with a
    pandas DataFrame of rows (the feature columns, then the meta fields),
    it returns a mapping holding under the probability column the class
    probabilities, of shape (rows, classes), and under the prediction
    column the predictions, of shape (rows,). When both explainers are
    kept, one object serves both: a mapping that can be called.
lime_explanation : list of dict, default=None
    The caller's stored LIME explanation documents, one per row, or None;
    only the contrastive explainer reads them (each row's controllable
    features).

Returns
-------
list of list of dict
    One element per kept explainer (the LIME explainer's first), each that
    explainer's list of serialised records, one per row in row order; a row
    that failed gets an error record instead of raising. Empty when no
    explainer was kept.

Raises
------
TypeError
    When `data_rows` is not a pandas DataFrame, `lime_explanation` is
    neither None nor a list, or a True/False switch of the configuration
    is a text (pass True or False).
KeyError
    When `data_rows` lacks a configured column.
ValueError
    When the configuration has no training statistics, when the contrastive
    explainer finds them incomplete or a categorical column all unique,
    when the configuration names a feature twice or `data_rows` repeats a
    column, or when `lime_explanation` does not hold one document per row. An error of
    one explainer discards the records of the other.)doc";
}  // namespace docs
