// NumericRangeConstraint: the online single-column constraint of a numeric
// column. It learns a list of value ranges; a payload row violates it when its
// value lies in none of them. Violations carry the message code "VYKDD9003E".
#include "rostabel_docs.hpp"

#include "checks/bounds_test.hpp"
#include "checks/constraint_kinds.hpp"
#include "checks/violation_flags.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <cmath>
#include <optional>

namespace py = pybind11;

namespace {

void init(py::object self) { zh::init_online_constraint(self, "ROSTABEL", "SINGLE_COLUMN"); }

void learn_constraints(py::object self, py::object column, py::object training_data) {
    py::handle get_numeric_ranges = zh::imports().online_util.get_numeric_ranges();
    py::object values = zh::learn_single_column(self, column, training_data);
    if (py::len(values) == 0) return;
    // The platform's ranges are cut from the values read as float64.
    zh::require_apart_as_float64(zh::item(training_data, column.attr("name")).attr("dropna")());
    self.attr("content")[py::str("ranges")] = get_numeric_ranges(values);
    self.attr("constraint_learned") = true;
}

// ---------------------------------------------------------------------------
// The range check
// ---------------------------------------------------------------------------

// The stored ranges: a list of records with numbers under "min" and "max".
void require_ranges(const py::object &self, const py::handle &ranges) {
    zh::require_range_list(self, "content 'ranges'", ranges);
}

// The number of payload rows: those of the frame, or for a mapping of
// columns those of its "scoring_id" column (no other column is read).
py::ssize_t payload_rows(const py::handle &payload) {
    zh::payload_column_names(payload);  // a frame or a mapping of columns
    if (py::hasattr(payload, "index") && py::hasattr(payload, "columns"))
        return static_cast<py::ssize_t>(py::len(payload.attr("index")));
    return static_cast<py::ssize_t>(py::len(zh::item(payload, "scoring_id")));
}

// One stored range and its outside test (is_min_max_outlier with the
// range's "min" as col_min and "max" as col_max).
struct RangeTest {
    py::object col_min, col_max;
    zh::OutsideTest outside;
    // The bounds the test was probed to compare with, once probed: the
    // probe asks the test about the bounds alone, so the chunks of a column
    // read one by one share it.
    mutable std::optional<std::optional<zh::Bounds>> probed;

