// Docstrings of zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell.
#pragma once

#include "python/doc_text.hpp"

namespace docs {

using zh::join;

// Module docstring. Its claims about reseeding with 10 and about threads taking turns at CVXPY
// restate kFit and the class docstring, so these texts stay in step only if they are edited
// together.
inline constexpr const char *kModule = R"doc(The positive-coefficients surrogate of the LIME explainer.

`PositiveCoefficientsRegressor` is the local model that the LIME explainer
hands to lime when negative weights dominate a first explanation: a ridge
regression solved with CVXPY whose coefficients are the difference of two
non-negative parts, the positive parts summing to at least the negative ones
when asked. Every fit reseeds numpy's process-wide random generator with 10.
Fits on several threads take turns at CVXPY, which keeps module-global state
while it builds and solves a problem.)doc";

// Class docstring. The hooks it lists as replaceable are the ones kLossFn, kRegularizer and
// kObjectiveFn document, and its formula for the objective restates kObjectiveFnSummary.
inline constexpr const char *kPositiveCoefficientsRegressor = R"doc(Ridge regression solved with CVXPY whose coefficients are the difference of two non-negative parts; with use_constraint the positive parts sum to at least the negative ones.

The objective is ``objective_fn``: ``loss_fn + alpha * regularizer``, the
squared residuals plus the squared coefficients (the intercept is not
penalised). A subclass or an instance may replace `loss_fn`,
`regularizer`, `objective_fn` or `_rescale_data`; the fit then states its
problem through them.

Parameters
----------
use_constraint : bool, default=True
    Whether the positive parts must sum to at least the negative ones, by
    its truth value; a text is refused (TypeError), here and by `fit`.

Attributes
----------
coef_ : numpy.ndarray
    The fitted coefficients, one per feature (an empty list before a fit).
intercept_ : float or None
    The fitted intercept (None before a fit).
score_ : None
    Kept for lime's interface; never set.
use_constraint : bool
    As given.)doc";

// The parameters of a candidate fit the CVXPY hooks take.
inline constexpr char kCoefficientParameters[] = R"doc(positive_coeff : cvxpy.Variable
    The non-negative positive parts of the coefficients.
negative_coeff : cvxpy.Variable
    The non-negative negative parts of the coefficients.
)doc";
// Shared by the loss_fn and objective_fn docstrings. Each entry ends in a newline, so the next
// piece joined after it starts on a line of its own.
inline constexpr char kSampleParameters[] = R"doc(X : array-like of shape (n_samples, n_features)
    The (weighted) samples.
y : array-like of shape (n_samples,)
    The (weighted) targets.
)doc";
// Joined after the coefficient parts in both docstrings whose hooks take an intercept. The
// regularizer's docstring leaves it out.
inline constexpr char kInterceptParameter[] = R"doc(intercept : cvxpy.Variable
    The intercept.
)doc";

// Ends right after the Parameters underline, with no blank line, so the parameter pieces joined
// next sit directly under the header.
inline constexpr char kLossFnSummary[] = R"doc(The squared residuals of a candidate fit, as a CVXPY expression.

A pandas `X` or `y` is read as `fit` reads it: numbers of any form as the
int64 or float64 column of the same values (a missing value as NaN).

Parameters
----------
)doc";
// The leading newline puts a blank line between the last parameter entry and the Returns section.
inline constexpr char kLossFnReturns[] = R"doc(
Returns
-------
cvxpy.Expression
    ``||X (positive_coeff - negative_coeff) - y + intercept||^2``.)doc";
// The pieces go in docstring order: summary with header, X and y, the two coefficient parts, the
// intercept, then Returns.
inline constexpr auto kLossFnText =
    join(kLossFnSummary, kSampleParameters, kCoefficientParameters, kInterceptParameter, kLossFnReturns);
// kLossFnText is an inline constexpr object at namespace scope with static storage duration, so
// this pointer into it stays valid while the program runs.
inline constexpr const char *kLossFn = kLossFnText.text;

