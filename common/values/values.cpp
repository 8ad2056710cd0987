#include "values/values.hpp"

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/arrow_buffers.hpp"
#include "values/dtypes.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <algorithm>
#include <limits>

namespace zh {

namespace {

// numpy's dtype.kind and itemsize of a pandas dtype; kind '\0' for pandas'
// own (extension) dtypes.
std::pair<char, int> numpy_kind(const py::handle &dtype) {
    py::handle np_dtype = zh::imports().numpy.dtype();
    if (!py::isinstance(dtype, np_dtype)) return {'\0', 0};
    std::string kind = dtype.attr("kind").cast<std::string>();
    return {kind.empty() ? '\0' : kind[0], dtype.attr("itemsize").cast<int>()};
}

py::object to_numpy(const py::handle &series) {
    if (py::hasattr(series, "to_numpy")) return series.attr("to_numpy")();
    py::handle asarray = zh::imports().numpy.asarray();
    return asarray(series);
}

py::object to_object_array(const py::handle &series) {
    py::handle object_type = zh::imports().builtins.object();
    if (py::hasattr(series, "to_numpy"))
        return series.attr("to_numpy")(py::arg("dtype") = object_type);
    py::handle asarray = zh::imports().numpy.asarray();
    return asarray(series, py::arg("dtype") = object_type);
}

// UTF-8 bytes of a str object. Texts that cannot be encoded strictly (lone
// surrogates) are encoded with "surrogatepass" into `scratch`, so every text
// still has one exact byte form.
std::string_view utf8_of(PyObject *text, std::string &scratch) {
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(text, &n);
    if (p) return {p, static_cast<size_t>(n)};
    clear_expected(PyExc_UnicodeEncodeError);
    py::object bytes = steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    scratch.assign(PyBytes_AS_STRING(bytes.ptr()),
                   static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    return scratch;
}

std::string str_text(PyObject *value) {
    py::object s = data_str(value, "the value matched by its text");
    std::string scratch;
    return std::string(utf8_of(s.ptr(), scratch));
}

uint64_t double_bits(double d) {
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();  // any NaN prints "nan"
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Python's str() of an int64, if `text` is exactly that.
bool parse_canonical_int(std::string_view text, int64_t &out) {
    if (text.empty() || text.size() > 20) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    if (text[start] == '0' && (text.size() > start + 1 || start == 1)) return false;  // "01", "-0"
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// Python's repr() of a float, if `text` is exactly that.
bool parse_canonical_float(std::string_view text, double &out) {
    if (text.empty() || text.size() > 32) return false;
    if (text.find_first_of(".en") == std::string_view::npos) return false;  // "inf", "nan", "1e+16", "3.0"
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    return float_repr(out) == text;
}

bool integral_in_int64(double d, int64_t &out) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    if (std::trunc(d) != d) return false;
    out = static_cast<int64_t>(d);
    return true;
}

// +0.0 for either zero (the same number); NaN and every other double as
// they are.
inline double plus_zero(double d) { return d + 0.0; }

// The exponent past which a spelled number is taken as a text only.
constexpr int64_t kLargestExponent = 1000000000;

// The digits and exponent of a decimal text (see spelled_number), or false.
bool decimal_parts(std::string_view text, bool &negative, std::string &digits, int64_t &exponent,
                   bool &infinite) {
    size_t k = 0;
    negative = false;
    infinite = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    std::string_view rest = text.substr(k);
    auto lower_equals = [&](std::string_view word) {
        if (rest.size() != word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if ((rest[i] | 0x20) != word[i]) return false;
        return true;
    };
    if (lower_equals("inf") || lower_equals("infinity")) {
        infinite = true;
        return true;
    }
    digits.clear();
    int64_t fraction = 0;
    bool point = false, any = false;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c >= '0' && c <= '9') {
            any = true;
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    int64_t exp = 0;
    if (k < text.size()) {
        if (text[k] != 'e' && text[k] != 'E') return false;
        ++k;
        bool minus = false;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) minus = text[k++] == '-';
        if (k == text.size()) return false;
        for (; k < text.size(); ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            exp = exp * 10 + (text[k] - '0');
            if (exp > kLargestExponent) return false;
        }
        if (minus) exp = -exp;
    }
    // Leading zeros were never kept; a zero of a fraction's leading part
    // ("0.05") counts only through `fraction`.
    exponent = exp - fraction;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return true;
}

// The whole number of `digits` followed by `exponent` zeros, if it is one
// within int64.
bool parts_in_int64(bool negative, const std::string &digits, int64_t exponent, int64_t &out) {
    if (digits.empty()) {
        out = 0;
        return true;
    }
    if (exponent < 0 || static_cast<int64_t>(digits.size()) + exponent > 19) return false;
    unsigned __int128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    for (int64_t e = 0; e < exponent; ++e) v *= 10;
    const unsigned __int128 limit =
        negative ? static_cast<unsigned __int128>(1) << 63 : (static_cast<unsigned __int128>(1) << 63) - 1;
    if (v > limit) return false;
    out = negative ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
    return true;
}

std::string canonical_of(bool negative, const std::string &digits, int64_t exponent, bool infinite) {
    if (infinite) return negative ? "-inf" : "inf";
    if (digits.empty()) return "0";
    return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

}  // namespace

std::optional<WrittenNumber> spelled_number(std::string_view text) {
    if (text.empty() || text.size() > 4096) return std::nullopt;
    bool negative, infinite;
    std::string digits;
    int64_t exponent = 0;
    if (!decimal_parts(text, negative, digits, exponent, infinite)) return std::nullopt;
    WrittenNumber out;
    out.canonical = canonical_of(negative, digits, exponent, infinite);
    if (infinite) {
        out.exact_double = true;
        out.double_value = negative ? -HUGE_VAL : HUGE_VAL;
        return out;
    }
    out.whole_int64 = parts_in_int64(negative, digits, exponent, out.int_value);
    if (digits.empty()) {
        out.exact_double = true;
        out.double_value = 0.0;
        return out;
    }
    // The nearest double, and whether its shortest repr is this very number.
    if (digits.size() > 40 || exponent > 400 || exponent < -400) return out;
    const std::string scientific = digits + "e" + std::to_string(exponent);
    double d = 0;
    auto res = std::from_chars(scientific.data(), scientific.data() + scientific.size(), d,
                               std::chars_format::scientific);
    if (res.ec != std::errc() || !std::isfinite(d) || d == 0) return out;
    bool repr_negative, repr_infinite;
    std::string repr_digits;
    int64_t repr_exponent = 0;
    const std::string repr = float_repr(d);
    if (decimal_parts(repr, repr_negative, repr_digits, repr_exponent, repr_infinite) &&
        repr_digits == digits && repr_exponent == exponent) {
        out.exact_double = true;
        out.double_value = negative ? -d : d;
    }
    return out;
}

namespace {

// A written number of a double, from its shortest repr.
WrittenNumber written_double(double d) {
    std::optional<WrittenNumber> out = spelled_number(float_repr(plus_zero(d)));
    if (!out) raise(PyExc_ValueError, "a float without a decimal form");  // NaN is left out before
    return *out;
}

WrittenNumber written_int64(int64_t v) {
    std::optional<WrittenNumber> out = spelled_number(int_text(v));
    return *out;
}

// str() of a value of a C type that runs no code of its own there, as a
// number it spells.
std::optional<WrittenNumber> spelled_by_str(const py::handle &value) {
    py::object text = steal(PyObject_Str(value.ptr()));
    std::string scratch;
    return spelled_number(utf8_of(text.ptr(), scratch));
}

// A Fraction by its value: one whose denominator has no prime factor but 2
// and 5 as the decimal it is (Fraction(1, 2) is 0.5, Fraction(4, 2) is 2);
// any other (Fraction(1, 3)) as the nearest double, as float() reads it.
std::optional<WrittenNumber> written_fraction(const py::handle &value) {
    py::object numerator = value.attr("numerator");
    py::object rest = value.attr("denominator");
    auto divides = [&](long d) {
        py::object r = steal(PyNumber_Remainder(rest.ptr(), py::int_(d).ptr()));
        return check(PyObject_Not(r.ptr())) == 1;
    };
    long twos = 0, fives = 0;
    for (; divides(2); ++twos) rest = steal(PyNumber_FloorDivide(rest.ptr(), py::int_(2).ptr()));
    for (; divides(5); ++fives) rest = steal(PyNumber_FloorDivide(rest.ptr(), py::int_(5).ptr()));
    if (compare_truth(rest, py::int_(1), Py_EQ)) {
        // numerator * 10**k / denominator is whole for k = max(twos, fives).
        const long k = std::max(twos, fives);
        py::object scale = steal(PyNumber_Power(py::int_(10).ptr(), py::int_(k).ptr(), Py_None));
        py::object scaled = steal(PyNumber_Multiply(numerator.ptr(), scale.ptr()));
        scaled = steal(PyNumber_FloorDivide(scaled.ptr(), value.attr("denominator").ptr()));
        PyObject *text = PyObject_Str(scaled.ptr());
        if (!text) {
            if (!digit_limit_pending()) raise_pending("str");
            PyErr_Clear();
            return std::nullopt;
        }
        py::object held = steal(text);
        std::string scratch;
        return spelled_number(std::string(utf8_of(held.ptr(), scratch)) + "e-" + std::to_string(k));
    }
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        clear_expected(PyExc_OverflowError);  // beyond float64's range: no double
        return std::nullopt;
    }
    return written_double(d);
}

}  // namespace

int narrow_scalar_width(PyObject *value) {
    const PyTypeObject *type = Py_TYPE(value);
    if (type == reinterpret_cast<PyTypeObject *>(zh::imports().numpy.float32().ptr())) return 4;
    if (type == reinterpret_cast<PyTypeObject *>(zh::imports().numpy.float16().ptr())) return 2;
    return 0;
}

std::optional<double> narrow_scalar_widened(const py::handle &value) {
    if (narrow_scalar_width(value.ptr()) == 0) return std::nullopt;
    return check_value(PyFloat_AsDouble(value.ptr()));
}

std::optional<double> narrow_scalar_written(const py::handle &value) {
    const int width = narrow_scalar_width(value.ptr());
    if (width == 0) return std::nullopt;
    return written_of_widened(check_value(PyFloat_AsDouble(value.ptr())), width);  // NaN: none
}

bool written_by_value(PyObject *value) {
    if (!(Py_TYPE(value)->tp_flags & Py_TPFLAGS_HEAPTYPE)) return true;
    return Py_TYPE(value) == reinterpret_cast<PyTypeObject *>(zh::imports().fractions.Fraction().ptr());
}

std::optional<WrittenNumber> written_number(const py::handle &value) {
    PyObject *v = value.ptr();
    if (PyBool_Check(v)) return std::nullopt;
    if (PyFloat_Check(v)) {
        const double d = PyFloat_AS_DOUBLE(v);
        if (std::isnan(d)) return std::nullopt;
        return written_double(d);
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow) return written_int64(check_value(x));
        PyObject *text = PyObject_Str(v);
        if (!text) {
            // An int past the interpreter's digit limit has no decimal text.
            if (!digit_limit_pending()) raise_pending("str");
            PyErr_Clear();
            return std::nullopt;
        }
        std::string scratch;
        py::object held = steal(text);
        return spelled_number(utf8_of(held.ptr(), scratch));
    }
    if (PyUnicode_Check(v) || PyLong_Check(v)) return std::nullopt;
    py::handle np_generic = zh::imports().numpy.generic();
    if (is_instance(value, np_generic)) {
        py::handle np_integer = zh::imports().numpy.integer();
        py::handle np_floating = zh::imports().numpy.floating();
        if (is_instance(value, np_integer)) {
            py::object as_int = steal(PyNumber_Index(v));
            return written_number(as_int);
        }
        if (!is_instance(value, np_floating)) return std::nullopt;
        // float16 and float32: numpy writes each in its own shortest form
        // (NaN writes "nan", which spells no number); a long double is the
        // double it rounds to (values/dtypes.hpp).
        if (value.attr("itemsize").cast<int>() <= 8) return spelled_by_str(value);
        py::object rounded = steal(PyNumber_Float(v));
        return written_number(rounded);
    }
    py::handle decimal = zh::imports().decimal.Decimal();
    if (Py_TYPE(v) == reinterpret_cast<PyTypeObject *>(decimal.ptr()))
        return spelled_by_str(value);  // "0.10", "1E+1", "Infinity"; "NaN" spells none
    if (Py_TYPE(v) == reinterpret_cast<PyTypeObject *>(zh::imports().fractions.Fraction().ptr()))
        return written_fraction(value);
    return std::nullopt;
}

namespace {

// A numpy datetime64 as str() writes the date or datetime it holds, with the
// nanoseconds past its microsecond as a pandas Timestamp writes them
// ("2024-01-02 03:04:05.123456789", "2024-01-02 03:04:05.000000789"); nothing
// for NaT and for a value no datetime holds.
std::optional<std::string> datetime64_text(const py::handle &value) {
    py::object held = value.attr("astype")("datetime64[us]").attr("item")();
    if (!is_instance(held, zh::imports().datetime.date())) return std::nullopt;
    std::string text = str_of(held);
    // Units finer than the microsecond: the nanoseconds (numpy's division
    // rounds toward minus infinity, as the microseconds above were taken).
    py::object unit = zh::imports().numpy().attr("datetime_data")(value.attr("dtype"));
    const std::string name = py::str(unit.attr("__getitem__")(0)).cast<std::string>();
    if (name != "ns" && name != "ps" && name != "fs" && name != "as") return text;
    py::object ns = value.attr("astype")("datetime64[ns]").attr("astype")("int64");
    const long long nanoseconds =
        check_value(PyLong_AsLongLong(steal(PyNumber_Index(ns.ptr())).ptr()));
    const long long rest = ((nanoseconds % 1000) + 1000) % 1000;
    if (rest == 0) return text;
    if (text.find('.', 10) == std::string::npos) text += ".000000";
    const std::string digits = std::to_string(rest);
    return text + std::string(3 - digits.size(), '0') + digits;
}

}  // namespace

py::object stored_key(const py::handle &value) {
    PyObject *v = value.ptr();
    if (PyUnicode_CheckExact(v) || PyBool_Check(v)) return py::reinterpret_borrow<py::object>(value);
    if (PyBytes_Check(v)) return keyed_bytes(value);  // as a payload's bytes are read
    // Whole, as its text, as the checks read it (values/dtypes.hpp).
    if (PyList_Check(v) || PyDict_Check(v) || PyAnySet_CheckExact(v)) return data_str(value, "a key");
    if (PyUnicode_Check(v)) return steal(PyObject_Str(v));  // numpy.str_
    py::handle np_bool = zh::imports().numpy.bool_();
    if (is_instance(value, np_bool)) return py::bool_(check(PyObject_IsTrue(v)) == 1);
    if (PyLong_CheckExact(v) || PyFloat_CheckExact(v)) return py::reinterpret_borrow<py::object>(value);
    if (std::optional<WrittenNumber> number = written_number(value)) {
        if (is_instance(value, zh::imports().numpy.integer())) return steal(PyNumber_Index(v));
        const bool decimal = !PyFloat_Check(v) && !is_instance(value, zh::imports().numpy.generic());
        if (decimal && number->whole_int64) return py::int_(number->int_value);
        if (number->exact_double) return py::float_(number->double_value);
        // A number that no double writes (a Decimal of many digits) as its
        // text, which spells it.
        return steal(PyObject_Str(v));
    }
    if (PyFloat_Check(v)) return py::float_(PyFloat_AS_DOUBLE(v));  // NaN
    py::handle date = zh::imports().datetime.date();
    if (is_instance(value, date)) return steal(PyObject_Str(v));
    if (is_instance(value, zh::imports().numpy.generic()) &&
        py::str(value.attr("dtype").attr("kind")).cast<std::string>() == "M") {
        if (std::optional<std::string> text = datetime64_text(value)) return py::str(*text);
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::array as_array(const py::handle &value) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::object out = asarray(value);
    if (!py::isinstance<py::array>(out))
        raise(PyExc_TypeError, "numpy.asarray gave no array");
    return py::reinterpret_borrow<py::array>(out);
}

py::object narrow_float_array(const py::handle &series) {
    py::object own = py::getattr(series, "dtype", py::none());
    if (own.is_none() || numpy_kind(own).first != '\0' || !py::hasattr(series, "to_numpy"))
        return py::object();
    py::object floats = is_category_dtype(own)
                            ? py::object(own.attr("categories").attr("dtype"))
                            : py::getattr(own, "numpy_dtype", py::none());
    if (floats.is_none()) return py::object();
    auto [kind, itemsize] = numpy_kind(floats);
    if (kind != 'f' || itemsize == 8) return py::object();
    return series.attr("to_numpy")(py::arg("dtype") = floats,
                                   py::arg("na_value") = zh::imports().numpy.nan());
}

// ---------------------------------------------------------------------------
// ColumnView
// ---------------------------------------------------------------------------

namespace {
// A pyarrow-backed column of numbers or booleans as its plain form (numpy's
// values, pandas' nullable ones with a missing value), which pyarrow reads in
// one pass; pandas' own to_numpy of such a column boxes every element. Any
// other column as it stands.
py::object numbers_read_whole(const py::handle &series) {
    py::object own = py::getattr(series, "dtype", py::none());
    if (own.is_none() || !is_arrow_dtype(own)) return py::reinterpret_borrow<py::object>(series);
    py::object numpy_dtype = py::getattr(own, "numpy_dtype", py::none());
    const char kind = numpy_dtype.is_none() ? '\0' : numpy_kind(numpy_dtype).first;
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        return py::reinterpret_borrow<py::object>(series);
    return plain_form(py::reinterpret_borrow<py::object>(series));
}
}  // namespace

ColumnView::ColumnView(const py::handle &given) {
    py::object series = numbers_read_whole(given);
    py::object arr;
    // The dtype reading decides what is read natively (values/dtypes.hpp).
    py::object dtype = native_dtype(series);
    py::object own = py::getattr(series, "dtype", py::none());
    if (dtype.is_none()) {
        // Floats of another width than float64 in a type of pandas' own
        // (a category of them, Float32 with a missing value), and numpy's
        // long double: as their numpy floats, read below.
        if (py::object narrow = narrow_float_array(series)) {
            arr = narrow;
            dtype = narrow.attr("dtype");
        } else if (!own.is_none() && numpy_kind(own).first == 'f') {
            arr = to_numpy(series);
            dtype = own;
        }
    }
    auto [kind, itemsize] = dtype.is_none() ? std::pair<char, int>{'\0', 0} : numpy_kind(dtype);
    held_width_ = itemsize;
    if (kind == 'f' && (itemsize == 4 || itemsize == 2)) {
        // Read as the numbers they write (values/dtypes.hpp written_doubles),
        // when first read as a whole; kept as held for the scans that test
        // them against bounds (narrow_interval).
        narrow_ = as_array(arr ? arr : to_numpy(series));
        if (narrow_.ndim() != 1)
            raise(PyExc_ValueError, "a column must be read as a one-dimensional array, not one of " +
                                        std::to_string(narrow_.ndim()) + " dimensions");
        narrow_data_ = static_cast<const char *>(narrow_.data());
        narrow_stride_ = narrow_.strides(0);
        pending_ = true;
        kind_ = Float;
        scalar_type_ = py::reinterpret_borrow<py::object>(zh::imports().numpy.float64());
        size_ = narrow_.shape(0);
        stride_ = sizeof(double);
        itemsize_ = sizeof(double);
        return;
    }
    if (kind == 'f' && itemsize != 8) {
        // Long doubles: as the doubles they round to (written_doubles).
        arr = written_doubles(as_array(arr ? arr : to_numpy(series)));
        kind_ = Float;
        scalar_type_ = py::reinterpret_borrow<py::object>(zh::imports().numpy.float64());
    } else if (kind != '\0') {
        // numpy's own column without a copy; pandas' own numbers and
        // booleans (Int64, Float64, boolean, pyarrow-backed) without a
        // missing value as their numpy values.
        arr = numpy_kind(own).first != '\0' || !py::hasattr(series, "to_numpy")
                  ? to_numpy(series)
                  : py::object(series.attr("to_numpy")(py::arg("dtype") = dtype));
        kind_ = static_cast<Kind>(kind);
        scalar_type_ = dtype.attr("type");
    } else if (!own.is_none() && numpy_kind(own).first == 'O') {
        arr = to_numpy(series);
        kind_ = Object;
    } else {
        arr = to_object_array(series);
        kind_ = Object;
    }
    array_ = as_array(arr);
    if (array_.ndim() != 1)
        raise(PyExc_ValueError, "a column must be read as a one-dimensional array, not one of " +
                                    std::to_string(array_.ndim()) + " dimensions");
    data_ = static_cast<const char *>(array_.data());
    size_ = array_.shape(0);
    stride_ = array_.strides(0);
    itemsize_ = static_cast<int>(array_.itemsize());
}

const float *float16_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(size_t{1} << 16);
        for (size_t bits = 0; bits < t.size(); ++bits) {
            const auto b = static_cast<uint16_t>(bits);
            _Float16 h;
            std::memcpy(&h, &b, sizeof h);
            t[bits] = static_cast<float>(h);
        }
        return t;
    }();
    return table.data();
}

const char *ColumnView::widened() const {
    array_ = written_doubles(narrow_);
    data_ = static_cast<const char *>(array_.data());
    pending_ = false;
    return data_;
}

double ColumnView::widened_at(py::ssize_t i) const {
    const char *element = narrow_data_ + i * narrow_stride_;
    if (held_width_ == 4) {
        float f;
        std::memcpy(&f, element, sizeof f);
        return f;
    }
    uint16_t bits;
    std::memcpy(&bits, element, sizeof bits);
    return float16_table()[bits];
}

double ColumnView::narrow_number(py::ssize_t i) const {
    // Read one by one while few are (the samples of a scan, its NaN rows);
    // a caller reading on through the column has them all made at once.
    if (++single_reads_ > 1024 + size_ / 16) return at<double>(i);
    return written_double(narrow_data_ + i * narrow_stride_, held_width_);
}

double ColumnView::number_at(py::ssize_t i) const {
    switch (kind_) {
    case Bool: return at<uint8_t>(i) ? 1.0 : 0.0;
    case Int:
        switch (itemsize_) {
        case 1: return at<int8_t>(i);
        case 2: return at<int16_t>(i);
        case 4: return at<int32_t>(i);
        default: return static_cast<double>(at<int64_t>(i));
        }
    case UInt:
        switch (itemsize_) {
        case 1: return at<uint8_t>(i);
        case 2: return at<uint16_t>(i);
        case 4: return at<uint32_t>(i);
        default: return static_cast<double>(at<uint64_t>(i));
        }
    case Float:  // other widths are read as float64
        return pending_ ? narrow_number(i) : at<double>(i);
    default: raise(PyExc_TypeError, "an object column has no native numbers");
    }
}

long double ColumnView::exact_number_at(py::ssize_t i) const {
    if (kind_ == Int || kind_ == UInt) {
        bool fits;
        int64_t v = int_at(i, fits);
        return fits ? static_cast<long double>(v)
                    : static_cast<long double>(static_cast<uint64_t>(v));
    }
    return number_at(i);
}

int64_t ColumnView::int_at(py::ssize_t i, bool &fits) const {
    fits = true;
    switch (kind_) {
    case Bool: return at<uint8_t>(i) ? 1 : 0;
    case Int:
        switch (itemsize_) {
        case 1: return at<int8_t>(i);
        case 2: return at<int16_t>(i);
        case 4: return at<int32_t>(i);
        default: return at<int64_t>(i);
        }
    case UInt: {
        uint64_t v;
        switch (itemsize_) {
        case 1: v = at<uint8_t>(i); break;
        case 2: v = at<uint16_t>(i); break;
        case 4: v = at<uint32_t>(i); break;
        default: v = at<uint64_t>(i);
        }
        fits = v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        return static_cast<int64_t>(v);
    }
    default: raise(PyExc_TypeError, "not an integer column");
    }
}

py::object ColumnView::python_at(py::ssize_t i) const {
    switch (kind_) {
    case Bool: return py::bool_(at<uint8_t>(i) != 0);
    case Int: {
        bool fits;
        return py::int_(int_at(i, fits));
    }
    case UInt: {
        bool fits;
        int64_t v = int_at(i, fits);
        if (fits) return py::int_(v);
        return py::reinterpret_steal<py::object>(
            PyLong_FromUnsignedLongLong(static_cast<uint64_t>(v)));
    }
    case Float: return py::float_(number_at(i));
    default: return py::reinterpret_borrow<py::object>(object_at(i));
    }
}

// ---------------------------------------------------------------------------
// Text forms and nulls
// ---------------------------------------------------------------------------

std::string int_text(int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string text_of(PyObject *value) {
    if (PyUnicode_CheckExact(value)) {
        std::string scratch;
        return std::string(utf8_of(value, scratch));
    }
    if (PyBool_Check(value)) return value == Py_True ? "True" : "False";
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow) {
            check_value(v);
            return int_text(v);
        }
    }
    if (PyFloat_CheckExact(value)) return float_repr(PyFloat_AS_DOUBLE(value));
    return str_text(value);
}

