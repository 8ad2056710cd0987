// The drift detection model: a gradient-boosting classifier that predicts, row
// by row, whether the monitored model's prediction is correct, learned from
// the monitored model's own answers on its training data.
//
// This file holds the module, the model's constructor, training, target
// balancing and prediction; scoring and the output checks are in
// calvesta_scoring.cpp, the parameter search in calvesta_search.cpp and the
// archive writer in calvesta_archive.cpp.
#include "calvesta_docs.hpp"

#include "calvesta.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/names.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace calvesta {

// ---------------------------------------------------------------------------
// Errors and small helpers
// ---------------------------------------------------------------------------

void raise_drift(const std::string &message) { zh::raise(zh::own("DriftException"), message); }

void raise_plain(const std::string &message) { zh::raise(PyExc_Exception, message); }

void raise_with_context(PyObject *exc_type, const std::string &message,
                        py::error_already_set &cause) {
    py::object exc = zh::steal(PyObject_CallOneArg(exc_type, py::str(message).ptr()));
    py::object context = cause.value();
    if (context) {
        // The failure keeps its traceback, as an `except` block would see it.
        py::object trace = cause.trace();
        py::object own_trace = zh::steal_nullable(PyException_GetTraceback(context.ptr()));
        if (trace && !own_trace) zh::check(PyException_SetTraceback(context.ptr(), trace.ptr()));
        PyException_SetContext(exc.ptr(), context.release().ptr());  // steals the reference
    }
    // PyErr_Restore, unlike PyErr_SetObject, leaves the context as set here.
    PyErr_Restore(py::reinterpret_borrow<py::object>(exc_type).release().ptr(),
                  exc.release().ptr(), nullptr);
    zh::raise_pending();
}

std::string text_of(const py::handle &value) {
    return zh::str_of(zh::message_str(value));
}

