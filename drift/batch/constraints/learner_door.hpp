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
// and a single text are refused with what to write instead) of column names
// as texts (a Spark Column is refused), the features each named once.
void check_column_lists(const py::handle &feature_columns, const py::handle &categorical_columns);

// The pipelines' parameters as they are used: the two thresholds converted
// to floats on entry (a value that is not a number is a TypeError naming
// it), then checked with the other parameters.
struct DoorParameters {
    py::object enable_two_col_learner;
    py::object categorical_unique_threshold;
    py::object max_distinct_categories;
    py::object max_ranges_modifier;
    py::object tail_discard_threshold;
    py::object user_overrides;
};

// Checks a pipeline call on the learner `self` (its frame, feature and
// categorical columns and callback) and converts the thresholds in place.
void check_pipeline_call(const py::object &self, DoorParameters &p);

}  // namespace learner
