// CorrelatedAttrDistributionUtils: for one majority or minority group of a
// protected attribute, how many of the group's rows (and of its favourable
// rows) carry each stored value or range of its correlated attributes, and
// the flat distribution rows made from those counts. Spark groups and counts;
// only one row per value or bucket comes back to the driver.
#include "kestlow_docs.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/logger.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"
#include "util/progress.hpp"
#include "values/group_values.hpp"
#include "values/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

bool is_positive(const py::handle &value) { return zh::compare_truth(value, py::int_(0), Py_GT); }

// A row count handed in by the caller (`group_count`, `group_fav_count`): a
// number of rows. Text, None or another object that is no number is refused
// naming the argument, before any Spark job; an array is left to its own
// comparison (ambiguous truth). A negative or NaN count is taken as a count
// that is not above 0, as 0 is, and told where the records are made.
void require_row_count(const py::handle &value, const char *arg_name, const char *frame) {
    if (value.is_none() || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        !PyNumber_Check(value.ptr()))
        zh::raise(PyExc_TypeError, std::string(arg_name) + " must be the number of rows of " +
                                       frame + "; got " + zh::type_name(value) +
                                       (value.is_none() ? "" : " " + zh::message_repr(value)));
}

// A count that no frame can have: below 0, or NaN.
bool impossible_count(const py::handle &value) {
    return !zh::compare_truth(value, value, Py_EQ) || zh::compare_truth(value, py::int_(0), Py_LT);
}

void require_row_counts(const py::handle &group_count, const py::handle &group_fav_count) {
    require_row_count(group_count, "group_count", "group_df");
    require_row_count(group_fav_count, "group_fav_count", "group_fav_df");
}

// round(float(total) / group_count * 100, 2), or the integer 0 when the
// group's row count is not above 0.
py::object row_percent(const py::handle &total, const py::handle &group_count) {
    if (!is_positive(group_count)) return py::int_(0);
    py::object total_float = zh::to_float(total);
    py::object share = zh::steal(PyNumber_TrueDivide(total_float.ptr(), group_count.ptr()));
    double percent = share.cast<double>() * 100.0;
    return py::float_(zh::round_decimal(percent, 2));
}

// The stored "feature_value" of every element of the entry's "values".
py::list stored_values(const py::object &entry) {
    py::list out;
    py::str key("feature_value");
    for (py::handle value : entry.attr("get")("values")) out.append(zh::item(value, key));
    return out;
}

// One record per stored value that the group's rows carry, in stored order;
// `key_of` gives the key under which a stored value was counted.
template <typename KeyOf>
py::list group_count_records(const py::object &attribute, const py::list &stored,
                             const py::dict &totals, const py::dict &favourable,
                             const py::handle &group_count, const py::handle &group_fav_count,
                             KeyOf key_of) {
    py::list records;
    py::int_ zero(0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stored.ptr()); ++i) {
        py::object value = zh::item(stored, static_cast<long>(i));
        py::object key = key_of(value, i);
        py::object total = totals.attr("get")(key, zero);
        if (!is_positive(total)) continue;
        py::dict record;
        record["feature_value"] = value;
        record["fav_count"] = favourable.attr("get")(key, zero);
        record["total_count"] = total;
        record["row_percent"] = row_percent(total, group_count);
        records.append(record);
    }
    // A group count of 0 (or below, or NaN) while the group's rows carry
    // stored values: taken, as every row_percent of 0, but told; so is a
    // favourable count no frame can have, which leaves every fav_count 0.
    if (py::len(records) > 0 && !is_positive(group_count))
        zh::warn("group_count is {} while rows of the group carry {} stored value(s) of {}: "
                 "their row_percent is 0; pass the number of rows of group_df",
                 group_count, py::len(records), zh::message_repr(attribute));
    if (py::len(records) > 0 && impossible_count(group_fav_count))
        zh::warn("group_fav_count is {}, which is taken as no favourable rows: the fav_count of "
                 "{} is 0 for its {} stored value(s); pass the number of rows of group_fav_df",
                 group_fav_count, zh::message_repr(attribute), py::len(records));
    return records;
}

// ---------------------------------------------------------------------------
// Categorical attributes
// ---------------------------------------------------------------------------

// Value -> number of rows of `frame` holding it. Rows whose value is missing
// (null) are counted under None, a category of their own; a float column's
// values under the numbers they write (0.1, as the stored keys of the same
// values read on any side).
py::dict category_counts(const py::object &frame, const py::object &attribute) {
    py::dict out;
    const py::object written = zh::written_floats(frame, py::make_tuple(attribute));
    for (auto &[value, count] : zh::grouped_value_counts(written, attribute))
        out[value] = py::int_(count);
    return out;
}

// A stored float NaN names the missing values, as None does.
py::object category_key(const py::object &value) {
    if (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr()))) return py::none();
    return value;
}

