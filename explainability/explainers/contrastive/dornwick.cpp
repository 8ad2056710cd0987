// Contrastive explanations of a classification model on tabular rows: for
// each row a pertinent positive (the part of the row that keeps its class) and
// a pertinent negative (a change that yields another class), found by the
// contrastive engine and by the single-feature counterfactual search, both
// scoring through the caller's scoring function.
//
// Three classes:
// - ContrastiveTabularExplainer: checks the training statistics once per
//   request, prepares the rows, and explains them one by one; a failing row
//   becomes that row's error record.
// - Transaction: the statistics cut down to one row's controllable features.
// - CemModel: the model adapter the engine and the search score through; it
//   completes candidate points into full rows, calls the scoring function
//   once per batch and learns which class position stands for which label.
//
// Collaborators (the engine, the search, the response records, the lookup
// helper) are module globals looked up at each use, as a Python module's
// names are.
#include "dornwick_docs.hpp"
#include "checks/row_guard.hpp"
#include "explain/features.hpp"
#include "explain/scores.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kExplainer = "ContrastiveTabularExplainer";
constexpr const char *kAdapter = "CemModel";
constexpr const char *kErrorCode = "VYKES1001E";
constexpr const char *kErrorTemplate =
    "There was an error while computing the contrasive explanation. {0}";

// Calls the explainer's private step `name` through the instance, so that a
// subclass or a patched step runs.
py::object step(const py::object &self, const char *name) {
    return self.attr(zh::mangled(kExplainer, name));
}

// list(value): always a new list (pybind11's list() keeps a list as it is).
py::list new_list(const py::handle &value) {
    return zh::steal(PySequence_List(value.ptr()));
}

bool is_nan(const py::handle &value) {
    return PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
}

// A row's list of controllable features, or None when the row has none: a
// missing entry, None, a missing cell of the caller's column (NaN) or an
// empty list.
py::object row_features(const py::object &data_row) {
    py::object names = data_row.attr("get")("controllable_features");
    if (names.is_none() || is_nan(names) || !zh::truthy(names)) return py::none();
    return names;
}

py::object mapping_get(const py::handle &mapping, const char *key) {
    return mapping.attr("get")(key);
}

// A one-dimensional object array holding `values` (never a 2-D array, even
// when the values are sequences themselves).
py::array object_vector(const py::list &values) {
    py::handle np_empty = zh::imports().numpy.empty();
    py::ssize_t n = py::len(values);
    py::array out = np_empty(n, py::arg("dtype") = "O");
    PyObject **p = static_cast<PyObject **>(out.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i)
        zh::set_slot(p[i], py::reinterpret_borrow<py::object>(PyList_GET_ITEM(values.ptr(), i)));
    return out;
}

// ===========================================================================
// Transaction: one row's view of the statistics
// ===========================================================================

void transaction_init(py::object self, py::object config, py::object cem_stats,
                      py::object data_row) {
    py::handle np_delete = zh::imports().numpy.delete_();
    py::handle sorted_fn = zh::imports().builtins.sorted();

    py::object row_list = row_features(data_row);
    if (row_list.is_none()) row_list = config.attr("feature_columns");

    py::dict fixed_features;
    for (py::handle item : config.attr("features_indexes").attr("items")()) {
        py::object name = zh::item(item, 0L), position = zh::item(item, 1L);
        if (!zh::contains(row_list, name)) fixed_features[name] = position;
    }
    py::list fixed = sorted_fn(fixed_features.attr("values")());

    self.attr("const_features_indexes_dict") = fixed_features;
    self.attr("base_values") = np_delete(cem_stats["base_values"], fixed);
    self.attr("stds") = np_delete(cem_stats["stds"], fixed);
    self.attr("lb") = np_delete(cem_stats["mins"], fixed, py::arg("axis") = 1);
    self.attr("ub") = np_delete(cem_stats["maxs"], fixed, py::arg("axis") = 1);
    py::object controllable = np_delete(config.attr("feature_columns"), fixed);
    self.attr("controllable_features") = controllable;

    py::object all_counts = cem_stats["categorical_counts"];
    if (py::len(fixed) > 0) {
        // Keys are positions in the cut arrays; numeric features leave gaps.
        py::dict counts;
        py::object numeric = config.attr("numeric_features");
        py::object indexes = config.attr("features_indexes");
        py::ssize_t i = 0;
        for (py::handle name : controllable) {
            if (!zh::contains(numeric, name)) counts[py::int_(i)] = all_counts[indexes[name]];
            ++i;
        }
        self.attr("categorical_counts") = counts;
    } else {
        self.attr("categorical_counts") = all_counts;
    }
    self.attr("data_size") = py::int_(py::len(controllable));
    self.attr("config") = config;
    self.attr("data_row") = data_row;
}

// ===========================================================================
// CemModel: the model adapter
// ===========================================================================

void cem_model_init(py::object self, py::object transaction, py::object scoring_fn,
                    py::object meta_values) {
    self.attr("transaction") = transaction;
    self.attr("label_map") = py::dict();
    self.attr("total_scoring_time") = py::int_(0);
    self.attr("scoring_calls") = py::int_(0);
    self.attr("meta_values") = meta_values;
    self.attr("scoring_fn") = scoring_fn;
}

bool unique_names(const py::list &names) {
    py::handle set_type = zh::imports().builtins.set();
    return py::len(set_type(names)) == py::len(names);
}

// Whether an array of names and a list hold the same names in the same order.
bool same_names(const py::object &names, const py::list &columns) {
    if (py::len(names) != py::len(columns)) return false;
    py::ssize_t i = 0;
    for (py::handle name : names)
        if (!zh::rich_compare(name, columns[i++], Py_EQ)) return false;
    return true;
}

// One call of the scoring function; the label map learns from its answer.
// The scoring result's entry under `name` (a configured column). A result
// that has no such entry (a list of predictions, a frame without the column)
// is a TypeError or KeyError that says what the scoring function must
// return, with the lookup's own error as its cause.
py::object scoring_entry(const py::object &result, const py::object &name, const char *what) {
    PyObject *entry = PyObject_GetItem(result.ptr(), name.ptr());
    if (entry) return zh::steal(entry);
    PyObject *kind = PyErr_ExceptionMatches(PyExc_KeyError)     ? PyExc_KeyError
                     : PyErr_ExceptionMatches(PyExc_TypeError)  ? PyExc_TypeError
                     : PyErr_ExceptionMatches(PyExc_IndexError) ? PyExc_TypeError
                                                                : nullptr;
    if (!kind) zh::raise_pending("scoring result lookup");
    py::error_already_set lookup;
    std::string message =
        py::str("the scoring function (scoring_response) returned {} with no entry {}: it must "
                "return a mapping or DataFrame holding the {} under the configured column {}")
            .format(zh::type_name(result), zh::message_repr(name), what, zh::message_repr(name))
            .cast<std::string>();
    py::raise_from(lookup, kind, message.c_str());
    zh::raise_pending("raise_from");
}

