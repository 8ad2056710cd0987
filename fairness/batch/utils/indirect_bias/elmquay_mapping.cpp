// MappingUtils: how the rows of each majority and minority group of a
// protected attribute spread over the values (categorical attributes) or the
// quantile buckets (numerical attributes) of its correlated attributes. Spark
// counts; only one row per value or bucket comes back to the driver.
#include "elmquay.hpp"
#include "elmquay_docs.hpp"

#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"
#include "util/progress.hpp"
#include "values/group_values.hpp"
#include "values/item_records.hpp"
#include "values/numbers.hpp"
#include "values/value_order.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace elmquay {

namespace {

constexpr int kWeightDigits = 4;
constexpr size_t kMaxCategoricalValues = 10;

py::object concat(const py::handle &a, const py::handle &b) {
    return zh::steal(PyNumber_Add(a.ptr(), b.ptr()));
}

// ---------------------------------------------------------------------------
// Group mappings
// ---------------------------------------------------------------------------

// The lists of find_maj_min_mapping given as None, which no group can be
// mapped with: maj_min always, the two lists of columns, read for every
// group, when there is a group to map (a TypeError naming the argument,
// before any Spark work). Without a group they are never read: taken, and
// told.
void require_mapping_lists(const py::object &maj_min, const py::object &correlated_attributes,
                           const py::object &categorical_columns) {
    if (maj_min.is_none())
        zh::raise(PyExc_TypeError, "maj_min must be a list of the groups to map (values or ranges "
                                   "of the protected attribute); got None");
    const std::pair<const py::object *, std::string> lists[] = {
        {&correlated_attributes, zh::column_list_rule("correlated_attributes")},
        {&categorical_columns, "categorical_columns must be a list of the column names to treat "
                               "as categorical"}};
    const bool groups = py::len(maj_min) > 0;
    for (const auto &[list, rule] : lists) {
        if (!list->is_none()) continue;
        if (groups) zh::raise(PyExc_TypeError, rule + " (empty for none); got None");
        zh::warn("{}; got None, taken as maj_min holds no group to map, for which it is not read",
                 rule);
    }
}

py::list find_maj_min_mapping(py::object cls, py::object data, py::object protected_attribute,
                              py::object maj_min, py::object correlated_attributes,
                              py::object categorical_columns) {
    zh::require_str(protected_attribute, "protected_attribute");
    zh::require_list(maj_min, "maj_min");
    zh::require_list(correlated_attributes, "correlated_attributes");
    zh::require_list(categorical_columns, "categorical_columns");
    require_mapping_lists(maj_min, correlated_attributes, categorical_columns);
    zh::require_column_name(protected_attribute, "protected_attribute");
    zh::require_column_names(correlated_attributes, "correlated_attributes");
    zh::require_spark_frame(data, "data");
    zh::require_spark_columns(data, py::make_tuple(protected_attribute), "protected_attribute", "data");
    if (!correlated_attributes.is_none())
        zh::require_spark_columns(data, correlated_attributes, "correlated_attributes", "data");
    // Float columns read as the numbers they write, by the groups' filters
    // and the mappings alike (a range [0.35, 2.675] holds float32's 0.35).
    py::list read;
    read.append(protected_attribute);
    if (!correlated_attributes.is_none()) read = concat(read, correlated_attributes);
    data = zh::written_floats(data, read);
    py::object sql_utils = zh::own_global("SQLUtils");
    py::list result;
    for (py::handle group : maj_min) {
        py::list one_group;
        one_group.append(group);
        py::object condition =
            zh::contains(categorical_columns, protected_attribute)
                ? sql_utils.attr("get_cat_filter_query")(protected_attribute, "==", one_group)
                : sql_utils.attr("get_num_filter_query")(protected_attribute, one_group);
        py::object group_df = data.attr("filter")(condition);

        py::list correlations;
        for (py::handle name : correlated_attributes) {
            const char *mapping = zh::contains(categorical_columns, name)
                                      ? "get_mapping_for_categorical_corr_attr"
                                      : "get_mapping_for_numerical_corr_attr";
            py::dict entry;
            entry["feature"] = name;
            try {
                entry["values"] = cls.attr(mapping)(group_df, name);
            } catch (py::error_already_set &e) {
                zh::add_note(e, py::str("while mapping the correlated attribute {} for the group {} of {}")
                                    .format(zh::message_repr(name), zh::message_repr(group), zh::message_repr(protected_attribute)).cast<std::string>());
                throw;
            }
            correlations.append(entry);
        }
        py::dict group_entry;
        group_entry["feature_value"] = group;
        group_entry["correlations"] = correlations;
        result.append(group_entry);
    }
    return result;
}

// The majority or minority groups of the fairness feature entry: a list of
// the protected attribute's values (or ranges), checked before the first
// mapping's Spark work.
void require_groups(const py::object &groups, const char *key) {
    if (PyList_Check(groups.ptr())) return;
    zh::raise(PyExc_TypeError, std::string("protected_attribute_details['") + key +
                                   "'] must be a list of the protected attribute's values; got " +
                                   (groups.is_none() ? std::string("nothing (the key is missing or None)")
                                                     : zh::type_name(groups)));
}

// When no group found a value of its correlated attributes, one job over the
// selected frame tells whether it has rows and rows with the protected
// attribute: without either the mapping is refused, otherwise it stands and
// the user is told (groups that match no row, attributes without values).
void check_mapped_rows(const py::object &selected, const py::object &protected_attribute,
                       const py::list &mappings) {
    bool groups = false;
    for (py::handle mapping : mappings) groups = groups || py::len(mapping) > 0;
    if (!groups) return;
    for (py::handle mapping : mappings)
        if (zh::mapping_has_values(mapping)) return;
    py::object F = zh::own_global("F");
    py::object type_name =
        zh::column_types(selected, "training_data").attr("get")(protected_attribute);
    py::object present = value_present(protected_attribute, type_name);
    py::object row = selected
                         .attr("agg")(F.attr("count")(F.attr("lit")(1)),
                                      F.attr("count")(F.attr("when")(present, 1)))
                         .attr("first")();
    const int64_t rows = zh::item(row, 0L).cast<int64_t>();
    if (rows == 0)
        zh::raise(PyExc_ValueError, "training_data has no rows: the majority and minority "
                                    "groups are mapped over the training rows");
    if (zh::item(row, 1L).cast<int64_t>() == 0)
        zh::raise_text(PyExc_ValueError,
                       zh::no_group_rows(py::str("The protected attribute {} "
                                                 "(protected_attribute_details['feature'])")
                                             .format(zh::message_repr(protected_attribute)),
                                         rows, "training_data"));
    zh::warn("No majority or minority group of {} has a row with a value of its correlated "
             "attributes: the mapping holds no values (check the groups against the values of "
             "{})",
             zh::message_repr(protected_attribute), zh::message_repr(protected_attribute));
}

py::tuple find_correlated_maj_min(py::object cls, py::object training_data,
                                  py::object protected_attribute_details,
                                  py::object correlated_attributes) {
    zh::require_dict(protected_attribute_details, "protected_attribute_details");
    zh::require_list(correlated_attributes, "correlated_attributes");
    py::object start = current_milli_time();
    py::object get = protected_attribute_details.attr("get");
    py::object protected_attribute = get("feature");
    py::object majority = get("majority");
    py::object minority = get("minority");
    zh::require_column_name(protected_attribute, "protected_attribute_details");
    zh::require_column_names(correlated_attributes, "correlated_attributes");
    zh::require_spark_frame(training_data, "training_data");
    zh::require_spark_columns(training_data, py::make_tuple(protected_attribute),
                              "protected_attribute_details['feature']", "training_data");
    if (!correlated_attributes.is_none())
        zh::require_spark_columns(training_data, correlated_attributes, "correlated_attributes",
                                  "training_data");
    // The start line goes to the root logger (without configuring it).
    zh::own_global("logging").attr("getLogger")().attr("info")(
        py::str("Started finding correlated majority/minority for the protected attribute {}")
            .format(protected_attribute));

    py::list leading;
    leading.append(protected_attribute);
    py::object selected =
        training_data.attr("select")(zh::spark_names(concat(leading, correlated_attributes)));
    py::list categorical_columns;
    for (auto &[name, type_name] : zh::column_type_pairs(selected, "training_data"))
        if (zh::is_categorical_type(type_name)) categorical_columns.append(name);

    require_groups(majority, "majority");
    require_groups(minority, "minority");
    py::object build = cls.attr("find_maj_min_mapping");
    py::object majority_mapping =
        build(selected, protected_attribute, majority, correlated_attributes, categorical_columns);
    py::object minority_mapping =
        build(selected, protected_attribute, minority, correlated_attributes, categorical_columns);
    if (py::len(correlated_attributes) > 0) {
        py::list mappings;
        mappings.append(majority_mapping);
        mappings.append(minority_mapping);
        check_mapped_rows(selected, protected_attribute, mappings);
    }

    py::object end = current_milli_time();
    zh::log_info("Time taken to find correlated majority/minority for the protected attribute {} is "
             "{} seconds.",
             protected_attribute, zh::elapsed_seconds(start, end));
    return py::make_tuple(majority_mapping, minority_mapping);
}

// ---------------------------------------------------------------------------
// Categorical attribute
// ---------------------------------------------------------------------------

py::list get_mapping_for_categorical_corr_attr(py::object cls, py::object spark_df,
                                               py::object correlated_attribute) {
    zh::require_str(correlated_attribute, "correlated_attribute");
    zh::require_column_name(correlated_attribute, "correlated_attribute");
    zh::require_spark_frame(spark_df, "spark_df");
    zh::require_spark_columns(spark_df, py::make_tuple(correlated_attribute), "correlated_attribute", "spark_df");
    zh::require_category_column(zh::column_types(spark_df, "spark_df").attr("get")(correlated_attribute),
                                correlated_attribute, "correlated_attribute", false);
    // A float column's values keyed by the numbers they write.
    const auto counts = zh::grouped_value_counts(
        zh::written_floats(spark_df, py::make_tuple(correlated_attribute)), correlated_attribute);
    int64_t total = 0;
    for (const auto &vc : counts) total += vc.second;
    if (total == 0) return py::list();

    // Largest count first; values of equal count in a fixed order of their
    // own (not the order Spark collects them in, which follows the
    // partitioning), so that the ten kept values and their order are the same
    // wherever the job runs.
    auto ordered = counts;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second) return a.second > b.second;
        return zh::value_before(a.first, b.first);
    });
    // Value -> rounded share (a value Python counts equal to an earlier one
    // takes its place, as a dictionary does).
    py::dict shares;
    for (const auto &[value, count] : ordered)
        shares[value] = py::float_(zh::round_decimal(
            static_cast<double>(count) / static_cast<double>(total), kWeightDigits));
    std::vector<std::pair<py::object, double>> ranked;
    for (auto item : shares)
        ranked.emplace_back(py::reinterpret_borrow<py::object>(item.first),
                            item.second.cast<double>());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (ranked.size() > kMaxCategoricalValues) ranked.resize(kMaxCategoricalValues);

    py::dict kept;
    for (const auto &[value, share] : ranked)
        if (share > 0.0) kept[value] = py::float_(share);
    return cls.attr("get_formatted_correlation_values")(kept);
}