bool is_null_object(PyObject *value) {
    PyTypeObject *type = Py_TYPE(value);
    if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyBool_Type) return false;
    if (type == &PyFloat_Type) return std::isnan(PyFloat_AS_DOUBLE(value));
    if (value == Py_None) return true;
    if (PyFloat_Check(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
    if (PyUnicode_Check(value) || PyLong_Check(value)) return false;
    py::handle na = zh::imports().pandas.NA();
    py::handle nat = zh::imports().pandas.NaT();
    if (value == na.ptr() || value == nat.ptr()) return true;
    // Rare kinds (numpy float32 NaN, datetime64 NaT, Decimal NaN, ...): pandas
    // decides, through its public test of a scalar (a list or an array held as
    // one value is no missing value, and isna would answer it element-wise).
    py::handle is_scalar = zh::imports().pandas_api_types.is_scalar();
    py::object scalar = steal(PyObject_CallOneArg(is_scalar.ptr(), value));
    if (check(PyObject_IsTrue(scalar.ptr())) == 0) return false;
    py::handle isna = zh::imports().pandas.isna();
    py::object r = steal(PyObject_CallOneArg(isna.ptr(), value));
    return check(PyObject_IsTrue(r.ptr())) == 1;
}

void mark_nulls(const py::handle &series, uint8_t *null, py::ssize_t size) {
    auto wrong_length = [&](py::ssize_t n) {
        if (n != size)
            raise(PyExc_ValueError, "a column of " + std::to_string(n) + " rows among " +
                                        std::to_string(size) + " rows");
    };
    py::object dtype = series.attr("dtype");
    auto [kind, itemsize] = numpy_kind(dtype);
    if (kind == 'b' || kind == 'i' || kind == 'u') {
        wrong_length(static_cast<py::ssize_t>(py::len(series)));
        return;
    }
    if (kind == 'f' || kind == 'O') {
        ColumnView col(series);
        py::ssize_t n = col.size();
        wrong_length(n);
        if (col.kind() == ColumnView::Object) {
            for (py::ssize_t i = 0; i < n; ++i) {
                if (i + 32 < n) __builtin_prefetch(col.object_at(i + 32));  // objects lie anywhere
                PyObject *v = col.object_at(i);
                // Texts and whole numbers, the usual payload objects, are never
                // null: decided here without a call.
                PyTypeObject *type = Py_TYPE(v);
                if (type == &PyUnicode_Type || type == &PyLong_Type) continue;
                // Held while pandas' test may run Python code.
                py::object held = py::reinterpret_borrow<py::object>(v);
                if (is_null_object(held.ptr())) null[i] = 1;
            }
        } else {
            // (a float32 or float16 is NaN exactly when its number is)
            with_held_floats(col, [&](const auto &values) {
                for (py::ssize_t i = 0; i < n; ++i) null[i] |= std::isnan(static_cast<double>(values[i]));
            });
        }
        return;
    }
    // pyarrow-backed columns: their validity bitmaps, as pandas reads them.
    if (is_arrow_dtype(dtype) &&
        arrow_null_marks(imports().pyarrow.array()(series.attr("array")), null, size))
        return;
    // Dates, categoricals, nullable extension types: pandas' own mask.
    py::array mask = as_array(series.attr("isna")().attr("to_numpy")());
    if (mask.ndim() != 1 || mask.itemsize() != 1) raise(PyExc_ValueError, "a column's null mask must be one-dimensional");
    auto m = mask.unchecked<bool, 1>();
    wrong_length(m.shape(0));
    for (py::ssize_t i = 0; i < m.shape(0); ++i) null[i] |= static_cast<uint8_t>(m(i));
}

// ---------------------------------------------------------------------------
// Hash tables
// ---------------------------------------------------------------------------

int32_t IdMap64::insert(uint64_t key, int32_t id) {
    if ((size_ + 1) * 4 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
        Slot &s = slots_[i];
        if (s.id < 0) {
            s.key = key;
            s.id = id;
            int64_t k = static_cast<int64_t>(key);
            if (size_ == 0 || k < min_) min_ = k;
            if (size_ == 0 || k > max_) max_ = k;
            ++size_;
            prepared_ = false;
            dense_.clear();
            return id;
        }
        if (s.key == key) return s.id;
    }
}

void IdMap64::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{0, -1});
    size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
        if (s.id < 0) continue;
        size_t i = mix(s.key) & mask;
        while (slots_[i].id >= 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void IdMap64::prepare() const {
    if (prepared_) return;
    prepared_ = true;
    dense_.clear();
    if (size_ == 0) return;
    // The span as unsigned: max_ - min_ may not fit an int64.
    uint64_t span = static_cast<uint64_t>(max_) - static_cast<uint64_t>(min_);
    uint64_t limit = std::max<uint64_t>(4096, 16 * static_cast<uint64_t>(size_));
    if (span >= limit || span >= (1u << 24)) return;
    dense_.assign(static_cast<size_t>(span) + 1, -1);
    dense_min_ = static_cast<uint64_t>(min_);
    for (const Slot &s : slots_)
        if (s.id >= 0) dense_[static_cast<size_t>(s.key - dense_min_)] = s.id;
}

namespace {

inline uint64_t load64(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t load32(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A text's first and last eight bytes as two words, by overlapping loads (no
// byte loop). Together with the length they tell texts of up to 16 bytes
// apart: 9 to 16 bytes are covered by the two words, 4 to 8 by two 4-byte
// loads in the first word, 1 to 3 by their first, middle and last byte.
struct Words {
    uint64_t head, tail;
};
inline Words words_of(const char *p, size_t n) {
    if (n >= 8) return {load64(p), load64(p + n - 8)};
    if (n >= 4) return {load32(p) | (load32(p + n - 4) << 32), 0};
    if (n == 0) return {0, 0};
    return {static_cast<uint64_t>(static_cast<uint8_t>(p[0])) |
                (static_cast<uint64_t>(static_cast<uint8_t>(p[n / 2])) << 8) |
                (static_cast<uint64_t>(static_cast<uint8_t>(p[n - 1])) << 16),
            0};
}

// The bytes of a compact ASCII str, which follow the object header.
inline std::string_view ascii_text(PyObject *value) {
    return {reinterpret_cast<const char *>(reinterpret_cast<PyASCIIObject *>(value) + 1),
            static_cast<size_t>(PyUnicode_GET_LENGTH(value))};
}

}  // namespace

// Inlined into the row loops below: a call per row costs as much as the hash.
__attribute__((always_inline)) inline uint64_t IdMapText::hash_of(std::string_view text) {
    // The two end words, and for longer texts the words between them, then a
    // final mix: short category texts hash in a few instructions.
    const char *p = text.data();
    const size_t n = text.size();
    Words w = words_of(p, n);
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(n) * 0xff51afd7ed558ccdULL);
    h = (h ^ w.head) * 0x9FB21C651E98DF25ULL;
    h ^= h >> 29;
    for (size_t k = 8; k + 8 < n; k += 8) {
        h = (h ^ load64(p + k)) * 0x9FB21C651E98DF25ULL;
        h ^= h >> 29;
    }
    h = (h ^ w.tail) * 0x9FB21C651E98DF25ULL;
    return IdMap64::mix(h);
}

__attribute__((always_inline)) inline int32_t IdMapText::find_hashed(std::string_view text,
                                                                     uint64_t h) const {
    if (entries_.empty()) return -1;
    const size_t n = text.size();
    const Words w = words_of(text.data(), n);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot &s = slots_[i];
        if (s.entry < 0) return -1;
        if (s.head != w.head || s.tail != w.tail || s.length != n) continue;
        if (n <= 16) return s.id;
        const Entry &e = entries_[static_cast<size_t>(s.entry)];
        if (std::memcmp(bytes_.data() + e.offset, text.data(), n) == 0) return s.id;
    }
}

int32_t IdMapText::find(std::string_view text) const { return find_hashed(text, hash_of(text)); }

void IdMapText::place(uint64_t hash, int32_t entry) {
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].entry >= 0) i = (i + 1) & mask;
    const Entry &e = entries_[static_cast<size_t>(entry)];
    Words w = words_of(bytes_.data() + e.offset, e.length);
    slots_[i] = Slot{w.head, w.tail, e.length, e.id, entry, 0};
}

