// Docstrings of zerin_halvo_utils.explainability.explainers.lime.fenmarsh.
#pragma once

#include "explain/config_docs.hpp"

namespace docs {

using zh::join;
using zh::config_docs::kKeptConfig;

// Holds the Python docstrings of a LIME tabular explainer module as compile-time C strings, one
// constant per documented object. Most are raw string literals used as they stand. The class
// docstring is assembled at compile time by join from three pieces, then exposed as a plain
// pointer like the others. The texts use numpydoc sections (Parameters, Returns, Raises,
// Attributes), whose heading lines and dashed underlines are what section-aware renderers parse.
// The "doc" delimiter on each raw literal lets the text hold quotes, backslashes and parentheses
// unescaped.
inline constexpr const char *kModule = R"doc(The LIME explainer of structured data.

`LimeTabularExplainer` explains each row of a pandas DataFrame with lime's
tabular explainer without calling the model: the caller draws lime's
perturbations of the row (random state 10, `perturbations_count` rows, the
configured training statistics), scores them and hands the scores over.
When negative weights outweigh the positive ones, the row is explained again
with the positive-coefficients surrogate. `LimeTabularResponse` turns one
lime explanation into the row's prediction records.)doc";

// Unlike the pointer constants, this is an array, so its length is part of its type, as for the
// attributes text below. It is the first of the three parts joined into the class docstring, so it
// ends with a newline to keep the joined configuration text on a line of its own.
inline constexpr char kLimeTabularExplainerSummary[] = R"doc(Class to compute lime explanation for structured data.

An instance serves one thread at a time: each call keeps its uploaded
scores, and each row its prediction, probabilities and label map, on the
instance. Threads that explain at the same time need an instance each. The
same holds for ContrastiveTabularExplainer, which keeps each call's scoring
function on the instance, and for the Explainer front end, which holds one
of each.
)doc";
// This is the last part of the class docstring and follows the shared configuration text, so it
// starts directly with the first attribute entry. It carries no Attributes heading of its own
// here.
inline constexpr char kLimeTabularExplainerAttributes[] = R"doc(possible_predictions : list
    The predictions seen so far; emptied only by the constructor.
label_map : dict
    From prediction to lime's label position, filled as rows are explained;
    emptied only by the constructor.
scoring_response : mapping
    The uploaded scores of the last `explain_data` call.
prediction : any
    The prediction of the last row explained.
probability : list of float
    The class probabilities of the last classification row explained.)doc";
// The order of the arguments fixes the order of the text: the summary, then the shared
// kept-configuration text, then the attribute list. Editing kKeptConfig changes this docstring and
// every other docstring that joins it.
inline constexpr auto kLimeTabularExplainerText = join(kLimeTabularExplainerSummary, kKeptConfig, kLimeTabularExplainerAttributes);
// This pointer refers to the text member of the joined constant above. Because that constant is an
// inline constexpr variable with one definition, the pointer stays valid for the whole program.
inline constexpr const char *kLimeTabularExplainer = kLimeTabularExplainerText.text;

// This documents a predicate with no parameters, so it carries only a Returns section stating the
// two conditions that must both hold.
inline constexpr const char *kIsValid = R"doc(Whether the explainer serves the configuration.

Returns
-------
bool
    True when the input is structured and LIME is among the explanation
    types.)doc";

// This is the longest text here and is written as the contract for callers. The perturbation
// counts and shapes, random state 10 and the Raises entries describe checks made by the documented
// method, so they should be updated together with that method.
inline constexpr const char *kExplainData = R"doc(Explain each row of data_rows with LIME, without calling the model.

The scores must be those of the perturbations that lime's sampler draws for
the row: lime's LimeTabularExplainer built with random state 10 from the
configuration's training statistics as given (get_lime_stats(),
cat_col_indexes, cat_cols_encoding_map) and lime settings, explain_instance
drawing perturbations_count rows, scored in the order drawn. Scores of
perturbations drawn otherwise (another random state or other statistics)
cannot be told apart and give a wrong explanation; a number of scores other
than perturbations_count fails the row, naming both counts. With
discretize_continuous false and sample_around_instance true, one upload
cannot serve several rows: every row then gets an error record.

Parameters
----------
data_rows : pandas.DataFrame
    A pandas DataFrame with the configured feature columns, the prediction
    column and, unless the problem is a regression, the probability column
    (each row's list of class probabilities). Categorical values must be
    among the categories of `cat_cols_encoding_map`.
scoring_response : mapping
    The scores the caller obtained for the perturbations of the row:
    "predictions" (a list, one predicted value per perturbation; for
    classification it may be left empty) and, for classification,
    "probabilities" (a list, one list of class probabilities per
    perturbation, all as long as the row's own: shape (rows, classes)).
    Element 0 of each list is replaced by the explained row's own prediction
    and probabilities. Scores of another shape fail the row, naming the
    shape they have and the one needed.
lime_explanation : list of dict, default=None
    Accepted for the interface, not read.

Returns
-------
list of dict
    One serialised LIME record per row, in row order: its predictions with
    their explanation features, or an error record naming what failed.

Raises
------
TypeError
    When `data_rows` is not a pandas DataFrame, or the configuration's
    discretize_continuous or sample_around_instance is a text (pass True or
    False); before anything is scored.
KeyError
    When `data_rows` lacks a configured column.
ValueError
    When the configuration has no training statistics or names a feature
    twice, `data_rows` repeats a column it reads, a key of
    `cat_cols_encoding_map` names no feature position (or one twice), or a
    categorical feature holds a value its category list does not name.)doc";

// This documents a constructor whose result is carried in its attributes, so it has Parameters,
// Attributes and Raises sections but no Returns section. The quoted message in Raises is given in
// part only.
inline constexpr const char *kLimeTabularResponse = R"doc(The prediction records of one lime explanation of a row.

The constructor reads the explanation's weighted features (for
classification, those of the row's label) and builds the records.

Parameters
----------
lime_explanation : lime.explanation.Explanation
    lime's explanation of the row.
transaction : Transaction
    The row's view: its prediction, probabilities and labels.
config : ExplainConfig
    The explanation configuration.
possible_predictions : list
    The predictions seen so far; a binary problem names the other class
    from them.
label_map : dict
    From prediction to lime's label position.

Attributes
----------
weighted_features : list of tuple
    ``(description, weight)`` pairs, largest absolute weight first.
predictions : list of Prediction
    The row's prediction with its explanation features and, for
    classification, the other classes' ("Others", or the other class of a
    binary problem) with probability 1 - the row's.

Raises
------
Exception
    When lime has no explanation for the row's label, or every weight is 0
    ("Local explanation could not be generated...").)doc";

// "The others" here means the positive weights, so a tie counts as not dominating.
inline constexpr const char *kNegativeWeightsDominate = R"doc(Whether the negative weights outweigh the positive ones.

Returns
-------
bool
    True when the summed magnitude of the negative weights exceeds the sum
    of the others.)doc";
}  // namespace docs