namespace {

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void init(py::object self, py::object label_column, py::object feature_columns,
          py::object categorical_columns) {
    // Models are trained and read back with the scikit-learn releases whose
    // classifier and search behave as this module expects.
    std::string version = py::str(zh::imports().sklearn().attr("__version__")).cast<std::string>();
    if (!version.starts_with("0.24.") && !version.starts_with("1.0."))
        raise_drift("Unsupported version " + version +
                    " of scikit-learn. Use a minor version of 1.0.x.");
    self.attr("label_column") = label_column;
    self.attr("feature_columns") = feature_columns;
    self.attr("categorical_columns") = categorical_columns;
    if (categorical_columns.is_none() || zh::rich_compare(categorical_columns, Py_None, Py_EQ))
        self.attr("categorical_columns") = py::list();
    self.attr("categorical_map") = py::dict();
    self.attr("training_labels") = py::list();
    self.attr("predicted_labels") = py::list();
    self.attr("ddm_features") = py::list();
    self.attr("dd_model") = py::none();
    self.attr("base_client_accuracy") = 0;
    self.attr("base_predicted_accuracy") = 0;
}

// ---------------------------------------------------------------------------
// Target balancing
// ---------------------------------------------------------------------------

py::tuple balance_data(py::object self, py::object train, py::object train_y) {
    py::handle concat = zh::imports().pandas.concat();
    py::handle series = zh::imports().pandas.Series();
    py::handle count_nonzero = zh::imports().numpy.count_nonzero();
    py::handle full = zh::imports().numpy.full();
    (void)self;
    py::object y = train_y.attr("to_numpy")();
    long long correct = count_nonzero(y.attr("__eq__")(1)).cast<long long>();
    long long incorrect = count_nonzero(y.attr("__eq__")(0)).cast<long long>();
    if (incorrect == 0)
        raise_drift("There are no incorrect predictions from the client model. The client model "
                    "seems to be over-fitted. Please retry this configuration after re-training "
                    "client model.");
    if (correct == 0)
        raise_drift("There are no correct predictions from the client model. The client model "
                    "seems to be under-fitted. Please retry this configuration after re-training "
                    "client model.");
    // The smaller class is oversampled up to the size of the larger one.
    int minority = correct > incorrect ? 0 : 1;
    long long larger = std::max(correct, incorrect);
    long long smaller = std::min(correct, incorrect);

    // The index labels of the target are the row positions of the frame.
    py::object positions = train_y.attr("index").attr("to_numpy")()[y.attr("__eq__")(minority)];
    py::object supplemental = train.attr("iloc")[positions];
    py::object supplemental_y = series(full(smaller, minority, py::arg("dtype") = "int64"));
    long long repeat = larger / smaller;
    long long remaining = larger - smaller * repeat;

    // Two draws from numpy's process-wide generator, the rows' first.
    py::object sampled = supplemental.attr("sample")(remaining);
    py::object sampled_y = supplemental_y.attr("sample")(remaining);
    py::list frames, targets;
    frames.append(train);
    frames.append(sampled);
    targets.append(train_y);
    targets.append(sampled_y);
    for (long long i = 1; i < repeat; ++i) {
        frames.append(supplemental);
        targets.append(supplemental_y);
    }
    // One join per output for the sample and all whole copies.
    return py::make_tuple(concat(frames, py::arg("ignore_index") = true),
                          concat(targets, py::arg("ignore_index") = true));
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

// numpy's unique of a Series: its distinct values in ascending order. Object
// values are first made distinct by Python's hashing and equality (a dict of
// the values), so that only the distinct ones are sorted; pandas' own hash
// table is not used for them, as it reads freed memory for texts holding lone
// surrogates.
py::object sorted_distinct(py::object values) {
    py::handle unique = zh::imports().numpy.unique();
    py::handle empty = zh::imports().numpy.empty();
    py::object array = values.attr("to_numpy")();
    if (array.attr("dtype").attr("kind").cast<std::string>() != "O") return unique(array);
    py::dict seen;
    for (py::handle value : array)
        if (!seen.contains(value)) seen[value] = py::none();
    py::object distinct = empty(py::len(seen), py::arg("dtype") = "O");
    py::ssize_t i = 0;
    for (auto item : seen) distinct.attr("__setitem__")(i++, item.first);
    return unique(distinct);
}

// Replaces each categorical column of `frame` by its codes.
void encode_categoricals(py::object self, py::object frame) {
    py::object categorical_map = self.attr("categorical_map");
    for (py::handle feature : self.attr("categorical_columns"))
        frame.attr("__setitem__")(feature, feature_codes(feature, frame[feature], categorical_map[feature]));
}

// The drift target: 1 where the monitored model's prediction equals the label.
py::object drift_target(py::object predictions, py::object labels, bool text) {
    py::handle series = zh::imports().pandas.Series();
    py::handle equal = zh::imports().numpy.equal();
    if (text) {
        std::vector<uint8_t> same = lowered_text_equal(predictions, labels.attr("to_numpy")(), "the prediction", "the label");
        py::array_t<int64_t> target(static_cast<py::ssize_t>(same.size()));
        int64_t *out = target.mutable_data();
        for (size_t i = 0; i < same.size(); ++i) out[i] = same[i];
        return series(target);
    }
    return series(equal(predictions, labels.attr("to_numpy")()).attr("astype")("int64"));
}

py::dict search_space() {
    py::handle linspace = zh::imports().numpy.linspace();
    py::handle range = zh::imports().builtins.range();
    py::dict parameters;
    parameters["loss"] = py::list(py::make_tuple("deviance"));
    parameters["learning_rate"] = py::list(py::make_tuple(0.1, 0.15, 0.2));
    parameters["min_samples_split"] = linspace(0.005, 0.01, 5);
    parameters["min_samples_leaf"] = linspace(0.0005, 0.001, 5);
    parameters["max_leaf_nodes"] = py::list(range(3, 12, 2));
    parameters["max_features"] = py::list(py::make_tuple("log2", "sqrt"));
    parameters["subsample"] = linspace(0.3, 0.9, 6);
    parameters["n_estimators"] = range(100, 401, 50);
    return parameters;
}

// The share of the training rows held out to measure the two accuracies.
constexpr double kTestShare = 0.2;
// Below this many held-out rows the two accuracies are said to be unsure:
// one row moves them by more than 0.02, and the 95% margin of an accuracy
// near 0.5 exceeds 0.14, about half the trainer's default quality gap (0.3).
constexpr py::ssize_t kFewHeldOutRows = 50;

// The refusal of training data without a row to learn from, the details
// after it.
constexpr const char *kNoRowsLeft =
    "There are no rows left in the training data after dropping missing values. "
    " Please fix the missing values in the training data.";

// The training rows: rows without a label cannot be judged correct or
// incorrect, and rows with a missing feature cannot be scored, so both are
// left out; their sorted labels become the model's training labels.
struct TrainingRows {
    py::object features;  // the feature columns of the kept rows
    py::object labels;    // their label column
    py::object training_labels;
};

// Why no row kept a value in every feature column and the label: the columns
// without any value, else each column's missing share; appended to the
// refusal so that the caller knows which column to fix.
std::string missing_values_detail(const py::object &input_df, const py::object &feature_columns,
                                  const py::object &label_column) {
    const py::ssize_t rows = py::len(input_df);
    auto present = [&](const py::handle &column) {
        return input_df[column].attr("count")().cast<py::ssize_t>();
    };
    std::string empty_features, shares;
    auto add_share = [&](const py::handle &column, py::ssize_t kept) {
        if (kept == 0 || kept == rows) return;
        shares += (shares.empty() ? "" : ", ") + zh::message_repr(column) + " (" +
                  std::to_string(rows - kept) + " of " + std::to_string(rows) + " rows)";
    };
    for (py::handle column : feature_columns) {
        py::ssize_t kept = present(column);
        if (kept == 0) empty_features += (empty_features.empty() ? "" : ", ") + zh::message_repr(column);
        add_share(column, kept);
    }
    py::ssize_t labels_kept = present(label_column);
    add_share(label_column, labels_kept);
    std::string detail;
    if (!empty_features.empty())
        detail += " No row has a value in the feature column(s) " + empty_features +
                  ": fill them, or leave them out of feature_columns.";
    if (labels_kept == 0)
        detail += " No row has a value in the label column " + zh::message_repr(label_column) + ".";
    if (detail.empty() && !shares.empty())
        detail = " Each row misses a value in at least one of the columns " + shares + ".";
    return detail;
}

// A label column, its missing values already left out, read by the one
// reading of a column's dtype: numbers of any form other than numpy's
// (pandas' nullable Int64 and Float64, pyarrow-backed, held as a category or
// as objects) as the int64 or float64 column of the same values, and
// pandas' own booleans as numpy's bools (their plain form); so its classes are numbers or
// booleans, as those of an int64, float64 or bool column are, and
// predictions are converted to their type (not compared as texts, where 1.0
// would not be 1). numpy columns and texts stay as they are; a pyarrow-backed
// or sparse column is read as its plain form (texts as objects), and whole
// numbers beyond int64 as their exact Python ints, which float64 would
// merge.
py::object plain_labels(const py::object &given) {
    const py::object labels = zh::plain_form(given);
    if (py::object exact = zh::exact_big_integers(labels)) return exact;
    const zh::ColumnDtype read = zh::column_dtype(labels);
    if (zh::column_dtype(given).holder == zh::Holder::Numpy) return labels;
    if (read.numbers()) return zh::as_numbers(labels, true);
    return labels;
}

TrainingRows training_rows(const py::object &self, const py::object &given_df,
                           const py::object &label_column,
                           const py::object &feature_columns) {
    py::list subset;
    for (py::handle c : feature_columns) subset.append(c);
    subset.append(label_column);
    // The columns read, each through the door: pyarrow-backed and sparse
    // columns as their plain form (the caller's frame stays as it is).
    py::list read;
    for (py::handle c : subset)
        if (!read.contains(c)) read.append(c);
    const py::object selected = given_df[read];
    const py::object input_df = zh::plain_columns(selected);
    // The label column as given: its missing rows are left out first, and
    // then it is read (plain_labels), so that whole numbers with a missing
    // one stay whole numbers as their classes.
    if (!input_df.is(selected) && truthy(selected.attr("columns").attr("is_unique")))
        input_df.attr("__setitem__")(label_column, selected[label_column]);
    py::object all_labels = sorted_distinct(plain_labels(input_df[label_column].attr("dropna")()));
    py::object new_input = input_df.attr("dropna")(py::arg("subset") = subset);
    if (truthy(new_input.attr("empty")))
        raise_drift(kNoRowsLeft + missing_values_detail(input_df, feature_columns, label_column));
    TrainingRows rows;
    rows.features = new_input[feature_columns];
    rows.labels = plain_labels(new_input[label_column]);
    rows.training_labels = sorted_distinct(rows.labels);
    self.attr("training_labels") = rows.training_labels;
    if (py::len(rows.training_labels) != py::len(all_labels))
        raise_drift("The training labels " + text_of(all_labels) + " do not match the labels " +
                    text_of(rows.training_labels) +
                    " after dropping missing values from training data.");
    return rows;
}

// Category codes from every kept row, so both parts find their values;
// floats of another width than float64 as the numbers they write, the
// classes a payload's values are coded by (a model stored with float32
// classes codes by their written numbers too).
void learn_category_codes(const py::object &self, const py::object &categorical_columns,
                          const py::object &train_df) {
    py::handle label_encoder = zh::imports().sklearn_preprocessing.LabelEncoder();
    py::object categorical_map = self.attr("categorical_map");
    for (py::handle feature : categorical_columns)
        categorical_map[feature] =
            label_encoder().attr("fit")(zh::written_form(train_df[feature])).attr("classes_");
}

// The training and test parts of the kept rows, each with an index from 0.
struct SplitRows {
    py::object train_df, test_df, train_y_df, test_y_df;
};

// The rows the split holds out, as the library counts them: a fifth of the
// rows, rounded up.
py::ssize_t held_out_rows(py::ssize_t rows) {
    return static_cast<py::ssize_t>(std::ceil(kTestShare * static_cast<double>(rows)));
}

// The fewest rows whose split holds out `wanted` rows and keeps as many to
// train on.
py::ssize_t rows_for_held_out(py::ssize_t wanted) {
    py::ssize_t rows = wanted;
    while (held_out_rows(rows) < wanted || rows - held_out_rows(rows) < wanted) ++rows;
    return rows;
}

// The stratified split needs two rows or more of every class, and room for
// each class in both parts; refused naming the label column before anything
// is scored (a continuous label, whose values are nearly all distinct, is
// the usual cause). `codes` are the labels' positions among the classes.
void require_stratifiable(const py::object &label_column, const TrainingRows &rows,
                          const py::object &codes) {
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> positions(codes);
    const py::ssize_t n = positions.size();
    const py::ssize_t classes = py::len(rows.training_labels);
    std::vector<py::ssize_t> counts(static_cast<size_t>(classes), 0);
    const int64_t *p = positions.data();
    for (py::ssize_t i = 0; i < n; ++i)
        if (p[i] >= 0 && p[i] < classes) ++counts[static_cast<size_t>(p[i])];
    const std::string label = "The label column " + zh::message_repr(label_column);

    std::string singles;
    py::ssize_t single_count = 0;
    for (py::ssize_t j = 0; j < classes; ++j) {
        if (counts[static_cast<size_t>(j)] != 1) continue;
        if (++single_count <= 5)
            singles += (singles.empty() ? "" : ", ") + zh::message_repr(rows.training_labels[py::int_(j)]);
    }
    if (single_count > 0)
        zh::raise(PyExc_ValueError,
                  label + " holds " + std::to_string(classes) + " classes, " +
                      std::to_string(single_count) + " of them with a single training row (" + singles +
                      (single_count > 5 ? ", ..." : "") + "): the split into 80% training and 20% "
                      "held-out rows needs 2 rows or more of every class. A label of continuous "
                      "values holds no classes: the drift detection model is for classification "
                      "models only. For a class label, add rows of the rare classes or leave "
                      "their rows out.");
    const py::ssize_t held_out = held_out_rows(n);
    if (held_out >= classes && n - held_out >= classes) return;
    zh::raise(PyExc_ValueError,
              label + " has " + std::to_string(classes) + " classes, but its " +
                  std::to_string(n) + " training rows split into " + std::to_string(n - held_out) +
                  " to train on and " + std::to_string(held_out) + " held out: each part needs a "
                  "row of every class. Train with " + std::to_string(rows_for_held_out(classes)) +
                  " rows or more, or with fewer classes.");
}

// Stratified on the labels' positions among the sorted training labels: the
// split sees the same classes in the same order as with the labels
// themselves, without sorting every text label again.
SplitRows split_rows(const py::object &label_column, const TrainingRows &rows) {
    py::handle train_test_split = zh::imports().sklearn_model_selection.train_test_split();
    py::object codes = encode_column(rows.labels, rows.training_labels);
    require_stratifiable(label_column, rows, codes);
    py::sequence parts = train_test_split(rows.features, rows.labels, py::arg("test_size") = kTestShare,
                                          py::arg("stratify") = codes,
                                          py::arg("random_state") = kRandomState);
    SplitRows split{parts[0], parts[1], parts[2], parts[3]};
    for (py::object part : {split.train_df, split.test_df, split.train_y_df, split.test_y_df})
        part.attr("reset_index")(py::arg("drop") = true, py::arg("inplace") = true);
    return split;
}

// `frame` with the columns of the class probabilities beside it.
py::object with_probabilities(const py::object &self, const py::object &frame,
                              const py::object &probabilities) {
    py::handle concat = zh::imports().pandas.concat();
    return concat(py::make_tuple(frame, self.attr("_get_probability_dataframe")(probabilities)),
                  py::arg("axis") = 1);
}

// The parameters of the randomised search of the optimised model.
py::dict search_parameters(const py::object &callback, const py::object &progress_bar) {
    py::handle stratified_kfold = zh::imports().sklearn_model_selection.StratifiedKFold();
    py::dict randomized_params;
    randomized_params["n_iter"] = 40;
    randomized_params["scoring"] = "f1";
    randomized_params["n_jobs"] = -1;
    randomized_params["cv"] = stratified_kfold(py::arg("n_splits") = 3, py::arg("shuffle") = true,
                                               py::arg("random_state") = kRandomState);
    randomized_params["verbose"] = 0;
    randomized_params["random_state"] = kRandomState;
    randomized_params["return_train_score"] = true;
    randomized_params["callback"] = callback;
    randomized_params["progress_bar"] = progress_bar;
    randomized_params["model_stage"] = "CREATE_OPTIMIZED_DRIFT_MODEL";
    return randomized_params;
}

// The parameters of the model trained without a search; a larger table
// learns faster.
py::dict initial_parameters(const py::object &ddm_train) {
    py::tuple shape = ddm_train.attr("shape");
    double cells = shape[0].cast<double>() * shape[1].cast<double>();
    py::dict initial_parameters;
    initial_parameters["random_state"] = kRandomState;
    initial_parameters["learning_rate"] = cells < 1000000.0 ? 0.05 : 0.1;
    initial_parameters["n_estimators"] = 1500;
    initial_parameters["verbose"] = 0;
    initial_parameters["n_iter_no_change"] = 5;
    initial_parameters["min_samples_split"] = 0.005;
    initial_parameters["min_samples_leaf"] = 0.0005;
    initial_parameters["max_leaf_nodes"] = 10;
    return initial_parameters;
}

// The accuracy of the monitored model on the test part. Texts compare
// without regard to letter case, by their text form.
py::object client_accuracy(const py::object &test_y_df, const py::object &test_predictions,
                           bool text) {
    py::handle accuracy_score = zh::imports().sklearn_metrics.accuracy_score();
    if (!text) return accuracy_score(test_y_df, test_predictions);
    std::vector<uint8_t> same = lowered_text_equal(test_y_df.attr("to_numpy")(), test_predictions, "the label", "the prediction");
    size_t hits = std::count(same.begin(), same.end(), uint8_t{1});
    return zh::imports().numpy.float64()(static_cast<double>(hits) /
                                         static_cast<double>(same.size()));
}

// A feature the classifier takes as numbers cannot hold dates, durations,
// what is no number (intervals, complex numbers, ...) or infinite numbers: the fit would refuse them only after the training part
// was scored. Refused naming the column and the fix (the rows with a
// missing value are dropped before the fit, so NaN is the fix for inf).
void require_numeric_feature(const py::handle &feature, const py::object &column) {
    const zh::ColumnDtype read = zh::column_dtype(column);
    if (read.dates() || read.held == zh::Held::Durations)
        zh::refuse_column(PyExc_TypeError, "feature", feature, column,
                          std::string("holds ") + zh::held_words(read.held) +
                              ", which the drift detection model cannot learn from",
                          "convert it to numbers (for instance the seconds or days since a "
                          "reference date), or leave it out of feature_columns");
    zh::require_number_values(PyExc_TypeError, "feature", "input_df", feature, column,
                              "the drift detection model learns from the numbers of a feature "
                              "that categorical_columns does not list");
    if (!read.numbers()) return;
    py::array_t<double, py::array::forcecast> values(
        zh::as_numbers(column, false).attr("to_numpy")());
    if (values.ndim() != 1) return;
    auto view = values.unchecked<1>();
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        if (!std::isinf(view(i))) continue;
        const std::string name = zh::message_repr(feature);
        zh::refuse_column(PyExc_ValueError, "feature", feature, column,
                          std::string("holds ") + (view(i) > 0 ? "inf" : "-inf") +
                              " at position " + std::to_string(i) +
                              ", which the drift detection model cannot learn from",
                          "replace the infinite values with numbers, or with missing values "
                          "(rows with a missing value are left out of training): input_df[" +
                              name + "] = input_df[" + name +
                              "].replace([numpy.inf, -numpy.inf], numpy.nan)");
    }
}

// A categorical feature is coded from its sorted values: one value a row,
// and values of one kind (numbers and texts mixed cannot be sorted), refused
// naming the column and the cast.
void require_codable_feature(const py::handle &feature, const py::object &column) {
    require_one_value_a_row("categorical feature", feature, column, "category");
    if (zh::column_dtype(column).held != zh::Held::Mixed) return;
    const std::string example = zh::mixed_example(column);
    zh::refuse_column(PyExc_TypeError, "categorical feature", feature, column,
                      "holds " + zh::held_description(column) +
                          (example.empty() ? "" : " (" + example + ")") +
                          ", which the drift detection model cannot sort into category codes",
                      "make them all texts first: " +
                          zh::cast_hint("input_df", feature, column, zh::CastTo::Text));
}

// The door of training, checked before the scoring function first runs: a
// pandas frame holding the label and feature columns, each feature and
// categorical column listed once, whose features of text are all listed as
// categorical and whose other features hold no dates (the model takes
// numbers for them).
void require_training_frame(const py::object &self, const py::object &input_df) {
    zh::require_data_frame(input_df, "input_df");
    py::object feature_columns = self.attr("feature_columns");
    // A column listed twice would reach the scoring function twice (a frame
    // of more columns than the monitored model takes), and a categorical
    // column would be coded twice. Names that cannot be set members are left
    // to the frame's own lookup.
    zh::require_each_column_once(feature_columns, "feature_columns");
    zh::require_each_column_once(self.attr("categorical_columns"), "categorical_columns");
    py::list wanted;
    wanted.append(self.attr("label_column"));
    for (py::handle c : feature_columns) wanted.append(c);
    zh::require_names(wanted, input_df.attr("columns"), "the drift model's label and features",
                      "input_df");
    zh::require_single_columns(input_df, "input_df", wanted, "the drift model");
    if (py::len(input_df) == 0)
        raise_drift(std::string(kNoRowsLeft) +
                    " input_df has no rows: the drift detection model is trained from the "
                    "labelled training rows, so pass a frame that holds them");
    py::object label_column = self.attr("label_column");
    require_one_value_a_row("label", label_column, input_df[label_column], "class");
    py::object categorical_columns = self.attr("categorical_columns");
    for (py::handle feature : feature_columns) {
        py::object column = input_df[feature];
        if (!py::getattr(column, "ndim", py::int_(1)).equal(py::int_(1))) continue;  // a repeated name
        zh::require_one_value_a_row(column, column.attr("dtype"));
        if (zh::contains(categorical_columns, feature)) {
            require_codable_feature(feature, column);
            continue;
        }
        zh::ColumnView view(column);
        py::ssize_t i = zh::first_text(view);
        if (i < 0) {
            require_numeric_feature(feature, column);
            continue;
        }
        py::object value = py::reinterpret_borrow<py::object>(view.object_at(i));
        zh::raise(PyExc_ValueError,
                  "feature column " + zh::message_repr(feature) + " holds text (" +
                      zh::message_repr(value) + " at position " + std::to_string(i) +
                      ") but is not among categorical_columns: list it there, or convert it "
                      "to numbers");
    }
}

// A label among the features is taken, but the model then learns whether a
// prediction is correct from the label itself: its predicted accuracy
// repeats the real one, and payloads to predict must carry the label.
void warn_label_among_features(const py::object &label_column, const py::object &feature_columns) {
    if (!zh::contains(feature_columns, label_column)) return;
    zh::warn("The label column {} is also listed among feature_columns: the drift "
             "detection model learns from the label itself whether a prediction is "
             "correct, so its predicted accuracy only repeats the monitored model's "
             "accuracy on the training data and tells nothing of new rows, which come "
             "without a label. Leave {} out of feature_columns.",
             zh::message_repr(label_column), zh::message_repr(label_column));
}

// Accuracies measured on few held-out rows are taken, and said to be unsure.
void warn_few_held_out_rows(const py::object &self, py::ssize_t held_out, py::ssize_t rows) {
    if (held_out >= kFewHeldOutRows) return;
    zh::warn("The drift detection model's accuracies rest on only {} held-out rows (a "
             "fifth of its {} training rows): base_client_accuracy {} and "
             "base_predicted_accuracy {} may be far from what they are on new rows, and "
             "so may the quality check that compares them. Train with {} rows or more, "
             "so that {} or more are held out.",
             held_out, rows, self.attr("base_client_accuracy"),
             self.attr("base_predicted_accuracy"), rows_for_held_out(kFewHeldOutRows),
             kFewHeldOutRows);
}

// The progress_bar that generate has checked, while it runs on this thread:
// the scoring passes and the search that it hands that very object on to
// take the truth found then; any other value is checked where it is read.
struct CheckedFlag {
    // The object's identity only: generate holds a reference while it runs.
    std::uintptr_t identity = 0;
    bool truth = false;
};

std::uintptr_t identity_of(const py::handle &value) {
    return reinterpret_cast<std::uintptr_t>(value.ptr());
}
thread_local CheckedFlag checked_progress;

struct ProgressChecked {
    CheckedFlag before = checked_progress;
    ProgressChecked(const py::handle &value, bool truth) {
        checked_progress = {identity_of(value), truth};
    }
    ~ProgressChecked() { checked_progress = before; }
    ProgressChecked(const ProgressChecked &) = delete;
    ProgressChecked &operator=(const ProgressChecked &) = delete;
};

}  // namespace