int32_t IdMapText::insert(std::string_view text, int32_t id) {
    int32_t existing = find(text);
    if (existing >= 0) return existing;
    if ((entries_.size() + 1) * 4 > slots_.size()) grow();
    uint64_t h = hash_of(text);
    int32_t entry = static_cast<int32_t>(entries_.size());
    entries_.push_back(Entry{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size()), id});
    bytes_.append(text);
    hashes_.push_back(h);
    place(h, entry);
    return id;
}

void IdMapText::grow() {
    slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, Slot{0, 0, 0, -1, -1, 0});
    for (size_t k = 0; k < hashes_.size(); ++k) place(hashes_[k], static_cast<int32_t>(k));
}

// ---------------------------------------------------------------------------
// TextIndex
// ---------------------------------------------------------------------------

int32_t TextIndex::add(std::string_view text) {
    int32_t existing = texts_.find(text);
    if (existing >= 0) return existing;
    int32_t id = static_cast<int32_t>(count_++);
    texts_.insert(text, id);
    if (std::optional<WrittenNumber> number = spelled_number(text)) {
        // The first text of a number keeps it.
        numbers_.insert(number->canonical, id);
        if (number->whole_int64) {
            ints_.insert(static_cast<uint64_t>(number->int_value), id);
            largest_whole_ = std::max(largest_whole_, std::fabs(static_cast<double>(number->int_value)));
        }
        if (number->exact_double) floats_.insert(double_bits(plus_zero(number->double_value)), id);
    } else if (text == "nan") {
        floats_.insert(double_bits(std::numeric_limits<double>::quiet_NaN()), id);  // str(nan)
    } else if (std::optional<bool> truth = keyed_boolean_text(text)) {
        // The first key of a boolean ("True", or "true" as JSON writes it).
        if (bool_ids_[*truth] < 0) bool_ids_[*truth] = id;
    }
    return id;
}

