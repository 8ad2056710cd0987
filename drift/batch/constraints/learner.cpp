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
#include "learner_docs.hpp"
#include "learner_door.hpp"
#include "learner_statistics.hpp"

#include "checks/constraint_kinds.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/import_cache.hpp"
#include "python/logger.hpp"
#include "python/warnings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kLearner = "DataConstraintLearner";
constexpr const char *kColStats = "ColStatsComputer";
constexpr const char *kSingleCol = "SingleColCtrLearner";
constexpr const char *kTwoCol = "TwoColCtrLearner";
constexpr const char *kOnePass = "ConstraintLearner";

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

using learner::fmt;
using zh::contains;
using zh::truthy;

// A CATEGORICAL or NUMERIC_DISCRETE column takes the categorical road: two
// equality tests, in this order.
bool is_categorical_like(const py::handle &dtype) {
    py::handle categorical = zh::imports().batch_constants.ColumnType.CATEGORICAL();
    py::handle discrete = zh::imports().batch_constants.ColumnType.NUMERIC_DISCRETE();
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
    std::vector<py::object> items = zh::unpack(result, 2);
    return {std::move(items[0]), std::move(items[1])};
}

// ---------------------------------------------------------------------------
// Names inside the training frame
//
// Every learned numeric-continuous column x gets the bucket column
// "x_buckets".  When a feature column already carries such a name (compared
// without regard to case, as Spark resolves names), or a name that Spark
// cannot look a column up by (a dot, a backquote, "*", the empty name), that
// feature is renamed in the learner's working frame to a private name (the
// one renaming of common/spark/columns), and the learners hand the
// constraint kinds and the unified learner copies of its column object under
// that name; each learned constraint is renamed back before it enters the
// set.  Every learner derives the same renaming from the set's columns, so no
// extra state travels between them.  Without such names nothing is renamed.
// ---------------------------------------------------------------------------

bool is_bucketed(const py::handle &column) {
    py::object dtype = column.attr("dtype");
    if (is_categorical_like(dtype)) return false;
    return !truthy(column.attr("sparse")) && !truthy(column.attr("skip_learning"));
}

struct FrameNames {
    zh::ReachableNames reach;
    py::list outputs;  // bucket column names of the learned continuous columns, as the frame holds them
    bool empty() const { return !reach.renames(); }
    py::object frame_name(const py::handle &name) const { return reach.name(name); }
};

FrameNames frame_names(const py::handle &constraint_set) {
    py::object columns = constraint_set.attr("columns");
    py::list bucketed, clashing;
    for (py::handle item : columns.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!is_bucketed(pair[1])) continue;
        bucketed.append(pair[0]);
        clashing.append(bucket_name(pair[0]));
    }
    // The features that carry a bucket column's name are renamed, and every
    // private name leaves its own bucket column's name free.
    FrameNames names{zh::ReachableNames(py::list(columns), clashing, "_buckets"), py::list()};
    for (py::handle name : bucketed) names.outputs.append(bucket_name(names.frame_name(name)));
    return names;
}

// The column object as the working frame knows it: the object itself, or a
// shallow copy carrying the private name.
py::object frame_column(const FrameNames &names, const py::handle &column) {
    py::handle copy = zh::imports().copy.copy();
    py::object name = column.attr("name");
    if (!names.reach.is_renamed(name)) return py::reinterpret_borrow<py::object>(column);
    py::object twin = copy(column);
    twin.attr("name") = names.frame_name(name);
    return twin;
}

// Gives a constraint learned under private names its feature names back.
void restore_names(const FrameNames &names, const py::handle &constraint) {
    if (names.empty()) return;
    py::handle get_constraint_id = zh::imports().batch_constraint_utils.get_constraint_id();
    bool changed = false;
    py::list columns;
    for (py::handle c : constraint.attr("columns")) {
        py::object restored = names.reach.caller_name(c);
        changed = changed || restored.not_equal(c);
        columns.append(restored);
    }
    if (!changed) return;
    constraint.attr("columns") = columns;
    py::object content = constraint.attr("content");
    for (const char *key : {"source_column", "target_column"}) {
        if (py::hasattr(constraint, key))
            constraint.attr(key) = names.reach.caller_name(constraint.attr(key));
        if (PyDict_Check(content.ptr()) && content.contains(key))
            content[key] = names.reach.caller_name(content[key]);
    }
    constraint.attr("id") = get_constraint_id(py::arg("constraint_name") = constraint.attr("name"),
                                              py::arg("columns") = columns);
}

// ---------------------------------------------------------------------------
// DataConstraintLearner
// ---------------------------------------------------------------------------

// The frame given to the constructor, under this private name; every
// pipeline call starts from it.
const char *source_attr() { return zh::mangled(kLearner, "__source_data"); }

void learner_init(py::object self, py::object training_data, py::object feature_columns,
                  py::object categorical_columns, py::object callback) {
    py::handle sorted = zh::imports().builtins.sorted();
    learner::check_column_lists(feature_columns, categorical_columns);
    learner::check_constructor_frame(training_data);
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
    zh::log_info_text(fmt("******** Numerical Columns [{}]: {} ********", py::len(numerical_sorted),
             numerical_sorted));
    self.attr(source_attr()) = training_data;
}

