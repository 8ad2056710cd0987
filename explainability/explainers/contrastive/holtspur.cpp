// SingleFeatureCf: for one row and its predicted class, the change of a single
// feature that makes the model predict another class. Categorical features
// try their other known categories; numeric features try a grid between the
// training minimum and maximum, closest values first, and a numeric
// counterfactual is then narrowed towards the row's own value.
//
// The candidates of every tried feature form one table that is scored in one
// call of the model adapter. The table is assembled natively: the column types
// it would have as a pandas frame built block by block (one block of copies of
// the row per feature, appended in turn) are worked out from the types of the
// row's values and of the candidates, and the 2-D array handed to the adapter
// and the chosen row are produced directly. Values whose pandas types are not
// plain int64 / float64 / text (booleans, None, dates, numpy types of other
// widths...), empty blocks, repeated column names, and subclasses that replace
// the candidate steps go through real pandas frames instead.
#include "holtspur_docs.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr const char *kClass = "SingleFeatureCf";
constexpr const char *kMaxRecursionLine = "Exiting optimization as max recursion limit reached.";

const char *const kCatPerturbs = "__get_cat_feature_perturbs";
const char *const kNumPerturbs = "__get_num_feature_perturbs";
const char *const kOptimizedCf = "__get_optimized_num_cf";

py::handle np_int64_type() {
    py::handle t = zh::imports().numpy.int64();
    return t;
}
py::handle np_float64_type() {
    py::handle t = zh::imports().numpy.float64();
    return t;
}

// ---------------------------------------------------------------------------
// Candidate grids of numeric features
// ---------------------------------------------------------------------------

py::ssize_t sample_count(const py::handle &intervals) {
    py::object index = zh::steal(PyNumber_Index(intervals.ptr()));
    py::ssize_t n = zh::check_value(PyLong_AsSsize_t(index.ptr()));
    if (n < 0)
        zh::raise(PyExc_ValueError,
                  "Number of samples, " + std::to_string(n) + ", must be non-negative.");
    return n;
}

// Past a few hundred decimals every double rounds to itself (or to zero
// for negative decimals), so the count is held to that range.
int decimals_of(const py::handle &decimals) {
    py::object index = zh::steal(PyNumber_Index(decimals.ptr()));
    int overflow = 0;
    long long d = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    zh::check_value(d);
    if (overflow) return overflow > 0 ? 400 : -400;
    return static_cast<int>(std::clamp<long long>(d, -400, 400));
}

double as_double(const py::handle &v) {
    return zh::check_value(PyFloat_AsDouble(v.ptr()));
}

// numpy.linspace(lb, ub, n) in float64, step by step as numpy computes it.
std::vector<double> linspace(double lb, double ub, py::ssize_t n) {
    std::vector<double> y(static_cast<size_t>(n));
    py::ssize_t div = n - 1;
    double delta = ub - lb;
    if (div > 0) {
        double step = delta / static_cast<double>(div);
        for (py::ssize_t i = 0; i < n; ++i)
            y[i] = step == 0 ? (static_cast<double>(i) / static_cast<double>(div)) * delta
                             : static_cast<double>(i) * step;
    } else {
        for (py::ssize_t i = 0; i < n; ++i) y[i] = static_cast<double>(i) * delta;
    }
    for (auto &v : y) v += lb;
    if (n > 1) y[n - 1] = ub;
    return y;
}