// The class probabilities the scoring function returned for `rows` scored
// rows: one probability per class for each row, an array of shape (rows,
// classes). Anything else (one number per row, lists of different lengths,
// another number of rows) is refused with the shape it has.
void require_probability_rows(const py::object &probabilities, const py::object &column,
                              py::ssize_t rows) {
    if (py::isinstance<py::array>(probabilities)) {
        auto array = py::reinterpret_borrow<py::array>(probabilities);
        if (array.ndim() == 2 && array.shape(0) == rows) return;
    }
    py::object shape = probabilities.attr("shape");
    std::string message =
        py::str("the scoring function (scoring_response) returned class probabilities of shape "
                "{} under the configured column {}; the contrastive explainer needs one "
                "probability per class for each of the {} scored rows: an array of {}")
            .format(shape, zh::message_repr(column), rows, zh::class_probabilities_shape(std::to_string(rows)))
            .cast<std::string>();
    zh::raise(PyExc_ValueError, message);
}

py::object score_and_learn(const py::object &self, const py::object &config,
                           const py::object &frame) {
    py::handle np_asarray = zh::imports().numpy.asarray();

    py::object result = self.attr("scoring_fn")(frame);
    py::object predictions =
        scoring_entry(result, config.attr("prediction_column"), "predictions (one per row)");
    py::object probability_column = config.attr("probability_column");
    py::object probabilities = np_asarray(
        scoring_entry(result, probability_column, "class probabilities (one list per row)"));
    require_probability_rows(probabilities, probability_column, py::len(frame));
    self.attr(zh::mangled(kAdapter, "__update_label_map"))(predictions, probabilities);
    return py::make_tuple(probabilities, predictions);
}

bool is_integer_type(const py::object &type_name) {
    py::object lowered = type_name.attr("lower")();
    for (const char *part : {"int", "integer", "long"})
        if (zh::contains(lowered, py::str(part))) return true;
    return false;
}

// The row's value of one meta field: the first row of `meta_values` (a
// one-row DataFrame) in the field's column. What has no such value (a list,
// a frame without the column or without rows) is a TypeError naming
// meta_values and the field, with the lookup's own error as its cause.
py::object meta_value(const py::object &meta_values, const py::handle &field) {
    try {
        return meta_values[field].attr("iloc")[py::int_(0)];
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_LookupError) && !e.matches(PyExc_TypeError) &&
            !e.matches(PyExc_AttributeError))
            throw;
        std::string message =
            py::str("meta_values must be a one-row DataFrame holding the meta field {} "
                    "(explain_config.meta_fields) for the row; got {}")
                .format(zh::message_repr(field), zh::type_name(meta_values))
                .cast<std::string>();
        py::raise_from(e, PyExc_TypeError, message.c_str());
        zh::raise_pending("raise_from");
    }
}

py::object cem_model_predict(py::object self, py::object data) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::handle int_type = zh::imports().builtins.int_();

    py::object transaction = self.attr("transaction");
    py::object config = transaction.attr("config");
    py::object controllable = transaction.attr("controllable_features");
    // An array is copied so that nothing the scoring function does to its
    // frame reaches the caller's candidate points.
    py::object df = data_frame(data, py::arg("columns") = controllable,
                               py::arg("copy") = py::isinstance<py::array>(data));

    // Controllable numeric features whose schema names an integer type.
    py::object schema = config.attr("features_schema");
    for (py::handle name : config.attr("numeric_features")) {
        if (!zh::contains(controllable, name)) continue;
        py::object entry = schema.attr("get")(name);
        py::object type_name =
            zh::truthy(entry) ? py::object(entry.attr("get")("type")) : py::none();
        if (!zh::truthy(type_name) || !is_integer_type(type_name)) continue;
        df[name] = df[name].attr("astype")(int_type);
    }

    py::object fixed = transaction.attr("const_features_indexes_dict");
    py::list columns = new_list(config.attr("feature_columns"));
    py::object meta_fields = config.attr("meta_fields");
    bool with_meta = PyList_Check(meta_fields.ptr()) && py::len(meta_fields) > 0;
    if (!with_meta && py::len(fixed) == 0 && same_names(controllable, columns)) {
        // Every feature controllable, in configuration order: the frame
        // already is the scoring frame (selecting its columns would only
        // copy it).
        return score_and_learn(self, config, df);
    }

    // The scoring frame: the configured feature columns (the row's own value
    // in every scored row for a fixed feature), then the meta fields.
    py::ssize_t n = py::len(df);
    auto repeated = [n](const py::object &value) {
        py::list column(n);
        for (py::ssize_t i = 0; i < n; ++i) column[i] = value;
        return column;
    };
    py::object data_row = transaction.attr("data_row");
    py::list extra_names, extra_values;
    if (with_meta) {
        py::object meta_values = self.attr("meta_values");
        for (py::handle field : meta_fields) {
            extra_names.append(field);
            extra_values.append(meta_value(meta_values, field));
        }
    }
    py::list all_names = new_list(columns);
    for (py::handle name : extra_names) all_names.append(name);
    if (unique_names(all_names)) {
        // Built in one go rather than column by column.
        py::dict frame_columns;
        for (py::handle name : columns)
            frame_columns[name] = zh::contains(fixed, name) ? py::object(repeated(data_row[name]))
                                                        : py::object(df[name]);
        for (py::ssize_t k = 0; k < py::len(extra_names); ++k)
            frame_columns[extra_names[k]] = repeated(extra_values[k]);
        return score_and_learn(self, config, data_frame(frame_columns));
    }
    // Repeated names: column by column, as pandas resolves them.
    for (py::handle name : fixed) df[name] = repeated(data_row[name]);
    for (py::ssize_t k = 0; k < py::len(extra_names); ++k)
        df[extra_names[k]] = repeated(extra_values[k]);
    return score_and_learn(self, config, df[all_names]);
}

// numpy.ascontiguousarray(value, dtype), as a function of two positional
// arguments.
py::handle np_contiguous_1d() {
    py::handle fn = zh::imports().numpy.ascontiguousarray();
    return fn;
}

// Position of the single largest entry of one probability row, or -1 when
// the row is empty, holds NaN or its largest value occurs more than once.
py::ssize_t unique_argmax(const double *row, py::ssize_t n, py::ssize_t stride) {
    if (n == 0) return -1;
    double best = row[0];
    py::ssize_t at = 0;
    for (py::ssize_t k = 0; k < n; ++k) {
        double v = row[k * stride];
        if (std::isnan(v)) return -1;
        if (v > best) {
            best = v;
            at = k;
        }
    }
    int count = 0;
    for (py::ssize_t k = 0; k < n; ++k) count += row[k * stride] == best;
    return count == 1 ? at : -1;
}