    const std::optional<zh::Bounds> &bounds() const {
        if (!probed) probed = zh::probe_bounds(col_min, col_max, outside);
        return *probed;
    }
};

std::vector<RangeTest> range_tests(const py::list &ranges) {
    py::handle is_min_max_outlier = zh::imports().online_util.is_min_max_outlier();
    py::tuple kwnames = py::make_tuple("col_min", "col_max");
    py::object key_min = py::str("min"), key_max = py::str("max");
    std::vector<RangeTest> tests;
    for (py::handle record : ranges) {
        py::object col_min = zh::item(record, key_min);
        py::object col_max = zh::item(record, key_max);
        zh::OutsideTest outside = [is_min_max_outlier, kwnames, col_min, col_max](py::object v) -> uint8_t {
            PyObject *args[3] = {v.ptr(), col_min.ptr(), col_max.ptr()};
            return zh::truthy(zh::fast_call(is_min_max_outlier, args, kwnames));
        };
        tests.push_back({col_min, col_max, std::move(outside)});
    }
    return tests;
}

// The rows of `remaining` (in row order) that no range accepts, the ranges
// taken in stored order: a row accepted by one range leaves the working rows
// and is never tested again.
std::vector<py::ssize_t> left_after_ranges(const zh::ColumnView &values,
                                           std::vector<py::ssize_t> remaining,
                                           const std::vector<RangeTest> &tests) {
    for (const RangeTest &t : tests) {
        if (remaining.empty()) break;
        std::optional<zh::Bounds> bounds;
        if (values.is_numeric()) bounds = t.bounds();
        std::vector<uint8_t> out = zh::test_with_bounds(values, remaining, bounds, t.outside);
        std::vector<py::ssize_t> kept;
        kept.reserve(remaining.size());
        for (size_t k = 0; k < remaining.size(); ++k)
            if (out[k]) kept.push_back(remaining[k]);
        remaining.swap(kept);
    }
    return remaining;
}

// The violating rows of `values` (those `missing` keeps, when given), in row
// order. When every range's test is a plain comparison with its bounds, one
// native pass answers every row against all of them (a row lies outside all
// ranges exactly when the ranges in turn leave it); otherwise, and for NaN
// values the check tests, the ranges are taken in turn.
std::vector<py::ssize_t> violating_rows(const zh::ColumnView &values, const zh::MissingValues *missing,
                                        const std::vector<RangeTest> &tests,
                                        size_t samples = zh::kOutsideSamples) {
    std::optional<std::vector<py::ssize_t>> rows;
    std::vector<py::ssize_t> nan_rows;
    if (values.is_numeric() && !tests.empty()) {
        std::vector<zh::BoundedTest> bounded;
        for (const RangeTest &t : tests) {
            const std::optional<zh::Bounds> &b = t.bounds();
            if (!b) break;
            bounded.push_back({*b, &t.outside});
        }
        if (bounded.size() == tests.size())
            rows = zh::rows_outside_all(values, missing ? missing->skip() : nullptr, bounded, nan_rows,
                                        samples);
    }
    if (rows && (nan_rows.empty() || (missing && missing->nan))) return *rows;
    std::vector<py::ssize_t> left =
        left_after_ranges(values, rows ? std::move(nan_rows) : zh::rows_kept(values, missing), tests);
    return rows ? zh::merged_rows(*rows, left) : left;
}

// The check, of every payload row (`_check_violations`) or of the rows that
// hold a value (`drop_missing`, the base's null filter done here: no row of
// the payload is copied). `none_checked` is set when no row holds a value.
py::dict check_rows(py::object self, py::object payload, py::object result_df, bool drop_missing,
                    bool &none_checked) {
    py::handle get_min_max_buffer = zh::imports().online_util.get_min_max_buffer();
    py::handle get_primitive_value = zh::imports().online_util.get_primitive_value();
    py::object key_min = py::str("min"), key_max = py::str("max");

    // Rows missing a value are left out first: a payload without any other
    // is not checked at all.
    py::object column_name;
    std::optional<zh::PayloadColumn> values;
    std::optional<zh::KeptInPlace> kept;
    // Rows left out as missing are never read: their column is read in place.
    auto read_column = [&] {
        zh::require_checked_columns(self, payload);
        values.emplace(payload, column_name,
                       drop_missing ? zh::PayloadColumn::Read::InPlace : zh::PayloadColumn::Read::Values);
    };
    if (drop_missing) {
        zh::require_column_names(self, 1);
        column_name = zh::item(self.attr("columns"), 0L);
        read_column();
        kept.emplace(*values);
        none_checked = kept->none_kept();
        if (none_checked) return py::dict();
    }
    py::object ranges_entry = zh::content_entry(self, "ranges");
    require_ranges(self, ranges_entry);
    py::list ranges = zh::list_copy(ranges_entry);
    if (!drop_missing) {
        zh::require_column_names(self, 1);
        column_name = zh::item(self.attr("columns"), 0L);
        // Without ranges every row violates and the column is not read.
        if (py::len(ranges) > 0) read_column();
    }
    const py::ssize_t rows = values ? values->size() : payload_rows(payload);
    if (rows == 0) return py::dict();
    if (py::len(ranges) > 0) zh::require_no_text(*values, zh::constraint_owner(self));

    std::vector<py::ssize_t> remaining;
    if (values) {
        const std::vector<RangeTest> tests = range_tests(ranges);
        auto find = [&tests](const zh::ColumnView &view, const zh::MissingValues *missing,
                             size_t samples) { return violating_rows(view, missing, tests, samples); };
        remaining = kept ? kept->rows(find) : find(values->view, nullptr, zh::kOutsideSamples);
    } else {
        remaining.resize(static_cast<size_t>(rows));
        for (size_t i = 0; i < remaining.size(); ++i) remaining[i] = static_cast<py::ssize_t>(i);
    }
    if (remaining.empty()) return py::dict();

    zh::flag_scoring_ids(payload, column_name, rows, remaining, result_df, self.attr("id"));

    // The reported ranges are the stored ones widened by their buffers; the
    // test above used the stored bounds.
    py::list reported;
    for (py::handle record : ranges) {
        py::object col_min = zh::item(record, key_min);
        py::object col_max = zh::item(record, key_max);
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

// A document whose ranges or column name a check could not use is refused
// here; a content without "ranges" is refused by the check.
void from_json(py::object self, py::object json_obj) {
    zh::read_stored(self, [&] { zh::online_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        py::object ranges = zh::optional_key(zh::stored_content(self), "ranges");
        if (!ranges) return zh::require_column_list(self);
        require_ranges(self, ranges);
        zh::require_stored_column_names(self, 1);
    });
}

}  // namespace

PYBIND11_MODULE(rostabel, m) {
    m.doc() = docs::kModule;
    zh::imports().pandas();
    zh::imports().online_umberlade();
    zh::imports().online_column();
    zh::imports().online_constants();
    zh::imports().online_util();
    zh::ClassBuilder c(m, "NumericRangeConstraint", py::make_tuple(zh::online_constraint_class()),
                       docs::kClass);
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &zh::check_every_row<check_rows>, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.def("check_violations", &zh::base_check_violations<&zh::online_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    c.def("_check_present_rows", &zh::check_present_rows<check_rows>, py::arg("self"), py::arg("payload"),
          py::arg("result_df"), zh::kind_docs::kCheckPresentRows);
    c.finish();
}
