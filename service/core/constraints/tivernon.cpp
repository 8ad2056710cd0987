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

// The outside test of a distribution, answered natively when it is a plain
// comparison with the bounds the distribution carries as "lower" and "upper".
std::vector<uint8_t> distribution_outliers(const zh::ColumnView &values,
                                           const std::vector<py::ssize_t> &positions,
                                           const py::object &distribution) {
    py::handle is_distribution_outlier = zh::imports().online_util.is_distribution_outlier();
    zh::OutsideTest outside = [&](py::object v) -> uint8_t {
        PyObject *args[2] = {v.ptr(), distribution.ptr()};
        return zh::truthy(zh::fast_call(is_distribution_outlier, args));
    };
    return zh::test_with_bounds(values, positions, zh::probe_distribution(values, distribution, outside),
                                outside);
}

py::dict check_violations(py::object self, py::object payload, py::object result_df) {
    py::object columns = self.attr("columns");
    zh::require_column_names(self, 1);
    py::object column_name = zh::item(columns, 0L);
    zh::require_checked_columns(self, payload);
    // A constraint that holds no distribution yet (never learned, or learned
    // without a fit) checks nothing; a learned one must hold it.
    py::object content = zh::stored_content(self);
    if (!zh::contains(content, py::str("distribution")) &&
        !zh::truthy(self.attr("constraint_learned"))) {
        zh::PayloadColumn values(payload, column_name);
        return py::dict();
    }
    py::object distribution = zh::content_entry(self, "distribution");
    require_distribution(self, distribution);
    zh::PayloadColumn values(payload, column_name);
    zh::require_no_text(values, zh::constraint_owner(self));

    std::vector<py::ssize_t> all(static_cast<size_t>(values.size()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<py::ssize_t>(i);
    std::vector<uint8_t> outlier = distribution_outliers(values.view, all, distribution);
    std::vector<py::ssize_t> outliers = zh::positions_of(outlier);
    if (outliers.empty()) return py::dict();

    zh::flag_scoring_ids(payload, column_name, values.size(), outliers, result_df, self.attr("id"));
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
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &check_violations, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.finish();
}