void cem_model_update_label_map(py::object self, py::object predictions,
                                py::object probabilities) {
    py::handle np_float64 = zh::imports().numpy.float64();
    if (predictions.is_none()) return;
    if (py::len(probabilities) != py::len(predictions)) return;
    // The labels as they come out of iteration; a container whose iteration
    // does not give one label per row (a DataFrame gives its column names)
    // teaches nothing.
    py::list labels = zh::steal(PySequence_List(predictions.ptr()));
    if (PyList_GET_SIZE(labels.ptr()) != static_cast<py::ssize_t>(py::len(probabilities))) return;
    py::object label_map = self.attr("label_map");

    // One probability vector per row, read as float64 rows.
    bool matrix = py::isinstance<py::array>(probabilities) &&
                  py::reinterpret_borrow<py::array>(probabilities).ndim() == 2 &&
                  std::string("biuf").find(py::reinterpret_borrow<py::array>(probabilities)
                                               .dtype()
                                               .kind()) != std::string::npos;
    if (matrix) {
        py::handle np_contiguous = zh::imports().numpy.ascontiguousarray();
        auto rows = np_contiguous(probabilities, py::arg("dtype") = np_float64)
                        .cast<py::array_t<double>>();
        py::ssize_t n = rows.shape(0), k = rows.shape(1);
        py::ssize_t rs = rows.strides(0) / sizeof(double), cs = rows.strides(1) / sizeof(double);
        const double *p = rows.data();
        for (py::ssize_t i = 0; i < n; ++i) {
            py::ssize_t at = unique_argmax(p + i * rs, k, cs);
            if (at >= 0) label_map[py::int_(at)] = labels[i];
        }
        return;
    }
    // Rows of any other form (lists, ragged object arrays): each converted
    // on its own; rows that are None, empty or not numeric teach nothing.
    py::ssize_t i = 0;
    for (py::handle row : probabilities) {
        py::ssize_t index = i++;
        if (row.is_none()) continue;
        PyObject *converted = PyObject_CallFunctionObjArgs(np_contiguous_1d().ptr(), row.ptr(),
                                                           np_float64.ptr(), nullptr);
        if (!converted) {
            // Only a row numpy cannot read as numbers is skipped.
            zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
            continue;
        }
        auto vec = py::reinterpret_steal<py::object>(converted).cast<py::array_t<double>>();
        if (vec.ndim() != 1) continue;
        py::ssize_t at = unique_argmax(vec.data(), vec.shape(0), vec.strides(0) / sizeof(double));
        if (at >= 0) label_map[py::int_(at)] = labels[index];
    }
}

// ===========================================================================
// ContrastiveTabularExplainer
// ===========================================================================

void explainer_init(py::object self, py::object explain_config) {
    zh::own_global("BaseExplainer").attr("__init__")(self, explain_config);
}

// A switch of the explainer: None stands for True, a text is refused, any
// other value counts by its truth value.
py::object switch_value(const py::object &value, const char *name) {
    if (value.is_none()) return py::bool_(true);
    return py::bool_(zh::flag_truth(value, name));
}

bool is_valid(py::object self) {
    py::object config = self.attr("config");
    if (!config.attr("input_data_type").is(zh::own_global("InputDataType").attr("STRUCTURED")))
        return false;
    if (!zh::contains(config.attr("explanation_types"),
                      zh::own_global("ExplanationType").attr("CONTRASTIVE")))
        return false;
    return !config.attr("problem_type").is(zh::own_global("ProblemType").attr("REGRESSION"));
}

void initialize(py::object self) {
    py::object config = self.attr("config");
    // The configuration's switches, a text refused under the configuration's name.
    for (const char *name : {"single_feature_pn_default", "enable_single_feature_pn"}) {
        py::object value = config.attr(name);
        zh::refuse_text_flag(value, ("explain_config." + std::string(name)).c_str());
        self.attr(name) = value;
    }
    self.attr("cem_stats") = step(self, "__validate_and_get_stats")();
}

[[noreturn]] void value_error(const py::object &message) {
    zh::raise_text(PyExc_ValueError, message);
}

py::object validate_and_get_stats(py::object self) {
    py::handle max_fn = zh::imports().builtins.max();
    py::object config = self.attr("config");
    py::list required;
    for (const char *name : {"base_values", "stds", "maxs", "mins", "categorical_counts"})
        required.append(name);

    py::object stats = config.attr("training_stats");
    if (stats.is_none() || !zh::truthy(stats))
        value_error(py::str("The training statistics are required for executing Contrastive "
                            "explainer."));

    py::object attributes = stats.attr("__dict__");
    py::list provided(attributes.attr("keys")());
    py::list missing;
    for (py::handle name : required)
        if (!zh::contains(provided, name)) missing.append(name);
    if (py::len(missing) > 0)
        value_error(py::str("The training statistics does not have mandatory attributes. Missing "
                            "attributes are {0}. Provided attributes: {1}, Required attributes: "
                            "{2}")
                        .format(zh::message_str(missing), zh::message_str(provided), required));

    py::object get = zh::own_global("get");
    for (py::handle name : required)
        if (get(attributes, name).is_none())
            value_error(py::str("The value of attribute {0} in training stats is invalid.")
                            .format(name));

    py::object cem_stats = stats.attr("get_cem_stats")();
    py::object feature_columns = config.attr("feature_columns");
    for (py::handle item : cem_stats["categorical_counts"].attr("items")()) {
        py::object position = zh::item(item, 0L);
        py::object counts = zh::item(item, 1L).attr("values")();
        // An empty mapping has no largest count and cannot be all-unique.
        if (py::len(counts) == 0) continue;
        if (zh::rich_compare(max_fn(counts), py::int_(1), Py_EQ))
            value_error(py::str("Categorical column {0} contains all unique values. Contrastive "
                                "Explanation can not be computed.")
                            .format(zh::message_str(feature_columns[position])));
    }
    return cem_stats;
}

void no_prediction_column(const py::object &column);

// A row's error record: the contrastive explanation carrying the failure.
py::object error_explanation(const py::object &failure) {
    py::list vals;
    vals.append(py::str(failure));
    py::object message = py::str(kErrorTemplate).attr("format")(*vals);
    py::object target = zh::own_global("ErrorTarget")(
        "field", zh::own_global("ExplanationType").attr("CONTRASTIVE").attr("value"));
    py::object error = zh::own_global("Error")(py::arg("code") = kErrorCode,
                                               py::arg("message") = message,
                                               py::arg("target") = target, py::arg("vals") = vals);
    return zh::own_global("ContrastiveExplanation")(py::arg("error") = error);
}

