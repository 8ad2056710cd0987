// The learner's frame statistics: the summary of the numerical columns, the
// row count, the distinct counts and the value counts counted ahead (see
// learner_statistics.hpp).
#include "learner_statistics.hpp"

#include "checks/constraint_kinds.hpp"
#include "spark/columns.hpp"
#include "python/import_cache.hpp"
#include "python/logger.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/side_by_side.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace learner {

bool missing_member(const py::error_already_set &e) {
    if (e.matches(PyExc_AttributeError)) return true;
    return e.matches(zh::imports().py4j_protocol.Py4JError()) &&
           !e.matches(zh::imports().py4j_protocol.Py4JJavaError());
}

// The statistic labels of the summary: the fixed ones, then the tails.
py::list summary_labels(const py::object &threshold) {
    py::handle get_tail_thresholds = zh::imports().batch_constraint_utils.get_tail_thresholds();
    py::list labels;
    for (const char *s : {"count", "mean", "stddev", "min", "25%", "50%", "75%", "max"}) labels.append(s);
    for (py::handle label : get_tail_thresholds(threshold)) labels.append(label);
    return labels;
}


namespace {

constexpr const char *kValueAlias = "__zh_value__";

}  // namespace

// The summary frame from the statistics table (labels by numerical columns,
// the values as Spark's summary gives them): values as floats, then the
// derived histogram rows.
py::object derived_summary(py::object table, const py::object &numerical) {
    py::handle np_power = zh::imports().numpy.power();
    py::handle np_round = zh::imports().numpy.round();
    py::handle dumps = zh::imports().json.dumps();
    table.attr("columns") = zh::imports().pandas.Index()(numerical);
    py::object df = table.attr("astype")(py::type::of(py::float_()));

    py::object loc = df.attr("loc");
    auto row = [&](const char *label) { return py::object(loc[py::str(label)]); };
    loc[py::str("width")] = row("max") - row("min");
    loc[py::str("iqr")] = row("75%") - row("25%");
    loc[py::str("bin_width")] =
        py::int_(2) * row("iqr") / np_power(row("count"), py::float_(1.0 / 3.0)) / py::int_(3);
    loc[py::str("bins")] = row("width") / row("bin_width");
    loc[py::str("expected")] = np_round(row("count") / (py::int_(10) * row("bins")));

    zh::log_info_text(dumps(df.attr("to_dict")(py::arg("orient") = "split")));
    return df;
}
namespace {


// The name that stands for the caller's frame in the text of a query built
// over it (never looked up: replaced by the frame's own plan).
constexpr const char *kFrameRelation = "__zh_frame__";

// The query of `text` (one aggregation over kFrameRelation) run over `data`:
// the session's parser reads the text, and the relation it names becomes the
// frame's own plan, so that Spark finds the frame's cache in it as in any
// query of the frame. No view of the frame is registered: dropping such a
// view afterwards drops the cache of every frame equal to it, the caller's.
// None when this Spark does not offer the parser or the plan classes to the
// gateway (the caller then queries otherwise).
py::object query_over_frame(const py::object &data, const std::string &text) {
    py::object session = data.attr("sparkSession");
    py::object jsession = session.attr("_jsparkSession");
    py::object jvm = session.attr("sparkContext").attr("_jvm");
    py::handle java_class = zh::imports().py4j_java_gateway.JavaClass();
    py::object spark_package = jvm.attr("org").attr("apache").attr("spark");
    py::object to_seq = spark_package.attr("api").attr("python").attr("PythonUtils");
    py::object dataset = spark_package.attr("sql").attr("Dataset");
    auto fall_back = [](const py::handle &why) {
        zh::log_info_text(learner::fmt("The value counts are queried column by column: this Spark does not let "
                                       "the learner build their one query over the frame ({}).",
                                       why));
        return py::none();
    };
    // A class the gateway does not know is a package of that name, which
    // cannot be called.
    if (!zh::is_instance(to_seq, java_class) || !zh::is_instance(dataset, java_class))
        return fall_back(py::str("PythonUtils or Dataset is not offered to the gateway"));
    try {
        py::object plan = jsession.attr("sessionState")().attr("sqlParser")().attr("parsePlan")(text);
        py::object children = plan.attr("children")();
        if (zh::int64_of(children.attr("size")(), "children().size()") != 1) return py::none();
        py::object relation = children.attr("apply")(0);
        if (zh::str_of(relation.attr("getClass")().attr("getSimpleName")()) != "UnresolvedRelation")
            return py::none();
        py::list frame_plan;
        frame_plan.append(data.attr("_jdf").attr("logicalPlan")());
        py::object over_frame = plan.attr("withNewChildren")(to_seq.attr("toSeq")(frame_plan));
        py::object jdf = dataset.attr("ofRows")(jsession, over_frame);
        return zh::imports().spark_sql.DataFrame()(jdf, session);
    } catch (py::error_already_set &e) {
        // Only a member this Spark does not offer is expected; an exception
        // of the JVM's is a failure of the query.
        if (!missing_member(e)) throw;
        return fall_back(e.value());
    }
}

// The value counts of several categorical-like columns from one Spark job:
// one aggregation over grouping sets, a set per column, gives every column's
// (value, rows) pairs; each column's pairs then become, without the null
// value and in ascending value order, the very series its own grouped query
// gives (the same pandas conversion of the same Spark types). Columns of
// other types, and every column when Spark converts to pandas through Arrow
// (or when the query cannot be built over the frame), are left to their own
// query (no entry in the result).
//
// In two steps: the query (no frame when nothing is counted in one job), then
// the series from its rows.
struct ValueCountQuery {
    py::object frame = py::none();  // the grouping-sets query, or None
    py::object session;
    py::list kept, fields;          // the counted columns and their schema fields
};

ValueCountQuery value_count_query(const py::object &training_data, const py::list &names) {
    ValueCountQuery vq;
    py::object session = training_data.attr("sparkSession");
    vq.session = session;
    py::object arrow = session.attr("conf").attr("get")(
        "spark.sql.execution.arrow.pyspark.enabled", "false");
    if (py::str(arrow).cast<std::string>() == "true") return vq;

    py::object schema = training_data.attr("schema");
    py::list &kept = vq.kept, &fields = vq.fields;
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
    if (n < 2) return vq;

    std::string select, sets;
    for (size_t i = 0; i < n; ++i) {
        std::string q = zh::quoted_column_name(kept[i]);
        select += "grouping(" + q + ") AS g" + std::to_string(i) + ", " + q + " AS v" + std::to_string(i) + ", ";
        sets += (i ? ", (" : "(") + q + ")";
    }
    vq.frame = query_over_frame(training_data, "SELECT " + select + "count(1) AS n FROM " + kFrameRelation +
                                                   " GROUP BY GROUPING SETS (" + sets + ")");
    return vq;
}

// What toPandas makes of a grouped count query's rows, from the (value, rows)
// pairs of column `name` (no null, no NaN): the series of the rows per value,
// in ascending value order.
py::object count_series(const py::list &pairs, const py::object &name, const py::object &field,
                        const py::object &timezone) {
    py::handle frame_cls = zh::imports().pandas.DataFrame();
    py::handle concat = zh::imports().pandas.concat();
    py::handle index_cls = zh::imports().pandas.Index();
    py::handle series_cls = zh::imports().pandas.Series();
    py::handle range_fn = zh::imports().builtins.range();
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::handle item_getter = zh::imports().operator_.itemgetter();
    py::handle converter = zh::imports().spark_pandas_types._create_converter_to_pandas();
    py::object long_type = zh::imports().spark_types.LongType()();
    py::list labels;
    labels.append(py::str(kValueAlias));
    labels.append(py::str(zh::kSparkCountAlias));
    py::list ordered = sorted_fn(pairs, py::arg("key") = item_getter(0));
    py::object frame = ordered.size() > 0
                           ? frame_cls.attr("from_records")(ordered, py::arg("index") = range_fn(ordered.size()),
                                                            py::arg("columns") = labels)
                           : frame_cls(py::arg("columns") = labels);
    py::list converted;
    converted.append(converter(field.attr("dataType"), field.attr("nullable"),
                               py::arg("timezone") = timezone, py::arg("struct_in_pandas") = "row",
                               py::arg("error_on_duplicated_field_names") = false,
                               py::arg("timestamp_utc_localized") = false)(frame[py::str(kValueAlias)]));
    converted.append(converter(long_type, false, py::arg("timezone") = timezone,
                               py::arg("struct_in_pandas") = "row",
                               py::arg("error_on_duplicated_field_names") = false,
                               py::arg("timestamp_utc_localized") = false)(frame[py::str(zh::kSparkCountAlias)]));
    frame = concat(converted, py::arg("axis") = "columns");
    py::object index = index_cls(frame[py::str(kValueAlias)], py::arg("name") = name);
    return series_cls(frame[py::str(zh::kSparkCountAlias)].attr("to_numpy")(), py::arg("index") = index,
                      py::arg("name") = "frequency");
}

py::object session_timezone(const py::object &session) {
    return session.attr("conf").attr("get")("spark.sql.session.timeZone", py::none());
}

py::dict value_counts_from_rows(const ValueCountQuery &q, const py::list &rows) {
    size_t n = q.kept.size();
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
    py::dict out;
    py::object timezone = session_timezone(q.session);
    for (size_t i = 0; i < n; ++i) out[q.kept[i]] = count_series(pairs[i], q.kept[i], q.fields[i], timezone);
    return out;
}

// The queries of the frame statistics, independent of each other, each
// given as its select list: every job builds its own query on the thread it
// runs on, so that Spark analyses them side by side too:
//   tiles    the percentiles of the numerical columns, a query per group of
//            kTileColumns of them (several smaller aggregations side by side
//            finish sooner than one over every column);
//   moments  the row count, then count, mean, stddev, min and max of each
//            numerical column;
//   sketches the column sketches of the features of the types they read
//            (None without any): per column the registers of Spark's
//            approximate distinct count, from which its own estimator gives
//            the count, and the rows of every value up to `count_limit`
//            distinct values; an Arrow partition map, one binary sketch per
//            partition;
//   distinct the approximate distinct count of the other features (None
//            without any).
// The summary's statistics are the aggregates Spark's summary computes (one
// percentile_approx per column, its items as the percentile labels), written
// as text as the summary writes them, so the values are the summary's own.
// `cells` tells, for every numerical column and label in turn, where its
// value is: in tiles[k] (k) or in `moments` (-1), at which position.
struct StatisticsQueries {
    py::list labels;
    // The select lists of the aggregations (no distinct query when empty),
    // and of the sketched columns (none when empty) with the sketches' map.
    std::vector<std::string> tiles;
    std::string moments, distinct, sketched_select;
    py::object sketches = py::none();
    std::vector<std::pair<int, size_t>> cells;
    py::list sketched, sketch_types, others;  // features sketched, their types; the other features
    uint64_t count_limit = 0;
};

// The percentiles of the labels, as the summary reads them; nothing when a
// label would be refused by the summary (its own query then fails on it).
std::optional<py::list> percentages_of(const py::list &labels) {
    py::list percentages;
    for (py::handle label : labels) {
        std::string text = zh::str_of(label);
        if (text.empty() || text.back() != '%') continue;
        char *end = nullptr;
        std::string number = text.substr(0, text.size() - 1);
        double p = std::strtod(number.c_str(), &end);
        if (number.empty() || *end || !(p >= 0 && p <= 100)) return std::nullopt;
        percentages.append(py::float_(p / 100.0));
    }
    return percentages;
}

// How many distinct values of a column the sketches count: enough for every
// column the typing may count ahead (a categorical one of up to
// max_distinct_categories values, a discrete one of up to 5 x log2(rows)),
// with room for the approximate count's error, and bounded so that a
// partition's counts stay small; none when the limit is no number, or when
// Spark converts to pandas through Arrow (the counts are then left to each
// column's own query, as the grouped query's are).
constexpr double kMaxCounted = 1 << 15;

uint64_t count_limit_of(const py::object &max_distinct_categories, const py::object &session) {
    py::object arrow = session.attr("conf").attr("get")("spark.sql.execution.arrow.pyspark.enabled", "false");
    if (zh::str_of(arrow) == "true") return 0;
    PyObject *m = max_distinct_categories.ptr();
    if (PyBool_Check(m) || !(PyLong_Check(m) || PyFloat_Check(m))) return 0;
    double limit = PyFloat_Check(m) ? PyFloat_AS_DOUBLE(m) : PyLong_AsDouble(m);
    if (limit == -1.0 && PyErr_Occurred()) {
        zh::clear_expected(PyExc_OverflowError);
        return static_cast<uint64_t>(kMaxCounted);
    }
    if (!(limit > 0)) return 0;
    return static_cast<uint64_t>(std::min(kMaxCounted, 2 * std::max(320.0, std::ceil(limit)) + 64));
}

// The Spark types the column sketches read (typeName()).
bool sketchable(const std::string &type) {
    for (const char *name : {"byte", "short", "integer", "long", "float", "double", "boolean", "string"})
        if (type == name) return true;
    return false;
}

// A query over `data` from the text of its select list, written as the
// expressions of the column functions would build it: the expressions reach
// Spark as the fields of one struct, in one call, and come back as the
// query's columns (handed over one by one they take a gateway call or more
// each). The frame itself is selected from, never a view of it.
constexpr const char *kRowAlias = "__zh_row__";

py::object select_query(const py::object &data, const std::string &select) {
    py::object row = zh::imports().spark_functions.expr()("struct(" + select + ")").attr("alias")(kRowAlias);
    return data.attr("select")(row).attr("select")(std::string(kRowAlias) + ".*");
}

constexpr size_t kTileColumns = 4;

// The most statistics jobs that run side by side. Their gain is in
// overlapping each job's start, merge and hand-over on the driver; Spark's
// default (FIFO) scheduler gives the cores to the earliest job's tasks
// anyway, so further jobs would only wait in Spark instead of the pool, each
// holding a driver thread and a gateway connection of its own (a frame of
// 1,000 numeric columns makes 250 percentile groups).
constexpr size_t kSideBySideJobs = 8;

// The approximate distinct count of each of `columns` (Spark's own
// aggregate), as "d0", "d1", ... of one select list.
std::string distinct_count_select(const py::list &columns) {
    std::string select;
    size_t i = 0;
    for (py::handle name : columns)
        select += (select.empty() ? "" : ", ") + ("approx_count_distinct(" + zh::quoted_column_name(name) + ") AS d" + std::to_string(i++));
    return select;
}

// The action that builds the query of `select` over `data` (mapped through
// the column sketches when `sketches` is given) and collects its rows, for a
// job of its own.
py::object collecting(const py::object &data, const std::string &select, const py::object &sketches = py::none()) {
    return py::cpp_function([data, select, sketches]() {
        py::object query = select_query(data, select);
        if (!sketches.is_none()) query = query.attr("mapInArrow")(sketches, "part long, sketch binary");
        return query.attr("collect")();
    });
}

std::optional<StatisticsQueries> statistics_queries(const py::object &self, const py::object &threshold,
                                                    const py::object &max_distinct_categories) {
    // Spark first: without it, its missing import is the error.
    py::handle numeric_type = zh::imports().spark_types.NumericType();
    py::handle string_type = zh::imports().spark_types.StringType();
    py::object data = self.attr("training_data");
    py::object numerical = self.attr("numerical_columns");
    py::object schema = data.attr("schema");

    StatisticsQueries q;
    std::string percentages;  // "array(0.25D, ...)", the summary's doubles
    if (py::len(numerical) > 0) {
        q.labels = summary_labels(threshold);
        std::optional<py::list> read = percentages_of(q.labels);
        if (!read) return std::nullopt;
        for (py::handle p : *read) percentages += (percentages.empty() ? "" : ", ") + zh::repr_of(p) + "D";
        percentages = "array(" + percentages + ")";
    }
    std::vector<std::string> tiles;
    std::vector<size_t> n_tiles;
    std::string moments = "count(1) AS n";
    size_t n_moments = 1, i = 0;
    for (py::handle name : numerical) {
        // A numerical column of a type that the summary leaves out (booleans,
        // dates) keeps the summary's own query and its failure.
        py::object type = schema[name].attr("dataType");
        bool text = zh::is_instance(type, string_type);
        if (!text && !zh::is_instance(type, numeric_type)) return std::nullopt;
        std::string column = zh::quoted_column_name(name);
        std::string casted = text ? "cast(" + column + " as double)" : column;
        size_t k = 0, tile = 0, group = i / kTileColumns;
        if (group == tiles.size()) tiles.emplace_back(), n_tiles.push_back(0);
        for (py::handle label : q.labels) {
            std::string stat = zh::str_of(label), value;
            bool is_tile = false;
            if (stat == "count") value = "count(" + column + ")";
            else if (stat == "mean") value = "avg(" + casted + ")";
            else if (stat == "stddev") value = "stddev(" + casted + ")";
            else if (stat == "min") value = "min(" + column + ")";
            else if (stat == "max") value = "max(" + column + ")";
            else value = "percentile_approx(" + casted + ", " + percentages + ", 10000)[" + std::to_string(tile++) + "]",
                 is_tile = true;
            std::string &into = is_tile ? tiles[group] : moments;
            size_t &count = is_tile ? n_tiles[group] : n_moments;
            q.cells.emplace_back(is_tile ? static_cast<int>(group) : -1, count++);
            into += (into.empty() ? "" : ", ") + ("cast(" + value + " as string) AS s" + std::to_string(i) + "_" +
                                                   std::to_string(k++));
        }
        ++i;
    }
    for (size_t g = 0; g < tiles.size(); ++g)
        if (n_tiles[g] > 0) q.tiles.push_back(tiles[g]);
    if (q.tiles.size() != tiles.size() && !q.tiles.empty()) zh::raise(PyExc_RuntimeError, "percentile groups out of step");
    q.moments = moments;

    for (py::handle name : self.attr("feature_columns")) {
        py::str type = schema[name].attr("dataType").attr("typeName")();
        if (sketchable(zh::str_of(type))) {
            q.sketched.append(name);
            q.sketch_types.append(type);
            // Under private names: the Arrow map looks its columns up by name.
            q.sketched_select += (q.sketched_select.empty() ? "" : ", ") + zh::quoted_column_name(name) + " AS k" +
                                 std::to_string(q.sketched.size());
        } else {
            q.others.append(name);
        }
    }
    if (q.sketched.size() > 0) {
        q.count_limit = count_limit_of(max_distinct_categories, data.attr("sparkSession"));
        q.sketches = zh::imports().batch_brenhold.ColumnSketches()(q.sketch_types, py::int_(q.count_limit));
    }
    if (q.others.size() > 0) q.distinct = distinct_count_select(q.others);
    return q;
}

// The one row of an aggregation's collected result.
py::object only_row(const py::object &rows, const char *what) {
    py::list list = rows;
    if (list.size() != 1) zh::raise(PyExc_RuntimeError, std::string(what) + " did not give one row");
    return list[0];
}

// The summary frame from the collected rows of `tiles` and `moments`.
py::object summary_from_rows(const StatisticsQueries &q, const py::object &numerical,
                             const std::vector<py::object> &tiles_rows, const py::object &moments_row) {
    py::dict table;
    size_t columns = py::len(numerical), cell = 0;
    for (size_t c = 0; c < columns; ++c) {
        py::list values;
        for (size_t k = 0; k < q.labels.size(); ++k, ++cell) {
            auto [source, at] = q.cells.at(cell);
            // Position 0 of the moments is the row count.
            values.append(source >= 0 ? tiles_rows.at(static_cast<size_t>(source))[py::int_(at)]
                                      : moments_row[py::int_(at)]);
        }
        table[py::int_(c)] = values;
    }
    py::object frame = zh::imports().pandas.DataFrame()(
        table, py::arg("index") = zh::imports().pandas.Index()(q.labels, py::arg("name") = "summary"),
        py::arg("dtype") = "object");
    return derived_summary(frame, numerical);
}

// The approximate distinct counts of columns from their sketches' registers
// (512 bytes each, None for a column whose sketch could not be read), given
// by Spark's own estimator, the one its approx_count_distinct ends with: the
// registers go to the JVM packed as that aggregate keeps them (ten 6-bit
// registers to a 64-bit word, in the fields of one row). A column without
// registers gets None; every column does when the estimator cannot be
// reached (a Spark without it).
std::vector<py::object> estimates_of(const py::object &session, const std::vector<py::object> &registers) {
    std::vector<py::object> out(registers.size(), py::none());
    py::object jvm = session.attr("sparkContext").attr("_jvm");
    py::handle java_class = zh::imports().py4j_java_gateway.JavaClass();
    py::object helper_cls = jvm.attr("org").attr("apache").attr("spark").attr("sql").attr("catalyst")
                                .attr("util").attr("HyperLogLogPlusPlusHelper");
    py::object row_cls = jvm.attr("org").attr("apache").attr("spark").attr("sql").attr("catalyst")
                             .attr("expressions").attr("UnsafeRow");
    if (!zh::is_instance(helper_cls, java_class) || !zh::is_instance(row_cls, java_class)) {
        zh::log_info_text(py::str("The approximate distinct counts are queried from Spark: its estimator is not "
                                  "offered to the gateway, so the column sketches' registers cannot be read."));
        return out;
    }
    py::object helper = helper_cls(0.05);
    constexpr size_t kRegisters = 512, kPerWord = 10, kBits = 6;
    size_t words = kRegisters / kPerWord + 1;
    if (zh::int64_of(helper.attr("numWords")(), "numWords()") != static_cast<int64_t>(words)) return out;
    size_t fields = words * registers.size();
    size_t bitset = (fields + 63) / 64 * 8;
    std::string bytes(bitset + 8 * fields, '\0');
    for (size_t c = 0; c < registers.size(); ++c) {
        if (registers[c].is_none()) continue;
        if (!PyBytes_Check(registers[c].ptr())) zh::raise(PyExc_TypeError, "column sketch registers must be bytes");
        std::string_view regs(PyBytes_AS_STRING(registers[c].ptr()), static_cast<size_t>(PyBytes_GET_SIZE(registers[c].ptr())));
        if (regs.size() != kRegisters) zh::raise(PyExc_ValueError, "column sketch registers of another precision");
        for (size_t w = 0; w < words; ++w) {
            uint64_t word = 0;
            for (size_t k = 0; k < kPerWord && w * kPerWord + k < kRegisters; ++k)
                word |= static_cast<uint64_t>(static_cast<uint8_t>(regs[w * kPerWord + k])) << (kBits * k);
            size_t at = bitset + 8 * (c * words + w);
            for (int b = 0; b < 8; ++b) bytes[at + b] = static_cast<char>((word >> (8 * b)) & 0xff);
        }
    }
    py::object row = row_cls(py::int_(fields));
    row.attr("pointTo")(zh::steal(PyByteArray_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))),
                        py::int_(bytes.size()));
    for (size_t c = 0; c < registers.size(); ++c)
        if (!registers[c].is_none()) out[c] = helper.attr("query")(row, py::int_(c * words));
    return out;
}

