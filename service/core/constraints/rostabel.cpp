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

py::dict check_violations(py::object self, py::object payload, py::object result_df) {
    py::handle is_min_max_outlier = zh::imports().online_util.is_min_max_outlier();
    py::handle get_min_max_buffer = zh::imports().online_util.get_min_max_buffer();
    py::handle get_primitive_value = zh::imports().online_util.get_primitive_value();
    py::tuple kwnames = py::make_tuple("col_min", "col_max");
    py::object key_min = py::str("min"), key_max = py::str("max");

    py::object ranges_entry = zh::content_entry(self, "ranges");
    require_ranges(self, ranges_entry);
    py::list ranges = zh::list_copy(ranges_entry);
    zh::require_column_names(self, 1);
    py::object column_name = zh::item(self.attr("columns"), 0L);

    // Working rows by position: a row accepted by one range leaves them and
    // is never tested again; the rows left at the end violate.
    // Without ranges every row violates and the column is not read.
    std::optional<zh::PayloadColumn> values;
    if (py::len(ranges) > 0) {
        zh::require_checked_columns(self, payload);
        values.emplace(payload, column_name);
        zh::require_no_text(*values, zh::constraint_owner(self));
    }
    const py::ssize_t rows = values ? values->size() : payload_rows(payload);
    std::vector<py::ssize_t> remaining(static_cast<size_t>(rows));
    for (size_t i = 0; i < remaining.size(); ++i) remaining[i] = static_cast<py::ssize_t>(i);

    for (py::handle record : ranges) {
        if (remaining.empty()) break;
        py::object col_min = zh::item(record, key_min);
        py::object col_max = zh::item(record, key_max);
        zh::OutsideTest outside = [&](py::object v) -> uint8_t {
            PyObject *args[3] = {v.ptr(), col_min.ptr(), col_max.ptr()};
            return zh::truthy(zh::fast_call(is_min_max_outlier, args, kwnames));
        };
        std::optional<zh::Bounds> bounds;
        if (values->view.is_numeric()) bounds = zh::probe_bounds(col_min, col_max, outside);
        std::vector<uint8_t> out = zh::test_with_bounds(values->view, remaining, bounds, outside);
        std::vector<py::ssize_t> kept;
        kept.reserve(remaining.size());
        for (size_t k = 0; k < remaining.size(); ++k)
            if (out[k]) kept.push_back(remaining[k]);
        remaining.swap(kept);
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
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &check_violations, &to_json, &from_json,
                         py::arg("column"), py::arg("training_data"));
    c.finish();
}
