#include "values/dtypes.hpp"

#include "values/dtype_internal.hpp"
#include "values/arrow_buffers.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/numbers.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zh {

// The one-letter kind of a dtype, numpy's and pandas' alike ('i', 'u', 'f',
// 'b', 'O', 'M', ...); 0 when the dtype has none.
char dtype_kind(const py::handle &dtype) {
    py::object kind = py::getattr(dtype, "kind", py::none());
    if (!PyUnicode_Check(kind.ptr()) || PyUnicode_GET_LENGTH(kind.ptr()) != 1) return 0;
    return static_cast<char>(PyUnicode_READ_CHAR(kind.ptr(), 0));
}

bool is_numpy_dtype(const py::handle &dtype) {
    return py::isinstance(dtype, zh::imports().numpy.dtype());
}

namespace {

// Values held as objects (missing ones left out) that are all real numbers
// of Python's own or numpy's kinds, Decimal and Fraction among them, and no
// boolean: numbers, though pandas' inference calls a Fraction "mixed".
bool real_numbers_only(const py::handle &values) {
    py::array array = as_array(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return false;
    py::handle real = zh::imports().numbers.Real();
    py::handle decimal = zh::imports().decimal.Decimal();
    py::handle numpy_bool = zh::imports().numpy.bool_();
    bool any = false;
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        // Held: the type tests may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(
            *static_cast<PyObject *const *>(array.data(i)));
        if (is_null_object(value.ptr())) continue;
        if (PyBool_Check(value.ptr()) || is_instance(value, numpy_bool)) return false;
        if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()) &&
            !is_instance(value, real) && !is_instance(value, decimal))
            return false;
        any = true;
    }
    return any;
}

}  // namespace

// What pandas' infer_dtype (missing values left out) tells of values held
// as objects or as a category's categories.
Held held_by_inference(const py::handle &values) {
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    const std::string inferred = str_of(infer(values, py::arg("skipna") = true));
    if (inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
        inferred == "decimal" || inferred == "integer-na")
        return Held::HeldNumbers;
    if (inferred == "string") return Held::Text;
    if (inferred == "boolean") return Held::Bool;
    if (inferred == "date" || inferred == "datetime" || inferred == "datetime64")
        return Held::Dates;
    if (inferred == "timedelta" || inferred == "timedelta64") return Held::Durations;
    if (inferred == "empty") return Held::Empty;
    if (inferred == "mixed" && real_numbers_only(values)) return Held::HeldNumbers;
    if (inferred == "mixed-integer" || inferred == "mixed") return Held::Mixed;
    return Held::Other;
}