// Summary statistics of the numerical columns: one Spark summary query, then
// the derived histogram rows.
py::object compute_summary_df(py::object self, py::object tail_discard_threshold) {
    py::handle pd_frame = zh::imports().pandas.DataFrame();
    py::object threshold = zh::to_float(tail_discard_threshold);
    py::object numerical = self.attr("numerical_columns");
    if (py::len(numerical) == 0) return pd_frame();
    py::list summary_args = learner::summary_labels(threshold);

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
    return learner::derived_summary(table, numerical);
}

// A Java double[] holding `values` (floats), made in a few gateway calls: the
// values travel as one byte array of big-endian doubles and are read into the
// array through a ByteBuffer, where a list would cost one call per value.
py::object java_doubles(const py::object &jvm, const py::object &gateway, const py::list &values) {
    std::string bytes(values.size() * 8, '\0');
    size_t at = 0;
    for (py::handle value : values) {
        double d = zh::check_value(PyFloat_AsDouble(value.ptr()));
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int shift = 56; shift >= 0; shift -= 8) bytes[at++] = static_cast<char>((bits >> shift) & 0xff);
    }
    py::object buffer = jvm.attr("java").attr("nio").attr("ByteBuffer").attr("wrap")(
        zh::steal(PyByteArray_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
    py::object array = gateway.attr("new_array")(jvm.attr("double"), values.size());
    buffer.attr("asDoubleBuffer")().attr("get")(array);
    return array;
}

// The splits of the bucketizer, set on its JVM object. They go through the
// parameter's own converter first, so a split that is not a number is the
// TypeError it always was, and the JVM object checks them as it does when
// the wrapper hands them over at transform time (IllegalArgumentException);
// the wrapper's generic hand-over would make one gateway call per split.
void set_bucketizer_splits_on_jvm(const py::object &bucketizer, const py::list &all_splits, bool single) {
    py::handle converters = zh::imports().spark_param.TypeConverters();
    py::object context = zh::imports().pyspark.SparkContext().attr("_active_spark_context");
    py::object jvm = context.attr("_jvm");
    py::object gateway = context.attr("_gateway");
    py::object java = bucketizer.attr("_java_obj");
    if (single) {
        java.attr("setSplits")(java_doubles(jvm, gateway, converters.attr("toListFloat")(all_splits[0])));
        return;
    }
    py::list lists = converters.attr("toListListFloat")(all_splits);
    py::object arrays = gateway.attr("new_array")(jvm.attr("double"), lists.size(), 0);
    size_t i = 0;
    for (py::handle values : lists)
        arrays.attr("__setitem__")(i++, java_doubles(jvm, gateway, py::reinterpret_borrow<py::list>(values)));
    java.attr("setSplitsArray")(arrays);
}

// A Spark whose wrapper or gateway lacks what the JVM route reads (a member
// missing on either side) takes the splits through the wrapper's own
// parameters, the public route, and the log says so; an exception of the
// JVM's (splits it refuses) is the caller's error.
void set_bucketizer_splits(const py::object &bucketizer, const py::list &all_splits, bool single) {
    try {
        set_bucketizer_splits_on_jvm(bucketizer, all_splits, single);
        return;
    } catch (py::error_already_set &e) {
        if (!learner::missing_member(e)) throw;
        zh::log_info_text(fmt("The bucket splits are set through the Bucketizer's parameters: its JVM object "
                              "cannot be reached here ({}).",
                              e.value()));
    }
    if (single)
        bucketizer.attr("setSplits")(all_splits[0]);
    else
        bucketizer.attr("setSplitsArray")(all_splits);
}

// The bucket step shared by both pipelines.  Fills `bucket_columns` and
// `buckets` (the one-pass pipeline hands them on).
void add_bucket_columns(py::object self, py::list &bucket_columns, py::dict &buckets) {
    py::object constraint_set = self.attr("constraint_set");
    zh::log_info_text(py::str("Adding bucketed columns to training data"));
    FrameNames names = frame_names(constraint_set);
    if (names.outputs.size() > 0 || !names.empty()) {
        py::object frame = self.attr("training_data");
        py::object frame_columns = frame.attr("columns");
        if (!names.empty()) {
            // Keep only the features, under their working names.
            py::list selection;
            for (py::handle name : constraint_set.attr("columns")) {
                py::object c = zh::spark_col(name);
                if (names.reach.is_renamed(name)) c = c.attr("alias")(names.frame_name(name));
                selection.append(c);
            }
            frame = frame.attr("select")(selection);
        } else {
            // Columns outside the features that carry a bucket column's name
            // (in any case) are of no use to learning; they would block the
            // bucketing.
            py::set outputs;
            for (py::handle out : names.outputs) outputs.add(out.attr("lower")());
            py::list clashing;
            for (py::handle name : frame_columns)
                if (PyUnicode_Check(name.ptr()) && outputs.contains(name.attr("lower")())) clashing.append(name);
            if (clashing.size() > 0) frame = frame.attr("drop")(*clashing);
        }
        self.attr("training_data") = frame;
    }

    py::handle categorical = zh::imports().batch_constants.ColumnType.CATEGORICAL();
    py::handle discrete = zh::imports().batch_constants.ColumnType.NUMERIC_DISCRETE();
    py::handle zip = zh::imports().builtins.zip();
    py::handle list_type = zh::imports().builtins.list();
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
        py::handle bucketizer_cls = zh::imports().spark_feature.Bucketizer();
        bool single = inputs.size() == 1;
        py::object bucketizer =
            single ? bucketizer_cls(py::arg("inputCol") = inputs[0], py::arg("outputCol") = outputs[0],
                                    py::arg("handleInvalid") = "keep")
                   : bucketizer_cls(py::arg("inputCols") = inputs, py::arg("outputCols") = outputs,
                                    py::arg("handleInvalid") = "keep");
        set_bucketizer_splits(bucketizer, all_splits, single);
        self.attr("training_data") = bucketizer.attr("transform")(self.attr("training_data"));
    }
    for (py::handle name : added)
        zh::log_info_text(fmt(" - Added column {} buckets transformation.", name));
}

