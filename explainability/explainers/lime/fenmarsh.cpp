// LIME explanations of tabular rows on scores the caller obtained beforehand.
//
// LimeTabularExplainer never calls the monitored model: it rebuilds the lime
// library's sampler from the training statistics (fixed random state 10) and
// answers the library's scoring calls with the caller's uploaded scores, the
// first entry replaced by the explained row's own prediction. For
// classification, when the negative weights of a first explanation outweigh
// the positive ones, the row is explained again with the positive-coefficients
// regressor as lime's surrogate. LimeTabularResponse turns one lime
// explanation into the row's prediction records.
//
// Row preparation (missing and unseen values, category codes) and the replay
// of the uploaded scores (array building, possible predictions, label map) run
// natively over the columns and lists; the lime runs are the library's.
#include "fenmarsh_docs.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "checks/row_guard.hpp"
#include "explain/features.hpp"
#include "explain/scores.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/frames.hpp"
#include "values/dtypes.hpp"
#include "values/values.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kExplainer = "LimeTabularExplainer";
constexpr const char *kResponse = "LimeTabularResponse";
constexpr const char *kLimeErrorCode = "VYKES1001E";

bool py_gt(PyObject *a, PyObject *b) {
    if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b))
        return PyFloat_AS_DOUBLE(a) > PyFloat_AS_DOUBLE(b);
    return zh::rich_compare(a, b, Py_GT);
}
// a == b as list.count / list.index test it: identity first, then equality.
bool same_or_equal(PyObject *a, PyObject *b) {
    if (a == b) return true;
    if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b))
        return PyFloat_AS_DOUBLE(a) == PyFloat_AS_DOUBLE(b);
    return zh::rich_compare(a, b, Py_EQ);
}

// ---------------------------------------------------------------------------
// Library and entity handles
// ---------------------------------------------------------------------------

py::handle regression() { return zh::imports().explain_constants.ProblemType.REGRESSION(); }
py::handle binary() { return zh::imports().explain_constants.ProblemType.BINARY(); }
// Identity test (the enumeration members are compared with `is`).
bool same(const py::handle &a, const py::handle &b) { return a.ptr() == b.ptr(); }
bool problem_is(const py::object &config, const py::handle &member) {
    return same(py::object(config.attr("problem_type")), member);
}
bool is_regression(const py::object &config) { return problem_is(config, regression()); }

// ---------------------------------------------------------------------------
// Python's max / list.index / list.count over one probability list
// ---------------------------------------------------------------------------

// Whether `values` is a list (of exactly that type) of Python floats only.
bool all_exact_floats(const py::handle &values) {
    if (!PyList_CheckExact(values.ptr())) return false;
    for (py::ssize_t i = 0, n = PyList_GET_SIZE(values.ptr()); i < n; ++i)
        if (!PyFloat_CheckExact(PyList_GET_ITEM(values.ptr(), i))) return false;
    return true;
}

struct MaxInfo {
    py::ssize_t index = -1;  // first position equal to the maximum
    py::ssize_t count = 0;   // positions equal to the maximum
};

// The largest element as builtins.max finds it (the first one stays unless a
// later one is greater), then its first position and how many elements equal
// it. Lists and tuples are walked natively; other sequences go through their
// own max/count/index, so they fail the same way Python code would.
MaxInfo max_of(const py::handle &probs, bool want_count) {
    MaxInfo info;
    if (PyList_Check(probs.ptr()) || PyTuple_Check(probs.ptr())) {
        // A list of our own: comparisons can run Python code, which must not
        // be able to change the items walked here. Comparing Python floats
        // runs none, so an exact list of them is walked as it is.
        py::object seq = all_exact_floats(probs)
                             ? py::reinterpret_borrow<py::object>(probs)
                             : zh::steal(PySequence_List(probs.ptr()));
        py::ssize_t n = PyList_GET_SIZE(seq.ptr());
        PyObject **items = &PyList_GET_ITEM(seq.ptr(), 0);
        if (n == 0) zh::raise(PyExc_ValueError, "max() arg is an empty sequence");
        PyObject *best = items[0];
        for (py::ssize_t i = 1; i < n; ++i)
            if (py_gt(items[i], best)) best = items[i];
        for (py::ssize_t i = 0; i < n; ++i) {
            if (!same_or_equal(items[i], best)) continue;
            if (info.index < 0) info.index = i;
            ++info.count;
            if (!want_count) break;
        }
        return info;
    }
    py::handle builtin_max = zh::imports().builtins.max();
    py::object best = builtin_max(probs);
    info.index = probs.attr("index")(best).cast<py::ssize_t>();
    if (want_count) info.count = probs.attr("count")(best).cast<py::ssize_t>();
    return info;
}

// A number numpy.array reads as the double it holds: a Python float or a
// numpy.float64 (the row's own probabilities often arrive as the latter).
bool plain_float(PyObject *value) {
    return PyFloat_CheckExact(value) ||
           Py_TYPE(value) == reinterpret_cast<PyTypeObject *>(zh::imports().numpy.float64().ptr());
}

// numpy.array(values) for a list of floats or a list of equally long lists of
// floats, built directly; anything else goes through numpy.array itself.
py::object to_array(const py::handle &values) {
    if (PyList_CheckExact(values.ptr())) {
        py::ssize_t rows = PyList_GET_SIZE(values.ptr());
        PyObject **items = &PyList_GET_ITEM(values.ptr(), 0);
        if (rows > 0 && plain_float(items[0])) {
            bool all = true;
            for (py::ssize_t i = 0; i < rows && all; ++i) all = plain_float(items[i]);
            if (all) {
                py::array_t<double> out(rows);
                double *d = out.mutable_data();
                for (py::ssize_t i = 0; i < rows; ++i) d[i] = PyFloat_AS_DOUBLE(items[i]);
                return std::move(out);
            }
        } else if (rows > 0 && PyList_CheckExact(items[0])) {
            py::ssize_t cols = PyList_GET_SIZE(items[0]);
            bool all = cols > 0;
            for (py::ssize_t i = 0; i < rows && all; ++i) {
                PyObject *row = items[i];
                all = PyList_CheckExact(row) && PyList_GET_SIZE(row) == cols;
                for (py::ssize_t j = 0; j < cols && all; ++j)
                    all = plain_float(PyList_GET_ITEM(row, j));
            }
            if (all) {
                py::array_t<double> out({rows, cols});
                double *d = out.mutable_data();
                for (py::ssize_t i = 0; i < rows; ++i) {
                    PyObject *row = items[i];
                    for (py::ssize_t j = 0; j < cols; ++j)
                        d[i * cols + j] = PyFloat_AS_DOUBLE(PyList_GET_ITEM(row, j));
                }
                return std::move(out);
            }
        }
    }
    return zh::imports().numpy().attr("array")(values);
}