py::list explain_data(py::object self, py::object data_rows, py::object scoring_response,
                      py::object lime_explanation) {
    zh::require_data_frame(data_rows, "data_rows");
    if (!lime_explanation.is_none() && !PyList_Check(lime_explanation.ptr()) &&
        !PyTuple_Check(lime_explanation.ptr()))
        zh::raise(PyExc_TypeError,
                  "lime_explanation must be None or a list of LIME explanation documents, one "
                  "per row; got " + zh::type_name(lime_explanation));
    py::list result;
    self.attr("scoring_fn") = scoring_response;
    // A numeric feature holding what is no number (dates, intervals, ...)
    // fails every row: each row's error record names it and the cast.
    py::object unreadable =
        zh::unreadable_numeric_feature(data_rows, self.attr("config").attr("numeric_features"));
    if (!unreadable.is_none()) {
        py::object schema = zh::own_global("ContrastiveExplanationSchema")();
        for (py::ssize_t i = 0, n = py::len(data_rows); i < n; ++i)
            result.append(schema.attr("dump")(error_explanation(unreadable)));
        return result;
    }
    py::object df = step(self, "__prepare_data")(py::arg("data") = data_rows);
    if (!lime_explanation.is_none() && py::len(lime_explanation) > 0) {
        if (py::len(lime_explanation) != py::len(df))
            zh::raise(PyExc_ValueError, "lime_explanation holds " +
                                            std::to_string(py::len(lime_explanation)) +
                                            " documents for " + std::to_string(py::len(df)) +
                                            " rows; it needs one document per row");
        df["controllable_features"] = step(self, "__get_controllable_features")(lime_explanation);
    }
    py::object records = df.attr("to_dict")(py::arg("orient") = "records");
    py::object explain_row = self.attr("explain_row");
    for (py::handle record : records) result.append(explain_row(record));
    return result;
}

py::object explain_row(py::object self, py::object data_row) {
    py::object cem_explanation;
    py::object failure = zh::catch_exception([&] {
        no_prediction_column(self.attr("config").attr("prediction_column"));
        py::object scoring_fn = self.attr("scoring_fn");
        if (!PyCallable_Check(scoring_fn.ptr()))
            zh::raise(PyExc_TypeError,
                      "The contrastive explainer scores rows through scoring_response, which "
                      "must be the scoring function: a callable that takes a DataFrame of rows "
                      "and returns their predictions and probabilities; got " +
                          zh::type_name(scoring_fn));
        py::object meta_values = step(self, "__get_meta_values")(py::arg("data_row") = data_row);
        py::object transaction =
            zh::own_global("Transaction")(py::arg("config") = self.attr("config"),
                                  py::arg("cem_stats") = self.attr("cem_stats"),
                                  py::arg("data_row") = data_row);
        py::object cem_model = zh::own_global("CemModel")(py::arg("transaction") = transaction,
                                                  py::arg("scoring_fn") = self.attr("scoring_fn"),
                                                  py::arg("meta_values") = meta_values);
        py::object cem = zh::own_global("Cem")(
            py::arg("model") = cem_model, py::arg("base_value") = transaction.attr("base_values"),
            py::arg("categorical_counts") = transaction.attr("categorical_counts"),
            py::arg("sd") = transaction.attr("stds"), py::arg("lb") = transaction.attr("lb"),
            py::arg("ub") = transaction.attr("ub"),
            py::arg("data_size") = transaction.attr("data_size"), py::arg("debug") = false);
        py::dict cem_resp;
        step(self, "__compute_pp")(py::arg("cem") = cem, py::arg("cem_resp") = cem_resp);
        step(self, "__compute_pn")(py::arg("cem") = cem, py::arg("cem_resp") = cem_resp);
        cem_explanation = step(self, "__get_cem_exp")(cem_resp, data_row);
    });
    if (failure) cem_explanation = error_explanation(failure);
    return zh::own_global("ContrastiveExplanationSchema")().attr("dump")(cem_explanation);
}

// ---------------------------------------------------------------------------
// Rows, controllable features, meta values
// ---------------------------------------------------------------------------

