// Internal interface between the source files of the drift detection model
// module: the model's operations, the parameter search and the archive
// writer, plus the few native helpers they share.
#pragma once

#include "python/errors.hpp"
#include "python/ops.hpp"
#include "util/progress.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace calvesta {

namespace py = pybind11;

constexpr const char *kModelClass = "DriftDetectionModel";
constexpr long kRandomState = 111;
// What the scoring function must be, as refusals name it.
constexpr const char *kScoreForm =
    "a function that takes a DataFrame of rows and returns the pair (probabilities, "
    "predictions)";

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// Raises the module's DriftException class (kept as its own when the module
// is imported).
[[noreturn]] void raise_drift(const std::string &message);
// A plain Exception with `message` as its one argument.
[[noreturn]] void raise_plain(const std::string &message);
// Raises `exc_type(message)` with the caught failure attached as its context,
// as `raise X(...)` inside an `except` block would.
[[noreturn]] void raise_with_context(PyObject *exc_type, const std::string &message,
                                     py::error_already_set &cause);

// Python's truth test, raising the object's own error.
using zh::truthy;
// "{}".format(value) in Python.
std::string text_of(const py::handle &value);

// ---------------------------------------------------------------------------
// Labels and categories (calvesta_scoring.cpp)
// ---------------------------------------------------------------------------

// Whether the training labels are compared as texts: they are when, taken as a
// pandas Series, they have the object dtype.
bool labels_are_text(const py::handle &training_labels);

// Element-wise comparison of two equally long one-dimensional arrays by the
// lower-cased text form of each element (str(x).lower()): 1 where equal. An
// element without a text form (a whole number past the interpreter's digit
// limit) is refused, named as `left_what` or `right_what` ("the label").
std::vector<uint8_t> lowered_text_equal(const py::handle &left, const py::handle &right,
                                        const char *left_what, const char *right_what);

// ---------------------------------------------------------------------------
// Category codes (calvesta_codes.cpp)
// ---------------------------------------------------------------------------

// The integer codes of `values` (a Series) against the sorted distinct values
// `classes`: each value's position, as a LabelEncoder fitted on `classes`
// gives it. A value outside `classes` raises the encoder's own error.
py::object encode_column(const py::handle &values, const py::handle &classes);

// The codes of the categorical feature `feature`'s column `values` (as the
// caller gave it: pyarrow-backed, sparse or plain) against `classes`, its
// categorical_map entry, read by the one rule of a categorical feature in
// training and prediction (calvesta_codes.cpp): booleans and dates in any of
// their forms take the codes of the same values; a value outside the
// classes is refused in the encoder's words, naming the column, with the
// cast that gives every value a code where the column holds other values
// than the classes.
py::object feature_codes(const py::handle &feature, const py::object &values,
                         const py::object &classes);

// Refuses, naming the column, a column whose rows are each several values
// where each row is read as one `what` ("category", "class"): pyarrow's
// nested types (lists, structs, maps), and lists, dicts and sets held as
// objects, which cannot be categories (they are not hashable).
void require_one_value_a_row(const char *subject, const py::handle &name,
                             const py::object &column, const char *what);

// Stacks a column holding one probability vector per row into a 2-D array,
// as numpy's vstack does.
py::object stack_vectors(const py::handle &series);

// progress_bar by its truth value, as the scoring passes and the search read
// it: a text is refused (zh::flag_truth). The very object that a running
// generate checked before it scored anything (and hands on unchanged to both
// passes and the search) is taken as found then, not checked again.
bool progress_truth(const py::handle &progress_bar);

// Refuses a batch size that is not a positive integer (the scoring loop would
// otherwise never end) and returns it.
py::ssize_t checked_batch_size(const py::handle &batch_size);

// ---------------------------------------------------------------------------
// Methods of DriftDetectionModel defined outside calvesta.cpp
// ---------------------------------------------------------------------------

py::tuple split_and_score(py::object self, py::object score, py::object input_df,
                          py::object batch_size, py::object progress_bar);
py::object validate_score_probabilities(py::object self, py::object probabilities,
                                        py::object expected_rows);
py::object validate_score_predictions(py::object self, py::object predictions,
                                      py::object expected_rows);
py::list get_predicted_labels(py::object self, py::object probabilities,
                              py::object predictions);
py::object get_probability_dataframe(py::object self, py::object probabilities);

void create_model_tar(py::object model, py::object constraints, py::object ddm_properties,
                      py::object path_prefix, py::object file_name);

// Creates CustomRandomSearch in module `m` and returns it; training finds it
// as the module's own "CustomRandomSearch" (zh::own).
py::object make_custom_random_search(py::module_ &m);

}  // namespace calvesta
