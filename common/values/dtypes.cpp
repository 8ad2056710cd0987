#include "values/dtypes.hpp"

#include "values/arrow_buffers.hpp"
#include "values/arrow_texts.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/numbers.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zh {

namespace {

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

// What a row of a pyarrow-backed column holds where it is several values
// (pyarrow's nested types: lists of any length, structs and maps, unions),
// in words; nullptr for any other column.
const char *nested_arrow_words(const py::handle &dtype) {
    if (dtype.is_none() || !is_arrow_dtype(dtype)) return nullptr;
    py::object arrow_type = dtype.attr("pyarrow_dtype");
    auto is = [&](const py::handle &test) { return truthy(test(arrow_type)); };
    auto &types = zh::imports().pyarrow_types;
    if (!is(types.is_nested())) return nullptr;
    if (is(types.is_struct())) return "dicts";
    if (is(types.is_map())) return "maps";
    if (is(types.is_union())) return "unions";
    return "lists";
}

}  // namespace

void require_one_value_a_row(const py::handle &column, const py::handle &dtype) {
    const char *nested = nested_arrow_words(dtype);
    if (!nested) return;
    raise(PyExc_TypeError,
          "column " + message_repr(py::getattr(column, "name", py::none())) + " (" +
              str_of(dtype) + ") holds " + nested +
              ", several values a row, and each row is read here as one value: make it a "
              "column of the one value each row stands for first (no cast of ours picks it)");
}

namespace {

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

// The categories of a category dtype are dates (datetime64, or date and
// datetime objects).
bool time_categories(const py::handle &dtype) {
    py::object categories = dtype.attr("categories");
    const char kind = dtype_kind(categories.attr("dtype"));
    if (kind == 'M') return true;
    return kind == 'O' && held_by_inference(categories) == Held::Dates;
}

// The categories of a category dtype are bytes.
bool byte_categories(const py::handle &dtype) {
    py::object categories = dtype.attr("categories");
    if (dtype_kind(categories.attr("dtype")) != 'O') return false;
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    return str_of(infer(categories, py::arg("skipna") = true)) == "bytes";
}

// A column of datetime64 values (with or without a time zone) as Python
// objects, a midnight value (in its own zone) as its datetime.date and any
// other as the Timestamp of its wall time (in its own zone, without the
// zone); missing values as None.
py::object keyed_datetime64(const py::object &column) {
    py::object dtype = column.attr("dtype");
    py::handle np = zh::imports().numpy();
    py::handle object_type = zh::imports().builtins.object();
    // The wall-clock values (a zoned column's in its own zone), their days,
    // and the rows at midnight, in numpy: every row as its date first (None
    // for NaT), then the rows with a time of day as the Timestamps they are.
    py::object local = is_numpy_dtype(dtype) ? column
                                             : column.attr("dt").attr("tz_localize")(py::none());
    py::object clock = local.attr("to_numpy")();
    py::object days = clock.attr("astype")("datetime64[D]");
    py::object values = days.attr("astype")(object_type);
    py::object timed = np.attr("logical_and")(np.attr("not_equal")(days, clock),
                                              column.attr("notna")().attr("to_numpy")());
    // A zoned time by its wall time in its own zone, as its midnight is read.
    if (truthy(timed.attr("any")()))
        values.attr("__setitem__")(
            timed, item(local, timed).attr("astype")(object_type).attr("to_numpy")());
    return zh::imports().pandas.Series()(values, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"),
                                         py::arg("dtype") = object_type);
}

// A list, dict or set (which no key can be) as its text, the one form
// every keyed check meets it by: whole, never by its items. The value
// itself where Python writes no text of it (a whole number past the digit
// limit inside).
py::object whole_text(const py::object &value) {
    PyObject *text = PyObject_Str(value.ptr());
    if (text) return steal(text);
    if (!digit_limit_pending()) raise_pending("str() of a value");
    PyErr_Clear();
    return value;
}

// An object column whose elements include datetimes (datetime.datetime, a
// pandas Timestamp among them), bytes, or lists, dicts or sets: a copy
// where each datetime is read as keyed_date reads it (a midnight as its
// datetime.date, a zoned time as its wall time), UTF-8 bytes as the text
// they spell and each list, dict or set as its text (whole_text; the caller
// is told once, as such a column is likely a mistake); the column itself
// when it holds none. Texts and numbers are passed over without a type test
// of their own.
py::object keyed_objects(const py::object &column) {
    py::handle datetime_type = zh::imports().datetime.datetime();
    py::object values = column.attr("to_numpy")();
    py::array array = as_array(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return column;
    const py::ssize_t n = array.shape(0);
    const char *data = static_cast<const char *>(array.data());
    const py::ssize_t stride = array.strides(0);
    py::object copy, container;  // the first list, dict or set, as given
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *raw = *reinterpret_cast<PyObject *const *>(data + i * stride);
        // Held: the type test and keyed_date may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(raw);
        if (PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw) || PyFloat_CheckExact(raw) ||
            PyBool_Check(raw) || raw == Py_None)
            continue;
        py::object keyed;
        if (PyBytes_Check(raw)) {
            keyed = keyed_bytes(value);
        } else if (PyList_Check(raw) || PyDict_Check(raw) || PyAnySet_CheckExact(raw)) {
            if (!container) container = value;
            keyed = whole_text(value);
        } else if (!is_null_object(raw) && is_instance(value, datetime_type)) {
            keyed = keyed_date(value);
        } else {
            continue;
        }
        if (keyed.ptr() == raw) continue;
        if (!copy) copy = array.attr("copy")();
        copy.attr("__setitem__")(py::int_(i), keyed);
    }
    if (container)
        warn("column {} holds {} ({} first): where keys meet values, each is read whole, as its "
             "text, never as its items",
             py::str(message_repr(column.attr("name"))), py::str(held_description(column)),
             py::str(message_repr(container)));
    if (!copy) return column;
    return zh::imports().pandas.Series()(copy, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"),
                                         py::arg("dtype") = zh::imports().builtins.object());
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

// An object column whose elements are all exactly int, float, bool, str or
// None: no dates among them, told without pandas' inference.
bool plain_objects_only(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none() || !is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O') return false;
    py::array array = as_array(column.attr("to_numpy")());
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return false;
    const char *data = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *v = *reinterpret_cast<PyObject *const *>(data + i * array.strides(0));
        if (!(PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v) ||
              PyBool_Check(v) || v == Py_None))
            return false;
    }
    return true;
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

