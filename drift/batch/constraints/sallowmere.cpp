// CategoricalDistributionConstraint: how often each category of a categorical
// (or numeric-discrete) training column occurred; a payload row violates it
// when the text form of its category is not among the learned keys' texts.
#include "constraint_kinds.hpp"
#include "frames.hpp"
#include "pyclass.hpp"
#include "values.hpp"

#include <vector>

namespace py = pybind11;

namespace {

void init(py::object self) { zh::init_data_constraint(self, "SALLOWMERE", "SINGLE_COLUMN"); }

// The column's value counts as a plain mapping from category to count.
py::object plain_mapping(const py::object &value_counts) {
    if (py::hasattr(value_counts, "to_dict")) return value_counts.attr("to_dict")();
    return py::dict(value_counts);
}

void learn_constraints(py::object self, py::object column, py::object /*training_data*/) {
    static py::handle get_processed_key =
        zh::kept("zerin_halvo_utils.drift.batch.util.constraint_utils", "get_processed_key");
    py::list columns;
    columns.append(column.attr("name"));
    self.attr("columns") = columns;
    self.attr("generate_id")();
    self.attr("constraint_learned") = true;

    py::object counts = plain_mapping(column.attr("value_counts"));
    py::dict distribution;
    // A later category with the same processed key replaces the count and
    // keeps the first position (dict assignment).
    for (auto item : counts.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        distribution[get_processed_key(pair[0])] = pair[1];
    }
    self.attr("content")["frequency_distribution"] = distribution;
}

void check(py::object self, py::object payload, py::object result_df) {
    py::object distribution = self.attr("content")["frequency_distribution"];
    zh::TextIndex keys;
    for (py::handle key : distribution) keys.add(zh::text_of(key.ptr()));

    py::object column_name = self.attr("columns")[py::int_(0)];
    zh::ColumnView values(payload[column_name]);
    const py::ssize_t n = values.size();
    // Reused between calls: a fresh buffer per payload costs page faults.
    thread_local std::vector<int32_t> ids;
    ids.resize(static_cast<size_t>(n));
    int32_t *id = ids.data();
    keys.match(values, id);
    py::array flags = zh::new_flags(n);
    uint8_t *f = zh::flag_data(flags);
    for (py::ssize_t i = 0; i < n; ++i) f[i] = id[i] < 0;
    // Rows the null filter removed have no payload row: they are violations.
    zh::replace_flags(result_df, self.attr("id"), payload.attr("index"), flags, true);
}

py::dict to_json(py::object self) { return zh::constraint_json(self, self.attr("columns")); }

void from_json(py::object self, py::object json_obj) { zh::base_from_json(self, json_obj); }

}  // namespace

PYBIND11_MODULE(sallowmere, m) {
    zh::import("pandas");
    zh::import("zerin_halvo_utils.drift.batch.constraints.column");
    zh::import("zerin_halvo_utils.drift.batch.util.constants");
    zh::import("zerin_halvo_utils.drift.batch.util.constraint_utils");
    py::tuple bases = py::make_tuple(zh::data_constraint_class());

    zh::ClassBuilder c(m, "CategoricalDistributionConstraint", bases,
                       "Frequencies of the categories of one training column; payload rows "
                       "whose category text was never seen in training violate it.");
    zh::def_kind_methods(c, &init, &learn_constraints, &check, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.finish();
}
