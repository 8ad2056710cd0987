// DriftTrainer: the notebook entry point of drift training.  It validates the
// training frame and the drift input dictionary, has the online constraint
// manager learn the data constraints, trains the drift detection model under a
// quality gate and has the drift archive written.
//
// The trainer's collaborators (DataConstraintMgr, DriftDetectionModel) are
// module attributes looked up at every call, as module globals are, so callers
// and tests may replace them on the module.
#include "nettlebry_docs.hpp"

#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/frames.hpp"
#include "values/dtypes.hpp"
#include "values/values.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kClass = "DriftTrainer";
// An argument of the wrong kind: a TypeError, and the AttributeError that a
// drift input without `get` or a frame without `columns` has always raised.
constexpr const char *kArgumentError = "DriftTrainerArgumentError";

constexpr const char *kDdmMessage =
    "The trained drift detection model did not meet quality standards . Drop in accuracy "
    "cannot be detected.";
// The drift detection model's refusal of training data without a row.
constexpr const char *kNoRowsLeft =
    "There are no rows left in the training data after dropping missing values. "
    " Please fix the missing values in the training data. ";
constexpr const char *kDeprecated =
    "Call to deprecated method. This method will be removed in the next release.";

// Supported problem types, in the order the messages list them.
py::list model_drift_supported_problem_types() {
    py::list l;
    l.append("binary");
    l.append("multiclass");
    return l;
}
py::list data_drift_supported_problem_types() {
    py::list l;
    l.append("binary");
    l.append("multiclass");
    l.append("regression");
    return l;
}

using zh::contains;
using zh::truthy;

bool is_exact_list(const py::handle &value) { return Py_IS_TYPE(value.ptr(), &PyList_Type); }

[[noreturn]] void fail(const std::string &message) { zh::raise(PyExc_Exception, message); }

// list(set(names) - set(known)): the names missing from `known`, in set order.
// Names that cannot be set members are refused naming the input entry.
py::list set_difference(const py::handle &names, const py::handle &known, const char *entry) {
    PyObject *own = PySet_New(names.ptr());
    if (!own) {
        zh::clear_expected(PyExc_TypeError);
        zh::raise(PyExc_TypeError, zh::column_list_rule(std::string("'") + entry + "'") +
                                       "; a list, dict or other unhashable value is no column name");
    }
    py::object a = zh::steal(own);
    py::object b = zh::steal(PySet_New(known.ptr()));
    return py::list(zh::steal(PyNumber_Subtract(a.ptr(), b.ptr())));
}

void warn(PyObject *category, const char *message) {
    zh::check(PyErr_WarnEx(category, message, 1));  // a warning turned into an error raises
}

// ---------------------------------------------------------------------------
// Setup
// ---------------------------------------------------------------------------

// The kinds of the two arguments, checked before their contents: a pandas
// frame (a Spark frame is named as such) and a dictionary of the drift input.
void require_trainer_arguments(const py::object &training_data_frame,
                               const py::object &drift_detection_input) {
    zh::require_data_frame(training_data_frame, "training_dataframe", zh::own(kArgumentError).ptr());
    if (PyDict_Check(drift_detection_input.ptr()) || py::hasattr(drift_detection_input, "get"))
        return;
    zh::raise(zh::own(kArgumentError),
              "drift_detection_input must be a dictionary (problem_type, label_column, "
              "feature_columns, categorical_columns); got " +
                  zh::type_name(drift_detection_input));
}

// " 'incme' (did you mean 'income'?)" for each of the first few names of
// `missing` with a close column, after "; ": the validation's messages stay
// as they are otherwise. Only the first few are looked up, so that a frame of
// many columns refuses many wrong names at once as cheaply as one.
std::string close_names(const py::handle &missing, const py::handle &columns) {
    constexpr int kHinted = 5;
    std::string hints;
    int looked_up = 0;
    for (py::handle name : missing) {
        if (looked_up++ == kHinted) break;
        std::string hint = zh::close_name_hint(name, columns);
        if (hint.empty()) continue;
        hints += (hints.empty() ? "; " : ", ") + zh::message_repr(name) + hint;
    }
    return hints;
}

