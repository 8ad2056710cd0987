// NumericDistributionConstraint: the online single-column constraint that
// holds the distribution best fitting a numeric column's training values
// (outliers removed). A payload row violates it when its value is an outlier
// of that distribution. Violations carry the message code "VYKDD9002E".
#include "constraint_kinds.hpp"
#include "pyclass.hpp"
#include "pyops.hpp"
#include "values.hpp"
#include "violation_flags.hpp"

namespace py = pybind11;

namespace {

constexpr const char *kConstants = "service.core.constraints.constants";
constexpr const char *kUtil = "service.core.constraints.util";
constexpr const char *kBase = "service.core.constraints.umberlade";

void init(py::object self) {
    zh::init_online_constraint(self, "TIVERNON", "SINGLE_COLUMN");
    self.attr("distribution") = py::dict();
}

void learn_constraints(py::object self, py::object column, py::object training_data) {
    static py::handle remove_outliers = zh::kept(kUtil, "remove_outliers");
    static py::handle get_best_distribution = zh::kept(kUtil, "get_best_distribution");
    py::object values = zh::learn_single_column(self, column, training_data);
    if (py::len(values) == 0) return;
    py::object cleaned = remove_outliers(values, column.attr("percentiles"));
    py::object distribution = get_best_distribution(cleaned);
    self.attr("distribution") = distribution;
    if (distribution.is_none()) return;
    self.attr("content")[py::str("distribution")] = distribution;
    self.attr("constraint_learned") = true;
}

py::dict check_violations(py::object self, py::object payload, py::object result_df) {
    static py::handle is_distribution_outlier = zh::kept(kUtil, "is_distribution_outlier");
    py::object columns = self.attr("columns");
    zh::ColumnView values(payload[columns[py::int_(0)]]);
    // The stored distribution, or None when the content has none. It is read
    // once for the whole payload; the test does not change the constraint.
    py::object distribution = self.attr("content").attr("get")("distribution");

    std::vector<py::ssize_t> all(static_cast<size_t>(values.size()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<py::ssize_t>(i);
    std::vector<uint8_t> outlier = zh::test_each(values, all, [&](py::object v) {
        PyObject *args[2] = {v.ptr(), distribution.ptr()};
        return zh::truthy(zh::fast_call(is_distribution_outlier, args));
    });
    std::vector<py::ssize_t> outliers = zh::positions_of(outlier);
    if (outliers.empty()) return py::dict();

    zh::flag_scoring_ids(payload, outliers, result_df, self.attr("id"));
    return self.attr("get_violation_info")("VYKDD9002E", columns);
}

py::dict to_json(py::object self) { return zh::constraint_json(self, self.attr("columns")); }

void from_json(py::object self, py::object json_obj) {
    zh::online_from_json(self, json_obj);
    self.attr("distribution") = self.attr("content").attr("get")("distribution");
}

}  // namespace

PYBIND11_MODULE(tivernon, m) {
    zh::import("pandas");
    zh::import("service.core.constraints.column");
    zh::import(kConstants);
    zh::import(kBase);
    zh::import(kUtil);
    zh::ClassBuilder c(m, "NumericDistributionConstraint",
                       py::make_tuple(zh::online_constraint_class()));
    zh::def_kind_methods(c, &init, &learn_constraints, &check_violations, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.finish();
}