// A feature column of one of pandas' own types (nullable Int64, Float64 and
// boolean, string, category, pyarrow-backed) as the column the same values
// make in a numpy-backed frame, so that the row is read and scored as it
// would be then, by the one reading of a column's dtype: a numeric feature
// holding numbers as int64 or float64 (NaN where a value is missing), one of
// booleans as bool (objects, NaN where a value is missing, as numpy keeps
// booleans with a gap); anything else, and every categorical feature, as
// objects (None where a value is missing). A numeric feature of numbers held
// as objects (Decimal numbers, as Spark's toPandas() gives a decimal column)
// is read as int64 or float64 too. A numpy column, and any other object
// column, is left as it is (nullptr).
py::object plain_feature(const py::object &column, bool numeric) {
    const zh::ColumnDtype read = zh::column_dtype(column);
    if (read.holder == zh::Holder::Numpy) return py::object();
    // Numbers held as objects too (Decimal numbers, as Spark gives a decimal
    // column): numpy subtracts no Decimal from a float.
    if (numeric && read.numbers()) return zh::as_numbers(column, true);
    if (read.holder == zh::Holder::Objects) return py::object();
    const bool missing = zh::truthy(column.attr("isna")().attr("any")());
    if (numeric && read.held == zh::Held::Bool && !missing) return column.attr("astype")("bool");
    py::handle missing_value = numeric ? zh::imports().numpy.nan() : py::none();
    py::object values =
        column.attr("to_numpy")(py::arg("dtype") = "O", py::arg("na_value") = missing_value);
    return zh::imports().pandas.Series()(values, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"));
}

py::object prepare_data(py::object self, py::object data) {
    py::object config = self.attr("config");
    py::object cem_stats = self.attr("cem_stats");

    py::list columns = zh::own_global("deepcopy")(config.attr("feature_columns"));
    py::object prediction_column = config.attr("prediction_column");
    if (zh::truthy(prediction_column)) columns.append(prediction_column);
    py::object probability_column = config.attr("probability_column");
    if (zh::truthy(probability_column)) columns.append(probability_column);
    py::object meta_fields = config.attr("meta_fields");
    if (zh::truthy(meta_fields))
        for (py::handle field : meta_fields) columns.append(field);
    if (zh::contains(data.attr("columns"), py::str("controllable_features")))
        columns.append("controllable_features");

    zh::require_distinct_features(config.attr("feature_columns"));
    zh::require_frame_columns(data, "data_rows", columns, "explain_config");
    zh::require_single_columns(data, "data_rows", columns, "the contrastive explainer");
    zh::require_names(config.attr("categorical_columns"), config.attr("feature_columns"),
                      "explain_config.categorical_columns", "explain_config.feature_columns",
                      "features");
    // A frame of its own (not a view flagged as a copy of the caller's).
    py::object df = data[columns].attr("copy")();

    // Features of floats of another width than float64 as the numbers they
    // write, once for the whole call: filled, matched with the training
    // categories, scored and rounded to their own decimals as the float64
    // column of the same printed values is.
    zh::write_floats_anew(df, config.attr("feature_columns"));
    py::object numeric_features = config.attr("numeric_features");
    for (py::handle name : config.attr("feature_columns")) {
        py::object column = df[name];
        py::object plain = plain_feature(column, zh::contains(numeric_features, name));
        if (plain) df[name] = plain;
    }

    // Missing numeric values take the feature's base value.
    py::object indexes = config.attr("features_indexes");
    py::object base_values = cem_stats["base_values"];
    for (py::handle name : config.attr("numeric_features")) {
        py::object column = df[name];
        if (!zh::truthy(column.attr("isna")().attr("any")())) continue;
        df[name] = column.attr("fillna")(base_values[indexes[name]]);
    }

    // Categories the training data never showed (missing values included)
    // join this request's category counts with the count 1. The training
    // statistics are shared by every request, so the counts that gain a
    // category are copied first (with the mappings above them) and the copy
    // serves the rest of this request. NaN never equals itself, so a NaN
    // already among the categories stands for every NaN.
    py::handle shallow_copy = zh::imports().copy.copy();
    py::object all_counts = cem_stats.attr("get")("categorical_counts");
    bool copied = false;
    for (py::handle name : config.attr("categorical_columns")) {
        py::object position = indexes[name];
        py::object counts = all_counts[position];
        bool has_nan = false;
        for (py::handle key : counts) has_nan |= is_nan(key);
        // The column's distinct values in first-seen order, as pandas'
        // unique() gives them, found here rather than by pandas (whose hash
        // table of texts mishandles texts holding lone surrogates).
        py::list unseen;
        py::dict seen;
        zh::ColumnView column(df[name]);
        for (py::ssize_t i = 0, n = column.size(); i < n; ++i) {
            py::object value = column.python_at(i);
            if (is_nan(value)) {
                if (!has_nan) unseen.append(value);
                has_nan = true;
            } else if (!zh::contains(counts, value) && !seen.contains(value)) {
                seen[value] = py::none();
                unseen.append(value);
            }
        }
        if (py::len(unseen) == 0) continue;
        if (!copied) {
            cem_stats = shallow_copy(cem_stats);
            all_counts = shallow_copy(all_counts);
            cem_stats["categorical_counts"] = all_counts;
            self.attr("cem_stats") = cem_stats;
            copied = true;
        }
        counts = shallow_copy(counts);
        all_counts[position] = counts;
        for (py::handle value : unseen) counts[value] = py::int_(1);
    }
    return df;
}

bool is_mapping(const py::handle &value) {
    py::handle mapping = zh::imports().collections_abc.Mapping();
    return zh::is_instance(value, mapping);
}

bool is_sequence(const py::handle &value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

// The feature entries of the first prediction of a document's first
// explanation, when that explanation is of the LIME type and every entry is
// a mapping with a "feature_name" and a numeric "weight"; None otherwise.
py::object lime_features(const py::object &explanations, const py::object &lime_type) {
    if (!is_sequence(explanations) || py::len(explanations) == 0) return py::none();
    py::object explanation = zh::item(explanations, 0L);
    if (!is_mapping(explanation)) return py::none();
    if (!zh::rich_compare(explanation.attr("get")("explanation_type"), lime_type, Py_EQ))
        return py::none();
    py::object predictions = explanation.attr("get")("predictions");
    if (!is_sequence(predictions) || py::len(predictions) == 0) return py::none();
    py::object first = zh::item(predictions, 0L);
    if (!is_mapping(first)) return py::none();
    py::object features = first.attr("get")("explanation_features");
    if (!is_sequence(features) || py::len(features) == 0) return py::none();
    py::handle real = zh::imports().numbers.Real();
    for (py::handle entry : features) {
        if (!is_mapping(entry) || !zh::contains(entry, py::str("feature_name")))
            return py::none();
        py::object weight = entry.attr("get")("weight");
        if (PyBool_Check(weight.ptr()) || !zh::is_instance(weight, real)) return py::none();
    }
    return features;
}

py::list get_controllable_features(py::object self, py::object exps) {
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::object config = self.attr("config");
    py::object lime_type = zh::own_global("ExplanationType").attr("LIME").attr("value");
    py::object configured = config.attr("controllable_features");
    bool restrict = zh::truthy(configured);
    py::object get = zh::own_global("get");
    py::cpp_function by_weight([](py::object entry) {
        return zh::steal(PyNumber_Absolute(entry.attr("get")("weight").ptr()));
    });

    py::list result;
    for (py::handle doc : exps) {
        py::list names;
        // A document that cannot be read (None, no explanations, a feature
        // without a name or a numeric weight) names no feature: its row is
        // explained with every feature controllable.
        py::object features = lime_features(get(doc, "entity.explanations"), lime_type);
        if (!features.is_none()) {
            // Largest absolute weight first; equal weights keep their order.
            py::list ranked =
                sorted_fn(features, py::arg("key") = by_weight, py::arg("reverse") = true);
            for (py::handle entry : ranked) names.append(entry.attr("get")("feature_name"));
        }
        if (restrict) {
            py::list kept;
            for (py::handle name : names)
                if (zh::contains(configured, name)) kept.append(name);
            names = kept;
        }
        result.append(names);
    }
    return result;
}

py::object get_meta_values(py::object self, py::object data_row) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::object meta_fields = self.attr("config").attr("meta_fields");
    if (!zh::truthy(meta_fields)) return py::none();
    py::list values;
    for (py::handle field : meta_fields) values.append(data_row[field]);
    py::list rows;
    rows.append(values);
    return data_frame(rows, py::arg("columns") = meta_fields);
}

// ---------------------------------------------------------------------------
// Pertinent positive and negative
// ---------------------------------------------------------------------------

// The point handed to the engine: the row's controllable values, in order.
py::array test_data(const py::object &transaction) {
    py::object data_row = transaction.attr("data_row");
    py::list values;
    for (py::handle name : transaction.attr("controllable_features"))
        values.append(data_row[name]);
    return object_vector(values);
}

py::object new_list_or_none(const py::object &value, bool when_truthy) {
    if (when_truthy ? !zh::truthy(value) : value.is_none()) return py::none();
    return new_list(value);
}

// The fixed features as (name, position) pairs in ascending position, the
// order in which inserting each at its position rebuilds the full row
// whatever the order of the configuration's feature index.
py::list fixed_by_position(const py::object &transaction) {
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::object by_position = zh::imports().operator_.itemgetter()(1);
    return sorted_fn(transaction.attr("const_features_indexes_dict").attr("items")(),
                     py::arg("key") = by_position);
}

// Puts each fixed feature's own value (and 0.0 importance) back at its
// position.
void insert_fixed(const py::object &transaction, py::object &values, py::object &importances) {
    py::object data_row = transaction.attr("data_row");
    for (py::handle item : fixed_by_position(transaction)) {
        py::object name = zh::item(item, 0L), position = zh::item(item, 1L);
        values.attr("insert")(position, data_row[name]);
        importances.attr("insert")(position, py::float_(0.0));
    }
}

py::object class_label(const py::object &cem, const py::object &engine_class) {
    if (engine_class.is_none()) return py::none();
    return cem.attr("model").attr("label_map").attr("get")(engine_class);
}

void compute_pp(py::object self, py::object cem, py::object cem_resp) {
    py::object transaction = cem.attr("model").attr("transaction");
    py::object resp = cem.attr("explain")(py::arg("test_data") = test_data(transaction),
                                          py::arg("mode") = "pp");
    py::object pp = new_list(mapping_get(resp, "pp"));
    py::object pp_importance = new_list(mapping_get(resp, "pp-feature-importance"));
    py::object closest =
        new_list_or_none(mapping_get(resp, "closest-point-to-pp-with-different-class"), true);
    py::object closest_importance =
        new_list_or_none(mapping_get(resp, "feature-imp-closest-point"), false);

    py::object data_row = transaction.attr("data_row");
    for (py::handle item : fixed_by_position(transaction)) {
        py::object name = zh::item(item, 0L), position = zh::item(item, 1L);
        if (zh::truthy(pp)) {
            pp.attr("insert")(position, data_row[name]);
            pp_importance.attr("insert")(position, py::float_(0.0));
        }
        if (zh::truthy(closest)) {
            closest.attr("insert")(position, data_row[name]);
            closest_importance.attr("insert")(position, py::float_(0.0));
        }
    }
    cem_resp["pp"] = pp;
    cem_resp["pp-feature-importance"] = pp_importance;
    cem_resp["closest-point-to-pp-with-different-class"] = closest;
    cem_resp["feature-imp-closest-point"] = closest_importance;
    cem_resp["different-class"] = class_label(cem, mapping_get(resp, "different-class"));
    cem_resp["different-class-probability"] = mapping_get(resp, "different-class-probability");
}

void compute_cem_pn(py::object self, py::object cem, py::object cem_resp) {
    if (zh::truthy(mapping_get(cem_resp, "pn"))) return;
    py::object transaction = cem.attr("model").attr("transaction");
    py::object resp = cem.attr("explain")(py::arg("test_data") = test_data(transaction),
                                          py::arg("mode") = "pn");
    py::object pn = new_list_or_none(mapping_get(resp, "pn"), true);
    py::object pn_importance = new_list_or_none(mapping_get(resp, "pn-feature-importance"), false);
    if (zh::truthy(pn)) insert_fixed(transaction, pn, pn_importance);
    cem_resp["pn"] = pn;
    cem_resp["pn-feature-importance"] = pn_importance;
    cem_resp["pn-class"] = class_label(cem, mapping_get(resp, "pn-class"));
    cem_resp["pn-probability"] = mapping_get(resp, "pn-probability");
}

void compute_pn(py::object self, py::object cem, py::object cem_resp) {
    py::object single = step(self, "__compute_single_feature_pn");
    py::object engine = step(self, "__compute_cem_pn");
    bool single_first = zh::truthy(self.attr("single_feature_pn_default"));
    py::object first = single_first ? single : engine;
    py::object second = single_first ? engine : single;
    first(py::arg("cem") = cem, py::arg("cem_resp") = cem_resp);
    second(py::arg("cem") = cem, py::arg("cem_resp") = cem_resp);
}

// Rows are contrasted with their prediction, which the scoring results and
// the rows hold under the configured prediction column.
void no_prediction_column(const py::object &column) {
    if (column.is_none() || !zh::truthy(column))
        zh::raise(PyExc_ValueError,
                  "The row has no prediction: the configuration names no prediction column.");
}

// The prediction stored with a row, which a single-feature change has to
// alter; a row without one cannot be contrasted.
py::object stored_prediction(const py::object &data_row, const py::object &column) {
    no_prediction_column(column);
    std::string name = zh::message_repr(column);
    if (!zh::contains(data_row, column))
        zh::raise(PyExc_ValueError,
                  "The row has no prediction: it holds no prediction column " + name + ".");
    py::object prediction = data_row[column];
    if (zh::is_null_object(prediction.ptr()))
        zh::raise(PyExc_ValueError,
                  "The row has no prediction: its prediction column " + name + " is empty.");
    return prediction;
}

void compute_single_feature_pn(py::object self, py::object cem, py::object cem_resp) {
    if (zh::truthy(mapping_get(cem_resp, "pn")) ||
        !zh::truthy(self.attr("enable_single_feature_pn")))
        return;
    py::object config = self.attr("config");
    py::object feature_columns = config.attr("feature_columns");
    py::object engine_model = cem.attr("model");
    py::object data_row = engine_model.attr("transaction").attr("data_row");
    py::object prediction = stored_prediction(data_row, config.attr("prediction_column"));

    // Every feature controllable, so that the search scores complete rows.
    py::object row = data_row.attr("copy")();
    row["controllable_features"] = feature_columns;
    py::object transaction = zh::own_global("Transaction")(py::arg("config") = config,
                                                   py::arg("cem_stats") = self.attr("cem_stats"),
                                                   py::arg("data_row") = row);
    py::object model = zh::own_global("CemModel")(py::arg("transaction") = transaction,
                                          py::arg("scoring_fn") = self.attr("scoring_fn"),
                                          py::arg("meta_values") = engine_model.attr("meta_values"));
    py::object search = zh::own_global("SingleFeatureCf")(
        py::arg("model") = model, py::arg("base_values") = transaction.attr("base_values"),
        py::arg("categorical_counts") = transaction.attr("categorical_counts"),
        py::arg("standard_devs") = transaction.attr("stds"),
        py::arg("lower_bounds") = transaction.attr("lb"),
        py::arg("upper_bounds") = transaction.attr("ub"));

    py::list values;
    for (py::handle name : feature_columns) values.append(row[name]);
    // Only the row's own controllable features are tried, in their order.
    py::object tried = row_features(data_row);
    if (tried.is_none()) tried = feature_columns;

    py::object result = search.attr("explain")(py::arg("data") = object_vector(values),
                                               py::arg("explanation_features") = tried,
                                               py::arg("prediction") = prediction);
    cem_resp["pn"] = mapping_get(result, "counterfactual");
    cem_resp["pn-feature-importance"] = mapping_get(result, "feature_importance");
    cem_resp["pn-class"] = mapping_get(result, "outcome");
    cem_resp["pn-probability"] = mapping_get(result, "probability");
}

// ---------------------------------------------------------------------------
// Record assembly
// ---------------------------------------------------------------------------

py::object get_cem_exp(py::object self, py::object cem_resp, py::object data_row) {
    py::object config = self.attr("config");
    py::object precision_of = step(self, "__get_precision");
    py::object entries_of = step(self, "__get_pp_pn");

    py::dict precision;
    for (py::handle name : config.attr("numeric_features"))
        precision[name] = precision_of(data_row[name]);

    py::object pp = entries_of(mapping_get(cem_resp, "pp"),
                               mapping_get(cem_resp, "pp-feature-importance"), precision);

    // The negative's numeric values are rounded away from the row's values,
    // so that rounding never carries a changed value back to the row's side
    // of the class boundary.
    py::object prediction = py::none(), probability = py::none(), flag = py::none();
    py::object pn_features = py::list();
    py::object pn = mapping_get(cem_resp, "pn");
    py::object closest = mapping_get(cem_resp, "closest-point-to-pp-with-different-class");
    if (zh::truthy(pn)) {
        pn_features = entries_of(pn, mapping_get(cem_resp, "pn-feature-importance"), precision,
                                 py::arg("row_values") = data_row);
        flag = py::bool_(false);
        prediction = mapping_get(cem_resp, "pn-class");
        probability = mapping_get(cem_resp, "pn-probability");
    } else if (zh::truthy(closest)) {
        pn_features = entries_of(closest, mapping_get(cem_resp, "feature-imp-closest-point"),
                                 precision, py::arg("row_values") = data_row);
        flag = py::bool_(true);
        prediction = mapping_get(cem_resp, "different-class");
        probability = mapping_get(cem_resp, "different-class-probability");
    }

    // A probability given as a list or an array is reported as its largest entry.
    py::handle np_max = zh::imports().numpy.max();
    py::handle ndarray = zh::imports().numpy.ndarray();
    if (PyList_CheckExact(probability.ptr())) probability = np_max(probability);
    if (py::isinstance(probability, ndarray)) probability = np_max(probability.attr("tolist")());

    py::object negative = zh::own_global("PertinentNegative")(
        py::arg("features") = pn_features, py::arg("prediction") = prediction,
        py::arg("probability") = probability, py::arg("is_pn_closest_point_to_pp") = flag);
    return zh::own_global("ContrastiveExplanation")(
        py::arg("pertinent_positive") = zh::own_global("PertinentPositive")(pp),
        py::arg("pertinent_negative") = negative);
}

// At most this many decimals are reported for a numeric feature.
constexpr long kMaxDecimals = 20;

// Decimals of a number written with an exponent ("1.5e-05" -> 6, "1e+16" ->
// 0): those of its positional form. -1 when `text` is not such a number.
long exponent_form_decimals(std::string_view text) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++int_digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0 || i >= n || (text[i] != 'e' && text[i] != 'E')) return -1;
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n) return -1;
    long exponent = 0;
    for (; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        exponent = std::min<long>(exponent * 10 + (text[i] - '0'), 100000);
    }
    if (negative) exponent = -exponent;
    return std::max<long>(0, static_cast<long>(frac_digits) - exponent);
}

