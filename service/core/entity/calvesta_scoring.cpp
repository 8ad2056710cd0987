// Scoring of the monitored model through the caller's scoring function:
// batches, output checks, the mapping of probability columns to class labels
// and the probability feature frame; with the native helpers for labels,
// category codes and probability vectors that training and prediction share.
#include "calvesta.hpp"
#include "python/arguments.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/dtypes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace calvesta {

namespace {


py::handle ndarray_type() {
    py::handle t = zh::imports().numpy.ndarray();
    return t;
}

bool is_ndarray(const py::handle &value) {
    return zh::is_instance(value, ndarray_type());
}

char dtype_kind(const py::handle &array) {
    return array.attr("dtype").attr("kind").cast<std::string>()[0];
}

// A one-dimensional array with C layout (a view when it already is one).
py::array contiguous_1d(const py::handle &values) {
    py::handle ascontiguousarray = zh::imports().numpy.ascontiguousarray();
    return py::reinterpret_borrow<py::array>(ascontiguousarray(values));
}

// A text as a key: its UTF-8 form, or, for a text with lone surrogates (which
// has none), its escaped form behind a marker byte, just as unique.
std::string text_key(const py::handle &text) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8) return std::string(utf8, static_cast<size_t>(size));
    zh::clear_expected(PyExc_UnicodeEncodeError);
    return "\x01" + zh::str_of(zh::steal(PyObject_Repr(text.ptr())));
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>>;

// Gives every distinct lower-cased text form one small integer, so that rows
// compare as integers; the text form and lowering of each distinct raw value
// are computed once.
// A value without a text form (a whole number past the interpreter's digit
// limit) is refused naming `what` it is ("the label", "the prediction").
// What a label or prediction without a text form is called in its refusal.
constexpr const char *kLabel = "the label";
constexpr const char *kPrediction = "the prediction";

class LoweredTextIds {
public:
    std::vector<int32_t> ids(const py::handle &values, const char *what) {
        py::array array = contiguous_1d(values);
        char kind = dtype_kind(array);
        if (kind == 'U') return unicode_ids(array);
        if (kind != 'O') array = contiguous_1d(array.attr("astype")(py::str("O")));
        return object_ids(array, what);
    }

private:
    TextMap lowered_;

    int32_t id_of_text(PyObject *text) {
        std::string key = text_key(zh::steal(PyObject_CallMethod(text, "lower", nullptr)));
        auto it = lowered_.find(key);
        if (it != lowered_.end()) return it->second;
        int32_t id = static_cast<int32_t>(lowered_.size());
        lowered_.emplace(std::move(key), id);
        return id;
    }

    std::vector<int32_t> unicode_ids(const py::array &array) {
        py::ssize_t n = array.size(), width = array.itemsize() / 4;
        const auto *data = static_cast<const char32_t *>(array.data());
        std::vector<int32_t> out(static_cast<size_t>(n));
        TextMap raw;  // raw UCS-4 bytes of a value -> id of its lowered form
        for (py::ssize_t i = 0; i < n; ++i) {
            const char32_t *item = data + i * width;
            py::ssize_t len = width;
            while (len > 0 && item[len - 1] == 0) --len;  // numpy pads with NULs
            std::string_view bytes(reinterpret_cast<const char *>(item),
                                   static_cast<size_t>(len) * 4);
            auto it = raw.find(bytes);
            if (it != raw.end()) {
                out[i] = it->second;
                continue;
            }
            py::object text = zh::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, item, len));
            int32_t id = id_of_text(text.ptr());
            raw.emplace(std::string(bytes), id);
            out[i] = id;
        }
        return out;
    }

    std::vector<int32_t> object_ids(const py::array &array, const char *what) {
        py::ssize_t n = array.size();
        auto *const *data = static_cast<PyObject *const *>(array.data());
        std::vector<int32_t> out(static_cast<size_t>(n));
        TextMap raw;  // text form of a value -> id of its lowered form
        for (py::ssize_t i = 0; i < n; ++i) {
            // Held while its text form is computed (str() runs Python code).
            py::object item = py::reinterpret_borrow<py::object>(data[i]);
            py::object text = PyUnicode_CheckExact(item.ptr()) ? item : py::object(zh::data_str(item, what));
            Py_ssize_t size = 0;
            const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
            if (!utf8) {
                zh::clear_expected(PyExc_UnicodeEncodeError);
                out[i] = id_of_text(text.ptr());
                continue;
            }
            std::string_view key(utf8, static_cast<size_t>(size));
            auto it = raw.find(key);
            if (it != raw.end()) {
                out[i] = it->second;
                continue;
            }
            int32_t id = id_of_text(text.ptr());
            raw.emplace(std::string(key), id);
            out[i] = id;
        }
        return out;
    }
};

