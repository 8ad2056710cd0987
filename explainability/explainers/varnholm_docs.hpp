// Docstrings of zerin_halvo_utils.explainability.explainers.varnholm.
#pragma once
namespace docs {
inline constexpr const char *kModule = R"doc(The interface every explainer offers.

`BaseExplainer` fixes the order of one explanation request: `explain` lets the
explainer prepare itself (`initialize`) and then explains the rows
(`explain_data`). The LIME and contrastive tabular explainers derive from it.)doc";

// Installed as the class docstring through ClassBuilder. "Kept as the same object" matches init,
// which assigns explain_config to self.config, and Python attribute assignment does not copy.
inline constexpr const char *kBaseExplainer = R"doc(Interface of the explainers: explain() runs initialize() and then explain_data().

The four hooks (`is_supported`, `validate`, `initialize`, `explain_data`) are
marked abstract but not enforced: the class and a subclass that leaves hooks
out can be built, and a hook left out returns None. A derived explainer also
supplies `is_valid()`, which says whether it serves the configuration.

Parameters
----------
explain_config : ExplainConfig
    The explanation configuration, kept as the same object (not copied).

Attributes
----------
config : ExplainConfig
    The configuration given to the constructor.)doc";

// Becomes the __doc__ of the Python hook function that make_hooks defines. Every hook body there
// is pass, hence the documented None.
inline constexpr const char *kIsSupported = R"doc(Hook for an explainer's own support test; empty in the base.

Returns
-------
None)doc";

// Used the same way as kIsSupported, for validate.
inline constexpr const char *kValidate = R"doc(Hook for an explainer's own validation; empty in the base.

Returns
-------
None)doc";

// explain calls initialize with no arguments and catches nothing, so an exception raised here
// means explain_data never runs.
inline constexpr const char *kInitialize = R"doc(Prepare the explainer for one request; empty in the base.

`explain` calls it before `explain_data`; what it raises leaves `explain` at
once.

Returns
-------
None)doc";

// The parameter names match the explain_data signature in make_hooks and the keywords that explain
// passes. explain calls the hook by keyword, so an override must keep these names.
inline constexpr const char *kExplainData = R"doc(Explain the rows; empty in the base, overridden by every explainer.

Parameters
----------
data_rows : pandas.DataFrame
    The rows to explain.
scoring_response : mapping or callable
    The caller's scores of the perturbed rows (a mapping, for the LIME
    explainer) or the scoring function (for the contrastive explainer).
lime_explanation : list of dict, default=None
    The caller's stored LIME explanation documents, one per row, or None.

Returns
-------
list of dict or None
    In a derived explainer, one record per row in row order (an error record
    for a row that failed); None in the base.)doc";

// Attached to explain, where lime_explanation defaults to None. The return is whatever
// explain_data gives, so None for the base class.
inline constexpr const char *kExplain = R"doc(Run one explanation request: initialize(), then explain_data().

Both calls go through the instance, so a subclass's overrides run; nothing is
caught.

Parameters
----------
data_rows : pandas.DataFrame
    The rows to explain, passed to `explain_data` unchanged.
scoring_response : mapping or callable
    The caller's scores or scoring function, passed to `explain_data`
    unchanged.
lime_explanation : list of dict, default=None
    The caller's stored LIME explanation documents, passed to
    `explain_data` unchanged.

Returns
-------
list of dict or None
    What `explain_data` returns.

Raises
------
Exception
    Whatever `initialize` or `explain_data` raises, unchanged.)doc";
}  // namespace docs