// Decimal places of a value: those of its text form ("5.0" -> 1, "0.25" ->
// 2, "3.140" -> 3), a number in exponent form counted in its positional form
// ("1e-05" -> 5), at most kMaxDecimals; 0 for a text without exactly one
// point (integers, None, nan).
py::int_ get_precision(py::object /*self*/, py::object value) {
    if (PyLong_Check(value.ptr())) return py::int_(0);  // no decimals, however many digits
    py::object text = zh::steal(PyObject_Str(value.ptr()));
    long decimals = 0;
    if (PyUnicode_IS_ASCII(text.ptr())) {
        std::string_view ascii(static_cast<const char *>(PyUnicode_DATA(text.ptr())),
                               static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())));
        long exp_form = exponent_form_decimals(ascii);
        if (exp_form >= 0) return py::int_(std::min(exp_form, kMaxDecimals));
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    auto find_dot = [&](Py_ssize_t from) {
        Py_ssize_t at = PyUnicode_FindChar(text.ptr(), '.', from, length, 1);
        if (at == -2) zh::raise_pending("PyUnicode_FindChar");
        return at;  // -1: none
    };
    Py_ssize_t dot = find_dot(0);
    if (dot >= 0 && find_dot(dot + 1) < 0) decimals = static_cast<long>(length - dot - 1);
    return py::int_(std::min(decimals, kMaxDecimals));
}