// The lowered text form of a label or prediction (`what` it is, named when
// it has no text form).
std::string lowered_text(const py::handle &value, const char *what) {
    return text_key(zh::data_str(value, what).attr("lower")());
}

// Reads rows of predictions and tells whether two of them hold the same value,
// as Python's == on the elements would.
class PredictionRows {
public:
    explicit PredictionRows(const py::handle &predictions) {
        py::handle asarray = zh::imports().numpy.asarray();
        array_ = contiguous_1d(asarray(predictions));
        if (array_.ndim() != 1)
            zh::raise(PyExc_ValueError,
                      "Argument 'predictions' must be a one-dimensional array with one predicted "
                      "label per row, not an array of shape " + text_of(array_.attr("shape")) + ".");
        kind_ = dtype_kind(array_);
        itemsize_ = array_.itemsize();
        bool bytewise = kind_ == 'b' || kind_ == 'i' || kind_ == 'u' || kind_ == 'U' ||
                        kind_ == 'S';
        bool floating = kind_ == 'f' && (itemsize_ == 4 || itemsize_ == 8);
        if (!bytewise && !floating && kind_ != 'O') {
            array_ = contiguous_1d(array_.attr("astype")(py::str("O")));
            kind_ = 'O';
            itemsize_ = array_.itemsize();
        }
        data_ = static_cast<const char *>(array_.data());
    }

    py::ssize_t size() const { return array_.size(); }

    bool same(py::ssize_t a, py::ssize_t b) const {
        const char *x = data_ + a * itemsize_, *y = data_ + b * itemsize_;
        switch (kind_) {
        case 'O': {
            // Both held across ==, which runs Python code.
            py::object u = py::reinterpret_borrow<py::object>(*reinterpret_cast<PyObject *const *>(x));
            py::object v = py::reinterpret_borrow<py::object>(*reinterpret_cast<PyObject *const *>(y));
            return zh::rich_compare(u, v, Py_EQ);
        }
        case 'f':
            if (itemsize_ == 8) {
                double u, v;
                std::memcpy(&u, x, 8);
                std::memcpy(&v, y, 8);
                return u == v;
            } else {
                float u, v;
                std::memcpy(&u, x, 4);
                std::memcpy(&v, y, 4);
                return u == v;
            }
        default:
            return std::memcmp(x, y, static_cast<size_t>(itemsize_)) == 0;
        }
    }

    // The element as iterating the array yields it.
    py::object value(py::ssize_t i) const { return array_[py::int_(i)]; }

private:
    py::array array_;
    const char *data_ = nullptr;
    py::ssize_t itemsize_ = 0;
    char kind_ = 'O';
};

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// `probabilities` as a C-ordered float64 matrix with one row per scored row
// and one column per class; anything else is refused naming the argument.
Matrix probability_matrix(const py::handle &probabilities) {
    Matrix values;
    try {
        values = Matrix(py::reinterpret_borrow<py::object>(probabilities));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        raise_with_context(PyExc_TypeError,
                           "Argument 'probabilities' must be a two-dimensional array of numbers.", e);
    }
    if (values.ndim() != 2)
        zh::raise(PyExc_ValueError,
                  "Argument 'probabilities' must be a two-dimensional array with one row per "
                  "scored row and one column per class, not an array of shape " +
                      text_of(values.attr("shape")) + ".");
    return values;
}

