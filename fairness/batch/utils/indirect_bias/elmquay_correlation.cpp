// CorrelationUtils: the correlation identification model (a Spark logistic or
// linear regression predicting the protected attribute from the model's
// features) and the selection of the correlated attributes from its
// coefficients.
#include "elmquay.hpp"
#include "elmquay_docs.hpp"

#include "checks/constraint_kinds.hpp"
#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "spark/frames.hpp"
#include "util/progress.hpp"
#include "values/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

namespace elmquay {

namespace {

constexpr int kShareDigits = 4;
constexpr size_t kTopCount = 5;

// ---------------------------------------------------------------------------
// Selection of the correlated attributes
// ---------------------------------------------------------------------------

// Arithmetic mean and sample standard deviation of the shares, each from
// exact sums rounded once: mean = float(sum(x) / n); with d = x - mean and
// d * d taken in double precision, variance = float((S2 - S1**2 / n) / (n - 1))
// where S1 = sum(d) and S2 = sum(d * d) are exact; stddev = sqrt(variance).
// Equal shares thus give stddev exactly 0. A share that is not a number
// makes both not a number. Fewer values than the statistics need raise
// statistics.StatisticsError (a ValueError).
struct Spread {
    double mean;
    double stddev;
};

// Exact sum of finite doubles, kept as a fixed-point integer: every double is
// m * 2**k with an integer m < 2**53 and k >= -1126, so the sum is an integer
// multiple of 2**-1126. Positive and negative parts accumulate apart, in
// 64-bit limbs wide enough for any double times 2**64 terms.
class ExactSum {
public:
    static constexpr int kOffset = 1126;

    void add(double x) {
        if (x == 0.0) return;
        int e;
        double f = std::frexp(std::fabs(x), &e);
        uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
        int pos = e - 53 + kOffset;
        add_shifted(x < 0 ? neg_ : pos_, m, pos);
    }

    // The sum times 2**kOffset, as a Python int.
    py::object scaled() const { return to_int(pos_) - to_int(neg_); }

private:
    static constexpr size_t kLimbs = 36;
    using Limbs = std::array<uint64_t, kLimbs>;

    static void add_shifted(Limbs &limbs, uint64_t m, int pos) {
        size_t i = static_cast<size_t>(pos / 64);
        int shift = pos % 64;
        unsigned __int128 carry = static_cast<unsigned __int128>(m) << shift;
        for (; carry != 0 && i < kLimbs; ++i) {
            carry += limbs[i];
            limbs[i] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
    }

    static py::object to_int(const Limbs &limbs) {
        py::object value = py::int_(0);
        py::int_ width(64);
        for (size_t i = kLimbs; i-- > 0;) {
            value = value << width;
            if (limbs[i]) value = value | py::int_(limbs[i]);
        }
        return value;
    }

    Limbs pos_{};
    Limbs neg_{};
};

// Correctly rounded numerator / denominator of two Python ints.
double true_divide(const py::object &numerator, const py::object &denominator) {
    return zh::steal(PyNumber_TrueDivide(numerator.ptr(), denominator.ptr())).cast<double>();
}

Spread share_spread(const std::vector<double> &shares) {
    py::handle statistics_error = zh::imports().statistics.StatisticsError();
    const size_t n = shares.size();
    if (n < 1) zh::raise(statistics_error, "mean requires at least one data point");
    const bool finite = std::all_of(shares.begin(), shares.end(),
                                    [](double x) { return std::isfinite(x); });
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const py::int_ count(n);
    const py::int_ offset(ExactSum::kOffset);
    double mean = nan;
    if (finite) {
        ExactSum sum;
        for (double x : shares) sum.add(x);
        mean = true_divide(sum.scaled(), count << offset);
    }
    if (n < 2) zh::raise(statistics_error, "stdev requires at least two data points");
    if (!finite) return {nan, nan};
    ExactSum s1, s2;
    for (double x : shares) {
        double d = x - mean;
        s1.add(d);
        s2.add(d * d);
    }
    // (S2 - S1**2 / n) / (n - 1) with S = scaled * 2**-offset:
    // (n * B * 2**offset - A**2) / (n * (n - 1) * 2**(2 * offset)).
    py::object a = s1.scaled(), b = s2.scaled();
    py::object numerator = ((count * b) << offset) - a * a;
    py::object denominator = (count * py::int_(n - 1)) << (offset + offset);
    return {mean, std::sqrt(true_divide(numerator, denominator))};
}

// Indices of the selected attributes, in output order, given the rounded
// shares of all coefficients, the number of them that name a training
// feature and the module's thresholds. The cut below the spread of the
// shares never removes the largest share: a dominant attribute stays a
// candidate however far it stands above the others, a single feature is its
// own candidate (no spread to cut by), and equal largest shares stay
// together. A share that is not a number, or 0, is never a candidate.
std::vector<size_t> select_attributes(const std::vector<double> &shares, size_t named,
                                      double single_threshold, double cumulative_threshold) {
    const size_t n = std::min(named, shares.size());
    double top = 0.0;
    for (size_t i = 0; i < n; ++i)
        if (shares[i] > top) top = shares[i];
    double tau = std::numeric_limits<double>::quiet_NaN();
    if (shares.size() >= 2) {
        Spread spread = share_spread(shares);
        tau = spread.mean > spread.stddev ? spread.mean - spread.stddev
                                          : spread.mean + spread.stddev;
    }
    std::vector<size_t> candidates;
    for (size_t i = 0; i < n; ++i)
        if (shares[i] > tau || (top > 0.0 && shares[i] == top)) candidates.push_back(i);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return shares[a] > shares[b]; });
    if (candidates.size() > kTopCount) candidates.resize(kTopCount);

