// The checks at the door of the batch learner's pipelines. They read only the
// frame's schema and the arguments, so no Spark job runs before a refusal.
#include "learner_door.hpp"

#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/warnings.hpp"
#include "python/names.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"
#include "spark/type_advice.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace learner {

namespace {

// A real number and not a truth value (True is no count of categories).
bool is_plain_number(const py::handle &value) {
    if (PyBool_Check(value.ptr())) return false;
    return zh::is_instance(value, zh::imports().numbers.Real());
}

// What a call is warned about, told once no refusal came.
using Warnings = std::vector<std::string>;

// The names that are no feature, each with the feature it likely means; a
// name whose repr fails (a whole number past the interpreter's limit of
// digits) is listed shortened, without hints.
std::string listed_names(const py::list &others, const py::object &features) {
    try {
        return zh::listed_with_hints(others, features);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    std::string listed;
    for (py::handle name : others) listed += (listed.empty() ? "" : ", ") + zh::message_repr(name);
    return listed;
}

// One multiplier of the histograms' largest number of buckets: a finite
// number above 0. `what` names it ("max_ranges_modifier['age']").
void check_modifier(const py::handle &value, const std::string &what, const char *kind) {
    if (!is_plain_number(value))
        zh::raise(PyExc_TypeError, what + " must be " + kind + "; got " + zh::type_name(value) + " " +
                                       zh::message_repr(value));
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
                      zh::message_repr(value));
}

// What a pipeline call will use of its parameters: a feature listed as
// categorical is typed by the uniqueness threshold and the limit of
// categories; any other feature is summarised with the tail threshold.
struct Uses {
    bool categorical = false;
    bool numeric = false;
};

Uses uses_of(const py::object &features, const py::object &categorical) {
    Uses uses;
    for (py::handle name : features) (zh::contains(categorical, name) ? uses.categorical : uses.numeric) = true;
    return uses;
}

// A parameter that is checked where it is used: refused now when the call
// will use it for certain, else taken and warned about, since only a numeric
// feature that turns out discrete would use it (and refuse it then).
void check_or_warn(bool used, const std::string &refusal, PyObject *error, Warnings &warnings,
                   const std::string &unused) {
    if (used) zh::raise(error, refusal);
    warnings.push_back(refusal + ". " + unused);
}

constexpr const char *kUnusedTyping =
    "No feature is listed in categorical_columns, so it is taken as given: it is used only if a numeric "
    "feature turns out to have few distinct values (a discrete one), which refuses it then.";

void check_typing_parameters(DoorParameters &p, const Uses &uses, Warnings &warnings) {
    p.categorical_unique_threshold = zh::float_arg(p.categorical_unique_threshold, "categorical_unique_threshold");
    const double unique = p.categorical_unique_threshold.cast<double>();
    if (!(unique > 0.0 && unique < 1.0))
        check_or_warn(uses.categorical,
                      "categorical_unique_threshold must be between 0 and 1; got " +
                          zh::message_repr(p.categorical_unique_threshold),
                      PyExc_ValueError, warnings, kUnusedTyping);

    const py::object &mdc = p.max_distinct_categories;
    if (!is_plain_number(mdc))
        check_or_warn(uses.categorical,
                      "max_distinct_categories must be a number of categories (an int); got " +
                          zh::type_name(mdc) + " " + zh::message_repr(mdc),
                      PyExc_TypeError, warnings, kUnusedTyping);
    else if (!zh::compare_truth(mdc, py::int_(0), Py_GT))
        check_or_warn(uses.categorical,
                      "max_distinct_categories must be greater than 0; got " + zh::message_repr(mdc),
                      PyExc_ValueError, warnings, kUnusedTyping);

    p.tail_discard_threshold = zh::float_arg(p.tail_discard_threshold, "tail_discard_threshold");
    const double tail = p.tail_discard_threshold.cast<double>();
    if (!(tail >= 0.0 && tail < 0.5))
        check_or_warn(uses.numeric,
                      "tail_discard_threshold, the share of rows in each discarded tail, must be at least 0 "
                      "and below 0.5; got " + zh::message_repr(p.tail_discard_threshold),
                      PyExc_ValueError, warnings,
                      "Every feature is listed in categorical_columns, so no numeric summary uses it and it is "
                      "taken as given.");
}

// The bucket limits' multiplier: a number, or a dict of numbers by column
// name. The bin-limit function reads the entries of the features only: the
// others are passed on unchecked (a dict shared by several models) and named
// in a warning, with the feature each likely meant.
void check_modifiers(const py::object &mrm, const py::object &features, Warnings &warnings) {
    if (!PyDict_Check(mrm.ptr()))
        return check_modifier(mrm, "max_ranges_modifier", "a number, or a dict of numbers by column name");
    py::dict modifiers = py::reinterpret_borrow<py::dict>(mrm);
    py::list others = zh::missing_names(modifiers, features);
    py::set not_features(others);
    for (auto item : modifiers)
        if (!not_features.contains(item.first))
            check_modifier(item.second, "max_ranges_modifier[" + zh::message_repr(item.first) + "]",
                           "a number");
    if (others.size() > 0)
        warnings.push_back("max_ranges_modifier names columns that are not in feature_columns: " +
                           listed_names(others, features) +
                           ". It is passed on as given; only the entries of the features set their bucket limits.");
}

// The two switches of an override, read by their truth value where the
// overrides are applied: a text is refused there ("False" would learn the
// constraint), and only told about where they are recorded as given.
void check_override_flags(const py::object &overrides, bool one_pass) {
    size_t at = 0;
    for (py::handle item : overrides) {
        py::dict override_ = py::reinterpret_borrow<py::dict>(item);
        for (const char *key : {"learn_distribution_constraint", "learn_range_constraint"}) {
            py::object value = zh::borrow(PyDict_GetItemWithError(override_.ptr(), py::str(key).ptr()));
            if (!value) continue;
            std::string name = "user_overrides[" + std::to_string(at) + "]['" + key + "']";
            if (one_pass)
                zh::flag_copied(value, name.c_str());
            else
                zh::flag_truth(value, name.c_str());
        }
        ++at;
    }
}

// Whether the overrides are well formed (None, or a list of dicts), and so
// can be searched for their switches.
bool check_overrides(const py::object &overrides, bool one_pass, Warnings &warnings) {
    const char *override_form =
        "a list of overrides, each a dict such as {'columns': ['age'], 'constraint_kind': "
        "'single_column', 'learn_range_constraint': False}";
    if (overrides.is_none()) return false;
    std::string refusal;
    if (!PyList_Check(overrides.ptr()) && !PyTuple_Check(overrides.ptr())) {
        refusal = std::string("user_overrides must be ") + override_form + "; got " + zh::type_name(overrides) +
                  " " + zh::message_repr(overrides);
    } else {
        size_t at = 0;
        for (py::handle item : overrides) {
            if (!PyDict_Check(item.ptr())) {
                refusal = "user_overrides[" + std::to_string(at) + "] must be a dict; got " + zh::type_name(item) +
                          " " + zh::message_repr(item) + " (user_overrides is " + override_form + ")";
                break;
            }
            ++at;
        }
    }
    if (refusal.empty()) return true;
    // The one-pass pipeline records the overrides and applies none of them.
    if (!one_pass) zh::raise(PyExc_TypeError, refusal);
    warnings.push_back(refusal + ". learn_constraints_v2 applies no override and records it in user_inputs as "
                                 "given; learn_constraints refuses it.");
    return false;
}

// Categorical names that are no feature are ignored; they are named in a
// warning (a list shared by several models, a misspelling, or the two lists
// given the other way round).
void warn_categorical_names(const py::object &features, const py::object &categorical, Warnings &warnings) {
    py::set feature_set(features);
    py::list others;
    bool every_feature_categorical = true;
    for (py::handle name : categorical) {
        PyObject *n = name.ptr();
        if (PyUnicode_Check(n) && feature_set.contains(name)) continue;
        if (!zh::contains(others, name)) others.append(name);
    }
    if (others.size() == 0) return;
    for (py::handle name : features)
        if (!zh::contains(categorical, name)) every_feature_categorical = false;
    std::string line = "categorical_columns names columns that are not in feature_columns: " +
                       listed_names(others, features) +
                       ". They are ignored: only the columns of feature_columns are learned, those also in "
                       "categorical_columns as categories.";
    if (every_feature_categorical)
        line += " Every feature is listed as categorical: if feature_columns and categorical_columns were given "
                "the other way round, swap them.";
    warnings.push_back(line);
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
        std::string advice = zh::unlearnable_type_advice(kind);
        if (!advice.empty())
            zh::raise(PyExc_ValueError, "feature " + zh::message_repr(name) + " is of Spark type " + kind +
                                            ", which is learned neither as numbers nor as categories: " + advice);
        std::string what = kind == "string" ? "holds text (Spark type string)"
                                            : "is of Spark type " + kind + " (not a number)";
        zh::raise(PyExc_ValueError,
                  "feature " + zh::message_repr(name) + " " + what +
                      " and is not in categorical_columns: a feature must be numeric (int, bigint, "
                      "float, double, decimal) unless it is listed in categorical_columns; list " +
                      zh::message_repr(name) + " in categorical_columns to learn its values as categories" +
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
        std::string advice = zh::unlearnable_type_advice(kind);
        if (!advice.empty())
            zh::raise(PyExc_ValueError,
                      "categorical column " + zh::message_repr(name) + " is of Spark type " + kind + ": " + advice);
    }
}

// Whether the constructor can sort `names` and test each feature's
// membership in them, as it does to find the numerical columns.
bool sortable_lookup(const py::list &names, const py::handle &features) {
    PyObject *sorted = PyObject_CallOneArg(zh::imports().builtins.sorted().ptr(), names.ptr());
    if (!sorted) {
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        return false;
    }
    py::object kept = zh::steal(sorted);
    for (py::handle name : features) {
        if (PySequence_Contains(kept.ptr(), name.ptr()) >= 0) continue;
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        return false;
    }
    return true;
}

// One of the constructor's column lists. A feature is named by a text, once.
// A categorical name of another kind is no feature and is ignored, as long
// as the constructor can sort the list and look the features up in it (a
// Spark Column cannot be compared, nor a number sorted among texts).
void check_column_list(const py::handle &names, const char *arg_name, bool once,
                       const py::handle &features = py::handle()) {
    const std::string form = zh::column_list_rule(arg_name);
    if (names.is_none())
        zh::raise(PyExc_TypeError, form + " (an empty list for none); got None");
    if (PyUnicode_Check(names.ptr()))
        zh::raise(PyExc_TypeError, form + ", " + zh::one_text_per_column(names) + "; got the single text " +
                                       zh::message_repr(names));
    zh::require_list(names, arg_name);
    py::list list = py::reinterpret_borrow<py::list>(names);
    py::list texts;
    std::optional<size_t> other;
    for (size_t at = 0; at < list.size(); ++at) {
        py::object name = list[at];
        if (PyUnicode_Check(name.ptr()))
            texts.append(name);
        else if (!other)
            other = at;
    }
    if (once) zh::require_each_column_once(texts, arg_name);
    if (!other || (!once && sortable_lookup(list, features))) return;
    py::object name = list[*other];
    zh::raise(PyExc_TypeError, std::string(arg_name) + "[" + std::to_string(*other) +
                                   "] must be a column name (a str); got " + zh::type_name(name) + " " +
                                   zh::message_repr(name) + ": give the column's name as text");
}

}  // namespace