// Copies one probability vector (a list or tuple of floats, or a 1-D float64
// numpy array) of length k into `out`; false when the cell has another form.
bool copy_vector(PyObject *cell, py::ssize_t k, double *out) {
    if (PyList_Check(cell) || PyTuple_Check(cell)) {
        bool list = PyList_Check(cell);
        py::ssize_t size = list ? PyList_GET_SIZE(cell) : PyTuple_GET_SIZE(cell);
        if (size != k) return false;
        for (py::ssize_t j = 0; j < k; ++j) {
            PyObject *item = list ? PyList_GET_ITEM(cell, j) : PyTuple_GET_ITEM(cell, j);
            if (!PyFloat_Check(item)) return false;
            out[j] = PyFloat_AS_DOUBLE(item);
        }
        return true;
    }
    if (!PyObject_TypeCheck(cell, reinterpret_cast<PyTypeObject *>(ndarray_type().ptr())))
        return false;
    // Rows of a larger array are often strided (the rows of a transposed
    // probability matrix, for one).
    Py_buffer view;
    if (PyObject_GetBuffer(cell, &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        // An array without a plain buffer (objects, say): numpy stacks it.
        zh::clear_expected(PyExc_BufferError, PyExc_ValueError, PyExc_TypeError);
        return false;
    }
    std::string_view format = view.format ? view.format : "B";
    bool ok = view.ndim == 1 && view.shape[0] == k && view.itemsize == 8 &&
              (format == "d" || format == "<d" || format == "=d" || format == "@d");
    if (ok) {
        const char *src = static_cast<const char *>(view.buf);
        for (py::ssize_t j = 0; j < k; ++j) std::memcpy(out + j, src + j * view.strides[0], 8);
    }
    PyBuffer_Release(&view);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

bool labels_are_text(const py::handle &training_labels) {
    py::handle asarray = zh::imports().numpy.asarray();
    char kind = dtype_kind(asarray(training_labels));
    return kind == 'O' || kind == 'U' || kind == 'S';
}

std::vector<uint8_t> lowered_text_equal(const py::handle &left, const py::handle &right,
                                        const char *left_what, const char *right_what) {
    LoweredTextIds ids;
    std::vector<int32_t> a = ids.ids(left, left_what), b = ids.ids(right, right_what);
    if (a.size() != b.size())
        zh::raise(PyExc_ValueError, "Cannot compare " + std::to_string(a.size()) +
                                        " values with " + std::to_string(b.size()) + ".");
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] == b[i];
    return out;
}

py::object stack_vectors(const py::handle &series) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::handle vstack = zh::imports().numpy.vstack();
    py::array column = py::reinterpret_borrow<py::array>(asarray(series));
    // numpy's own stacking for every form the native path does not read; it
    // also raises numpy's errors (nothing to stack, unequal lengths).
    auto by_numpy = [&]() { return vstack(column); };
    if (column.ndim() != 1 || column.size() == 0 || dtype_kind(column) != 'O') return by_numpy();
    column = contiguous_1d(column);
    auto *const *cells = static_cast<PyObject *const *>(column.data());
    py::ssize_t n = column.size();
    py::ssize_t k = -1;
    PyObject *first = cells[0];
    if (PyList_Check(first)) k = PyList_GET_SIZE(first);
    else if (PyTuple_Check(first)) k = PyTuple_GET_SIZE(first);
    else if (is_ndarray(first) && py::reinterpret_borrow<py::array>(first).ndim() == 1)
        k = py::reinterpret_borrow<py::array>(first).size();
    if (k <= 0) return by_numpy();
    py::array_t<double> out({n, k});
    double *data = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        if (!copy_vector(cells[i], k, data + i * k)) return by_numpy();
    return out;
}