py::list get_formatted_correlation_values(py::object /*cls*/, py::object correlation_info) {
    // Exactly a dict (or None, which then has no items).
    if (!correlation_info.is_none() && !PyDict_CheckExact(correlation_info.ptr()))
        zh::refuse_type(correlation_info, "dict", "correlation_info");
    return zh::item_records(correlation_info, "feature_value", "relative_weight");
}

// ---------------------------------------------------------------------------
// Numerical attribute
// ---------------------------------------------------------------------------

struct Bucket {
    double index;  // the discretizer's bucket number
    int64_t count;
    py::object min;
    py::object max;
};

// Decimal bounds (a decimal column) as plain numbers that JSON can write: an
// int for a decimal type of scale 0, a float otherwise. Other values pass.
py::object plain_number(const py::object &value, bool integral) {
    py::handle decimal_type = zh::imports().decimal.Decimal();
    if (!zh::is_instance(value, decimal_type)) return value;
    return integral ? zh::steal(PyNumber_Long(value.ptr())) : zh::to_float(value);
}

// Whether a Spark type name is a decimal type of scale 0 ("decimal(10,0)").
bool is_integral_decimal(const py::handle &type_name) {
    if (!PyUnicode_Check(type_name.ptr())) return false;
    std::string t = py::str(type_name).cast<std::string>();
    return t.rfind("decimal(", 0) == 0 && t.size() > 3 && t.compare(t.size() - 3, 3, ",0)") == 0;
}