// float64 -> int64 as numpy's cast does on this platform (out of range and
// NaN give the smallest int64).
int64_t float_to_int64(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// numpy's power of ten used by its rounding.
double power_of_ten(int n) {
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return p10[n];
    if (n > 400) n = 400;  // infinite already
    double r = 1e9;
    while (n-- > 9) r *= 10.;
    return r;
}

// numpy.round(v, decimals) of a float64.
double np_round(double v, int decimals) {
    if (decimals >= 0) {
        double f = power_of_ten(decimals);
        return std::nearbyint(v * f) / f;
    }
    double f = power_of_ten(-decimals);
    return std::nearbyint(v / f) * f;
}

struct Grid {
    bool integer = false;
    std::vector<int64_t> iv;
    std::vector<double> fv;

    size_t size() const { return integer ? iv.size() : fv.size(); }
    py::array to_array() const {
        if (integer) return py::array_t<int64_t>(static_cast<py::ssize_t>(iv.size()), iv.data());
        return py::array_t<double>(static_cast<py::ssize_t>(fv.size()), fv.data());
    }
};

// The distinct grid values between two bounds, ascending. A feature whose
// value is exactly a Python int gets an integer grid (floored linspace);
// any other value gets a float grid rounded to `decimals`.
Grid ascending_grid(const py::handle &lb, const py::handle &ub, const py::handle &x,
                    py::ssize_t n, int decimals) {
    Grid g;
    g.integer = Py_IS_TYPE(x.ptr(), &PyLong_Type);
    std::vector<double> y = linspace(as_double(lb), as_double(ub), n);
    if (g.integer) {
        g.iv.reserve(y.size());
        for (double v : y) g.iv.push_back(float_to_int64(std::floor(v)));
        std::sort(g.iv.begin(), g.iv.end());
        g.iv.erase(std::unique(g.iv.begin(), g.iv.end()), g.iv.end());
        return g;
    }
    for (auto &v : y) v = np_round(v, decimals);
    // numpy.unique: ascending, NaNs last and collapsed into one.
    std::sort(y.begin(), y.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    for (double v : y) {
        if (!g.fv.empty()) {
            double last = g.fv.back();
            if (last == v || (std::isnan(last) && std::isnan(v))) continue;
        }
        g.fv.push_back(v);
    }
    return g;
}

// Plain numbers that numpy subtracts from a float64 as a float64.
bool plain_number(PyObject *x, double &out) {
    py::handle np_number = zh::imports().numpy.number();
    py::handle np_bool = zh::imports().numpy.bool_();
    if (PyFloat_Check(x) || PyLong_Check(x) || zh::is_instance(x, np_number) ||
        zh::is_instance(x, np_bool)) {
        out = PyFloat_AsDouble(x);
        if (zh::conversion_failed(out)) {
            // Too large for a double, or a number float() refuses: Python
            // measures the distances itself.
            zh::clear_expected(PyExc_OverflowError, PyExc_TypeError, PyExc_ValueError);
            return false;
        }
        return !std::isnan(out);
    }
    return false;
}

// The grid sorted by distance to the row's value x (stable: equal distances
// keep ascending order). Exotic values of x are measured by Python itself.
Grid closeness_order(const Grid &asc, const py::handle &x) {
    Grid out;
    out.integer = asc.integer;
    size_t n = asc.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    if (asc.integer) {
        int overflow = 0;
        long long xi = zh::check_value(PyLong_AsLongLongAndOverflow(x.ptr(), &overflow));
        if (!overflow) {
            std::vector<__int128> key(n);
            for (size_t i = 0; i < n; ++i) {
                __int128 d = static_cast<__int128>(asc.iv[i]) - xi;
                key[i] = d < 0 ? -d : d;
            }
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return key[a] < key[b]; });
            for (size_t i : order) out.iv.push_back(asc.iv[i]);
            return out;
        }
    } else {
        double xd;
        if (plain_number(x.ptr(), xd)) {
            std::vector<double> key(n);
            bool any_nan = false;
            for (size_t i = 0; i < n; ++i) {
                key[i] = std::fabs(asc.fv[i] - xd);
                any_nan |= std::isnan(key[i]);
            }
            if (!any_nan) {
                std::stable_sort(order.begin(), order.end(),
                                 [&](size_t a, size_t b) { return key[a] < key[b]; });
                for (size_t i : order) out.fv.push_back(asc.fv[i]);
                return out;
            }
        }
    }
    // Python's own sorted() with the key abs(v - x) over the numpy elements.
    py::handle sorted_fn = zh::imports().builtins.sorted();
    py::handle np_array = zh::imports().numpy.array();
    py::object xv = py::reinterpret_borrow<py::object>(x);
    py::cpp_function key([xv](py::object v) {
        py::object difference = zh::steal(PyNumber_Subtract(v.ptr(), xv.ptr()));
        return zh::steal(PyNumber_Absolute(difference.ptr()));
    });
    py::list sorted = sorted_fn(asc.to_array(), py::arg("key") = key);
    py::array arr = np_array(sorted, py::arg("dtype") = asc.integer ? "int64" : "float64");
    if (asc.integer) {
        auto a = arr.cast<py::array_t<int64_t>>();
        out.iv.assign(a.data(), a.data() + a.size());
    } else {
        auto a = arr.cast<py::array_t<double>>();
        out.fv.assign(a.data(), a.data() + a.size());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Candidate blocks
// ---------------------------------------------------------------------------

// The candidates of one feature: copies of the row with the feature's column
// replaced by the categories (a list) or by the ordered grid (an array).
struct BlockSpec {
    py::ssize_t feature_index = 0;
    py::object feature;
    bool categorical = false;
    py::list categories;
    Grid grid;

    py::ssize_t rows() const {
        return categorical ? static_cast<py::ssize_t>(py::len(categories))
                           : static_cast<py::ssize_t>(grid.size());
    }
    py::object column_values() const {
        if (categorical) return categories;
        return grid.to_array();
    }
};

// The feature's position in feature_columns (list.index, with its ValueError
// for a feature that is not there; one without a text form is named as a
// message writes it, in place of Python's bare digit-limit error).
py::ssize_t position_of(const py::object &feature_columns, const py::handle &feature) {
    try {
        return feature_columns.attr("index")(feature).cast<py::ssize_t>();
    } catch (py::error_already_set &e) {
        if (!zh::is_digit_limit(e)) throw;
        zh::raise(PyExc_ValueError, zh::message_repr(feature) + " is not in list");
    }
}

BlockSpec categorical_block(const py::object &self, const py::object &input_data,
                            const py::object &feature) {
    BlockSpec b;
    b.categorical = true;
    b.feature = feature;
    b.feature_index = position_of(self.attr("feature_columns"), feature);
    // No counts for the feature: None has no keys (AttributeError).
    py::object counts = self.attr("categorical_counts").attr("get")(b.feature_index);
    py::object own = input_data[py::int_(b.feature_index)];
    for (py::handle c : counts.attr("keys")())
        if (zh::compare_truth(c, own, Py_NE)) b.categories.append(c);
    return b;
}

BlockSpec numeric_block(const py::object &self, const py::object &input_data,
                        const py::object &feature, const py::object &num_feature_perturbs) {
    BlockSpec b;
    b.feature = feature;
    b.feature_index = position_of(self.attr("feature_columns"), feature);
    py::object lb = self.attr("lower_bounds")[py::int_(0)][py::int_(b.feature_index)];
    py::object ub = self.attr("upper_bounds")[py::int_(0)][py::int_(b.feature_index)];
    py::object x = input_data[py::int_(b.feature_index)];
    Grid asc = ascending_grid(lb, ub, x, sample_count(self.attr("INTERVALS")),
                              decimals_of(self.attr("DECIMALS")));
    num_feature_perturbs[py::int_(b.feature_index)] = asc.to_array();
    b.grid = closeness_order(asc, x);
    return b;
}

// The block as pandas builds it: DataFrame([row] * n, columns) with the
// feature's column replaced.
py::object block_frame(const py::object &input_data, const py::object &feature_columns,
                       const BlockSpec &b) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::ssize_t n = b.rows();
    py::list data(n);
    for (py::ssize_t i = 0; i < n; ++i) data[i] = input_data;
    py::object df = data_frame(py::arg("data") = data, py::arg("columns") = feature_columns);
    df[b.feature] = b.column_values();
    return df;
}

// ---------------------------------------------------------------------------
// Native candidate table
// ---------------------------------------------------------------------------

// The pandas column types the table can hold natively.
enum Kind : uint8_t { I64, F64, OBJ };

Kind merge(Kind a, Kind b) {
    if (a == b) return a;
    if (a != OBJ && b != OBJ) return F64;
    return OBJ;
}

struct Value {
    Kind kind = OBJ;
    int64_t i = 0;
    double f = 0;
    PyObject *o = nullptr;  // borrowed; kept alive by the row or the block
    double as_f() const { return kind == I64 ? static_cast<double>(i) : f; }
};

// The type pandas infers for a column holding only this value (or this
// element among others); false for anything outside int64 / float64 / text.
bool classify(PyObject *x, Value &v) {
    v.o = x;
    if (PyBool_Check(x)) return false;
    if (PyLong_CheckExact(x) || Py_IS_TYPE(x, (PyTypeObject *)np_int64_type().ptr())) {
        int overflow = 0;
        py::object idx = zh::steal(PyNumber_Index(x));
        long long val = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
        if (overflow) return false;
        v.kind = I64;
        v.i = val;
        return true;
    }
    if (PyFloat_Check(x)) {
        v.kind = F64;
        v.f = PyFloat_AS_DOUBLE(x);
        return true;
    }
    if (PyUnicode_Check(x)) {
        v.kind = OBJ;
        return true;
    }
    return false;
}

struct Block {
    py::ssize_t feature = 0;
    Kind kind = OBJ;  // type of the replaced column within this block
    std::vector<Value> values;
};

class Table {
public:
    // False when the table needs real pandas frames.
    bool build(const py::list &input_data, py::ssize_t n_columns, bool unique_columns,
               const std::vector<BlockSpec> &specs) {
        if (!unique_columns || static_cast<py::ssize_t>(py::len(input_data)) != n_columns)
            return false;
        n_ = n_columns;
        // A list of our own: the cells point at its values, which no caller
        // can replace while the model scores the table.
        row_ = zh::steal(PySequence_List(input_data.ptr()));
        if (static_cast<py::ssize_t>(PyList_GET_SIZE(row_.ptr())) != n_) return false;
        consts_.resize(n_);
        for (py::ssize_t j = 0; j < n_; ++j)
            if (!classify(PyList_GET_ITEM(row_.ptr(), j), consts_[j])) return false;
        for (const auto &s : specs) {
            Block b;
            b.feature = s.feature_index;
            if (s.categorical) {
                py::ssize_t k = py::len(s.categories);
                if (k == 0) return false;
                b.values.resize(k);
                for (py::ssize_t r = 0; r < k; ++r) {
                    if (!classify(PyList_GET_ITEM(s.categories.ptr(), r), b.values[r]))
                        return false;
                    b.kind = r == 0 ? b.values[r].kind : merge(b.kind, b.values[r].kind);
                }
                keep_.push_back(s.categories);
            } else {
                size_t k = s.grid.size();
                if (k == 0) return false;
                b.kind = s.grid.integer ? I64 : F64;
                b.values.resize(k);
                for (size_t r = 0; r < k; ++r) {
                    b.values[r].kind = b.kind;
                    if (s.grid.integer)
                        b.values[r].i = s.grid.iv[r];
                    else
                        b.values[r].f = s.grid.fv[r];
                }
            }
            offsets_.push_back(rows_);
            rows_ += static_cast<py::ssize_t>(b.values.size());
            blocks_.push_back(std::move(b));
        }
        // Column types after appending the blocks: the common type of the
        // row's value (every block but the feature's own) and the candidates.
        columns_.resize(n_);
        for (py::ssize_t j = 0; j < n_; ++j) {
            bool first = true;
            for (const auto &b : blocks_) {
                Kind k = b.feature == j ? b.kind : consts_[j].kind;
                columns_[j] = first ? k : merge(columns_[j], k);
                first = false;
            }
        }
        has_i_ = has_f_ = has_o_ = false;
        for (Kind k : columns_) (k == I64 ? has_i_ : k == F64 ? has_f_ : has_o_) = true;
        return true;
    }

    py::ssize_t rows() const { return rows_; }

    // frame.values: int64 when every column is int64, float64 when the
    // columns are numeric, otherwise objects (numbers as Python numbers).
    py::array values() const {
        if (!has_o_ && !has_f_) {
            py::array_t<int64_t> out({rows_, n_});
            int64_t *p = out.mutable_data();
            for_each_cell([&](py::ssize_t t, py::ssize_t j, Kind, const Value &v) {
                p[t * n_ + j] = v.i;
            });
            return out;
        }
        if (!has_o_) {
            py::array_t<double> out({rows_, n_});
            double *p = out.mutable_data();
            for_each_cell([&](py::ssize_t t, py::ssize_t j, Kind, const Value &v) {
                p[t * n_ + j] = v.as_f();
            });
            return out;
        }
        py::handle np_empty = zh::imports().numpy.empty();
        py::array out = np_empty(py::make_tuple(rows_, n_), py::arg("dtype") = "O");
        PyObject **p = static_cast<PyObject **>(out.mutable_data());
        for_each_cell([&](py::ssize_t t, py::ssize_t j, Kind piece, const Value &v) {
            zh::set_slot(p[t * n_ + j], element(j, piece, v));
        });
        return out;
    }

    // frame.iloc[t].to_list(): a frame of one column type gives Python
    // values; int64 with float64 gives floats; with objects present, the
    // numeric columns give numpy scalars.
    py::list row(py::ssize_t t) const {
        py::list out(n_);
        auto [b, r] = locate(t);
        for (py::ssize_t j = 0; j < n_; ++j) {
            Kind piece;
            const Value &v = cell(b, r, j, piece);
            py::object o;
            if (!has_o_ && has_i_ && has_f_)
                o = py::float_(v.as_f());
            else if (has_o_ && columns_[j] == I64)
                o = np_int64_type()(v.i);
            else if (has_o_ && columns_[j] == F64)
                o = np_float64_type()(v.as_f());
            else
                o = element(j, piece, v);
            out[j] = o;
        }
        return out;
    }

private:
    const Value &cell(size_t b, size_t r, py::ssize_t j, Kind &piece) const {
        const Block &blk = blocks_[b];
        if (blk.feature == j) {
            piece = blk.kind;
            return blk.values[r];
        }
        piece = consts_[j].kind;
        return consts_[j];
    }

    std::pair<size_t, size_t> locate(py::ssize_t t) const {
        size_t b = std::upper_bound(offsets_.begin(), offsets_.end(), t) - offsets_.begin() - 1;
        return {b, static_cast<size_t>(t - offsets_[b])};
    }

    template <typename F>
    void for_each_cell(F &&f) const {
        py::ssize_t t = 0;
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t r = 0; r < blocks_[b].values.size(); ++r, ++t)
                for (py::ssize_t j = 0; j < n_; ++j) {
                    Kind piece;
                    const Value &v = cell(b, r, j, piece);
                    f(t, j, piece, v);
                }
    }

    // A cell as the Python object its column holds: numbers of numeric
    // columns and numeric pieces of object columns as Python numbers, texts
    // (and the elements of mixed category lists) as they are.
    py::object element(py::ssize_t j, Kind piece, const Value &v) const {
        Kind col = columns_[j];
        if (col == I64) return py::int_(v.i);
        if (col == F64) return py::float_(v.as_f());
        if (piece == I64) return py::int_(v.i);
        if (piece == F64) return py::float_(v.as_f());
        return py::reinterpret_borrow<py::object>(v.o);
    }

    py::ssize_t n_ = 0;
    py::ssize_t rows_ = 0;
    py::list row_;
    std::vector<py::list> keep_;
    std::vector<Value> consts_;
    std::vector<Block> blocks_;
    std::vector<py::ssize_t> offsets_;
    std::vector<Kind> columns_;
    bool has_i_ = false, has_f_ = false, has_o_ = false;
};