// Stored values are looked up among the grouped categories, so each must be
// hashable. A stored range (a list) means the mapping was made over a
// numeric column that group_df now holds as text: refused, with the cast that
// mends it, before any job.
void require_category_keys(const py::object &attribute, const py::list &stored) {
    for (py::handle value : stored) {
        if (zh::try_hash(value)) continue;
        if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 2) {
            // F.col parses the name it is given: written as Spark reads it.
            py::object col_name = zh::spark_name(attribute);
            zh::raise_text(
                PyExc_TypeError,
                py::str("correlated_attr_details: the stored values of {} are ranges such as "
                        "{}, made over a numeric column, but group_df holds {} as text or "
                        "boolean: cast it to a number first, as in df.withColumn({}, "
                        "F.col({}).cast('double'))")
                    .format(zh::message_repr(attribute), zh::message_repr(value),
                            zh::message_repr(attribute), zh::message_repr(attribute),
                            zh::message_repr(col_name)));
        }
        zh::raise_text(PyExc_TypeError,
                       py::str("correlated_attr_details: the stored value {} of {} cannot be "
                               "matched against the values of group_df; a stored category is a "
                               "text, a number or a boolean")
                           .format(zh::message_repr(value), zh::message_repr(attribute)));
    }
}

py::list group_counts_for_cat(py::object /*cls*/, py::object correlated_attr_details,
                              py::object group_df, py::object group_fav_df, py::object group_count,
                              py::object group_fav_count) {
    zh::require_dict(correlated_attr_details, "correlated_attr_details");
    py::object attribute = correlated_attr_details.attr("get")("feature");
    zh::require_column_name(attribute, "correlated_attr_details");
    require_row_counts(group_count, group_fav_count);
    py::list stored = stored_values(correlated_attr_details);
    // No stored value, nothing to count.
    if (PyList_GET_SIZE(stored.ptr()) == 0) return py::list();
    require_category_keys(attribute, stored);
    py::dict totals = category_counts(group_df, attribute);
    py::dict favourable;
    if (is_positive(group_fav_count)) favourable = category_counts(group_fav_df, attribute);
    return group_count_records(attribute, stored, totals, favourable, group_count, group_fav_count,
                               [](const py::object &value, Py_ssize_t) {
                                   return category_key(value);
                               });
}

// ---------------------------------------------------------------------------
// Numeric attributes
// ---------------------------------------------------------------------------

// Lower bucket edge -> number of rows of `frame` in that bucket of the
// splits, the bucket numbers replaced by their edges inside the query. The
// bucketizer works on the frame under names it can look up and writes to a
// private column, so that no column of the caller's is met or replaced. A
// float column is bucketed by the numbers its values write (float32's 0.35
// lies in the range stored from 0.35, not below it).
py::dict bucket_counts(const py::object &given, const py::list &splits,
                       const py::object &column, const py::dict &edge_of_bucket) {
    py::object F = zh::own_global("F");
    const py::object frame = zh::written_floats(given, py::make_tuple(column));
    zh::ReachableNames reach(frame);
    py::object attribute = reach.name(column);
    py::object output_col = reach.fresh("buckets");
    py::object bucketizer = zh::own_global("Bucketizer")(
        py::arg("splits") = splits, py::arg("inputCol") = attribute,
        py::arg("outputCol") = output_col, py::arg("handleInvalid") = "skip");
    py::list subset;
    subset.append(output_col);
    py::object rows = bucketizer.attr("transform")(reach.of(frame))
                          .attr("groupBy")(output_col)
                          .attr("agg")(F.attr("count")(zh::spark_col(attribute)).attr("alias")("count"))
                          .attr("replace")(py::arg("to_replace") = edge_of_bucket,
                                           py::arg("subset") = subset)
                          .attr("collect")();
    py::dict out;
    py::str count_key("count");
    // Buckets that share a name add up.
    for (py::handle row : rows) {
        py::object edge = zh::item(row, output_col);
        py::object count = zh::item(row, count_key);
        py::object earlier = out.attr("get")(edge);
        out[edge] = earlier.is_none() ? count : earlier + count;
    }
    return out;
}

// A stored range bound as a double; a bound that is not a number (or NaN)
// is refused by name.
double range_bound(const py::handle &range, long index) {
    py::object bound = zh::item(range, index);
    double v = PyFloat_AsDouble(bound.ptr());
    if (zh::conversion_failed(v)) {
        zh::clear_expected(PyExc_TypeError);
        zh::raise_text(
            PyExc_TypeError,
            py::str("Argument 'correlated_attr_details': the range {} must hold numbers.")
                .format(zh::message_repr(range)));
    }
    if (std::isnan(v))
        zh::raise_text(
            PyExc_ValueError,
            py::str("Argument 'correlated_attr_details': the range {} holds NaN.").format(zh::message_repr(range)));
    return v;
}

