// CatCatDistributionConstraint: the rare combinations of two categorical
// columns, i.e. per source category the target categories that occur together
// with it less often than the two columns' own frequencies lead one to
// expect. A payload row showing a recorded combination violates it.
#include "mirrowen_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "checks/payload_warnings.hpp"
#include "spark/columns.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace {

void init(py::object self) {
    zh::init_data_constraint(self, "CAT_CAT_DISTRIBUTION_CONSTRAINT", "TWO_COLUMN");
    self.attr("source_column") = py::none();
    self.attr("target_column") = py::none();
}

// ---------------------------------------------------------------------------
// Learning
// ---------------------------------------------------------------------------

// A column's categories (as its value counts label them) and their counts.
struct Categories {
    std::vector<py::object> values;
    std::vector<double> counts;

    explicit Categories(const py::object &column) {
        py::object value_counts = column.attr("value_counts");
        for (auto item : value_counts.attr("items")()) {
            if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
                zh::raise(PyExc_TypeError, "value_counts.items() must yield (value, count) pairs");
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            values.push_back(pair[0]);
            counts.push_back(zh::number_arg(pair[1], "value_counts count"));
        }
    }
};

bool is_null(const py::handle &value) {
    if (value.is_none()) return true;
    if (PyFloat_Check(value.ptr())) {
        double d = PyFloat_AS_DOUBLE(value.ptr());
        return d != d;
    }
    return false;
}

// Row counts of the (source, target) pairs of the training rows where both
// are present, keyed by the pair (Python equality, like a label lookup).
py::dict joint_counts(const py::object &training_data, const py::handle &source,
                      const py::handle &target) {
    py::handle count = zh::imports().spark_functions.count();
    py::handle lit = zh::imports().spark_functions.lit();
    py::list rows = training_data.attr("groupBy")(zh::spark_col(source), zh::spark_col(target))
                        .attr("agg")(count(lit(1)).attr("alias")(zh::kSparkCountAlias))
                        .attr("collect")();
    py::dict counts;
    for (py::handle row : rows) {
        py::object s = row[py::int_(0)], t = row[py::int_(1)];
        if (is_null(s) || is_null(t)) continue;
        counts[py::make_tuple(s, t)] = row[py::int_(2)];
    }
    return counts;
}

void learn_constraints(py::object self, py::object source_column, py::object target_column,
                       py::object training_data, py::object total_rows) {
    py::handle threshold_obj = zh::imports().batch_constants.CATEGORY_PROPORTION_THRESHOLD();
    // The row count scales every expected count: refused before any field is set.
    const double rows = zh::number_arg(total_rows, "total_rows");
    py::object source = source_column.attr("name");
    py::object target = target_column.attr("name");
    py::object content = zh::set_two_columns(self, source, target);
    self.attr("generate_id")();

    Categories src(source_column), tgt(target_column);
    const double threshold = zh::number_arg(threshold_obj, "CATEGORY_PROPORTION_THRESHOLD");
    // Supports: each category's share of all training rows.
    std::vector<double> src_support(src.counts.size()), tgt_support(tgt.counts.size());
    for (size_t i = 0; i < src.counts.size(); ++i) src_support[i] = src.counts[i] / rows;
    for (size_t j = 0; j < tgt.counts.size(); ++j) tgt_support[j] = tgt.counts[j] / rows;
    // Expected count of a pair, multiplied in this order and truncated toward zero.
    // A count that is not finite (from a row count of 0, inf or nan) has no
    // whole number: it is refused, never converted out of range.
    auto expected = [&](size_t i, size_t j) -> double {
        double e = ((src_support[i] * tgt_support[j]) * rows) * threshold;
        if (!std::isfinite(e))
            zh::raise(PyExc_ValueError, "the expected counts from total_rows " + zh::float_repr(rows) +
                                            " and the columns' value counts are not finite "
                                            "and cannot be converted to integers");
        return std::trunc(e);
    };
    const double upper = 0.02 * rows;
    // Every expected count has its whole number before the query runs.
    for (size_t i = 0; i < src_support.size(); ++i)
        for (size_t j = 0; j < tgt_support.size(); ++j) expected(i, j);

    py::dict actual = joint_counts(training_data, source, target);
    py::list rare_combinations;
    for (size_t i = 0; i < src.values.size(); ++i) {
        py::list rare_targets;
        for (size_t j = 0; j < tgt.values.size(); ++j) {
            double e = expected(i, j);
            if (!(e > 2 && e < upper)) continue;
            // A pair that never occurs with both values present counts 0;
            // the count is compared as Python compares it, exactly.
            py::object a = actual.attr("get")(py::make_tuple(src.values[i], tgt.values[j]), 0);
            if (zh::rich_compare(py::float_(e), a, Py_GT)) rare_targets.append(tgt.values[j]);
        }
        if (py::len(rare_targets) == 0) continue;
        py::dict record;
        record["source_value"] = src.values[i];
        record["target_values"] = rare_targets;
        rare_combinations.append(record);
    }
    if (py::len(rare_combinations) > 0) {
        self.attr("constraint_learned") = true;
        content["rare_combinations"] = rare_combinations;
    }
}