bool unique_names(const py::object &feature_columns) {
    py::handle set_type = zh::imports().builtins.set();
    return py::len(set_type(feature_columns)) == py::len(feature_columns);
}

// Whether the instance still uses the class's own step `name`.
bool own_step(const py::object &self, const char *step) {
    py::object bound = self.attr(zh::mangled(kClass, step));
    if (!py::hasattr(bound, "__func__")) return false;
    return bound.attr("__func__").ptr() == zh::own(step).ptr();
}

// Whether a scored label differs from the row's prediction. A prediction
// stored as text ("0") stands for the label of the same text form (0), so a
// label that is not text is compared by its text form.
bool label_differs(const py::handle &label, const py::handle &prediction) {
    if (PyUnicode_Check(prediction.ptr()) && !PyUnicode_Check(label.ptr())) {
        py::object text = zh::steal(PyObject_Str(label.ptr()));
        return zh::compare_truth(text, prediction, Py_NE);
    }
    return zh::compare_truth(label, prediction, Py_NE);
}

// Whether a counterfactual's value differs from the row's value; two missing
// values (None, NaN, NA) are the same value.
bool value_differs(const py::handle &a, const py::handle &b) {
    if (zh::is_null_object(a.ptr()) && zh::is_null_object(b.ptr())) return false;
    return zh::compare_truth(a, b, Py_NE);
}