void compute_stats(py::object self, py::object total_rows, py::object categorical_unique_threshold,
                   py::object max_distinct_categories, py::object max_ranges_modifier,
                   py::object tail_discard_threshold, py::object known_distinct_counts,
                   py::object known_value_counts);

// Warns (ZerinHalvoWarning) of every feature column that the column
// statistics left out of learning and why (too many distinct values for the
// rows, too many histogram buckets for the limit, sparse or missing values),
// and when that leaves nothing to learn at all. What is learned does not
// change.
void warn_unlearned_columns(const py::object &constraint_set, const py::object &total_rows,
                            const py::object &max_ranges_modifier) {
    auto warning = [](const py::handle &line) { zh::warn_text(line); };
    size_t columns = 0, left_out = 0;
    for (py::handle column : constraint_set.attr("columns").attr("values")()) {
        ++columns;
        if (!truthy(column.attr("skip_learning")) && !truthy(column.attr("sparse"))) continue;
        ++left_out;
        py::object reason = column.attr("skip_learning_reason");
        py::str text = reason.is_none() ? py::str("no reason recorded") : py::str(reason);
        std::string line = "No constraint is learned for column " + zh::message_repr(column.attr("name")) + ": " +
                           zh::str_of(text);
        if (zh::str_of(text).rfind("Total bins", 0) == 0)
            line += " The limit of buckets follows max_ranges_modifier (" + zh::message_repr(max_ranges_modifier) +
                    "): a larger modifier allows more.";
        else if (zh::str_of(text).rfind("The number of unique values[", 0) == 0 &&
                 zh::compare_truth(column.attr("approx_count_distinct"), total_rows, Py_GE))
            line += " In " + zh::str_of(total_rows) +
                    " rows, every row holds a value of its own: learn from more rows than the column has "
                    "distinct values.";
        warning(py::str(line));
    }
    if (columns > 0 && left_out == columns)
        warning(fmt("No constraint is learned from the training data ({} rows): every feature column is left "
                    "out, for the reasons given above.",
                    total_rows));
}