const char *time_values(const py::handle &column) {
    if (plain_objects_only(column)) return nullptr;
    const ColumnDtype read = column_dtype(column);
    switch (read.held) {
    case Held::Dates:
    case Held::ZonedDates:
    case Held::Durations: return held_words(read.held);
    case Held::Other: break;
    default: return nullptr;
    }
    // Periods: their own dtype, or Period objects (as a category's categories).
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    py::object values = read.holder == Holder::Category
                            ? py::object(read.dtype.attr("categories"))
                            : py::reinterpret_borrow<py::object>(column);
    return str_of(infer(values, py::arg("skipna") = true)) == "period" ? "periods" : nullptr;
}

std::string time_cast_hint(const char *frame, const py::handle &name, const py::handle &column) {
    const std::string target = std::string(frame) + "[" + message_repr(name) + "]";
    const char *held = time_values(column);
    const std::string what = held ? held : "";
    if (what == "periods")
        return target + " = pandas.to_numeric(" + target +
               ".astype(object).map(lambda p: p.ordinal, na_action=\"ignore\"), "
               "errors=\"coerce\")";
    // pandas reads a pyarrow-backed column's values as dates or durations once
    // they are Python objects, a missing one as None.
    py::object dtype = py::getattr(column, "dtype", py::none());
    const bool arrow = !dtype.is_none() && is_arrow_dtype(dtype);
    // pyarrow's timestamps and durations in units coarser than the
    // nanosecond hold instants beyond datetime64[ns]'s years, which pandas'
    // readers refuse: each is read by Python's own arithmetic, to the
    // microsecond.
    const bool coarse = arrow && (what == "durations" || what.rfind("dates", 0) == 0) &&
                        str_of(py::getattr(dtype.attr("pyarrow_dtype"), "unit", py::str("ns"))) != "ns";
    if (coarse) {
        const bool zoned = !py::getattr(dtype.attr("pyarrow_dtype"), "tz", py::none()).is_none();
        const std::string from =
            what == "durations" ? "v"
            : zoned ? "(v - pandas.Timestamp(0, tz=\"UTC\").to_pydatetime())"
                    : "(v - pandas.Timestamp(0).to_pydatetime())";
        return target + " = pandas.to_numeric(" + target +
               ".astype(object).map(lambda v: None if pandas.isna(v) else " + from +
               " / pandas.Timedelta(1, \"us\").to_pytimedelta() * 1000), errors=\"coerce\")";
    }
    const std::string values = arrow ? target + ".to_numpy(na_value=None)" : target;
    if (what == "durations")
        return target + " = pandas.to_timedelta(" + values + ") / pandas.Timedelta(1, \"ns\")";
    return target + " = (pandas.to_datetime(" + values +
           ", utc=True) - pandas.Timestamp(0, tz=\"UTC\")) / pandas.Timedelta(1, \"ns\")";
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

namespace {

// The one-letter kind of the values themselves: a category's by its
// categories, any other column's by its dtype.
char values_kind(const ColumnDtype &read) {
    return read.holder == Holder::Category
               ? dtype_kind(read.dtype.attr("categories").attr("dtype"))
               : dtype_kind(read.dtype);
}

// Whether every value of an unsigned column fits int64: from 2**63 on, the
// cast to int64 would wrap them round to negative numbers without a word.
bool unsigned_fits_int64(const py::object &column) {
    if (py::len(column) == 0) return true;
    py::object values = column.attr("to_numpy")();
    py::object top = zh::imports().numpy.max()(values);
    py::object top_int = steal(PyNumber_Long(top.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(top_int.ptr(), &overflow);
    if (v == -1 && overflow == 0) raise_if_pending();
    return overflow <= 0;
}

// Whole numbers that the int64 column of the same values holds exactly,
// without a missing value (as read by column_dtype).
bool whole_int64(const ColumnDtype &read, const py::object &column) {
    if (!read.numbers()) return false;
    if (truthy(column.attr("isna")().attr("any")())) return false;
    const char kind = values_kind(read);
    if (kind == 'i') return true;
    if (kind == 'u') return unsigned_fits_int64(column);
    if (read.holder != Holder::Objects) return false;
    py::handle infer = zh::imports().pandas_api_types.infer_dtype();
    if (str_of(infer(column, py::arg("skipna") = true)) != "integer") return false;
    // Python ints held as objects: those beyond int64 are read as floats.
    py::handle asarray = zh::imports().numpy.asarray();
    py::handle int64 = zh::imports().numpy.int64();
    PyObject *out = PyObject_CallFunctionObjArgs(asarray.ptr(), column.ptr(), int64.ptr(), nullptr);
    if (out) {
        steal(out);
        return true;
    }
    clear_expected(PyExc_OverflowError, PyExc_ValueError);
    return false;
}

}  // namespace

namespace {
// values.astype("float64"), where a number held as an object lies beyond
// float64's range (an int of over 308 digits, a Fraction) refused naming the
// column of `column` and the value, in place of numpy's bare "int too large
// to convert to float".
py::object float64_of(const py::object &values, const py::object &column) {
    PyObject *cast = PyObject_CallMethod(values.ptr(), "astype", "s", "float64");
    if (cast) return steal(cast);
    clear_expected(PyExc_OverflowError);
    py::array objects = as_array(column.attr("to_numpy")());
    const py::ssize_t n = objects.ndim() == 1 && objects.dtype().kind() == 'O' ? objects.shape(0) : 0;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object value = py::reinterpret_borrow<py::object>(
            *static_cast<PyObject *const *>(objects.data(i)));
        PyObject *number = PyNumber_Float(value.ptr());
        if (number) {
            Py_DECREF(number);
            continue;
        }
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
        clear_expected(PyExc_OverflowError, PyExc_TypeError, PyExc_ValueError);
        if (!overflow) continue;
        raise(PyExc_OverflowError,
              "column " + message_repr(column.attr("name")) + " holds " + message_repr(value) +
                  " at position " + std::to_string(i) +
                  ", a number beyond float64's range (about 1.8e308), and its numbers are "
                  "read as float64: leave such values out or scale the column down first");
    }
    raise(PyExc_OverflowError, "column " + message_repr(column.attr("name")) +
                                   " holds a number beyond float64's range (about 1.8e308), "
                                   "and its numbers are read as float64");
}
}  // namespace

namespace {
// float64 holds every whole number below 2**53 exactly; from 2**53 on it
// holds only some (2**53 + 1 is read as 2**53).
constexpr double kFloatExactUpTo = 9007199254740992.0;

// A column of whole numbers (any integer dtype, or numbers held as objects
// or as a category) whose float64 reading `floats` rounds distinct values
// from 2**53 on to one: refused naming the column, how many values merge and
// the cast that takes them rounded.
void require_float64_keeps_apart(const ColumnDtype &read, const py::object &column,
                                 const py::object &floats, const py::object &given) {
    const char kind = values_kind(read);
    if (kind != 'i' && kind != 'u' && kind != 'O') return;
    py::object top = floats.attr("abs")().attr("max")();
    const double largest = PyFloat_Check(top.ptr()) ? PyFloat_AsDouble(top.ptr()) : 0.0;
    if (!(largest >= kFloatExactUpTo)) return;  // NaN: no value
    const py::ssize_t distinct = column.attr("nunique")().cast<py::ssize_t>();
    const py::ssize_t kept = floats.attr("nunique")().cast<py::ssize_t>();
    if (kept == distinct) return;
    // Named as the caller holds it, with the cast of the caller's column.
    py::object name = column.attr("name");
    raise(PyExc_ValueError,
          "column " + message_repr(name) + " (" + str_of(given.attr("dtype")) +
              ") holds whole numbers from 2**53 on that float64, in which its numbers are read "
              "here, cannot keep apart: its " + std::to_string(distinct) +
              " distinct values would become " + std::to_string(kept) +
              ". To take them rounded, cast it first: " +
              cast_hint("df", name, given, CastTo::Numbers) +
              "; to keep them apart as categories: " +
              cast_hint("df", name, given, CastTo::Text));
}
}  // namespace

void require_apart_as_float64(const py::object &given) {
    // Numbers that as_numbers casts are refused by it; int64 is read as it
    // stands there, and so is tested here.
    py::object numbers = as_numbers(given, false);
    const py::object column = plain_form(given);
    const ColumnDtype read = column_dtype(column);
    if (read.held != Held::Int64) return;
    require_float64_keeps_apart(read, column, numbers.attr("astype")("float64"), given);
}

py::object exact_big_integers(const py::object &given) {
    const py::object column = plain_form(given);
    const ColumnDtype read = column_dtype(column);
    if (!read.cast_numbers()) return py::object();
    const char kind = values_kind(read);
    if (kind != 'u' && kind != 'O') return py::object();
    if (kind == 'u' && read.holder == Holder::Numpy && unsigned_fits_int64(column))
        return py::object();
    py::handle object_type = zh::imports().builtins.object();
    py::object values = column.attr("to_numpy")(py::arg("dtype") = object_type,
                                                py::arg("na_value") = py::none());
    py::array array = as_array(values);
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return py::object();
    bool beyond = false;
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *v = *static_cast<PyObject *const *>(array.data(i));
        if (v == Py_None) continue;
        if (!PyLong_Check(v) || PyBool_Check(v)) return py::object();
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && overflow == 0) raise_if_pending();
        beyond = beyond || overflow != 0;
    }
    if (!beyond) return py::object();
    return zh::imports().pandas.Series()(values, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"),
                                         py::arg("dtype") = object_type);
}