// The model's answer for the scored candidate table: one label and one
// probability vector per candidate row.
struct Scores {
    py::object probabilities;
    py::object predictions;
};

Scores score(const py::object &self, const py::object &rows2d, py::ssize_t n_rows) {
    py::object response = self.attr("model").attr("predict")(rows2d);
    Scores s{zh::item(response, 0L), zh::item(response, 1L)};
    py::ssize_t n = zh::length(s.predictions);
    if (n != n_rows)
        zh::raise(PyExc_ValueError, "model.predict returned " + std::to_string(n) +
                                        " predictions for " + std::to_string(n_rows) +
                                        " candidate rows");
    return s;
}

// Position of the first prediction that differs from `prediction`, and that
// prediction; -1 when every candidate keeps the label.
py::ssize_t first_changed(const py::handle &predictions, const py::handle &prediction,
                          py::object *label) {
    py::ssize_t i = 0;
    for (py::handle p : predictions) {
        if (label_differs(p, prediction)) {
            if (label) *label = py::reinterpret_borrow<py::object>(p);
            return i;
        }
        ++i;
    }
    return -1;
}

// What the scoring said about the row a refinement returns.
struct Outcome {
    bool known = false;
    py::object label;
    py::object probabilities;  // the row's probability vector
};

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

void init(py::object self, py::object model, py::object base_values, py::object categorical_counts,
          py::object standard_devs, py::object lower_bounds, py::object upper_bounds) {
    self.attr("model") = model;
    py::object config = self.attr("model").attr("transaction").attr("config");
    self.attr("feature_columns") = config.attr("features");
    self.attr("categorical_columns") = config.attr("categorical_features");
    self.attr("base_values") = base_values;
    self.attr("categorical_counts") = categorical_counts;
    self.attr("standard_devs") = standard_devs;
    self.attr("upper_bounds") = upper_bounds;
    self.attr("lower_bounds") = lower_bounds;
}