// The distinct labels of a label column, in order of first appearance,
// missing ones left out; values that Python finds equal are one class.
py::list label_classes(const py::object &labels) {
    zh::ColumnView view(labels);
    zh::ValueIndex classes;
    py::list found;
    for (py::ssize_t i = 0, n = view.size(); i < n; ++i) {
        int32_t before = classes.size();
        bool fits = true;
        switch (view.kind()) {
        case zh::ColumnView::Float:
            classes.add_real(view.number_at(i));  // NaN is missing and never added
            break;
        case zh::ColumnView::Object: {
            py::object value = view.python_at(i);
            if (!zh::is_null_object(value.ptr())) classes.add(value);
            break;
        }
        default: {
            int64_t value = view.int_at(i, fits);
            if (fits) classes.add_integer(value);
            else classes.add(view.python_at(i));
        }
        }
        if (classes.size() > before) found.append(view.python_at(i));
    }
    return found;
}

// A binary problem type names a model of two classes: a label of more (a
// multiclass or a continuous label) is trained all the same, as for
// "multiclass", and the caller told before anything is scored, naming the
// classes found. Construction takes it: it checks the drift input's entries
// only.
void warn_binary_label(const py::object &self, const py::object &frame) {
    py::object problem_type = zh::optional_attr(self, "_problem_type");
    if (!problem_type || !zh::rich_compare(problem_type, py::str("binary"), Py_EQ)) return;
    py::object label_column = self.attr("label_column");
    py::object labels = frame[label_column];
    // A row of several values is no class (the model's refusal).
    zh::require_one_value_a_row(labels, labels.attr("dtype"));
    py::list classes;
    try {
        classes = label_classes(labels);
    } catch (py::error_already_set &e) {
        // Values that cannot be classes (unhashable ones) are the model's
        // to refuse, where the labels are read.
        if (!e.matches(PyExc_TypeError)) throw;
        return;
    }
    if (classes.size() <= 2) return;
    constexpr size_t kShown = 10;
    std::string shown;
    for (size_t k = 0; k < classes.size() && k < kShown; ++k)
        shown += (k ? ", " : "") + zh::message_repr(classes[k]);
    if (classes.size() > kShown) shown += ", ...";
    zh::warn("'problem_type' 'binary' names a model of two classes, but the label column {} "
             "holds {} classes ({}): the drift detection model is trained on them as for "
             "'multiclass'. Give the problem type 'multiclass' for a model of more classes, or "
             "'regression' for a label of continuous values (data drift only).",
             zh::message_repr(label_column), classes.size(), shown);
}

// The refusal of "feature_columns" that is no list or an empty one, with what
// was given in its place and how to write it as the list of names.
std::string feature_list_refusal(const py::object &value) {
    // The fixed sentence (its lone quote included), then what was given.
    const std::string refusal = "'feature_columns should be a non empty list; got ";
    if (value.is_none()) return refusal + "None";
    if (PyUnicode_Check(value.ptr()))
        return refusal + "the single text " + zh::message_repr(value) + ": give " +
               zh::one_text_per_column(value);
    if (is_exact_list(value)) return refusal + "an empty list: name the feature columns of the training frame";
    if (zh::is_instance(value, zh::imports().pandas.Index()))
        return refusal + "a pandas " + zh::type_name(value) + ": give its names as a list, list(index)";
    return refusal + zh::type_name(value) + ": give its names as a list, list(feature_columns)";
}

