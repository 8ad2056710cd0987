// The batch constraint learner: the entry point of batch drift-constraint
// learning on Spark.
//
// `DataConstraintLearner` computes the summary statistics of the numerical
// columns, counts the rows, types every feature column (`ColStatsComputer`),
// adds a bucket column "{}_buckets" for every learned numeric-continuous
// column and then learns the constraints either in one pass over the data
// partitions (`learn_constraints_v2`, through `ConstraintLearner` and the
// unified learner) or constraint by constraint (`learn_constraints`, through
// `SingleColCtrLearner` and `TwoColCtrLearner`).
//
// The driver only orchestrates Spark work here: every query returns
// aggregates (summary table, distinct counts, category counts) or the partial
// records of the one-pass job; no training row is collected.
//
// Spark is imported only inside the operations that use it, so the module
// loads where Spark is not installed.
#include "checks/constraint_kinds.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kConstants = "zerin_halvo_utils.drift.batch.util.constants";
constexpr const char *kUtils = "zerin_halvo_utils.drift.batch.util.constraint_utils";

constexpr const char *kLearner = "DataConstraintLearner";
constexpr const char *kColStats = "ColStatsComputer";
constexpr const char *kSingleCol = "SingleColCtrLearner";
constexpr const char *kTwoCol = "TwoColCtrLearner";
constexpr const char *kOnePass = "ConstraintLearner";

// Module state, set once at import and kept for the life of the process.
py::handle g_logger;
py::handle g_col_stats_cls;
py::handle g_single_col_cls;
py::handle g_two_col_cls;
py::handle g_one_pass_cls;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// Python's str.format, so lists, tuples and dicts appear in their usual text form.
template <typename... Args>
py::str fmt(const char *format, Args &&...args) {
    return py::str(format).format(std::forward<Args>(args)...);
}

void info(const py::handle &message) { g_logger.attr("info")(message); }

bool debug_enabled() {
    static py::handle debug_level = zh::kept("logging", "DEBUG");
    return g_logger.attr("isEnabledFor")(debug_level).cast<bool>();
}

using zh::contains;
using zh::truthy;

py::object column_type(const char *member) {
    return zh::import_attr(kConstants, "ColumnType").attr(member);
}

// A CATEGORICAL or NUMERIC_DISCRETE column takes the categorical road: two
// equality tests, in this order.
bool is_categorical_like(const py::handle &dtype) {
    static py::handle categorical = column_type("CATEGORICAL").release();
    static py::handle discrete = column_type("NUMERIC_DISCRETE").release();
    return dtype.equal(categorical) || dtype.equal(discrete);
}

// Wall clock in milliseconds since the epoch.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

py::object bucket_name(const py::handle &name) { return fmt("{}_buckets", name); }

// Unpacks an override result into exactly two items, as `a, b = result` would.
std::pair<py::object, py::object> unpack_pair(const py::handle &result) {
    py::list items;
    for (py::handle item : py::iter(result)) {
        items.append(item);
        if (items.size() > 2) zh::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (items.size() < 2)
        zh::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " +
                                        std::to_string(items.size()) + ")");
    return {items[0], items[1]};
}

// ---------------------------------------------------------------------------
// Names inside the training frame
//
// Every learned numeric-continuous column x gets the bucket column
// "x_buckets".  When a feature column already carries such a name, that
// feature is renamed in the learner's working frame to a private name, and
// the learners hand the constraint kinds and the unified learner copies of
// its column object under that name; each learned constraint is renamed back
// before it enters the set.  Every learner derives the same renaming from the
// set's columns, so no extra state travels between them.  Without a clash the
// renaming is empty and nothing changes.
// ---------------------------------------------------------------------------

struct FrameNames {
    py::dict to_frame;  // feature name -> name in the working frame (renamed ones only)
    py::dict to_feature;
    py::list outputs;   // bucket column names of the learned continuous columns
    bool empty() const { return to_frame.size() == 0; }
    py::object frame_name(const py::handle &name) const {
        return to_frame.contains(name) ? py::object(to_frame[name])
                                       : py::reinterpret_borrow<py::object>(name);
    }
};

bool is_bucketed(const py::handle &column) {
    py::object dtype = column.attr("dtype");
    if (is_categorical_like(dtype)) return false;
    return !truthy(column.attr("sparse")) && !truthy(column.attr("skip_learning"));
}

FrameNames frame_names(const py::handle &constraint_set) {
    FrameNames names;
    py::object columns = constraint_set.attr("columns");
    py::set outputs;
    for (py::handle item : columns.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (is_bucketed(pair[1])) {
            py::object out = bucket_name(pair[0]);
            names.outputs.append(out);
            outputs.add(out);
        }
    }
    if (outputs.size() == 0) return names;
    auto taken = [&](const py::object &candidate) {
        return contains(columns, candidate) || outputs.contains(candidate) ||
               contains(columns, bucket_name(candidate)) || names.to_feature.contains(candidate);
    };
    size_t index = 0;
    for (py::handle name : columns) {
        ++index;
        if (!outputs.contains(name)) continue;
        py::object alias = fmt("zh_feature_{}", index);
        while (taken(alias)) alias = fmt("_{}", alias);
        names.to_frame[name] = alias;
        names.to_feature[alias] = name;
    }
    if (!names.empty()) {
        // A renamed continuous column's bucket column follows its new name.
        py::list renamed_outputs;
        for (py::handle item : columns.attr("items")()) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (is_bucketed(pair[1])) renamed_outputs.append(bucket_name(names.frame_name(pair[0])));
        }
        names.outputs = renamed_outputs;
    }
    return names;
}

// The column object as the working frame knows it: the object itself, or a
// shallow copy carrying the private name.
py::object frame_column(const FrameNames &names, const py::handle &column) {
    static py::handle copy = zh::kept("copy", "copy");
    py::object name = column.attr("name");
    if (!names.to_frame.contains(name)) return py::reinterpret_borrow<py::object>(column);
    py::object twin = copy(column);
    twin.attr("name") = names.to_frame[name];
    return twin;
}

// Gives a constraint learned under private names its feature names back.
void restore_names(const FrameNames &names, const py::handle &constraint) {
    if (names.empty()) return;
    static py::handle get_constraint_id = zh::kept(kUtils, "get_constraint_id");
    bool changed = false;
    py::list columns;
    for (py::handle c : constraint.attr("columns")) {
        if (names.to_feature.contains(c)) {
            columns.append(names.to_feature[c]);
            changed = true;
        } else {
            columns.append(c);
        }
    }
    if (!changed) return;
    constraint.attr("columns") = columns;
    py::object content = constraint.attr("content");
    for (const char *key : {"source_column", "target_column"}) {
        if (py::hasattr(constraint, key)) {
            py::object v = constraint.attr(key);
            if (names.to_feature.contains(v)) constraint.attr(key) = names.to_feature[v];
        }
        if (PyDict_Check(content.ptr()) && content.contains(key)) {
            py::object v = content[key];
            if (names.to_feature.contains(v)) content[key] = names.to_feature[v];
        }
    }
    constraint.attr("id") = get_constraint_id(py::arg("constraint_name") = constraint.attr("name"),
                                              py::arg("columns") = columns);
}

// ---------------------------------------------------------------------------
// DataConstraintLearner
// ---------------------------------------------------------------------------

// The frame given to the constructor; every pipeline call starts from it.
const std::string &source_attr() {
    static const std::string name = zh::mangled(kLearner, "__source_data");
    return name;
}