py::object get_cat_feature_perturbs(py::object self, py::object input_data, py::object feature) {
    BlockSpec b = categorical_block(self, input_data, feature);
    return block_frame(input_data, self.attr("feature_columns"), b);
}

py::object get_num_feature_perturbs(py::object self, py::object input_data, py::object feature,
                                    py::object num_feature_perturbs) {
    BlockSpec b = numeric_block(self, input_data, feature, num_feature_perturbs);
    return block_frame(input_data, self.attr("feature_columns"), b);
}

// One level of the refinement of a numeric counterfactual. When `outcome` is
// given and the instance keeps the class's own step, deeper levels run here
// directly and the level that returns a row records that row's label and
// probabilities from its own scoring.
py::object optimize(const py::object &self, const py::object &input_data, const py::object &index,
                    const py::object &prediction, py::object lb, py::object ub,
                    py::object recursion, Outcome *outcome) {
    py::handle np_round_fn = zh::imports().numpy.round();
    py::handle np_abs = zh::imports().numpy.abs();
    py::handle np_isclose = zh::imports().numpy.isclose();

    py::object feature_columns = self.attr("feature_columns");
    py::ssize_t n_features = py::len(feature_columns);
    BlockSpec b;
    b.feature_index = zh::check_value(
        PyLong_AsSsize_t(zh::steal(PyNumber_Index(index.ptr())).ptr()));
    if (b.feature_index < 0 || b.feature_index >= n_features)
        zh::raise(PyExc_IndexError, "index " + std::to_string(b.feature_index) +
                                        " is not a feature position (0 to " +
                                        std::to_string(n_features - 1) + ")");
    b.feature = feature_columns[index];
    py::object x = input_data[index];
    py::object decimals = self.attr("DECIMALS");
    Grid asc = ascending_grid(lb, ub, x, sample_count(self.attr("INTERVALS")),
                              decimals_of(decimals));
    b.grid = closeness_order(asc, x);
    py::array values = b.grid.to_array();

    Table table;
    std::vector<BlockSpec> specs{b};
    bool native = py::isinstance<py::list>(input_data) &&
                  table.build(py::reinterpret_borrow<py::list>(input_data), n_features,
                              unique_names(feature_columns), specs);
    py::object df;
    py::object rows2d;
    py::ssize_t n_rows;
    if (native) {
        rows2d = table.values();
        n_rows = table.rows();
    } else {
        df = block_frame(input_data, feature_columns, b);
        rows2d = df.attr("values");
        n_rows = py::len(df);
    }
    Scores scores = score(self, rows2d, n_rows);
    py::object label;
    py::ssize_t cf_index = first_changed(scores.predictions, prediction, &label);
    if (cf_index < 0) return py::none();

    auto candidate_row = [&]() -> py::object {
        if (outcome) {
            outcome->known = true;
            outcome->label = label;
            outcome->probabilities = zh::item(scores.probabilities, long(cf_index));
        }
        if (native) return table.row(cf_index);
        return df.attr("iloc")[py::int_(cf_index)].attr("to_list")();
    };

    // Narrow the bracket around the first changing value; the value one
    // place closer to the row kept the label.
    py::object value = values[py::int_(cf_index)];
    py::object rounded = np_round_fn(x, py::arg("decimals") = decimals);
    if (value < rounded) {
        lb = values[py::int_(cf_index)];
        if (cf_index - 1 >= 0) ub = values[py::int_(cf_index - 1)];
    } else {
        if (cf_index - 1 >= 0) lb = values[py::int_(cf_index - 1)];
        ub = values[py::int_(cf_index)];
    }
    recursion = recursion + py::int_(1);
    if (recursion > self.attr("MAX_RECURSION")) {
        py::print(kMaxRecursionLine);
        return candidate_row();
    }
    auto again = [&]() -> py::object {
        if (outcome && own_step(self, kOptimizedCf))
            return optimize(self, input_data, index, prediction, lb, ub, recursion, outcome);
        if (outcome) outcome->known = false;
        return self.attr(zh::mangled(kClass, kOptimizedCf))(input_data, index, prediction, lb, ub, recursion);
    };
    if (asc.integer) {
        if (np_abs(ub - lb) > py::int_(1)) return again();
        return candidate_row();
    }
    py::object atol = py::int_(1) / py::int_(10).attr("__pow__")(decimals);
    if (zh::truthy(np_isclose(ub, lb, py::arg("atol") = atol))) return candidate_row();
    return again();
}