int32_t TextIndex::find_double(double value) const {
    return floats_.find(double_bits(plus_zero(value)));
}

int32_t TextIndex::find_written(const WrittenNumber &number) const {
    return numbers_.find(number.canonical);
}

int32_t TextIndex::find_object(PyObject *value) const {
    if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value))
        return texts_.find(ascii_text(value));
    if (PyUnicode_CheckExact(value)) {
        std::string scratch;
        return texts_.find(utf8_of(value, scratch));
    }
    if (PyBool_Check(value)) return bool_ids_[value == Py_True ? 1 : 0];
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow) {
            check_value(v);
            return ints_.find(static_cast<uint64_t>(v));
        }
    }
    // float and numpy.float64 (a float): by their value, NaN as "nan".
    if (PyFloat_Check(value)) return find_double(PyFloat_AS_DOUBLE(value));
    if (value == Py_None) return texts_.find("None");  // str(None), which runs no code
    py::object held = py::reinterpret_borrow<py::object>(value);
    // Other numbers (ints past int64, numpy's, Decimal) by their written
    // value, of the types written in C (a class of Python's own may write
    // itself otherwise: by its str()). An int past the digit limit has none,
    // and is refused by its text below, naming it.
    if (written_by_value(value)) {
        if (std::optional<WrittenNumber> number = written_number(held)) {
            const int32_t id = find_written(*number);
            if (id >= 0) return id;
            // A float32 or float16 also meets the key of the double it widens to.
            const std::optional<double> widened = narrow_scalar_widened(held);
            return widened ? find_double(*widened) : id;
        }
    }
    // str() runs the object's own code: forget what the match loop
    // remembered of object addresses (that code may have changed the column).
    ran_python_ = true;
    return texts_.find(str_text(held.ptr()));
}