// A number to round: numpy scalars as the plain numbers they hold.
py::object plain_number(py::object value) {
    py::object module_name = py::type::of(value).attr("__module__");
    if (zh::rich_compare(module_name, py::str("numpy"), Py_EQ)) value = value.attr("item")();
    return value;
}

// Python's round(Decimal(value), places), with an arithmetic precision wide
// enough for any float (so a large value with many places never fails), or
// rounded toward `away` (+1 up, -1 down) instead of to the nearest.
py::object round_decimal(const py::object &decimal, const py::object &places, int away) {
    py::handle context_cls = zh::imports().decimal.Context();
    py::handle half_even = zh::imports().decimal.ROUND_HALF_EVEN();
    py::handle ceiling = zh::imports().decimal.ROUND_CEILING();
    py::handle floor = zh::imports().decimal.ROUND_FLOOR();
    py::handle decimal_cls = zh::imports().decimal.Decimal();
    if (!zh::truthy(decimal.attr("is_finite")())) return decimal;  // NaN and infinities
    py::object index = zh::steal(PyNumber_Index(places.ptr()));
    long p = zh::check_value(PyLong_AsLong(index.ptr()));
    long digits = std::max(0L, decimal.attr("adjusted")().cast<long>()) + 2 + std::max(0L, p);
    py::object context = context_cls(py::arg("prec") = std::max(28L, digits));
    py::object quantum = decimal_cls(1).attr("scaleb")(-p);
    py::handle mode = away > 0 ? ceiling : away < 0 ? floor : half_even;
    return decimal.attr("quantize")(quantum, py::arg("rounding") = mode,
                                    py::arg("context") = context);
}

// Which way a changed value is rounded: +1 when it lies above the row's
// value, -1 below, 0 (to the nearest) when it equals it or either is not a
// plain number.
int away_from_row(const py::object &decimal, const py::object &row_value) {
    py::handle decimal_cls = zh::imports().decimal.Decimal();
    py::object own = plain_number(row_value);
    if (PyBool_Check(own.ptr()) || !(PyLong_Check(own.ptr()) || PyFloat_Check(own.ptr())))
        return 0;
    if (PyFloat_Check(own.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(own.ptr()))) return 0;
    py::object row = decimal_cls(own);
    if (zh::rich_compare(decimal, row, Py_GT)) return 1;
    if (zh::rich_compare(decimal, row, Py_LT)) return -1;
    return 0;
}