py::object get_optimized_num_cf(py::object self, py::object input_data, py::object index,
                                py::object prediction, py::object lb, py::object ub,
                                py::object recursion) {
    return optimize(self, input_data, index, prediction, lb, ub, recursion, nullptr);
}

// The candidate table as a 2-D array of rows in feature order, for scoring a
// single row.
py::object one_row_table(const py::object &row, const py::object &feature_columns) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::list rows;
    rows.append(row);
    return data_frame(py::arg("data") = rows, py::arg("columns") = feature_columns)
        .attr("values");
}

// The candidates of every tried feature and the table they form. With the
// class's own candidate steps they are blocks of the native table; an
// instance that replaced a step gives frames, appended block after block.
struct Candidates {
    bool own_steps = false;
    std::vector<BlockSpec> specs;
    std::vector<py::object> frames;
    bool native = false;
    Table table;
    py::object perturbs;  // the appended frames, when not native
    py::ssize_t rows = 0;

    py::object values() const {
        return native ? py::object(table.values()) : py::object(perturbs.attr("values"));
    }
    py::object row(py::ssize_t t) const {
        return native ? py::object(table.row(t))
                      : py::object(perturbs.attr("iloc")[py::int_(t)].attr("to_list")());
    }
};

// Candidates of every feature, in the order the features are tried.
void collect_candidates(Candidates &c, const py::object &self, const py::list &input_data,
                        const py::object &explanation_features,
                        const py::object &categorical_columns, py::dict &num_feature_perturbs) {
    c.own_steps = own_step(self, kCatPerturbs) &&
                  own_step(self, kNumPerturbs);
    for (py::handle f : explanation_features) {
        py::object feature = py::reinterpret_borrow<py::object>(f);
        bool categorical = zh::contains(categorical_columns, feature);
        if (c.own_steps) {
            c.specs.push_back(categorical
                                  ? categorical_block(self, input_data, feature)
                                  : numeric_block(self, input_data, feature, num_feature_perturbs));
        } else if (categorical) {
            c.frames.push_back(self.attr(zh::mangled(kClass, kCatPerturbs))(py::arg("input_data") = input_data,
                                                              py::arg("feature") = feature));
        } else {
            c.frames.push_back(self.attr(zh::mangled(kClass, kNumPerturbs))(
                py::arg("input_data") = input_data, py::arg("feature") = feature,
                py::arg("num_feature_perturbs") = num_feature_perturbs));
        }
    }
}