// The entries of the drift input, each in the order they are checked; the
// first wrong one is refused.
void validate_drift_input(py::object self, py::object training_data_frame,
                          py::object drift_detection_input) {
    require_trainer_arguments(training_data_frame, drift_detection_input);
    py::object get = drift_detection_input.attr("get");

    // The problem type decides which drift kinds apply; it is checked first.
    py::object problem_type = get("problem_type");
    py::list model_types = model_drift_supported_problem_types();
    py::list data_types = data_drift_supported_problem_types();
    if (contains(model_types, problem_type)) {
        self.attr("_enable_model_drift") = true;
        self.attr("_problem_type") = problem_type;
        // Only kept (the quality gate follows generate_calvesta's argument):
        // stored as given, a text with a warning.
        py::object check_for_ddm_quality = get("check_for_ddm_quality");
        zh::flag_copied(check_for_ddm_quality, "check_for_ddm_quality");
        self.attr("check_for_ddm_quality") = check_for_ddm_quality;
    }
    if (contains(data_types, problem_type)) self.attr("_enable_data_drift") = true;
    if (!truthy(self.attr("_enable_model_drift")) && !truthy(self.attr("_enable_data_drift")))
        fail(py::str("Drift detection is not supported for {}. Supported types for model drift "
                     "are: {}. Supported types for data drift are: {}")
                 .format(zh::message_str(problem_type), model_types, data_types));

    py::list columns_from_data_frame(training_data_frame.attr("columns").attr("values"));

    py::object label_column = get("label_column");
    if (!contains(columns_from_data_frame, label_column))
        fail(py::str("'label_column':{} missing in training data").format(zh::message_str(label_column))
                 .cast<std::string>() +
             zh::close_name_hint(label_column, columns_from_data_frame));

    py::object feature_columns = get("feature_columns");
    if (feature_columns.is_none() || !is_exact_list(feature_columns) ||
        py::len(feature_columns) == 0)
        fail(feature_list_refusal(feature_columns));

    py::list check_feature_column_existence =
        set_difference(feature_columns, columns_from_data_frame, "feature_columns");
    if (py::len(check_feature_column_existence) > 0)
        fail(py::str("Feature columns missing in training data.Details:{}")
                 .format(zh::message_str(check_feature_column_existence))
                 .cast<std::string>() +
             close_names(check_feature_column_existence, columns_from_data_frame));

    py::object categorical_columns = get("categorical_columns");
    if (categorical_columns.is_none()) return;
    if (!is_exact_list(categorical_columns))
        fail("'categorical_columns' should be a list of values");
    if (py::len(categorical_columns) == 0) return;

    py::list check_cat_col_existence = set_difference(categorical_columns, feature_columns, "categorical_columns");
    if (py::len(check_cat_col_existence) > 0)
        fail(py::str("'categorical_columns' should be subset of feature columns.Details:{}")
                 .format(zh::message_str(check_cat_col_existence))
                 .cast<std::string>() +
             close_names(check_cat_col_existence, feature_columns));
}

void init(py::object self, py::object training_dataframe, py::object drift_detection_input) {
    self.attr("_enable_model_drift") = false;
    self.attr("_enable_data_drift") = false;
    self.attr("_validate_drift_input")(training_dataframe, drift_detection_input);
    self.attr("training_data_frame") = training_dataframe;
    py::object get = drift_detection_input.attr("get");
    self.attr("label_column") = get("label_column");
    self.attr("feature_columns") = get("feature_columns");
    self.attr("categorical_columns") = get("categorical_columns");
    self.attr("calvesta") = py::none();
    self.attr("constraints") = py::none();
    self.attr("ddm_message") = py::none();
    self.attr("ddm_properties") = py::none();
}

// ---------------------------------------------------------------------------
// Training and archive
// ---------------------------------------------------------------------------

// The training frame as an operation reads it, checked when it runs (the
// frame is the caller's, who may change it after construction): the label and
// feature columns each under a name of its own, and rows to learn from.
// `work` says what the rows are for; an empty frame raises `empty_error`,
// its message led by `lead` (the drift detection model's own words for
// training data without a row).
void require_training_rows(const py::object &self, const char *work, PyObject *empty_error,
                           const std::string &lead = "") {
    py::object frame = self.attr("training_data_frame");
    py::list read;
    read.append(self.attr("label_column"));
    for (py::handle name : self.attr("feature_columns")) read.append(name);
    zh::require_single_columns(frame, "training_dataframe", read, "the drift trainer");
    if (py::len(frame) > 0) return;
    zh::raise(empty_error, lead + "training_dataframe has no rows: " + work +
                               " from the training rows, so build the DriftTrainer with a frame "
                               "that holds them");
}