namespace {

Held held_by_kind(char kind, const py::handle &dtype) {
    switch (kind) {
    case 'i':
    case 'u':
    case 'f':
        if (is_int64_dtype(dtype)) return Held::Int64;
        if (is_float64_dtype(dtype)) return Held::Float64;
        return Held::OtherNumbers;
    case 'b': return Held::Bool;
    case 'M': return Held::Dates;
    case 'm': return Held::Durations;
    case 'U':
    case 'S': return Held::Text;
    default: return Held::Other;
    }
}

// --- pyarrow-backed columns and dates (the reading of as_keyed_values) ---

// A new Series of `values` (an array or a pandas array) with the index and
// name of `column`.
py::object series_like(const py::object &column, const py::object &values) {
    return zh::imports().pandas.Series()(values, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"));
}

// pyarrow's conversion of `arrow` for pandas (dates as datetime.date
// objects, integers with a missing value as Python ints); timestamps and
// durations beyond datetime64[ns]'s range, which pyarrow refuses as
// ArrowInvalid (a ValueError), as Python objects.
py::object arrow_to_pandas(const py::object &arrow, const py::object &arrow_type) {
    try {
        return arrow.attr("to_pandas")(py::arg("date_as_object") = true,
                                       py::arg("integer_object_nulls") = true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        const bool timed = truthy(zh::import_attr("pyarrow.types", "is_timestamp")(arrow_type)) ||
                           truthy(zh::import_attr("pyarrow.types", "is_duration")(arrow_type));
        if (!timed) throw;
    }
    return arrow.attr("to_pandas")(py::arg("date_as_object") = true,
                                   py::arg("integer_object_nulls") = true,
                                   py::arg("timestamp_as_object") = true);
}

// pandas' Sparse dtype, whose column is read as its dense one.
bool is_sparse_dtype(const py::handle &dtype) {
    return py::isinstance(dtype, zh::import_attr("pandas", "SparseDtype"));
}

// The dense Series of a sparse column (a SparseArray becomes a Series).
py::object dense_form(const py::object &column) {
    py::handle series_type = zh::imports().pandas.Series();
    py::object series = py::isinstance(column, series_type) ? column : series_type(column);
    return series.attr("sparse").attr("to_dense")();
}

// pyarrow's dictionary type whose dictionary holds a null (pandas' category
// has no missing category): the column is read as its values.
py::object without_null_categories(const py::object &arrow, const py::object &arrow_type) {
    if (!truthy(zh::imports().pyarrow_types.is_dictionary()(arrow_type))) return arrow;
    py::object chunks = py::getattr(arrow, "chunks", py::none());
    py::list pieces = chunks.is_none() ? py::list(py::make_tuple(arrow)) : py::list(chunks);
    for (py::handle chunk : pieces) {
        if (chunk.attr("dictionary").attr("null_count").cast<py::ssize_t>() > 0)
            return arrow.attr("cast")(arrow_type.attr("value_type"));
    }
    return arrow;
}

// The numpy array of a pyarrow array or chunked array without a missing
// value (a view of its data where pyarrow can give one).
py::object arrow_to_numpy(const py::object &arrow) {
    return arrow.attr("to_numpy")(py::arg("zero_copy_only") = false);
}

// The largest magnitude among `floats` (a float64 array, NaN left out) is
// below 2**53: every whole number read into it is exact.
bool exact_whole_floats(const py::array &floats) {
    if (floats.ndim() != 1 || floats.itemsize() != 8 || floats.dtype().kind() != 'f') return false;
    const char *data = static_cast<const char *>(floats.data());
    const py::ssize_t stride = floats.strides(0);
    bool exact = true;
    for (py::ssize_t i = 0; i < floats.shape(0); ++i) {
        double v;
        std::memcpy(&v, data + i * stride, sizeof v);
        exact = exact && !(std::fabs(v) >= 9007199254740992.0);
    }
    return exact;
}

}  // namespace

bool missing_by_mask(const py::handle &dtype) {
    return !dtype.is_none() && !is_numpy_dtype(dtype);
}

bool is_nullable_dtype(const py::handle &dtype) {
    if (is_numpy_dtype(dtype) || is_arrow_dtype(dtype) || is_sparse_dtype(dtype) ||
        is_category_dtype(dtype))
        return false;
    py::object numpy_dtype = py::getattr(dtype, "numpy_dtype", py::none());
    if (numpy_dtype.is_none() || !is_numpy_dtype(numpy_dtype)) return false;
    const char kind = dtype_kind(numpy_dtype);
    return kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b';
}

namespace {

// The values of a nullable column (a Series of a dtype is_nullable_dtype
// takes) in plain_form's form: numpy's array of the same width, or with a
// missing value floats with NaN, integers as float64 with NaN when it holds
// each exactly and as Python ints with None otherwise, booleans as objects
// with None.
py::object masked_plain_values(const py::object &column, const py::object &dtype) {
    py::object numpy_dtype = dtype.attr("numpy_dtype");
    const char kind = dtype_kind(numpy_dtype);
    auto to_numpy = [&](const py::handle &as, const py::handle &missing) {
        return column.attr("to_numpy")(py::arg("dtype") = as, py::arg("na_value") = missing);
    };
    if (!truthy(column.attr("hasnans")))
        return column.attr("to_numpy")(py::arg("dtype") = numpy_dtype);
    py::handle nan = zh::imports().numpy.nan();
    if (kind == 'f') return to_numpy(numpy_dtype, nan);
    py::handle object_type = zh::imports().builtins.object();
    if (kind == 'b') return to_numpy(object_type, py::none());
    py::object floats = to_numpy(zh::imports().numpy.float64(), nan);
    if (exact_whole_floats(as_array(floats))) return floats;
    return to_numpy(object_type, py::none());
}

// The values of a pyarrow array (`arrow`, an Array or ChunkedArray) of
// integers or booleans in plain_form's form, read by pyarrow in one pass:
// without a missing value, numpy's array of the same width (integers in
// several chunks joined from pyarrow's buffers); with one,
// integers as float64 with NaN when it holds each exactly (read from
// pyarrow's buffers), and otherwise, as booleans, as Python objects with
// None (pyarrow's own conversion).
py::object arrow_whole_values(const py::object &arrow, const py::object &arrow_type,
                              bool integers, bool missing) {
    if (!missing) {
        if (py::object joined = arrow_numbers_joined(arrow)) return joined;
        return arrow_to_numpy(arrow);
    }
    if (integers) {
        if (py::object floats = arrow_floats(arrow, true)) return floats;
    }
    return arrow_to_pandas(arrow, arrow_type).attr("array");
}

// The plain form of a pyarrow-backed column (see plain_form).
py::object arrow_plain_form(const py::object &column, const py::object &dtype) {
    py::handle is_integer = zh::imports().pyarrow_types.is_integer();
    py::handle is_boolean = zh::imports().pyarrow_types.is_boolean();
    py::object arrow_type = dtype.attr("pyarrow_dtype");
    const bool integers = truthy(is_integer(arrow_type));
    const bool booleans = truthy(is_boolean(arrow_type));
    // pyarrow's own conversion for pandas, the arrow data handed over by the
    // pandas array's __arrow_array__ (pyarrow.array reads that protocol): one
    // pass over the data, where pandas' to_numpy of a pyarrow-backed array
    // boxes every element.
    py::handle arrow_array = zh::imports().pyarrow.array();
    py::object arrow = arrow_array(column.attr("array"));
    const bool missing = arrow.attr("null_count").cast<py::ssize_t>() > 0;
    if (integers || booleans)
        return series_like(column, arrow_whole_values(arrow, arrow_type, integers, missing));
    // Floats with a missing value (NaN in its place), or in several chunks,
    // read from pyarrow's buffers in one pass: the array pyarrow's to_pandas
    // gives.
    if (py::object floats = missing ? arrow_floats(arrow, false) : arrow_numbers_joined(arrow))
        return series_like(column, floats);
    arrow = without_null_categories(arrow, arrow_type);
    return series_like(column, arrow_to_pandas(arrow, arrow_type).attr("array"));
}

// What a pyarrow-backed column of numbers, booleans or texts holds, told by
// its pyarrow type as its plain form would tell it (numbers of any width,
// nullable or not, are other numbers; texts are no value when every one is
// missing); Held::Other for any other type, whose plain form decides.
Held arrow_held(const py::object &column, const py::object &dtype) {
    py::object arrow_type = dtype.attr("pyarrow_dtype");
    auto is = [&](py::handle test) { return truthy(test(arrow_type)); };
    if (is(zh::imports().pyarrow_types.is_boolean())) return Held::Bool;
    if (is(zh::imports().pyarrow_types.is_integer()) || is(zh::imports().pyarrow_types.is_floating()))
        return Held::OtherNumbers;
    if (!is(zh::imports().pyarrow_types.is_string()) &&
        !is(zh::imports().pyarrow_types.is_large_string()))
        return Held::Other;
    py::object arrow = zh::imports().pyarrow.array()(column.attr("array"));
    const bool empty = arrow.attr("null_count").cast<py::ssize_t>() == py::len(arrow);
    return empty ? Held::Empty : Held::Text;
}

// The reading of a pyarrow-backed or sparse column: that of its plain form,
// held by an extension dtype; numbers that are int64 or float64 in their plain form
// are cast all the same.
ColumnDtype converted_column_dtype(const py::handle &column) {
    py::object given = py::reinterpret_borrow<py::object>(column);
    py::object dtype = py::getattr(column, "dtype", py::none());
    // Numbers, booleans and texts by their pyarrow type: no conversion.
    const Held by_type = is_arrow_dtype(dtype) && py::isinstance(given, zh::imports().pandas.Series())
                             ? arrow_held(given, dtype)
                             : Held::Other;
    ColumnDtype out;
    if (by_type != Held::Other) out.held = by_type;
    else if (!nested_arrow_words(dtype)) out = column_dtype(plain_form(given));
    out.dtype = dtype;
    out.holder = Holder::Extension;
    if (out.held == Held::Int64 || out.held == Held::Float64) out.held = Held::OtherNumbers;
    return out;
}

}  // namespace

bool is_arrow_dtype(const py::handle &dtype) {
    // pandas' ArrowDtype carries its pyarrow type; its string dtype backed
    // by pyarrow ("string[pyarrow]") is a StringDtype, read as texts.
    return !is_numpy_dtype(dtype) && py::hasattr(dtype, "pyarrow_dtype");
}

py::object plain_form(const py::object &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || is_numpy_dtype(dtype)) return column;
    // The dense column of a sparse one, in its own plain form.
    if (is_sparse_dtype(dtype)) return plain_form(dense_form(column));
    const bool arrow = is_arrow_dtype(dtype);
    if (!arrow && !is_nullable_dtype(dtype)) return column;
    require_one_value_a_row(column, dtype);
    py::handle series_type = zh::imports().pandas.Series();
    // A pandas array of a mapping of columns: read as a Series of its own.
    py::object series = py::isinstance(column, series_type) ? column : series_type(column);
    if (arrow) return arrow_plain_form(series, dtype);
    return series_like(series, masked_plain_values(series, dtype));
}

py::object plain_form_in_place(const py::object &column, std::vector<uint8_t> &gaps) {
    gaps.clear();
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || !py::isinstance(column, zh::imports().pandas.Series())) return plain_form(column);
    if (is_arrow_dtype(dtype)) {
        py::object arrow = zh::imports().pyarrow.array()(column.attr("array"));
        if (py::object numbers = arrow_numbers_in_place(arrow, gaps)) return numbers;
    } else if (is_nullable_dtype(dtype) && dtype_kind(dtype.attr("numpy_dtype")) != 'b') {
        // pandas' nullable numbers: their own array of numbers (handed to
        // pyarrow with the mask as its bitmap, the numbers not copied) and
        // the mask, rather than a column of floats with NaN written anew.
        py::object array = column.attr("array");
        py::array missing = as_array(array.attr("isna")());
        const py::ssize_t n = missing.shape(0);
        const auto *marks = static_cast<const uint8_t *>(missing.data());
        if (missing.ndim() == 1 && missing.dtype().kind() == 'b' && n == py::len(column) &&
            missing.strides(0) == 1) {
            if (std::find(marks, marks + n, 1) == marks + n) {
                gaps.assign(static_cast<size_t>(n), 0);
                return array.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"));
            }
            if (py::object numbers = arrow_numbers_in_place(zh::imports().pyarrow.array()(array), gaps))
                return numbers;
        }
    }
    return plain_form(column);
}