void learner_init(py::object self, py::object training_data, py::object feature_columns,
                  py::object categorical_columns, py::object callback) {
    static py::handle sorted = zh::kept("builtins", "sorted");
    zh::require_list(feature_columns, "feature_columns");
    zh::require_list(categorical_columns, "categorical_columns");
    self.attr("training_data") = training_data;
    py::object features = sorted(feature_columns);
    self.attr("feature_columns") = features;
    py::object categoricals = sorted(categorical_columns);
    self.attr("categorical_columns") = categoricals;
    self.attr("callback") = callback;
    py::list numerical;
    for (py::handle name : features)
        if (!contains(categoricals, name)) numerical.append(name);
    py::object numerical_sorted = sorted(numerical);
    self.attr("numerical_columns") = numerical_sorted;
    info(fmt("******** Numerical Columns [{}]: {} ********", py::len(numerical_sorted),
             numerical_sorted));
    self.attr(source_attr().c_str()) = training_data;
}

// The statistic labels of the summary: the fixed ones, then the tails.
py::list summary_labels(const py::object &threshold) {
    static py::handle get_tail_thresholds = zh::kept(kUtils, "get_tail_thresholds");
    py::list labels;
    for (const char *s : {"count", "mean", "stddev", "min", "25%", "50%", "75%", "max"}) labels.append(s);
    for (py::handle label : get_tail_thresholds(threshold)) labels.append(label);
    return labels;
}

// The extremes of the single-precision columns (FloatType) of the statistics
// table read as floats and widened to doubles.  The summary writes a float in
// the shortest text that reads back as that float; read as a double, the text
// may lie inside the column's range once its values are widened to doubles
// ("3.517821" < 3.5178210735321045), and the histogram built from it would
// not cover them.  Read as a float, the text gives the very float, and
// widening it gives the value the column's values are compared with.
void widen_float_extremes(py::object &table, const py::object &numerical, const py::object &schema) {
    static py::handle float_type = zh::kept("pyspark.sql.types", "FloatType");
    static py::handle np_float32 = zh::kept("numpy", "float32");
    py::object at = table.attr("at");
    for (py::handle name : numerical) {
        if (!zh::is_instance(schema[name].attr("dataType"), float_type)) continue;
        for (const char *label : {"min", "max"}) {
            py::tuple cell = py::make_tuple(py::str(label), name);
            py::object text = at[cell];
            if (text.is_none()) continue;  // no non-null value: NaN below, as for other columns
            at[cell] = py::float_(np_float32(text));
        }
    }
}

// The summary frame from the statistics table (labels by numerical columns,
// the values as Spark's summary gives them): values as floats, then the
// derived histogram rows.
py::object derived_summary(py::object table, const py::object &numerical, const py::object &schema) {
    static py::handle np_power = zh::kept("numpy", "power");
    static py::handle np_round = zh::kept("numpy", "round");
    static py::handle dumps = zh::kept("json", "dumps");
    table.attr("columns") = zh::import_attr("pandas", "Index")(numerical);
    widen_float_extremes(table, numerical, schema);
    py::object df = table.attr("astype")(py::float_().get_type());

    py::object loc = df.attr("loc");
    auto row = [&](const char *label) { return py::object(loc[py::str(label)]); };
    loc[py::str("width")] = row("max") - row("min");
    loc[py::str("iqr")] = row("75%") - row("25%");
    loc[py::str("bin_width")] =
        py::int_(2) * row("iqr") / np_power(row("count"), py::float_(1.0 / 3.0)) / py::int_(3);
    loc[py::str("bins")] = row("width") / row("bin_width");
    loc[py::str("expected")] = np_round(row("count") / (py::int_(10) * row("bins")));

    info(dumps(df.attr("to_dict")(py::arg("orient") = "split")));
    return df;
}

// Summary statistics of the numerical columns: one Spark summary query, then
// the derived histogram rows.
py::object compute_summary_df(py::object self, py::object tail_discard_threshold) {
    static py::handle pd_frame = zh::kept("pandas", "DataFrame");
    py::object threshold = zh::to_float(tail_discard_threshold);
    py::object numerical = self.attr("numerical_columns");
    if (py::len(numerical) == 0) return pd_frame();
    py::list summary_args = summary_labels(threshold);

    // The columns travel under private names so that a feature called
    // "summary" cannot collide with the label column of Spark's result.
    py::list selection;
    size_t i = 0;
    for (py::handle name : numerical)
        selection.append(zh::spark_col(name).attr("alias")(fmt("c{}", i++)));
    py::object table = self.attr("training_data")
                           .attr("select")(selection)
                           .attr("summary")(summary_args)
                           .attr("toPandas")()
                           .attr("set_index")("summary");
    return derived_summary(table, numerical, self.attr("training_data").attr("schema"));
}

// Everything the pipeline learns about the frame before typing its columns,
// from one Spark job: the summary statistics of the numerical columns (the
// very aggregates of Spark's summary, each written as text as the summary
// writes it), the row count and the approximate distinct count of every
// feature column.
struct FrameStatistics {
    py::object summary_df, total_rows, distinct_counts;
};

std::optional<FrameStatistics> statistics_in_one_job(py::object self, const py::object &threshold) {
    static py::handle pd_frame = zh::kept("pandas", "DataFrame");
    static py::handle pd_index = zh::kept("pandas", "Index");
    py::object functions = zh::import("pyspark.sql.functions");
    py::object data = self.attr("training_data");
    py::object numerical = self.attr("numerical_columns");
    py::object features = self.attr("feature_columns");
    py::object schema = data.attr("schema");
    py::object numeric_type = zh::import_attr("pyspark.sql.types", "NumericType");
    py::object string_type = zh::import_attr("pyspark.sql.types", "StringType");

    py::list labels;
    py::list percentages;
    bool any_numerical = py::len(numerical) > 0;
    if (any_numerical) {
        labels = summary_labels(threshold);
        for (py::handle label : labels) {
            std::string text = zh::str_of(label);
            if (text.empty() || text.back() != '%') continue;
            // Percentiles as the summary reads them; a label it would refuse
            // is left to the summary query itself.
            char *end = nullptr;
            std::string number = text.substr(0, text.size() - 1);
            double p = std::strtod(number.c_str(), &end);
            if (number.empty() || *end || !(p >= 0 && p <= 100)) return std::nullopt;
            percentages.append(py::float_(p / 100.0));
        }
    }
    py::list selection;
    selection.append(functions.attr("count")(functions.attr("lit")(1)).attr("alias")("n"));
    size_t i = 0;
    for (py::handle name : numerical) {
        // A numerical column of a type that the summary leaves out (booleans,
        // dates) keeps the summary's own query and its failure.
        py::object type = schema[name].attr("dataType");
        bool text = zh::is_instance(type, string_type);
        if (!text && !zh::is_instance(type, numeric_type)) return std::nullopt;
        py::object column = zh::spark_col(name);
        py::object casted = text ? column.attr("cast")("double") : column;
        py::object tiles = functions.attr("percentile_approx")(casted, percentages, 10000);
        size_t k = 0, tile = 0;
        for (py::handle label : labels) {
            std::string stat = zh::str_of(label);
            py::object value;
            if (stat == "count") value = functions.attr("count")(column);
            else if (stat == "mean") value = functions.attr("avg")(casted);
            else if (stat == "stddev") value = functions.attr("stddev")(casted);
            else if (stat == "min") value = functions.attr("min")(column);
            else if (stat == "max") value = functions.attr("max")(column);
            else value = tiles.attr("getItem")(tile++);
            selection.append(value.attr("cast")("string").attr("alias")(fmt("s{}_{}", i, k++)));
        }
        ++i;
    }
    size_t j = 0;
    for (py::handle name : features)
        selection.append(functions.attr("approx_count_distinct")(zh::spark_col(name)).attr("alias")(fmt("d{}", j++)));
    py::object row = data.attr("select")(selection).attr("collect")()[py::int_(0)];

    FrameStatistics out;
    out.total_rows = row[py::int_(0)];
    if (any_numerical) {
        py::dict table;
        size_t at = 1, c = 0;
        for (py::handle name : numerical) {
            py::list values;
            for (size_t k = 0; k < labels.size(); ++k) values.append(row[py::int_(at++)]);
            table[py::int_(c++)] = values;
        }
        py::object frame = pd_frame(table, py::arg("index") = pd_index(labels, py::arg("name") = "summary"),
                                    py::arg("dtype") = "object");
        out.summary_df = derived_summary(frame, numerical, schema);
    } else {
        out.summary_df = pd_frame();
    }
    py::dict distinct;
    size_t at = 1 + py::len(numerical) * labels.size();
    for (py::handle name : features) distinct[name] = row[py::int_(at++)];
    out.distinct_counts = distinct;
    return out;
}