int32_t TextIndex::find_at(const ColumnView &column, py::ssize_t i) const {
    ints_.prepare();
    floats_.prepare();
    switch (column.kind()) {
    case ColumnView::Bool: return bool_ids_[column.at<uint8_t>(i) ? 1 : 0];
    case ColumnView::Int:
    case ColumnView::UInt: {
        bool fits;
        int64_t v = column.int_at(i, fits);
        if (fits) return ints_.find(static_cast<uint64_t>(v));
        return find_written(*spelled_number(std::to_string(static_cast<uint64_t>(v))));
    }
    case ColumnView::Float: {
        const int32_t id = find_double(column.at<double>(i));
        // A float32 or float16 also meets the key of the double it widens to.
        if (id >= 0 || !column.narrow_data()) return id;
        return find_double(column.widened_at(i));
    }
    default: return find_object(column.object_at(i));  // find_object holds it where needed
    }
}

void TextIndex::match(const ColumnView &column, int32_t *ids) const {
    ints_.prepare();
    floats_.prepare();
    const py::ssize_t n = column.size();
    switch (column.kind()) {
    case ColumnView::Int:
        if (column.itemsize() == 8) {
            for (py::ssize_t i = 0; i < n; ++i)
                ids[i] = ints_.find(static_cast<uint64_t>(column.at<int64_t>(i)));
            return;
        }
        break;
    case ColumnView::Float:
        if (column.itemsize() == 8 && !column.narrow_data()) {
            for (py::ssize_t i = 0; i < n; ++i) ids[i] = find_double(column.at<double>(i));
            return;
        }
        break;
    case ColumnView::Object: {
        // Text columns usually hold a few distinct str objects many times:
        // remember the answer per object address (valid while the column
        // holds the objects, i.e. for this call).
        // When the rows turn out to hold their own objects (parsed data), the
        // cache is dropped after a first stretch of rows.
        size_t cache_size = 4096;
        while (cache_size < 16 * count_ && cache_size < (1u << 16)) cache_size *= 2;
        std::vector<std::pair<PyObject *, int32_t>> cache(cache_size, {nullptr, -1});
        const size_t cache_mask = cache_size - 1;
        constexpr py::ssize_t kProbe = 1 << 16;
        constexpr py::ssize_t kAhead = 32;
        // Objects live anywhere in memory: ask for them a few rows ahead.
        auto read_ahead = [&](py::ssize_t i) {
            if (i + kAhead < n) {
                const char *ahead = reinterpret_cast<const char *>(column.object_at(i + kAhead));
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 48);
            }
        };
        py::ssize_t hits = 0, i = 0;
        for (; i < n; ++i) {
            if (i == kProbe && hits < kProbe / 2) break;
            read_ahead(i);
            // A hit needs no look at the object itself.
            PyObject *v = column.object_at(i);
            auto &slot = cache[IdMap64::mix(reinterpret_cast<uintptr_t>(v)) & cache_mask];
            if (slot.first == v) {
                ids[i] = slot.second;
                ++hits;
                continue;
            }
            ran_python_ = false;
            int32_t id = find_object(v);
            ids[i] = id;
            // An element's own str() may have changed the column, so that a
            // remembered address now holds another object: stop remembering.
            if (ran_python_) {
                ++i;
                break;
            }
            slot = {v, id};  // no code ran: the column still holds the object
        }
        // Rows holding their own objects: every object is read. The lookups
        // run in groups, first the hashes of a group's ASCII texts, then the
        // table probes, so that the work of several rows overlaps instead of
        // waiting row after row on its chain of loads.
        constexpr py::ssize_t kGroup = 16;
        std::string_view text[kGroup];
        uint64_t hash[kGroup];
        for (; i < n; i += kGroup) {
            const py::ssize_t m = std::min(kGroup, n - i);
            for (py::ssize_t k = 0; k < m; ++k) {
                read_ahead(i + k);
                PyObject *v = column.object_at(i + k);
                if (PyUnicode_CheckExact(v) && PyUnicode_IS_COMPACT_ASCII(v)) {
                    text[k] = ascii_text(v);
                    hash[k] = IdMapText::hash_of(text[k]);
                    texts_.prefetch(hash[k]);
                } else {
                    text[k] = {};
                    hash[k] = 0;
                }
            }
            // The texts read ahead are valid until an element's own str() runs.
            ran_python_ = false;
            for (py::ssize_t k = 0; k < m; ++k)
                ids[i + k] = text[k].data() && !ran_python_
                                 ? texts_.find_hashed(text[k], hash[k])
                                 : find_object(column.object_at(i + k));
        }
        return;
    }
    default: break;
    }
    for (py::ssize_t i = 0; i < n; ++i) ids[i] = find_at(column, i);
}