ColumnDtype dtype_reading(const py::object &column, const py::object &plain) {
    const ColumnDtype given = column_dtype(column);
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || !given.numbers()) return column_dtype(plain);
    const bool nullable =
        is_nullable_dtype(dtype) ||
        (is_arrow_dtype(dtype) &&
         truthy(zh::imports().pyarrow_types.is_integer()(dtype.attr("pyarrow_dtype"))) &&
         truthy(column.attr("hasnans")));
    return nullable ? given : column_dtype(plain);
}

py::object plain_columns(const py::object &frame) {
    py::object dtypes = py::getattr(frame, "dtypes", py::none());
    if (dtypes.is_none()) return frame;
    py::object out = frame;
    const py::ssize_t n = py::len(dtypes);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object dtype = zh::item(dtypes.attr("iloc"), py::int_(i));
        // (a column of lists is refused by the step that reads it)
        if (is_numpy_dtype(dtype) || nested_arrow_words(dtype)) continue;
        py::object column = zh::item(frame.attr("iloc"),
                                     py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                    py::int_(i)));
        py::object plain = plain_form(column);
        if (plain.is(column)) continue;
        if (out.is(frame)) out = frame.attr("copy")(py::arg("deep") = false);
        out.attr("isetitem")(py::int_(i), plain);
    }
    return out;
}