bool progress_truth(const py::handle &progress_bar) {
    if (checked_progress.identity != 0 && identity_of(progress_bar) == checked_progress.identity)
        return checked_progress.truth;
    return zh::flag_truth(progress_bar, "progress_bar");
}

namespace {

void generate(py::object self, py::object score, py::object input_df, py::object optimise,
              py::object callback, py::object progress_bar, py::object batch_size) {
    // Both flags are checked once, before anything else: a text is refused.
    const bool search = zh::flag_truth(optimise, "optimise");
    ProgressChecked checked(progress_bar, zh::flag_truth(progress_bar, "progress_bar"));
    py::handle classifier_cls = zh::imports().sklearn_ensemble.GradientBoostingClassifier();
    py::handle search_cls = zh::own("CustomRandomSearch");

    if (!truthy(score))
        raise_plain("The score function is invalid. Please send a valid function in input.");
    zh::require_callable(score, "score", kScoreForm);
    checked_batch_size(batch_size);
    require_training_frame(self, input_df);
    auto report = [&](const char *stage) {
        if (truthy(callback)) callback(stage);
    };

    py::object label_column = self.attr("label_column");
    py::object feature_columns = self.attr("feature_columns");
    py::object categorical_columns = self.attr("categorical_columns");
    warn_label_among_features(label_column, feature_columns);

    TrainingRows rows = training_rows(self, input_df, label_column, feature_columns);
    learn_category_codes(self, categorical_columns, rows.features);
    SplitRows split = split_rows(label_column, rows);

    report("SCORE_SPLIT_TRN_DATA");
    py::tuple train_scores =
        self.attr("_split_and_score")(score, split.train_df, batch_size, progress_bar);
    py::object train_probabilities = train_scores[0], train_predictions = train_scores[1];
    self.attr("predicted_labels") =
        self.attr("_get_predicted_labels")(train_probabilities, train_predictions);
    encode_categoricals(self, split.train_df);
    py::object ddm_train = with_probabilities(self, split.train_df, train_probabilities);
    self.attr("ddm_features") = py::list(ddm_train.attr("columns"));

    // Texts compare without regard to letter case, by their text form, as the
    // check of the predictions compares them.
    const bool text = labels_are_text(rows.training_labels);
    py::object ddm_train_y = drift_target(train_predictions, split.train_y_df, text);
    py::tuple balanced = self.attr("_balance_data")(ddm_train, ddm_train_y);
    ddm_train = balanced[0];
    ddm_train_y = balanced[1];

    if (search) {
        py::dict model_params;
        model_params["random_state"] = kRandomState;
        model_params["verbose"] = 0;
        py::dict randomized_params = search_parameters(callback, progress_bar);
        py::object classifier = classifier_cls(**model_params);
        py::object clf = search_cls(classifier, search_space(), **randomized_params);
        clf.attr("fit")(ddm_train, ddm_train_y);
        self.attr("dd_model") = clf.attr("best_estimator_");
    } else {
        py::dict parameters = initial_parameters(ddm_train);
        report("CREATE_DRIFT_MODEL");
        self.attr("dd_model") = classifier_cls(**parameters);
        self.attr("dd_model").attr("fit")(ddm_train, ddm_train_y);
    }

    report("SCORE_SPLIT_TEST_DATA");
    py::tuple test_scores =
        self.attr("_split_and_score")(score, split.test_df, batch_size, progress_bar);
    py::object test_probabilities = test_scores[0], test_predictions = test_scores[1];
    self.attr("base_client_accuracy") = client_accuracy(split.test_y_df, test_predictions, text);

    py::object ddm_test = with_probabilities(self, split.test_df, test_probabilities);
    encode_categoricals(self, ddm_test);
    py::object ddm_test_predictions = self.attr("dd_model").attr("predict")(ddm_test);
    self.attr("base_predicted_accuracy") =
        ddm_test_predictions.attr("sum")().attr("__truediv__")(py::len(ddm_test_predictions));
    warn_few_held_out_rows(self, py::len(ddm_test), py::len(rows.labels));
}

// ---------------------------------------------------------------------------
// Prediction
// ---------------------------------------------------------------------------

// Class probabilities and predicted classes of `model` for `rows`. For the
// gradient-boosting classifier with the deviance loss, the predicted class is
// by definition the class of the largest probability, so one pass through the
// trees gives both.
std::pair<py::object, py::object> classify(py::object model, py::object rows) {
    py::handle classifier_cls = zh::imports().sklearn_ensemble.GradientBoostingClassifier();
    py::handle argmax = zh::imports().numpy.argmax();
    // Releases without these losses predict through the classifier.
    py::handle binomial = zh::imports().sklearn_gb_losses.BinomialDeviance.if_present();
    py::handle multinomial = zh::imports().sklearn_gb_losses.MultinomialDeviance.if_present();
    bool one_pass = false;
    if (Py_TYPE(model.ptr()) == reinterpret_cast<PyTypeObject *>(classifier_cls.ptr()) &&
        py::hasattr(model, "loss_") && binomial && multinomial)
        one_pass = zh::is_instance(model.attr("loss_"), py::make_tuple(binomial, multinomial));
    py::object probabilities = model.attr("predict_proba")(rows);
    if (!one_pass) return {probabilities, model.attr("predict")(rows)};
    py::object predicted = model.attr("classes_").attr("take")(argmax(probabilities, py::arg("axis") = 1),
                                                                py::arg("axis") = 0);
    return {probabilities, predicted};
}

char kind_of(const py::handle &array) {
    return array.attr("dtype").attr("kind").cast<std::string>()[0];
}

// The rows of `frame` without a missing value in `columns`, renumbered from 0
// (dropna with that subset, then a new 0-based index). Numeric columns are
// tested natively and text columns by a scan that stops at the first value
// that is not a text; other columns go through pandas' own test.
py::object rows_with_values(py::object frame, py::object columns) {
    py::handle isna = zh::imports().pandas.isna();
    py::handle isnan = zh::imports().numpy.isnan();
    py::handle range_index = zh::imports().pandas.RangeIndex();
    py::handle get_option = zh::imports().pandas.get_option();
    py::object present = frame.attr("columns");
    // (With infinities counted as missing, pandas' own test decides.)
    bool plain = truthy(present.attr("is_unique")) && !truthy(get_option("mode.use_inf_as_na"));
    for (py::handle c : columns) plain = plain && truthy(present.attr("__contains__")(c));
    if (!plain)  // the library's own errors and rules
        return frame.attr("dropna")(py::arg("subset") = columns).attr("reset_index")(py::arg("drop") = true);

    const py::ssize_t n = py::len(frame);
    std::vector<uint8_t> missing(static_cast<size_t>(n), 0);
    bool any = false;
    auto add = [&](py::object flags) {
        py::array_t<bool, py::array::c_style | py::array::forcecast> f(flags);
        if (f.ndim() != 1 || f.size() != n)
            zh::raise(PyExc_ValueError, "A missing-value test gave " + std::to_string(f.size()) +
                                            " flags for " + std::to_string(n) + " rows.");
        const bool *p = f.data();
        for (py::ssize_t i = 0; i < n; ++i)
            if (p[i]) missing[i] = 1, any = true;
    };
    for (py::handle c : columns) {
        py::object column = frame[c];
        py::object values = column.attr("to_numpy")();
        char kind = kind_of(values);
        if (kind == 'i' || kind == 'u' || kind == 'b') continue;
        if (kind == 'f') {
            add(isnan(values));
            continue;
        }
        if (kind == 'O') {
            py::array objects = py::reinterpret_borrow<py::array>(
                zh::imports().numpy().attr("ascontiguousarray")(values));
            auto *const *items = static_cast<PyObject *const *>(objects.data());
            bool texts = objects.ndim() == 1 && objects.size() == n;
            for (py::ssize_t i = 0; i < n && texts; ++i) texts = PyUnicode_CheckExact(items[i]);
            if (texts) continue;  // a text is never missing
        }
        add(isna(column).attr("to_numpy")());
    }
    py::object cleaned;
    if (!any) {
        cleaned = frame.attr("copy")(py::arg("deep") = false);
    } else {
        py::array_t<int64_t> keep(n - std::count(missing.begin(), missing.end(), uint8_t{1}));
        int64_t *k = keep.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i)
            if (!missing[i]) *k++ = i;
        cleaned = frame.attr("take")(keep);
    }
    cleaned.attr("index") = range_index(py::len(cleaned));
    return cleaned;
}