// ---------------------------------------------------------------------------
// The request's inputs
// ---------------------------------------------------------------------------

// The uploaded scores are read as a mapping; a plain scoring function (the
// form the contrastive explainer takes) or anything else without `get` is
// refused.
bool has_get(const py::object &value) {
    return static_cast<bool>(zh::optional_attr(value, "get"));
}

void require_score_mapping(const py::object &response) {
    if (has_get(response)) return;
    zh::raise(PyExc_TypeError,
              "The LIME explainer reads the uploaded scores of the perturbed rows from "
              "scoring_response, which must be a mapping holding the list \"predictions\" "
              "and, for classification, the list \"probabilities\"; got " +
                  zh::type_name(response));
}

// The feature position named by a key of cat_cols_encoding_map: an integer,
// a whole float (2.0) or the text of an integer ("1"); anything else, or a
// position outside the feature columns, is refused.
py::ssize_t encoding_position(const py::handle &key, py::ssize_t n_features) {
    py::object number;
    if (PyUnicode_Check(key.ptr())) {
        PyObject *converted = PyNumber_Long(key.ptr());
        if (!converted) zh::clear_expected(PyExc_ValueError);
        number = py::reinterpret_steal<py::object>(converted);
    } else if (PyFloat_Check(key.ptr())) {
        double v = PyFloat_AS_DOUBLE(key.ptr());
        if (std::isfinite(v) && v == std::floor(v)) number = zh::steal(PyNumber_Long(key.ptr()));
    } else if (!PyBool_Check(key.ptr())) {
        PyObject *converted = PyNumber_Index(key.ptr());
        if (!converted) zh::clear_expected(PyExc_TypeError);
        number = py::reinterpret_steal<py::object>(converted);
    }
    if (number) {
        int overflow = 0;
        long long position = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        zh::check_value(position);
        if (!overflow && position >= 0 && position < n_features)
            return static_cast<py::ssize_t>(position);
    }
    py::object message = py::str(
        "cat_cols_encoding_map: the key {0} names no feature; expected a feature position "
        "from 0 to {1} (an integer or its text)").attr("format")(zh::message_repr(key), n_features - 1);
    zh::raise_text(PyExc_ValueError, message);
}

// cat_cols_encoding_map with its keys turned into feature positions, in its
// order: the category list of each encoded feature.
py::dict encoding_lists(const py::object &config) {
    py::object stats = config.attr("training_stats");
    py::object encoding_map = stats.attr("cat_cols_encoding_map");
    py::ssize_t n_features = py::len(config.attr("feature_columns"));
    py::dict lists;
    for (py::handle item : encoding_map.attr("items")()) {
        py::object key = zh::item(item, 0L), values = zh::item(item, 1L);
        py::int_ position(encoding_position(key, n_features));
        if (lists.contains(position))
            zh::raise_text(PyExc_ValueError,
                           py::str("cat_cols_encoding_map: the keys name the feature position {0} "
                                   "more than once")
                               .attr("format")(position));
        lists[position] = values;
    }
    return lists;
}

// Whether lime draws a row's perturbations around the row itself: continuous
// features left undiscretised and sampled around the instance. Categorical
// features are drawn from their training frequencies either way.
bool perturbations_follow_the_row(const py::object &config) {
    if (zh::truthy(config.attr("discretize_continuous")) ||
        !zh::truthy(config.attr("sample_around_instance")))
        return false;
    py::object categorical = config.attr("training_stats").attr("cat_col_indexes");
    py::ssize_t n_features = py::len(config.attr("feature_columns"));
    if (categorical.is_none()) return n_features > 0;
    for (py::ssize_t i = 0; i < n_features; ++i)
        if (!zh::contains(categorical, py::int_(i))) return true;
    return false;
}

constexpr const char *kOneUploadManyRows =
    "The scoring response holds the scores of one set of perturbations, but with "
    "discretize_continuous false and sample_around_instance true lime draws each row's "
    "perturbations around that row, so one upload cannot explain several rows: explain one "
    "row per request with this configuration.";

// ---------------------------------------------------------------------------
// LimeTabularExplainer: construction and validity
// ---------------------------------------------------------------------------

void explainer_init(py::object self, py::object explain_config) {
    py::handle base = zh::imports().varnholm.BaseExplainer();
    base.attr("__init__")(self, explain_config);
    self.attr("possible_predictions") = py::list();
    self.attr("label_map") = py::dict();
}

bool is_valid(py::object self) {
    py::handle input_types = zh::imports().explain_constants.InputDataType();
    py::handle explanation_types = zh::imports().explain_constants.ExplanationType();
    py::object config = self.attr("config");
    py::object structured = input_types.attr("STRUCTURED");
    if (!same(py::object(config.attr("input_data_type")), structured)) return false;
    py::object lime = explanation_types.attr("LIME");
    return zh::contains(config.attr("explanation_types"), lime);
}

// ---------------------------------------------------------------------------
// Per-row records
// ---------------------------------------------------------------------------

py::object error_record(const py::object &exc);
py::object dump_record(const py::object &lime_explanation);

// The configuration's switches that this explainer reads by their truth
// value (and hands on to lime): a text is refused before any work.
void require_switches(const py::object &config) {
    zh::flag_truth(config.attr("discretize_continuous"), "explain_config.discretize_continuous");
    zh::flag_truth(config.attr("sample_around_instance"),
                   "explain_config.sample_around_instance");
}