namespace {

// The double that a text of to_chars' scientific form spells ("-1.2345e-07"):
// with at most 9 digits and a power of ten within 10**22, as the one
// product or quotient of two doubles that hold them exactly, which rounds
// once, as reading the text does; otherwise by reading the text.
inline double spelled_double(const char *text, const char *end) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;
    int count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        ++count;
    }
    int exponent = 0;
    if (p < end && std::from_chars(p + 1 + (p[1] == '+'), end, exponent).ec != std::errc()) count = 99;
    const int power = exponent - (count - 1);
    if (count > 9 || power > 22 || power < -22) {
        double d = 0;
        std::from_chars(text, end, d);
        return d;
    }
    const double m = static_cast<double>(digits);
    const double d = power >= 0 ? m * kPowers[power] : m / kPowers[-power];
    return negative ? -d : d;
}

// A float32 or float16 value as the double that its shortest text in its own
// precision spells.
template <typename Narrow>
double written_double(Narrow value) {
    const float f = static_cast<float>(value);  // exact for both
    if (!std::isfinite(f) || f == 0) return static_cast<double>(f);
    char text[48];
    double d = 0;
    if constexpr (sizeof(Narrow) == sizeof(float)) {
        // (in scientific form: the fixed one writes a whole float's
        // every digit, 6400897024 for 6.400897e9)
        const char *end = std::to_chars(text, text + sizeof text, f, std::chars_format::scientific).ptr;
        return spelled_double(text, end);
    } else {
        // The fewest significant digits that read back as this half:
        // the nearest decimal of each count, or where the value lies
        // halfway between two, the other one (0.01563 for 0.015625,
        // whose lower neighbour is nearer), found as the digits of the
        // value nudged by far less than any half's distance from a
        // decimal of five digits.
        const double exact = static_cast<double>(f);
        for (int digits = 1; digits <= 5; ++digits) {
            for (double nudge : {0.0, 0x1p-40, -0x1p-40}) {
                const char *end = std::to_chars(text, text + sizeof text, exact * (1.0 + nudge),
                                                std::chars_format::scientific, digits - 1).ptr;
                std::from_chars(text, end, d);
                if (static_cast<Narrow>(d) == value) return d;
            }
        }
        return exact;
    }
}

