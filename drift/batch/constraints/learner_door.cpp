// The checks at the door of the batch learner's pipelines. They read only the
// frame's schema and the arguments, so no Spark job runs before a refusal.
#include "learner_door.hpp"

#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"

#include <cmath>
#include <string>

namespace learner {

namespace {

// A real number and not a truth value (True is no count of categories).
bool is_plain_number(const py::handle &value) {
    if (PyBool_Check(value.ptr())) return false;
    return zh::is_instance(value, zh::imports().numbers.Real());
}

void require_range(bool within, const char *message, const py::handle &value) {
    if (!within) zh::raise(PyExc_ValueError, std::string(message) + "; got " + zh::repr_of(value));
}

// One multiplier of the histograms' largest number of buckets: a finite
// number above 0. `what` names it ("max_ranges_modifier['age']").
void check_modifier(const py::handle &value, const std::string &what, const char *kind) {
    if (!is_plain_number(value))
        zh::raise(PyExc_TypeError, what + " must be " + kind + "; got " + zh::type_name(value) + " " +
                                       zh::repr_of(value));
    double d = PyFloat_AsDouble(value.ptr());
    if (zh::conversion_failed(d)) {
        // An int too large for a float multiplies nothing sensibly either.
        zh::clear_expected(PyExc_OverflowError);
        d = HUGE_VAL;
    }
    if (!std::isfinite(d) || !(d > 0.0))
        zh::raise(PyExc_ValueError,
                  what + " must be a finite number greater than 0 (it multiplies the largest number of "
                         "histogram buckets of a numeric column; 1 keeps the default); got " +
                      zh::repr_of(value));
}

// The learning parameters; `features` are the learner's feature columns,
// which the keys of a per-column max_ranges_modifier must name.
void check_parameters(DoorParameters &p, const py::object &features) {
    zh::flag_arg(p.enable_two_col_learner, "enable_two_col_learner");
    p.categorical_unique_threshold = zh::float_arg(p.categorical_unique_threshold, "categorical_unique_threshold");
    p.tail_discard_threshold = zh::float_arg(p.tail_discard_threshold, "tail_discard_threshold");
    const double unique = p.categorical_unique_threshold.cast<double>();
    require_range(unique > 0.0 && unique < 1.0, "categorical_unique_threshold must be between 0 and 1",
                  p.categorical_unique_threshold);
    const double tail = p.tail_discard_threshold.cast<double>();
    require_range(tail >= 0.0 && tail < 0.5,
                  "tail_discard_threshold, the share of rows in each discarded tail, must be at least 0 "
                  "and below 0.5",
                  p.tail_discard_threshold);

    const py::object &mdc = p.max_distinct_categories;
    if (!is_plain_number(mdc))
        zh::raise(PyExc_TypeError, "max_distinct_categories must be a number of categories (an int); got " +
                                       zh::type_name(mdc) + " " + zh::repr_of(mdc));
    require_range(zh::compare_truth(mdc, py::int_(0), Py_GT), "max_distinct_categories must be greater than 0",
                  mdc);

    const py::object &mrm = p.max_ranges_modifier;
    if (PyDict_Check(mrm.ptr())) {
        py::dict modifiers = py::reinterpret_borrow<py::dict>(mrm);
        for (auto item : modifiers)
            check_modifier(item.second, "max_ranges_modifier[" + zh::repr_of(item.first) + "]", "a number");
        zh::require_names(modifiers, features, "max_ranges_modifier",
                          "feature_columns", "columns", PyExc_ValueError);
    } else {
        check_modifier(mrm, "max_ranges_modifier", "a number, or a dict of numbers by column name");
    }

    const py::object &overrides = p.user_overrides;
    const char *override_form =
        "a list of overrides, each a dict such as {'columns': ['age'], 'constraint_kind': "
        "'single_column', 'learn_range_constraint': False}";
    if (overrides.is_none()) return;
    if (!PyList_Check(overrides.ptr()) && !PyTuple_Check(overrides.ptr()))
        zh::raise(PyExc_TypeError, std::string("user_overrides must be ") + override_form + "; got " +
                                       zh::type_name(overrides) + " " + zh::repr_of(overrides));
    size_t at = 0;
    for (py::handle item : overrides) {
        if (!PyDict_Check(item.ptr()))
            zh::raise(PyExc_TypeError, "user_overrides[" + std::to_string(at) + "] must be a dict; got " +
                                           zh::type_name(item) + " " + zh::repr_of(item) +
                                           " (user_overrides is " + override_form + ")");
        ++at;
    }
}

// Of a Spark type (its simple string) whose values can be learned neither as
// numbers nor as categories (Spark cannot group a map; a binary value or an
// array cannot be kept as a category): what to list instead. Empty for
// every other type.
std::string unlearnable_type_advice(const std::string &kind) {
    if (kind.rfind("map<", 0) == 0)
        return "Spark cannot group and count its values as categories: leave it out of feature_columns, or "
               "list a column of text made from it (F.to_json(...)) instead";
    if (kind.rfind("array<", 0) == 0)
        return "its values cannot be kept as categories: leave it out of feature_columns, or list a column "
               "of text made from it (F.to_json(...) or F.concat_ws(...)) instead";
    if (kind == "binary")
        return "its values cannot be kept as categories: list a column of text made from it (F.hex(...) or "
               "F.base64(...)) instead, or leave it out of feature_columns";
    return {};
}

// A feature outside the categorical columns is summarised as numbers: it
// must be of a numeric Spark type.
void check_feature_types(const py::object &frame, const py::object &features, const py::object &categorical) {
    py::dict types = zh::column_types(frame, "training_data");
    for (py::handle name : features) {
        if (zh::contains(categorical, name)) continue;
        py::object type_name = types.attr("get")(name);
        if (type_name.is_none() || zh::is_numeric_type(type_name)) continue;
        std::string kind = zh::str_of(type_name);
        std::string advice = unlearnable_type_advice(kind);
        if (!advice.empty())
            zh::raise(PyExc_ValueError, "feature " + zh::repr_of(name) + " is of Spark type " + kind +
                                            ", which is learned neither as numbers nor as categories: " + advice);
        std::string what = kind == "string" ? "holds text (Spark type string)"
                                            : "is of Spark type " + kind + " (not a number)";
        zh::raise(PyExc_ValueError,
                  "feature " + zh::repr_of(name) + " " + what +
                      " and is not in categorical_columns: a feature must be numeric (int, bigint, "
                      "float, double, decimal) unless it is listed in categorical_columns; list " +
                      zh::repr_of(name) + " in categorical_columns to learn its values as categories" +
                      (kind == "string" ? std::string() : ", or cast it to a number"));
    }
}

// A categorical feature is counted per value.
void check_categorical_types(const py::object &frame, const py::object &features, const py::object &categorical) {
    py::dict types = zh::column_types(frame, "training_data");
    for (py::handle name : features) {
        if (!zh::contains(categorical, name)) continue;
        py::object type_name = types.attr("get")(name);
        if (!PyUnicode_Check(type_name.ptr())) continue;
        std::string kind = zh::str_of(type_name);
        std::string advice = unlearnable_type_advice(kind);
        if (!advice.empty())
            zh::raise(PyExc_ValueError,
                      "categorical column " + zh::repr_of(name) + " is of Spark type " + kind + ": " + advice);
    }
}

// One of the constructor's column lists.
void check_column_list(const py::handle &names, const char *arg_name, bool once) {
    const std::string form = std::string(arg_name) + " must be a list of column names";
    if (names.is_none())
        zh::raise(PyExc_TypeError, form + " (an empty list for none); got None");
    if (PyUnicode_Check(names.ptr()))
        zh::raise(PyExc_TypeError, form + ", one text per column, such as ['age', 'income']; got the single "
                                          "text " + zh::repr_of(names));
    zh::require_list(names, arg_name);
    py::list list = py::reinterpret_borrow<py::list>(names);
    py::set seen;
    for (size_t at = 0; at < list.size(); ++at) {
        py::object name = list[at];
        if (!PyUnicode_Check(name.ptr()))
            zh::raise(PyExc_TypeError, std::string(arg_name) + "[" + std::to_string(at) +
                                           "] must be a column name (a str); got " + zh::type_name(name) +
                                           " " + zh::repr_of(name) + ": give the column's name as text");
        if (!once) continue;
        if (seen.contains(name))
            zh::raise(PyExc_ValueError, std::string(arg_name) + " names the column " + zh::repr_of(name) +
                                            " more than once: list each column once");
        seen.add(name);
    }
}

}  // namespace

void check_constructor_frame(const py::handle &training_data) {
    py::handle pandas_frame = zh::imports().pandas.DataFrame.if_present();
    if (pandas_frame && zh::is_instance(training_data, pandas_frame))
        zh::require_spark_frame(training_data, "training_data");
}

void check_column_lists(const py::handle &feature_columns, const py::handle &categorical_columns) {
    check_column_list(feature_columns, "feature_columns", true);
    check_column_list(categorical_columns, "categorical_columns", false);
}

void check_pipeline_call(const py::object &self, DoorParameters &p) {
    py::object features = self.attr("feature_columns");
    py::object categorical = self.attr("categorical_columns");
    check_parameters(p, features);
    if (py::len(features) == 0)
        zh::raise(PyExc_ValueError,
                  "feature_columns is empty: name at least one column to learn constraints from.");
    py::object frame = self.attr("training_data");
    zh::require_classic_spark_frame(frame, "training_data");
    zh::require_spark_columns(frame, features, "feature_columns", "training_data");
    // A categorical name that no column of the frame carries is a misspelling
    // (one that names a column outside the features is left alone).
    py::object frame_columns = zh::optional_attr(frame, "columns");
    if (frame_columns && PyList_Check(frame_columns.ptr()))
        zh::require_names(categorical, frame_columns, "categorical_columns", "training_data", "columns",
                          zh::imports().spark_errors.AnalysisException().ptr());
    check_feature_types(frame, features, categorical);
    check_categorical_types(frame, features, categorical);
    zh::require_status_callback(self.attr("callback"), "callback");
}

}  // namespace learner