// The classifier's input frame. When every column is numeric it is built
// directly as the float32 matrix the classifier converts its input to, with
// the values that conversion gives (each column through float64 to float32).
py::object classifier_rows(py::object names, const std::vector<py::object> &columns, py::ssize_t rows) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::handle empty = zh::imports().numpy.empty();
    py::handle asarray = zh::imports().numpy.asarray();
    std::vector<py::object> arrays;
    bool numeric = true;
    for (auto &column : columns) {
        arrays.push_back(asarray(column));
        char kind = kind_of(arrays.back());
        numeric = numeric && (kind == 'i' || kind == 'u' || kind == 'f');
    }
    py::list labels(names);
    if (py::len(labels) != columns.size())
        zh::raise(PyExc_ValueError, "The model's ddm_features changed while its columns were read.");
    if (!numeric) {
        py::dict inputs;
        for (size_t j = 0; j < columns.size(); ++j) inputs[labels[j]] = columns[j];
        return data_frame(inputs);
    }
    py::object matrix = empty(py::make_tuple(rows, static_cast<py::ssize_t>(arrays.size())),
                              py::arg("dtype") = "float32");
    for (size_t j = 0; j < arrays.size(); ++j) {
        py::object values = arrays[j];
        if (kind_of(values) != 'f') values = values.attr("astype")("float64");
        matrix[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))] = values;
    }
    return data_frame(matrix, py::arg("columns") = labels, py::arg("copy") = false);
}