// written_double with a cache of the last values read by their bits (a
// column repeats its values: most are read once).
template <typename Narrow>
class WrittenDoubles {
public:
    double operator()(Narrow value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        Slot &slot = slots_[IdMap64::mix(bits) & (kSlots - 1)];
        if (slot.filled && slot.bits == bits) return slot.value;
        slot = {bits, true, written_double(value)};
        return slot.value;
    }

private:
    static constexpr size_t kSlots = 4096;
    struct Slot {
        uint32_t bits = 0;
        bool filled = false;
        double value = 0;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// The floats of Narrow (NaN aside) by an integer of their order: -inf is
// -kInf, +inf is kInf, and -0 and +0 are both 0, as they are one number.
template <typename Narrow>
struct OrderedFloats {
    using Bits = std::conditional_t<sizeof(Narrow) == 4, uint32_t, uint16_t>;
    static constexpr int64_t kSign = int64_t{1} << (8 * sizeof(Narrow) - 1);
    static constexpr int64_t kInf = sizeof(Narrow) == 4 ? 0x7F800000 : 0x7C00;
    static int64_t order(Narrow f) {
        Bits b;
        std::memcpy(&b, &f, sizeof b);
        const int64_t magnitude = static_cast<int64_t>(b) & (kSign - 1);
        return (b & kSign) ? -magnitude : magnitude;
    }
    static Narrow at(int64_t k) {
        const auto b = static_cast<Bits>(k >= 0 ? k : (kSign | -k));
        Narrow f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    static double written(int64_t k) { return written_double(at(k)); }
    // The order of the least float whose written number is >= `bound`, or
    // kInf + 1 when none is. Starts at the float nearest the bound: a
    // written number lies within half a step of its float, so the answer
    // is a step or two away.
    static int64_t least_at_least(double bound) {
        if (std::isnan(bound)) return kInf + 1;
        int64_t k = order(static_cast<Narrow>(bound));
        while (k > -kInf && written(k - 1) >= bound) --k;
        while (k <= kInf && written(k) < bound) ++k;
        return k;
    }
    // The order of the greatest float whose written number is <= `bound`,
    // or -kInf - 1 when none is.
    static int64_t greatest_at_most(double bound) {
        if (std::isnan(bound)) return -kInf - 1;
        int64_t k = order(static_cast<Narrow>(bound));
        while (k < kInf && written(k + 1) <= bound) ++k;
        while (k >= -kInf && written(k) > bound) --k;
        return k;
    }
    static NarrowInterval interval(double lo, double hi) {
        const int64_t first = least_at_least(lo), last = greatest_at_most(hi);
        if (first > kInf || last < -kInf || first > last) return {INFINITY, -INFINITY};
        return {static_cast<double>(at(first)), static_cast<double>(at(last))};
    }
};

template <typename Narrow>
void write_doubles(const py::array &floats, double *out) {
    WrittenDoubles<Narrow> written;
    StridedValues<Narrow> in{static_cast<const char *>(floats.data()), floats.strides(0)};
    const py::ssize_t n = floats.shape(0);
    for (py::ssize_t i = 0; i < n; ++i) out[i] = written(in[i]);
}

// float16, float32 and long double: the floats written_doubles reads anew.
bool other_width_floats(const py::handle &dtype) {
    if (!is_numpy_dtype(dtype) || dtype_kind(dtype) != 'f') return false;
    return dtype.attr("itemsize").cast<int>() != 8;
}

}  // namespace

double written_double(const char *element, int width) {
    if (width == 4) {
        float f;
        std::memcpy(&f, element, sizeof f);
        return written_double(f);
    }
    if (width != 2) raise(PyExc_ValueError, "floats of " + std::to_string(width) + " bytes are not read in place");
    _Float16 h;
    std::memcpy(&h, element, sizeof h);
    return written_double(h);
}

NarrowInterval narrow_interval(double lo, double hi, int width) {
    if (width == 4) return OrderedFloats<float>::interval(lo, hi);
    if (width != 2) raise(PyExc_ValueError, "floats of " + std::to_string(width) + " bytes are not read in place");
    return OrderedFloats<_Float16>::interval(lo, hi);
}

py::array written_doubles(const py::array &floats) {
    if (floats.ndim() != 1 || floats.dtype().kind() != 'f' || floats.itemsize() == 8) return floats;
    if (floats.itemsize() != 2 && floats.itemsize() != 4)
        return as_array(floats.attr("astype")(zh::imports().numpy.float64()));
    py::array_t<double> out(floats.shape(0));
    if (floats.itemsize() == 4) write_doubles<float>(floats, out.mutable_data());
    else write_doubles<_Float16>(floats, out.mutable_data());
    return out;
}

namespace {
// The dtype of the floats a plain column holds, when they have another
// width than float64 (a category's by its categories); none otherwise.
py::object other_width_dtype(const py::object &plain) {
    py::object dtype = py::getattr(plain, "dtype", py::none());
    if (dtype.is_none()) return dtype;
    if (is_category_dtype(dtype)) dtype = dtype.attr("categories").attr("dtype");
    return other_width_floats(dtype) ? dtype : py::none();
}
}  // namespace

bool floats_written_anew(const py::object &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none()) return false;
    if (is_category_dtype(dtype)) return other_width_floats(dtype.attr("categories").attr("dtype"));
    if (is_numpy_dtype(dtype)) return other_width_floats(dtype);
    // pandas' Float32 and pyarrow's float and halffloat.
    if (!is_nullable_dtype(dtype) && !is_arrow_dtype(dtype)) return false;
    return other_width_floats(py::getattr(dtype, "numpy_dtype", py::none()));
}

py::object written_form(const py::object &given) {
    if (!floats_written_anew(given)) return given;
    py::object column = plain_form(given);
    py::object dtype = other_width_dtype(column);
    if (dtype.is_none()) return column;
    py::object floats = column.attr("to_numpy")(py::arg("dtype") = dtype,
                                                py::arg("na_value") = zh::imports().numpy.nan());
    py::array doubles = written_doubles(as_array(floats));
    if (!py::isinstance(column, zh::imports().pandas.Series())) return std::move(doubles);
    return zh::imports().pandas.Series()(doubles, py::arg("index") = column.attr("index"),
                                         py::arg("name") = column.attr("name"));
}

py::object as_numbers(const py::object &given, bool keep_integers) {
    const py::object column = plain_form(given);
    const ColumnDtype read = column_dtype(column);
    if (!read.cast_numbers()) return column;
    py::handle np = zh::imports().numpy();
    py::object values = column;
    if (read.holder == Holder::Objects) {
        // pandas' NA cannot become a float: every missing value as NaN first.
        values = column.attr("where")(column.attr("notna")(), np.attr("nan"));
    }
    if (keep_integers && whole_int64(read, column)) return values.attr("astype")("int64");
    py::object floats = float64_of(values, column);
    require_float64_keeps_apart(read, column, floats, given);
    return floats;
}

py::object as_keyed_values(const py::object &given) {
    if (!py::isinstance(given, zh::imports().pandas.Series())) return given;
    // Decided by the dtype (a category by its categories) and, for an object
    // column, by a look at its elements' types: a text column is read as it
    // stands.
    py::object column = plain_form(given);
    py::object dtype = column.attr("dtype");
    if (is_category_dtype(dtype)) {
        if (!time_categories(dtype) && !byte_categories(dtype)) return column;
        column = column.attr("astype")(zh::imports().builtins.object());
        dtype = column.attr("dtype");
    }
    if (dtype_kind(dtype) == 'M') return keyed_datetime64(column);
    if (is_numpy_dtype(dtype) && dtype_kind(dtype) == 'O') return keyed_objects(column);
    return column;
}

namespace {

// The text of a date and time has digits of its seconds' fraction past the
// microsecond that are not all zero ("2024-01-02 03:04:05.123456789").
bool nanoseconds_written(const std::string &text) {
    const size_t dot = text.find('.', 10);
    if (dot == std::string::npos) return false;
    size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (size_t i = dot + 7; i < end; ++i)
        if (text[i] != '0') return true;
    return false;
}

}  // namespace

py::object spelled_date(const py::handle &text) {
    if (!PyUnicode_Check(text.ptr()) || PyUnicode_GET_LENGTH(text.ptr()) < 10) return py::object();
    for (Py_ssize_t i = 0; i < 5; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
        if (i < 4 ? (c < '0' || c > '9') : c != '-') return py::object();
    }
    py::handle datetime_type = zh::imports().datetime.datetime();
    // ISO 8601's "Z" for UTC, which Python's reading takes only from 3.11 on.
    py::object spelled = py::reinterpret_borrow<py::object>(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    if (PyUnicode_READ_CHAR(text.ptr(), length - 1) == 'Z')
        spelled = steal(PyUnicode_Substring(text.ptr(), 0, length - 1)) + py::str("+00:00");
    PyObject *parsed =
        PyObject_CallMethodOneArg(datetime_type.ptr(), py::str("fromisoformat").ptr(), spelled.ptr());
    if (!parsed) {
        clear_expected(PyExc_ValueError);  // no date
        return py::object();
    }
    py::object held = steal(parsed);
    // A datetime holds microseconds: a time written to the nanosecond (as a
    // pandas Timestamp writes one, "2024-01-02 03:04:05.123456789") is read
    // as that Timestamp, which keeps them.
    if (nanoseconds_written(text_of(text.ptr()))) {
        PyObject *stamp = PyObject_CallOneArg(
            zh::imports().pandas().attr("Timestamp").ptr(), spelled.ptr());
        if (stamp) return keyed_date(steal(stamp));
        clear_expected(PyExc_ValueError);  // past the Timestamp's years: as the datetime
    }
    return keyed_date(held);
}

py::object keyed_bytes(const py::handle &value) {
    PyObject *v = value.ptr();
    if (!PyBytes_Check(v)) return py::reinterpret_borrow<py::object>(value);
    PyObject *text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), nullptr);
    if (text) return steal(text);
    clear_expected(PyExc_UnicodeDecodeError);  // no UTF-8: read as they stand
    return py::reinterpret_borrow<py::object>(value);
}