// ---------------------------------------------------------------------------
// Violation check
// ---------------------------------------------------------------------------

// The stored records: a list of mappings with a category under
// "source_value" and a list of categories under "target_values".
void require_records(const py::object &self, const py::handle &records) {
    const std::string where = "content 'rare_combinations'";
    py::list all = zh::require_list(self, where, records, "a list of records");
    for (size_t k = 0; k < py::len(all); ++k) {
        py::object record = all[k];
        std::string at = zh::at_item(where, k);
        if (!zh::is_mapping(record))
            zh::refuse_stored(self, at, "a dictionary with \"source_value\" and \"target_values\"",
                              record);
        py::object source = zh::require_key(self, at, record, "source_value");
        py::object targets = zh::require_key(self, at, record, "target_values");
        zh::require_category(self, zh::at_key(at, "source_value"), source);
        std::string at_targets = zh::at_key(at, "target_values");
        py::list values = zh::require_list(self, at_targets, targets);
        for (size_t j = 0; j < py::len(values); ++j)
            zh::require_category(self, zh::at_item(at_targets, j), values[j]);
    }
}

// A stored value as the payload's values are read against it: a midnight
// datetime as its date, a text that spells a date or a time in ISO 8601 as
// that date or time (as a payload's texts are read where the stored values
// name dates).
py::object stored_value(const py::handle &value) {
    if (PyUnicode_Check(value.ptr()))
        if (py::object date = zh::spelled_date(value)) return date;
    return zh::keyed_date(value);
}

// The ids of a stored value in `index`: as stored_value reads it and, for a
// time with a zone, also as its instant (values/dtypes.hpp keyed_instant),
// which the payload's zoned times meet in any zone.
std::vector<int32_t> stored_ids(zh::ValueIndex &index, const py::handle &value) {
    std::vector<int32_t> ids{index.add(stored_value(value))};
    if (py::object instant = zh::keyed_instant(value)) ids.push_back(index.add(instant));
    return ids;
}