struct PipelineArgs {
    py::object enable_two_col_learner;
    py::object categorical_unique_threshold;
    py::object max_distinct_categories;
    py::object max_ranges_modifier;
    py::object tail_discard_threshold;
    py::object user_overrides;
};

// The bucket step shared by both pipelines.  Fills `bucket_columns` and
// `buckets` (the one-pass pipeline hands them on).
void add_bucket_columns(py::object self, py::list &bucket_columns, py::dict &buckets) {
    py::object constraint_set = self.attr("constraint_set");
    info(py::str("Adding bucketed columns to training data"));
    FrameNames names = frame_names(constraint_set);
    if (names.outputs.size() > 0) {
        py::object frame = self.attr("training_data");
        py::object frame_columns = frame.attr("columns");
        if (!names.empty()) {
            // Keep only the features, under their working names.
            py::list selection;
            for (py::handle name : constraint_set.attr("columns")) {
                py::object c = zh::spark_col(name);
                if (names.to_frame.contains(name)) c = c.attr("alias")(names.to_frame[name]);
                selection.append(c);
            }
            frame = frame.attr("select")(selection);
        } else {
            // Columns outside the features that carry a bucket column's name
            // are of no use to learning; they would block the bucketing.
            py::list clashing;
            for (py::handle out : names.outputs)
                if (contains(frame_columns, out)) clashing.append(out);
            if (clashing.size() > 0) frame = frame.attr("drop")(*clashing);
        }
        self.attr("training_data") = frame;
    }

    static py::handle categorical = column_type("CATEGORICAL").release();
    static py::handle discrete = column_type("NUMERIC_DISCRETE").release();
    static py::handle zip = zh::kept("builtins", "zip");
    static py::handle list_type = zh::kept("builtins", "list");
    // Every bucket column from one Bucketizer over all the columns (one
    // transformation of the frame, rather than one per column, each analysed
    // anew); a single column keeps the single-column form.
    py::list inputs, outputs, all_splits, added;
    for (py::handle item : constraint_set.attr("columns").attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = pair[0];
        py::object column = pair[1];
        py::object dtype = column.attr("dtype");
        if (dtype.equal(categorical) || dtype.equal(discrete)) continue;
        if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
        py::object input = names.frame_name(name);
        py::object splits = column.attr("splits");
        inputs.append(input);
        outputs.append(bucket_name(input));
        all_splits.append(splits);
        py::object field_name = names.frame_name(column.attr("name"));
        bucket_columns.append(bucket_name(field_name));
        py::object rest = splits[py::slice(1, std::nullopt, std::nullopt)];
        buckets[field_name] = list_type(zip(splits, rest));
        added.append(column.attr("name"));
    }
    if (inputs.size() > 0) {
        py::object bucketizer_cls = zh::import_attr("pyspark.ml.feature", "Bucketizer");
        py::object bucketizer =
            inputs.size() == 1
                ? bucketizer_cls(py::arg("splits") = all_splits[0], py::arg("inputCol") = inputs[0],
                                 py::arg("outputCol") = outputs[0], py::arg("handleInvalid") = "keep")
                : bucketizer_cls(py::arg("splitsArray") = all_splits, py::arg("inputCols") = inputs,
                                 py::arg("outputCols") = outputs, py::arg("handleInvalid") = "keep");
        self.attr("training_data") = bucketizer.attr("transform")(self.attr("training_data"));
    }
    for (py::handle name : added) info(fmt(" - Added column {} buckets transformation.", name));
}

void compute_stats(py::object self, py::object total_rows, py::object categorical_unique_threshold,
                   py::object max_distinct_categories, py::object max_ranges_modifier,
                   py::object tail_discard_threshold, py::object known_distinct_counts);

py::object run_pipeline(py::object self, PipelineArgs a, bool one_pass) {
    static py::handle set_cls =
        zh::kept("zerin_halvo_utils.drift.batch.constraints.entity", "DataConstraintSet");
    static const std::string summary_name = zh::mangled(kLearner, "__compute_summary_df");

    // Converted on entry: a threshold that is not a number fails before any work.
    a.categorical_unique_threshold = zh::to_float(a.categorical_unique_threshold);
    a.tail_discard_threshold = zh::to_float(a.tail_discard_threshold);
    if (py::len(self.attr("feature_columns")) == 0)
        zh::raise(PyExc_ValueError,
                  "feature_columns is empty: name at least one column to learn constraints from.");

    // Every call starts from the constructor's frame, so a second call does
    // not meet the bucket columns of the first one.
    self.attr("training_data") =
        py::getattr(self, source_attr().c_str(), self.attr("training_data"));

    // 1-3. Summary statistics, progress, a new constraint set. The summary,
    // the row count and the distinct counts come from one Spark job.
    std::optional<FrameStatistics> stats;
    if (py::len(self.attr("feature_columns")) > 0) stats = statistics_in_one_job(self, a.tail_discard_threshold);
    self.attr("summary_df") = stats ? stats->summary_df
                                    : py::object(self.attr(summary_name.c_str())(a.tail_discard_threshold));
    self.attr("callback")(py::arg("status") = "Data Drift: Summary Stats Calculated");
    py::object constraint_set = set_cls();
    self.attr("constraint_set") = constraint_set;
    constraint_set.attr("summary_stats") = self.attr("summary_df");

    // 4. Row count.
    info(py::str("[SPARK-OP] Counting rows in training data."));
    py::object total_rows = stats ? stats->total_rows : py::object(self.attr("training_data").attr("count")());
    info(fmt("[SPARK-OP] {} rows in training data.", total_rows));
    if (total_rows.cast<long long>() == 0)
        zh::raise(PyExc_ValueError,
                  "The training data has no rows: constraints cannot be learned from an empty frame.");

    // 5. Column statistics.
    if (one_pass) info(fmt("Computing column statistics: Start, {}.", zh::now_isoformat()));
    compute_stats(g_col_stats_cls(constraint_set, self.attr("training_data"), self.attr("summary_df"),
                                  self.attr("feature_columns"), self.attr("categorical_columns"),
                                  self.attr("callback")),
                  total_rows, a.categorical_unique_threshold, a.max_distinct_categories,
                  a.max_ranges_modifier, a.tail_discard_threshold,
                  stats ? stats->distinct_counts : py::none());
    if (one_pass) info(fmt("Computing column statistics: Complete, {}.", zh::now_isoformat()));

    // 6. Bucket columns.
    py::list bucket_columns;
    py::dict buckets;
    add_bucket_columns(self, bucket_columns, buckets);
    if (one_pass) info(fmt("Bucket Columns: {}", bucket_columns));

    // 7. Learning.
    auto construct = [&](py::handle cls) {
        return cls(constraint_set, self.attr("training_data"), self.attr("feature_columns"),
                   self.attr("categorical_columns"), self.attr("callback"));
    };
    if (one_pass) {
        info(fmt("Learning constraints: Start, {}.", zh::now_isoformat()));
        construct(g_one_pass_cls)
            .attr("learn_constraints")(
                py::arg("bucket_columns") = bucket_columns, py::arg("buckets") = buckets,
                py::arg("enable_two_col_learner") = a.enable_two_col_learner,
                py::arg("max_distinct_categories") = a.max_distinct_categories,
                py::arg("user_overrides") = a.user_overrides);
    } else {
        construct(g_single_col_cls)
            .attr("learn_constraints")(py::arg("user_overrides") = a.user_overrides);
        if (truthy(a.enable_two_col_learner))
            construct(g_two_col_cls)
                .attr("learn_constraints")(
                    py::arg("total_rows") = total_rows,
                    py::arg("max_distinct_categories") = a.max_distinct_categories,
                    py::arg("user_overrides") = a.user_overrides);
    }

    // 8. Learning parameters.
    py::dict user_inputs;
    user_inputs["enable_two_col_learner"] = a.enable_two_col_learner;
    user_inputs["categorical_unique_threshold"] = a.categorical_unique_threshold;
    user_inputs["max_distinct_categories"] = a.max_distinct_categories;
    user_inputs["max_ranges_modifier"] = a.max_ranges_modifier;
    user_inputs["tail_discard_threshold"] = a.tail_discard_threshold;
    user_inputs["user_overrides"] = a.user_overrides;
    constraint_set.attr("user_inputs") = user_inputs;

    if (one_pass) info(fmt("Learning constraints: Complete, {}.", zh::now_isoformat()));
    return constraint_set;
}