namespace {
// A datetime with a time zone as its wall time there, without the zone (a
// pandas Timestamp keeps its nanoseconds); any other as it is.
py::object wall_time(const py::object &held) {
    if (py::getattr(held, "tzinfo", py::none()).is_none()) return held;
    return held.attr("replace")(py::arg("tzinfo") = py::none());
}
}  // namespace

py::object keyed_date(const py::handle &value) {
    py::object held = py::reinterpret_borrow<py::object>(value);
    if (!is_instance(held, zh::imports().datetime.datetime())) return held;
    // Midnight to the nanosecond (a pandas Timestamp's nanoseconds are no
    // part of its datetime fields), as keyed_datetime64 reads datetime64.
    for (const char *field : {"hour", "minute", "second", "microsecond", "nanosecond"}) {
        py::object part = py::getattr(held, field, py::int_(0));
        if (truthy(part)) return wall_time(held);
    }
    return held.attr("date")();
}

std::optional<bool> keyed_boolean_text(std::string_view text) {
    if (text == "True" || text == "true") return true;
    if (text == "False" || text == "false") return false;
    return std::nullopt;
}

std::optional<bool> keyed_boolean(const py::handle &key) {
    PyObject *k = key.ptr();
    if (PyBool_Check(k)) return k == Py_True;
    if (PyUnicode_Check(k)) return keyed_boolean_text(text_of(k));
    if (is_instance(key, zh::imports().numpy.bool_())) return truthy(key);
    return std::nullopt;
}

