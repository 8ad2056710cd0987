// CategoricalNumericRangeConstraint: for each frequent value of a categorical
// source column, the intervals in which the numeric target column lay in
// training. A payload row violates it when the text form of its source value
// is a stored key and its target lies outside every widened interval of that
// key.
#include "lorvane_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "spark/columns.hpp"
#include "checks/payload_warnings.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <optional>
#include <vector>

namespace py = pybind11;

namespace {

void init(py::object self) {
    zh::init_data_constraint(self, "CAT_NUM_RANGE_CONSTRAINT", "TWO_COLUMN");
    self.attr("source_column") = py::none();
    self.attr("target_column") = py::none();
    self.attr("content") = py::dict();
}

// ---------------------------------------------------------------------------
// Learning
// ---------------------------------------------------------------------------

// The source values whose frequency is at least 2% of the column's non-null rows.
py::list frequent_values(const py::object &column) {
    py::object counts = column.attr("value_counts");
    double threshold = 0.02 * column.attr("count").cast<double>();
    py::list out;
    for (auto item : counts.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (pair[1].cast<double>() >= threshold) out.append(pair[0]);
    }
    return out;
}

// Rows (source value, bucket index, row count) of the training rows holding a
// frequent source value and a bucket index, ascending by source value, then
// bucket index.
py::list bucket_counts(const py::object &training_data, const py::handle &source,
                       const py::handle &bucket_col, const py::list &categories) {
    py::handle count = zh::imports().spark_functions.count();
    py::handle lit = zh::imports().spark_functions.lit();
    py::handle isnan = zh::imports().spark_functions.isnan();
    py::object src = zh::spark_col(source);
    py::object bucket = zh::spark_col(bucket_col);
    py::object has_bucket = bucket.attr("isNotNull")().attr("__and__")(
        isnan(bucket).attr("__invert__")());
    return training_data.attr("where")(src.attr("isin")(categories))
        .attr("groupBy")(src, bucket)
        .attr("agg")(count(lit(1)).attr("alias")(zh::kSparkCountAlias))
        .attr("where")(has_bucket)
        .attr("sort")(src, bucket)
        .attr("collect")();
}

void learn_constraints(py::object self, py::object source_column, py::object target_column,
                       py::object training_data, py::object /*total_rows*/) {
    py::handle range_cls = zh::imports().batch_quennick.Range();
    py::handle merge_ranges = zh::imports().batch_quennick.merge_ranges();
    py::handle get_processed_key = zh::imports().batch_constraint_utils.get_processed_key();

    py::object source = source_column.attr("name");
    py::object target = target_column.attr("name");
    py::object content = zh::set_two_columns(self, source, target);
    self.attr("generate_id")();

    py::list categories = frequent_values(source_column);
    if (py::len(categories) == 0) return;

    py::str bucket_col = py::str("{}_buckets").format(target);
    py::list splits(target_column.attr("splits"));
    py::list buckets;
    for (size_t i = 0; i + 1 < py::len(splits); ++i)
        buckets.append(py::make_tuple(splits[i], splits[i + 1]));

    py::list rows = bucket_counts(training_data, source, bucket_col, categories);

    // With discarded tails the outer intervals are left out and the other
    // bucket indexes shift down by one.
    bool tails_discarded = py::bool_(target_column.attr("is_tails_discarded"));
    const double n = static_cast<double>(py::len(buckets));
    if (tails_discarded)
        buckets = buckets[py::slice(1, static_cast<py::ssize_t>(py::len(buckets)) - 1, 1)];

    // Rows grouped by source value, in order of first appearance.
    py::dict groups;
    for (py::handle row : rows) {
        py::object value = row[py::int_(0)];
        double index = row[py::int_(1)].cast<double>();
        if (tails_discarded) {
            if (index == 0 || index == n - 1) continue;
            index -= 1;
        }
        if (!groups.contains(value)) groups[value] = py::list();
        groups[value].cast<py::list>().append(py::make_tuple(index, row[py::int_(2)]));
    }

    py::dict ranges;
    content["ranges"] = ranges;
    py::object is_integer = target_column.attr("is_integer");
    for (auto item : groups) {
        py::list value_ranges;
        for (py::handle entry : item.second) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
            // int() of the index: a bucket past the end (NaN targets) is an IndexError.
            py::object bounds = buckets[py::int_(t[0])];
            value_ranges.append(range_cls(py::arg("bounds") = bounds,
                                          py::arg("count") = py::int_(t[1])));
        }
        py::list merged = merge_ranges(value_ranges, py::arg("is_integer") = is_integer,
                                       py::arg("discard") = true);
        py::list stored;
        for (py::handle r : merged) stored.append(r.attr("to_json")());
        ranges[get_processed_key(item.first)] = stored;
    }
    self.attr("constraint_learned") = true;
}