ColumnDtype column_dtype(const py::handle &column) {
    ColumnDtype out;
    py::object dtype = py::getattr(column, "dtype", py::none());
    out.dtype = dtype;
    if (dtype.is_none()) return out;
    if (!is_numpy_dtype(dtype) && (is_arrow_dtype(dtype) || is_sparse_dtype(dtype)))
        return converted_column_dtype(column);
    if (is_category_dtype(dtype)) {
        out.holder = Holder::Category;
        py::object categories = dtype.attr("categories");
        const Held by_kind = held_by_kind(dtype_kind(categories.attr("dtype")), categories.attr("dtype"));
        out.held = by_kind == Held::Other ? held_by_inference(categories) : by_kind;
        if (out.held == Held::Int64 || out.held == Held::Float64 ||
            out.held == Held::OtherNumbers)
            out.held = Held::HeldNumbers;
        if (out.held == Held::Empty) out.held = Held::Text;  // no category yet
        return out;
    }
    const char kind = dtype_kind(dtype);
    if (is_numpy_dtype(dtype)) {
        out.holder = kind == 'O' ? Holder::Objects : Holder::Numpy;
        out.held = kind == 'O' ? held_by_inference(column) : held_by_kind(kind, dtype);
        return out;
    }
    out.holder = Holder::Extension;
    if (py::isinstance(dtype, zh::imports().pandas.StringDtype())) {
        out.held = Held::Text;
    } else if (kind == 'M') {
        out.held = Held::ZonedDates;
    } else {
        out.held = held_by_kind(kind, dtype);
        if (out.held == Held::Int64 || out.held == Held::Float64) out.held = Held::OtherNumbers;
    }
    return out;
}