// The smallest double above x (x itself at +inf).
double next_up(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

py::list group_counts_for_num(py::object /*cls*/, py::object correlated_attr_details,
                              py::object group_df, py::object group_fav_df, py::object group_count,
                              py::object group_fav_count) {
    zh::require_dict(correlated_attr_details, "correlated_attr_details");
    py::object attribute = correlated_attr_details.attr("get")("feature");
    zh::require_column_name(attribute, "correlated_attr_details");
    require_row_counts(group_count, group_fav_count);
    py::list ranges = stored_values(correlated_attr_details);
    const Py_ssize_t n = PyList_GET_SIZE(ranges.ptr());
    // No stored range (the mapping of a group without values of the
    // attribute), nothing to count.
    if (n == 0) return py::list();

    // Each range's start and end as doubles, in stored order.
    std::vector<double> starts(n), ends(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object range = zh::item(ranges, static_cast<long>(i));
        zh::require_range(range, "correlated_attr_details",
                          py::str("a stored value of {}").format(zh::message_repr(attribute)));
        starts[i] = range_bound(range, 0);
        ends[i] = range_bound(range, 1);
    }

    // Bucket splits, strictly increasing: -inf, the distinct ascending range
    // starts, one edge above the largest start, +inf. Bucket i is named by
    // split i, its lower edge. The largest range takes in its end: the edge
    // is the first double above the largest end. When no end lies above the
    // largest start, the edge is that start plus 0.1, or the next double
    // above it where 0.1 is lost to rounding.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> edges(starts);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const double largest_start = edges.back();
    const double largest_end = *std::max_element(ends.begin(), ends.end());
    double last_edge = largest_end > largest_start ? next_up(largest_end) : largest_start + 0.1;
    if (!(last_edge > largest_start)) last_edge = next_up(largest_start);
    std::vector<double> splits{-inf};
    for (double e : edges)
        if (e > splits.back()) splits.push_back(e);
    if (last_edge > splits.back()) splits.push_back(last_edge);
    if (inf > splits.back()) splits.push_back(inf);
    // Each bucket's name: its lower split. The bucketing needs three splits
    // at least; a range from -inf to +inf alone gets a filler split at 0,
    // whose bucket carries the name of the one below it.
    std::vector<double> names(splits);
    if (splits.size() < 3) {
        splits.insert(splits.begin() + 1, 0.0);
        names.insert(names.begin() + 1, names.front());
    }

    py::list split_list;
    py::dict edge_of_bucket;
    for (size_t i = 0; i < splits.size(); ++i) {
        split_list.append(py::float_(splits[i]));
        edge_of_bucket[py::int_(i)] = py::float_(names[i]);
    }

    // A date or text column cannot be bucketed: refused by name.
    zh::require_numeric_column(zh::column_types(group_df, "group_df").attr("get")(attribute),
                               attribute, "correlated_attr_details");
    py::dict totals = bucket_counts(group_df, split_list, attribute, edge_of_bucket);
    py::dict favourable;
    if (is_positive(group_fav_count))
        favourable = bucket_counts(group_fav_df, split_list, attribute, edge_of_bucket);
    // A range's counts are those of the bucket its start opens (-inf for a
    // start of -inf).
    return group_count_records(attribute, ranges, totals, favourable, group_count, group_fav_count,
                               [&](const py::object &, Py_ssize_t i) -> py::object {
                                   return py::float_(starts[i]);
                               });
}

// ---------------------------------------------------------------------------
// Entry and distribution rows
// ---------------------------------------------------------------------------

// The group's frames and the attributes its correlations name, checked
// before any count is asked of Spark.
void check_group_frames(const py::object &group_correlations, const py::object &group_df,
                        const py::object &group_fav_df) {
    zh::require_spark_frame(group_df, "group_df");
    if (!group_fav_df.is_none()) zh::require_spark_frame(group_fav_df, "group_fav_df");
    if (group_correlations.is_none()) return;
    py::list attributes;
    Py_ssize_t index = 0;
    for (py::handle entry : group_correlations) {
        if (PyDict_Check(entry.ptr())) {
            attributes.append(entry.attr("get")("feature"));
        } else if (!py::hasattr(entry, "get")) {
            zh::raise_text(PyExc_TypeError,
                           py::str("group_correlations item {} must be a dictionary "
                                   "{{\"feature\": column, \"values\": [...]}} from the group's "
                                   "\"correlations\" in the majority/minority mapping; got {} {}")
                               .format(index, zh::type_name(entry), zh::message_repr(entry)));
        }
        ++index;
    }
    zh::require_spark_columns(group_df, attributes, "group_correlations", "group_df");
}

py::dict get_correlated_attr_group_counts(py::object cls, py::object group_val,
                                          py::object group_correlations, py::object group_df,
                                          py::object group_fav_df, py::object group_count,
                                          py::object group_fav_count) {
    zh::require_list(group_correlations, "group_correlations");
    // None is no list of correlations: refused by name, as another type is.
    if (group_correlations.is_none())
        zh::raise(PyExc_TypeError,
                  "Argument 'group_correlations' must be of type list, not None: pass the "
                  "group's \"correlations\" from the majority/minority mapping ([] for none).");
    require_row_counts(group_count, group_fav_count);
    check_group_frames(group_correlations, group_df, group_fav_df);
    zh::log_info("Calculating correlated attributes group counts for the protected attribute group {}",
             group_val);
    py::object start = zh::own_global("DateUtil").attr("current_milli_time")();

    py::dict dtypes = zh::column_types(group_df, "group_df");
    py::dict result;
    for (py::handle entry : group_correlations) {
        py::object attribute = entry.attr("get")("feature");
        py::object type_name = dtypes.attr("get")(attribute);
        const char *counter = zh::is_categorical_type(type_name)
                                  ? "_get_group_counts_for_cat_correlated_attr"
                                  : "_get_group_counts_for_num_correlated_attr";
        try {
            result[attribute] =
                cls.attr(counter)(entry, group_df, group_fav_df, group_count, group_fav_count);
        } catch (py::error_already_set &e) {
            zh::add_note(e, py::str("while counting the correlated attribute {} for the group {}")
                                .format(zh::message_repr(attribute), zh::message_repr(group_val)).cast<std::string>());
            throw;
        }
    }

    py::object end = zh::own_global("DateUtil").attr("current_milli_time")();
    zh::log_info("Time taken to calculate correlated attributes group counts for the protected "
             "attribute group {} is {} seconds.",
             group_val, zh::elapsed_seconds(start, end));
    return result;
}

// record.get(key): read straight from a plain dict, through its own get
// otherwise (a record without get raises AttributeError).
py::object record_get(const py::handle &record, const py::handle &key) {
    if (PyDict_CheckExact(record.ptr())) {
        py::object value = zh::borrow(PyDict_GetItemWithError(record.ptr(), key.ptr()));
        return value ? value : py::none();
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
    py::str kFeatureValue("feature_value");
    py::str kFav("fav_count");
    py::str kTotal("total_count");
    py::str kPercent("row_percent");
    py::list rows;
    py::list no_records;
    for (py::handle attribute : correlated_attr_counts) {
        py::object records = correlated_attr_counts.attr("get")(attribute, no_records);
        for (py::handle record : records) {
            py::object total = record_get(record, kTotal);
            py::object favourable = record_get(record, kFav);
            py::object unfavourable = zh::steal(PyNumber_Subtract(total.ptr(), favourable.ptr()));
            py::object feature_value = record_get(record, kFeatureValue);
            py::object percent = record_get(record, kPercent);
            py::object row = zh::steal(PyList_New(8));
            PyObject *items[8] = {protected_attr.ptr(), protected_attr_group.ptr(),
                                  attribute.ptr(),      feature_value.ptr(),
                                  favourable.ptr(),     unfavourable.ptr(),
                                  percent.ptr(),        protected_attr_group_type.ptr()};
            for (int i = 0; i < 8; ++i)
                zh::set_slot(row, i, py::reinterpret_borrow<py::object>(items[i]));
            rows.append(row);
        }
    }
    return rows;
}

}  // namespace

PYBIND11_MODULE(kestlow, m) {
    m.doc() = docs::kModule;
    m.inc_ref();  // the module lives for the whole process
    zh::bind_own_module(m);

    // Spark is optional at import time: without it the module still loads,
    // and the numeric counting fails with NameError at its first Spark name.
    zh::import_guarded(m, {
        {"pyspark.ml.feature", "Bucketizer", "Bucketizer"},
        {"pyspark.sql.functions", nullptr, "F"},
    });
    m.attr("logging") = zh::imports().logging();
    m.attr("DateUtil") =
        zh::imports().date_util.DateUtil();
    zh::make_logger(m);

    zh::ClassBuilder c(m, "CorrelatedAttrDistributionUtils", py::tuple(),
                       docs::kCorrelatedAttrDistributionUtils);
    c.def_classmethod("get_correlated_attr_group_counts", &get_correlated_attr_group_counts,
                      py::arg("cls"), py::arg("group_val"), py::arg("group_correlations"),
                      py::arg("group_df"), py::arg("group_fav_df"), py::arg("group_count"),
                      py::arg("group_fav_count"), docs::kGetCorrelatedAttrGroupCounts);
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
                      py::arg("correlated_attr_counts"), py::arg("protected_attr_group_type"),
                      docs::kGetCorrelatedAttrDistValues);
    c.finish();
}
