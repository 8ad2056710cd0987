// CategoricalDistributionConstraint: how often each category of a categorical
// (or numeric-discrete) training column occurred; a payload row violates it
// when the text form of its category is not among the learned keys' texts.
#include "sallowmere_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "checks/payload_warnings.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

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
    py::handle get_processed_key = zh::imports().batch_constraint_utils.get_processed_key();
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

// The stored category counts: a mapping from category key to count.
constexpr const char *kCounts = "frequency_distribution";

void require_counts(const py::object &self, const py::handle &counts) {
    const std::string where = zh::at_key("content", kCounts);
    zh::require_keyed(self, where, counts, "a dictionary from category to count",
                      [&](const std::string &at, const py::object &count) {
                          zh::require_number(self, at, count);
                      });
}

py::object frequency_distribution(const py::object &self) {
    py::object counts = zh::content_entry(self, kCounts);
    require_counts(self, counts);
    return counts;
}

// The check of the payload rows that `rows` keeps (every row without it).
void check_rows(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows *rows) {
    py::object distribution = frequency_distribution(self);
    zh::TextIndex keys;
    zh::DateKeys dates;
    zh::KeyForms forms;
    for (py::handle key : distribution) {
        zh::add_stored_key(keys, key, [](int32_t) {});
        dates.add(key);
        forms.add(key);
    }

    zh::require_column_names(self, 1);
    // The rows the null filter dropped are this column's missing values: a
    // column that reads each row alike is matched whole (no copy of the kept
    // rows) and those rows flagged after.
    // Keys of dates: the payload's texts that spell dates are read as them.
    zh::PayloadColumn values(payload, self.attr("columns")[py::int_(0)],
                            dates.keys_reading(), rows, zh::PayloadColumn::Rows::KeptOrAll);
    const py::ssize_t n = values.size();
    const bool dropped = rows && !rows->all();
    const uint8_t *keep = values.all_rows ? rows->mask() : nullptr;
    if (keep && n != rows->rows)
        zh::raise(PyExc_ValueError, "payload column " + zh::message_repr(values.name) + " holds " +
                                    std::to_string(n) + " rows, the payload " +
                                    std::to_string(rows->rows));
    py::object labels = dropped ? payload.attr("index") : zh::row_labels(payload, values);
    // A buffer of this call's own: the matching may run Python code that
    // enters another check.
    std::vector<int32_t> ids(static_cast<size_t>(n));
    zh::match_rows(keys, values, ids.data());
    py::array flags = zh::new_flags(n);
    uint8_t *f = zh::flag_data(flags);
    // Rows the null filter removed have no payload row: they are violations.
    if (keep) {
        for (py::ssize_t i = 0; i < n; ++i) f[i] = !keep[i] || ids[static_cast<size_t>(i)] < 0;
    } else {
        for (py::ssize_t i = 0; i < n; ++i) f[i] = ids[static_cast<size_t>(i)] < 0;
    }
    zh::warn_whole_floats_of_integer_keys(self, values, keys, ids.data(),
                                          "such rows are flagged as unseen categories", keep);
    zh::warn_unmet_dates(self, values.name, values.series, values.view, dates);
    zh::warn_unmet_keys(self, values.name, values.series, forms, [&] {
        for (py::ssize_t i = 0; i < n; ++i)
            if ((!keep || keep[i]) && ids[static_cast<size_t>(i)] >= 0) return true;
        return false;
    });
    if (dropped && !keep) {
        py::array every_row = zh::new_flags(rows->rows);
        zh::spread_flags(*rows, f, 1, zh::flag_data(every_row));
        flags = every_row;
    }
    zh::replace_flags(result_df, self.attr("id"), labels, flags, true,
                      dropped ? rows->mask() : nullptr, rows && rows->int64_flags);
}

void check(py::object self, py::object payload, py::object result_df) {
    check_rows(self, payload, result_df, nullptr);
}

void check_kept(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows &rows) {
    check_rows(self, payload, result_df, &rows);
}

py::dict to_json(py::object self) { return zh::constraint_json(self, self.attr("columns")); }

// A document whose counts or column name a check could not use is refused
// here; a content without the counts (a constraint never learned) is refused
// by the check.
void from_json(py::object self, py::object json_obj) {
    zh::read_stored(self, [&] { zh::base_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        py::object counts = zh::optional_key(zh::stored_content(self), kCounts);
        if (!counts) return zh::require_column_list(self);
        require_counts(self, counts);
        zh::require_stored_column_names(self, 1);
    });
}

}  // namespace

PYBIND11_MODULE(sallowmere, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::imports().pandas();
    zh::imports().batch_column();
    zh::imports().batch_constants();
    zh::imports().batch_constraint_utils();
    py::tuple bases = py::make_tuple(zh::data_constraint_class());

    zh::ClassBuilder c(m, "CategoricalDistributionConstraint", bases, docs::kClass);
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &check, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.def("check_violations", &zh::base_check_violations<&zh::data_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    zh::register_rows_check(c.finish(), &check_kept);
}