// ---------------------------------------------------------------------------
// ValueIndex
// ---------------------------------------------------------------------------

int32_t ValueIndex::add(const py::handle &value) { return lookup(value.ptr(), true); }

int32_t ValueIndex::add_integer(int64_t value) {
    if (rule_ == NumberRule::Written) return written(written_int64(value), true);
    int32_t id = ints_.insert(static_cast<uint64_t>(value), next_id_);
    if (id == next_id_) ++next_id_;
    return id;
}

int32_t ValueIndex::add_real(double value) {
    if (std::isnan(value)) return -1;
    if (rule_ == NumberRule::Written) return written(written_double(value), true);
    int64_t i;
    if (integral_in_int64(value, i)) return add_integer(i);
    int32_t id = floats_.insert(double_bits(value), next_id_);
    if (id == next_id_) ++next_id_;
    return id;
}

int32_t ValueIndex::find(const py::handle &value) const {
    return const_cast<ValueIndex *>(this)->lookup(value.ptr(), false);
}

int32_t ValueIndex::find_double(double value) const {
    if (std::isnan(value)) return -1;
    if (rule_ == NumberRule::Written) return find_written_double(value);
    int64_t i;
    if (integral_in_int64(value, i)) return ints_.find(static_cast<uint64_t>(i));
    return floats_.find(double_bits(value));
}