// ---------------------------------------------------------------------------
// ColStatsComputer
// ---------------------------------------------------------------------------

void col_stats_init(py::object self, py::object ctrset, py::object training_data,
                    py::object summary_df, py::object feature_columns,
                    py::object categorical_columns, py::object callback) {
    zh::require_list(feature_columns, "feature_columns");
    zh::require_list(categorical_columns, "categorical_columns");
    self.attr("constraint_set") = ctrset;
    self.attr("training_data") = training_data;
    self.attr("summary_df") = summary_df;
    self.attr("feature_columns") = feature_columns;
    self.attr("categorical_columns") = categorical_columns;
    self.attr("callback") = callback;
}

void validate_params(py::object, py::object categorical_unique_threshold,
                     py::object max_distinct_categories) {
    py::int_ zero(0), one(1);
    if (!(categorical_unique_threshold > zero && categorical_unique_threshold < one))
        zh::raise(PyExc_ValueError, "categorical_unique_threshold must be between 0 and 1");
    if (!(max_distinct_categories > zero))
        zh::raise(PyExc_ValueError, "max_distinct_categories must be greater than 0");
}

// The value counts of several categorical-like columns from one Spark job:
// one aggregation over grouping sets, a set per column, gives every column's
// (value, rows) pairs; each column's pairs then become, without the null
// value and in ascending value order, the very series its own grouped query
// gives (the same pandas conversion of the same Spark types). Columns of
// other types, and every column when Spark converts to pandas through Arrow,
// are left to their own query (no entry in the result).
py::dict value_counts_in_one_job(const py::object &training_data, const py::list &names) {
    static const std::string value_alias = "__zh_value__";
    py::dict out;
    py::object session = training_data.attr("sparkSession");
    py::object arrow = session.attr("conf").attr("get")(
        "spark.sql.execution.arrow.pyspark.enabled", "false");
    if (py::str(arrow).cast<std::string>() == "true") return out;

    py::object schema = training_data.attr("schema");
    py::list kept, fields;
    for (py::handle name : names) {
        py::object field = schema[name];
        std::string type = py::str(field.attr("dataType").attr("typeName")()).cast<std::string>();
        for (const char *simple : {"string", "integer", "long", "short", "byte", "boolean", "double", "float"})
            if (type == simple) {
                kept.append(name);
                fields.append(field);
                break;
            }
    }
    size_t n = kept.size();
    if (n < 2) return out;

    // A name inside the query text: backquoted, and braces doubled for the
    // placeholder of the frame.
    auto quoted = [](const py::handle &name) {
        std::string q = "`";
        for (char ch : zh::str_of(name)) {
            if (ch == '`') q += "``";
            else if (ch == '{') q += "{{";
            else if (ch == '}') q += "}}";
            else q += ch;
        }
        return q + "`";
    };
    std::string select, sets;
    for (size_t i = 0; i < n; ++i) {
        std::string q = quoted(kept[i]);
        select += "grouping(" + q + ") AS g" + std::to_string(i) + ", " + q + " AS v" + std::to_string(i) + ", ";
        sets += (i ? ", (" : "(") + q + ")";
    }
    std::string query = "SELECT " + select + "count(1) AS n FROM {frame} GROUP BY GROUPING SETS (" + sets + ")";
    py::list rows = session.attr("sql")(query, py::arg("frame") = training_data).attr("collect")();

    std::vector<py::list> pairs(n);
    for (py::handle row : rows) {
        for (size_t i = 0; i < n; ++i) {
            if (row[py::int_(2 * i)].cast<long long>() != 0) continue;
            py::object value = row[py::int_(2 * i + 1)];
            // The null group is dropped (NaN counts as null for Spark's dropna).
            bool missing = value.is_none() ||
                           (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr())));
            if (!missing) pairs[i].append(py::make_tuple(value, row[py::int_(2 * n)]));
            break;
        }
    }

    static py::handle frame_cls = zh::kept("pandas", "DataFrame");
    static py::handle concat = zh::kept("pandas", "concat");
    static py::handle index_cls = zh::kept("pandas", "Index");
    static py::handle series_cls = zh::kept("pandas", "Series");
    static py::handle range_fn = zh::kept("builtins", "range");
    static py::handle sorted_fn = zh::kept("builtins", "sorted");
    static py::handle item_getter = zh::kept("operator", "itemgetter");
    py::object converter = zh::import_attr("pyspark.sql.pandas.types", "_create_converter_to_pandas");
    py::object long_type = zh::import_attr("pyspark.sql.types", "LongType")();
    py::object timezone = session.attr("conf").attr("get")("spark.sql.session.timeZone", py::none());
    py::list labels;
    labels.append(py::str(value_alias));
    labels.append(py::str(zh::kSparkCountAlias));
    for (size_t i = 0; i < n; ++i) {
        py::list ordered = sorted_fn(pairs[i], py::arg("key") = item_getter(0));
        // What toPandas makes of the grouped query's rows.
        py::object frame = ordered.size() > 0
                               ? frame_cls.attr("from_records")(ordered, py::arg("index") = range_fn(ordered.size()),
                                                                py::arg("columns") = labels)
                               : frame_cls(py::arg("columns") = labels);
        py::list converted;
        converted.append(converter(fields[i].attr("dataType"), fields[i].attr("nullable"),
                                   py::arg("timezone") = timezone, py::arg("struct_in_pandas") = "row",
                                   py::arg("error_on_duplicated_field_names") = false,
                                   py::arg("timestamp_utc_localized") = false)(frame[py::str(value_alias)]));
        converted.append(converter(long_type, false, py::arg("timezone") = timezone,
                                   py::arg("struct_in_pandas") = "row",
                                   py::arg("error_on_duplicated_field_names") = false,
                                   py::arg("timestamp_utc_localized") = false)(frame[py::str(zh::kSparkCountAlias)]));
        frame = concat(converted, py::arg("axis") = "columns");
        py::object index = index_cls(frame[py::str(value_alias)], py::arg("name") = kept[i]);
        out[kept[i]] = series_cls(frame[py::str(zh::kSparkCountAlias)].attr("to_numpy")(),
                                  py::arg("index") = index, py::arg("name") = "frequency");
    }
    return out;
}