// ---------------------------------------------------------------------------
// Violation check
// ---------------------------------------------------------------------------

// One end of a widened range, compared with target values the way numpy
// compares a Python scalar with an array: int with int exactly, anything with
// a float as doubles; other objects through Python's comparison.
struct Limit {
    enum Kind { Int, Double, Object } kind = Double;
    int64_t i = 0;
    double d = 0;
    py::object obj;

    explicit Limit(py::object value) : obj(std::move(value)) {
        PyObject *v = obj.ptr();
        if (PyFloat_Check(v)) {
            d = PyFloat_AS_DOUBLE(v);
            return;
        }
        if (PyLong_Check(v)) {
            int overflow = 0;
            long long x = zh::check_value(PyLong_AsLongLongAndOverflow(v, &overflow));
            if (!overflow) {
                kind = Int;
                i = x;
                d = static_cast<double>(x);
                return;
            }
        }
        kind = Object;
    }
};

struct KeyRanges {
    std::vector<std::pair<Limit, Limit>> limits;
};

// lower <= target value <= upper, for row i of the target column.
bool inside(const zh::ColumnView &target, py::ssize_t i, const Limit &lower, const Limit &upper) {
    if (lower.kind == Limit::Object || upper.kind == Limit::Object ||
        target.kind() == zh::ColumnView::Object) {
        py::object v = target.python_at(i);
        return zh::rich_compare(lower.obj, v, Py_LE) && zh::rich_compare(v, upper.obj, Py_LE);
    }
    if (target.kind() != zh::ColumnView::Float) {
        bool fits;
        int64_t v = target.int_at(i, fits);
        if (fits) {
            bool lo = lower.kind == Limit::Int ? lower.i <= v : lower.d <= static_cast<double>(v);
            if (!lo) return false;
            return upper.kind == Limit::Int ? v <= upper.i : static_cast<double>(v) <= upper.d;
        }
    }
    double v = target.number_at(i);
    if (lower.d <= v && v <= upper.d) return true;
    // A float32 or float16 is inside where its written number or the double
    // it widens to is (values/dtypes.hpp).
    if (!target.narrow_data()) return false;
    v = target.widened_at(i);
    return lower.d <= v && v <= upper.d;
}

// The stored ranges: a mapping from source key to a list of range records.
// Keys are texts once learned or read from JSON text; a key of another kind
// is read by its text form.
void require_ranges(const py::object &self, const py::handle &ranges) {
    const std::string where = "content 'ranges'";
    zh::require_keyed(self, where, ranges, "a dictionary from source value to a list of ranges",
                      [&](const std::string &at, const py::object &list) {
                          zh::require_range_list(self, at, list);
                      });
}