py::object native_dtype(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none()) return dtype;
    // bool, integers, and floats of 4 or 8 bytes (numpy's float16 too).
    auto numeric = [](const py::handle &numpy_dtype, bool half) {
        const char kind = dtype_kind(numpy_dtype);
        if (kind == 'b' || kind == 'i' || kind == 'u') return true;
        if (kind != 'f') return false;
        const int itemsize = numpy_dtype.attr("itemsize").cast<int>();
        return itemsize == 4 || itemsize == 8 || (half && itemsize == 2);
    };
    if (is_numpy_dtype(dtype)) return numeric(dtype, true) ? dtype : py::none();
    if (is_category_dtype(dtype)) return py::none();
    py::object numpy_dtype = py::getattr(dtype, "numpy_dtype", py::none());
    if (numpy_dtype.is_none() || !is_numpy_dtype(numpy_dtype) || !numeric(numpy_dtype, false))
        return py::none();
    py::object hasnans = py::getattr(column, "hasnans", py::none());
    if (hasnans.is_none() || truthy(hasnans)) return py::none();
    return numpy_dtype;
}

const char *held_words(Held held) {
    switch (held) {
    case Held::Int64:
    case Held::Float64:
    case Held::OtherNumbers:
    case Held::HeldNumbers: return "numbers";
    case Held::Bool: return "booleans";
    case Held::Text: return "texts";
    case Held::Dates: return "dates";
    case Held::ZonedDates: return "dates with a time zone";
    case Held::Durations: return "durations";
    case Held::Mixed: return "numbers and texts mixed";
    case Held::Empty: return "no value";
    case Held::Other: break;
    }
    return "values that are no numbers";
}