void compute_stats(py::object self, py::object total_rows, py::object categorical_unique_threshold,
                   py::object max_distinct_categories, py::object max_ranges_modifier,
                   py::object tail_discard_threshold, py::object known_distinct_counts) {
    static py::handle get_max_bins = zh::kept(kUtils, "get_max_bins_for_column");
    static py::handle data_column =
        zh::kept("zerin_halvo_utils.drift.batch.constraints.column", "DataColumn");
    static const std::string validate_name = zh::mangled(kColStats, "__validate_params");
    py::object threshold = zh::to_float(categorical_unique_threshold);
    py::object tail = zh::to_float(tail_discard_threshold);

    py::object features = self.attr("feature_columns");
    py::object training_data = self.attr("training_data");
    // Guards against the two inputs that would otherwise fail obscurely: an
    // empty selection (which Spark answers with every row) and a frame
    // without rows (log of zero, division by zero).
    if (py::len(features) == 0)
        zh::raise(PyExc_ValueError,
                  "feature_columns is empty: name at least one column to learn constraints from.");
    zh::number_arg(total_rows, "total_rows");
    if (!(total_rows > py::int_(0)))
        zh::raise(PyExc_ValueError,
                  "The training data has no rows: constraints cannot be learned from an empty frame.");

    info(py::str("[SPARK-OP] Calculating approx distinct count in feature columns."));
    py::object distinct_counts = known_distinct_counts;
    if (distinct_counts.is_none()) {
        py::object approx_count_distinct =
            zh::import_attr("pyspark.sql.functions", "approx_count_distinct");
        py::list aggregates;
        for (py::handle name : features) {
            py::object literal = zh::spark_col(name);
            aggregates.append(approx_count_distinct(literal).attr("alias")(name));
        }
        py::object counts_frame =
            training_data.attr("select")(aggregates).attr("toPandas")().attr("transpose")();
        if (py::len(features) == 1)
            distinct_counts = counts_frame.attr("to_dict")()[py::int_(0)];
        else
            distinct_counts = counts_frame.attr("squeeze")().attr("to_dict")();
    }
    info(fmt("[SPARK-OP] Calculated approx distinct count in feature columns. {}", distinct_counts));

    py::object categorical_columns = self.attr("categorical_columns");
    py::object summary_df = self.attr("summary_df");
    py::object constraint_set = self.attr("constraint_set");
    py::object callback = self.attr("callback");
    static py::handle categorical = column_type("CATEGORICAL").release();
    static py::handle discrete = column_type("NUMERIC_DISCRETE").release();
    static py::handle continuous = column_type("NUMERIC_CONTINUOUS").release();
    // Discrete when at most 5 x round(log2(rows)) distinct values.
    double rows = total_rows.cast<double>();
    py::int_ limit(5 * static_cast<long long>(std::nearbyint(std::log2(rows))));

    // The categorical-like columns that will be learned are counted in one
    // job; the decisions below are taken again in the loop, where they take
    // effect. With thresholds the loop refuses, nothing is counted ahead.
    py::dict known_counts;
    py::list counted;
    try {
        py::int_ zero(0), one(1);
        bool valid = threshold > zero && threshold < one && max_distinct_categories > zero;
        for (py::handle name : features) {
            py::object raw_count = distinct_counts[name];
            if (!valid) break;
            if (!contains(categorical_columns, name) && !(raw_count <= limit)) continue;
            py::object approx = raw_count < py::int_(1) ? py::object(py::int_(1)) : raw_count;
            if (approx / total_rows > threshold || approx > max_distinct_categories) continue;
            counted.append(name);
        }
    } catch (py::error_already_set &e) {
        // Values the loop refuses in its own order (after the reports of the
        // columns before): nothing is counted ahead.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        counted = py::list();
    }
    if (counted.size() > 0) known_counts = value_counts_in_one_job(training_data, counted);

    for (py::handle name : features) {
        py::object raw_count = distinct_counts[name];
        py::object type, summary = py::none();
        if (contains(categorical_columns, name)) {
            type = py::reinterpret_borrow<py::object>(categorical);
        } else {
            type = py::reinterpret_borrow<py::object>(raw_count <= limit ? discrete : continuous);
            summary = summary_df[name];
        }
        py::object column = data_column(name, type);
        column.attr("summary") = summary;
        py::object approx = raw_count < py::int_(1) ? py::object(py::int_(1)) : raw_count;
        column.attr("approx_count_distinct") = approx;

        if (type.is(categorical) || type.is(discrete)) {
            self.attr(validate_name.c_str())(threshold, max_distinct_categories);
            py::object reason = py::none();
            if (approx / total_rows > threshold) {
                reason = fmt("The number of unique values[{}] is too high for total count [{}]."
                             " Try to reduce the number of unique values in the column or "
                             "increase the categorical_unique_threshold [{}].",
                             approx, total_rows, threshold);
            } else if (approx > max_distinct_categories) {
                reason = fmt("The number of unique values[{}] is too high."
                             " Try to reduce the number of unique values in the column or "
                             "increase the max_distinct_categories [{}].",
                             approx, max_distinct_categories);
            }
            if (!reason.is_none()) {
                column.attr("skip_learning") = true;
                column.attr("skip_learning_reason") = reason;
                info(py::str(name) + py::str(": ") + py::str(reason));
            }
        }
        callback(fmt("Computing stats for column: {}", name));
        py::object max_bins = get_max_bins(name, distinct_counts, max_ranges_modifier);
        py::object counts = known_counts.contains(name) ? py::object(known_counts[name]) : py::none();
        column.attr("compute_stats")(training_data, total_rows, max_bins, tail,
                                     py::arg("value_counts") = counts);
        constraint_set.attr("add_cl")(column);
    }
    callback(py::arg("status") = "Data Drift: Column Stats calculated.");
}

// ---------------------------------------------------------------------------
// Shared by the three constraint learners
// ---------------------------------------------------------------------------

void store_learner_fields(py::object self, py::object ctrset, py::object training_data,
                          py::object feature_columns, py::object categorical_columns,
                          py::object callback) {
    zh::require_list(feature_columns, "feature_columns");
    zh::require_list(categorical_columns, "categorical_columns");
    self.attr("constraint_set") = ctrset;
    self.attr("training_data") = training_data;
    self.attr("feature_columns") = feature_columns;
    self.attr("categorical_columns") = categorical_columns;
    self.attr("callback") = callback;
}

// "Data Drift: ({}/{}) <Kind> columns processed", every fifth item and at the end.
void report_every_fifth(const py::object &callback, const char *kind, size_t done, size_t total) {
    if (done % 5 == 0)
        callback(py::arg("status") =
                     fmt("Data Drift: ({}/{}) {} columns processed", done, total, kind));
}
void report_end(const py::object &callback, const char *kind, size_t total) {
    callback(py::arg("status") =
                 fmt("Data Drift: ({}/{}) {} columns processed", total, total, kind));
}

// ---------------------------------------------------------------------------
// SingleColCtrLearner
// ---------------------------------------------------------------------------

py::object single_helper(py::object self, py::object column, py::object constraint,
                         py::object is_learn_constraint) {
    if (!truthy(is_learn_constraint)) return constraint;
    py::object constraint_set = self.attr("constraint_set");
    FrameNames names = frame_names(constraint_set);
    constraint.attr("learn_constraints")(frame_column(names, column), self.attr("training_data"));
    restore_names(names, constraint);
    constraint_set.attr("add_ctr")(constraint);
    return constraint;
}

