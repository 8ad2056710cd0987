// CoRelationsUtil: finds the columns of a training frame that are co-related
// with a protected attribute. A logistic regression (text protected
// attribute) or a linear regression (any other) predicts the attribute from
// the other columns; when the model is good enough, each column's share of
// the summed absolute coefficients decides whether it is co-related. At most
// five columns are returned, as {"feature", "correlation_value"} records in
// descending order of share.
//
// The selection thresholds are read from the constants module at every call.
// Every method reaches its siblings through the class it was called on.
#include "iverlund_docs.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "online_columns.hpp"
#include "values/dtypes.hpp"
#include "values/column_frame.hpp"
#include "python/names.hpp"
#include "values/frames.hpp"
#include "values/item_records.hpp"
#include "values/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace py = pybind11;

namespace {

// The refusal of a protected attribute of a dtype the model cannot take.
constexpr const char *kDtypeError = "ProtectedAttributeDtypeError";

py::object threshold(const char *name) { return zh::imports().wendrake().attr(name); }

// list.remove(value) of the first occurrence, only when present.
void remove_if_present(py::list &names, const py::handle &value) {
    if (zh::contains(names, value)) names.attr("remove")(value);
}

// ---------------------------------------------------------------------------
// Frame preparation and the correlation model
// ---------------------------------------------------------------------------

// How the co-relation model takes a column, by its dtype (the reading of
// values/dtypes.hpp): int64 and float64 columns as numbers; object columns
// (texts, or any values), category, string and bool columns (numpy's and
// pandas' alike) by their category codes; any other column is left out, as
// are dates and durations in whatever form pandas holds them (datetime64,
// date or datetime objects, a category of them, pyarrow's dates and
// timestamps): one reading for every form of them.
enum class ColumnUse { Int64, Float64, Codes, LeftOut };

ColumnUse column_use(const zh::ColumnDtype &read) {
    if (read.held == zh::Held::Int64) return ColumnUse::Int64;
    if (read.held == zh::Held::Float64) return ColumnUse::Float64;
    if (read.dates() || read.held == zh::Held::Durations) return ColumnUse::LeftOut;
    if (read.holder == zh::Holder::Objects || read.holder == zh::Holder::Category ||
        read.held == zh::Held::Text || read.held == zh::Held::Bool)
        return ColumnUse::Codes;
    return ColumnUse::LeftOut;
}

const char *const kTakenColumns =
    "int64 and float64 columns as numbers, text, bool and category columns by their category "
    "codes";

// Numbers held as objects or as a category are coded as every object and
// category column is (their sorted values as 0, 1, 2, ...): told, with the
// cast that has the model take them as numbers.
void warn_coded_numbers(const py::handle &name, const py::object &column) {
    zh::warn("dataset column {} ({}) holds numbers, which the co-relation model takes by their "
             "category codes, as it takes every object and category column; to take them as "
             "numbers, cast it first: {}",
             py::str(zh::message_repr(name)), py::str(column.attr("dtype")),
             py::str(zh::cast_hint("dataset", name, column, zh::CastTo::Numbers)));
}

py::tuple pre_processing_df(py::object, py::object dataset, py::object protected_attribute,
                            py::object target) {
    py::handle concat = zh::imports().pandas.concat();
    dataset = zh::frame_of_columns(dataset, "dataset");
    zh::require_names(py::make_tuple(target), dataset.attr("columns"), "target",
                      "the columns of dataset", "columns", PyExc_ValueError);
    py::list headers = py::list(dataset.attr("columns"));
    headers.attr("remove")(target);

    // The columns by position, in frame order, in the three groups; the
    // columns left out (other than the label) are told, with the cast that
    // keeps them.
    py::list positions[3];
    py::list names = py::list(dataset.attr("columns"));
    py::object source = dataset;
    for (size_t i = 0; i < names.size(); ++i) {
        py::object column = zh::item(source.attr("iloc"),
                                     py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                    py::int_(i)));
        // Read through the door: a pyarrow-backed or sparse column as its
        // plain form, in a shallow copy (the caller's frame is not changed).
        // The warnings name the caller's column, and give its cast.
        const py::object plain = zh::plain_form(column);
        if (!plain.is(column)) {
            if (source.is(dataset)) source = dataset.attr("copy")(py::arg("deep") = false);
            source.attr("isetitem")(py::int_(i), plain);
        }
        const zh::ColumnDtype read = zh::dtype_reading(column, plain);
        const ColumnUse use = column_use(read);
        if (use != ColumnUse::LeftOut) {
            positions[static_cast<int>(use)].append(py::int_(i));
            if (read.held == zh::Held::HeldNumbers && !zh::compare_truth(names[i], target, Py_EQ))
                warn_coded_numbers(names[i], column);
            continue;
        }
        if (zh::compare_truth(names[i], target, Py_EQ)) continue;
        zh::warn("dataset column {} ({}) is left out of the co-relation model, which takes {}; "
                 "to keep it, {}",
                 py::str(zh::message_repr(names[i])), py::str(column.attr("dtype")),
                 py::str(kTakenColumns),
                 py::str(zh::cast_fix("dataset", names[i], column, zh::CastTo::Numbers)));
    }
    py::object iloc = source.attr("iloc");
    auto columns_at = [&](const py::list &at) {
        py::tuple index = py::make_tuple(py::slice(py::none(), py::none(), py::none()), at);
        return zh::item(iloc, index).attr("copy")();
    };
    py::object int_df = columns_at(positions[0]);
    py::object float_df = columns_at(positions[1]);
    py::object obj_df = columns_at(positions[2]);
    py::list obj_df_headers = py::list(obj_df.attr("columns"));
    // Coded columns become their category codes (sorted values, -1 for a
    // missing value); a category column is coded as the text column of its
    // values is, whatever the order of its categories. The coded frame is
    // built anew by position (names may repeat), with the public API of
    // every pandas the package admits.
    py::list coded;
    for (size_t i = 0; i < obj_df_headers.size(); ++i) {
        py::object column = zh::item(obj_df.attr("iloc"),
                                     py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                    py::int_(i)));
        if (zh::column_dtype(column).holder == zh::Holder::Category)
            column = column.attr("astype")("object");
        coded.append(zh::online::hashing_values(
            "dataset", obj_df_headers[i], column,
            "the co-relation model cannot code it by its categories",
            [&]() -> py::object {
                return column.attr("astype")("category").attr("cat").attr("codes");
            }));
    }
    if (!coded.empty()) {
        py::object columns = obj_df.attr("columns");
        obj_df = concat(coded, py::arg("axis") = 1);
        obj_df.attr("columns") = columns;
    }
    py::list parts;
    parts.append(int_df);
    parts.append(float_df);
    parts.append(obj_df);
    py::object final_dataset = concat(parts, py::arg("axis") = 1);
    (void)protected_attribute;
    return py::make_tuple(final_dataset, headers, obj_df_headers);
}