// The table of every candidate: native when the blocks allow it, else the
// blocks' frames appended in turn.
void assemble_candidates(Candidates &c, const py::list &input_data, py::ssize_t n_features,
                         const py::object &feature_columns) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::handle concat = zh::imports().pandas.concat();
    c.native = c.own_steps && c.table.build(input_data, n_features,
                                            unique_names(feature_columns), c.specs);
    if (c.native) {
        c.rows = c.table.rows();
        return;
    }
    if (c.own_steps)
        for (const auto &s : c.specs) c.frames.push_back(block_frame(input_data, feature_columns, s));
    // Appended block after block, as DataFrame.append does.
    c.perturbs = data_frame();
    for (auto &frame : c.frames) c.perturbs = concat(py::make_tuple(c.perturbs, frame));
    c.rows = py::len(c.perturbs);
}

// The place of the first value the counterfactual changed, read against the
// row's values as they are now (a replaced step may have changed the list).
py::ssize_t changed_place(const py::object &cf, const py::list &input_data, py::ssize_t n_input) {
    for (py::ssize_t i = 0; i < n_input && i < PyList_GET_SIZE(input_data.ptr()); ++i) {
        py::object value = zh::item(cf, long(i));
        py::object own = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(input_data.ptr(), i));
        if (value_differs(value, own)) return i;
    }
    zh::raise(PyExc_IndexError, "list index out of range");
}

// The bracket of a numeric change: between its grid point and the next grid
// point towards the row's value (never past the rounded row value).
std::pair<py::object, py::object> change_bracket(const py::object &self, const py::list &values,
                                                 const py::object &changed_feature,
                                                 const py::list &input_data,
                                                 const py::int_ &changed_index) {
    py::handle np_round_fn = zh::imports().numpy.round();
    py::ssize_t index = values.attr("index")(changed_feature).cast<py::ssize_t>();
    py::object row_value = np_round_fn(input_data[changed_index],
                                       py::arg("decimals") = self.attr("DECIMALS"));
    py::ssize_t last = static_cast<py::ssize_t>(py::len(values)) - 1;
    py::object lb, ub;
    if (changed_feature < row_value) {
        lb = values[index];
        if (index == last)
            ub = row_value;
        else if (py::object(values[index + 1]) < row_value)
            ub = values[index + 1];
        else
            ub = row_value;
    } else {
        if (index == 0)
            lb = row_value;
        else if (py::object(values[index - 1]) > row_value)
            lb = values[index - 1];
        else
            lb = row_value;
        ub = values[index];
    }
    return {lb, ub};
}