py::list explain_data(py::object self, py::object data_rows, py::object scoring_response,
                      py::object /*lime_explanation: part of the interface, not read*/) {
    zh::require_data_frame(data_rows, "data_rows");
    require_switches(self.attr("config"));
    if (self.attr("config").attr("training_stats").is_none())
        zh::raise(PyExc_ValueError, "explain_config.training_stats is None: the LIME explainer "
                                    "needs the statistics of the training data "
                                    "(TrainingStats.from_frame)");
    py::list result;
    self.attr("scoring_response") = scoring_response;
    // A numeric feature holding what is no number (dates, intervals, ...)
    // fails every row: each row's error record names it and the cast.
    py::object config = self.attr("config");
    py::list numeric_features;
    for (py::handle name : config.attr("feature_columns"))
        if (!zh::contains(config.attr("categorical_columns"), name)) numeric_features.append(name);
    py::object unreadable = zh::unreadable_numeric_feature(data_rows, numeric_features);
    if (!unreadable.is_none()) {
        for (py::ssize_t i = 0, n = py::len(data_rows); i < n; ++i)
            result.append(dump_record(error_record(unreadable)));
        return result;
    }
    py::object frame = self.attr(zh::mangled(kExplainer, "__prepare_data"))(
        py::arg("data_rows") = data_rows);
    py::object records = frame.attr("to_dict")(py::arg("orient") = "records");
    if (py::len(records) > 1 && perturbations_follow_the_row(self.attr("config"))) {
        // The upload can belong to one row at most, and nothing tells which:
        // no row is explained with perturbations drawn around another row.
        py::object reason = zh::steal(
            PyObject_CallOneArg(PyExc_ValueError, py::str(kOneUploadManyRows).ptr()));
        for (py::ssize_t i = 0, n = py::len(records); i < n; ++i)
            result.append(dump_record(error_record(reason)));
        return result;
    }
    const char *explain_row_name = zh::mangled(kExplainer, "__explain_row");
    for (py::handle record : records) result.append(self.attr(explain_row_name)(record));
    return result;
}

py::object dump_record(const py::object &lime_explanation) {
    py::handle schema_cls = zh::imports().explain_response.LimeExplanationSchema();
    return schema_cls().attr("dump")(lime_explanation);
}

py::object error_record(const py::object &exc) {
    py::handle explanation_type = zh::imports().explain_constants.ExplanationType();
    py::handle error_target = zh::imports().explain_response.ErrorTarget();
    py::handle error_cls = zh::imports().explain_response.Error();
    py::handle lime_explanation = zh::imports().explain_response.LimeExplanation();
    py::str text(exc);
    py::list vals;
    vals.append(text);
    py::object target = error_target("field", explanation_type.attr("LIME").attr("value"));
    py::object message =
        py::str("There was an error while computing the lime explanation. {0}").attr("format")(
            text);
    py::object error = error_cls(py::arg("code") = kLimeErrorCode, py::arg("message") = message,
                                 py::arg("target") = target, py::arg("vals") = vals);
    return lime_explanation(py::arg("error") = error);
}

py::object explain_row(py::object self, py::object data_row) {
    py::handle transaction_cls = zh::imports().transaction.Transaction();
    py::handle lime_explanation_cls = zh::imports().explain_response.LimeExplanation();
    py::object lime_explanation;
    py::object failure = zh::catch_exception([&] {
        require_score_mapping(self.attr("scoring_response"));
        py::object config = self.attr("config");
        py::object transaction = transaction_cls(config, data_row);
        py::int_ n_columns(py::len(config.attr("feature_columns")));
        py::object features_count = config.attr("features_count");
        bool less = zh::rich_compare(n_columns, features_count, Py_LT);
        // Not more features than there are columns; otherwise the configured
        // count, which has to be an integer (a float such as 5.0 is refused).
        py::object num_features =
            less ? py::object(n_columns) : zh::steal(PyNumber_Index(features_count.ptr()));
        self.attr("prediction") = transaction.attr("prediction");
        py::object response;
        if (is_regression(config)) {
            response = self.attr(zh::mangled(kExplainer, "__get_regression_explanation"))(
                py::arg("transaction") = transaction, py::arg("num_features") = num_features);
        } else {
            self.attr("probability") = transaction.attr("probabilities");
            response = self.attr(zh::mangled(kExplainer, "__get_classification_explanation"))(
                py::arg("transaction") = transaction, py::arg("num_features") = num_features);
        }
        lime_explanation =
            lime_explanation_cls(py::arg("predictions") = response.attr("predictions"));
    });
    if (failure) lime_explanation = error_record(failure);
    return dump_record(lime_explanation);
}

// ---------------------------------------------------------------------------
// Explanation modes
// ---------------------------------------------------------------------------

py::object make_response(py::object self, const py::object &lime_exp,
                         const py::object &transaction) {
    py::handle response_cls = zh::imports().fenmarsh.LimeTabularResponse();
    return response_cls(lime_exp, transaction, self.attr("config"),
                        self.attr("possible_predictions"), self.attr("label_map"));
}

// The number of entries of the uploaded list that lime's run reads, or -1
// when it is no list (refused as such by the replay).
py::ssize_t uploaded_count(const py::object &response, const char *key) {
    if (!has_get(response)) return -1;
    py::object values = response.attr("get")(key);
    return PyList_Check(values.ptr()) ? PyList_GET_SIZE(values.ptr()) : -1;
}

// A lime run of the row ended with `failure`: when the uploaded scores are
// not one per perturbation the run drew, that is what the failure says (lime
// and scikit-learn report it only as rows that do not add up).
void refuse_score_count(const py::object &self, py::error_already_set &failure) {
    py::object config = self.attr("config");
    const char *key = is_regression(config) ? "predictions" : "probabilities";
    py::ssize_t uploaded = uploaded_count(self.attr("scoring_response"), key);
    PyObject *drawn_obj = PyNumber_Index(py::object(config.attr("perturbations_count")).ptr());
    if (!drawn_obj) zh::clear_expected(PyExc_TypeError);
    py::object drawn = py::reinterpret_steal<py::object>(drawn_obj);
    if (uploaded < 0 || !drawn || zh::rich_compare(drawn, py::int_(uploaded), Py_EQ)) return;
    std::string message =
        "The scoring response holds " + std::to_string(uploaded) + " entries under \"" + key +
        "\", but the explanation draws " + zh::str_of(drawn) +
        " perturbations of the row (explain_config.perturbations_count): upload one score "
        "per perturbation, in the order lime's sampler draws them with random state 10, "
        "perturbations_count rows and these training statistics.";
    py::raise_from(failure, PyExc_ValueError, message.c_str());
    zh::raise_pending();
}