// The penalty reads only the coefficient parts, so its docstring takes neither the sample pieces
// nor the intercept.
inline constexpr char kRegularizerSummary[] = R"doc(The ridge penalty of a candidate fit, as a CVXPY expression.

Parameters
----------
)doc";
// Same leading newline as kLossFnReturns, for the blank line before Returns.
inline constexpr char kRegularizerReturns[] = R"doc(
Returns
-------
cvxpy.Expression
    ``||positive_coeff - negative_coeff||^2``.)doc";
// Summary, coefficient parts and Returns make the shortest of the three joined docstrings.
inline constexpr auto kRegularizerText = join(kRegularizerSummary, kCoefficientParameters, kRegularizerReturns);
inline constexpr const char *kRegularizer = kRegularizerText.text;

// The note about taking both terms through the instance matters for subclasses or instances that
// replace loss_fn or regularizer, which the class docstring allows.
inline constexpr char kObjectiveFnSummary[] = R"doc(The objective of a candidate fit: loss_fn + alpha * regularizer.

Both terms are taken through the instance, so replaced hooks are used.

Parameters
----------
)doc";
// No leading newline, because alpha continues the parameter list after the intercept entry; the
// blank line before Returns is inside this piece.
inline constexpr char kObjectiveFnRest[] = R"doc(alpha : float, default=1
    The weight of the penalty.

Returns
-------
cvxpy.Expression
    The expression to minimise.)doc";
// Same order as kLossFnText, with alpha and Returns last.
inline constexpr auto kObjectiveFnText =
    join(kObjectiveFnSummary, kSampleParameters, kCoefficientParameters, kInterceptParameter, kObjectiveFnRest);
inline constexpr const char *kObjectiveFn = kObjectiveFnText.text;

// States that the reseed comes before the solve and that TypeErrors come before any work. The seed
// repeats the module and class docstrings, and kLossFnSummary gives a shortened form of the pandas
// reading rules.
inline constexpr const char *kFit = R"doc(Fit the regression to weighted samples.

Reseeds numpy's process-wide random generator with 10, then solves the
problem with CVXPY and sets `coef_` and `intercept_`.

Parameters
----------
X : array-like or sparse matrix of shape (n_samples, n_features)
    The samples; at least one row and one column, finite numbers. A pandas
    DataFrame (and a Series given as `y` or `sample_weight`) is read column
    by column as the numpy column of the same values: numbers of any form
    (nullable Int64 and Float64, unsigned, pyarrow-backed, held as a
    category or as objects) as int64 or float64, a missing value as NaN,
    booleans as 0 and 1; a column of pandas' own types holding
    anything else (string, category of texts) is refused, naming it and the
    cast.
y : array-like of shape (n_samples,)
    The targets, finite numbers.
sample_weight : float or array-like of shape (n_samples,), default=None
    Non-negative finite weights of the samples; None weighs each sample 1.

Returns
-------
None

Raises
------
TypeError
    When `X` has no 2-D shape, `X`, `y` or `sample_weight` is a pandas
    frame or Series of pandas' own types that hold no numbers,
    `sample_weight` holds values that
    are not numbers, or
    `use_constraint` is a text; all before any work.
ValueError
    When `X` is not 2-D or empty, `y` or `sample_weight` does not have one
    value per row, or a value is not finite (a weight negative).
Exception
    When CVXPY finds no optimal solution.)doc";

// Opens like kPredict; score also documents sample_weight as unread.
inline constexpr const char *kScore = R"doc(Does nothing: lime calls it after fitting.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Not read.
y : array-like of shape (n_samples,)
    Not read.
sample_weight : array-like of shape (n_samples,), default=None
    Not read.

Returns
-------
None)doc";

// Names only X, one parameter fewer than kScore.
inline constexpr const char *kPredict = R"doc(Does nothing: lime calls it after fitting.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Not read.

Returns
-------
None)doc";
}  // namespace docs