py::list get_mapping_for_numerical_corr_attr(py::object /*cls*/, py::object spark_df,
                                             py::object correlated_attribute) {
    zh::require_str(correlated_attribute, "correlated_attribute");
    zh::require_column_name(correlated_attribute, "correlated_attribute");
    py::object discretizer_class = zh::own_global("QuantileDiscretizer");  // NameError without Spark
    zh::require_spark_frame(spark_df, "spark_df");
    zh::require_spark_columns(spark_df, py::make_tuple(correlated_attribute), "correlated_attribute", "spark_df");
    // A float column binned, and its bounds written, as the numbers its
    // values write (0.1, not the widened 0.10000000149011612).
    spark_df = zh::written_floats(spark_df, py::make_tuple(correlated_attribute));
    // The discretizer works on the frame under names it can look up, and
    // writes the bucket numbers to a private column, so that a column of the
    // caller's named as a bucket column ("income_buckets") is neither met nor
    // replaced.
    zh::ReachableNames reach(spark_df);
    py::object attribute = reach.name(correlated_attribute);
    py::object output_col = reach.fresh("buckets");
    py::object discretizer = discretizer_class(
        py::arg("numBuckets") = zh::own_global("BINS_COUNT"), py::arg("inputCol") = attribute,
        py::arg("outputCol") = output_col, py::arg("relativeError") = 0.01,
        py::arg("handleInvalid") = "skip");
    // A date or text column has no quantiles: refused by name before Spark
    // fails on it.
    py::object type_name = zh::column_types(spark_df, "spark_df").attr("get")(correlated_attribute);
    zh::require_numeric_column(type_name, correlated_attribute, "correlated_attribute");
    const bool integral = is_integral_decimal(type_name);
    py::object F = zh::own_global("F");
    py::object bucketed;
    try {
        py::object frame = reach.of(spark_df);
        bucketed = discretizer.attr("fit")(frame).attr("transform")(frame);
    } catch (py::error_already_set &e) {
        // The discretizer has nothing to fit on when no row holds a value (a
        // group without rows, say): its buckets are none, no failure. Asked
        // only once the fit has failed.
        if (!e.matches(PyExc_Exception)) throw;
        const bool no_value = ask_after_failure(
            [&] {
                py::object present = value_present(correlated_attribute, type_name);
                return spark_df.attr("filter")(present).attr("limit")(1).attr("count")()
                           .cast<int64_t>() == 0;
            },
            false);
        if (!no_value) throw;
        return py::list();
    }
    py::object rows =
        bucketed.attr("groupBy")(output_col)
            .attr("agg")(F.attr("count")(zh::spark_col(attribute)).attr("alias")("count"),
                         F.attr("min")(zh::spark_col(attribute)).attr("alias")("min"),
                         F.attr("max")(zh::spark_col(attribute)).attr("alias")("max"))
            .attr("collect")();

    std::vector<Bucket> buckets;
    for (py::handle row : rows) {
        py::object fields = row.attr("asDict")();
        buckets.push_back({zh::item(fields, output_col).cast<double>(),
                           zh::item(fields, "count").cast<int64_t>(),
                           plain_number(zh::item(fields, "min"), integral),
                           plain_number(zh::item(fields, "max"), integral)});
    }
    // Largest bucket first; buckets of equal size in ascending value order.
    std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket &a, const Bucket &b) {
        return a.count != b.count ? a.count > b.count : a.index < b.index;
    });
    int64_t total = 0;
    for (const Bucket &b : buckets) total += b.count;

    py::list result;
    if (total == 0) return result;
    for (const Bucket &b : buckets) {
        double share = static_cast<double>(b.count) / static_cast<double>(total);
        if (!(share > 0.0)) continue;
        py::list bounds;
        bounds.append(b.min);
        bounds.append(b.max);
        py::dict entry;
        entry["feature_value"] = bounds;
        entry["relative_weight"] = py::float_(zh::round_decimal(share, kWeightDigits));
        result.append(entry);
    }
    return result;
}

}  // namespace