void single_learn(py::object self, py::object user_overrides) {
    static py::handle check_user_override = zh::kept(kUtils, "check_user_override");
    static py::handle categorical_kind = zh::kept(
        "zerin_halvo_utils.drift.batch.constraints.sallowmere", "CategoricalDistributionConstraint");
    static py::handle numeric_kind =
        zh::kept("zerin_halvo_utils.drift.batch.constraints.rostabel", "NumericRangeConstraint");
    static py::handle single_kind =
        py::object(zh::import_attr(kConstants, "ConstraintKind").attr("SINGLE_COLUMN")).release();

    std::vector<py::object> cat_columns, num_range_columns;
    for (py::handle column : self.attr("constraint_set").attr("columns").attr("values")()) {
        if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
        if (is_categorical_like(column.attr("dtype")))
            cat_columns.push_back(py::reinterpret_borrow<py::object>(column));
        else
            num_range_columns.push_back(py::reinterpret_borrow<py::object>(column));
    }

    py::object callback = self.attr("callback");
    py::object helper = self.attr("_learn_constraints_helper");
    auto phase = [&](const std::vector<py::object> &columns, py::handle kind_cls, size_t flag,
                     const char *kind_name) {
        size_t total = columns.size();
        info(py::str("(#/total) : Column,Constraint,Time(ms)"));
        for (size_t idx = 0; idx < total; ++idx) {
            const py::object &column = columns[idx];
            double start_time = now_ms();
            py::list column_names;
            column_names.append(column.attr("name"));
            auto flags = unpack_pair(check_user_override(
                py::arg("column_names") = column_names,
                py::arg("constraint_kind") = single_kind.attr("value"),
                py::arg("user_overrides") = user_overrides));
            py::object learn = flag == 0 ? flags.first : flags.second;
            py::object constraint =
                helper(py::arg("column") = column, py::arg("constraint") = kind_cls(),
                       py::arg("is_learn_constraint") = learn);
            info(fmt("({}/{}) : {},{},{}", idx + 1, total, column.attr("name"),
                     constraint.attr("name").attr("value"), py::float_(now_ms() - start_time)));
            report_every_fifth(callback, kind_name, idx + 1, total);
        }
        report_end(callback, kind_name, total);
    };
    phase(cat_columns, categorical_kind, 0, "CategoricalDistributionConstraint");
    phase(num_range_columns, numeric_kind, 1, "NumericRangeConstraint");
}

// ---------------------------------------------------------------------------
// TwoColCtrLearner
// ---------------------------------------------------------------------------

py::object two_helper(py::object self, py::object src_col, py::object tgt_col,
                      py::object constraint, py::object total_rows,
                      py::object is_learn_constraint) {
    if (!truthy(is_learn_constraint)) return constraint;
    py::object constraint_set = self.attr("constraint_set");
    py::object columns = constraint_set.attr("columns");
    py::object source_column = columns[src_col];
    py::object target_column = columns[tgt_col];
    FrameNames names = frame_names(constraint_set);
    constraint.attr("learn_constraints")(
        py::arg("source_column") = frame_column(names, source_column),
        py::arg("target_column") = frame_column(names, target_column),
        py::arg("training_data") = self.attr("training_data"),
        py::arg("total_rows") = total_rows);
    restore_names(names, constraint);
    constraint_set.attr("add_ctr")(constraint);
    return constraint;
}

// Every unordered pair of two different names once, the earlier name as source.
py::list unordered_pairs(const py::list &names) {
    py::list pairs;
    for (py::handle src : names)
        for (py::handle tgt : names) {
            if (src.equal(tgt)) continue;
            if (contains(pairs, py::make_tuple(tgt, src))) continue;
            pairs.append(py::make_tuple(src, tgt));
        }
    return pairs;
}

// Drops the pairs whose product of approximate distinct counts exceeds the limit.
py::list filter_pairs(const py::object &columns, const py::list &candidates,
                      const py::object &max_distinct_categories) {
    py::list kept;
    for (py::handle pair : candidates) {
        py::object src_count = columns[pair[py::int_(0)]].attr("approx_count_distinct");
        py::object tgt_count = columns[pair[py::int_(1)]].attr("approx_count_distinct");
        py::object product = src_count * tgt_count;
        if (product > max_distinct_categories) {
            info(fmt("Skipping combination '{}' from constraint learning process as it has {} "
                     "unique values.",
                     pair, product));
        } else {
            kept.append(pair);
        }
    }
    return kept;
}

void two_learn(py::object self, py::object total_rows, py::object max_distinct_categories,
               py::object user_overrides) {
    static py::handle check_user_override = zh::kept(kUtils, "check_user_override");
    static py::handle catnum_kind = zh::kept(
        "zerin_halvo_utils.drift.batch.constraints.lorvane", "CategoricalNumericRangeConstraint");
    static py::handle catcat_kind = zh::kept(
        "zerin_halvo_utils.drift.batch.constraints.mirrowen", "CatCatDistributionConstraint");
    static py::handle two_kind =
        py::object(zh::import_attr(kConstants, "ConstraintKind").attr("TWO_COLUMN")).release();
    static py::handle sorted = zh::kept("builtins", "sorted");

    py::object columns = self.attr("constraint_set").attr("columns");
    py::list categorical_list, numerical_list;
    for (py::handle column : columns.attr("values")()) {
        if (truthy(column.attr("skip_learning")) || truthy(column.attr("sparse"))) continue;
        if (is_categorical_like(column.attr("dtype")))
            categorical_list.append(column.attr("name"));
        else
            numerical_list.append(column.attr("name"));
    }
    py::list categorical_columns = sorted(categorical_list);
    py::list numerical_columns = sorted(numerical_list);

    py::list catnum_range_columns;
    for (py::handle src : categorical_columns)
        for (py::handle tgt : numerical_columns) catnum_range_columns.append(py::make_tuple(src, tgt));
    info(fmt("******** CatNum Range Columns [{}]: {} ********", catnum_range_columns.size(),
             catnum_range_columns));

    py::object callback = self.attr("callback");
    py::object helper = self.attr("_learn_constraints_helper");
    auto log_pair = [&](size_t idx, size_t total, py::handle pair, const py::object &constraint,
                        double start_time) {
        info(fmt("({}/{}) : {},{},{},{}", idx + 1, total, pair[py::int_(0)], pair[py::int_(1)],
                 constraint.attr("name").attr("value"), py::float_(now_ms() - start_time)));
    };
    auto override_flags = [&](py::handle pair) {
        py::list column_names;
        column_names.append(pair[py::int_(0)]);
        column_names.append(pair[py::int_(1)]);
        return unpack_pair(check_user_override(py::arg("column_names") = column_names,
                                               py::arg("constraint_kind") = two_kind.attr("value"),
                                               py::arg("user_overrides") = user_overrides));
    };

    size_t total = catnum_range_columns.size();
    info(py::str("(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)"));
    for (size_t idx = 0; idx < total; ++idx) {
        py::object pair = catnum_range_columns[idx];
        double start_time = now_ms();
        py::object learn_range_constraint = override_flags(pair).second;
        py::object fresh = catnum_kind();
        py::object constraint =
            helper(py::arg("src_col") = pair[py::int_(0)], py::arg("tgt_col") = pair[py::int_(1)],
                   py::arg("constraint") = fresh,
                   py::arg("is_learn_constraint") = learn_range_constraint);
        log_pair(idx, total, pair, constraint, start_time);
        report_every_fifth(callback, "CategoricalNumericRangeConstraint", idx + 1, total);
    }
    report_end(callback, "CategoricalNumericRangeConstraint", total);

    py::list potential = unordered_pairs(categorical_columns);
    info(fmt("******** CatCat Distribution Columns [{}]: {} ********", potential.size(), potential));
    py::list catcat_distribution_columns = filter_pairs(columns, potential, max_distinct_categories);
    info(fmt("******** CatCat Distribution Columns [{}]: {} ********",
             catcat_distribution_columns.size(), catcat_distribution_columns));

    total = catcat_distribution_columns.size();
    info(py::str("(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)"));
    for (size_t idx = 0; idx < total; ++idx) {
        py::object pair = catcat_distribution_columns[idx];
        double start_time = now_ms();
        py::object learn_distribution_constraint = override_flags(pair).first;
        py::object constraint = helper(
            py::arg("src_col") = pair[py::int_(0)], py::arg("tgt_col") = pair[py::int_(1)],
            py::arg("constraint") = catcat_kind(), py::arg("total_rows") = total_rows,
            py::arg("is_learn_constraint") = learn_distribution_constraint);
        log_pair(idx, total, pair, constraint, start_time);
        report_every_fifth(callback, "CatCatDistributionConstraint", idx + 1, total);
    }
    report_end(callback, "CatCatDistributionConstraint", total);
}