// The check of the payload rows that `rows` keeps (every row without it).
void check_rows(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows *rows) {
    py::handle get_limits_with_buffer =
        zh::imports().batch_constraint_utils.get_limits_with_buffer();
    py::object ranges = zh::content_entry(self, "ranges");
    require_ranges(self, ranges);

    // Keys are taken in order; the limits of each are computed once. A key
    // whose ranges cannot be read stops the check after the keys before it
    // have been applied, as a key-by-key check would.
    zh::TextIndex keys;
    zh::DateKeys dates;
    zh::KeyForms forms;
    std::vector<KeyRanges> key_ranges;
    std::optional<py::error_already_set> failure;
    size_t keys_read = 0;
    try {
        for (auto item : ranges.attr("items")()) {
            py::object pair = py::reinterpret_borrow<py::object>(item);
            py::object key = zh::item(pair, 0L), stored = zh::item(pair, 1L);
            KeyRanges kr;
            for (py::handle r : zh::list_copy(stored)) {
                py::object limits = get_limits_with_buffer(zh::item(r, "min"), zh::item(r, "max"));
                kr.limits.emplace_back(Limit(zh::item(limits, 0L)), Limit(zh::item(limits, 1L)));
            }
            ++keys_read;
            // A key that is no text (3, right after learning) by its text
            // form, as the distribution kind reads it and JSON gives it back.
            zh::add_stored_key(keys, key, [&](int32_t id) {
                if (static_cast<size_t>(id) == key_ranges.size()) key_ranges.push_back(kr);
            });
            dates.add(key);
            forms.add(key);
        }
    } catch (py::error_already_set &e) {
        failure.emplace(std::move(e));
    }
    if (keys_read == 0) {
        if (failure) throw *failure;
        return;
    }

    // A row whose source text is a key violates when its target lies in
    // none of the key's ranges.
    zh::require_column_names(self, 2);
    py::object columns = self.attr("columns");
    // Keys of dates: the payload's texts that spell dates are read as them.
    zh::PayloadColumn source(payload, zh::item(columns, 0L),
                             dates.keys_reading(), rows);
    zh::PayloadColumn target(payload, zh::item(columns, 1L), zh::PayloadColumn::Read::Values, rows);
    zh::require_no_text(target, zh::constraint_owner(self));
    const bool met = zh::or_two_column_flags(self, payload, result_df, source, target, keys,
        [&](int32_t id, py::ssize_t i) {
            for (const auto &lim : key_ranges[static_cast<size_t>(id)].limits)
                if (inside(target.view, i, lim.first, lim.second)) return false;
            return true;
        }, rows);
    zh::warn_whole_floats_of_integer_keys(self, source, keys, nullptr,
                                          "such rows are not checked against the ranges learned "
                                          "for the key");
    zh::warn_unmet_dates(self, source.name, source.series, source.view, dates);
    zh::warn_unmet_keys(self, source.name, source.series, forms, [met] { return met; });
    if (failure) throw *failure;
}

void check(py::object self, py::object payload, py::object result_df) {
    check_rows(self, payload, result_df, nullptr);
}

void check_kept(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows &rows) {
    check_rows(self, payload, result_df, &rows);
}

py::dict to_json(py::object self) {
    return zh::constraint_json(self, zh::pair_columns_json(self));
}

// A document whose ranges or column names a check could not use is refused
// here; a content without "ranges" is refused by the check.
void from_json(py::object self, py::object json_obj) {
    zh::read_stored(self, [&] { zh::base_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        zh::read_two_columns(self);
        zh::require_two_columns(self, false);
        py::object ranges = zh::optional_key(zh::stored_content(self), "ranges");
        if (ranges) require_ranges(self, ranges);
        zh::require_pair_columns(self, ranges && py::len(ranges) > 0);
    });
}

}  // namespace

PYBIND11_MODULE(lorvane, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::imports().pandas();
    zh::imports().batch_column();
    zh::imports().batch_quennick();
    zh::imports().batch_constants();
    zh::imports().batch_constraint_utils();
    py::tuple bases = py::make_tuple(zh::data_constraint_class());

    zh::ClassBuilder c(m, "CategoricalNumericRangeConstraint", bases, docs::kClass);
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &check, &to_json, &from_json,
                         py::arg("source_column"), py::arg("target_column"),
                         py::arg("training_data"), py::arg("total_rows"));
    c.def("check_violations", &zh::base_check_violations<&zh::data_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    zh::register_rows_check(c.finish(), &check_kept);
}