py::object run_pipeline(py::object self, learner::DoorParameters a, bool one_pass) {
    py::handle set_cls = zh::imports().batch_entity.DataConstraintSet();
    const char *summary_name = zh::mangled(kLearner, "__compute_summary_df");

    // Every call starts from the constructor's frame, so a second call does
    // not meet the bucket columns of the first one.
    self.attr("training_data") =
        py::getattr(self, source_attr(), self.attr("training_data"));

    // What can be checked without Spark work is checked first; the
    // thresholds are converted on entry.
    learner::check_pipeline_call(self, a, one_pass);
    self.attr("training_data") = zh::written_floats(self.attr("training_data"), self.attr("feature_columns"));

    // 1-3. Summary statistics, progress, a new constraint set. The summary,
    // the row count, the distinct counts and the value counts of the columns
    // counted ahead come from Spark jobs run side by side.
    std::optional<learner::FrameStatistics> stats;
    if (py::len(self.attr("feature_columns")) > 0)
        stats = learner::frame_statistics(self, a.tail_discard_threshold, a.categorical_unique_threshold,
                                          a.max_distinct_categories);
    self.attr("summary_df") = stats ? stats->summary_df
                                    : py::object(self.attr(summary_name)(a.tail_discard_threshold));
    self.attr("callback")(py::arg("status") = "Data Drift: Summary Stats Calculated");
    py::object constraint_set = set_cls();
    self.attr("constraint_set") = constraint_set;
    constraint_set.attr("summary_stats") = self.attr("summary_df");

    // 4. Row count.
    zh::log_info_text(py::str("[SPARK-OP] Counting rows in training data."));
    py::object total_rows = stats ? stats->total_rows : py::object(self.attr("training_data").attr("count")());
    zh::log_info_text(fmt("[SPARK-OP] {} rows in training data.", total_rows));
    if (total_rows.cast<long long>() == 0)
        zh::raise(PyExc_ValueError,
                  "The training data has no rows: constraints cannot be learned from an empty frame.");

    // 5. Column statistics.
    if (one_pass) zh::log_info_text(fmt("Computing column statistics: Start, {}.", zh::now_isoformat()));
    compute_stats(zh::own(kColStats)(constraint_set, self.attr("training_data"), self.attr("summary_df"),
                                  self.attr("feature_columns"), self.attr("categorical_columns"),
                                  self.attr("callback")),
                  total_rows, a.categorical_unique_threshold, a.max_distinct_categories,
                  a.max_ranges_modifier, a.tail_discard_threshold,
                  stats ? stats->distinct_counts : py::none(), stats ? stats->value_counts : py::none());
    if (one_pass) zh::log_info_text(fmt("Computing column statistics: Complete, {}.", zh::now_isoformat()));
    warn_unlearned_columns(constraint_set, total_rows, a.max_ranges_modifier);

    // 6. Bucket columns.
    py::list bucket_columns;
    py::dict buckets;
    add_bucket_columns(self, bucket_columns, buckets);
    if (one_pass) zh::log_info_text(fmt("Bucket Columns: {}", bucket_columns));

    // 7. Learning.
    auto construct = [&](py::handle cls) {
        return cls(constraint_set, self.attr("training_data"), self.attr("feature_columns"),
                   self.attr("categorical_columns"), self.attr("callback"));
    };
    if (one_pass) {
        zh::log_info_text(fmt("Learning constraints: Start, {}.", zh::now_isoformat()));
        construct(zh::own(kOnePass))
            .attr("learn_constraints")(
                py::arg("bucket_columns") = bucket_columns, py::arg("buckets") = buckets,
                py::arg("enable_two_col_learner") = a.enable_two_col_learner,
                py::arg("max_distinct_categories") = a.max_distinct_categories,
                py::arg("user_overrides") = a.user_overrides);
    } else {
        construct(zh::own(kSingleCol))
            .attr("learn_constraints")(py::arg("user_overrides") = a.user_overrides);
        if (zh::flag_truth(a.enable_two_col_learner, "enable_two_col_learner"))
            construct(zh::own(kTwoCol))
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

    if (one_pass) zh::log_info_text(fmt("Learning constraints: Complete, {}.", zh::now_isoformat()));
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

// The approximate distinct count of every feature column, from one Spark
// query unless the caller already knows them.
py::object approx_distinct_counts(const py::object &training_data, const py::object &features,
                                  py::object distinct_counts) {
    zh::log_info_text(py::str("[SPARK-OP] Calculating approx distinct count in feature columns."));
    if (distinct_counts.is_none()) {
        py::handle approx_count_distinct =
            zh::imports().spark_functions.approx_count_distinct();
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
    zh::log_info_text(fmt("[SPARK-OP] Calculated approx distinct count in feature columns. {}", distinct_counts));
    return distinct_counts;
}

// A categorical-like column with too many distinct values, for the rows or
// for the limit of categories, is not learned; the reason is logged.
void skip_when_too_many_values(const py::object &self, const py::object &column,
                               const py::handle &name, const py::object &approx,
                               const py::object &total_rows, const py::object &threshold,
                               const py::object &max_distinct_categories) {
    const char *validate_name = zh::mangled(kColStats, "__validate_params");
    self.attr(validate_name)(threshold, max_distinct_categories);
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
        zh::log_info_text(py::str(name) + py::str(": ") + py::str(reason));
    }
}

// A numeric column none of whose values is a number (every value null or
// NaN; a categorical column of nulls alone is found from its distinct count):
// its summary has no minimum (Spark's minimum is NaN only when no value
// is a number). Nothing can be learned from it, and a distribution learned
// from no values would flag every row of every payload.
bool without_values(const py::object &summary) {
    if (summary.is_none()) return false;
    py::object minimum = summary.attr("get")("min");
    if (minimum.is_none()) return false;
    double value = PyFloat_AsDouble(minimum.ptr());
    if (zh::conversion_failed(value)) {
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        return false;
    }
    return std::isnan(value);
}

void skip_without_values(const py::object &column, const py::handle &name) {
    py::str reason("Every value of the column is missing (null or NaN): there is nothing to learn from it.");
    column.attr("skip_learning") = true;
    column.attr("skip_learning_reason") = reason;
    zh::log_info_text(py::str(name) + py::str(": ") + reason);
}

void compute_stats(py::object self, py::object total_rows, py::object categorical_unique_threshold,
                   py::object max_distinct_categories, py::object max_ranges_modifier,
                   py::object tail_discard_threshold, py::object known_distinct_counts,
                   py::object known_value_counts) {
    py::handle get_max_bins = zh::imports().batch_constraint_utils.get_max_bins_for_column();
    py::handle data_column = zh::imports().batch_column.DataColumn();
    py::object threshold = zh::to_float(categorical_unique_threshold);
    py::object tail = zh::to_float(tail_discard_threshold);

    py::object features = self.attr("feature_columns");
    py::object training_data = self.attr("training_data");
    // Guards against the two inputs that would otherwise fail obscurely: an
    // empty selection (which Spark answers with every row) and a frame
    // without rows (log of zero, division by zero).
    learner::require_features(features);
    zh::number_arg(total_rows, "total_rows");
    if (!(total_rows > py::int_(0)))
        zh::raise(PyExc_ValueError,
                  "The training data has no rows: constraints cannot be learned from an empty frame.");

    py::object distinct_counts =
        approx_distinct_counts(training_data, features, known_distinct_counts);

    py::object categorical_columns = self.attr("categorical_columns");
    py::object summary_df = self.attr("summary_df");
    py::object constraint_set = self.attr("constraint_set");
    py::object callback = self.attr("callback");
    py::handle categorical = zh::imports().batch_constants.ColumnType.CATEGORICAL();
    py::handle discrete = zh::imports().batch_constants.ColumnType.NUMERIC_DISCRETE();
    py::handle continuous = zh::imports().batch_constants.ColumnType.NUMERIC_CONTINUOUS();
    // Discrete when at most 5 x round(log2(rows)) distinct values.
    py::int_ limit = learner::discrete_limit(total_rows);

    // The value counts of the columns counted ahead, in one job, unless the
    // caller has counted them.
    py::dict known_counts;
    if (!known_value_counts.is_none()) {
        known_counts = known_value_counts;
    } else {
        py::list counted = learner::columns_counted_ahead(features, categorical_columns, distinct_counts,
                                                          total_rows, threshold, max_distinct_categories);
        if (counted.size() > 0) known_counts = learner::value_counts_in_one_job(training_data, counted);
    }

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

        // A categorical column without a value has no distinct value at all
        // (nulls are not counted); a numeric one has no minimum.
        bool no_values = type.is(categorical) ? zh::rich_compare(raw_count, py::int_(0), Py_EQ)
                                              : without_values(summary);
        if (no_values) {
            if (!type.is(continuous)) self.attr(zh::mangled(kColStats, "__validate_params"))(threshold, max_distinct_categories);
            skip_without_values(column, name);
        } else if (type.is(categorical) || type.is(discrete)) {
            skip_when_too_many_values(self, column, name, approx, total_rows, threshold,
                                      max_distinct_categories);
        }
        callback(fmt("Computing stats for column: {}", name));
        py::object max_bins = get_max_bins(name, distinct_counts, max_ranges_modifier);
        py::object counts = known_counts.contains(name) ? py::object(known_counts[name]) : py::none();
        try {
            column.attr("compute_stats")(training_data, total_rows, max_bins, tail,
                                         py::arg("value_counts") = counts);
        } catch (py::error_already_set &e) {
            zh::add_note(e, py::str("while computing the statistics of column {}").format(zh::message_repr(name)).cast<std::string>());
            throw;
        }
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
    if (!zh::flag_truth(is_learn_constraint, "is_learn_constraint")) return constraint;
    py::object constraint_set = self.attr("constraint_set");
    FrameNames names = frame_names(constraint_set);
    try {
        constraint.attr("learn_constraints")(frame_column(names, column), self.attr("training_data"));
    } catch (py::error_already_set &e) {
        zh::add_note(e, py::str("while learning the {} of column {}")
                            .format(constraint.attr("name").attr("value"), zh::message_repr(column.attr("name"))).cast<std::string>());
        throw;
    }
    restore_names(names, constraint);
    constraint_set.attr("add_ctr")(constraint);
    return constraint;
}

void single_learn(py::object self, py::object user_overrides) {
    py::handle check_user_override = zh::imports().batch_constraint_utils.check_user_override();
    py::handle categorical_kind =
        zh::imports().batch_sallowmere.CategoricalDistributionConstraint();
    py::handle numeric_kind = zh::imports().batch_rostabel.NumericRangeConstraint();
    py::handle single_kind = zh::imports().batch_constants.ConstraintKind.SINGLE_COLUMN();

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
        zh::log_info_text(py::str("(#/total) : Column,Constraint,Time(ms)"));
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
            zh::log_info_text(fmt("({}/{}) : {},{},{}", idx + 1, total, column.attr("name"),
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
    if (!zh::flag_truth(is_learn_constraint, "is_learn_constraint")) return constraint;
    py::object constraint_set = self.attr("constraint_set");
    py::object columns = constraint_set.attr("columns");
    py::object source_column = columns[src_col];
    py::object target_column = columns[tgt_col];
    FrameNames names = frame_names(constraint_set);
    try {
        constraint.attr("learn_constraints")(
            py::arg("source_column") = frame_column(names, source_column),
            py::arg("target_column") = frame_column(names, target_column),
            py::arg("training_data") = self.attr("training_data"),
            py::arg("total_rows") = total_rows);
    } catch (py::error_already_set &e) {
        zh::add_note(e, py::str("while learning the {} of columns {} and {}")
                            .format(constraint.attr("name").attr("value"), zh::message_repr(src_col), zh::message_repr(tgt_col)).cast<std::string>());
        throw;
    }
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
            zh::log_info_text(fmt("Skipping combination '{}' from constraint learning process as it has {} "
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
    py::handle check_user_override = zh::imports().batch_constraint_utils.check_user_override();
    py::handle catnum_kind = zh::imports().batch_lorvane.CategoricalNumericRangeConstraint();
    py::handle catcat_kind = zh::imports().batch_mirrowen.CatCatDistributionConstraint();
    py::handle two_kind = zh::imports().batch_constants.ConstraintKind.TWO_COLUMN();
    py::handle sorted = zh::imports().builtins.sorted();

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
    zh::log_info_text(fmt("******** CatNum Range Columns [{}]: {} ********", catnum_range_columns.size(),
             catnum_range_columns));

    py::object callback = self.attr("callback");
    py::object helper = self.attr("_learn_constraints_helper");
    auto log_pair = [&](size_t idx, size_t total, py::handle pair, const py::object &constraint,
                        double start_time) {
        zh::log_info_text(fmt("({}/{}) : {},{},{},{}", idx + 1, total, pair[py::int_(0)], pair[py::int_(1)],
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
    zh::log_info_text(py::str("(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)"));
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
    zh::log_info_text(fmt("******** CatCat Distribution Columns [{}]: {} ********", potential.size(), potential));
    py::list catcat_distribution_columns = filter_pairs(columns, potential, max_distinct_categories);
    zh::log_info_text(fmt("******** CatCat Distribution Columns [{}]: {} ********",
             catcat_distribution_columns.size(), catcat_distribution_columns));

    total = catcat_distribution_columns.size();
    zh::log_info_text(py::str("(#/total) : SourceColumn,TargetColumn,Constraint,Time(ms)"));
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
    py::handle functions = zh::imports().spark_functions();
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

// The number of partitions of the pass `sets`, from its own physical plan:
// the partitioning it is planned with (the current plan of an adaptive one,
// before any of its stages has run), else the partitions of the plan's own
// RDD. Nothing runs for it but what the pass runs anyway: the RDD is the
// pass's own (its collect reuses the stages it ran), so no shuffle of an
// uncached frame runs twice and a cached frame is only read from its cache.
int64_t planned_partitions_from_plan(const py::object &sets) {
    py::object execution = sets.attr("_jdf").attr("queryExecution")();
    py::object plan = execution.attr("executedPlan")();
    py::object current = zh::str_of(plan.attr("getClass")().attr("getSimpleName")()) == "AdaptiveSparkPlanExec"
                             ? plan.attr("executedPlan")()
                             : plan;
    int64_t planned = zh::int64_of(current.attr("outputPartitioning")().attr("numPartitions")(),
                                   "numPartitions()");
    if (planned > 0) return planned;
    return zh::int64_of(execution.attr("toRdd")().attr("getNumPartitions")(), "getNumPartitions()");
}

// The plan is read through Spark's internals; a Spark that does not offer
// them (a member missing on either side of the gateway) is asked through the
// frame's public RDD instead (which, for an adaptive plan, may run the
// frame's shuffles ahead of the pass).
int64_t planned_partitions(const py::object &sets) {
    try {
        return planned_partitions_from_plan(sets);
    } catch (py::error_already_set &e) {
        if (!learner::missing_member(e)) throw;
        zh::log_info_text(fmt("The partitions of the pass are counted through DataFrame.rdd: Spark's plan "
                              "cannot be read here ({}).",
                              e.value()));
    }
    return zh::int64_of(sets.attr("rdd").attr("getNumPartitions")(), "getNumPartitions()");
}

py::list partial_sets(const py::object &unified, const py::object &selection) {
    py::handle brenhold = zh::imports().batch_brenhold();
    py::handle functions = zh::imports().spark_functions();
    const char *schema = "part long, records binary";

    py::object sets = selection.attr("mapInArrow")(brenhold.attr("PartialSets")(unified), schema);
    int64_t parts = planned_partitions(sets);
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
    // The sets come in their binary form, in part order; they are added up
    // natively where the constraints are built from their totals.
    py::list payloads;
    for (auto &[part, payload] : rows) payloads.append(payload);
    return payloads;
}

// The columns that take part in the one pass, by role: categorical-like
// columns (the objects and their names) and numeric ones (the objects under
// their frame names, and their names).
struct Roles {
    py::list cat_distribution_columns, categorical_names, num_range_columns, num_columns;
};

Roles column_roles(const py::object &set_columns, const FrameNames &names) {
    zh::log_info_text(py::str("Identifying columns for learning single column constraints"));
    Roles r;
    for (py::handle column : set_columns.attr("values")()) {
        if (truthy(column.attr("sparse")) || truthy(column.attr("skip_learning"))) continue;
        if (is_categorical_like(column.attr("dtype"))) {
            r.cat_distribution_columns.append(column);
            r.categorical_names.append(column.attr("name"));
        } else {
            r.num_range_columns.append(frame_column(names, column));
            r.num_columns.append(column.attr("name"));
        }
    }
    zh::log_info_text(py::str("Identification complete."));
    zh::log_info_text(fmt("Categorical Columns identified: {}", r.categorical_names));
    zh::log_info_text(fmt("Numerical Columns identified: {}", r.num_columns));
    return r;
}

// Frequent categories of every categorical-like column (two-column learning
// only).
py::dict frequent_categories_of(const py::object &training_data, const Roles &roles,
                                const FrameNames &names, bool two_col) {
    zh::log_info_text(py::str("Identifying columns for learning categorical-numerical range constraint"));
    py::dict categorical_categories;
    if (two_col)
        for (py::handle column : roles.cat_distribution_columns) {
            py::object name = column.attr("name");
            categorical_categories[name] = frequent_categories(
                category_counts(training_data, column, names.frame_name(name)));
        }
    zh::log_info_text(py::str("Identification complete."));
    zh::log_info_text(fmt("Combinations identified: {}", categorical_categories));
    return categorical_categories;
}

// Pairs of categorical-like columns (two-column learning only).
py::list catcat_pairs(const py::object &set_columns, const Roles &roles,
                      const py::object &max_distinct_categories, bool two_col) {
    zh::log_info_text(py::str("Identifying columns for learning categorical-categorical distribution constraint"));
    py::list catcat_distribution_columns;
    if (two_col) {
        py::list potential = unordered_pairs(roles.categorical_names);
        zh::log_info_text(fmt("******** CatCat Distribution Columns [{}]: {} ********", potential.size(),
                 potential));
        catcat_distribution_columns = filter_pairs(set_columns, potential, max_distinct_categories);
    }
    zh::log_info_text(py::str("Identification complete."));
    zh::log_info_text(fmt("Combinations identified: {}", catcat_distribution_columns));
    return catcat_distribution_columns;
}

// The selection, under the working frame's names. The bucket of a column of
// a plain numeric type is found by the partition function from the column's
// value and splits, by Spark's bucketing rule, so its bucket column is not
// selected and Spark does not compute it; only the bucket columns of other
// types (decimals) are read.
py::list selected_columns(const py::object &self, const py::object &training_data,
                          const FrameNames &names, const Roles &roles,
                          const py::object &bucket_columns) {
    py::list columns;
    for (py::handle name : self.attr("feature_columns")) columns.append(names.frame_name(name));
    static const char *plain[] = {"byte", "short", "integer", "long", "float", "double"};
    py::object schema = training_data.attr("schema");
    py::set computed;
    for (py::handle column : roles.num_range_columns) {
        py::object name = column.attr("name");
        if (!zh::contains(schema.attr("names"), name)) continue;
        std::string type = zh::str_of(schema[name].attr("dataType").attr("typeName")());
        for (const char *p : plain)
            if (type == p) computed.add(bucket_name(name));
    }
    for (py::handle name : bucket_columns)
        if (!computed.contains(name)) columns.append(name);
    return columns;
}

// The unified learner, given every name under the working frame's names.
py::object unified_learner(const FrameNames &names, const Roles &roles, const py::list &columns,
                           const py::object &bucket_columns, const py::object &buckets,
                           const py::dict &categorical_categories,
                           const py::list &catcat_distribution_columns) {
    py::handle unified_cls = zh::imports().batch_brenhold.UnifiedConstraintLearner();
    py::list unified_categoricals;
    py::dict unified_categories;
    py::list unified_pairs;
    for (py::handle name : roles.categorical_names) unified_categoricals.append(names.frame_name(name));
    for (auto item : categorical_categories) unified_categories[names.frame_name(item.first)] = item.second;
    for (py::handle pair : catcat_distribution_columns)
        unified_pairs.append(py::make_tuple(names.frame_name(pair[py::int_(0)]),
                                            names.frame_name(pair[py::int_(1)])));
    return unified_cls(
        py::arg("columns") = columns, py::arg("bucket_columns") = bucket_columns,
        py::arg("buckets") = buckets, py::arg("categorical_columns") = unified_categoricals,
        py::arg("categorical_categories") = unified_categories,
        py::arg("numerical_range_columns") = roles.num_range_columns,
        py::arg("catcat_distribution_columns") = unified_pairs);
}

// A column as the pass reads it. pyarrow reads no year-month interval, so
// such a column is read as the whole number of months it spans, the value
// the grouped counts of its categories (Spark's toPandas) hold.
py::object pass_column(const py::object &schema, const py::handle &name) {
    py::object column = zh::spark_col(name);
    if (!zh::contains(schema.attr("names"), name)) return column;
    std::string type = zh::str_of(schema[name].attr("dataType").attr("simpleString")());
    if (type.rfind("interval year", 0) != 0 && type != "interval month") return column;
    py::handle functions = zh::imports().spark_functions();
    py::object years = functions.attr("extract")(functions.attr("lit")("YEAR"), column);
    py::object months = functions.attr("extract")(functions.attr("lit")("MONTH"), column);
    return (years * py::int_(12) + months).attr("alias")(name);
}

void one_pass_learn(py::object self, py::object bucket_columns, py::object buckets,
                    py::object enable_two_col_learner, py::object max_distinct_categories,
                    py::object /*user_overrides: recorded by the pipeline, not applied here*/) {
    const char *add_name = zh::mangled(kOnePass, "__add_constraints_to_set");

    py::object constraint_set = self.attr("constraint_set");
    py::object training_data = self.attr("training_data");
    py::object set_columns = constraint_set.attr("columns");
    bool two_col = zh::flag_truth(enable_two_col_learner, "enable_two_col_learner");
    FrameNames names = frame_names(constraint_set);

    // 1. Which columns take part, and in which role.
    Roles roles = column_roles(set_columns, names);
    // 2. Frequent categories of every categorical-like column.
    py::dict categorical_categories = frequent_categories_of(training_data, roles, names, two_col);
    // 3. Pairs of categorical-like columns.
    py::list catcat_distribution_columns =
        catcat_pairs(set_columns, roles, max_distinct_categories, two_col);
    // 4-5. The selection and the unified learner, under the working frame's names.
    py::list columns = selected_columns(self, training_data, names, roles, bucket_columns);
    py::object unified = unified_learner(names, roles, columns, bucket_columns, buckets,
                                         categorical_categories, catcat_distribution_columns);

    // 6. The one pass: partial records only come back to the driver.
    zh::log_info_text(fmt("Calling partition function and collecting results: Start, {}.", zh::now_isoformat()));
    py::list selection;
    py::object schema = training_data.attr("schema");
    for (py::handle name : columns) selection.append(pass_column(schema, name));
    py::list payloads = partial_sets(unified, training_data.attr("select")(selection));
    if (zh::debug_enabled())
        zh::log_debug_text(fmt("Collected result: {}", zh::imports().batch_brenhold().attr("decode_sets")(payloads)));
    zh::log_info_text(fmt("Calling partition function and collecting results: Complete, {}.",
             zh::now_isoformat()));

    // 7. Constraints, kind after kind, from the sets added up.
    py::object add = self.attr(add_name);
    py::tuple kinds = unified.attr("get_constraints_from_sets")(
        py::arg("payloads") = payloads, py::arg("buckets") = buckets,
        py::arg("categorical_columns") = roles.cat_distribution_columns,
        py::arg("two_columns") = py::bool_(two_col));
    payloads = py::list();  // the sets are no longer needed
    for (size_t kind = 0; kind < (two_col ? 4u : 2u); ++kind) {
        py::object constraints = kinds[kind];
        for (py::handle constraint : constraints) restore_names(names, constraint);
        add(constraints);
    }
    zh::log_info_text(py::str("Complete!!!"));
}

}  // namespace

PYBIND11_MODULE(learner, m) {
    m.doc() = docs::kModule;
    // Libraries and modules loaded with this module.
    zh::bind_own_module(m);
    zh::ImportCache &i = zh::imports();
    for (zh::ImportCacheItem *module : std::initializer_list<zh::ImportCacheItem *>{
             &i.numpy, &i.pandas, &i.datetime, &i.json, &i.logging, &i.time, &i.itertools,
             &i.typing, &i.copy, &i.batch_column, &i.batch_sallowmere, &i.batch_lorvane,
             &i.batch_mirrowen, &i.batch_brenhold, &i.batch_entity, &i.batch_rostabel,
             &i.batch_constants, &i.batch_constraint_utils})
        (*module)();
    zh::make_logger(m);

    // Each shared default list is created once, here, and used by every call
    // that omits the argument.
    {
        zh::ClassBuilder c(m, kLearner, py::tuple(), docs::kLearner);
        c.def("__init__", &learner_init, py::arg("self"), py::arg("training_data"),
              py::arg("feature_columns"), py::arg("categorical_columns"), py::arg("callback"));
        c.def(zh::mangled(kLearner, "__compute_summary_df"), &compute_summary_df,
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
            py::arg("user_overrides") = py::list(), docs::kStepwise);
        c.def(
            "learn_constraints_v2",
            [](py::object self, py::object e2c, py::object cut, py::object mdc, py::object mrm,
               py::object tdt, py::object uo) {
                return run_pipeline(self, {e2c, cut, mdc, mrm, tdt, uo}, true);
            },
            py::arg("self"), py::arg("enable_two_col_learner"),
            py::arg("categorical_unique_threshold"), py::arg("max_distinct_categories"),
            py::arg("max_ranges_modifier"), py::arg("tail_discard_threshold"),
            py::arg("user_overrides") = py::list(), docs::kOnePass);
        py::object base = c.finish();
        py::tuple bases = py::make_tuple(base);

        zh::ClassBuilder cs(m, kColStats, bases, docs::kColStats);
        cs.def("__init__", &col_stats_init, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("summary_df"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        cs.def(
            "compute_stats",
            [](py::object self, py::object total_rows, py::object cut, py::object mdc, py::object mrm,
               py::object tdt) { compute_stats(self, total_rows, cut, mdc, mrm, tdt, py::none(), py::none()); },
            py::arg("self"), py::arg("total_rows"), py::arg("categorical_unique_threshold"),
            py::arg("max_distinct_categories"), py::arg("max_ranges_modifier"),
            py::arg("tail_discard_threshold"), docs::kColStatsCompute);
        cs.def(zh::mangled(kColStats, "__validate_params"), &validate_params,
               py::arg("self"), py::arg("categorical_unique_threshold"),
               py::arg("max_distinct_categories"));
        zh::keep_own(kColStats, cs.finish());

        zh::ClassBuilder sc(m, kSingleCol, bases, docs::kSingleCol);
        sc.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        sc.def("learn_constraints", &single_learn, py::arg("self"),
               py::arg("user_overrides") = py::list(), docs::kSingleColLearn);
        sc.def("_learn_constraints_helper", &single_helper, py::arg("self"), py::arg("column"),
               py::arg("constraint"), py::arg("is_learn_constraint"));
        zh::keep_own(kSingleCol, sc.finish());

        zh::ClassBuilder tc(m, kTwoCol, bases, docs::kTwoCol);
        tc.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        tc.def("learn_constraints", &two_learn, py::arg("self"), py::arg("total_rows"),
               py::arg("max_distinct_categories"), py::arg("user_overrides") = py::list(), docs::kTwoColLearn);
        tc.def("_learn_constraints_helper", &two_helper, py::arg("self"), py::arg("src_col"),
               py::arg("tgt_col"), py::arg("constraint"), py::arg("total_rows") = py::none(),
               py::arg("is_learn_constraint") = false);
        zh::keep_own(kTwoCol, tc.finish());

        zh::ClassBuilder op(m, kOnePass, bases, docs::kOnePassStep);
        op.def("__init__", &store_learner_fields, py::arg("self"), py::arg("ctrset"),
               py::arg("training_data"), py::arg("feature_columns"),
               py::arg("categorical_columns"), py::arg("callback"));
        op.def("learn_constraints", &one_pass_learn, py::arg("self"), py::arg("bucket_columns"),
               py::arg("buckets"), py::arg("enable_two_col_learner"),
               py::arg("max_distinct_categories"), py::arg("user_overrides") = py::list(),
               docs::kOnePassLearn);
        op.def(zh::mangled(kOnePass, "__add_constraints_to_set"), &add_constraints_to_set,
               py::arg("self"), py::arg("constraints"));
        zh::keep_own(kOnePass, op.finish());
    }
}