int32_t ValueIndex::find_written_double(double value) const {
    return floats_.find(double_bits(plus_zero(value)));
}

int32_t ValueIndex::written(const WrittenNumber &number, bool insert) {
    int32_t id = numbers_.find(number.canonical);
    if (id >= 0 || !insert) return id;
    id = next_id_++;
    numbers_.insert(number.canonical, id);
    if (number.whole_int64) ints_.insert(static_cast<uint64_t>(number.int_value), id);
    if (number.exact_double) floats_.insert(double_bits(plus_zero(number.double_value)), id);
    return id;
}

int32_t ValueIndex::lookup(PyObject *value, bool insert) {
    auto number = [&](IdMap64 &map, uint64_t key) -> int32_t {
        if (!insert) return map.find(key);
        int32_t id = map.insert(key, next_id_);
        if (id == next_id_) ++next_id_;
        return id;
    };
    auto real = [&](double d) -> int32_t {
        if (std::isnan(d)) return -1;
        int64_t i;
        if (integral_in_int64(d, i)) return number(ints_, static_cast<uint64_t>(i));
        return number(floats_, double_bits(d));
    };
    if (PyUnicode_Check(value)) {
        std::string scratch;
        std::string_view text = utf8_of(value, scratch);
        if (!insert) return texts_.find(text);
        int32_t id = texts_.insert(text, next_id_);
        if (id == next_id_) ++next_id_;
        return id;
    }
    py::handle np_bool = zh::imports().numpy.bool_();
    if (rule_ == NumberRule::Written) {
        // Booleans are kept apart from numbers (values/dtypes.hpp).
        if (PyBool_Check(value) || is_instance(value, np_bool)) {
            int32_t &id = bool_ids_[check(PyObject_IsTrue(value)) == 1 ? 1 : 0];
            if (id < 0 && insert) id = next_id_++;
            return id;
        }
        if (PyLong_CheckExact(value) && !insert) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (!overflow) return ints_.find(static_cast<uint64_t>(check_value(v)));
        }
        if (PyFloat_Check(value) && !insert) return find_double(PyFloat_AS_DOUBLE(value));
        if (PyFloat_Check(value) && std::isnan(PyFloat_AS_DOUBLE(value))) return -1;
        // Numbers of the types written in C by their written value; others
        // (and an int past the digit limit) by their own equality.
        if (written_by_value(value)) {
            py::object held = py::reinterpret_borrow<py::object>(value);
            if (std::optional<WrittenNumber> n = written_number(held)) {
                const int32_t id = written(*n, insert);
                if (id >= 0 || insert) return id;
                // A float32 or float16 also meets the double it widens to.
                const std::optional<double> widened = narrow_scalar_widened(held);
                return widened ? find_written_double(*widened) : id;
            }
            if (is_instance(held, zh::imports().numpy.floating())) return -1;  // NaN
        }
        return lookup_object(value, insert);
    }
    if (PyBool_Check(value)) return number(ints_, value == Py_True ? 1 : 0);
    if (PyLong_Check(value)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow) {
            check_value(v);
            return number(ints_, static_cast<uint64_t>(v));
        }
        return lookup_object(value, insert);
    }
    if (PyFloat_Check(value)) return real(PyFloat_AS_DOUBLE(value));
    // numpy scalars held in object columns or given as keys.
    py::handle np_integer = zh::imports().numpy.integer();
    py::handle np_floating = zh::imports().numpy.floating();
    if (is_instance(value, np_bool))
        return number(ints_, check(PyObject_IsTrue(value)) == 1 ? 1 : 0);
    if (is_instance(value, np_integer)) {
        py::object as_int = steal(PyNumber_Index(value));
        return lookup(as_int.ptr(), insert);
    }
    if (is_instance(value, np_floating)) return real(check_value(PyFloat_AsDouble(value)));
    return lookup_object(value, insert);
}