std::string date_key_alias(const py::handle &key) {
    py::object date = PyUnicode_Check(key.ptr()) ? spelled_date(key) : keyed_date(key);
    if (!date || !is_instance(date, zh::imports().datetime.date())) return "";
    std::string text = str_of(date);
    return text == str_of(key) ? "" : text;
}

bool names_date(const py::handle &key) {
    if (PyUnicode_Check(key.ptr())) return static_cast<bool>(spelled_date(key));
    return is_instance(key, zh::imports().datetime.date()) ||
           (is_instance(key, zh::imports().numpy.generic()) &&
            dtype_kind(key.attr("dtype")) == 'M');
}

namespace {
// A text that spelled_date would read as a date or time whose text is the
// text itself ("2024-01-02", "2024-01-02 10:30:00"), which a reading as
// keys leaves as it is: told by its length and form, without the reading.
bool written_as_read(PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (n == 10) return true;
    if (n != 19 || PyUnicode_READ_CHAR(text, 10) != ' ') return false;
    static const char kMidnight[] = "00:00:00";  // written as its date
    for (Py_ssize_t i = 11; i < 19; ++i)
        if (PyUnicode_READ_CHAR(text, i) != static_cast<Py_UCS4>(kMidnight[i - 11])) return true;
    return false;
}

// A copy of `array` (a numpy object array) where each text that spells a
// date or a time otherwise than its reading writes it is the text of that
// reading (spelled_date: "2024-01-02T00:00:00.000" as "2024-01-02"; each
// distinct text read once), or with `objects` each text that spells one is
// the date or time itself; a null object when no text is read.
py::object dated_elements(const py::array &array, bool objects) {
    py::object copy;
    PyObject **elements = nullptr;  // the copy's, contiguous
    py::dict read;  // text -> its date or time, or None
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *raw = *static_cast<PyObject *const *>(array.data(i));
        if (!PyUnicode_Check(raw) || PyUnicode_GET_LENGTH(raw) < 10 ||
            !Py_UNICODE_ISDIGIT(PyUnicode_READ_CHAR(raw, 0)) || (!objects && written_as_read(raw)))
            continue;
        py::object text = py::reinterpret_borrow<py::object>(raw);  // held across the reading
        PyObject *known = PyDict_GetItemWithError(read.ptr(), raw);
        if (!known) raise_if_pending();
        py::object date = known ? py::reinterpret_borrow<py::object>(known) : py::object();
        if (!known) {
            date = spelled_date(text);
            date = !date ? py::object(py::none()) : objects ? date : py::object(py::str(date));
            check(PyDict_SetItem(read.ptr(), raw, date.ptr()));
        }
        if (date.is_none()) continue;
        if (!copy) {
            // A contiguous copy of this reading's own: its elements are replaced in place.
            py::array own = as_array(array.attr("copy")());
            if (own.ndim() != 1 || own.shape(0) != array.shape(0) ||
                own.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject *)))
                raise(PyExc_ValueError, "numpy's copy of an object column is no contiguous column");
            elements = static_cast<PyObject **>(own.mutable_data());
            copy = std::move(own);
        }
        Py_XSETREF(elements[i], date.inc_ref().ptr());
    }
    return copy;
}
}  // namespace