// The numeric change refined towards the row's value. The refined row is
// reported with its own label and probability: those of the refinement
// level that chose it. `cf`, `outcome` and `probabilities` are left as they
// are when the refinement finds no row.
void refine_numeric_change(const py::object &self, const py::list &input_data,
                           const py::object &prediction, const py::object &feature_columns,
                           const py::dict &num_feature_perturbs, const py::int_ &changed_index,
                           py::object &cf, py::object &outcome, py::object &probabilities) {
    py::list values = num_feature_perturbs[changed_index].attr("tolist")();
    py::object changed_feature = cf[changed_index];
    auto [lb, ub] = change_bracket(self, values, changed_feature, input_data, changed_index);
    Outcome refined_outcome;
    py::object refined;
    if (own_step(self, kOptimizedCf))
        refined = optimize(self, input_data, changed_index, prediction, lb, ub, py::int_(0),
                           &refined_outcome);
    else
        refined = self.attr(zh::mangled(kClass, kOptimizedCf))(input_data, changed_index, prediction, lb,
                                                  ub, py::int_(0));
    if (!zh::truthy(refined)) return;
    cf = refined;
    if (!refined_outcome.known) {
        // A replaced refinement step says nothing about its row: the row is
        // scored once.
        Scores own = score(self, one_row_table(cf, feature_columns), 1);
        refined_outcome.label = zh::item(own.predictions, 0L);
        refined_outcome.probabilities = zh::item(own.probabilities, 0L);
    }
    outcome = refined_outcome.label;
    probabilities = refined_outcome.probabilities;
}

py::object explain(py::object self, py::object data, py::object prediction,
                   py::object explanation_features) {
    py::handle np_max = zh::imports().numpy.max();

    py::list input_data = zh::steal(PySequence_List(py::object(data.attr("copy")()).ptr()));
    py::object feature_columns = self.attr("feature_columns");
    py::object categorical_columns = self.attr("categorical_columns");
    py::ssize_t n_input = PyList_GET_SIZE(input_data.ptr());
    py::ssize_t n_features = py::len(feature_columns);
    if (n_input != n_features)
        zh::raise(PyExc_ValueError, "data holds " + std::to_string(n_input) +
                                        " values, expected one per feature (" +
                                        std::to_string(n_features) + ")");
    py::dict num_feature_perturbs;

    Candidates candidates;
    collect_candidates(candidates, self, input_data, explanation_features, categorical_columns,
                       num_feature_perturbs);
    assemble_candidates(candidates, input_data, n_features, feature_columns);
    if (candidates.rows == 0) return py::dict();

    Scores scores = score(self, candidates.values(), candidates.rows);
    py::object outcome;
    py::ssize_t cf_index = first_changed(scores.predictions, prediction, &outcome);
    if (cf_index < 0) return py::dict();
    py::object probabilities = zh::item(scores.probabilities, long(cf_index));
    py::object cf = candidates.row(cf_index);

    py::ssize_t changed = changed_place(cf, input_data, n_input);
    py::int_ changed_index(changed);
    if (!zh::contains(self.attr("categorical_counts").attr("keys")(), changed_index))
        refine_numeric_change(self, input_data, prediction, feature_columns, num_feature_perturbs,
                              changed_index, cf, outcome, probabilities);

    py::list importance(n_input);
    for (py::ssize_t i = 0; i < n_input; ++i) importance[i] = py::int_(0);
    importance[changed] = py::float_(1.0);

    py::dict result;
    result["counterfactual"] = cf;
    result["feature_importance"] = importance;
    result["outcome"] = outcome;
    result["probability"] = np_max(probabilities);
    return result;
}

}  // namespace

PYBIND11_MODULE(holtspur, m) {
    m.doc() = docs::kModule;
    m.attr("pd") = zh::imports().pandas();
    m.attr("np") = zh::imports().numpy();
    m.attr("BaseModel") = zh::imports().base_model.BaseModel();

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kSingleFeatureCf);
    c.attr("INTERVALS", py::int_(10));
    c.attr("DECIMALS", py::int_(3));
    c.attr("MAX_RECURSION", py::int_(15));
    c.def("__init__", &init, py::arg("self"), py::arg("model"), py::arg("base_values"),
          py::arg("categorical_counts"), py::arg("standard_devs"), py::arg("lower_bounds"),
          py::arg("upper_bounds"));
    c.def(zh::mangled(kClass, kCatPerturbs), &get_cat_feature_perturbs, py::arg("self"), py::arg("input_data"),
          py::arg("feature"));
    c.def(zh::mangled(kClass, kNumPerturbs), &get_num_feature_perturbs, py::arg("self"), py::arg("input_data"),
          py::arg("feature"), py::arg("num_feature_perturbs"));
    c.def(zh::mangled(kClass, kOptimizedCf), &get_optimized_num_cf, py::arg("self"), py::arg("input_data"),
          py::arg("index"), py::arg("prediction"), py::arg("lb"), py::arg("ub"),
          py::arg("recursion"));
    c.def("explain", &explain, py::arg("self"), py::arg("data"), py::arg("prediction"),
          py::arg("explanation_features"), docs::kExplain);
    py::object cls = c.finish();
    py::dict ns = cls.attr("__dict__");
    // The class's own steps, to tell whether an instance still uses them.
    for (const char *step : {kCatPerturbs, kNumPerturbs, kOptimizedCf})
        zh::keep_own(step, ns[zh::mangled(kClass, step)]);
}
