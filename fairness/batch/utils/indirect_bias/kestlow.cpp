// CorrelatedAttrDistributionUtils: for one majority or minority group of a
// protected attribute, how many of the group's rows (and of its favourable
// rows) carry each stored value or range of its correlated attributes, and
// the flat distribution rows made from those counts. Spark groups and counts;
// only one row per value or bucket comes back to the driver.
#include "decimal_round.hpp"
#include "elapsed_time.hpp"
#include "module_globals.hpp"
#include "pyclass.hpp"
#include "pyops.hpp"
#include "spark_counts.hpp"
#include "spark_schema.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace py = pybind11;

namespace {

PyObject *g_module = nullptr;

py::object global(const char *name) { return zh::module_global(g_module, name); }

void log_info(const std::string &message) { global("logger").attr("info")(message); }

bool is_positive(const py::handle &value) { return value > py::int_(0); }

// round(float(total) / group_count * 100, 2), or the integer 0 when the
// group's row count is not above 0.
py::object row_percent(const py::handle &total, const py::handle &group_count) {
    if (!is_positive(group_count)) return py::int_(0);
    py::float_ total_float(py::reinterpret_borrow<py::object>(total));
    py::object share = zh::steal(PyNumber_TrueDivide(total_float.ptr(), group_count.ptr()));
    double percent = share.cast<double>() * 100.0;
    return py::float_(zh::round_decimal(percent, 2));
}

// The stored "feature_value" of every element of the entry's "values".
py::list stored_values(const py::object &entry) {
    py::list out;
    for (auto value : entry.attr("get")("values")) out.append(value[py::str("feature_value")]);
    return out;
}

// One record per stored value that the group's rows carry, in stored order;
// `key_of` gives the key under which a stored value was counted.
template <typename KeyOf>
py::list group_count_records(const py::list &stored, const py::dict &totals,
                             const py::dict &favourable, const py::handle &group_count,
                             KeyOf key_of) {
    py::list records;
    py::int_ zero(0);
    for (auto value : stored) {
        py::object key = key_of(value);
        py::object total = totals.attr("get")(key, zero);
        if (!is_positive(total)) continue;
        py::dict record;
        record["feature_value"] = value;
        record["fav_count"] = favourable.attr("get")(key, zero);
        record["total_count"] = total;
        record["row_percent"] = row_percent(total, group_count);
        records.append(record);
    }
    return records;
}

// ---------------------------------------------------------------------------
// Categorical attributes
// ---------------------------------------------------------------------------

// Value -> number of rows of `frame` holding it (null values form a group of
// their own).
py::dict category_counts(const py::object &frame, const py::object &attribute) {
    py::dict out;
    for (auto &[value, count] : zh::grouped_value_counts(frame, attribute))
        out[value] = py::int_(count);
    return out;
}

py::list group_counts_for_cat(py::object /*cls*/, py::object correlated_attr_details,
                              py::object group_df, py::object group_fav_df, py::object group_count,
                              py::object group_fav_count) {
    zh::require_dict(correlated_attr_details, "correlated_attr_details");
    py::object attribute = correlated_attr_details.attr("get")("feature");
    py::list stored = stored_values(correlated_attr_details);
    py::dict totals = category_counts(group_df, attribute);
    py::dict favourable;
    if (is_positive(group_fav_count)) favourable = category_counts(group_fav_df, attribute);
    return group_count_records(stored, totals, favourable, group_count,
                               [](const py::handle &value) {
                                   return py::reinterpret_borrow<py::object>(value);
                               });
}

// ---------------------------------------------------------------------------
// Numeric attributes
// ---------------------------------------------------------------------------

// Lower bucket edge -> number of rows of `frame` in that bucket, the bucket
// numbers replaced by their edges inside the query.
py::dict bucket_counts(const py::object &frame, const py::object &bucketizer,
                       const py::object &attribute, const py::object &output_col,
                       const py::dict &edge_of_bucket) {
    py::object F = global("F");
    py::list subset;
    subset.append(output_col);
    py::list rows = bucketizer.attr("transform")(frame)
                        .attr("groupBy")(output_col)
                        .attr("agg")(F.attr("count")(attribute).attr("alias")("count"))
                        .attr("replace")(py::arg("to_replace") = edge_of_bucket,
                                         py::arg("subset") = subset)
                        .attr("collect")();
    py::dict out;
    for (auto row : rows) out[row[output_col]] = row[py::str("count")];
    return out;
}

py::list group_counts_for_num(py::object /*cls*/, py::object correlated_attr_details,
                              py::object group_df, py::object group_fav_df, py::object group_count,
                              py::object group_fav_count) {
    static py::handle sorted = zh::kept("builtins", "sorted");
    static py::handle max = zh::kept("builtins", "max");
    zh::require_dict(correlated_attr_details, "correlated_attr_details");
    py::object attribute = correlated_attr_details.attr("get")("feature");
    py::list ranges = stored_values(correlated_attr_details);

    // Bucket splits: -inf, the ascending range starts, one edge above the
    // largest start, +inf. Bucket i is named by split i, its lower edge.
    py::list starts_unsorted, ends;
    for (auto range : ranges) starts_unsorted.append(range[py::int_(0)]);
    py::list starts = sorted(starts_unsorted);
    for (auto range : ranges) ends.append(range[py::int_(1)]);
    py::object largest_end = max(ends);
    py::object largest_start = starts[py::len(starts) - 1];
    py::object last_edge = largest_end;
    if (largest_end <= largest_start) last_edge = largest_start + py::float_(0.1);

    const double inf = std::numeric_limits<double>::infinity();
    py::list splits;
    splits.append(py::float_(-inf));
    for (auto start : starts) splits.append(start);
    splits.append(last_edge);
    splits.append(py::float_(inf));
    py::dict edge_of_bucket;
    for (size_t i = 0, n = py::len(splits); i < n; ++i) edge_of_bucket[py::int_(i)] = splits[i];

    py::object output_col = py::str(zh::str_of(attribute) + "_buckets");
    py::object bucketizer = global("Bucketizer")(
        py::arg("splits") = splits, py::arg("inputCol") = attribute,
        py::arg("outputCol") = output_col, py::arg("handleInvalid") = "skip");
    py::dict totals = bucket_counts(group_df, bucketizer, attribute, output_col, edge_of_bucket);
    py::dict favourable;
    if (is_positive(group_fav_count))
        favourable = bucket_counts(group_fav_df, bucketizer, attribute, output_col, edge_of_bucket);
    return group_count_records(ranges, totals, favourable, group_count,
                               [](const py::handle &range) {
                                   return py::reinterpret_borrow<py::object>(range[py::int_(0)]);
                               });
}

// ---------------------------------------------------------------------------
// Entry and distribution rows
// ---------------------------------------------------------------------------

py::dict get_correlated_attr_group_counts(py::object cls, py::object group_val,
                                          py::object group_correlations, py::object group_df,
                                          py::object group_fav_df, py::object group_count,
                                          py::object group_fav_count) {
    zh::require_list(group_correlations, "group_correlations");
    const std::string group_text = zh::str_of(group_val);
    log_info("Calculating correlated attributes group counts for the protected attribute group " +
             group_text);
    py::object start = global("DateUtil").attr("current_milli_time")();

    py::dict dtypes = zh::column_types(group_df);
    py::dict result;
    for (auto entry : group_correlations) {
        py::object attribute = entry.attr("get")("feature");
        py::object type_name = dtypes.attr("get")(attribute);
        const char *counter = zh::is_categorical_type(type_name)
                                  ? "_get_group_counts_for_cat_correlated_attr"
                                  : "_get_group_counts_for_num_correlated_attr";
        result[attribute] =
            cls.attr(counter)(entry, group_df, group_fav_df, group_count, group_fav_count);
    }

    py::object end = global("DateUtil").attr("current_milli_time")();
    log_info("Time taken to calculate correlated attributes group counts for the protected "
             "attribute group " +
             group_text + " is " + zh::elapsed_seconds_text(start, end) + " seconds.");
    return result;
}

// record.get(key): read straight from a plain dict, through its own get
// otherwise (a record without get raises AttributeError).
py::object record_get(const py::handle &record, const py::handle &key) {
    if (PyDict_CheckExact(record.ptr())) {
        PyObject *value = PyDict_GetItemWithError(record.ptr(), key.ptr());
        if (!value && PyErr_Occurred()) throw py::error_already_set();
        return value ? py::reinterpret_borrow<py::object>(value) : py::none();
    }
    return record.attr("get")(key);
}

py::list get_correlated_attr_dist_values(py::object /*cls*/, py::object protected_attr,
                                         py::object protected_attr_group,
                                         py::object correlated_attr_counts,
                                         py::object protected_attr_group_type) {
    zh::require_str(protected_attr, "protected_attr");
    zh::require_dict(correlated_attr_counts, "correlated_attr_counts");
    zh::require_str(protected_attr_group_type, "protected_attr_group_type");
    static py::handle kFeatureValue = py::str("feature_value").release();
    static py::handle kFav = py::str("fav_count").release();
    static py::handle kTotal = py::str("total_count").release();
    static py::handle kPercent = py::str("row_percent").release();
    py::list rows;
    py::list no_records;
    for (auto attribute : correlated_attr_counts) {
        py::object records = correlated_attr_counts.attr("get")(attribute, no_records);
        for (auto record : records) {
            py::object total = record_get(record, kTotal);
            py::object favourable = record_get(record, kFav);
            PyObject *unfavourable = PyNumber_Subtract(total.ptr(), favourable.ptr());
            if (!unfavourable) throw py::error_already_set();
            py::object feature_value = record_get(record, kFeatureValue);
            py::object percent = record_get(record, kPercent);
            PyObject *row = PyList_New(8);
            if (!row) {
                Py_DECREF(unfavourable);
                throw py::error_already_set();
            }
            PyObject *items[8] = {protected_attr.ptr(), protected_attr_group.ptr(),
                                  attribute.ptr(), feature_value.ptr(), favourable.ptr(),
                                  unfavourable, percent.ptr(), protected_attr_group_type.ptr()};
            for (int i = 0; i < 8; ++i) {
                if (i != 5) Py_INCREF(items[i]);
                PyList_SET_ITEM(row, i, items[i]);
            }
            rows.append(py::reinterpret_steal<py::object>(row));
        }
    }
    return rows;
}

}  // namespace