py::list get_pp_pn(py::object self, py::object pp_pn, py::object features_importance,
                   py::object features_precision, py::object row_values) {
    py::handle float_type = zh::imports().builtins.float_();
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::object by_importance = zh::imports().operator_.attrgetter()("importance");

    py::object config = self.attr("config");
    py::object feature_columns = config.attr("feature_columns");
    py::object numeric = config.attr("numeric_features");
    py::object decimal = zh::own_global("Decimal");
    py::object feature_cls = zh::own_global("ExplanationFeature");

    py::list entries;
    py::ssize_t n = py::len(pp_pn);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object column = feature_columns[py::int_(i)];
        py::object name = column.attr("strip")();
        py::object value = pp_pn[py::int_(i)];
        if (zh::contains(numeric, name)) {
            // The exact decimal value, rounded half-even to the row value's
            // decimals. With the row's values given, a value that differs
            // from the row's is rounded away from it instead, starting from
            // the decimal the number is written as (41.7, not the binary
            // 41.7000000000000028...), so that a value already at the row's
            // decimals stays as it is.
            value = plain_number(value);
            py::object exact = decimal(value);
            int away = 0;
            if (!row_values.is_none() && zh::contains(row_values, column))
                away = away_from_row(exact, row_values[column]);
            if (away != 0 && PyFloat_Check(value.ptr()))
                exact = decimal(zh::steal(PyObject_Repr(value.ptr())));
            value = round_decimal(exact, features_precision[name], away);
        }
        py::object importance = float_type(features_importance[py::int_(i)]);
        entries.append(feature_cls(py::arg("feature_name") = name, py::arg("feature_value") = value,
                                   py::arg("importance") = importance));
    }
    return sorted_fn(entries, py::arg("key") = by_importance, py::arg("reverse") = true);
}

}  // namespace

PYBIND11_MODULE(dornwick, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    // The module's names, as the explainer's code refers to them.
    m.attr("deepcopy") = zh::imports().copy.deepcopy();
    m.attr("Decimal") = zh::imports().decimal.Decimal();
    m.attr("np") = zh::imports().numpy();
    m.attr("pd") = zh::imports().pandas();
    m.attr("Counter") = zh::imports().collections.Counter();
    zh::ImportCache &i = zh::imports();
    m.attr("BaseModel") = i.base_model.BaseModel();
    m.attr("Cem") = i.cem.Cem();
    m.attr("SingleFeatureCf") = i.holtspur.SingleFeatureCf();
    m.attr("ExplainConfig") = i.explain_config.ExplainConfig();
    m.attr("ProblemType") = i.explain_constants.ProblemType();
    m.attr("InputDataType") = i.explain_constants.InputDataType();
    m.attr("ExplanationType") = i.explain_constants.ExplanationType();
    py::handle base_explainer = i.varnholm.BaseExplainer();
    m.attr("BaseExplainer") = base_explainer;
    m.attr("ContrastiveExplanationSchema") = i.explain_response.ContrastiveExplanationSchema();
    m.attr("Error") = i.explain_response.Error();
    m.attr("ExplanationFeature") = i.explain_response.ExplanationFeature();
    m.attr("ErrorTarget") = i.explain_response.ErrorTarget();
    m.attr("PertinentPositive") = i.explain_response.PertinentPositive();
    m.attr("PertinentNegative") = i.explain_response.PertinentNegative();
    m.attr("ContrastiveExplanation") = i.explain_response.ContrastiveExplanation();
    m.attr("get") = zh::imports().param_utils.get();

    // --- ContrastiveTabularExplainer ------------------------------------------
    zh::ClassBuilder e(m, kExplainer, py::make_tuple(base_explainer),
                       docs::kContrastiveTabularExplainer);
    e.def("__init__", &explainer_init, py::arg("self"), py::arg("explain_config"));
    e.def_property(
        "single_feature_pn_default",
        [](py::object self) { return py::object(self.attr("_single_feature_pn_default")); },
        [](py::object self, py::object value) {
            self.attr("_single_feature_pn_default") =
                switch_value(value, "single_feature_pn_default");
        });
    e.def_property(
        "enable_single_feature_pn",
        [](py::object self) { return py::object(self.attr("_enable_single_feature_pn")); },
        [](py::object self, py::object value) {
            self.attr("_enable_single_feature_pn") =
                switch_value(value, "enable_single_feature_pn");
        });
    e.def("is_valid", &is_valid, py::arg("self"), docs::kIsValid);
    e.def("initialize", &initialize, py::arg("self"), docs::kInitialize);
    e.def(zh::mangled(kExplainer, "__validate_and_get_stats"), &validate_and_get_stats, py::arg("self"));
    e.def("explain_data", &explain_data, py::arg("self"), py::arg("data_rows"),
          py::arg("scoring_response"), py::arg("lime_explanation") = py::none(),
          docs::kExplainData);
    e.def("explain_row", &explain_row, py::arg("self"), py::arg("data_row"), docs::kExplainRow);
    e.def(zh::mangled(kExplainer, "__prepare_data"), &prepare_data, py::arg("self"), py::arg("data"));
    e.def(zh::mangled(kExplainer, "__get_meta_values"), &get_meta_values, py::arg("self"),
          py::arg("data_row"));
    e.def(zh::mangled(kExplainer, "__compute_pp"), &compute_pp, py::arg("self"), py::arg("cem"),
          py::arg("cem_resp"));
    e.def(zh::mangled(kExplainer, "__compute_pn"), &compute_pn, py::arg("self"), py::arg("cem"),
          py::arg("cem_resp"));
    e.def(zh::mangled(kExplainer, "__compute_cem_pn"), &compute_cem_pn, py::arg("self"), py::arg("cem"),
          py::arg("cem_resp"));
    e.def(zh::mangled(kExplainer, "__compute_single_feature_pn"), &compute_single_feature_pn,
          py::arg("self"), py::arg("cem"), py::arg("cem_resp"));
    e.def(zh::mangled(kExplainer, "__get_cem_exp"), &get_cem_exp, py::arg("self"), py::arg("cem_resp"),
          py::arg("data_row"));
    e.def(zh::mangled(kExplainer, "__get_precision"), &get_precision, py::arg("self"), py::arg("value"));
    e.def(zh::mangled(kExplainer, "__get_pp_pn"), &get_pp_pn, py::arg("self"), py::arg("pp_pn"),
          py::arg("features_importance"), py::arg("features_precision"),
          py::arg("row_values") = py::none());
    e.def(zh::mangled(kExplainer, "__get_controllable_features"), &get_controllable_features,
          py::arg("self"), py::arg("exps"));
    e.finish();

    // --- Transaction ----------------------------------------------------------
    zh::ClassBuilder t(m, "Transaction", py::tuple(), docs::kTransaction);
    t.def("__init__", &transaction_init, py::arg("self"), py::arg("config"),
          py::arg("cem_stats"), py::arg("data_row"));
    t.finish();

    // --- CemModel -------------------------------------------------------------
    zh::ClassBuilder a(m, kAdapter, py::make_tuple(m.attr("BaseModel")), docs::kCemModel);
    a.def("__init__", &cem_model_init, py::arg("self"), py::arg("transaction"),
          py::arg("scoring_fn"), py::arg("meta_values") = py::none());
    a.def("predict", &cem_model_predict, py::arg("self"), py::arg("data"), docs::kPredict);
    a.def(zh::mangled(kAdapter, "__update_label_map"), &cem_model_update_label_map,
          py::arg("self"), py::arg("predictions"), py::arg("probabilities"));
    a.finish();
}