namespace {

// The kinds of values a column holds, one bit each, in the order a message
// names them.
enum ValueKind : unsigned {
    kNumberValues = 1u << 0,
    kBoolValues = 1u << 1,
    kTextValues = 1u << 2,
    kDateValues = 1u << 3,
    kDurationValues = 1u << 4,
    kPeriodValues = 1u << 5,
    kTimeValues = 1u << 6,
    kIntervalValues = 1u << 7,
    kComplexValues = 1u << 8,
    kListValues = 1u << 9,
    kTupleValues = 1u << 10,
    kDictValues = 1u << 11,
    kSetValues = 1u << 12,
    kOtherValues = 1u << 13,
};
constexpr unsigned kValueKinds = 14;
// The kinds the refusals of texts and of dates, durations and periods cover.
constexpr unsigned kNamedKinds = kNumberValues | kBoolValues | kTextValues;
constexpr unsigned kTimeKinds = kDateValues | kDurationValues | kPeriodValues;

const char *value_kind_words(unsigned bit) {
    switch (bit) {
    case kNumberValues: return "numbers";
    case kBoolValues: return "booleans";
    case kTextValues: return "texts";
    case kDateValues: return "dates";
    case kDurationValues: return "durations";
    case kPeriodValues: return "periods";
    case kTimeValues: return "times of day";
    case kIntervalValues: return "intervals";
    case kComplexValues: return "complex numbers";
    case kListValues: return "lists";
    case kTupleValues: return "tuples";
    case kDictValues: return "dicts";
    case kSetValues: return "sets";
    default: return "";
    }
}

// What a column's values are, kind by kind.
struct FoundValues {
    unsigned kinds = 0;
    std::string other_type;  // the type of the first value of kOtherValues
    py::object first_key;    // the first key of the first non-empty dict
    bool nested = false;     // pyarrow's lists or structs: no cast takes an item
    bool str_texts = false;  // texts of str among kTextValues (else bytes only)
    bool bytes_spell_numbers = false;  // bytes whose UTF-8 text is a number
};

// The types a value held as a Python object is told by, looked up once per
// column.
struct ValueTypes {
    py::object date = import_attr("datetime", "date");
    py::object datetime64 = import_attr("numpy", "datetime64");
    py::object timedelta = import_attr("datetime", "timedelta");
    py::object timedelta64 = import_attr("numpy", "timedelta64");
    py::object time = import_attr("datetime", "time");
    py::object interval = import_attr("pandas", "Interval");
    py::object period = import_attr("pandas", "Period");
    py::object numpy_bool = import_attr("numpy", "bool_");
    py::object complexfloating = import_attr("numpy", "complexfloating");
    py::object number = import_attr("numbers", "Number");
};

// The kind of one value held as a Python object (not a missing one).
unsigned value_kind(const py::handle &value, const ValueTypes &types, FoundValues &found) {
    PyObject *p = value.ptr();
    if (PyBool_Check(p)) return kBoolValues;
    if (PyLong_Check(p) || PyFloat_Check(p)) return kNumberValues;
    if (PyUnicode_Check(p)) {
        found.str_texts = true;
        return kTextValues;
    }
    if (PyBytes_Check(p)) {
        found.bytes_spell_numbers =
            found.bytes_spell_numbers ||
            spelled_number(std::string_view(PyBytes_AS_STRING(p),
                                            static_cast<size_t>(PyBytes_GET_SIZE(p))))
                .has_value();
        return kTextValues;
    }
    if (PyComplex_Check(p)) return kComplexValues;
    if (PyList_Check(p)) return kListValues;
    if (PyTuple_Check(p)) return kTupleValues;
    if (PyDict_Check(p)) {
        if (!found.first_key && PyDict_GET_SIZE(p) > 0) {
            PyObject *key = nullptr, *item_value = nullptr;
            Py_ssize_t at = 0;
            if (PyDict_Next(p, &at, &key, &item_value))
                found.first_key = py::reinterpret_borrow<py::object>(key);
        }
        return kDictValues;
    }
    if (PyAnySet_Check(p)) return kSetValues;
    if (is_instance(value, types.date) || is_instance(value, types.datetime64)) return kDateValues;
    if (is_instance(value, types.timedelta) || is_instance(value, types.timedelta64))
        return kDurationValues;
    if (is_instance(value, types.time)) return kTimeValues;
    if (is_instance(value, types.interval)) return kIntervalValues;
    if (is_instance(value, types.period)) return kPeriodValues;
    if (is_instance(value, types.numpy_bool)) return kBoolValues;
    if (is_instance(value, types.complexfloating)) return kComplexValues;
    // numpy's numbers, Decimal, Fraction: numbers.Number, complex ones above.
    if (is_instance(value, types.number)) return kNumberValues;
    if (found.other_type.empty()) found.other_type = str_of(py::type::of(value).attr("__name__"));
    return kOtherValues;
}

// The kinds of the values of a column: by its dtype, or, for values held as
// Python objects (a category's categories included), value by value.
FoundValues found_values(const py::handle &given) {
    FoundValues found;
    if (const char *nested = nested_arrow_words(py::getattr(given, "dtype", py::none()))) {
        const std::string words = nested;
        found.nested = true;
        found.kinds = words == "lists" ? kListValues : words == "unions" ? kOtherValues : kDictValues;
        found.other_type = "union";
        return found;
    }
    py::object column = plain_form(py::reinterpret_borrow<py::object>(given));
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none()) return found;
    py::object values = column;
    if (is_category_dtype(dtype)) {
        values = dtype.attr("categories");
        dtype = values.attr("dtype");
    }
    if (is_instance(dtype, import_attr("pandas", "IntervalDtype"))) {
        found.kinds = kIntervalValues;
        return found;
    }
    if (is_instance(dtype, import_attr("pandas", "PeriodDtype"))) {
        found.kinds = kPeriodValues;
        return found;
    }
    const char kind = dtype_kind(dtype);
    if (kind == 'c') {
        found.kinds = kComplexValues;
        return found;
    }
    if (!is_numpy_dtype(dtype) || kind != 'O') {
        switch (column_dtype(values).held) {
        case Held::Int64:
        case Held::Float64:
        case Held::OtherNumbers:
        case Held::HeldNumbers: found.kinds = kNumberValues; break;
        case Held::Bool: found.kinds = kBoolValues; break;
        case Held::Text: found.kinds = kTextValues; break;
        case Held::Dates:
        case Held::ZonedDates: found.kinds = kDateValues; break;
        case Held::Durations: found.kinds = kDurationValues; break;
        default: break;
        }
        return found;
    }
    py::array array = as_array(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return found;
    const ValueTypes types;
    const char *data = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        // Held: the type tests may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(
            *reinterpret_cast<PyObject *const *>(data + i * array.strides(0)));
        if (is_null_object(value.ptr())) continue;
        found.kinds |= value_kind(value, types, found);
    }
    return found;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

std::string found_words(const FoundValues &found) {
    std::vector<std::string> words;
    for (unsigned i = 0; i < kValueKinds; ++i) {
        const unsigned bit = 1u << i;
        if (!(found.kinds & bit)) continue;
        // Texts that are all bytes (parquet's binary columns) are named so:
        // their cast is not that of texts.
        if (bit == kTextValues && !found.str_texts) words.push_back("bytes");
        else words.push_back(bit == kOtherValues ? found.other_type + " objects" : value_kind_words(bit));
    }
    if (words.size() > 1) return listed(words) + " mixed";
    return words.empty() ? "" : words.front();
}