py::object predict(py::object self, py::object input_df, py::object probability_column_name) {
    py::handle concat = zh::imports().pandas.concat();
    // The door: a frame holding the features and the probability column.
    zh::require_data_frame(input_df, "input_df");
    // A list of its own: the model's feature list is only read.
    py::list wanted;
    for (py::handle c : self.attr("feature_columns")) wanted.append(c);
    wanted.append(probability_column_name);
    zh::require_names(wanted, input_df.attr("columns"),
                      "the drift model's features and probability_column_name", "input_df");
    zh::require_single_columns(input_df, "input_df", wanted, "the drift model");
    // Each feature's row is one value: a category, or a number.
    py::object categorical_columns = self.attr("categorical_columns");
    for (py::handle feature : self.attr("feature_columns")) {
        const bool categorical = zh::contains(categorical_columns, feature);
        require_one_value_a_row(categorical ? "categorical feature" : "feature", feature,
                                input_df[feature], categorical ? "category" : "number");
    }
    py::object cleaned = rows_with_values(input_df, self.attr("feature_columns"));
    if (py::len(cleaned) == 0)
        zh::raise(PyExc_ValueError,
                  py::len(input_df) == 0
                      ? std::string("input_df has no rows: there is nothing to predict")
                      : "every row of input_df misses a value in a feature column, and such rows "
                        "are left out: there is nothing to predict");

    // The encoded categorical columns, then the probability features.
    py::object categorical_map = self.attr("categorical_map");
    py::dict encoded;
    for (py::handle feature : self.attr("categorical_columns"))
        encoded[feature] = feature_codes(feature, cleaned[feature], categorical_map[feature]);
    py::object stacked = stack_vectors(
        encoded.contains(probability_column_name) ? encoded[probability_column_name]
                                                  : cleaned[probability_column_name]);
    py::object probability_df = self.attr("_get_probability_dataframe")(stacked);

    // The columns of ddm_features from the encoded rows followed by the
    // probability features.
    py::object probability_names = probability_df.attr("columns");
    py::object names = self.attr("ddm_features");
    std::vector<py::object> columns;
    for (py::handle name : names) {
        if (encoded.contains(name)) columns.push_back(encoded[name]);
        else if (truthy(probability_names.attr("__contains__")(name))) columns.push_back(probability_df[name]);
        else columns.push_back(cleaned[name]);
    }
    py::object rows = classifier_rows(names, columns, py::len(cleaned));

    py::object output = concat(py::make_tuple(cleaned, probability_df), py::arg("axis") = 1);
    auto [probabilities, predicted] = classify(self.attr("dd_model"), rows);
    output.attr("__setitem__")("prediction", predicted);
    output.attr("__setitem__")("prediction_confidence",
                               probabilities.attr("max")(py::arg("axis") = 1));
    return output;
}

}  // namespace
}  // namespace calvesta

