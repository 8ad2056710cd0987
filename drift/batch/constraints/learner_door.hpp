// What the batch learner checks before it starts any Spark work: the frame's
// kind, the named columns, their types, the parameters and the progress
// callback. Every refusal names the argument or column, what was expected
// and what was given.
#pragma once

#include "python/errors.hpp"

namespace learner {

namespace py = pybind11;

// The constructor's frame: a pandas frame, which cannot be learned from on
// Spark, is refused at once; anything else is checked by the pipelines.
void check_constructor_frame(const py::handle &training_data);

// The constructor's column lists, before they are sorted: each a list (None
// and a single text are refused with what to write instead); the features
// named by texts (a Spark Column is refused), each once; a categorical name
// of another kind is taken as no feature when the list can be sorted and
// searched for the features.
void check_column_lists(const py::handle &feature_columns, const py::handle &categorical_columns);

// An empty list of features, which Spark would answer with every row, is a
// ValueError (the pipelines' and the column statistics' own refusal).
void require_features(const py::handle &features);

// The six parameters of a pipeline call, as the pipeline uses and records
// them.
struct DoorParameters {
    py::object enable_two_col_learner;
    py::object categorical_unique_threshold;
    py::object max_distinct_categories;
    py::object max_ranges_modifier;
    py::object tail_discard_threshold;
    py::object user_overrides;
};

// Checks a pipeline call on the learner `self` (its frame, feature and
// categorical columns and callback) and converts the two thresholds to
// floats in place (a value that is not a number is a TypeError naming it).
// A parameter is refused only where the call uses it: the uniqueness
// threshold and the limit of categories when a feature is listed as
// categorical, the tail threshold when one is not, the overrides in the
// constraint-by-constraint pipeline (`one_pass` false), the modifiers of the
// features, a text for `enable_two_col_learner` or for an override's switch
// where the overrides are applied. What is taken though likely a mistake is
// warned about (ZerinHalvoWarning) once nothing is refused: categorical names
// that are no feature, modifiers of columns that are no feature, the
// parameters above where unused, and an override's switch given as text in
// the one-pass pipeline, which records the overrides and applies none.
void check_pipeline_call(const py::object &self, DoorParameters &p, bool one_pass);

}  // namespace learner