// One lime run: explain_instance of `explainer` with these arguments.
py::object run_lime(const py::object &self, const py::object &explainer, const py::dict &kwargs) {
    try {
        return explainer.attr("explain_instance")(**kwargs);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        refuse_score_count(self, e);
        throw;
    }
}

py::object lime_explainer(py::object self, const char *mode, py::object feature_selection);

py::object predict_fn(py::object self) {
    return self.attr(zh::mangled(kExplainer, "__predict_proba"));
}

py::object regression_explanation(py::object self, py::object transaction,
                                  py::object num_features) {
    py::object explainer = lime_explainer(self, "regression", py::none());
    py::object row = transaction.attr("row");
    py::object fn = predict_fn(self);
    py::dict kwargs;
    kwargs["data_row"] = row;
    kwargs["predict_fn"] = fn;
    kwargs["num_features"] = num_features;
    kwargs["num_samples"] = self.attr("config").attr("perturbations_count");
    py::object lime_exp = run_lime(self, explainer, kwargs);
    return make_response(self, lime_exp, transaction);
}

// The keyword arguments of one lime run on the transaction's row: the row,
// the replay of the uploaded scores, the row's labels, the number of features
// and of perturbations.
py::dict lime_run_arguments(const py::object &self, const py::object &transaction,
                            const py::object &num_features) {
    py::dict kwargs;
    kwargs["data_row"] = transaction.attr("row");
    kwargs["predict_fn"] = predict_fn(self);
    kwargs["labels"] = transaction.attr("get_labels")();
    kwargs["num_features"] = num_features;
    kwargs["num_samples"] = self.attr("config").attr("perturbations_count");
    return kwargs;
}

// One lime run with the positive-coefficients surrogate, wrapped in a response.
py::object surrogate_attempt(py::object self, py::object explainer, py::object transaction,
                             py::object num_features) {
    py::handle regressor_cls = zh::imports().orrinsfell.PositiveCoefficientsRegressor();
    py::dict kwargs = lime_run_arguments(self, transaction, num_features);
    kwargs["model_regressor"] = regressor_cls();
    py::object lime_exp = run_lime(self, explainer, kwargs);
    return make_response(self, lime_exp, transaction);
}

py::object classification_explanation(py::object self, py::object transaction,
                                      py::object num_features) {
    py::object explainer = lime_explainer(self, "classification", py::none());
    py::object lime_exp = run_lime(self, explainer, lime_run_arguments(self, transaction, num_features));
    py::object response = make_response(self, lime_exp, transaction);
    if (!zh::truthy(response.attr("negative_weights_dominate")())) return response;

    // Negative weights dominate: explain again with the surrogate whose
    // positive coefficients weigh at least as much as the negative ones.
    py::object second = lime_explainer(self, "classification", py::none());
    py::object retried;
    py::object failed = zh::catch_exception(
        [&] { retried = surrogate_attempt(self, second, transaction, num_features); });
    if (!failed) return retried;

    py::object selection = self.attr("config").attr("feature_selection").attr("value");
    if (!zh::rich_compare(selection, py::str("lasso_path"), Py_EQ)) return response;
    // The lasso path can fail on the surrogate's neighbourhood; a last try
    // with lime's automatic feature selection. A failure keeps the first
    // explanation.
    zh::catch_exception([&] {
        py::object third = lime_explainer(self, "classification", py::str("auto"));
        retried = surrogate_attempt(self, third, transaction, num_features);
        response = retried;
    });
    return response;
}

// ---------------------------------------------------------------------------
// The lime sampler and the replayed scores
// ---------------------------------------------------------------------------

// The keyword arguments lime's tabular explainer is built with for `mode`.
py::dict lime_build_arguments(const py::object &self, const py::object &mode,
                              const py::object &feature_selection) {
    py::object config = self.attr("config");
    py::object feature_columns = config.attr("feature_columns");
    py::ssize_t n = py::len(feature_columns);
    // The training distribution reaches lime through its statistics; the
    // training data is one row of zeros.
    py::array_t<double> training({py::ssize_t(1), n});
    std::fill(training.mutable_data(), training.mutable_data() + n, 0.0);
    py::object stats = config.attr("training_stats");
    py::dict kwargs;
    kwargs["training_data"] = training;
    kwargs["feature_names"] = zh::imports().numpy().attr("array")(feature_columns);
    kwargs["categorical_features"] = stats.attr("cat_col_indexes");
    // The category lists by feature position, which is how lime looks them
    // up to name a row's category.
    kwargs["categorical_names"] = encoding_lists(config);
    kwargs["mode"] = mode;
    kwargs["random_state"] = 10;
    kwargs["training_data_stats"] = stats.attr("get_lime_stats")();
    kwargs["discretize_continuous"] = config.attr("discretize_continuous");
    kwargs["discretizer"] = config.attr("discretizer");
    kwargs["sample_around_instance"] = config.attr("sample_around_instance");
    kwargs["kernel"] = config.attr("kernel");
    kwargs["kernel_width"] = config.attr("kernel_width");
    kwargs["feature_selection"] = zh::truthy(feature_selection)
                                      ? feature_selection
                                      : py::object(config.attr("feature_selection").attr("value"));
    return kwargs;
}

py::object get_lime_explainer(py::object self, py::object mode, py::object feature_selection) {
    py::handle lime_tabular_explainer = zh::imports().lime_tabular.LimeTabularExplainer();
    return lime_tabular_explainer(**lime_build_arguments(self, mode, feature_selection));
}

// The lime explainer of a run, through __get_lime_explainer (a subclass's
// own, where it replaces it): a new one for every run, so that each run
// starts from random state 10 and from the statistics as they are now.
py::object lime_explainer(py::object self, const char *mode, py::object feature_selection) {
    return self.attr(zh::mangled(kExplainer, "__get_lime_explainer"))(mode, feature_selection);
}

// The uploaded list under `key`: element 0 is replaced by the row's own
// value, so it has to be a list, one entry per perturbed row.
void require_score_list(const py::object &value, const char *key, const char *entry) {
    if (PyList_Check(value.ptr())) return;
    zh::raise(PyExc_TypeError, std::string("scoring_response[\"") + key +
                                   "\"] must be a list with one " + entry +
                                   " per perturbed row; got " + zh::type_name(value));
}