// The check of the payload rows that `rows` keeps (every row without it).
void check_rows(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows *rows) {
    py::object records = zh::content_entry(self, "rare_combinations");
    require_records(self, records);

    // The recorded (source, target) pairs, values identified by equality,
    // numbers of every kind when they are the same number (Decimal("0.10"),
    // 0.1 and float32's 0.1 alike). A record that cannot be read stops the
    // check after the records before it have been applied, as a
    // record-by-record check would.
    zh::ValueIndex sources(zh::NumberRule::Written), targets(zh::NumberRule::Written);
    zh::IdMap64 pairs;
    zh::DateKeys source_dates, target_dates;
    zh::KeyForms source_forms, target_forms;
    std::optional<py::error_already_set> failure;
    size_t records_read = 0;
    try {
        for (py::handle record : zh::list_copy(records)) {
            py::object source_value = zh::item(record, "source_value");
            py::object target_values = zh::item(record, "target_values");
            const std::vector<int32_t> source_ids = stored_ids(sources, source_value);
            source_dates.add(source_value);
            source_forms.add(source_value);
            for (py::handle t : zh::list_copy(target_values)) {
                const std::vector<int32_t> target_ids = stored_ids(targets, t);
                target_dates.add(t);
                target_forms.add(t);
                for (int32_t s : source_ids)
                    for (int32_t tid : target_ids)
                        if (s >= 0 && tid >= 0)
                            pairs.insert((static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(tid), 0);
            }
            ++records_read;
        }
    } catch (py::error_already_set &e) {
        failure.emplace(std::move(e));
    }
    if (records_read == 0) {
        if (failure) throw *failure;
        return;
    }

    // A row violates when its (source, target) pair is a recorded one.
    // The content's names, which a document may set apart from "columns".
    py::object source_name = zh::checked_column(self, "source_column");
    py::object target_name = zh::checked_column(self, "target_column");
    zh::require_payload_names(self, payload, py::make_tuple(source_name, target_name));
    // Dates as the keys are matched: a midnight value is its date; where the
    // stored values name dates, a text that spells one is read as it.
    zh::PayloadColumn source(payload, source_name, source_dates.values_reading(), rows);
    zh::PayloadColumn target(payload, target_name, target_dates.values_reading(), rows);
    pairs.prepare();
    // A target of pyarrow texts is matched by its distinct texts, once each.
    std::vector<int32_t> target_ids;
    if (target.texts) {
        target_ids.resize(static_cast<size_t>(target.size()));
        zh::match_rows(targets, target, target_ids.data());
    }
    const bool source_met = zh::or_two_column_flags(self, payload, result_df, source, target, sources,
        [&](int32_t s, py::ssize_t i) {
            int32_t t = target.texts ? target_ids[static_cast<size_t>(i)]
                                     : targets.find_at(target.view, i);
            return t >= 0 &&
                   pairs.find((static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(t)) >= 0;
        }, rows);
    zh::warn_unmet_dates(self, source.name, source.series, source.view, source_dates);
    zh::warn_unmet_dates(self, target.name, target.series, target.view, target_dates);
    zh::warn_unmet_keys(self, source.name, source.series, source_forms, [&] { return source_met; });
    zh::warn_unmet_keys(self, target.name, target.series, target_forms, [&] {
        for (py::ssize_t i = 0; i < target.size(); ++i)
            if ((target.texts ? target_ids[static_cast<size_t>(i)] : targets.find_at(target.view, i)) >= 0)
                return true;
        return false;
    });
    if (failure) throw *failure;
}

void check(py::object self, py::object payload, py::object result_df) {
    check_rows(self, payload, result_df, nullptr);
}

void check_kept(const py::object &self, const py::object &payload, const py::object &result_df,
                const zh::KeptRows &rows) {
    check_rows(self, payload, result_df, &rows);
}

py::dict to_json(py::object self) { return zh::constraint_json(self, self.attr("columns")); }

// A document whose records or column names a check could not use is refused
// here; a content without records is refused by the check.
void from_json(py::object self, py::object json_obj) {
    zh::require_dict(json_obj, "json_obj");
    zh::read_stored(self, [&] { zh::base_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        zh::read_two_columns(self);
        py::object records = zh::optional_key(zh::stored_content(self), "rare_combinations");
        self.attr("rare_combinations") = records ? records : py::none();
        if (records) require_records(self, records);
        // The check reads the content's names; the base's null filter "columns".
        const bool needed = records && py::len(records) > 0;
        zh::require_two_columns(self, needed);
        zh::require_pair_columns(self, needed);
    });
}

}  // namespace

PYBIND11_MODULE(mirrowen, m) {
    m.doc() = docs::kModule;
    zh::imports().numpy();
    zh::imports().pandas();
    zh::imports().batch_column();
    zh::imports().batch_constants();
    py::tuple bases = py::make_tuple(zh::data_constraint_class());

    zh::ClassBuilder c(m, "CatCatDistributionConstraint", bases, docs::kClass);
    zh::def_kind_methods(c, {docs::kLearn, docs::kCheck, docs::kToJson, docs::kFromJson}, &init, &learn_constraints, &check, &to_json, &from_json,
                         py::arg("source_column"), py::arg("target_column"),
                         py::arg("training_data"), py::arg("total_rows"));
    c.def("check_violations", &zh::base_check_violations<&zh::data_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    zh::register_rows_check(c.finish(), &check_kept);
}