py::ssize_t checked_batch_size(const py::handle &batch_size) {
    long long value = 0;
    bool ok = !PyBool_Check(batch_size.ptr());
    if (ok) {
        PyObject *index = PyNumber_Index(batch_size.ptr());
        if (!index) {
            zh::clear_expected(PyExc_TypeError);
            ok = false;
        } else {
            py::object whole = zh::steal(index);
            int overflow = 0;
            value = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
            if (overflow > 0) value = std::numeric_limits<long long>::max();
            ok = overflow >= 0 && value > 0;
        }
    }
    if (!ok)
        zh::raise(PyExc_ValueError, "The batch size must be a positive integer, not " +
                                        zh::message_repr(batch_size) + ".");
    return static_cast<py::ssize_t>(std::min<long long>(value, PY_SSIZE_T_MAX));
}

// ---------------------------------------------------------------------------
// Scoring in batches
// ---------------------------------------------------------------------------

namespace {

// The start of every refusal of the scoring function's result.
constexpr const char *kPairForm =
    "the score function must return a pair (probabilities, predictions): ";

// `first, second = result`, refused as a whole when the result is no pair
// (ValueError; TypeError when it cannot be iterated); an error of the
// result's own iteration passes unchanged.
std::pair<py::object, py::object> unpack_pair(const py::handle &result) {
    // One array is never a pair, even one of two rows (a batch of two rows
    // scored into probabilities only).
    if (is_ndarray(result))
        zh::raise(PyExc_ValueError,
                  std::string(kPairForm) + "it returned one numpy.ndarray of shape " +
                      text_of(result.attr("shape")));
    py::object iter = zh::iterator_of(
        result, std::string(kPairForm) + "it returned a non-iterable ", "");
    py::object items[2];
    for (int got = 0; got < 2; ++got) {
        items[got] = zh::next_item(iter);
        if (!items[got])
            zh::raise(PyExc_ValueError, std::string(kPairForm) + "it returned " +
                                            zh::type_name(result) + " of " +
                                            std::to_string(got) + " item(s)");
    }
    if (zh::next_item(iter))
        zh::raise(PyExc_ValueError, std::string(kPairForm) + "it returned " +
                                        zh::type_name(result) + " of more than 2 items");
    return {items[0], items[1]};
}


// How a score function failed writing out a column's name that is a whole
// number: past the interpreter's digit limit (str, repr, format, json, ...),
// or past float64's range (pandas' formatting of a frame reads a label as a
// float). A wrapping error (pandas re-raising it as a TypeError) is seen
// through its cause or context.
enum class NameFault { None, DigitLimit, FloatRange };

NameFault name_fault(const py::error_already_set &error) {
    py::object exc = error.value();
    for (int depth = 0; exc && !exc.is_none() && depth < 16; ++depth) {
        const bool value_error = PyObject_IsInstance(exc.ptr(), PyExc_ValueError) == 1;
        const bool overflow = PyObject_IsInstance(exc.ptr(), PyExc_OverflowError) == 1;
        if (PyErr_Occurred()) zh::raise_pending();
        if (value_error || overflow) {
            py::object text = zh::steal_nullable(PyObject_Str(exc.ptr()));
            const char *utf8 = text ? PyUnicode_AsUTF8(text.ptr()) : nullptr;
            const bool limit = utf8 && value_error && std::strstr(utf8, "for integer string conversion");
            const bool range = utf8 && overflow && std::strstr(utf8, "int too large to convert to float");
            if (!utf8) zh::clear_expected(PyExc_Exception);  // an error of another kind
            if (limit) return NameFault::DigitLimit;
            if (range) return NameFault::FloatRange;
        }
        py::object next = zh::steal_nullable(PyException_GetCause(exc.ptr()));
        if (!next || next.is_none()) next = zh::steal_nullable(PyException_GetContext(exc.ptr()));
        exc = next;
    }
    return NameFault::None;
}

// The words for the first column of `columns` named by a whole number that
// fails as `fault` says; empty where none does.
std::string unwritable_name(const py::object &columns, NameFault fault) {
    for (py::handle name : columns) {
        if (!PyLong_Check(name.ptr()) || PyBool_Check(name.ptr())) continue;
        if (fault == NameFault::DigitLimit) {
            try {
                zh::data_str(name, "input_df: the column named");
            } catch (py::error_already_set &ours) {
                if (!ours.matches(PyExc_ValueError)) throw;
                return zh::str_of(ours.value());
            }
            continue;
        }
        PyLong_AsDouble(name.ptr());
        if (!PyErr_Occurred()) continue;
        zh::clear_expected(PyExc_OverflowError);
        return "input_df: the column named " + zh::message_repr(name) +
               " is a whole number past float64's range, which pandas cannot write out";
    }
    return "";
}

// score(batch), where the score function fails writing out the name of a
// column that is a whole number it cannot write (a model checking or
// printing its feature names does): the column is named in our words.
py::object scored_batch(const py::object &score, const py::object &input_df,
                        const py::object &batch) {
    try {
        return score(batch);
    } catch (py::error_already_set &e) {
        const NameFault fault = name_fault(e);
        if (fault == NameFault::None) throw;
        py::object columns = py::getattr(input_df, "columns", py::none());
        if (columns.is_none()) throw;
        const std::string named = unwritable_name(columns, fault);
        if (named.empty()) throw;
        // (Python's own words, which show none of the name, are left out)
        zh::raise(PyExc_ValueError, named + "; the score function failed writing it out: rename the column");
    }
}

}  // namespace