void check_constructor_frame(const py::handle &training_data) {
    py::handle pandas_frame = zh::imports().pandas.DataFrame.if_present();
    if (pandas_frame && zh::is_instance(training_data, pandas_frame))
        zh::require_spark_frame(training_data, "training_data");
}

void check_column_lists(const py::handle &feature_columns, const py::handle &categorical_columns) {
    check_column_list(feature_columns, "feature_columns", true);
    check_column_list(categorical_columns, "categorical_columns", false, feature_columns);
}

void require_features(const py::handle &features) {
    if (py::len(features) == 0)
        zh::raise(PyExc_ValueError,
                  "feature_columns is empty: name at least one column to learn constraints from.");
}

void check_pipeline_call(const py::object &self, DoorParameters &p, bool one_pass) {
    py::object features = self.attr("feature_columns");
    py::object categorical = self.attr("categorical_columns");
    Warnings warnings;
    // The flag is used by its truth value where it is read (bytes are warned
    // about there); a text is refused here, before any Spark job ("no" would
    // learn the two-column constraints).
    zh::refuse_text_flag(p.enable_two_col_learner, "enable_two_col_learner");
    check_typing_parameters(p, uses_of(features, categorical), warnings);
    check_modifiers(p.max_ranges_modifier, features, warnings);
    bool overrides_listed = check_overrides(p.user_overrides, one_pass, warnings);
    require_features(features);
    py::object frame = self.attr("training_data");
    zh::require_classic_spark_frame(frame, "training_data");
    zh::require_spark_columns(frame, features, "feature_columns", "training_data");
    warn_categorical_names(features, categorical, warnings);
    check_feature_types(frame, features, categorical);
    check_categorical_types(frame, features, categorical);
    zh::require_status_callback(self.attr("callback"), "callback");
    if (overrides_listed) check_override_flags(p.user_overrides, one_pass);
    for (const std::string &line : warnings) zh::warn(line);
}

}  // namespace learner