namespace {
// as_dated_texts, or with `objects` as_dated_values.
py::object dated_column(const py::object &given, bool as_objects) {
    if (!py::isinstance(given, zh::imports().pandas.Series())) return given;
    py::handle object_type = zh::imports().builtins.object();
    auto series_of = [&](const py::object &values) {
        return zh::imports().pandas.Series()(values, py::arg("index") = given.attr("index"),
                                             py::arg("name") = given.attr("name"),
                                             py::arg("dtype") = object_type);
    };
    // pyarrow's texts by their distinct texts, each read once, the rows by
    // their codes (pyarrow's own conversion refuses some of its dictionaries).
    if (std::shared_ptr<const ArrowTexts> texts = read_arrow_texts(given)) {
        py::object dated = dated_elements(as_array(texts->values), as_objects);
        if (!dated) return given;
        return series_of(dated.attr("take")(texts->codes));
    }
    const py::object column = plain_form(given);
    py::object dtype = column.attr("dtype");
    const bool objects = is_numpy_dtype(dtype) && dtype_kind(dtype) == 'O';
    if (!objects && !is_text_dtype(dtype)) return given;
    // An object column's own elements (copied only where a text is read).
    py::array array = as_array(objects ? column.attr("to_numpy")()
                                       : column.attr("to_numpy")(py::arg("dtype") = object_type,
                                                                 py::arg("na_value") = py::none()));
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return given;
    py::object dated = dated_elements(array, as_objects);
    return dated ? series_of(dated) : given;
}
}  // namespace