py::tuple split_and_score(py::object self, py::object score, py::object input_df,
                          py::object batch_size, py::object progress_bar) {
    bool show_progress = progress_truth(progress_bar);
    py::handle concatenate = zh::imports().numpy.concatenate();
    py::ssize_t step = checked_batch_size(batch_size);
    py::ssize_t rows = py::len(input_df);
    zh::Progress bar(zh::imports().sys().attr("stdout"), rows, "Scoring training dataframe...", "rows",
                     show_progress);
    py::object iloc = input_df.attr("iloc");
    py::object check_probabilities = self.attr("_validate_score_probabilities");
    py::object check_predictions = self.attr("_validate_score_predictions");

    // The batches' outputs are collected and joined once at the end.
    py::list probabilities, predictions;
    for (py::ssize_t start = 0; start < rows; start += step) {
        py::ssize_t end = std::min(rows, start + step);
        auto [probs, preds] = unpack_pair(scored_batch(score, input_df, iloc[py::slice(start, end, 1)]));
        py::int_ expected(end - start);
        probabilities.append(check_probabilities(probs, expected));
        predictions.append(check_predictions(preds, expected));
        bar.update(end - start);
    }
    bar.close();
    if (probabilities.empty()) {
        // The result of an empty frame, said where it is made.
        zh::warn("input_df has no rows: nothing was scored, and (None, None) is returned");
        return py::make_tuple(py::none(), py::none());
    }
    if (probabilities.size() == 1) return py::make_tuple(probabilities[0], predictions[0]);
    return py::make_tuple(concatenate(probabilities, py::arg("axis") = 0),
                          concatenate(predictions));
}

// ---------------------------------------------------------------------------
// Output checks
// ---------------------------------------------------------------------------

py::object validate_score_probabilities(py::object self, py::object probabilities,
                                        py::object expected_rows) {
    if (!is_ndarray(probabilities))
        raise_plain("The probabilities output of score function is not of type numpy.ndarray.");
    py::tuple expected = py::make_tuple(expected_rows, py::len(self.attr("training_labels")));
    py::object shape = probabilities.attr("shape");
    if (!shape.equal(expected))
        raise_plain("The shape of probabilities output of score function is " + text_of(shape) +
                    " but should be " + text_of(expected));
    std::string type_name = probabilities.attr("dtype").attr("name").cast<std::string>();
    py::object converted;
    try {
        converted = probabilities.attr("astype")(py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyObject *>(&PyFloat_Type)));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        raise_with_context(PyExc_Exception,
                           "The probabilities output of score function is of type `" + type_name +
                               "` which can not be cast to float.",
                           e);
    }
    py::array_t<double, py::array::c_style | py::array::forcecast> values(converted);
    const double *data = values.data();
    for (py::ssize_t i = 0, n = values.size(); i < n; ++i)
        if (!(data[i] >= 0.0 && data[i] <= 1.0))  // NaN fails both tests
            raise_plain("The probabilities output of score function does not lie between 0 and 1.");
    return converted;
}