// ---------------------------------------------------------------------------
// ConstraintLearner (one pass)
// ---------------------------------------------------------------------------

void add_constraints_to_set(py::object self, py::object constraints) {
    py::object add_ctr = self.attr("constraint_set").attr("add_ctr");
    for (py::handle constraint : constraints) add_ctr(constraint);
}

// A categorical-like column's value counts (category -> rows, missing values
// left out, ascending category order).  The column statistics already
// computed exactly this series with exactly this query on the same rows, so
// it is reused; only a column without one is queried.  The query's grouped
// column and count travel under private names, so features called "count"
// or "frequency" cannot collide with them.
py::object category_counts(const py::object &training_data, const py::handle &column,
                           const py::object &frame_name) {
    if (py::hasattr(column, "value_counts")) return column.attr("value_counts");
    py::object functions = zh::import("pyspark.sql.functions");
    return training_data.attr("groupBy")(zh::spark_col(frame_name).attr("alias")("value"))
        .attr("agg")(functions.attr("count")(functions.attr("lit")(1)).attr("alias")("frequency"))
        .attr("dropna")()
        .attr("sort")("value")
        .attr("toPandas")()
        .attr("set_index")("value")["frequency"];
}

// The categories holding at least 2% of the column's non-missing rows, in
// ascending category order.
py::list frequent_categories(const py::object &value_counts) {
    py::object count = py::int_(value_counts.attr("sum")());
    py::object limit = py::float_(0.02) * count;
    py::list categories;
    for (py::handle item : value_counts.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (py::object(pair[1]) >= limit) categories.append(pair[0]);
    }
    return categories;
}

// The one pass over the selected rows. Each partition's rows reach the
// partition function as Arrow record batches (no row object per row) and its
// partial records are combined into one set in the same task; the sets of all
// partitions are combined on the executors, level after level, in groups of
// consecutive partitions (so the order in which records are first met stays
// that of the partitions) until at most kSetsToDriver sets are left, which
// the driver combines. What reaches the driver depends on the columns,
// categories and buckets, not on the rows.
constexpr int64_t kSetsToDriver = 16;

py::object partial_records(const py::object &unified, const py::object &selection) {
    py::object brenhold = zh::import("zerin_halvo_utils.drift.batch.constraints.brenhold");
    py::object functions = zh::import("pyspark.sql.functions");
    const char *schema = "part long, records binary";

    py::object sets = selection.attr("mapInArrow")(brenhold.attr("PartialSets")(unified), schema);
    int64_t parts = zh::int64_of(selection.attr("rdd").attr("getNumPartitions")(), "getNumPartitions()");
    while (parts > kSetsToDriver) {
        int64_t scale = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(parts)))));
        int64_t groups = (parts + scale - 1) / scale;
        py::object group = functions.attr("floor")(functions.attr("col")("part") / py::int_(scale));
        sets = sets.attr("repartition")(groups, group)
                   .attr("sortWithinPartitions")("part")
                   .attr("mapInArrow")(brenhold.attr("PartialSetMerger")(scale), schema);
        parts = groups;
    }
    std::vector<std::pair<int64_t, py::object>> rows;
    for (py::handle row : sets.attr("collect")())
        rows.emplace_back(zh::int64_of(row[py::int_(0)], "part"), row[py::int_(1)]);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The sets come in their binary form and are added up natively, in part
    // order; the records are made once, from the totals.
    py::list payloads;
    for (auto &[part, payload] : rows) payloads.append(payload);
    rows.clear();
    return brenhold.attr("decode_sets")(payloads);
}

void one_pass_learn(py::object self, py::object bucket_columns, py::object buckets,
                    py::object enable_two_col_learner, py::object max_distinct_categories,
                    py::object /*user_overrides: recorded by the pipeline, not applied here*/) {
    static py::handle unified_cls = zh::kept(
        "zerin_halvo_utils.drift.batch.constraints.brenhold", "UnifiedConstraintLearner");
    static const std::string add_name = zh::mangled(kOnePass, "__add_constraints_to_set");

    py::object constraint_set = self.attr("constraint_set");
    py::object training_data = self.attr("training_data");
    py::object set_columns = constraint_set.attr("columns");
    FrameNames names = frame_names(constraint_set);

    // 1. Which columns take part, and in which role.
    info(py::str("Identifying columns for learning single column constraints"));
    py::list cat_distribution_columns, categorical_names, num_range_columns, num_columns;
    for (py::handle column : set_columns.attr("values")()) {
        if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
        if (is_categorical_like(column.attr("dtype"))) {
            cat_distribution_columns.append(column);
            categorical_names.append(column.attr("name"));
        } else {
            num_range_columns.append(frame_column(names, column));
            num_columns.append(column.attr("name"));
        }
    }
    info(py::str("Identification complete."));
    info(fmt("Categorical Columns identified: {}", categorical_names));
    info(fmt("Numerical Columns identified: {}", num_columns));

    bool two_col = truthy(enable_two_col_learner);

    // 2. Frequent categories of every categorical-like column.
    info(py::str("Identifying columns for learning categorical-numerical range constraint"));
    py::dict categorical_categories;
    if (two_col)
        for (py::handle column : cat_distribution_columns) {
            py::object name = column.attr("name");
            categorical_categories[name] = frequent_categories(
                category_counts(training_data, column, names.frame_name(name)));
        }
    info(py::str("Identification complete."));
    info(fmt("Combinations identified: {}", categorical_categories));

    // 3. Pairs of categorical-like columns.
    info(py::str("Identifying columns for learning categorical-categorical distribution constraint"));
    py::list catcat_distribution_columns;
    if (two_col) {
        py::list potential = unordered_pairs(categorical_names);
        info(fmt("******** CatCat Distribution Columns [{}]: {} ********", potential.size(),
                 potential));
        catcat_distribution_columns = filter_pairs(set_columns, potential, max_distinct_categories);
    }
    info(py::str("Identification complete."));
    info(fmt("Combinations identified: {}", catcat_distribution_columns));

    // 4-5. The selection and the unified learner, under the working frame's names.
    // The bucket of a column of a plain numeric type is found by the
    // partition function from the column's value and splits, by Spark's
    // bucketing rule, so its bucket column is not selected and Spark does not
    // compute it; only the bucket columns of other types (decimals) are read.
    py::list columns;
    for (py::handle name : self.attr("feature_columns")) columns.append(names.frame_name(name));
    {
        static const char *plain[] = {"byte", "short", "integer", "long", "float", "double"};
        py::object schema = training_data.attr("schema");
        py::set computed;
        for (py::handle column : num_range_columns) {
            py::object name = column.attr("name");
            if (!zh::contains(schema.attr("names"), name)) continue;
            std::string type = zh::str_of(schema[name].attr("dataType").attr("typeName")());
            for (const char *p : plain)
                if (type == p) computed.add(bucket_name(name));
        }
        for (py::handle name : bucket_columns)
            if (!computed.contains(name)) columns.append(name);
    }
    py::list unified_categoricals;
    py::dict unified_categories;
    py::list unified_pairs;
    for (py::handle name : categorical_names) unified_categoricals.append(names.frame_name(name));
    for (auto item : categorical_categories) unified_categories[names.frame_name(item.first)] = item.second;
    for (py::handle pair : catcat_distribution_columns)
        unified_pairs.append(py::make_tuple(names.frame_name(pair[py::int_(0)]),
                                            names.frame_name(pair[py::int_(1)])));
    py::object unified = unified_cls(
        py::arg("columns") = columns, py::arg("bucket_columns") = bucket_columns,
        py::arg("buckets") = buckets, py::arg("categorical_columns") = unified_categoricals,
        py::arg("categorical_categories") = unified_categories,
        py::arg("numerical_range_columns") = num_range_columns,
        py::arg("catcat_distribution_columns") = unified_pairs);

    // 6. The one pass: partial records only come back to the driver.
    info(fmt("Calling partition function and collecting results: Start, {}.", zh::now_isoformat()));
    py::list selection;
    for (py::handle name : columns) selection.append(zh::spark_col(name));
    py::object result = partial_records(unified, training_data.attr("select")(selection));
    if (debug_enabled()) g_logger.attr("debug")(fmt("Collected result: {}", result));
    info(fmt("Calling partition function and collecting results: Complete, {}.",
             zh::now_isoformat()));

    // 7. Constraints, kind after kind.
    py::object add = self.attr(add_name.c_str());
    auto add_named = [&](py::object constraints) {
        for (py::handle constraint : constraints) restore_names(names, constraint);
        add(constraints);
    };
    add_named(unified.attr("get_sallowmere")(py::arg("categorical_columns") = cat_distribution_columns));
    add_named(unified.attr("get_rostabels")(py::arg("result") = result, py::arg("buckets") = buckets));
    if (two_col) {
        add_named(unified.attr("get_lorvanes")(py::arg("result") = result));
        add_named(unified.attr("get_mirrowens")(py::arg("result") = result));
    }
    info(py::str("Complete!!!"));
}

}  // namespace