void add_mapping_utils(py::module_ &m) {
    zh::ClassBuilder c(m, "MappingUtils", py::tuple(), docs::kMappingUtils);
    c.def_classmethod("find_correlated_maj_min", &find_correlated_maj_min, py::arg("cls"),
                      py::arg("training_data"), py::arg("protected_attribute_details"),
                      py::arg("correlated_attributes"), docs::kFindCorrelatedMajMin);
    c.def_classmethod("find_maj_min_mapping", &find_maj_min_mapping, py::arg("cls"),
                      py::arg("data"), py::arg("protected_attribute"), py::arg("maj_min"),
                      py::arg("correlated_attributes"), py::arg("categorical_columns"),
                      docs::kFindMajMinMapping);
    c.def_classmethod("get_mapping_for_categorical_corr_attr",
                      &get_mapping_for_categorical_corr_attr, py::arg("cls"), py::arg("spark_df"),
                      py::arg("correlated_attribute"), docs::kGetMappingForCategoricalCorrAttr);
    c.def_classmethod("get_mapping_for_numerical_corr_attr", &get_mapping_for_numerical_corr_attr,
                      py::arg("cls"), py::arg("spark_df"), py::arg("correlated_attribute"),
                      docs::kGetMappingForNumericalCorrAttr);
    c.def_classmethod("get_formatted_correlation_values", &get_formatted_correlation_values,
                      py::arg("cls"), py::arg("correlation_info"), docs::kGetFormattedCorrelationValues);
    c.finish();
}

}  // namespace elmquay