py::object validate_score_predictions(py::object self, py::object predictions,
                                      py::object expected_rows) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::handle unique = zh::imports().numpy.unique();
    py::handle isin = zh::imports().numpy.isin();
    if (!is_ndarray(predictions))
        raise_plain("The predictions output of score function is not of type numpy.ndarray.");
    py::tuple expected = py::make_tuple(expected_rows);
    py::object shape = predictions.attr("shape");
    if (!shape.equal(expected))
        raise_plain("The shape of predictions output of score function is " + text_of(shape) +
                    " but should be " + text_of(expected));

    py::object labels = self.attr("training_labels");
    py::object label_array = asarray(labels);
    std::string classnames_dtype = label_array.attr("dtype").attr("name").cast<std::string>();
    if (classnames_dtype == "object") classnames_dtype = "str";
    std::string predictions_dtype = predictions.attr("dtype").attr("name").cast<std::string>();
    py::object converted;
    try {
        converted = predictions.attr("astype")(classnames_dtype);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        const std::string message = "The predictions output of score function is of type '" +
                                    predictions_dtype + "' and can not be cast to training labels' type '" +
                                    classnames_dtype + "'.";
        if (!zh::is_digit_limit(e)) raise_with_context(PyExc_Exception, message, e);
        // Python's bare digit-limit error in our words: the prediction that
        // has no text form, named.
        try {
            for (py::handle value : predictions.attr("ravel")()) zh::data_str(value, kPrediction);
        } catch (py::error_already_set &ours) {
            raise_with_context(PyExc_Exception, message, ours);
        }
        raise_plain(message);
    }
    if (py::len(labels) == 0) return converted;

    py::object predicted_classes = unique(converted);
    bool all_known;
    if (labels_are_text(labels)) {
        // Texts compare without regard to letter case.
        std::unordered_set<std::string> known;
        for (py::handle label : labels) known.insert(lowered_text(label, kLabel));
        all_known = true;
        for (py::handle cls : predicted_classes)
            if (!known.count(lowered_text(cls, kPrediction))) {
                all_known = false;
                break;
            }
    } else {
        all_known = truthy(isin(predicted_classes, label_array).attr("all")());
    }
    if (!all_known)
        raise_drift("The model predictions " + text_of(predicted_classes) +
                    " are different from class names " + text_of(py::list(labels)) +
                    " in the training data");
    return converted;
}