    std::vector<size_t> selected;
    for (size_t i : candidates)
        if (shares[i] >= single_threshold) selected.push_back(i);
    if (!selected.empty()) return selected;

    // Fallback: the top shares together carry enough of the correlation.
    double top_total = 0.0;
    for (size_t i : candidates) top_total += shares[i];
    if (top_total >= cumulative_threshold) {
        double running = 0.0;
        for (size_t i : candidates) {
            running += shares[i];
            selected.push_back(i);
            if (running >= cumulative_threshold) break;
        }
    }
    return selected;
}

double as_double(const py::handle &value) {
    return zh::check_value(PyFloat_AsDouble(value.ptr()));
}

// A quality figure that is missing or not a number.
bool is_unmeasured(const py::object &figure) {
    return figure.is_none() || !zh::compare_truth(figure, figure, Py_EQ);
}

// The quality gate. A model passes only with a measured figure on the good
// side of its bound: an accuracy that is missing or not a number (an empty
// test split) fails, and so does a normalised RMSE that is missing or not a
// number (a test split too small for a standard deviation). An unmeasured
// model is told, since its empty result says nothing about the data.
bool quality_below_threshold(const py::dict &model, const py::handle &protected_attribute) {
    py::object constants = zh::own_global("constants");
    py::object get = model.attr("get");
    py::object model_type = get("model_type");
    const bool classification = model_type.equal(constants.attr("CLASSIFICATION_MODEL_TYPE"));
    if (!classification && !model_type.equal(constants.attr("REGRESSION_MODEL_TYPE"))) return false;
    py::object figure = get(classification ? "accuracy" : "normalized_rmse");
    if (is_unmeasured(figure)) {
        zh::warn("The correlation identification model of {} could not be measured: its "
                 "random 20% test part held {}; it counts as below the quality threshold. Give "
                 "it more rows with a value in the protected attribute and in every numerical "
                 "feature",
                 zh::message_repr(protected_attribute), classification ? "no row" : "fewer than 2 rows");
        return true;
    }
    return classification
               ? !zh::compare_truth(figure, zh::own_global("MODEL_ACCURACY_THRESHOLD"), Py_GE)
               : !zh::compare_truth(figure, py::int_(1), Py_LE);
}

// The names of `names` other than `excluded`, as a new list; a value that is
// not a list is handed back as it is (the callee's argument check refuses it).
py::object without(const py::object &names, const py::handle &excluded) {
    if (!PyList_Check(names.ptr())) return names;
    py::list kept;
    for (py::handle name : names)
        if (!zh::rich_compare(name, excluded, Py_EQ)) kept.append(name);
    return std::move(kept);
}

py::list find_correlated_attributes(py::object cls, py::object training_data,
                                    py::object model_details, py::object protected_attribute) {
    zh::require_dict(model_details, "model_details");
    if (model_details.is_none())
        zh::raise(PyExc_TypeError,
                  "model_details must be the monitored model's details, a dictionary with its "
                  "\"feature_columns\" and \"categorical_columns\" lists; got None");
    zh::require_str(protected_attribute, "protected_attribute");
    zh::require_column_name(protected_attribute, "protected_attribute");
    zh::log_info("Identifying correlated attributes for {}", protected_attribute);
    py::object start = current_milli_time();
    py::list result;

    py::object feature_columns = model_details.attr("get")("feature_columns");
    py::object categorical_columns = model_details.attr("get")("categorical_columns");
    if (!PyList_Check(feature_columns.ptr()))
        zh::raise(PyExc_TypeError,
                  std::string("Argument 'model_details': \"feature_columns\" must be a list of "
                              "column names, not ") +
                      Py_TYPE(feature_columns.ptr())->tp_name + ".");
    zh::require_column_names(feature_columns, "model_details");
    if (!PyList_Check(categorical_columns.ptr()))
        zh::raise(PyExc_TypeError,
                  std::string("Argument 'model_details': \"categorical_columns\" must be a list of "
                              "the categorical feature columns (empty when there are none); got ") +
                      (categorical_columns.is_none()
                           ? std::string("nothing (the key is missing or None)")
                           : zh::type_name(categorical_columns)) +
                      ".");
    zh::require_column_names(categorical_columns, "model_details");
    zh::require_spark_frame(training_data, "training_data");
    zh::require_spark_columns(training_data, py::make_tuple(protected_attribute), "protected_attribute",
                              "training_data");
    zh::require_spark_columns(training_data, feature_columns, "model_details['feature_columns']",
                              "training_data");
    // The protected attribute never predicts itself: listed among the
    // features, it is left out of them.
    py::object features = without(feature_columns, protected_attribute);
    py::object categorical = without(categorical_columns, protected_attribute);
    py::list label_only;
    label_only.append(protected_attribute);
    py::object selected = training_data.attr("select")(
        zh::spark_names(zh::steal(PyNumber_Add(features.ptr(), label_only.ptr()))));

    py::dict model = cls.attr("build_correlation_identification_model")(
        selected, features, categorical, protected_attribute);
    if (quality_below_threshold(model, protected_attribute)) {
        zh::log_info("The quality of the generated correlation identification model is below "
                 "threshold. Hence returning empty correlations for the protected attribute {}",
                 protected_attribute);
        return result;
    }

    // Shares of the summed coefficient magnitudes, rounded to 4 places.
    std::vector<double> magnitudes;
    for (py::handle coefficient : model.attr("get")("feature_coefficients"))
        magnitudes.push_back(std::fabs(as_double(coefficient)));
    double total = 0.0;
    for (double m : magnitudes) total += m;
    std::vector<double> shares;
    shares.reserve(magnitudes.size());
    for (double m : magnitudes) shares.push_back(zh::round_decimal(m / total, kShareDigits));

    // The i-th training feature owns the i-th share.
    py::object training_features = model.attr("get")("training_features");
    const size_t named = py::len(training_features);
    std::vector<size_t> chosen = select_attributes(
        shares, named, zh::own_global("CORRELATION_COEFFICIENT_THRESHOLD").cast<double>(),
        zh::own_global("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD").cast<double>());
    if (named > shares.size()) zh::raise(PyExc_IndexError, "list index out of range");
    for (size_t i : chosen) {
        py::dict record;
        record["feature"] = zh::item(training_features, static_cast<long>(i));
        record["correlation_value"] = py::float_(zh::round_decimal(shares[i], kShareDigits));
        result.append(record);
    }
    if (py::len(result) == 0)
        zh::log_info("There are no correlated attributes for protected attribute '{}'",
                 protected_attribute);
    py::object end = current_milli_time();
    zh::log_info("Time taken to find correlated attributes for the protected attribute {} is {} "
             "seconds.",
             protected_attribute, zh::elapsed_seconds(start, end));
    return result;
}

// ---------------------------------------------------------------------------
// Correlation identification model
// ---------------------------------------------------------------------------

// `frame` less the rows whose `column` is null, or NaN for a float column.
py::object drop_missing(const py::object &frame, const py::handle &column,
                        const py::handle &type_name) {
    return frame.attr("filter")(value_present(column, type_name));
}

// The model type the label's column type asks for: a categorical label is
// classified, through its own indexer into the encoded label (a private
// column, then the column the estimator predicts); any other must be numeric
// and is regressed.
py::object label_model_type(const py::object &label_column, const py::object &label_type,
                            const py::object &constants, zh::ReachableNames &reach,
                            py::list &stages, py::object &prediction_column) {
    if (zh::is_categorical_type(label_type)) {
        py::object model_type = constants.attr("CLASSIFICATION_MODEL_TYPE");
        prediction_column = reach.fresh("encoded_label");
        stages.append(zh::own_global("StringIndexer")(py::arg("inputCol") = reach.name(label_column),
                                              py::arg("outputCol") = prediction_column));
        return model_type;
    }
    zh::require_numeric_column(label_type, label_column, "label_column");
    return constants.attr("REGRESSION_MODEL_TYPE");
}

// The features not indexed as categories, each once. Their order only has to
// be the same for the assembler and for "training_features".
py::list numerical_features_of(const py::object &features, const py::object &categorical_features,
                               const py::object &label_column, const py::dict &dtypes) {
    if (features.is_none()) zh::raise(PyExc_TypeError, "Argument 'features' must be a list, not None.");
    py::set categorical_set(categorical_features);
    py::set seen;
    py::list numerical_features;
    for (py::handle name : features) {
        if (categorical_set.contains(name) || seen.contains(name) ||
            zh::rich_compare(name, label_column, Py_EQ))
            continue;
        seen.add(name);
        zh::require_numeric_column(dtypes.attr("get")(name), name, "features", true);
        numerical_features.append(name);
    }
    return numerical_features;
}

// The frame the pipeline learns from. Spark's StringIndexer refuses boolean
// columns; the indexed boolean columns (categorical features, a boolean
// protected attribute) enter the pipeline as their text "true"/"false"
// instead. The caller's frame is left as it is. Rows the model cannot learn
// from are left out: those whose protected attribute is missing and those
// with a missing numerical feature.
py::object learning_frame(const py::object &data, const py::dict &dtypes,
                          const py::list &categorical, const py::list &numerical_features,
                          const py::object &label_column, const py::object &label_type,
                          const py::object &prediction_column) {
    py::object frame = data;
    py::list indexed;
    for (py::handle name : categorical) indexed.append(name);
    if (prediction_column.not_equal(label_column)) indexed.append(label_column);
    for (py::handle name : indexed) {
        if (!dtypes.attr("get")(name).equal(py::str("boolean"))) continue;
        frame = frame.attr("withColumn")(name, zh::spark_col(name).attr("cast")("string"));
    }
    frame = drop_missing(frame, label_column, label_type);
    for (py::handle name : numerical_features)
        frame = drop_missing(frame, name, dtypes.attr("get")(name));
    return frame;
}

// Fewest complete rows the model can be fitted and measured on (one to
// learn from, one to measure on), and the fewest for which the random fifth
// it is measured on is rarely empty (0.8**30: about once in a thousand).
constexpr int64_t kLeastRows = 2;
constexpr int64_t kEnoughRows = 30;

// The rows the model learns from, counted in one job over `data` before any
// stage is fitted: a frame without rows, a label or a numerical feature
// without any value, no row with a value in all of them, an infinite value
// (which no scaled feature vector may hold) or fewer than kLeastRows complete
// rows is refused by name. Returns the number of complete rows.
int64_t count_learning_rows(const py::object &data, const py::dict &dtypes,
                            const py::object &label_column, const py::list &numerical_features) {
    py::object F = zh::own_global("F");
    py::list columns;
    columns.append(label_column);
    for (py::handle name : numerical_features) columns.append(name);
    const size_t n = py::len(columns);
    py::list counts;
    counts.append(F.attr("count")(F.attr("lit")(1)));
    py::object complete = F.attr("lit")(true);
    for (py::handle name : columns) {
        py::object present = value_present(name, dtypes.attr("get")(name));
        counts.append(F.attr("count")(F.attr("when")(present, 1)));
        complete = complete & present;
    }
    counts.append(F.attr("count")(F.attr("when")(complete, 1)));
    // Infinities of the float columns (other types hold none).
    std::vector<size_t> floating;
    for (size_t i = 0; i < n; ++i) {
        if (!zh::is_floating_type(dtypes.attr("get")(columns[i]))) continue;
        floating.push_back(i);
        py::object col = zh::spark_col(columns[i]);
        py::object infinite = col.attr("isin")(py::float_(std::numeric_limits<double>::infinity()),
                                               py::float_(-std::numeric_limits<double>::infinity()));
        counts.append(F.attr("count")(F.attr("when")(infinite, 1)));
    }
    py::object row = data.attr("agg")(*counts).attr("first")();
    auto count = [&](size_t i) { return zh::item(row, static_cast<long>(i)).cast<int64_t>(); };
    const int64_t rows = count(0);
    auto refuse = [](const py::object &text) { zh::raise_text(PyExc_ValueError, text); };
    if (rows == 0)
        refuse(py::str("data has no rows: the correlation identification model of {} learns "
                       "from training rows")
                   .format(zh::message_repr(label_column)));
    for (size_t i = 0; i < n; ++i) {
        if (count(i + 1) > 0) continue;
        if (i == 0)
            refuse(py::str("label_column {} (the protected attribute) holds no value in the {} "
                           "rows of data: the correlation identification model learns to "
                           "predict it")
                       .format(zh::message_repr(columns[i]), rows));
        refuse(py::str("features column {} holds no value in the {} rows of data: leave it "
                       "out of the features or fill it")
                   .format(zh::message_repr(columns[i]), rows));
    }
    for (size_t k = 0; k < floating.size(); ++k) {
        const int64_t infinite = count(n + 2 + k);
        if (infinite == 0) continue;
        const size_t i = floating[k];
        refuse(py::str("{} {} holds infinity in {} of the {} rows of data: the correlation "
                       "identification model scales finite values only; replace the infinite "
                       "values (or set them to null) before the call")
                   .format(i == 0 ? "label_column" : "features column", zh::message_repr(columns[i]), infinite,
                           rows));
    }
    const int64_t complete_rows = count(n + 1);
    if (complete_rows >= kLeastRows) return complete_rows;
    py::list quoted;
    for (py::handle name : numerical_features) quoted.append(zh::message_repr(name));
    py::str holding = quoted.empty()
                          ? py::str("a value in label_column {}").format(zh::message_repr(label_column))
                          : py::str("a value in label_column {} and in every numerical feature "
                                    "({})")
                                .format(zh::message_repr(label_column), py::str(", ").attr("join")(quoted));
    if (complete_rows == 0)
        refuse(py::str("no row of data holds {} at once: the correlation identification model "
                       "learns from complete rows only")
                   .format(holding));
    refuse(py::str("only {} row of data holds {}: the correlation identification model learns "
                   "from a random 80% of the complete rows and is measured on the rest, so it "
                   "needs {} complete rows at least ({} or more to be measured reliably)")
               .format(complete_rows, holding, kLeastRows, kEnoughRows));
    return complete_rows;
}

// A logistic regression of the indexed label, measured by its accuracy on
// the held-out part; its coefficients aggregated over the classes.
py::object fit_classification(const py::object &cls, const py::object &frame,
                              const py::object &transformed, const py::list &weights,
                              const py::object &label_column, const py::object &features_column,
                              const py::object &prediction_column, py::dict &model_details) {
    zh::log_info("Building logistic regression model to identify correlated attributes for {}",
             label_column);
    py::object estimator = zh::own_global("LogisticRegression")(
        py::arg("featuresCol") = features_column, py::arg("labelCol") = prediction_column,
        py::arg("regParam") = 0.01);
    py::list columns;
    columns.append(features_column);
    columns.append(prediction_column);
    for (py::handle c : frame.attr("columns")) columns.append(c);
    py::object parts = transformed.attr("select")(zh::spark_names(columns)).attr("randomSplit")(weights);
    py::object fitted = estimator.attr("fit")(zh::item(parts, 0L));
    model_details["accuracy"] = fitted.attr("evaluate")(zh::item(parts, 1L)).attr("accuracy");
    return cls.attr("get_aggregate_coefficients")(
        fitted.attr("coefficientMatrix").attr("toArray")());
}

// A linear regression of the label, measured by its root mean squared error
// on the held-out part relative to the label's standard deviation there.
py::object fit_regression(const py::object &transformed, const py::list &weights,
                          const py::object &label_column, const py::object &features_column,
                          const py::object &prediction_column, py::dict &model_details) {
    zh::log_info("Building linear regression model to identify correlated attributes for {}",
             label_column);
    py::object estimator = zh::own_global("LinearRegression")(
        py::arg("featuresCol") = features_column, py::arg("labelCol") = prediction_column,
        py::arg("regParam") = 0.3, py::arg("elasticNetParam") = 0.8);
    py::object parts =
        transformed.attr("select")(zh::spark_col(features_column), zh::spark_col(prediction_column))
            .attr("randomSplit")(weights);
    py::object test_data = zh::item(parts, 1L);
    py::object fitted = estimator.attr("fit")(zh::item(parts, 0L));
    py::object rmse = fitted.attr("evaluate")(test_data).attr("rootMeanSquaredError");
    py::object std_dev = zh::item(
        test_data.attr("select")(zh::own_global("F").attr("stddev")(zh::spark_col(prediction_column)))
            .attr("first")(),
        0L);
    if (std_dev.is_none()) {
        // No standard deviation (fewer than two test rows): the model is
        // unmeasured, and its NaN fails the quality gate.
        model_details["normalized_rmse"] = py::float_(std::numeric_limits<double>::quiet_NaN());
    } else if (std_dev.not_equal(py::int_(0))) {
        model_details["normalized_rmse"] =
            zh::steal(PyNumber_TrueDivide(rmse.ptr(), std_dev.ptr()));
    } else {
        model_details["normalized_rmse"] = py::int_(0);
    }
    return fitted.attr("coefficients");
}

// The indexers of the categorical features, each into a private column
// (returned, in order). A missing category is a category of its own ("keep":
// the indexer's extra index after the seen categories).
py::list append_index_stages(py::list &stages, zh::ReachableNames &reach, const py::list &categorical) {
    py::list index_columns;
    for (py::handle name : categorical) {
        py::str index_column = reach.fresh("index_" + std::to_string(index_columns.size()));
        index_columns.append(index_column);
        stages.append(zh::own_global("StringIndexer")(py::arg("inputCol") = reach.name(name),
                                                      py::arg("outputCol") = index_column,
                                                      py::arg("handleInvalid") = "keep"));
    }
    return index_columns;
}

// The stages that make the scaled feature vector (the column returned): the
// indexed categories, then the numerical features, under the names the
// stages reach; the vectors go to private columns.
py::str append_feature_stages(py::list &stages, zh::ReachableNames &reach,
                              const py::list &index_columns, const py::list &numerical_features) {
    py::list assembler_inputs;
    for (py::handle name : index_columns) assembler_inputs.append(name);
    for (py::handle name : numerical_features) assembler_inputs.append(reach.name(name));
    py::str vectorized = reach.fresh("vectorized_features");
    py::str features = reach.fresh("features");
    stages.append(zh::own_global("VectorAssembler")(py::arg("inputCols") = assembler_inputs,
                                            py::arg("outputCol") = vectorized));
    stages.append(zh::own_global("StandardScaler")(py::arg("inputCol") = vectorized,
                                           py::arg("outputCol") = features));
    return features;
}

py::dict build_correlation_identification_model(py::object cls, py::object data,
                                                py::object features,
                                                py::object categorical_features,
                                                py::object label_column) {
    zh::require_list(features, "features");
    zh::require_list(categorical_features, "categorical_features");
    zh::require_str(label_column, "label_column");
    zh::require_column_name(label_column, "label_column");
    zh::require_column_names(features, "features");
    zh::require_column_names(categorical_features, "categorical_features");
    zh::require_spark_frame(data, "data");
    zh::require_spark_columns(data, py::make_tuple(label_column), "label_column", "data");
    if (!features.is_none()) zh::require_spark_columns(data, features, "features", "data");
    py::object start = current_milli_time();
    zh::log_info("Started building correlation identification model for the protected attribute {}",
             label_column);
    if (categorical_features.is_none())
        zh::raise(PyExc_TypeError, "Argument 'categorical_features' must be a list, not None.");

    // The label never predicts itself: left out of the features.
    py::list categorical;
    for (py::handle name : categorical_features)
        if (!zh::rich_compare(name, label_column, Py_EQ)) categorical.append(name);

    py::dict model_details;
    py::list stages;
    // The stages learn from the frame under names they can look up (a dot, a
    // backquote, "*" in a name would be parsed) and write their outputs to
    // private columns, so that no column of the caller's is met or replaced;
    // everything else, the results and the messages use the caller's names.
    zh::ReachableNames reach(data);
    py::object prediction_column = label_column;
    py::list index_columns = append_index_stages(stages, reach, categorical);

    py::dict dtypes = zh::column_types(data, "data");
    for (py::handle name : categorical)
        zh::require_category_column(dtypes.attr("get")(name), name, "categorical_features", true);
    py::object label_type = dtypes.attr("get")(label_column);
    py::object constants = zh::own_global("constants");
    py::object model_type =
        label_model_type(label_column, label_type, constants, reach, stages, prediction_column);
    model_details["model_type"] = model_type;

    py::list numerical_features =
        numerical_features_of(features, categorical_features, label_column, dtypes);
    py::str features_column = append_feature_stages(stages, reach, index_columns, numerical_features);
    const int64_t complete_rows =
        count_learning_rows(data, dtypes, label_column, numerical_features);
    if (complete_rows < kEnoughRows)
        zh::warn("only {} rows of data hold a value in label_column {} and every numerical "
                 "feature: the correlation identification model is measured on a random 20% of "
                 "them, which may hold too few rows to measure it; give it {} complete rows or "
                 "more",
                 complete_rows, zh::message_repr(label_column), kEnoughRows);
    py::object frame = reach.of(learning_frame(data, dtypes, categorical, numerical_features,
                                               label_column, label_type, prediction_column));
    // The column the estimator predicts, as the renamed frame holds it.
    py::object label_in_frame = reach.name(prediction_column);
    py::object coefficients;
    try {
        py::object pipeline = zh::own_global("Pipeline")(py::arg("stages") = stages);
        py::object transformed = pipeline.attr("fit")(frame).attr("transform")(frame);
        py::list weights;
        weights.append(0.8);
        weights.append(0.2);
        py::object classification = constants.attr("CLASSIFICATION_MODEL_TYPE");
        coefficients =
            classification.equal(model_type)
                ? fit_classification(cls, frame, transformed, weights, label_column,
                                     features_column, label_in_frame, model_details)
                : fit_regression(transformed, weights, label_column, features_column,
                                 label_in_frame, model_details);
    } catch (py::error_already_set &e) {
        // With few rows, the random split can leave the part the model
        // learns from, or the part it is measured on, without any row.
        if (!e.matches(PyExc_Exception) || complete_rows >= kEnoughRows) throw;
        raise_reason(e, py::str("the correlation identification model of {} learns from a "
                                "random 80% of the {} complete rows of data and is measured on "
                                "the rest, and this split left one of the two parts without "
                                "rows: give it {} complete rows or more")
                            .format(zh::message_repr(label_column), complete_rows, kEnoughRows));
    }

    py::list training_features;
    for (py::handle name : categorical) training_features.append(name);
    for (py::handle name : numerical_features) training_features.append(name);
    model_details["training_features"] = training_features;
    model_details["feature_coefficients"] = coefficients;

    py::object end = current_milli_time();
    zh::log_info("Time taken to build correlation identification model for the protected attribute "
             "{} is {} seconds.",
             label_column, zh::elapsed_seconds(start, end));
    return model_details;
}

// Per feature, the sum over the matrix rows (one per class) of the absolute
// coefficients; integer zeros to start with, so the sums keep the elements'
// own number type.
py::list get_aggregate_coefficients(py::object /*cls*/, py::object coefficient_matrix) {
    const char *expected =
        "Argument 'coefficient_matrix' must be a non-empty sequence of rows of numbers, each "
        "row no longer than the first.";
    PyObject *first_ptr = PySequence_GetItem(coefficient_matrix.ptr(), 0);
    if (!first_ptr) {
        zh::clear_expected(PyExc_IndexError, PyExc_TypeError);
        zh::raise(PyExc_ValueError, expected);
    }
    py::object first = zh::steal(first_ptr);
    Py_ssize_t width = PyObject_Size(first.ptr());
    if (width < 0) {
        zh::clear_expected(PyExc_TypeError);
        zh::raise(PyExc_ValueError, expected);
    }
    py::list totals;
    for (Py_ssize_t i = 0; i < width; ++i) totals.append(py::int_(0));
    for (py::handle row : coefficient_matrix) {
        Py_ssize_t i = 0;
        for (py::handle value : row) {
            if (i >= width) zh::raise(PyExc_ValueError, expected);
            py::object magnitude = zh::steal(PyNumber_Absolute(value.ptr()));
            totals[i] = zh::steal(PyNumber_Add(zh::item(totals, static_cast<long>(i)).ptr(),
                                               magnitude.ptr()));
            ++i;
        }
    }
    return totals;
}

}  // namespace

void add_correlation_utils(py::module_ &m) {
    zh::ClassBuilder c(m, "CorrelationUtils", py::tuple(), docs::kCorrelationUtils);
    c.def_classmethod("find_correlated_attributes", &find_correlated_attributes,
                      docs::kFindCorrelatedAttributes, py::arg("cls"), py::arg("training_data"),
                      py::arg("model_details"), py::arg("protected_attribute"));
    c.def_classmethod("build_correlation_identification_model",
                      &build_correlation_identification_model,
                      docs::kBuildCorrelationIdentificationModel, py::arg("cls"), py::arg("data"),
                      py::arg("features"), py::arg("categorical_features"),
                      py::arg("label_column"));
    c.def_classmethod("get_aggregate_coefficients", &get_aggregate_coefficients,
                      docs::kGetAggregateCoefficients, py::arg("cls"),
                      py::arg("coefficient_matrix"));
    c.finish();
}

}  // namespace elmquay
