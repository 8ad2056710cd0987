// The checks at the door of the batch learner's pipelines. They read only the
// frame's schema and the arguments, so no Spark job runs before a refusal.
#include "learner_door.hpp"

#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"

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

void check_parameters(DoorParameters &p) {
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
        for (auto item : py::reinterpret_borrow<py::dict>(mrm))
            if (!is_plain_number(item.second))
                zh::raise(PyExc_TypeError, "max_ranges_modifier[" + zh::repr_of(item.first) +
                                               "] must be a number; got " + zh::type_name(item.second) +
                                               " " + zh::repr_of(item.second));
    } else if (!is_plain_number(mrm)) {
        zh::raise(PyExc_TypeError,
                  "max_ranges_modifier must be a number, or a dict of numbers by column name; got " +
                      zh::type_name(mrm) + " " + zh::repr_of(mrm));
    }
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

}  // namespace

void check_constructor_frame(const py::handle &training_data) {
    py::handle pandas_frame = zh::imports().pandas.DataFrame.if_present();
    if (pandas_frame && zh::is_instance(training_data, pandas_frame))
        zh::require_spark_frame(training_data, "training_data");
}

void check_pipeline_call(const py::object &self, DoorParameters &p) {
    check_parameters(p);
    py::object features = self.attr("feature_columns");
    if (py::len(features) == 0)
        zh::raise(PyExc_ValueError,
                  "feature_columns is empty: name at least one column to learn constraints from.");
    py::object frame = self.attr("training_data");
    zh::require_spark_frame(frame, "training_data");
    zh::require_spark_columns(frame, features, "feature_columns", "training_data");
    check_feature_types(frame, features, self.attr("categorical_columns"));
    zh::require_status_callback(self.attr("callback"), "callback");
}

}  // namespace learner