// The approximate distinct counts of `columns` from Spark's own aggregate, in
// one query.
std::vector<py::object> counted_by_spark(const py::object &data, const py::list &columns) {
    std::vector<py::object> out;
    if (columns.size() == 0) return out;
    py::object row = only_row(select_query(data, distinct_count_select(columns)).attr("collect")(),
                              "the distinct-count query");
    for (size_t i = 0; i < columns.size(); ++i) out.push_back(row[py::int_(i)]);
    return out;
}

// What the sketches tell: the distinct counts of the sketched columns (from
// Spark's aggregate where a sketch could not be read or the estimator is out
// of reach) and the value counts they hold, as (value, rows) pairs per column
// (None where not every value was counted).
struct SketchTotals {
    std::vector<py::object> distinct, pairs;
};

SketchTotals sketch_totals(const StatisticsQueries &q, const py::object &data, const py::object &rows) {
    py::list payloads;
    for (py::handle row : py::list(rows)) payloads.append(row[py::int_(1)]);
    py::list totals = zh::imports().batch_brenhold.add_up_sketches()(payloads, q.sketch_types, py::int_(q.count_limit));
    if (totals.size() != q.sketched.size()) zh::raise(PyExc_RuntimeError, "the column sketches do not match the columns");
    SketchTotals out;
    std::vector<py::object> registers;
    for (py::handle total : totals) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(total);
        registers.push_back(pair[0]);
        out.pairs.push_back(pair[1]);
    }
    out.distinct = estimates_of(data.attr("sparkSession"), registers);
    py::list missing;
    for (size_t c = 0; c < out.distinct.size(); ++c)
        if (out.distinct[c].is_none()) missing.append(q.sketched[c]);
    std::vector<py::object> counted = counted_by_spark(data, missing);
    for (size_t c = 0, m = 0; c < out.distinct.size(); ++c)
        if (out.distinct[c].is_none()) out.distinct[c] = counted.at(m++);
    return out;
}

}  // namespace