// The cast that makes numbers of a column holding what is no number
// (`target` is "df['x']"); empty where cast_hint's others hold.
std::string no_number_cast(const std::string &target, const FoundValues &found) {
    if (found.nested) return "";
    const std::string objects = target + ".astype(object)";
    // Each value's number, a missing one (a complex NaN included) as None.
    auto each = [&](const std::string &number) {
        return "pandas.to_numeric(" + objects + ".map(lambda v: None if pandas.isna(v) else " +
               number + "), errors=\"coerce\")";
    };
    switch (found.kinds) {
    case kIntervalValues: return each("v.mid");
    case kComplexValues: return each("v.real");
    case kTimeValues: return each("v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6");
    case kListValues:
    case kTupleValues:
    case kListValues | kTupleValues:
        return "pandas.to_numeric(" + objects + ".str[0], errors=\"coerce\")";
    case kDictValues:
        if (found.first_key)
            return "pandas.to_numeric(" + objects + ".str.get(" + message_repr(found.first_key) +
                   "), errors=\"coerce\")";
        break;
    case kNumberValues | kBoolValues: return target + ".astype(\"float64\")";
    case kTextValues:  // bytes (texts of str are Held::Text)
        if (found.bytes_spell_numbers)
            return "pandas.to_numeric(" + objects +
                   ".map(lambda v: v.decode(\"utf-8\") if isinstance(v, bytes) else v), "
                   "errors=\"coerce\")";
        break;
    default: break;
    }
    if (!(found.kinds & kNumberValues) || !(found.kinds & ~kNamedKinds)) return "";
    // Numbers among other values: the numbers kept, every other value missing.
    return "pandas.to_numeric(" + objects +
           ".map(lambda v: v if pandas.api.types.is_number(v) and not "
           "pandas.api.types.is_complex(v) else None), errors=\"coerce\")";
}

}  // namespace

std::string held_description(const py::handle &column) {
    const ColumnDtype read = column_dtype(column);
    if (read.held != Held::Other && read.held != Held::Mixed) return held_words(read.held);
    const std::string words = found_words(found_values(column));
    return words.empty() ? held_words(read.held) : words;
}

bool holds_no_numbers(const py::handle &column) {
    const ColumnDtype read = column_dtype(column);
    if (read.held != Held::Other && read.held != Held::Mixed) return false;
    const unsigned kinds = found_values(column).kinds;
    if (kinds & ~(kNamedKinds | kTimeKinds)) return true;
    // Dates, durations or periods among other values.
    return (kinds & kTimeKinds) && (kinds & (kinds - 1));
}

bool holds_several_kinds(const py::handle &column) {
    const ColumnDtype read = column_dtype(column);
    if (read.held != Held::Mixed) return false;
    const unsigned kinds = found_values(column).kinds;
    return (kinds & (kinds - 1)) != 0;
}

std::string cast_hint(const char *frame, const py::handle &name, const py::handle &column,
                      CastTo to) {
    const ColumnDtype read = column_dtype(column);
    const std::string target_frame = std::string(frame) + "[" + message_repr(name) + "]";
    auto statement = [&](const std::string &value) { return target_frame + " = " + value; };
    // A sparse column's cast keeps it sparse: the cast starts from its dense
    // column.
    py::object dtype = py::getattr(column, "dtype", py::none());
    const bool sparse = !dtype.is_none() && !is_numpy_dtype(dtype) && is_sparse_dtype(dtype);
    const std::string source = sparse ? target_frame + ".sparse.to_dense()" : target_frame;
    if (to == CastTo::Text) return statement(text_cast(source, column));
    if (read.held == Held::Other || read.held == Held::Mixed) {
        if (time_values(column)) return time_cast_hint(frame, name, column);
        const FoundValues found = found_values(column);
        const std::string cast = no_number_cast(source, found);
        if (!cast.empty()) return statement(cast);
        // A cast that would leave no value (sets, objects of a class, bytes
        // that spell no number: to_numeric makes each a missing one) is none.
        if (!(found.kinds & (kNumberValues | kBoolValues)) && !found.str_texts) return "";
    }
    if (read.held == Held::Mixed || read.held == Held::Text)
        return statement("pandas.to_numeric(" + source + ", errors=\"coerce\")");
    // Dates and durations as the numbers of the same instants, a missing one
    // kept missing (astype("int64") would make it -9223372036854775808).
    if (read.held == Held::Dates || read.held == Held::ZonedDates || read.held == Held::Durations)
        return time_cast_hint(frame, name, column);
    const char *target = "float64";
    if (to == CastTo::Integers && read.numbers()) {
        // Whole numbers that int64 holds, as as_numbers reads them (unsigned
        // ones from 2**63 on do not fit: they are read as float64).
        if (whole_int64(read, py::reinterpret_borrow<py::object>(column))) target = "int64";
    } else if (!read.numbers() && read.held != Held::Bool) {
        return statement(text_cast(source, column));
    }
    // pandas casts a pyarrow-backed column holding a missing value to float64
    // only through its own Float64.
    if (!dtype.is_none() && is_arrow_dtype(dtype) && std::string(target) == "float64")
        return statement(source + ".astype(\"Float64\").astype(\"float64\")");
    return statement(source + ".astype(\"" + target + "\")");
}