py::str category_finder(py::object, py::object protected_attribute, py::object obj_df_headers) {
    return py::str(zh::contains(obj_df_headers, protected_attribute) ? "categorical"
                                                                     : "continuous");
}

// The absolute values of one row of coefficients, as a list of numpy floats.
py::list absolute_coefficients(const py::object &row) {
    py::handle np_abs = zh::imports().numpy.abs();
    return py::list(np_abs(row));
}

// The missing or infinite values of a float64 column (none for any other
// dtype, which cannot hold them; a repeated name's frame is left to the fit).
int64_t non_finite_count(const py::object &column) {
    if (!py::isinstance(column, zh::imports().pandas.Series())) return 0;
    if (!zh::is_float64_dtype(column.attr("dtype"))) return 0;
    py::array_t<double, py::array::forcecast> values(column.attr("to_numpy")());
    if (values.ndim() != 1) zh::raise(PyExc_ValueError, "a column must be one-dimensional");
    auto view = values.unchecked<1>();
    int64_t n = 0;
    for (py::ssize_t i = 0; i < view.shape(0); ++i) n += std::isfinite(view(i)) ? 0 : 1;
    return n;
}

// A float column the model reads: a missing or infinite value is refused
// naming the column, as the fit would refuse it without a name.
void require_finite(const py::object &column, const py::handle &name, const char *role,
                    py::ssize_t rows, const char *no_value) {
    const int64_t bad = non_finite_count(column);
    if (bad == 0) return;
    if (bad == rows)
        zh::raise_text(PyExc_ValueError,
                       py::str("{} {} holds no value (no row of dataset holds a finite number): {}")
                           .format(role, zh::message_repr(name), no_value));
    zh::raise_text(PyExc_ValueError,
                   py::str("{} {} holds {} missing or infinite value(s) in the {} rows of "
                           "dataset: the co-relation model cannot learn from them; fill them or "
                           "drop those rows")
                       .format(role, zh::message_repr(name), bad, rows));
}