// The manager's threshold, handed to it as given: a value that is no share
// of the rows (a number outside 0 to 1, a text, a number too large for a
// float) is likely a mistake, and told so.
void warn_unless_share(const py::object &threshold) {
    double share = PyFloat_AsDouble(threshold.ptr());
    if (zh::conversion_failed(share)) {
        zh::clear_expected(PyExc_TypeError, PyExc_OverflowError);
        share = -1.0;
    }
    if (share >= 0.0 && share <= 1.0) return;
    zh::warn("categorical_unique_threshold should be a share of the rows between 0 and 1; "
             "got {}: it is handed to the constraint manager as given",
             zh::message_repr(threshold));
}

// The arguments the trainer and the manager compare or read, checked before
// any constraint is learned: the limit a number, the threshold a share, and
// the overrides a list.
void require_learn_arguments(const py::object &two_column_learner_limit,
                             const py::object &categorical_unique_threshold,
                             const py::object &user_overrides) {
    zh::number_arg(two_column_learner_limit, "two_column_learner_limit");
    warn_unless_share(categorical_unique_threshold);
    // The entries are the manager's to read, but a text given for an entry's
    // True/False "learn" is refused first: the manager would take "False"
    // as true.
    if (user_overrides.is_none()) return;
    if (!PyList_Check(user_overrides.ptr()) && !PyTuple_Check(user_overrides.ptr()))
        zh::raise(PyExc_TypeError, "user_overrides must be a list of dictionaries {\"name\", "
                                   "\"columns\", \"learn\"}; got " + zh::type_name(user_overrides));
    py::list entries = zh::steal(PySequence_List(user_overrides.ptr()));
    for (size_t i = 0; i < entries.size(); ++i) {
        py::object entry = entries[i];
        if (!PyDict_Check(entry.ptr())) continue;
        py::object learn = zh::borrow(PyDict_GetItemWithError(entry.ptr(), py::str("learn").ptr()));
        if (learn) zh::refuse_text_flag(learn, ("user_overrides[" + std::to_string(i) + "]['learn']").c_str());
    }
}

// The training frame as the constraint manager reads it: a feature outside
// categorical_columns that holds numbers as objects or as a category is read
// as the int64 or float64 column of the same values (values/dtypes.hpp;
// floats of another width as the numbers they write, written_form),
// which the manager learns numeric constraints of, as the drift detection
// model takes it as numbers; held so, pandas' dtype tests would have the
// manager take it for a category. A new frame only where a column changes:
// the caller's frame stays as it is.
py::object frame_for_constraints(const py::object &frame, const py::object &feature_columns,
                                 const py::object &categorical_columns) {
    py::object out = frame;
    for (py::handle feature : feature_columns) {
        if (!zh::contains(frame.attr("columns"), feature)) continue;
        py::object column = zh::item(frame, feature);
        if (!py::isinstance(column, zh::imports().pandas.Series())) continue;  // a repeated name
        // Every feature through the door: a pyarrow-backed or sparse column
        // as its plain form, whose statistics pandas computes.
        py::object plain = zh::plain_form(column);
        if (!plain.is(column)) {
            if (out.is(frame)) out = frame.attr("copy")(py::arg("deep") = false);
            out.attr("__setitem__")(feature, plain);
        }
        if (!categorical_columns.is_none() && zh::contains(categorical_columns, feature))
            continue;
        const zh::ColumnDtype read = zh::column_dtype(column);
        // pyarrow-backed numbers too: pandas' dtype tests do not take them
        // for numbers either.
        py::object dtype = column.attr("dtype");
        if (read.held != zh::Held::HeldNumbers && !(read.numbers() && zh::is_arrow_dtype(dtype)))
            continue;
        if (out.is(frame)) out = frame.attr("copy")(py::arg("deep") = false);
        out.attr("__setitem__")(feature, zh::as_numbers(zh::written_form(column), true));
    }
    return out;
}