PYBIND11_MODULE(kestlow, m) {
    m.inc_ref();  // the module lives for the whole process
    g_module = m.ptr();

    // Spark is optional at import time: without it the module still loads,
    // and the numeric counting fails with NameError at its first Spark name.
    zh::import_guarded(m, {
        {"pyspark.ml.feature", "Bucketizer", "Bucketizer"},
        {"pyspark.sql.functions", nullptr, "F"},
    });
    m.attr("logging") = zh::import("logging");
    m.attr("DateUtil") =
        zh::import_attr("zerin_halvo_utils.fairness.batch.utils.date_util", "DateUtil");
    zh::make_logger(m);

    zh::ClassBuilder c(m, "CorrelatedAttrDistributionUtils", py::tuple(),
                       "Class for correlation attributes distribution utilities");
    c.def_classmethod("get_correlated_attr_group_counts", &get_correlated_attr_group_counts,
                      py::arg("cls"), py::arg("group_val"), py::arg("group_correlations"),
                      py::arg("group_df"), py::arg("group_fav_df"), py::arg("group_count"),
                      py::arg("group_fav_count"));
    c.def_classmethod("_get_group_counts_for_cat_correlated_attr", &group_counts_for_cat,
                      py::arg("cls"), py::arg("correlated_attr_details"), py::arg("group_df"),
                      py::arg("group_fav_df"), py::arg("group_count"),
                      py::arg("group_fav_count"));
    c.def_classmethod("_get_group_counts_for_num_correlated_attr", &group_counts_for_num,
                      py::arg("cls"), py::arg("correlated_attr_details"), py::arg("group_df"),
                      py::arg("group_fav_df"), py::arg("group_count"),
                      py::arg("group_fav_count"));
    c.def_classmethod("get_correlated_attr_dist_values", &get_correlated_attr_dist_values,
                      py::arg("cls"), py::arg("protected_attr"), py::arg("protected_attr_group"),
                      py::arg("correlated_attr_counts"), py::arg("protected_attr_group_type"));
    c.finish();
}
