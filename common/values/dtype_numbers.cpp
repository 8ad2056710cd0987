#include "values/dtype_numbers.hpp"

#include "values/dtype_internal.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/values.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace zh {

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

// Whether every Decimal of an object column of Decimals is a whole number
// within int64: such a column is read as the ints its values are, as the
// column of those ints held as objects is.
bool whole_decimals_in_int64(const py::object &column) {
    py::array objects = as_array(column.attr("to_numpy")());
    if (objects.ndim() != 1 || objects.dtype().kind() != 'O') return false;
    const py::ssize_t n = objects.shape(0);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object value = py::reinterpret_borrow<py::object>(*static_cast<PyObject *const *>(objects.data(i)));
        if (!truthy(value.attr("is_finite")())) return false;
        if (!compare_truth(value, value.attr("to_integral_value")(), Py_EQ)) return false;
        py::object whole = steal(PyNumber_Long(value.ptr()));
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
        if (v == -1 && overflow == 0) raise_if_pending();
        if (overflow != 0) return false;
    }
    return true;
}

}  // namespace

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
    const std::string inferred = str_of(infer(column, py::arg("skipna") = true));
    if (inferred == "decimal") return whole_decimals_in_int64(column);
    if (inferred != "integer") return false;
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
    // The same of the double a float widens to, which is the float itself.
    static int64_t least_widened_at_least(double bound) {
        if (std::isnan(bound)) return kInf + 1;
        int64_t k = order(static_cast<Narrow>(bound));
        while (k > -kInf && static_cast<double>(at(k - 1)) >= bound) --k;
        while (k <= kInf && static_cast<double>(at(k)) < bound) ++k;
        return k;
    }
    static int64_t greatest_widened_at_most(double bound) {
        if (std::isnan(bound)) return -kInf - 1;
        int64_t k = order(static_cast<Narrow>(bound));
        while (k < kInf && static_cast<double>(at(k + 1)) <= bound) ++k;
        while (k >= -kInf && static_cast<double>(at(k)) > bound) --k;
        return k;
    }
    // The floats inside by either reading: their written number or the
    // double they widen to (a bound learned from the widened floats spells
    // the float itself). Both readings keep the floats' order and lie
    // within half a step of each other, so the two intervals overlap or
    // touch, and their union is one interval.
    static NarrowInterval interval(double lo, double hi) {
        int64_t first = least_at_least(lo), last = greatest_at_most(hi);
        const int64_t wide_first = least_widened_at_least(lo), wide_last = greatest_widened_at_most(hi);
        const bool written_empty = first > kInf || last < -kInf || first > last;
        const bool widened_empty = wide_first > kInf || wide_last < -kInf || wide_first > wide_last;
        if (written_empty && widened_empty) return {INFINITY, -INFINITY};
        if (written_empty) {
            first = wide_first;
            last = wide_last;
        } else if (!widened_empty) {
            first = std::min(first, wide_first);
            last = std::max(last, wide_last);
        }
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

int narrow_float_width(const py::object &column) {
    if (!floats_written_anew(column)) return 0;
    py::object dtype = py::getattr(column, "dtype", py::none());
    if (is_category_dtype(dtype)) dtype = dtype.attr("categories").attr("dtype");
    else if (!is_numpy_dtype(dtype)) dtype = py::getattr(dtype, "numpy_dtype", py::none());
    const int width = dtype.attr("itemsize").cast<int>();
    return width == 4 || width == 2 ? width : 0;
}

std::optional<double> written_of_widened(double key, int width) {
    if (!std::isfinite(key)) return std::nullopt;
    if (width == 4) {
        if (std::fabs(key) > std::numeric_limits<float>::max()) return std::nullopt;
        const auto f = static_cast<float>(key);
        if (static_cast<double>(f) != key) return std::nullopt;
        return written_double(f);
    }
    if (width != 2 || std::fabs(key) > 65504.0) return std::nullopt;  // float16's largest
    const auto h = static_cast<_Float16>(key);
    if (static_cast<double>(h) != key) return std::nullopt;
    return written_double(h);
}

namespace {
// An object column holding numpy float32 or float16 scalars, each as the
// Python float of the number it writes (as a column of such floats is read);
// any other column as it stands.
py::object written_objects(const py::object &given) {
    py::object dtype = py::getattr(given, "dtype", py::none());
    if (!is_numpy_dtype(dtype) || dtype_kind(dtype) != 'O' ||
        !py::isinstance(given, zh::imports().pandas.Series()))
        return given;
    py::array objects = as_array(given.attr("to_numpy")());
    if (objects.ndim() != 1 || objects.dtype().kind() != 'O') return given;
    const py::ssize_t n = objects.shape(0);
    auto at = [&](py::ssize_t i) { return *static_cast<PyObject *const *>(objects.data(i)); };
    py::ssize_t first = 0;
    while (first < n && narrow_scalar_width(at(first)) == 0) ++first;
    if (first == n) return given;
    py::list written(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object value = py::reinterpret_borrow<py::object>(at(i));
        if (const int width = i < first ? 0 : narrow_scalar_width(value.ptr())) {
            const double widened = check_value(PyFloat_AsDouble(value.ptr()));
            // NaN has no written number: it stays NaN.
            value = py::float_(written_of_widened(widened, width).value_or(widened));
        }
        written[static_cast<size_t>(i)] = value;
    }
    return zh::imports().pandas.Series()(written, py::arg("index") = given.attr("index"),
                                         py::arg("name") = given.attr("name"), py::arg("dtype") = "object");
}
}  // namespace

std::optional<double> narrow_float_named(double key, int width) {
    if (!std::isfinite(key)) return std::nullopt;
    if (width == 4) {
        if (std::fabs(key) > std::numeric_limits<float>::max()) return std::nullopt;
        const auto f = static_cast<float>(key);
        if (static_cast<double>(f) != key && written_double(f) != key) return std::nullopt;
        return static_cast<double>(f);
    }
    if (width != 2 || std::fabs(key) > 65504.0) return std::nullopt;
    const auto h = static_cast<_Float16>(key);
    if (static_cast<double>(h) != key && written_double(h) != key) return std::nullopt;
    return static_cast<double>(h);
}

py::object written_form(const py::object &given) {
    if (!floats_written_anew(given)) return written_objects(given);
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

}  // namespace zh