void learn_constraints(py::object self, py::object progress_bar,
                       py::object two_column_learner_limit, py::object categorical_unique_threshold,
                       py::object debug, py::object user_overrides) {
    // progress_bar and debug go to the manager unchanged, but a text is
    // refused first: the manager would take "no" as true.
    zh::flag_truth(progress_bar, "progress_bar");
    zh::flag_truth(debug, "debug");
    if (!truthy(self.attr("_enable_data_drift"))) return;
    require_learn_arguments(two_column_learner_limit, categorical_unique_threshold, user_overrides);
    require_training_rows(self, "the data constraints are learned", PyExc_ValueError);
    py::object constraints_mgr = zh::own_module().attr("DataConstraintMgr")();

    py::object feature_columns = self.attr("feature_columns");
    py::int_ feature_count(py::len(feature_columns));
    bool enable_two_col_learner = zh::rich_compare(feature_count, two_column_learner_limit, Py_LE);

    py::object frame = frame_for_constraints(self.attr("training_data_frame"), feature_columns,
                                             self.attr("categorical_columns"));
    self.attr("constraints") = constraints_mgr.attr("learn_constraints")(
        frame, feature_columns, self.attr("categorical_columns"),
        progress_bar, py::arg("enable_two_col_learner") = enable_two_col_learner,
        py::arg("categorical_unique_threshold") = categorical_unique_threshold,
        py::arg("debug") = debug, py::arg("user_overrides") = user_overrides);
}

// The failed gate's message: the fixed sentence, then the two accuracies, how
// far apart they are and the threshold they passed, so the user sees by how
// much the model missed.
std::string gate_message(const py::object &client_accuracy, const py::object &predicted_accuracy,
                     const py::object &gap, const py::object &threshold) {
    return py::str(std::string(kDdmMessage) +
                   " The monitored model's accuracy (base_client_accuracy {:.3f}) and the drift "
                   "model's predicted accuracy (base_predicted_accuracy {:.3f}) differ by {:.3f}, "
                   "more than ddm_quality_check_threshold {}.")
        .format(zh::to_float(client_accuracy), zh::to_float(predicted_accuracy),
                zh::to_float(gap), threshold)
        .cast<std::string>();
}

void generate_calvesta(py::object self, py::object score, py::object optimise,
                       py::object callback, py::object progress_bar, py::object batch_size,
                       py::object check_for_ddm_quality, py::object ddm_quality_check_threshold) {
    // Every flag is checked before anything runs. optimise and progress_bar
    // go to the model's generate unchanged, which takes them by their truth
    // value (and warns of bytes): a text is refused here already. The gate
    // reads check_for_ddm_quality's truth found now.
    zh::refuse_text_flag(optimise, "optimise");
    zh::refuse_text_flag(progress_bar, "progress_bar");
    const bool check_quality = zh::flag_truth(check_for_ddm_quality, "check_for_ddm_quality");
    if (!truthy(self.attr("_enable_model_drift"))) return;
    // Compared only once the model is trained: checked before.
    zh::number_arg(ddm_quality_check_threshold, "ddm_quality_check_threshold");
    // Data that make a drift model impossible are the model's DriftException.
    require_training_rows(self, "the drift detection model is trained",
                          zh::imports().calvesta.DriftException().ptr(), kNoRowsLeft);
    warn_binary_label(self, self.attr("training_data_frame"));

    // Training works on a copy; the caller's frame stays as it is. The model
    // becomes the trainer's only once trained: a failed training leaves the
    // trainer's model (and so the archive) as it was.
    py::object input_df = self.attr("training_data_frame").attr("copy")();
    py::object calvesta = zh::own_module().attr("DriftDetectionModel")(
        self.attr("label_column"), self.attr("feature_columns"), self.attr("categorical_columns"));
    calvesta.attr("generate")(score, input_df, optimise, callback, progress_bar, batch_size);
    self.attr("calvesta") = calvesta;

    if (!check_quality) return;

    // Quality gate: a drift model whose predicted accuracy is far from the
    // monitored model's real accuracy cannot detect a drop in accuracy.
    py::object client_accuracy = calvesta.attr("base_client_accuracy");
    py::object predicted_accuracy = calvesta.attr("base_predicted_accuracy");
    py::object gap = zh::steal(PyNumber_Absolute(
        zh::steal(PyNumber_Subtract(client_accuracy.ptr(), predicted_accuracy.ptr())).ptr()));
    if (!zh::rich_compare(gap, ddm_quality_check_threshold, Py_GT)) return;

    const std::string message =
        gate_message(client_accuracy, predicted_accuracy, gap, ddm_quality_check_threshold);
    self.attr("ddm_message") = py::str(message);
    if (truthy(self.attr("_enable_data_drift"))) {
        py::dict properties;
        properties["model_drift_enabled"] = "false";
        properties["base_model_accuracy"] = client_accuracy;
        properties["base_predicted_accuracy"] = predicted_accuracy;
        properties["message"] = self.attr("ddm_message");
        self.attr("ddm_properties") = properties;
    }
    self.attr("calvesta") = py::none();
    self.attr("_enable_model_drift") = false;
    warn(PyExc_UserWarning, message.c_str());
}