// Sets element 0 of an uploaded list, as `values[0] = value` does (an empty
// list raises IndexError).
void set_first(const py::object &values, const py::object &value) {
    zh::check(PyObject_SetItem(values.ptr(), py::int_(0).ptr(), value.ptr()));
}

// The uploaded scores as lime reads them: one number per perturbed row
// (regression, `ndim` 1) or one probability per class for each perturbed
// row (classification, `ndim` 2). Probability lists of different lengths
// make an array of one dimension too.
py::object require_score_shape(py::object scores, const char *key, int ndim) {
    py::object shape = scores.attr("shape");
    if (py::len(shape) == ndim) return scores;
    py::object count = py::len(shape) > 0 ? py::object(shape[py::int_(0)]) : py::object(py::int_(0));
    std::string needed = ndim == 1 ? "one number per perturbed row: shape (rows,) = (" +
                                         zh::str_of(count) + ",)"
                                   : "one probability per class for each perturbed row, every "
                                     "row as long: " +
                                         zh::class_probabilities_shape(zh::str_of(count));
    zh::raise(PyExc_ValueError, std::string("scoring_response[\"") + key +
                                    "\"] read as an array has the shape " +
                                    zh::str_of(shape) + "; the explanation needs " + needed);
}

py::object predict_proba(py::object self, py::object /*perturbed rows: not looked at*/) {
    py::object response = self.attr("scoring_response");
    require_score_mapping(response);
    py::object get = response.attr("get");
    py::object predictions = get("predictions");
    py::object probabilities = get("probabilities");
    py::object config = self.attr("config");
    if (is_regression(config)) {
        require_score_list(predictions, "predictions", "prediction");
        set_first(predictions, self.attr("prediction"));
        return require_score_shape(to_array(predictions), "predictions", 1);
    }
    require_score_list(probabilities, "probabilities", "probability list");
    set_first(probabilities, self.attr("probability"));
    py::object scores = require_score_shape(to_array(probabilities), "probabilities", 2);
    if (zh::truthy(predictions)) {
        require_score_list(predictions, "predictions", "prediction");
        set_first(predictions, self.attr("prediction"));
    } else {
        // No uploaded predictions: a row's prediction is the position of its
        // first largest probability.
        py::list positions;
        for (py::handle probs : probabilities)
            positions.append(py::int_(max_of(probs, false).index));
        predictions = positions;
    }
    self.attr(zh::mangled(kExplainer, "__set_possible_predictions"))(predictions);
    self.attr(zh::mangled(kExplainer, "__set_label_map"))(predictions, probabilities);
    return scores;
}

// numpy.unique(numpy.array(present)).tolist() for a list of Python ints and
// numpy.int64 values that all fit 64 bits (an int64 array): the distinct
// values in increasing order, as Python ints. Nothing (an empty handle) for
// any other list, left to numpy.
py::object distinct_int64(const py::list &present) {
    PyTypeObject *int64 = reinterpret_cast<PyTypeObject *>(zh::imports().numpy.int64().ptr());
    const py::ssize_t n = PyList_GET_SIZE(present.ptr());
    std::vector<int64_t> values(static_cast<size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(present.ptr(), i);
        if (!PyLong_CheckExact(item) && Py_TYPE(item) != int64) return py::object();
        int overflow = 0;
        long long v = PyLong_CheckExact(item) ? PyLong_AsLongLongAndOverflow(item, &overflow)
                                              : zh::steal(PyNumber_Index(item)).cast<long long>();
        if (overflow) return py::object();
        if (v == -1) zh::raise_if_pending();
        values[static_cast<size_t>(i)] = v;
    }
    if (n == 0) return py::object();
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    py::list out;
    for (int64_t v : values) out.append(py::int_(v));
    return std::move(out);
}

void set_possible_predictions(py::object self, py::object predictions) {
    py::list present;
    for (py::handle p : predictions)
        if (!p.is_none()) present.append(p);
    py::object distinct = distinct_int64(present);
    if (!distinct)
        distinct = zh::imports().numpy.unique()(zh::imports().numpy.array()(present)).attr("tolist")();
    self.attr("possible_predictions") = distinct;
    py::object config = self.attr("config");
    if (py::len(distinct) < 2 && problem_is(config, binary()))
        self.attr("possible_predictions") = config.attr("training_stats").attr("class_labels");
}

void set_label_map(py::object self, py::object predictions, py::object probabilities) {
    if (!zh::truthy(predictions) || py::len(probabilities) != py::len(predictions)) return;
    py::object label_map = self.attr("label_map");
    // Lists of our own, walked together: the rows and labels as iteration
    // gives them, which must pair up one to one (a frame iterates over its
    // column names, not its rows).
    py::object probs = zh::steal(PySequence_List(probabilities.ptr()));
    py::object preds = zh::steal(PySequence_List(predictions.ptr()));
    py::ssize_t n = PyList_GET_SIZE(probs.ptr());
    if (n != PyList_GET_SIZE(preds.ptr())) return;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object row = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(probs.ptr(), i));
        py::object pred = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(preds.ptr(), i));
        if (!zh::truthy(row)) continue;
        MaxInfo info = max_of(row, true);
        // A tie for the largest probability says nothing about the label.
        if (info.count == 1)
            zh::check(PyObject_SetItem(label_map.ptr(), pred.ptr(), py::int_(info.index).ptr()));
    }
}

// ---------------------------------------------------------------------------
// Row preparation
// ---------------------------------------------------------------------------