// What the co-relation model needs of its frame, checked before the split and
// the fit: two rows at least (six for a continuous protected attribute,
// whose held-out fifth needs two rows for a standard deviation), and no
// missing or infinite value in a float column it reads.
void require_model_rows(const py::object &dataset, const py::list &headers,
                        const py::object &protected_attribute, bool continuous) {
    const py::ssize_t rows = py::len(dataset);
    const py::ssize_t needed = continuous ? 6 : 2;
    if (rows < needed)
        zh::raise_text(
            PyExc_ValueError,
            py::str("dataset has {} row(s): the co-relation model of a {} protected attribute "
                    "needs {} at least (the last fifth of the rows is held out to measure it)")
                .format(rows, continuous ? "continuous" : "categorical", needed));
    if (headers.empty())
        zh::raise_text(PyExc_ValueError,
                       py::str("dataset holds no feature column the co-relation model can learn "
                               "from besides protected_attribute {} and the target: it takes "
                               "int64 and float64 columns as numbers and text, bool and category "
                               "columns by their codes, and leaves the others out (see the "
                               "warnings); cast a feature column to one of those first")
                           .format(zh::message_repr(protected_attribute)));
    for (py::handle name : headers)
        require_finite(zh::item(dataset, name), name, "dataset column", rows,
                       "the co-relation model cannot learn from it; leave it out of dataset or "
                       "fill it");
    if (continuous)
        require_finite(zh::item(dataset, protected_attribute), protected_attribute,
                       "protected_attribute", rows,
                       "the co-relation model learns to predict it from the other columns");
}

// A categorical protected attribute (its category codes, -1 for a missing
// value) takes two values at least among the training rows.
void require_two_classes(const py::object &y, const py::object &y_train,
                         const py::object &protected_attribute) {
    if (!py::isinstance(y, zh::imports().pandas.Series())) return;  // left to the fit
    py::object distinct = y_train.attr("nunique")(py::arg("dropna") = false);
    if (zh::compare_truth(distinct, py::int_(1), Py_GT)) return;
    py::object missing = y.attr("eq")(-1).attr("all")();
    if (zh::truthy(missing))
        zh::raise_text(PyExc_ValueError,
                       py::str("protected_attribute {} holds no value in dataset: the "
                               "co-relation model learns to predict it from the other columns")
                           .format(zh::message_repr(protected_attribute)));
    zh::raise_text(PyExc_ValueError,
                   py::str("protected_attribute {} takes a single value in the {} training "
                           "rows (the first four fifths of dataset): the co-relation model needs "
                           "two values at least to tell them apart")
                       .format(zh::message_repr(protected_attribute), py::len(y_train)));
}