py::int_ discrete_limit(const py::object &total_rows) {
    double rows = total_rows.cast<double>();
    return py::int_(5 * static_cast<long long>(std::nearbyint(std::log2(rows))));
}

py::list columns_counted_ahead(const py::object &features, const py::object &categorical_columns,
                               const py::object &distinct_counts, const py::object &total_rows,
                               const py::object &threshold, const py::object &max_distinct_categories) {
    py::list counted;
    try {
        py::int_ zero(0), one(1);
        bool valid = threshold > zero && threshold < one && max_distinct_categories > zero;
        py::int_ limit = discrete_limit(total_rows);
        for (py::handle name : features) {
            py::object raw_count = distinct_counts[name];
            if (!valid) break;
            if (!zh::contains(categorical_columns, name) && !(raw_count <= limit)) continue;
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
    return counted;
}

py::dict value_counts_in_one_job(const py::object &training_data, const py::list &names) {
    ValueCountQuery q = value_count_query(training_data, names);
    if (q.frame.is_none()) return py::dict();
    return value_counts_from_rows(q, q.frame.attr("collect")());
}

std::optional<FrameStatistics> frame_statistics(const py::object &self, const py::object &tail_discard_threshold,
                                                const py::object &categorical_unique_threshold,
                                                const py::object &max_distinct_categories) {
    std::optional<StatisticsQueries> q = statistics_queries(self, tail_discard_threshold, max_distinct_categories);
    if (!q) return std::nullopt;
    py::object data = self.attr("training_data");
    py::object numerical = self.attr("numerical_columns");
    py::object features = self.attr("feature_columns");

    // The percentiles take longest: the first of them start first, then the
    // moments and the counts (whose results the value counts wait for), then
    // the other percentile groups as threads come free.
    zh::SideBySide jobs(std::min(q->tiles.size() + 4, kSideBySideJobs));
    std::optional<size_t> sketches, distinct;
    std::vector<size_t> tiles;
    const size_t first_tiles = std::min(q->tiles.size(), kSideBySideJobs - 3);
    for (size_t t = 0; t < first_tiles; ++t) tiles.push_back(jobs.start(collecting(data, q->tiles[t])));
    if (!q->sketches.is_none()) sketches = jobs.start(collecting(data, q->sketched_select, q->sketches));
    size_t moments = jobs.start(collecting(data, q->moments));
    if (!q->distinct.empty()) distinct = jobs.start(collecting(data, q->distinct));
    for (size_t t = first_tiles; t < q->tiles.size(); ++t) tiles.push_back(jobs.start(collecting(data, q->tiles[t])));

    FrameStatistics out;
    py::object moments_row = only_row(jobs.result(moments), "the moments query");
    out.total_rows = moments_row[py::int_(0)];
    py::dict counts, pairs;
    if (distinct) {
        py::object row = only_row(jobs.result(*distinct), "the distinct-count query");
        size_t at = 0;
        for (py::handle name : q->others) counts[name] = row[py::int_(at++)];
    }
    if (sketches) {
        SketchTotals totals = sketch_totals(*q, data, jobs.result(*sketches));
        for (size_t c = 0; c < totals.distinct.size(); ++c) {
            counts[q->sketched[c]] = totals.distinct[c];
            if (!totals.pairs[c].is_none()) pairs[q->sketched[c]] = totals.pairs[c];
        }
    }
    py::dict ordered;
    for (py::handle name : features) ordered[name] = counts[name];
    out.distinct_counts = ordered;

    // The value counts of the columns counted ahead: from the sketches, the
    // columns whose every value they counted; the others in one Spark job,
    // while the percentiles finish. A frame without rows is refused by the
    // caller: nothing is counted.
    py::dict value_counts;
    std::optional<ValueCountQuery> counting;
    std::optional<size_t> counted_rows;
    if (zh::truthy(out.total_rows)) {
        py::list counted = columns_counted_ahead(features, self.attr("categorical_columns"), ordered,
                                                 out.total_rows, categorical_unique_threshold,
                                                 max_distinct_categories);
        py::list rest;
        py::object schema = data.attr("schema");
        py::object timezone = session_timezone(data.attr("sparkSession"));
        for (py::handle name : counted) {
            if (pairs.contains(name)) value_counts[name] = count_series(pairs[name], py::reinterpret_borrow<py::object>(name), schema[name], timezone);
            else rest.append(name);
        }
        if (rest.size() > 0) {
            counting = value_count_query(data, rest);
            if (!counting->frame.is_none()) counted_rows = jobs.start(counting->frame.attr("collect"));
        }
    }

    if (py::len(numerical) > 0) {
        std::vector<py::object> tiles_rows;
        for (size_t job : tiles) tiles_rows.push_back(only_row(jobs.result(job), "the percentile query"));
        out.summary_df = summary_from_rows(*q, numerical, tiles_rows, moments_row);
    } else {
        out.summary_df = zh::imports().pandas.DataFrame()();
    }
    if (counted_rows)
        for (auto item : value_counts_from_rows(*counting, jobs.result(*counted_rows))) value_counts[item.first] = item.second;
    out.value_counts = value_counts;
    return out;
}

}  // namespace learner
