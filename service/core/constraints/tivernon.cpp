// NumericDistributionConstraint: the online single-column constraint that
// holds the distribution best fitting a numeric column's training values
// (outliers removed). A payload row violates it when its value is an outlier
// of that distribution. Violations carry the message code "VYKDD9002E".
#include "tivernon_docs.hpp"

#include "checks/bounds_test.hpp"
#include "checks/constraint_kinds.hpp"
#include "checks/violation_flags.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <optional>

namespace py = pybind11;

namespace {

void init(py::object self) {
    zh::init_online_constraint(self, "TIVERNON", "SINGLE_COLUMN");
    self.attr("distribution") = py::dict();
}

void learn_constraints(py::object self, py::object column, py::object training_data) {
    py::handle remove_outliers = zh::imports().online_util.remove_outliers();
    py::handle get_best_distribution = zh::imports().online_util.get_best_distribution();
    py::object values = zh::learn_single_column(self, column, training_data);
    if (py::len(values) == 0) return;
    py::object cleaned = remove_outliers(values, column.attr("percentiles"));
    py::object distribution = get_best_distribution(cleaned);
    self.attr("distribution") = distribution;
    if (distribution.is_none()) return;
    self.attr("content")[py::str("distribution")] = distribution;
    self.attr("constraint_learned") = true;
}

// The stored distribution, as the outlier test reads it.
void require_distribution(const py::object &self, const py::handle &distribution) {
    zh::require_distribution_record(self, "content 'distribution'", distribution);
}

// The rows of `values` whose value is an outlier of `distribution`, in row
// order. Rows marked missing in `missing` are left out when it is given (the
// base's null filter); otherwise every row is tested. The test is answered
// natively when it is a plain comparison with the bounds the distribution
// carries as "lower" and "upper", and asked value by value otherwise (and of
// NaN values the check tests).
std::vector<py::ssize_t> outlier_rows(const zh::ColumnView &values, const zh::MissingValues *missing,
                                      const py::object &distribution, size_t samples) {
    py::handle is_distribution_outlier = zh::imports().online_util.is_distribution_outlier();
    zh::OutsideTest outside = [&](py::object v) -> uint8_t {
        PyObject *args[2] = {v.ptr(), distribution.ptr()};
        return zh::truthy(zh::fast_call(is_distribution_outlier, args));
    };
    const uint8_t *skip = missing ? missing->skip() : nullptr;
    std::optional<zh::Bounds> bounds = zh::probe_distribution(values, distribution, outside);
    std::vector<py::ssize_t> nan_rows;
    std::optional<std::vector<py::ssize_t>> rows;
    if (bounds) rows = zh::rows_outside_all(values, skip, {{*bounds, &outside}}, nan_rows, samples);
    if (rows && (nan_rows.empty() || (missing && missing->nan))) return *rows;
    // Asked value by value: every row, or the NaN rows alone.
    std::vector<py::ssize_t> asked = rows ? std::move(nan_rows) : zh::rows_kept(values, missing);
    std::vector<uint8_t> answers = zh::test_with_bounds(values, asked, bounds, outside);
    std::vector<py::ssize_t> out;
    for (size_t k = 0; k < asked.size(); ++k)
        if (answers[k]) out.push_back(asked[k]);
    return rows ? zh::merged_rows(*rows, out) : out;
}

// The check, of every payload row (`_check_violations`) or of the rows that
// hold a value (`drop_missing`, the base's null filter done here: no row of
// the payload is copied). `none_checked` is set when no row holds a value.
py::dict check_rows(py::object self, py::object payload, py::object result_df, bool drop_missing,
                    bool &none_checked) {
    py::object columns = self.attr("columns");
    zh::require_column_names(self, 1);
    py::object column_name = zh::item(columns, 0L);
    zh::require_checked_columns(self, payload);
    std::optional<zh::PayloadColumn> values;
    std::optional<zh::KeptInPlace> kept;
    if (drop_missing) {
        // Rows left out as missing are never read: the column is read in place.
        values.emplace(payload, column_name, zh::PayloadColumn::Read::InPlace);
        kept.emplace(*values);
        none_checked = kept->none_kept();
        if (none_checked) return py::dict();
    }
    // A constraint that holds no distribution yet (never learned, or learned
    // without a fit) checks nothing; a learned one must hold it.
    py::object content = zh::stored_content(self);
    if (!zh::contains(content, py::str("distribution")) &&
        !zh::truthy(self.attr("constraint_learned"))) {
        if (!values) values.emplace(payload, column_name);
        return py::dict();
    }
    py::object distribution = zh::content_entry(self, "distribution");
    require_distribution(self, distribution);
    if (!values) values.emplace(payload, column_name);
    zh::require_no_text(*values, zh::constraint_owner(self));

    auto find = [&distribution](const zh::ColumnView &view, const zh::MissingValues *missing,
                                size_t samples) { return outlier_rows(view, missing, distribution, samples); };
    std::vector<py::ssize_t> outliers =
        kept ? kept->rows(find) : find(values->view, nullptr, zh::kOutsideSamples);
    if (outliers.empty()) return py::dict();

    zh::flag_scoring_ids(payload, column_name, values->size(), outliers, result_df, self.attr("id"));
    return self.attr("get_violation_info")("VYKDD9002E", columns);
}

py::dict to_json(py::object self) { return zh::constraint_json(self, self.attr("columns")); }

// A document whose distribution or column name a check could not use is
// refused here; a learned constraint without its distribution is refused by
// the check.
void from_json(py::object self, py::object json_obj) {
    zh::read_stored(self, [&] { zh::online_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        py::object distribution = zh::optional_key(zh::stored_content(self), "distribution");
        self.attr("distribution") = distribution ? distribution : py::none();
        if (!distribution) return zh::require_column_list(self);
        require_distribution(self, distribution);
        zh::require_stored_column_names(self, 1);
    });
}

}  // namespace

PYBIND11_MODULE(tivernon, m) {
    m.doc() = docs::kModule;
    zh::imports().pandas();
    zh::imports().online_column();
    zh::imports().online_constants();
    zh::imports().online_umberlade();
    zh::imports().online_util();
    zh::ClassBuilder c(m, "NumericDistributionConstraint",
                       py::make_tuple(zh::online_constraint_class()), docs::kClass);
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &zh::check_every_row<check_rows>, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.def("check_violations", &zh::base_check_violations<&zh::online_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    c.def("_check_present_rows", &zh::check_present_rows<check_rows>, py::arg("self"), py::arg("payload"),
          py::arg("result_df"), zh::kind_docs::kCheckPresentRows);
    c.finish();
}