py::object find_correlation_coefficient(py::object, py::object dataset,
                                        py::object protected_attribute, py::object target,
                                        py::object pa_type) {
    py::handle split = zh::imports().sklearn_model_selection.train_test_split();
    py::handle logistic = zh::imports().sklearn_linear_model.LogisticRegression();
    py::handle linear = zh::imports().sklearn_linear_model.LinearRegression();
    py::handle metrics = zh::imports().sklearn_metrics();
    py::handle np_sqrt = zh::imports().numpy.sqrt();
    py::handle stdev = zh::imports().statistics.stdev();

    py::list headers = py::list(dataset.attr("columns"));
    remove_if_present(headers, protected_attribute);
    remove_if_present(headers, target);
    const bool categorical = zh::rich_compare(pa_type, py::str("categorical"), Py_EQ);
    const bool continuous =
        !categorical && zh::rich_compare(pa_type, py::str("continuous"), Py_EQ);
    if (categorical || continuous)
        require_model_rows(dataset, headers, protected_attribute, continuous);
    py::object x = dataset[headers];
    py::object y = dataset[protected_attribute];
    // The last fifth of the rows (rounded up) is held out, in frame order.
    std::vector<py::object> parts =
        zh::unpack(split(x, y, py::arg("test_size") = 0.20, py::arg("random_state") = 0,
                     py::arg("shuffle") = false),
               4);
    const py::object &x_train = parts[0], &x_test = parts[1], &y_train = parts[2],
                     &y_test = parts[3];

    if (categorical) {
        require_two_classes(y, y_train, protected_attribute);
        py::object classifier = logistic();
        classifier.attr("fit")(x_train, y_train);
        // One row of coefficients per class (one row for two classes): a
        // feature counts by its largest magnitude over the classes.
        py::handle np_abs = zh::imports().numpy.abs();
        py::object magnitudes = np_abs(classifier.attr("coef_"));
        py::list coef = py::list(magnitudes.attr("max")(py::arg("axis") = 0));
        py::object y_pred = classifier.attr("predict")(x_test);
        py::object accuracy = metrics.attr("accuracy_score")(y_test, y_pred);
        return py::make_tuple(coef, accuracy);
    }
    if (continuous) {
        py::object regressor = linear();
        regressor.attr("fit")(x_train, y_train);
        py::list coef = absolute_coefficients(regressor.attr("coef_"));
        py::object y_pred = regressor.attr("predict")(x_test);
        py::object rmse = np_sqrt(metrics.attr("mean_squared_error")(y_test, y_pred));
        py::object std_deviation = stdev(y_test);
        // numpy division: a zero deviation gives inf or nan with a warning.
        return py::make_tuple(coef, zh::steal(PyNumber_TrueDivide(rmse.ptr(),
                                                                  std_deviation.ptr())));
    }
    return py::none();
}

// ---------------------------------------------------------------------------
// Identification
// ---------------------------------------------------------------------------

// Shares of the summed coefficients, computed with the coefficients' own
// arithmetic (numpy floats divide by a zero sum into NaN, not an error).
py::list coefficient_shares(const py::object &coef) {
    py::object total = py::int_(0);
    for (py::handle c : coef) {
        total = zh::steal(PyNumber_Add(total.ptr(), c.ptr()));
    }
    py::list shares;
    for (py::handle c : coef) {
        py::object as_float = zh::steal(PyNumber_Float(c.ptr()));
        shares.append(zh::steal(PyNumber_TrueDivide(as_float.ptr(), total.ptr())));
    }
    return shares;
}

// The shares as doubles; `any_nan` tells whether one of them is not a number.
std::vector<double> plain_shares(const py::list &shares, bool &any_nan) {
    const size_t share_count = py::len(shares);
    std::vector<double> plain(share_count);
    any_nan = false;
    for (size_t i = 0; i < share_count; ++i) {
        py::object share = shares[i];
        double d = zh::check_value(PyFloat_AsDouble(share.ptr()));
        plain[i] = d;
        any_nan = any_nan || std::isnan(d);
    }
    return plain;
}

// The cut: mean minus sample deviation when positive, else mean plus it.
// Shares that are not a number (all coefficients zero) make the cut not a
// number, which no share exceeds; the statistics module cannot take them
// on every host release, so that cut is set without it. A single share
// has no deviation: it is the largest, and the cut does not apply.
py::object share_cut(const py::list &shares, bool any_nan) {
    py::handle mean = zh::imports().statistics.mean();
    py::handle stdev = zh::imports().statistics.stdev();
    if (any_nan || py::len(shares) < 2) return py::float_(std::nan(""));
    py::object meu = mean(shares);
    py::object sigma = stdev(shares);
    py::object below = meu - sigma;
    return zh::rich_compare(below, py::int_(0), Py_GT) ? below : meu + sigma;
}

using Shares = std::vector<std::pair<py::object, py::object>>;