// Numeric feature: missing cells become the training maximum of the position.
void fill_numeric(py::object &frame, const py::object &name, const py::object &value) {
    // Without a training maximum there is nothing to fill in: missing cells
    // stay missing (a replace with None would instead copy neighbouring rows).
    if (value.is_none()) return;
    py::object column = frame[name];
    // Numbers of pandas' own dtypes or held as a category as the int64 or
    // float64 column of the same values (NaN where one is missing), as
    // their numpy column is filled: a category's replace would not fill a
    // missing value with a number that is no category.
    const zh::ColumnDtype read = zh::column_dtype(column);
    if (read.cast_numbers() &&
        (read.holder == zh::Holder::Category || read.holder == zh::Holder::Extension)) {
        column = zh::as_numbers(column, true);
        frame[name] = column;
    }
    zh::ColumnView view(column);
    if (view.kind() == zh::ColumnView::Int || view.kind() == zh::ColumnView::UInt ||
        view.kind() == zh::ColumnView::Bool)
        return;  // no missing cells possible
    bool numeric_value = PyFloat_Check(value.ptr()) ||
                         (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()));
    if (view.kind() == zh::ColumnView::Float && view.itemsize() == 8 && numeric_value) {
        py::ssize_t n = view.size(), first = -1;
        for (py::ssize_t i = 0; i < n && first < 0; ++i)
            if (std::isnan(view.at<double>(i))) first = i;
        if (first < 0) return;
        double fill = zh::check_value(PyFloat_AsDouble(value.ptr()));
        py::array_t<double> out(n);
        double *d = out.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            double v = view.at<double>(i);
            d[i] = std::isnan(v) ? fill : v;
        }
        frame[name] = out;
        return;
    }
    py::handle nan = zh::imports().numpy.nan();
    py::list to_replace;
    to_replace.append(nan);
    frame[name] = column.attr("replace")(to_replace, value);
}

// Categorical feature: missing cells and categories that training never saw
// become the least frequent training category (the first one on a tie).
void fill_categorical(py::object &frame, const py::object &name, const py::object &counts) {
    py::handle builtin_min = zh::imports().builtins.min();
    py::handle nan = zh::imports().numpy.nan();
    py::object value = builtin_min(counts, py::arg("key") = counts.attr("get"));
    zh::ValueIndex known;
    for (py::handle key : counts) known.add(key);
    py::object column = frame[name];
    zh::ColumnView view(column);
    py::ssize_t n = view.size();
    std::vector<uint8_t> replace(n, 0);
    bool any = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        bool missing = view.kind() == zh::ColumnView::Object
                           ? zh::is_null_object(view.object_at(i))
                           : (view.kind() == zh::ColumnView::Float &&
                              std::isnan(view.number_at(i)));
        if (missing || known.find_at(view, i) < 0) replace[i] = 1, any = true;
    }
    if (!any) return;
    if (view.kind() == zh::ColumnView::Object) {
        // A new object array (numpy fills it with None and owns the references).
        py::array objects = zh::imports().numpy().attr("empty")(n, py::arg("dtype") = "O");
        PyObject **slots = static_cast<PyObject **>(objects.mutable_data());
        for (py::ssize_t i = 0; i < n; ++i)
            zh::set_slot(slots[i], py::reinterpret_borrow<py::object>(
                                       replace[i] ? value.ptr() : view.object_at(i)));
        py::handle series_cls = zh::imports().pandas.Series();
        // pandas turns the filled object column into the narrowest type it
        // holds, as its replace does.
        frame[name] = series_cls(objects, py::arg("index") = frame.attr("index"),
                                 py::arg("name") = name)
                          .attr("infer_objects")();
        return;
    }
    // A numeric column that needs a fill may change its type: leave that to
    // pandas with the list of values to replace.
    py::list to_replace;
    to_replace.append(nan);
    for (py::ssize_t i = 0; i < n; ++i)
        if (replace[i] && !(view.kind() == zh::ColumnView::Float && std::isnan(view.number_at(i))))
            to_replace.append(view.python_at(i));
    frame[name] = column.attr("replace")(to_replace, value);
}

bool is_nan_cell(const zh::ColumnView &view, py::ssize_t i) {
    if (view.kind() == zh::ColumnView::Float) return std::isnan(view.number_at(i));
    if (view.kind() != zh::ColumnView::Object) return false;
    PyObject *v = view.object_at(i);
    return PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v));
}

// Category codes of a column: the position of each value in the feature's
// configured category list (the first position of a repeated value), the
// same list lime names the codes by. A value the list does not hold is
// refused, naming the feature.
py::object encode(const py::object &name, const py::object &categories,
                  const py::object &column) {
    zh::ValueIndex index;
    std::vector<int64_t> position_of_id;
    int64_t nan_position = -1;
    int64_t position = 0;
    for (py::handle c : categories) {
        int32_t id = index.add(c);
        if (id < 0) {
            if (nan_position < 0) nan_position = position;
        } else if (id == static_cast<int32_t>(position_of_id.size())) {
            position_of_id.push_back(position);
        }
        ++position;
    }
    zh::ColumnView view(column);
    py::ssize_t n = view.size();
    py::array_t<int64_t> out(n);
    int64_t *d = out.mutable_data();
    py::list unknown;
    for (py::ssize_t i = 0; i < n; ++i) {
        int32_t id = index.find_at(view, i);
        if (id >= 0) {
            d[i] = position_of_id[id];
        } else if (nan_position >= 0 && is_nan_cell(view, i)) {
            d[i] = nan_position;
        } else {
            py::object value = view.python_at(i);
            if (!zh::contains(unknown, value) && py::len(unknown) < 10) unknown.append(value);
            d[i] = -1;
        }
    }
    if (py::len(unknown) > 0)
        zh::raise_text(PyExc_ValueError,
                       py::str("Feature {0} holds values that its category list in "
                               "cat_cols_encoding_map does not name: {1}")
                           .attr("format")(zh::message_repr(name), zh::message_repr(unknown)));
    return std::move(out);
}

