// DataColumn: what batch drift learning knows about one training column (type,
// counts, category frequencies, numeric statistics, histogram boundaries, skip
// decision) and its column JSON.
//
// The per-column work is small: a categorical column costs one grouped count
// on Spark, a numeric-continuous one only reads its precomputed summary and
// lays out at most `max_bins_for_range_constraint` boundaries.
#include "column_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "spark/columns.hpp"
#include "spark/type_advice.hpp"
#include "python/arguments.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/logger.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

#include <cmath>
#include <string>

namespace py = pybind11;

namespace {

constexpr const char *kClass = "DataColumn";

py::handle categorical() { return zh::imports().batch_constants.ColumnType.CATEGORICAL(); }
py::handle numeric_discrete() {
    return zh::imports().batch_constants.ColumnType.NUMERIC_DISCRETE();
}
py::handle numeric_continuous() {
    return zh::imports().batch_constants.ColumnType.NUMERIC_CONTINUOUS();
}

py::object primitive(const py::handle &value) {
    py::handle get_primitive_value = zh::imports().batch_constraint_utils.get_primitive_value();
    return get_primitive_value(value);
}

py::object tail_labels(const py::object &tail_discard_threshold) {
    py::handle get_tail_thresholds = zh::imports().batch_constraint_utils.get_tail_thresholds();
    return get_tail_thresholds(tail_discard_threshold);
}

using zh::truthy;

bool equals(const py::handle &a, const py::handle &b) { return zh::rich_compare(a, b, Py_EQ); }
bool greater(const py::handle &a, const py::handle &b) { return zh::rich_compare(a, b, Py_GT); }
bool less(const py::handle &a, const py::handle &b) { return zh::rich_compare(a, b, Py_LT); }

// A floating-point parameter, converted on entry; values without a float
// conversion (texts included) are a TypeError.
py::float_ float_arg(const py::handle &value) {
    return py::float_(zh::number_arg(value, "tail_discard_threshold"));
}

// A statistic of the summary as a double; one without a float form is a
// TypeError naming it.
double stat_number(const py::handle &value, const char *label) {
    double d = PyFloat_AsDouble(value.ptr());
    if (zh::conversion_failed(d)) {
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        zh::raise(PyExc_TypeError, std::string("the summary statistic '") + label +
                                       "' must be a number, not " + Py_TYPE(value.ptr())->tp_name);
    }
    return d;
}

// Whether a statistic is a finite number (False for NaN, infinities and
// values without a float conversion).
bool finite(const py::handle &value) {
    double d = PyFloat_AsDouble(value.ptr());
    if (zh::conversion_failed(d)) {
        // No float form (a text, None): not a usable statistic.
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        return false;
    }
    return std::isfinite(d);
}

py::object ceil_int(const py::handle &value) {
    py::handle ceil = zh::imports().math.ceil();
    return ceil(value);
}

py::object floor_int(const py::handle &value) {
    py::handle floor = zh::imports().math.floor();
    return floor(value);
}

// Reads statistics from a column summary.  A pandas Series with unique labels
// (what the learner hands over) is read once into a dict, so each label costs
// a hash lookup instead of a Series lookup; other mappings are indexed as they
// are.  A missing label is a KeyError in both cases.
class Summary {
public:
    explicit Summary(py::object summary) : summary_(std::move(summary)) {
        py::handle series = zh::imports().pandas.Series();
        if (Py_IS_TYPE(summary_.ptr(), (PyTypeObject *)series.ptr())) {
            py::object index = summary_.attr("index");
            if (truthy(index.attr("is_unique"))) {
                py::list labels = index.attr("tolist")();
                py::list values = summary_.attr("tolist")();
                py::dict d;
                for (size_t i = 0; i < labels.size(); ++i) d[labels[i]] = values[i];
                summary_ = std::move(d);
            }
        }
    }
    py::object operator()(const py::handle &label) const { return summary_[label]; }

private:
    py::object summary_;
};

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void init(py::object self, py::object name, py::object dtype) {
    zh::require_str(name, "name");
    self.attr("name") = name;
    self.attr("dtype") = dtype;
    self.attr("sparse") = false;
    self.attr("skip_learning") = false;
    self.attr("summary") = py::none();
    self.attr("splits") = py::list();
    self.attr("is_integer") = false;
    self.attr("count") = 0;
    self.attr("approx_count_distinct") = 0;
    self.attr("is_tails_discarded") = false;
    self.attr("tail_thresholds") = py::none();
    self.attr("skip_learning_reason") = py::none();
}

// ---------------------------------------------------------------------------
// Numeric statistics and histogram of a numeric-continuous column
// ---------------------------------------------------------------------------

// A column whose histogram cannot be sized (a non-finite bucket count, which
// NaN or infinite values in the column produce) is skipped like a sparse one,
// so that learning goes on with the other columns.
void skip_unsizable(py::object &self, const py::object &name) {
    std::string reason;
    if (equals(self.attr("count"), py::int_(0)))
        reason = "No histogram: the column holds no non-null values.";
    else
        reason = "No histogram: the column's statistics are not finite numbers "
                 "(the column holds NaN or infinite values).";
    self.attr("skip_learning") = true;
    self.attr("skip_learning_reason") = py::str(reason);
    zh::log_info_text(self.attr("skip_learning_reason"));
    zh::log_info("Not able to compute bins for column {}. Skipped learning.", name);
}

// Integer column: whole-number boundaries from `minimum` in steps of
// `bin_width` until the first one at or above `maximum`.
py::list integer_splits(const py::object &minimum, const py::object &maximum,
                        const py::object &bin_width) {
    py::list splits;
    py::object end = maximum + bin_width;
    py::object value = floor_int(minimum);
    while (less(value, end)) {
        splits.append(value);
        value = value + bin_width;
    }
    return splits;
}

// Floating-point column: `bins` evenly spaced boundaries from `minimum` to
// `maximum`, bit for bit what numpy.linspace(minimum, maximum, bins) gives:
// numpy multiplies the sample index by the step (or, when the step underflows
// to zero, divides it by the interval count and multiplies by the span), adds
// the start in a separate pass and sets the last point to the stop itself.
py::list float_splits(const py::object &minimum, const py::object &maximum,
                      const py::object &bins) {
    int overflow = 0;
    long long num = zh::check_value(PyLong_AsLongLongAndOverflow(bins.ptr(), &overflow));
    if (overflow)
        zh::raise(PyExc_ValueError, "the histogram would need " + zh::str_of(bins) +
                                        " bins, more than can be made; lower max_bins_for_range_constraint");
    if (num < 0) {  // numpy's own error for a negative count
        py::handle linspace = zh::imports().numpy.linspace();
        return linspace(minimum, maximum, bins).attr("tolist")();
    }
    double start = stat_number(minimum, "min"), stop = stat_number(maximum, "max");
    double delta = stop - start;
    long long div = num - 1;
    py::list splits(num);
    for (long long i = 0; i < num; ++i) {
        // volatile keeps the product and the sum two separately rounded
        // operations, as in numpy (no fused multiply-add).
        volatile double y;
        if (div > 0) {
            double step = delta / static_cast<double>(div);
            if (step == 0)
                y = static_cast<double>(i) / static_cast<double>(div) * delta;
            else
                y = static_cast<double>(i) * step;
        } else {
            y = static_cast<double>(i) * delta;
        }
        double value = y + start;
        if (num > 1 && i == num - 1) value = stop;
        zh::set_slot(splits, static_cast<py::ssize_t>(i), zh::steal(PyFloat_FromDouble(value)));
    }
    return splits;
}

void set_numeric_stats(py::object self, py::object max_bins, py::object tail_arg) {
    py::float_ tail = float_arg(tail_arg);
    Summary stat(self.attr("summary"));
    py::object name = self.attr("name");

    // Steps 1-5: plain statistics, recorded even for columns skipped below.
    self.attr("count") = py::int_(stat(py::str("count")));
    self.attr("min") = stat(py::str("min"));
    self.attr("max") = stat(py::str("max"));
    self.attr("mean") = stat(py::str("mean"));
    self.attr("std") = stat(py::str("stddev"));
    py::object p25 = stat(py::str("25%")), p50 = stat(py::str("50%")), p75 = stat(py::str("75%"));
    py::list percentiles;
    percentiles.append(p25);
    percentiles.append(p50);
    percentiles.append(p75);
    self.attr("percentiles") = percentiles;
    bool sparse = equals(p25, p75);
    self.attr("sparse") = sparse;
    py::dict tails;
    for (const py::handle label : tail_labels(tail)) tails[label] = primitive(stat(label));
    self.attr("tail_thresholds") = tails;

    if (sparse) {
        self.attr("skip_learning") = true;
        self.attr("skip_learning_reason") = "Sparse data. 25th and 75th percentiles are same.";
        zh::log_info("{} is sparse. Skipping learning.", name);
        zh::log_info_text(self.attr("skip_learning_reason"));
        return;
    }
    if (truthy(self.attr("skip_learning"))) return;

    py::object minimum = stat(py::str("min"));
    py::object maximum = stat(py::str("max"));
    py::object raw_bins = stat(py::str("bins"));
    if (!finite(raw_bins)) return skip_unsizable(self, name);
    py::object bins = ceil_int(raw_bins);
    zh::log_info("For column {}: bins = {}, min = {}, max = {}", name, bins, minimum, maximum);

    bool tails_discarded = false;
    if (greater(bins, max_bins)) {
        zh::log_info("Discarding tails for column {} since {} bins > {} limit", name, bins, max_bins);
        py::object labels = tail_labels(tail);
        minimum = stat(labels[py::int_(0)]);
        maximum = stat(tail_labels(tail)[py::int_(1)]);
        // IEEE division: a zero width gives a non-finite quotient, handled below.
        py::float_ quotient((stat_number(maximum, "max") - stat_number(minimum, "min")) /
                            stat_number(stat(py::str("bin_width")), "bin_width"));
        if (!finite(quotient)) return skip_unsizable(self, name);
        bins = ceil_int(quotient);
        zh::log_info("For column {}: bins = {}, min = {}, max = {}", name, bins, minimum, maximum);
        if (greater(bins, max_bins)) {
            py::str reason = py::str(
                "Total bins[{}] are more than the specified limit[{}] even after discarding "
                "off tails. ").format(bins, zh::message_str(max_bins));
            self.attr("skip_learning") = true;
            self.attr("skip_learning_reason") =
                reason + py::str("Please consider changing the tail_discard_threshold parameter.");
            zh::log_info_text(self.attr("skip_learning_reason"));
            zh::log_info("Not able to reduce bins for column {}. Skipped learning.", name);
            return;
        }
        tails_discarded = true;
        self.attr("is_tails_discarded") = true;
    }

    bool is_integer = truthy(self.attr("is_integer"));
    py::list splits;
    if (is_integer) {
        py::object raw_width = stat(py::str("bin_width"));
        // A width that is not positive would never reach the maximum.
        if (!finite(raw_width) || !greater(raw_width, py::int_(0)))
            return skip_unsizable(self, name);
        py::object bin_width = ceil_int(raw_width);
        self.attr("bin_width") = bin_width;
        splits = integer_splits(minimum, maximum, bin_width);
    } else {
        splits = float_splits(minimum, maximum, bins);
        // Their spacing; IEEE division, so a single boundary gives inf, not an error.
        double lo = stat_number(minimum, "min"), hi = stat_number(maximum, "max");
        self.attr("bin_width") = py::float_((hi - lo) / (stat_number(bins, "bins") - 1.0));
    }

    // With discarded tails the outer buckets reach the true extremes.  An
    // integer column's last boundary may already lie above the maximum; the
    // last bucket then holds the maximum and nothing is appended.
    if (tails_discarded) {
        py::object true_min = self.attr("min"), true_max = self.attr("max");
        if (!equals(splits[0], true_min))
            splits.insert(0, is_integer ? floor_int(true_min) : primitive(true_min));
        if (less(splits[py::len(splits) - 1], true_max))
            splits.append(is_integer ? ceil_int(true_max) : primitive(true_max));
    }
    self.attr("splits") = splits;
}

// ---------------------------------------------------------------------------
// compute_stats
// ---------------------------------------------------------------------------

// A column counted per value must be of a type Spark groups into keys the
// count can hold (no map, array or binary): refused before any job, naming
// the column and what to list instead.
void require_countable(const py::object &training_data, const py::object &name) {
    py::object type_name = zh::column_types(training_data, "training_data").attr("get")(name);
    if (!PyUnicode_Check(type_name.ptr())) return;
    std::string kind = zh::str_of(type_name);
    std::string advice = zh::unlearnable_type_advice(kind);
    if (!advice.empty())
        zh::raise(PyExc_ValueError, "column " + zh::message_repr(name) + " of training_data is of Spark type " +
                                        kind + ", counted per value: " + advice);
}

void compute_stats(py::object self, py::object training_data, py::object total_rows,
                   py::object max_bins, py::object tail_arg, py::object known_counts) {
    py::float_ tail = float_arg(tail_arg);
    if (truthy(self.attr("skip_learning"))) {
        self.attr("count") = total_rows;
        return;
    }
    py::object name = self.attr("name");
    py::object dtype = self.attr("dtype");
    if ((equals(dtype, categorical()) || equals(dtype, numeric_discrete())) &&
        !known_counts.is_none()) {
        // Counted by the caller with the same query, for many columns in one job.
        self.attr("value_counts") = known_counts;
        self.attr("count") = py::int_(known_counts.attr("sum")());
        return;
    }
    if (equals(dtype, categorical()) || equals(dtype, numeric_discrete())) {
        require_countable(training_data, name);
        // One grouped count; the null group is dropped, categories ascending.
        // The query works on private aliases so that a feature named "count"
        // or "frequency" cannot clash with the aggregate column.
        py::handle count_fn = zh::imports().spark_functions.count();
        py::handle lit_fn = zh::imports().spark_functions.lit();
        py::handle pandas_index = zh::imports().pandas.Index();
        py::handle pandas_series = zh::imports().pandas.Series();
        constexpr const char *value_alias = "__zh_value__";
        py::object frame =
            training_data.attr("select")(zh::spark_col(name).attr("alias")(value_alias))
                .attr("groupBy")(value_alias)
                .attr("agg")(count_fn(lit_fn(1)).attr("alias")(zh::kSparkCountAlias))
                .attr("dropna")()
                .attr("sort")(value_alias)
                .attr("toPandas")();
        py::object index = pandas_index(frame[py::str(value_alias)], py::arg("name") = name);
        py::object value_counts =
            pandas_series(frame[py::str(zh::kSparkCountAlias)].attr("to_numpy")(),
                          py::arg("index") = index, py::arg("name") = "frequency");
        self.attr("value_counts") = value_counts;
        self.attr("count") = py::int_(value_counts.attr("sum")());
        return;
    }
    py::dict schema(training_data.attr("dtypes"));
    py::str type_name = schema[name];
    self.attr("is_integer") = type_name.attr("__contains__")("int");
    self.attr("set_numeric_stats")(max_bins, tail);
}

// ---------------------------------------------------------------------------
// Column JSON
// ---------------------------------------------------------------------------

py::dict to_json(py::object self) {
    py::dict out;
    out["name"] = self.attr("name");
    out["dtype"] = self.attr("dtype").attr("value");
    out["count"] = primitive(self.attr("count"));
    out["approx_count_distinct"] = primitive(self.attr("approx_count_distinct"));
    out["sparse"] = self.attr("sparse");
    out["skip_learning"] = self.attr("skip_learning");
    if (!truthy(self.attr("skip_learning")) && py::object(self.attr("dtype")).is(numeric_continuous())) {
        out["min"] = primitive(self.attr("min"));
        out["max"] = primitive(self.attr("max"));
        out["mean"] = primitive(self.attr("mean"));
        out["std"] = primitive(self.attr("std"));
        py::list percentiles;
        for (const py::handle p : self.attr("percentiles")) percentiles.append(primitive(p));
        out["percentiles"] = percentiles;
        if (!truthy(self.attr("sparse"))) out["bin_width"] = primitive(self.attr("bin_width"));
        out["is_tails_discarded"] = self.attr("is_tails_discarded");
        out["tail_thresholds"] = self.attr("tail_thresholds");
    }
    py::object reason = self.attr("skip_learning_reason");
    if (!reason.is_none()) out["skip_learning_reason"] = reason;
    return out;
}

void from_json(py::object self, py::object json_obj) {
    py::object get = json_obj.attr("get");
    auto has = [&](const char *key) {
        return zh::contains(json_obj, py::str(key));
    };
    // The flags are kept as stored; one stored as text is told about, since
    // learning and to_json read them by their truth value ("false" is true).
    auto copied_flag = [&](const char *key) {
        py::object value = get(key);
        zh::flag_copied(value, (std::string("json_obj[") + zh::message_repr(py::str(key)) + "]").c_str());
        return value;
    };
    self.attr("count") = get("count");
    self.attr("sparse") = copied_flag("sparse");
    self.attr("skip_learning") = copied_flag("skip_learning");
    py::object dtype = self.attr("dtype");
    if (equals(dtype, numeric_continuous()) || equals(dtype, numeric_discrete())) {
        self.attr("min") = get("min");
        self.attr("max") = get("max");
        self.attr("mean") = get("mean");
        self.attr("std") = get("std");
        self.attr("percentiles") = get("percentiles");
        self.attr("count_actual") = get("count_actual");
    }
    if (has("bin_width")) self.attr("bin_width") = get("bin_width");
    if (has("tail_thresholds")) self.attr("tail_thresholds") = get("tail_thresholds");
    self.attr("is_tails_discarded") = false;
    if (has("is_tails_discarded")) self.attr("is_tails_discarded") = copied_flag("is_tails_discarded");
    self.attr("skip_learning_reason") = get("skip_learning_reason");
}

}  // namespace

PYBIND11_MODULE(column, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::imports().logging();
    zh::imports().numpy();
    zh::imports().batch_constants();
    zh::imports().batch_constraint_utils();
    zh::make_logger(m);

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kClass);
    c.def("__init__", &init, py::arg("self"), py::arg("name"), py::arg("dtype"));
    c.def("compute_stats", &compute_stats, py::arg("self"), py::arg("training_data"),
          py::arg("total_rows"), py::arg("max_bins_for_range_constraint"),
          py::arg("tail_discard_threshold") = 0.01, py::kw_only(), py::arg("value_counts") = py::none(),
          docs::kComputeStats);
    c.def("set_numeric_stats", &set_numeric_stats, py::arg("self"),
          py::arg("max_bins_for_range_constraint"), py::arg("tail_discard_threshold"), docs::kSetNumericStats);
    c.def("to_json", &to_json, py::arg("self"), docs::kToJson);
    c.def("from_json", &from_json, py::arg("self"), py::arg("json_obj"), docs::kFromJson);
    c.finish();
}