// The candidates above the cut, with the largest share (every column that
// holds it) always among them: the cut never drops the attribute that
// carries the most. The top five by unrounded share, equal shares keeping
// column order, each with its share rounded to 4 places.
Shares top_five(const py::list &features, const py::list &shares,
                const std::vector<double> &plain, bool any_nan, const py::object &tau) {
    double largest = std::nan("");
    if (!any_nan)
        for (double d : plain) largest = std::isnan(largest) || d > largest ? d : largest;

    struct Candidate {
        py::object feature;
        py::object share;
    };
    std::vector<Candidate> candidates;
    size_t paired = std::min(py::len(features), plain.size());
    for (size_t i = 0; i < paired; ++i) {
        py::object share = shares[i];
        if (plain[i] == largest || zh::rich_compare(share, tau, Py_GT))
            candidates.push_back({features[i], share});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) {
                         return zh::rich_compare(a.share, b.share, Py_GT);
                     });
    if (candidates.size() > 5) candidates.resize(5);
    Shares top;
    for (const Candidate &c : candidates) {
        double rounded = zh::round_decimal(py::float_(c.share).cast<double>(), 4);
        top.emplace_back(c.feature, py::float_(rounded));
    }
    return top;
}

// The columns of the top five at or above the individual threshold; when
// there is none, the shortest leading run of the top five that reaches the
// cumulative threshold, or nothing.
Shares selection_of(const Shares &top) {
    Shares selection;
    py::object individual = threshold("CO_RELATED_ATTR_COEFF_THRESHOLD");
    for (const auto &t : top)
        if (zh::rich_compare(t.second, individual, Py_GE)) selection.push_back(t);
    if (selection.empty()) {
        py::object cumulative = threshold("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD");
        py::object running = py::int_(0);
        for (const auto &t : top) {
            selection.push_back(t);
            running = running + t.second;
            if (zh::rich_compare(running, cumulative, Py_GE)) break;
        }
        if (zh::rich_compare(running, cumulative, Py_LT)) selection.clear();
    }
    return selection;
}

py::object co_related_attributes_identifier(py::object cls, py::object final_dataset,
                                            py::object headers, py::object obj_df_headers,
                                            py::object protected_attribute,
                                            py::object target) {
    py::handle ordered_dict = zh::imports().collections.OrderedDict();
    (void)headers;  // the feature columns always come from the prepared frame

    py::object pa_type = cls.attr("category_finder")(protected_attribute, obj_df_headers);
    std::vector<py::object> model = zh::unpack(
        cls.attr("find_correlation_coefficient")(final_dataset, protected_attribute, target,
                                                 pa_type),
        2);
    const py::object &coef = model[0], &quality = model[1];
    if (zh::rich_compare(pa_type, py::str("categorical"), Py_EQ)) {
        if (zh::rich_compare(quality, threshold("MODEL_ACCURACY_THRESHOLD"), Py_LT))
            return py::list();
    } else if (zh::rich_compare(quality, py::int_(1), Py_GT)) {
        return py::list();
    }

    py::list shares = coefficient_shares(coef);
    py::list features = py::list(final_dataset.attr("columns"));
    remove_if_present(features, protected_attribute);
    remove_if_present(features, target);

    bool any_nan = false;
    std::vector<double> plain = plain_shares(shares, any_nan);
    py::object tau = share_cut(shares, any_nan);
    Shares selection = selection_of(top_five(features, shares, plain, any_nan, tau));
    py::object chosen = ordered_dict();
    for (const auto &s : selection) chosen[s.first] = s.second;
    return cls.attr("get_co_relation_information")(chosen);
}

py::list get_co_relation_information(py::object, py::object co_related_features) {
    if (py::len(co_related_features) == 0) return py::list();
    return zh::item_records(co_related_features, "feature", "correlation_value");
}

py::list get_co_related_attributes_list(py::object, py::object correlations) {
    py::list out;
    for (py::handle record : correlations) out.append(record.attr("get")("feature"));
    return out;
}