py::object prepare_data(py::object self, py::object data_rows) {
    py::handle label_encoder = zh::imports().sklearn_preprocessing.LabelEncoder();
    py::object config = self.attr("config");
    py::object feature_columns = config.attr("feature_columns");
    py::list columns;
    for (py::handle f : feature_columns) columns.append(f);
    columns.append(config.attr("prediction_column"));
    if (!is_regression(config)) columns.append(config.attr("probability_column"));
    zh::require_distinct_features(feature_columns);
    zh::require_frame_columns(data_rows, "data_rows", columns, "explain_config");
    zh::require_single_columns(data_rows, "data_rows", columns, "the LIME explainer");
    // A new frame of the needed columns (the caller's frame is not touched).
    py::object frame = data_rows.attr("loc")[py::make_tuple(
        py::slice(py::none(), py::none(), py::none()), columns)];

    // A categorical feature of pyarrow's lists or structs: each row is
    // several values, never one category (refused naming the column).
    for (py::handle f : feature_columns) {
        if (!zh::contains(config.attr("categorical_columns"), f)) continue;
        py::object column = frame[f];
        zh::require_one_value_a_row(column, column.attr("dtype"));
    }

    // Features of floats of another width than float64 as the numbers they
    // write, once for the whole call: filled, encoded, compared with the
    // training statistics and explained as the float64 column of the same
    // printed values is.
    zh::write_floats_anew(frame, feature_columns);

    py::object stats = config.attr("training_stats");
    py::object categorical = config.attr("categorical_columns");
    py::ssize_t position = 0;
    for (py::handle f : feature_columns) {
        py::object name = py::reinterpret_borrow<py::object>(f);
        py::int_ pos(position++);
        if (zh::contains(categorical, name))
            fill_categorical(frame, name, stats.attr("categorical_counts")[pos]);
        else
            fill_numeric(frame, name, stats.attr("maxs").attr("get")(pos));
    }

    // Each encoded feature's categories become their positions in its
    // configured list, the list lime shows as their names.
    py::dict lists = encoding_lists(config);
    py::dict encoders;
    self.attr("cat_col_encoders") = encoders;
    for (auto item : lists) {
        py::object position_of = py::reinterpret_borrow<py::object>(item.first);
        py::object categories = py::reinterpret_borrow<py::object>(item.second);
        py::object name = feature_columns[position_of];
        py::object encoder = label_encoder().attr("fit")(categories);
        frame[name] = encode(name, categories, frame[name]);
        encoders[name] = encoder;
    }
    return frame;
}

// ---------------------------------------------------------------------------
// LimeTabularResponse
// ---------------------------------------------------------------------------

void response_init(py::object self, py::object lime_explanation, py::object transaction,
                   py::object config, py::object possible_predictions, py::object label_map) {
    self.attr("lime_explanation") = lime_explanation;
    self.attr("transaction") = transaction;
    self.attr("config") = config;
    self.attr("possible_predictions") = possible_predictions;
    self.attr("label_map") = label_map;
    self.attr("weighted_features") =
        self.attr(zh::mangled(kResponse, "__get_weighted_features"))();
    self.attr("predictions") = self.attr(zh::mangled(kResponse, "__get_predictions"))();
}

bool negative_weights_dominate(py::object self) {
    py::object positive = py::int_(0), negative = py::int_(0);
    py::object zero = py::int_(0);
    for (py::handle pair : self.attr("weighted_features")) {
        py::object weight = pair[py::int_(1)];
        if (zh::rich_compare(weight, zero, Py_GE)) {
            positive = positive + weight;
            continue;
        }
        if (zh::rich_compare(weight, zero, Py_LT)) negative = negative + zh::steal(PyNumber_Absolute(weight.ptr()));
    }
    return py_gt(negative.ptr(), positive.ptr());
}

py::object get_weighted_features(py::object self) {
    py::object lime_exp = self.attr("lime_explanation");
    py::object features;
    if (is_regression(self.attr("config"))) {
        features = lime_exp.attr("as_list")();
    } else {
        py::object label = self.attr(zh::mangled(kResponse, "__get_label"))();
        try {
            features = lime_exp.attr("as_list")(py::arg("label") = label);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_KeyError)) throw;
            zh::raise_text(PyExc_Exception,
                           py::str("Could not find explanation for the label {0}")
                               .attr("format")(zh::message_str(label)));
        }
    }
    features = self.attr(zh::mangled(kResponse, "__get_updated_weighted_features"))(features);
    self.attr(zh::mangled(kResponse, "__validate_feature_weights"))(features);
    return features;
}

py::list get_predictions(py::object self) {
    py::handle prediction_cls = zh::imports().explain_response.Prediction();
    py::object features =
        self.attr(zh::mangled(kResponse, "__get_explanation_from_weighted_features"))();
    py::object transaction = self.attr("transaction");
    py::list out;
    out.append(prediction_cls(py::arg("value") = transaction.attr("prediction"),
                              py::arg("explanation_features") = features,
                              py::arg("probability") = transaction.attr("probability")));
    if (!is_regression(self.attr("config"))) {
        py::object others = self.attr(zh::mangled(kResponse, "__get_others_label"))();
        py::object rest = zh::to_float(py::int_(1) - transaction.attr("probability"));
        out.append(prediction_cls(py::arg("value") = others,
                                  py::arg("explanation_features") = py::none(),
                                  py::arg("probability") = rest));
    }
    return out;
}

py::object get_label(py::object self) {
    py::object transaction = self.attr("transaction");
    py::object labels = transaction.attr("get_labels")();
    if (py::len(labels) == 1) return labels[py::int_(0)];
    py::object mapped = self.attr("label_map").attr("get")(transaction.attr("prediction"));
    if (!mapped.is_none()) return mapped;
    return self.attr("lime_explanation").attr("available_labels")()[py::int_(0)];
}

void validate_feature_weights(py::object /*self*/, py::object weighted_features) {
    py::object zero = py::int_(0);
    for (py::handle pair : weighted_features) {
        py::object weight = pair[py::int_(1)];
        if (!zh::rich_compare(weight, zero, Py_EQ)) return;  // NaN counts as not zero
    }
    zh::raise(PyExc_Exception,
              "Local explanation could not be generated. An attempt to learn the model "
              "behavior around the transaction did not provide any meaningful insights.");
}

// The column name a description starts with: the text before its first "=",
// stripped (the whole description when it has no "=").
py::object description_column(const py::handle &description) {
    return description.attr("split")("=")[py::int_(0)].attr("strip")();
}

py::list get_explanation_from_weighted_features(py::object self) {
    py::handle number_util = zh::imports().number_util.NumberUtil();
    py::handle parser = zh::imports().feature_object_parser_util.FeatureObjectParserUtil();
    py::object config = self.attr("config");
    py::object categorical = config.attr("categorical_columns");
    py::object discretize = config.attr("discretize_continuous");
    py::object normalised =
        number_util.attr("normalize_feature_weights")(self.attr("weighted_features"));
    py::list out;
    for (py::handle pair : normalised) {
        py::object column = description_column(pair[py::int_(0)]);
        bool is_cat = zh::contains(categorical, column);
        out.append(parser.attr("get_feature_object")(
            py::arg("weighted_feature") = pair, py::arg("is_categorical") = py::bool_(is_cat),
            py::arg("discretize_continuous") = discretize));
    }
    return out;
}