py::object as_dated_texts(const py::object &given) { return dated_column(given, false); }

py::object as_dated_values(const py::object &given) { return dated_column(given, true); }

namespace {
// Values held as objects (an object column, or a category of objects)
// include a whole number whose decimal text Python refuses to write, past
// its digit limit (sys.get_int_max_str_digits(): 4300 unless set), so that
// astype(str) fails on it.
bool holds_unwritable_int(const py::handle &column) {
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (dtype.is_none()) return false;
    py::object values = py::reinterpret_borrow<py::object>(column);
    if (is_category_dtype(dtype)) {
        values = dtype.attr("categories");
        dtype = values.attr("dtype");
    }
    if (!is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O') return false;
    py::array array = as_array(values.attr("to_numpy")());
    if (array.ndim() != 1 || array.dtype().kind() != 'O') return false;
    const char *data = static_cast<const char *>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
        PyObject *raw = *reinterpret_cast<PyObject *const *>(data + i * array.strides(0));
        if (!PyLong_Check(raw) || PyBool_Check(raw)) continue;
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(raw, &overflow);
        if (n == -1 && overflow == 0) raise_if_pending();
        if (overflow == 0) continue;
        // Held: str() of an int subclass may run Python code.
        py::object value = py::reinterpret_borrow<py::object>(raw);
        PyObject *text = PyObject_Str(value.ptr());
        if (text) {
            Py_DECREF(text);
            continue;
        }
        clear_expected(PyExc_ValueError);
        return true;
    }
    return false;
}

// The cast of a column to texts: astype(str), or where it holds a whole
// number past Python's digit limit, each int written through its Decimal
// (which has no such limit) and every other value by str() as astype(str)
// writes it.
std::string text_cast(const std::string &source, const py::handle &column) {
    if (!holds_unwritable_int(column)) return source + ".astype(str)";
    return source + ".map(lambda v: str(decimal.Decimal(v)) if type(v) is int else str(v))";
}
}  // namespace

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

std::string mixed_example(const py::handle &column) {
    ColumnView view(column);
    if (view.kind() != ColumnView::Object) return "";
    py::ssize_t number_at = -1, text_at = -1;
    py::object number, text;  // held: the null test and repr may run Python code
    for (py::ssize_t i = 0; i < view.size() && (number_at < 0 || text_at < 0); ++i) {
        py::object value = py::reinterpret_borrow<py::object>(view.object_at(i));
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
            if (text_at < 0) {
                text_at = i;
                text = value;
            }
        } else if (number_at < 0 && !PyBool_Check(value.ptr()) && PyNumber_Check(value.ptr()) &&
                   !is_null_object(value.ptr())) {
            number_at = i;
            number = value;
        }
    }
    if (number_at < 0 || text_at < 0) return "";
    auto at = [&](py::ssize_t i) {
        return message_repr(i == number_at ? number : text) + " at position " + std::to_string(i);
    };
    return number_at < text_at ? at(number_at) + " and " + at(text_at)
                               : at(text_at) + " and " + at(number_at);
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
