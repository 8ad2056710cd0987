// NumericRangeConstraint: the online single-column constraint of a numeric
// column. It learns a list of value ranges; a payload row violates it when its
// value lies in none of them. Violations carry the message code "VYKDD9003E".
#include "constraint_kinds.hpp"
#include "pyclass.hpp"
#include "pyops.hpp"
#include "values.hpp"
#include "violation_flags.hpp"

#include <cmath>
#include <optional>

namespace py = pybind11;

namespace {

constexpr const char *kConstants = "service.core.constraints.constants";
constexpr const char *kUtil = "service.core.constraints.util";
constexpr const char *kBase = "service.core.constraints.umberlade";

void init(py::object self) { zh::init_online_constraint(self, "ROSTABEL", "SINGLE_COLUMN"); }

void learn_constraints(py::object self, py::object column, py::object training_data) {
    static py::handle get_numeric_ranges = zh::kept(kUtil, "get_numeric_ranges");
    py::object values = zh::learn_single_column(self, column, training_data);
    if (py::len(values) == 0) return;
    self.attr("content")[py::str("ranges")] = get_numeric_ranges(values);
    self.attr("constraint_learned") = true;
}

// ---------------------------------------------------------------------------
// The range test
// ---------------------------------------------------------------------------

// A bound as a plain number, when it is one (int, float, numpy number).
std::optional<long double> plain_number(const py::handle &value) {
    py::object v = py::reinterpret_borrow<py::object>(value);
    if (py::isinstance(v, zh::import_attr("numpy", "generic"))) v = v.attr("item")();
    if (PyFloat_Check(v.ptr())) return static_cast<long double>(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return std::nullopt;
        }
        // Bounds beyond double precision are left to the outside test.
        if (std::llabs(n) > (1LL << 53)) return std::nullopt;
        return static_cast<long double>(n);
    }
    return std::nullopt;
}

// How the outside test treats a range, when it is a plain comparison: which
// bounds count as inside. Learned by asking it about the bounds themselves,
// a point between them and the nearest numbers outside them; an answer that
// is no plain comparison (or a failure) leaves the range to the outside test
// value by value.
struct Comparison {
    long double lo, hi;
    bool lo_inside, hi_inside;
    bool accepts(long double v) const {
        return (lo_inside ? v >= lo : v > lo) && (hi_inside ? v <= hi : v < hi);
    }
};

std::optional<Comparison> as_comparison(const py::handle &is_outlier, const py::handle &kwnames,
                                        const py::handle &col_min, const py::handle &col_max) {
    auto lo = plain_number(col_min), hi = plain_number(col_max);
    if (!lo || !hi || !(*lo <= *hi) || !std::isfinite(static_cast<double>(*lo)) ||
        !std::isfinite(static_cast<double>(*hi)))
        return std::nullopt;
    double below = std::nextafter(static_cast<double>(*lo), -INFINITY);
    double above = std::nextafter(static_cast<double>(*hi), INFINITY);
    if (!(below < *lo) || !(above > *hi)) return std::nullopt;
    try {
        auto outlier = [&](py::handle v) {
            PyObject *args[3] = {v.ptr(), col_min.ptr(), col_max.ptr()};
            return zh::truthy(zh::fast_call(is_outlier, args, kwnames));
        };
        Comparison c{*lo, *hi, !outlier(col_min), !outlier(col_max)};
        bool mid_outlier = outlier(py::float_(static_cast<double>((*lo + *hi) / 2)));
        bool below_outlier = outlier(py::float_(below));
        bool above_outlier = outlier(py::float_(above));
        if (!below_outlier || !above_outlier) return std::nullopt;
        if (*lo < *hi) {
            if (mid_outlier) return std::nullopt;
        } else if (!c.lo_inside || !c.hi_inside) {
            // A single point: it is either in (both bounds inside) or nothing is.
            if (c.lo_inside != c.hi_inside) return std::nullopt;
        }
        return c;
    } catch (py::error_already_set &) {
        return std::nullopt;
    }
}