// ---------------------------------------------------------------------------
// Which class each probability column holds
// ---------------------------------------------------------------------------

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions) {
    py::handle uuid4 = zh::imports().uuid.uuid4();
    py::object labels = self.attr("training_labels");
    const py::ssize_t n = py::len(labels);

    Matrix probs = probability_matrix(probabilities);
    PredictionRows preds(predictions);
    const py::ssize_t rows = std::min(probs.shape(0), preds.size());
    const py::ssize_t k = probs.shape(1);
    const double *p = probs.data();

    std::vector<py::object> slots(static_cast<size_t>(n));  // null: not resolved yet
    std::vector<py::ssize_t> source(static_cast<size_t>(n), -1);  // prediction row of a slot
    py::ssize_t empty = n;
    for (py::ssize_t r = 0; r < rows && k > 0; ++r) {
        const double *row = p + r * k;
        // The single column with the row's largest value; rows where the
        // largest value is shared (or is not a number) tell nothing.
        py::ssize_t j = 0, ties = 1;
        bool nan = std::isnan(row[0]);
        for (py::ssize_t c = 1; c < k; ++c) {
            if (std::isnan(row[c])) nan = true;
            else if (row[c] > row[j]) j = c, ties = 1;
            else if (row[c] == row[j]) ++ties;
        }
        if (nan || ties > 1) continue;
        bool known = false;
        for (py::ssize_t s = 0; s < n && !known; ++s)
            known = source[s] >= 0 && preds.same(source[s], r);
        if (!known) {
            if (j >= n) zh::raise(PyExc_IndexError, "list assignment index out of range");
            if (source[j] < 0) --empty;
            source[j] = r;
            slots[j] = preds.value(r);
        }
        if (empty != 1) continue;
        // One column left: it holds the first training label (in their sorted
        // order) that no resolved column holds; texts match whatever their case.
        bool text = labels_are_text(labels);
        std::unordered_set<std::string> taken_text;
        std::vector<py::object> taken;
        for (py::ssize_t s = 0; s < n; ++s) {
            if (!slots[s]) continue;
            if (text) taken_text.insert(lowered_text(slots[s], kPrediction));
            else taken.push_back(slots[s]);
        }
        py::ssize_t last = 0;
        while (slots[last]) ++last;
        for (py::handle label : labels) {
            bool used = false;
            if (text) {
                used = taken_text.count(lowered_text(label, kLabel)) > 0;
            } else {
                for (auto &t : taken) {
                    int eq = zh::check(PyObject_RichCompareBool(label.ptr(), t.ptr(), Py_EQ));
                    if (eq) {
                        used = true;
                        break;
                    }
                }
            }
            if (!used) {
                slots[last] = py::reinterpret_borrow<py::object>(label);
                break;
            }
        }
        break;
    }

    py::list out;
    for (auto &slot : slots) {
        if (slot) out.append(slot);
        else out.append(py::str("Missing Label {}").format(uuid4()));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Probability features
// ---------------------------------------------------------------------------

py::object get_probability_dataframe(py::object self, py::object probabilities) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    Matrix values = probability_matrix(probabilities);
    const py::ssize_t rows = values.shape(0), k = values.shape(1);
    py::list names;
    for (py::handle label : self.attr("predicted_labels"))
        names.append(py::str("Probability of Class '{}'").format(zh::data_str(label, "predicted_labels: the label")));
    if (static_cast<py::ssize_t>(names.size()) != k)
        zh::raise(PyExc_ValueError, "Argument 'probabilities' has " + std::to_string(k) +
                                        " columns but the model knows " +
                                        std::to_string(names.size()) +
                                        " class labels (predicted_labels).");
    if (k < 2)
        zh::raise(PyExc_IndexError,
                  "Argument 'probabilities' has " + std::to_string(k) +
                      " column: the difference between the top two classes needs two or more.");
    // A frame or nested lists are read by position, as the matrix holds them.
    py::object frame = data_frame(is_ndarray(probabilities) ? py::reinterpret_borrow<py::object>(probabilities)
                                                            : py::object(values),
                                  py::arg("columns") = names);
    // The largest probability minus the second largest, as the last two values
    // of the sorted row give it (a value that is not a number sorts last).
    py::array_t<double> diff(rows);
    double *out = diff.mutable_data();
    const double *p = values.data();
    for (py::ssize_t r = 0; r < rows; ++r) {
        const double *row = p + r * k;
        double top = -std::numeric_limits<double>::infinity(), second = top;
        bool nan = false;
        for (py::ssize_t c = 0; c < k; ++c) {
            double v = row[c];
            if (std::isnan(v)) nan = true;
            else if (v > top) second = top, top = v;
            else if (v > second) second = v;
        }
        out[r] = nan ? std::numeric_limits<double>::quiet_NaN() : top - second;
    }
    frame.attr("__setitem__")("Probability Difference Between Top Two Classes", diff);
    return frame;
}

}  // namespace calvesta