// The constraint set's JSON when there is a set, else None.
py::object constraints_json(const py::object &constraints) {
    return truthy(constraints) ? constraints.attr("to_json")() : py::none();
}

void create_archive(py::object self, py::object path_prefix, py::object file_name) {
    py::object calvesta = self.attr("calvesta");
    py::object constraints = self.attr("constraints");
    if (!truthy(calvesta) && !truthy(constraints))
        fail("Archive creation cannot proceed as drift detection model or constraints json does "
             "not exist");
    zh::own_module().attr("DriftDetectionModel")
        .attr("create_model_tar")(calvesta, constraints_json(constraints),
                                  self.attr("ddm_properties"), path_prefix, file_name);
}

void create_model_tar(py::object calvesta, py::object constraints, py::object path_prefix,
                      py::object file_name) {
    warn(PyExc_DeprecationWarning, kDeprecated);
    zh::own_module().attr("DriftDetectionModel")
        .attr("create_model_tar")(py::arg("calvesta") = calvesta,
                                  py::arg("constraints") = constraints_json(constraints),
                                  py::arg("ddm_properties") = py::none(),
                                  py::arg("path_prefix") = path_prefix,
                                  py::arg("file_name") = file_name);
}

}  // namespace

PYBIND11_MODULE(nettlebry, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    py::object argument_error = zh::make_error_class(
        "zerin_halvo_utils.drift.nettlebry.DriftTrainerArgumentError",
        {PyExc_TypeError, PyExc_AttributeError}, docs::kArgumentError);
    m.attr(kArgumentError) = argument_error;
    zh::keep_own(kArgumentError, argument_error);

    m.attr("logging") = zh::imports().logging();
    m.attr("warnings") = zh::imports().warnings();
    m.attr("DataConstraintMgr") =
        zh::imports().online_manager.DataConstraintMgr();
    m.attr("DataConstraintSet") =
        zh::imports().online_entity.DataConstraintSet();
    // Loading the drift detection model's module also ignores DeprecationWarning
    // process-wide and seeds numpy's global generator.
    m.attr("DriftDetectionModel") =
        zh::imports().calvesta.DriftDetectionModel();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kTrainer);
    c.def("__init__", &init, py::arg("self"), py::arg("training_dataframe"),
          py::arg("drift_detection_input"));
    c.def("_validate_drift_input", &validate_drift_input, py::arg("self"),
          py::arg("training_data_frame"), py::arg("drift_detection_input"));
    c.def("generate_calvesta", &generate_calvesta, py::arg("self"), py::arg("score"),
          py::arg("optimise") = true, py::arg("callback") = py::none(),
          py::arg("progress_bar") = true, py::arg("batch_size") = 5000,
          py::arg("check_for_ddm_quality") = true, py::arg("ddm_quality_check_threshold") = 0.3,
          docs::kGenerate);
    // One default list for every call of every trainer, handed on as it is.
    c.def("learn_constraints", &learn_constraints, py::arg("self"),
          py::arg("progress_bar") = true, py::arg("two_column_learner_limit") = 200,
          py::arg("categorical_unique_threshold") = 0.8, py::arg("debug") = false,
          py::arg("user_overrides") = py::list(), docs::kLearn);
    c.def("create_archive", &create_archive, py::arg("self"), py::arg("path_prefix") = ".",
          py::arg("file_name") = "calvesta.tar.gz", docs::kCreateArchive);
    c.def_static("create_model_tar", &create_model_tar, py::arg("calvesta"),
                 py::arg("constraints") = py::none(), py::arg("path_prefix") = ".",
                 py::arg("file_name") = "calvesta.tar.gz", docs::kCreateModelTar);
    c.finish();
}