std::string cast_fix(const char *frame, const py::handle &name, const py::handle &column,
                     CastTo to) {
    const std::string cast = cast_hint(frame, name, column, to);
    if (!cast.empty()) return "cast it first: " + cast;
    return "no cast makes numbers of them: replace each value by the number it stands for "
           "first, or leave the column out";
}

void refuse_column(PyObject *type, const std::string &subject, const py::handle &name,
                   const py::handle &column, const std::string &problem, const std::string &fix) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    raise(type, subject + " column " + message_repr(name) + " (" + str_of(dtype) + ") " + problem +
                    ": " + fix);
}

void require_numbers(const std::string &subject, const char *frame, const py::handle &name,
                     const py::handle &column, const char *use) {
    const ColumnDtype read = column_dtype(column);
    if (read.numbers() || read.held == Held::Bool || read.held == Held::Empty) return;
    std::string holds = "holds " + held_description(column);
    if (read.held == Held::Mixed) {
        const std::string example = mixed_example(column);
        if (!example.empty()) holds += " (" + example + ")";
    }
    refuse_column(PyExc_TypeError, subject, name, column, holds + ", but " + use,
                  cast_fix(frame, name, column, CastTo::Numbers));
}

void require_number_values(PyObject *type, const std::string &subject, const char *frame,
                           const py::handle &name, const py::handle &column, const char *use) {
    const char *time = time_values(column);
    if (!time && !holds_no_numbers(column)) return;
    refuse_column(type, subject, name, column,
                  "holds " + (time ? std::string(time) : held_description(column)) + ", but " + use,
                  cast_fix(frame, name, column, CastTo::Numbers));
}

void warn_not_binned(const char *where, const char *frame, const py::handle &name,
                     const py::handle &column, const char *instead) {
    warn("{}{} column {} ({}) {}: only int64 and float64 columns are binned by their "
         "natural breaks; to bin it, cast it first: {}",
         py::str(where), py::str(frame), py::str(message_repr(name)), py::str(column.attr("dtype")),
         py::str(instead), py::str(cast_hint(frame, name, column, CastTo::Integers)));
}

py::object group_dtype(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    // A pyarrow-backed or sparse column's groups are read as for its plain
    // form.
    if (!dtype.is_none() && !is_numpy_dtype(dtype) && (is_arrow_dtype(dtype) || is_sparse_dtype(dtype)))
        return group_dtype(plain_form(py::reinterpret_borrow<py::object>(column)));
    if (dtype.is_none() || !is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O') return dtype;
    const ColumnDtype read = column_dtype(column);
    py::handle np_dtype = zh::imports().numpy.dtype();
    if (read.held == Held::Bool) return np_dtype("bool");
    if (read.held == Held::HeldNumbers) return np_dtype("float64");
    return dtype;
}

bool reads_rows_alone(const py::handle &dtype) {
    return is_numpy_dtype(dtype);
}

bool is_category_dtype(const py::handle &dtype) {
    py::handle categorical = zh::imports().pandas.CategoricalDtype();
    return py::isinstance(dtype, categorical);
}

bool is_text_dtype(const py::handle &dtype) {
    py::handle string_dtype = zh::imports().pandas.StringDtype();
    py::handle object_dtype = zh::imports().numpy.object_();
    if (is_category_dtype(dtype)) return is_text_dtype(dtype.attr("categories").attr("dtype"));
    if (py::isinstance(dtype, string_dtype)) return true;
    return compare_truth(dtype, object_dtype, Py_EQ);
}

bool is_bool_dtype(const py::handle &dtype) {
    py::handle boolean_dtype = zh::imports().pandas.BooleanDtype();
    py::handle np_bool = zh::imports().numpy.bool_();
    if (py::isinstance(dtype, boolean_dtype)) return true;
    return compare_truth(dtype, np_bool, Py_EQ);
}

}  // namespace zh