py::object get_others_label(py::object self) {
    py::object prediction = self.attr("transaction").attr("prediction");
    py::object label = py::str("Others");
    if (!problem_is(self.attr("config"), binary())) return label;
    py::object possible = self.attr("possible_predictions");
    if (!zh::contains(possible, prediction)) return label;
    for (py::handle p : possible)
        if (zh::rich_compare(p, prediction, Py_NE)) return py::reinterpret_borrow<py::object>(p);
    return label;
}

py::object get_updated_weighted_features(py::object self, py::object weighted_feature_list) {
    py::object config = self.attr("config");
    if (zh::flag_truth(config.attr("discretize_continuous"), "explain_config.discretize_continuous"))
        return weighted_feature_list;
    // Undiscretised numeric weights are scaled by the row's scaled value, so
    // they speak about the row rather than about a unit change.
    py::handle set_cls = zh::imports().builtins.set();
    py::object feature_columns = config.attr("feature_columns");
    py::object numeric = set_cls(feature_columns) - set_cls(config.attr("categorical_columns"));
    py::object scaled_row = self.attr("lime_explanation").attr("domain_mapper").attr("scaled_row");
    py::list updated;
    for (py::handle pair : weighted_feature_list) {
        py::object description = pair[py::int_(0)];
        if (!zh::contains(numeric, description)) {
            updated.append(pair);
            continue;
        }
        py::object position = feature_columns.attr("index")(description);
        py::object weight = pair[py::int_(1)];
        updated.append(py::make_tuple(description, weight * scaled_row[position]));
    }
    // Largest absolute weight first; equal ones keep their order.
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::cpp_function by_abs_weight([](py::handle pair) {
        return zh::steal(PyNumber_Absolute(py::object(pair[py::int_(1)]).ptr()));
    });
    return sorted_fn(updated, py::arg("key") = by_abs_weight, py::arg("reverse") = true);
}

}  // namespace

PYBIND11_MODULE(fenmarsh, m) {
    m.doc() = docs::kModule;
    // The module's namespace, as its code refers to it.
    m.attr("np") = zh::imports().numpy();
    m.attr("Counter") = zh::imports().collections.Counter();
    m.attr("lime_tabular") = zh::imports().lime_tabular();
    m.attr("LabelEncoder") = zh::imports().sklearn_preprocessing.LabelEncoder();
    zh::ImportCache &i = zh::imports();
    py::handle base = i.varnholm.BaseExplainer();
    m.attr("BaseExplainer") = base;
    m.attr("ExplainConfig") = i.explain_config.ExplainConfig();
    m.attr("ProblemType") = i.explain_constants.ProblemType();
    m.attr("InputDataType") = i.explain_constants.InputDataType();
    m.attr("ExplanationType") = i.explain_constants.ExplanationType();
    m.attr("Transaction") = i.transaction.Transaction();
    m.attr("NumberUtil") = i.number_util.NumberUtil();
    m.attr("FeatureObjectParserUtil") = i.feature_object_parser_util.FeatureObjectParserUtil();
    m.attr("Prediction") = i.explain_response.Prediction();
    m.attr("LimeExplanation") = i.explain_response.LimeExplanation();
    m.attr("LimeExplanationSchema") = i.explain_response.LimeExplanationSchema();
    m.attr("Error") = i.explain_response.Error();
    m.attr("ErrorTarget") = i.explain_response.ErrorTarget();
    m.attr("PositiveCoefficientsRegressor") = i.orrinsfell.PositiveCoefficientsRegressor();

    auto E = [](const char *n) { return zh::mangled(kExplainer, n); };
    zh::ClassBuilder c(m, kExplainer, py::make_tuple(base), docs::kLimeTabularExplainer);
    c.def("__init__", &explainer_init, py::arg("self"), py::arg("explain_config"));
    c.def("is_valid", &is_valid, py::arg("self"), docs::kIsValid);
    c.def("explain_data", &explain_data, py::arg("self"), py::arg("data_rows"),
          py::arg("scoring_response"), py::arg("lime_explanation") = py::none(),
          docs::kExplainData);
    c.def(E("__explain_row"), &explain_row, py::arg("self"), py::arg("data_row"));
    c.def(E("__get_regression_explanation"), &regression_explanation, py::arg("self"),
          py::arg("transaction"), py::arg("num_features"));
    c.def(E("__get_classification_explanation"), &classification_explanation, py::arg("self"),
          py::arg("transaction"), py::arg("num_features"));
    c.def(E("__get_lime_explainer"), &get_lime_explainer, py::arg("self"), py::arg("mode"),
          py::arg("feature_selection") = py::none());
    c.def(E("__predict_proba"), &predict_proba, py::arg("self"), py::arg("data"));
    c.def(E("__prepare_data"), &prepare_data, py::arg("self"), py::arg("data_rows"));
    c.def(E("__set_possible_predictions"), &set_possible_predictions, py::arg("self"),
          py::arg("predictions"));
    c.def(E("__set_label_map"), &set_label_map, py::arg("self"), py::arg("predictions"),
          py::arg("probabilities"));
    c.finish();

    auto R = [](const char *n) { return zh::mangled(kResponse, n); };
    zh::ClassBuilder r(m, kResponse, py::tuple(), docs::kLimeTabularResponse);
    r.def("__init__", &response_init, py::arg("self"), py::arg("lime_explanation"),
          py::arg("transaction"), py::arg("config"), py::arg("possible_predictions"),
          py::arg("label_map"));
    r.def("negative_weights_dominate", &negative_weights_dominate, py::arg("self"),
          docs::kNegativeWeightsDominate);
    r.def(R("__get_weighted_features"), &get_weighted_features, py::arg("self"));
    r.def(R("__get_predictions"), &get_predictions, py::arg("self"));
    r.def(R("__get_label"), &get_label, py::arg("self"));
    r.def(R("__validate_feature_weights"), &validate_feature_weights, py::arg("self"),
          py::arg("weighted_features"));
    r.def(R("__get_explanation_from_weighted_features"), &get_explanation_from_weighted_features,
          py::arg("self"));
    r.def(R("__get_others_label"), &get_others_label, py::arg("self"));
    r.def(R("__get_updated_weighted_features"), &get_updated_weighted_features, py::arg("self"),
          py::arg("weighted_feature_list"));
    r.finish();
}
