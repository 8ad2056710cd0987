// The drift detection model: a gradient-boosting classifier that predicts, row
// by row, whether the monitored model's prediction is correct, learned from
// the monitored model's own answers on its training data.
//
// This file holds the module, the model's constructor, training, target
// balancing and prediction; scoring and the output checks are in
// calvesta_scoring.cpp, the parameter search in calvesta_search.cpp and the
// archive writer in calvesta_archive.cpp.
#include "calvesta.hpp"
#include "python/class_builder.hpp"
#include "python/imports.hpp"

#include <algorithm>

namespace calvesta {

// ---------------------------------------------------------------------------
// Errors and small helpers
// ---------------------------------------------------------------------------

namespace {
PyObject *g_drift_exception = nullptr;  // kept for the whole process
}

void set_drift_exception(py::handle cls) { g_drift_exception = cls.inc_ref().ptr(); }

void raise_drift(const std::string &message) { zh::raise(g_drift_exception, message); }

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
    return py::str("{}").format(value).cast<std::string>();
}

namespace {

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void init(py::object self, py::object label_column, py::object feature_columns,
          py::object categorical_columns) {
    // Models are trained and read back with the scikit-learn releases whose
    // classifier and search behave as this module expects.
    std::string version = py::str(zh::import("sklearn").attr("__version__")).cast<std::string>();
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
    static py::handle concat = zh::kept("pandas", "concat");
    static py::handle series = zh::kept("pandas", "Series");
    static py::handle count_nonzero = zh::kept("numpy", "count_nonzero");
    static py::handle full = zh::kept("numpy", "full");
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
    static py::handle unique = zh::kept("numpy", "unique");
    static py::handle empty = zh::kept("numpy", "empty");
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
        frame.attr("__setitem__")(feature, encode_column(frame[feature], categorical_map[feature]));
}

// The drift target: 1 where the monitored model's prediction equals the label.
py::object drift_target(py::object predictions, py::object labels, bool text) {
    static py::handle series = zh::kept("pandas", "Series");
    static py::handle equal = zh::kept("numpy", "equal");
    if (text) {
        std::vector<uint8_t> same = lowered_text_equal(predictions, labels.attr("to_numpy")());
        py::array_t<int64_t> target(static_cast<py::ssize_t>(same.size()));
        int64_t *out = target.mutable_data();
        for (size_t i = 0; i < same.size(); ++i) out[i] = same[i];
        return series(target);
    }
    return series(equal(predictions, labels.attr("to_numpy")()).attr("astype")("int64"));
}

py::dict search_space() {
    static py::handle linspace = zh::kept("numpy", "linspace");
    py::object range = py::module_::import("builtins").attr("range");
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

void generate(py::object self, py::object score, py::object input_df, py::object optimise,
              py::object callback, py::object progress_bar, py::object batch_size) {
    static py::handle concat = zh::kept("pandas", "concat");
    static py::handle label_encoder = zh::kept("sklearn.preprocessing", "LabelEncoder");
    static py::handle train_test_split = zh::kept("sklearn.model_selection", "train_test_split");
    static py::handle stratified_kfold = zh::kept("sklearn.model_selection", "StratifiedKFold");
    static py::handle classifier_cls = zh::kept("sklearn.ensemble", "GradientBoostingClassifier");
    static py::handle accuracy_score = zh::kept("sklearn.metrics", "accuracy_score");
    py::handle search_cls = custom_random_search();

    if (!truthy(score))
        raise_plain("The score function is invalid. Please send a valid function in input.");
    checked_batch_size(batch_size);
    auto report = [&](const char *stage) {
        if (truthy(callback)) callback(stage);
    };

    py::object label_column = self.attr("label_column");
    py::object feature_columns = self.attr("feature_columns");
    py::object categorical_columns = self.attr("categorical_columns");

    // Rows without a label cannot be judged correct or incorrect, and rows
    // with a missing feature cannot be scored: both are left out.
    py::object all_labels = sorted_distinct(input_df[label_column].attr("dropna")());
    py::list subset;
    for (py::handle c : feature_columns) subset.append(c);
    subset.append(label_column);
    py::object new_input = input_df.attr("dropna")(py::arg("subset") = subset);
    if (truthy(new_input.attr("empty")))
        raise_drift("There are no rows left in the training data after dropping missing values. "
                    " Please fix the missing values in the training data.");
    py::object train_df = new_input[feature_columns];
    py::object train_y_df = new_input[label_column];
    py::object training_labels = sorted_distinct(train_y_df);
    self.attr("training_labels") = training_labels;
    if (py::len(training_labels) != py::len(all_labels))
        raise_drift("The training labels " + text_of(all_labels) + " do not match the labels " +
                    text_of(training_labels) + " after dropping missing values from training data.");

    // Category codes from every kept row, so both parts find their values.
    py::object categorical_map = self.attr("categorical_map");
    for (py::handle feature : categorical_columns)
        categorical_map[feature] = label_encoder().attr("fit")(train_df[feature]).attr("classes_");

    // Stratified on the labels' positions among the sorted training labels:
    // the split sees the same classes in the same order as with the labels
    // themselves, without sorting every text label again.
    py::sequence parts = train_test_split(train_df, train_y_df, py::arg("test_size") = 0.2,
                                          py::arg("stratify") = encode_column(train_y_df, training_labels),
                                          py::arg("random_state") = kRandomState);
    train_df = parts[0];
    py::object test_df = parts[1];
    train_y_df = parts[2];
    py::object test_y_df = parts[3];
    for (py::object part : {train_df, test_df, train_y_df, test_y_df})
        part.attr("reset_index")(py::arg("drop") = true, py::arg("inplace") = true);

    report("SCORE_SPLIT_TRN_DATA");
    py::tuple train_scores = self.attr("_split_and_score")(score, train_df, batch_size, progress_bar);
    py::object train_probabilities = train_scores[0], train_predictions = train_scores[1];
    self.attr("predicted_labels") =
        self.attr("_get_predicted_labels")(train_probabilities, train_predictions);
    encode_categoricals(self, train_df);
    py::object ddm_train = concat(
        py::make_tuple(train_df, self.attr("_get_probability_dataframe")(train_probabilities)),
        py::arg("axis") = 1);
    self.attr("ddm_features") = py::list(ddm_train.attr("columns"));

    // Texts compare without regard to letter case, by their text form, as the
    // check of the predictions compares them.
    const bool text = labels_are_text(training_labels);
    py::object ddm_train_y = drift_target(train_predictions, train_y_df, text);
    py::tuple balanced = self.attr("_balance_data")(ddm_train, ddm_train_y);
    ddm_train = balanced[0];
    ddm_train_y = balanced[1];

    if (truthy(optimise)) {
        py::dict model_params;
        model_params["random_state"] = kRandomState;
        model_params["verbose"] = 0;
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
        py::object classifier = classifier_cls(**model_params);
        py::object clf = search_cls(classifier, search_space(), **randomized_params);
        clf.attr("fit")(ddm_train, ddm_train_y);
        self.attr("dd_model") = clf.attr("best_estimator_");
    } else {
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
        report("CREATE_DRIFT_MODEL");
        self.attr("dd_model") = classifier_cls(**initial_parameters);
        self.attr("dd_model").attr("fit")(ddm_train, ddm_train_y);
    }

    report("SCORE_SPLIT_TEST_DATA");
    py::tuple test_scores = self.attr("_split_and_score")(score, test_df, batch_size, progress_bar);
    py::object test_probabilities = test_scores[0], test_predictions = test_scores[1];
    if (text) {
        std::vector<uint8_t> same = lowered_text_equal(test_y_df.attr("to_numpy")(), test_predictions);
        size_t hits = std::count(same.begin(), same.end(), uint8_t{1});
        self.attr("base_client_accuracy") = zh::import_attr("numpy", "float64")(
            static_cast<double>(hits) / static_cast<double>(same.size()));
    } else {
        self.attr("base_client_accuracy") = accuracy_score(test_y_df, test_predictions);
    }

    py::object ddm_test = concat(
        py::make_tuple(test_df, self.attr("_get_probability_dataframe")(test_probabilities)),
        py::arg("axis") = 1);
    encode_categoricals(self, ddm_test);
    py::object ddm_test_predictions = self.attr("dd_model").attr("predict")(ddm_test);
    self.attr("base_predicted_accuracy") =
        ddm_test_predictions.attr("sum")().attr("__truediv__")(py::len(ddm_test_predictions));
}

// ---------------------------------------------------------------------------
// Prediction
// ---------------------------------------------------------------------------

// Class probabilities and predicted classes of `model` for `rows`. For the
// gradient-boosting classifier with the deviance loss, the predicted class is
// by definition the class of the largest probability, so one pass through the
// trees gives both.
std::pair<py::object, py::object> classify(py::object model, py::object rows) {
    static py::handle classifier_cls = zh::kept("sklearn.ensemble", "GradientBoostingClassifier");
    static py::handle argmax = zh::kept("numpy", "argmax");
    static py::handle deviance_losses = []() -> py::handle {
        try {
            py::module_ losses = zh::import("sklearn.ensemble._gb_losses");
            return py::make_tuple(losses.attr("BinomialDeviance"), losses.attr("MultinomialDeviance"))
                .release();
        } catch (py::error_already_set &e) {
            // Releases without these losses predict through the classifier.
            if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
            return py::tuple().release();
        }
    }();
    bool one_pass = false;
    if (Py_TYPE(model.ptr()) == reinterpret_cast<PyTypeObject *>(classifier_cls.ptr()) &&
        py::hasattr(model, "loss_") && py::len(deviance_losses) > 0)
        one_pass = zh::is_instance(model.attr("loss_"), deviance_losses);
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
    static py::handle isna = zh::kept("pandas", "isna");
    static py::handle isnan = zh::kept("numpy", "isnan");
    static py::handle range_index = zh::kept("pandas", "RangeIndex");
    static py::handle get_option = zh::kept("pandas", "get_option");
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
                zh::import_attr("numpy", "ascontiguousarray")(values));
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
    static py::handle data_frame = zh::kept("pandas", "DataFrame");
    static py::handle empty = zh::kept("numpy", "empty");
    static py::handle asarray = zh::kept("numpy", "asarray");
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
    static py::handle concat = zh::kept("pandas", "concat");
    py::object cleaned = rows_with_values(input_df, self.attr("feature_columns"));

    // The encoded categorical columns, then the probability features.
    py::object categorical_map = self.attr("categorical_map");
    py::dict encoded;
    for (py::handle feature : self.attr("categorical_columns"))
        encoded[feature] = encode_column(cleaned[feature], categorical_map[feature]);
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
    for (const char *name : {"io", "json", "os", "pickle", "sys", "tarfile", "time", "uuid",
                             "enum", "numpy", "pandas", "sklearn", "warnings"})
        zh::import(name);
    // Deprecation warnings are silenced process-wide, before scikit-learn's
    // sub-packages (which warn while they are imported) are loaded.
    zh::import("warnings").attr("filterwarnings")("ignore",
                                                  py::arg("category") = py::handle(PyExc_DeprecationWarning));
    for (const char *name : {"sklearn.ensemble", "sklearn.metrics", "sklearn.model_selection",
                             "sklearn.preprocessing", "tqdm"})
        zh::import(name);

    py::list shared_categorical_default;  // one list shared by every default call
    zh::ClassBuilder model(m, kModelClass);
    model.attr("RANDOM_STATE", py::int_(kRandomState));
    zh::import("numpy").attr("random").attr("seed")(kRandomState);
    model.def("__init__", &init, py::arg("self"), py::arg("label_column"),
              py::arg("feature_columns"), py::arg("categorical_columns") = shared_categorical_default);
    model.def("generate", &generate, py::arg("self"), py::arg("score"), py::arg("input_df"),
              py::arg("optimise") = true, py::arg("callback") = py::none(),
              py::arg("progress_bar") = true, py::arg("batch_size") = 5000);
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
                     py::arg("path_prefix") = ".", py::arg("file_name") = "calvesta.tar.gz");
    model.finish();

    set_custom_random_search(make_custom_random_search(m));

    py::list stages;
    for (const char *name : {"READ_TRN_DATA", "SCORE_SPLIT_TRN_DATA", "SCORE_SPLIT_TEST_DATA",
                             "CREATE_DRIFT_MODEL", "CREATE_OPTIMIZED_DRIFT_MODEL",
                             "STORE_DRIFT_MODEL", "DRIFT_MODEL_COMPLETE",
                             "DRIFT_MODEL_TRAINING_FAILED", "POORLY_TRAINED_DRIFT_MODEL"})
        stages.append(py::make_tuple(name, name));
    py::object stage_enum = zh::import_attr("enum", "Enum")(
        "DriftModelStage", stages, py::arg("module") = m.attr("__name__"),
        py::arg("qualname") = "DriftModelStage");
    stage_enum.attr("__doc__") =
        "Enumerated type for different stages involved in drift model creation.";
    m.attr("DriftModelStage") = stage_enum;

    zh::ClassBuilder error(m, "DriftException",
                           py::make_tuple(py::handle(PyExc_Exception)));
    set_drift_exception(error.finish());
}