py::object find_co_related_attributes(py::object cls, py::object dataset,
                                      py::object protected_attribute, py::object target) {
    // The door: the names are checked before any model is fitted.
    dataset = zh::frame_of_columns(dataset, "dataset");
    zh::require_frame_columns(dataset, "dataset", py::make_tuple(protected_attribute),
                              "protected_attribute");
    zh::require_names(py::make_tuple(target), dataset.attr("columns"), "target",
                      "the columns of dataset", "columns", PyExc_ValueError);
    // A protected attribute of a dtype the model cannot take is refused
    // before any work, with the cast that makes it one: the prepared frame
    // would lack its column, whose lookup is a KeyError, while the cause is
    // the column's type, so the error is both.
    py::object column = zh::item(dataset, protected_attribute);
    if (py::isinstance(column, zh::imports().pandas.Series()) &&
        column_use(zh::dtype_reading(column, zh::plain_form(column))) == ColumnUse::LeftOut)
        zh::raise_text(zh::own(kDtypeError).ptr(),
                       py::str("protected_attribute {} is a column of dtype {}, which the "
                               "co-relation model cannot learn to predict (it takes {}); {}")
                           .format(zh::message_repr(protected_attribute), column.attr("dtype"),
                                   kTakenColumns,
                                   zh::cast_fix("dataset", protected_attribute, column,
                                                zh::CastTo::Integers)));
    std::vector<py::object> prepared =
        zh::unpack(cls.attr("pre_processing_df")(dataset, protected_attribute, target), 3);
    return cls.attr("co_related_attributes_identifier")(prepared[0], prepared[1], prepared[2],
                                                        protected_attribute, target);
}

}  // namespace

PYBIND11_MODULE(iverlund, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    py::object dtype_error = zh::make_error_class(
        "service.runtime.indirect_bias.utils.iverlund.ProtectedAttributeDtypeError",
        {PyExc_KeyError, PyExc_TypeError}, docs::kDtypeError);
    // Its message as written, not quoted as a KeyError's missing key is.
    dtype_error.attr("__str__") = zh::item(py::handle(PyExc_BaseException).attr("__dict__"), "__str__");
    m.attr(kDtypeError) = dtype_error;
    zh::keep_own(kDtypeError, dtype_error);
    zh::imports().pandas();
    zh::imports().numpy();
    zh::imports().statistics();
    zh::imports().wendrake();
    zh::imports().sklearn_linear_model();
    zh::imports().sklearn_model_selection();
    zh::imports().sklearn_metrics();

    zh::ClassBuilder c(m, "CoRelationsUtil", py::tuple(), docs::kCoRelationsUtil);
    c.def_classmethod("pre_processing_df", &pre_processing_df, py::arg("cls"),
                      py::arg("dataset"), py::arg("protected_attribute"), py::arg("target"),
                      docs::kPreProcessingDf);
    c.def_classmethod("category_finder", &category_finder, py::arg("cls"),
                      py::arg("protected_attribute"), py::arg("obj_df_headers"),
                      docs::kCategoryFinder);
    c.def_classmethod("find_correlation_coefficient", &find_correlation_coefficient,
                      py::arg("cls"), py::arg("dataset"), py::arg("protected_attribute"),
                      py::arg("target"), py::arg("pa_type"), docs::kFindCorrelationCoefficient);
    c.def_classmethod("co_related_attributes_identifier", &co_related_attributes_identifier,
                      py::arg("cls"), py::arg("final_dataset"), py::arg("headers"),
                      py::arg("obj_df_headers"), py::arg("protected_attribute"),
                      py::arg("target"), docs::kCoRelatedAttributesIdentifier);
    c.def_classmethod("get_co_relation_information", &get_co_relation_information,
                      py::arg("cls"), py::arg("co_related_features"),
                      docs::kGetCoRelationInformation);
    c.def_classmethod("get_co_related_attributes_list", &get_co_related_attributes_list,
                      py::arg("cls"), py::arg("correlations"), docs::kGetCoRelatedAttributesList);
    c.def_classmethod("find_co_related_attributes", &find_co_related_attributes,
                      py::arg("cls"), py::arg("dataset"), py::arg("protected_attribute"),
                      py::arg("target"), docs::kFindCoRelatedAttributes);
    c.finish();
}