PYBIND11_MODULE(learner, m) {
    // Libraries and modules loaded with this module.
    for (const char *name : {"numpy", "pandas", "datetime", "json", "logging", "time", "itertools",
                             "typing", "copy",
                             "zerin_halvo_utils.drift.batch.constraints.column",
                             "zerin_halvo_utils.drift.batch.constraints.sallowmere",
                             "zerin_halvo_utils.drift.batch.constraints.lorvane",
                             "zerin_halvo_utils.drift.batch.constraints.mirrowen",
                             "zerin_halvo_utils.drift.batch.constraints.brenhold",
                             "zerin_halvo_utils.drift.batch.constraints.entity",
                             "zerin_halvo_utils.drift.batch.constraints.rostabel", kConstants, kUtils})
        zh::import(name);
    g_logger = zh::make_logger(m).release();

    // Each shared default list is created once, here, and used by every call
    // that omits the argument.
    {
        zh::ClassBuilder c(m, kLearner);
        c.def("__init__", &learner_init, py::arg("self"), py::arg("training_data"),
              py::arg("feature_columns"), py::arg("categorical_columns"), py::arg("callback"));
        c.def(zh::mangled(kLearner, "__compute_summary_df").c_str(), &compute_summary_df,
              py::arg("self"), py::arg("tail_discard_threshold") = 0.01);
        c.def(
            "learn_constraints",
            [](py::object self, py::object e2c, py::object cut, py::object mdc, py::object mrm,
               py::object tdt, py::object uo) {
                return run_pipeline(self, {e2c, cut, mdc, mrm, tdt, uo}, false);
            },
            py::arg("self"), py::arg("enable_two_col_learner"),
            py::arg("categorical_unique_threshold"), py::arg("max_distinct_categories"),
            py::arg("max_ranges_modifier"), py::arg("tail_discard_threshold"),
            py::arg("user_overrides") = py::list());
        c.def(
            "learn_constraints_v2",
            [](py::object self, py::object e2c, py::object cut, py::object mdc, py::object mrm,
               py::object tdt, py::object uo) {
                return run_pipeline(self, {e2c, cut, mdc, mrm, tdt, uo}, true);
            },
            py::arg("self"), py::arg("enable_two_col_learner"),
            py::arg("categorical_unique_threshold"), py::arg("max_distinct_categories"),
            py::arg("max_ranges_modifier"), py::arg("tail_discard_threshold"),
            py::arg("user_overrides") = py::list());
        py::object base = c.finish();
        py::tuple bases = py::make_tuple(base);

        zh::ClassBuilder cs(m, kColStats, bases, "Class to compute column information from training data");
        cs.def("__init__", &col_stats_init, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("summary_df"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        cs.def(
            "compute_stats",
            [](py::object self, py::object total_rows, py::object cut, py::object mdc, py::object mrm,
               py::object tdt) { compute_stats(self, total_rows, cut, mdc, mrm, tdt, py::none()); },
            py::arg("self"), py::arg("total_rows"), py::arg("categorical_unique_threshold"),
            py::arg("max_distinct_categories"), py::arg("max_ranges_modifier"),
            py::arg("tail_discard_threshold"));
        cs.def(zh::mangled(kColStats, "__validate_params").c_str(), &validate_params,
               py::arg("self"), py::arg("categorical_unique_threshold"),
               py::arg("max_distinct_categories"));
        g_col_stats_cls = cs.finish().release();

        zh::ClassBuilder sc(m, kSingleCol, bases, "Class to learn single column constraints from training data");
        sc.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        sc.def("learn_constraints", &single_learn, py::arg("self"),
               py::arg("user_overrides") = py::list(),
               py::doc("Learns/mines single column constraints from a dataset"));
        sc.def("_learn_constraints_helper", &single_helper, py::arg("self"), py::arg("column"),
               py::arg("constraint"), py::arg("is_learn_constraint"));
        g_single_col_cls = sc.finish().release();

        zh::ClassBuilder tc(m, kTwoCol, bases, "Class to learn two column constraints from training data");
        tc.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        tc.def("learn_constraints", &two_learn, py::arg("self"), py::arg("total_rows"),
               py::arg("max_distinct_categories"), py::arg("user_overrides") = py::list(),
               py::doc("Method that learns/mines two column constraints from training data"));
        tc.def("_learn_constraints_helper", &two_helper, py::arg("self"), py::arg("src_col"),
               py::arg("tgt_col"), py::arg("constraint"), py::arg("total_rows") = py::none(),
               py::arg("is_learn_constraint") = false);
        g_two_col_cls = tc.finish().release();

        zh::ClassBuilder op(m, kOnePass, bases, "Class to learn column constraints from training data");
        op.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        op.def("learn_constraints", &one_pass_learn, py::arg("self"), py::arg("bucket_columns"),
               py::arg("buckets"), py::arg("enable_two_col_learner"),
               py::arg("max_distinct_categories"), py::arg("user_overrides") = py::list());
        op.def(zh::mangled(kOnePass, "__add_constraints_to_set").c_str(), &add_constraints_to_set,
               py::arg("self"), py::arg("constraints"));
        g_one_pass_cls = op.finish().release();
    }
}