py::dict check_violations(py::object self, py::object payload, py::object result_df) {
    static py::handle is_min_max_outlier = zh::kept(kUtil, "is_min_max_outlier");
    static py::handle get_min_max_buffer = zh::kept(kUtil, "get_min_max_buffer");
    static py::handle get_primitive_value = zh::kept(kUtil, "get_primitive_value");
    static py::handle kwnames = py::make_tuple("col_min", "col_max").release();
    py::object key_min = py::str("min"), key_max = py::str("max");

    py::list ranges(self.attr("content")[py::str("ranges")]);
    py::object column_name = self.attr("columns")[py::int_(0)];

    // Working rows by position: a row accepted by one range leaves them and
    // is never tested again; the rows left at the end violate.
    std::vector<py::ssize_t> remaining(static_cast<size_t>(py::len(payload)));
    for (size_t i = 0; i < remaining.size(); ++i) remaining[i] = static_cast<py::ssize_t>(i);

    std::optional<zh::ColumnView> values;
    if (py::len(ranges) > 0) values.emplace(payload[column_name]);

    for (py::handle record : ranges) {
        if (remaining.empty()) break;
        py::object col_min = record[key_min];
        py::object col_max = record[key_max];
        auto outside_test = [&](py::object v) -> uint8_t {
            PyObject *args[3] = {v.ptr(), col_min.ptr(), col_max.ptr()};
            return zh::truthy(zh::fast_call(is_min_max_outlier, args, kwnames));
        };
        std::vector<py::ssize_t> kept;
        kept.reserve(remaining.size());
        std::optional<Comparison> cmp;
        if (values->is_numeric()) cmp = as_comparison(is_min_max_outlier, kwnames, col_min, col_max);
        if (cmp) {
            std::vector<py::ssize_t> missing;  // NaN: asked of the outside test
            for (py::ssize_t i : remaining) {
                long double v = values->exact_number_at(i);
                if (std::isnan(static_cast<double>(v))) {
                    missing.push_back(i);
                } else if (!cmp->accepts(v)) {
                    kept.push_back(i);
                }
            }
            if (!missing.empty()) {
                std::vector<uint8_t> out = zh::test_each(*values, missing, outside_test);
                std::vector<py::ssize_t> merged;
                merged.reserve(kept.size() + missing.size());
                size_t a = 0;
                for (size_t k = 0; k < missing.size(); ++k) {
                    if (!out[k]) continue;
                    while (a < kept.size() && kept[a] < missing[k]) merged.push_back(kept[a++]);
                    merged.push_back(missing[k]);
                }
                while (a < kept.size()) merged.push_back(kept[a++]);
                kept.swap(merged);
            }
        } else {
            std::vector<uint8_t> out = zh::test_each(*values, remaining, outside_test);
            for (size_t k = 0; k < remaining.size(); ++k)
                if (out[k]) kept.push_back(remaining[k]);
        }
        remaining.swap(kept);
    }

    if (remaining.empty()) return py::dict();

    zh::flag_scoring_ids(payload, remaining, result_df, self.attr("id"));

    // The reported ranges are the stored ones widened by their buffers; the
    // test above used the stored bounds.
    py::list reported;
    for (py::handle record : ranges) {
        py::object col_min = record[key_min];
        py::object col_max = record[key_max];
        py::object buffer = get_min_max_buffer(col_min, col_max);
        reported.append(py::make_tuple(get_primitive_value(col_min - buffer),
                                       get_primitive_value(col_max + buffer)));
    }
    py::list columns_info;
    columns_info.append(column_name);
    columns_info.append(reported);
    return self.attr("get_violation_info")("VYKDD9003E", columns_info);
}

// Always the kind's own name and kind, whatever the JSON it was read from said.
py::dict to_json(py::object self) {
    return zh::constraint_json(self, zh::online_constraint_name("ROSTABEL"),
                               zh::online_constraint_kind("SINGLE_COLUMN"), self.attr("columns"));
}

void from_json(py::object self, py::object json_obj) { zh::online_from_json(self, json_obj); }

}  // namespace

PYBIND11_MODULE(rostabel, m) {
    zh::import("pandas");
    zh::import(kBase);
    zh::import("service.core.constraints.column");
    zh::import(kConstants);
    zh::import(kUtil);
    zh::ClassBuilder c(m, "NumericRangeConstraint", py::make_tuple(zh::online_constraint_class()));
    zh::def_kind_methods(c, &init, &learn_constraints, &check_violations, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.finish();
}