int32_t ValueIndex::lookup_object(PyObject *value, bool insert) {
    Py_hash_t h = PyObject_Hash(value);
    if (conversion_failed(h)) {
        // Unhashable: equal to nothing stored by hash; never stored itself.
        clear_expected(PyExc_TypeError);
        return -1;
    }
    auto range = objects_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
        if (check(PyObject_RichCompareBool(it->second.first.ptr(), value, Py_EQ)))
            return it->second.second;
    }
    if (!insert) return -1;
    int32_t id = next_id_++;
    objects_.emplace(h, std::make_pair(py::reinterpret_borrow<py::object>(value), id));
    return id;
}

int32_t ValueIndex::find_at(const ColumnView &column, py::ssize_t i) const {
    ints_.prepare();
    floats_.prepare();
    switch (column.kind()) {
    case ColumnView::Bool: {
        const bool truth = column.at<uint8_t>(i) != 0;
        return rule_ == NumberRule::Written ? bool_ids_[truth] : ints_.find(truth ? 1 : 0);
    }
    case ColumnView::Int:
    case ColumnView::UInt: {
        bool fits;
        int64_t v = column.int_at(i, fits);
        if (fits) return ints_.find(static_cast<uint64_t>(v));
        return find(column.python_at(i));
    }
    case ColumnView::Float: {
        const int32_t id = find_double(column.at<double>(i));
        // A float32 or float16 also meets the key of the double it widens to.
        if (id >= 0 || !column.narrow_data()) return id;
        return find_double(column.widened_at(i));
    }
    default: {
        // Held: the lookup may run the object's own hash and equality.
        py::object held = py::reinterpret_borrow<py::object>(column.object_at(i));
        return find(held);
    }
    }
}

void ValueIndex::match(const ColumnView &column, int32_t *ids) const {
    ints_.prepare();
    floats_.prepare();
    const py::ssize_t n = column.size();
    if (column.kind() == ColumnView::Int && column.itemsize() == 8) {
        for (py::ssize_t i = 0; i < n; ++i)
            ids[i] = ints_.find(static_cast<uint64_t>(column.at<int64_t>(i)));
        return;
    }
    if (column.kind() == ColumnView::Float && column.itemsize() == 8 && !column.narrow_data()) {
        for (py::ssize_t i = 0; i < n; ++i) ids[i] = find_double(column.at<double>(i));
        return;
    }
    for (py::ssize_t i = 0; i < n; ++i) ids[i] = find_at(column, i);
}

}  // namespace zh