namespace py = pybind11;
using namespace calvesta;

PYBIND11_MODULE(calvesta, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::ImportCache &i = zh::imports();
    for (zh::ImportCacheItem *module : std::initializer_list<zh::ImportCacheItem *>{
             &i.io, &i.json, &i.os, &i.pickle, &i.sys, &i.tarfile, &i.time, &i.uuid, &i.enum_,
             &i.numpy, &i.pandas, &i.sklearn, &i.warnings})
        (*module)();
    // Deprecation warnings are silenced process-wide, before scikit-learn's
    // sub-packages (which warn while they are imported) are loaded.
    i.warnings().attr("filterwarnings")("ignore",
                                        py::arg("category") = py::handle(PyExc_DeprecationWarning));
    for (zh::ImportCacheItem *module : std::initializer_list<zh::ImportCacheItem *>{
             &i.sklearn_ensemble, &i.sklearn_metrics, &i.sklearn_model_selection,
             &i.sklearn_preprocessing, &i.tqdm})
        (*module)();
    py::list shared_categorical_default;  // one list shared by every default call
    zh::ClassBuilder model(m, kModelClass, py::tuple(), docs::kModel);
    model.attr("RANDOM_STATE", py::int_(kRandomState));
    zh::imports().numpy().attr("random").attr("seed")(kRandomState);
    model.def("__init__", &init, py::arg("self"), py::arg("label_column"),
              py::arg("feature_columns"), py::arg("categorical_columns") = shared_categorical_default);
    model.def("generate", &generate, py::arg("self"), py::arg("score"), py::arg("input_df"),
              py::arg("optimise") = true, py::arg("callback") = py::none(),
              py::arg("progress_bar") = true, py::arg("batch_size") = 5000, docs::kGenerate);
    model.def("_split_and_score", &split_and_score, py::arg("self"), py::arg("score"),
              py::arg("input_df"), py::arg("batch_size"), py::arg("progress_bar"));
    model.def("_validate_score_probabilities", &validate_score_probabilities, py::arg("self"),
              py::arg("probabilities"), py::arg("expected_rows"));
    model.def("_validate_score_predictions", &validate_score_predictions, py::arg("self"),
              py::arg("predictions"), py::arg("expected_rows"));
    model.def("_get_predicted_labels", &get_predicted_labels, py::arg("self"),
              py::arg("probabilities"), py::arg("predictions"));
    model.def("_get_probability_dataframe", &get_probability_dataframe, py::arg("self"),
              py::arg("probabilities"));
    model.def("_predict", &predict, py::arg("self"), py::arg("input_df"),
              py::arg("probability_column_name"));
    model.def("_balance_data", &balance_data, py::arg("self"), py::arg("train"),
              py::arg("train_y"));
    model.def_static("create_model_tar", &create_model_tar, py::arg("calvesta"),
                     py::arg("constraints") = py::none(), py::arg("ddm_properties") = py::none(),
                     py::arg("path_prefix") = ".", py::arg("file_name") = "calvesta.tar.gz",
                     docs::kCreateModelTar);
    model.finish();

    zh::keep_own("CustomRandomSearch", make_custom_random_search(m));

    py::list stages;
    for (const char *name : {"READ_TRN_DATA", "SCORE_SPLIT_TRN_DATA", "SCORE_SPLIT_TEST_DATA",
                             "CREATE_DRIFT_MODEL", "CREATE_OPTIMIZED_DRIFT_MODEL",
                             "STORE_DRIFT_MODEL", "DRIFT_MODEL_COMPLETE",
                             "DRIFT_MODEL_TRAINING_FAILED", "POORLY_TRAINED_DRIFT_MODEL"})
        stages.append(py::make_tuple(name, name));
    py::object stage_enum = zh::imports().enum_.Enum()(
        "DriftModelStage", stages, py::arg("module") = m.attr("__name__"),
        py::arg("qualname") = "DriftModelStage");
    stage_enum.attr("__doc__") = docs::kStage;
    m.attr("DriftModelStage") = stage_enum;

    zh::ClassBuilder error(m, "DriftException", py::make_tuple(py::handle(PyExc_Exception)),
                           docs::kException);
    zh::keep_own("DriftException", error.finish());
}
