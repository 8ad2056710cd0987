/*
 * Answers equality and range tests on a pandas Series, as per-row flags, passing positions or a
 * count. Each public test first tries a native path (equal_native, between_native). That path
 * sorts the comparison value into a Scalar and hands one per-row predicate to a visitor
 * (FlagsVisitor, PositionsVisitor or CountVisitor), which runs it over every row or over the
 * positions in `among`. When the native path declines, pandas makes the same comparison on the
 * selected rows, and flags_of reads the result back into flags, which are then turned into the
 * requested form. The constructor fixes kind_ once from the numpy dtype and builds view_ only for
 * native kinds, so view_ is read only when kind_ is not Other.
 */
#include "values/series_match.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"

#include <cstring>

namespace zh {

namespace {

// A comparison value as the native paths see it.
struct Scalar {
    // Other leaves the comparison to pandas. i holds the value for Int, with bools as 0 or 1, and
    // d holds it for Float. Null covers both None and NaN.
    enum Kind { Null, Int, Float, Text, Other } kind = Other;
    int64_t i = 0;
    double d = 0.0;
};

// Python numbers (bool, int within int64, float) and numpy integers and
// bools are numbers; None and NaN are missing (pandas compares nothing equal
// to them); texts are texts; everything else is left to pandas.
Scalar classify(const py::handle &value) {
    py::handle np_integer = zh::imports().numpy.integer();
    py::handle np_bool = zh::imports().numpy.bool_();
    PyObject *o = value.ptr();
    Scalar s;
    if (o == Py_None) {
        s.kind = Scalar::Null;
    } else if (PyBool_Check(o)) {
        s.kind = Scalar::Int;
        // True becomes 1 and False 0, so True matches 1 in an int64 column, as it does in Python.
        s.i = o == Py_True;
    } else if (PyLong_Check(o)) {
        int overflow = 0;
        // An int beyond int64 sets overflow and keeps the kind Other, leaving the exact comparison
        // to pandas; 2**63 is such an int.
        long long v = check_value(PyLong_AsLongLongAndOverflow(o, &overflow));
        if (overflow == 0) {
            s.kind = Scalar::Int;
            s.i = v;
        }
    } else if (PyFloat_Check(o)) {
        s.d = PyFloat_AS_DOUBLE(o);
        // NaN is the only double unequal to itself; it is classed as Null, so it matches no row.
        s.kind = s.d != s.d ? Scalar::Null : Scalar::Float;
    } else if (PyUnicode_Check(o)) {
        s.kind = Scalar::Text;
    } else if (py::isinstance(value, np_bool)) {
        s.kind = Scalar::Int;
        s.i = truthy(value) ? 1 : 0;
    } else if (py::isinstance(value, np_integer)) {
        // Converted to a Python int first, so a numpy uint64 above the int64 range also takes the
        // overflow path and stays Other.
        py::object as_int = steal(PyNumber_Long(o));
        int overflow = 0;
        long long v = check_value(PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow));
        if (overflow == 0) {
            s.kind = Scalar::Int;
            s.i = v;
        }
    }
    return s;
}

// Equality of two str objects by content.
inline bool same_text(PyObject *a, PyObject *b) {
    if (a == b) return true;
    // Texts whose hashes are cached and differ cannot be equal.
    Py_hash_t ha = reinterpret_cast<PyASCIIObject *>(a)->hash;
    Py_hash_t hb = reinterpret_cast<PyASCIIObject *>(b)->hash;
    if (ha != -1 && hb != -1 && ha != hb) return false;
    Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b)) return false;
    int kind = PyUnicode_KIND(a);
    // CPython stores a str in the narrowest kind that fits its widest code point, so two equal
    // texts always share their kind.
    if (kind != static_cast<int>(PyUnicode_KIND(b))) return false;
    // The byte count is the length times the kind (1, 2 or 4 bytes per code point); three code
    // points of kind 2 compare 6 bytes.
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(n) * kind) == 0;
}

// numpy's comparison of an int64 element with a number: exact against an
// integer, in double precision against a float.
inline bool int_ge(int64_t x, const Scalar &s) { return s.kind == Scalar::Int ? x >= s.i : static_cast<double>(x) >= s.d; }
inline bool int_le(int64_t x, const Scalar &s) { return s.kind == Scalar::Int ? x <= s.i : static_cast<double>(x) <= s.d; }
// An int scalar is widened to double here, so a value past 2**53 may round; 2**53+1 becomes 2**53.
inline double as_double(const Scalar &s) { return s.kind == Scalar::Int ? static_cast<double>(s.i) : s.d; }

}  // namespace

// Copies the positions into a new int64 array, and skips memcpy when the vector is empty.
py::array_t<int64_t> positions_array(const Positions &positions) {
    py::array_t<int64_t> out(static_cast<py::ssize_t>(positions.size()));
    if (!positions.empty())
        std::memcpy(out.mutable_data(), positions.data(), positions.size() * sizeof(int64_t));
    return out;
}

SeriesMatch::SeriesMatch(py::object series) : series_(std::move(series)) {
    py::handle np_dtype = zh::imports().numpy.dtype();
    size_ = py::len(series_);
    py::object dtype = py::getattr(series_, "dtype", py::none());
    // Extension dtypes (nullable, categorical, arrow-backed) are no numpy dtype, so kind_ stays
    // Other and every test goes to pandas.
    if (!py::isinstance(dtype, np_dtype)) return;
    std::string kind = py::str(dtype.attr("kind"));
    int itemsize = dtype.attr("itemsize").cast<int>();
    // Only 8-byte ints and floats run natively, so an int32 or float32 column falls to Other. The
    // bool and object kinds take any itemsize.
    if (kind == "i" && itemsize == 8) kind_ = Kind::Int64;
    else if (kind == "f" && itemsize == 8) kind_ = Kind::Float64;
    else if (kind == "b") kind_ = Kind::Bool;
    else if (kind == "O") kind_ = Kind::Object;
    // The view exists exactly for the native kinds; every reader of view_ checks kind_ first.
    if (kind_ != Kind::Other) view_.emplace(series_);
}

// The native tests hand `visit` one predicate over row positions (or report
// that pandas must compare); the visitors below run it over the rows.
template <typename Visit>
bool SeriesMatch::equal_native(const py::handle &value, Visit &&visit) const {
    if (kind_ == Kind::Other) return false;
    const Scalar s = classify(value);
    if (s.kind == Scalar::Other) return false;
    // A match that pandas always answers False still goes through visit, so the flags get their
    // full size (all zero) and the positions or count come out empty.
    auto none = [](int64_t) { return false; };
    if (s.kind == Scalar::Null) {  // pandas: nothing equals a missing value
        visit(none);
        return true;
    }
    const ColumnView &v = *view_;
    if (kind_ == Kind::Object) {
        // pandas compares element by element with Python's ==, missing
        // elements never equal; texts are compared by content directly.
        PyObject *target = value.ptr();
        // The byte comparison needs both sides to be exact str; a str subclass on either side goes
        // through Python's ==.
        bool text = PyUnicode_CheckExact(target);
        visit([&](int64_t p) {
            PyObject *x = v.object_at(p);
            if (text && PyUnicode_CheckExact(x)) return same_text(x, target);
            if (is_null_object(x)) return false;
            // Any other element is compared with Python's == row by row, which may run the
            // element's own code.
            return check(PyObject_RichCompareBool(x, target, Py_EQ)) == 1;
        });
        return true;
    }
    if (s.kind == Scalar::Text) {  // pandas: a number column never equals a text
        visit(none);
        return true;
    }
    switch (kind_) {
    case Kind::Int64:
        // An int scalar compares exactly. A float scalar compares against each element widened to
        // double, so 3.0 matches 3 and 0.5 matches nothing.
        if (s.kind == Scalar::Int)
            visit([&](int64_t p) { return v.at<int64_t>(p) == s.i; });
        else
            visit([&](int64_t p) { return static_cast<double>(v.at<int64_t>(p)) == s.d; });
        return true;
    case Kind::Float64: {
        // The scalar becomes a double once, so an int 1 matches 1.0.
        double d = as_double(s);
        visit([&](int64_t p) { return v.at<double>(p) == d; });
        return true;
    }
    case Kind::Bool:
        if (s.kind != Scalar::Int) return false;  // numpy's float rules for bools: pandas decides
        // A bool column's bytes are read as 0 or 1, so True and 1 match the true rows and 2
        // matches none.
        visit([&](int64_t p) { return static_cast<int64_t>(v.at<uint8_t>(p) != 0) == s.i; });
        return true;
    default:
        return false;
    }
}

template <typename Visit>
bool SeriesMatch::between_native(const py::handle &low, const py::handle &high,
                                 Visit &&visit) const {
    // Object and Other columns are never ranged natively.
    if (kind_ != Kind::Int64 && kind_ != Kind::Float64 && kind_ != Kind::Bool) return false;
    const Scalar lo = classify(low), hi = classify(high);
    // Texts raise in pandas, other objects are pandas' to judge.
    for (const Scalar *s : {&lo, &hi})
        if (s->kind == Scalar::Other || s->kind == Scalar::Text) return false;
    // Past this check a bool column has two Int bounds, which are the lo.i and hi.i read in the
    // default case.
    if (kind_ == Kind::Bool && (lo.kind == Scalar::Float || hi.kind == Scalar::Float)) return false;
    if (lo.kind == Scalar::Null || hi.kind == Scalar::Null) {  // nothing compares
        visit([](int64_t) { return false; });
        return true;
    }
    const ColumnView &v = *view_;
    switch (kind_) {
    case Kind::Int64:
        if (lo.kind == Scalar::Int && hi.kind == Scalar::Int)
            visit([&, a = lo.i, b = hi.i](int64_t p) {
                int64_t x = v.at<int64_t>(p);
                // & rather than && evaluates both tests without a branch, as the visitors expect.
                return (x >= a) & (x <= b);
            });
        else
            visit([&](int64_t p) {
                int64_t x = v.at<int64_t>(p);
                // A mixed pair such as low 1 and high 2.5 compares each bound by its own kind:
                // exactly for the int, in double for the float.
                return int_ge(x, lo) & int_le(x, hi);
            });
        return true;
    case Kind::Float64:
        // The bounds become doubles once, and a NaN element fails both tests.
        visit([&, a = as_double(lo), b = as_double(hi)](int64_t p) {
            double x = v.at<double>(p);
            return (x >= a) & (x <= b);
        });
        return true;
    default:  // bool against integers
        visit([&](int64_t p) {
            int64_t x = v.at<uint8_t>(p) != 0;
            return (x >= lo.i) & (x <= hi.i);
        });
        return true;
    }
}

namespace {

// Runs f(k, p) over the rows: p the row's position, k its place in `among`.
template <typename F>
inline void for_rows(py::ssize_t n, const Positions *among, F &&f) {
    // k indexes the output (0 to m-1) and p the column row; without among the two are the same.
    if (among) {
        const int64_t *rows = among->data();
        const size_t m = among->size();
        // Positions come from another column of the same frame: a column of
        // another length is refused before any row is read.
        bool inside = true;
        // Every position is checked before f runs, so no row is read out of range. With n = 5,
        // among {0, 5} raises because 5 is not below 5.
        for (size_t k = 0; k < m; ++k) inside &= (rows[k] >= 0) & (rows[k] < n);
        if (!inside)
            raise(PyExc_ValueError, "row positions outside the column's " + std::to_string(n) +
                                        " rows: the columns read together differ in length");
        for (size_t k = 0; k < m; ++k) f(static_cast<int64_t>(k), rows[k]);
    } else {
        for (int64_t p = 0; p < n; ++p) f(p, p);
    }
}

// The visitors: flags per row, positions of the passing rows, their count.
// The loops store or add every answer instead of branching on it.
struct FlagsVisitor {
    py::ssize_t n;
    const Positions *among;
    std::vector<uint8_t> &flags;
    template <typename Test>
    void operator()(Test &&test) {
        // One flag per output slot: m flags with among, n without.
        flags.resize(among ? among->size() : static_cast<size_t>(n));
        uint8_t *out = flags.data();
        for_rows(n, among, [&](int64_t k, int64_t p) { out[k] = test(p) ? 1 : 0; });
    }
};

struct PositionsVisitor {
    py::ssize_t n;
    const Positions *among;
    Positions &out;
    template <typename Test>
    void operator()(Test &&test) {
        out.resize(among ? among->size() : static_cast<size_t>(n));
        int64_t *dst = out.data();
        size_t used = 0;
        for_rows(n, among, [&](int64_t, int64_t p) {
            // Every position is written, but used advances only on a pass, so the next row
            // overwrites a rejected one. Tests true, false, true over rows 0, 1, 2 leave {0, 2}.
            dst[used] = p;
            used += test(p) ? 1 : 0;
        });
        // Trims the vector from its full-room size to the passing count.
        out.resize(used);
    }
};

struct CountVisitor {
    py::ssize_t n;
    const Positions *among;
    int64_t &count;
    template <typename Test>
    void operator()(Test &&test) {
        int64_t c = 0;
        for_rows(n, among, [&](int64_t, int64_t p) { c += test(p) ? 1 : 0; });
        count = c;
    }
};

}  // namespace

py::object SeriesMatch::selected(const Positions *among) const {
    // With among, take selects the rows by position in among's order, so pandas' flags line up
    // with among's slots.
    if (!among) return series_;
    return series_.attr("take")(positions_array(*among));
}

namespace {

std::vector<uint8_t> flags_of(const py::object &mask) {
    py::handle asarray = zh::imports().numpy.asarray();
    py::handle bool_type = zh::imports().builtins.bool_();
    // A comparison of a nullable column (pandas' string or boolean arrays)
    // leaves <NA> where a row is missing: such a row is not selected.
    py::object flags = mask;
    if (py::hasattr(mask, "fillna")) flags = mask.attr("fillna")(false);
    // Forced to numpy bool, whose elements are one byte each, as the loop below reads them.
    py::array arr = py::array::ensure(asarray(flags, py::arg("dtype") = bool_type));
    if (!arr || arr.ndim() != 1) raise(PyExc_ValueError, "a row selection must be one-dimensional");
    std::vector<uint8_t> out(static_cast<size_t>(arr.shape(0)));
    const char *data = static_cast<const char *>(arr.data());
    // Element k lies k strides in, so a strided array is read correctly.
    for (py::ssize_t k = 0; k < arr.shape(0); ++k) out[k] = data[k * arr.strides(0)] != 0;
    return out;
}

// Python's rich comparison, so a Series operand gives pandas' element-wise result along with its
// errors.
py::object compare(const py::handle &a, const py::handle &b, int op) {
    return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

}  // namespace

std::vector<uint8_t> SeriesMatch::pandas_equal(const py::handle &value,
                                               const Positions *among) const {
    return flags_of(compare(selected(among), value, Py_EQ));
}

std::vector<uint8_t> SeriesMatch::pandas_between(const py::handle &low, const py::handle &high,
                                                 const Positions *among) const {
    py::object sub = selected(among);
    py::object ge = compare(sub, low, Py_GE);
    py::object le = compare(sub, high, Py_LE);
    // PyNumber_And is Python's &, combining the two masks row by row after both comparisons have
    // run.
    return flags_of(steal(PyNumber_And(ge.ptr(), le.ptr())));
}

bool SeriesMatch::native_equal_flags(const py::handle &value, const Positions *among,
                                     std::vector<uint8_t> &flags) const {
    return equal_native(value, FlagsVisitor{size_, among, flags});
}

bool SeriesMatch::native_between_flags(const py::handle &low, const py::handle &high,
                                       const Positions *among,
                                       std::vector<uint8_t> &flags) const {
    return between_native(low, high, FlagsVisitor{size_, among, flags});
}

std::vector<uint8_t> SeriesMatch::equal_flags(const py::handle &value,
                                              const Positions *among) const {
    std::vector<uint8_t> flags;
    // pandas is called only when the native path declines, and the unused flags are dropped.
    if (native_equal_flags(value, among, flags)) return flags;
    return pandas_equal(value, among);
}

std::vector<uint8_t> SeriesMatch::between_flags(const py::handle &low, const py::handle &high,
                                                const Positions *among) const {
    std::vector<uint8_t> flags;
    if (native_between_flags(low, high, among, flags)) return flags;
    return pandas_between(low, high, among);
}

namespace {

// Flag k maps back to among[k], or to row k itself; among {4, 7, 9} with flags {1, 0, 1} gives {4,
// 9}.
Positions selected_positions(const std::vector<uint8_t> &flags, const Positions *among) {
    Positions out;
    for (size_t k = 0; k < flags.size(); ++k)
        if (flags[k]) out.push_back(among ? (*among)[k] : static_cast<int64_t>(k));
    return out;
}

int64_t count_of(const std::vector<uint8_t> &flags) {
    int64_t n = 0;
    for (uint8_t f : flags) n += f;
    return n;
}

}  // namespace

Positions SeriesMatch::equal(const py::handle &value, const Positions *among) const {
    Positions out;
    // PositionsVisitor fills out directly, with no flag vector in between.
    if (equal_native(value, PositionsVisitor{size_, among, out})) return out;
    return selected_positions(pandas_equal(value, among), among);
}

Positions SeriesMatch::between(const py::handle &low, const py::handle &high,
                               const Positions *among) const {
    Positions out;
    if (between_native(low, high, PositionsVisitor{size_, among, out})) return out;
    return selected_positions(pandas_between(low, high, among), among);
}

int64_t SeriesMatch::count_equal(const py::handle &value, const Positions *among) const {
    int64_t n = 0;
    if (equal_native(value, CountVisitor{size_, among, n})) return n;
    return count_of(pandas_equal(value, among));
}

int64_t SeriesMatch::count_between(const py::handle &low, const py::handle &high,
                                   const Positions *among) const {
    int64_t n = 0;
    if (between_native(low, high, CountVisitor{size_, among, n})) return n;
    return count_of(pandas_between(low, high, among));
}

std::vector<uint8_t> SeriesMatch::missing_flags(const Positions *among) const {
    std::vector<uint8_t> flags;
    FlagsVisitor visit{size_, among, flags};
    // In a float64 column only NaN is missing; int64 and bool buffers hold no missing value.
    if (kind_ == Kind::Float64) {
        const ColumnView &v = *view_;
        visit([&](int64_t p) {
            double x = v.at<double>(p);
            return x != x;
        });
    } else if (kind_ == Kind::Int64 || kind_ == Kind::Bool) {
        visit([](int64_t) { return false; });
    } else if (kind_ == Kind::Object) {
        const ColumnView &v = *view_;
        // Object rows use is_null_object, which answers None, NaN, pandas' NA and NaT, and other
        // scalars through pandas' own test.
        visit([&](int64_t p) { return is_null_object(v.object_at(p)); });
    } else {
        // Any other kind asks pandas' isna on the selected rows and reads the mask back as flags.
        flags = flags_of(selected(among).attr("isna")());
    }
    return flags;
}

Positions SeriesMatch::missing(const Positions *among) const {
    // The flags map back through among, as for the equality and range tests.
    return selected_positions(missing_flags(among), among);
}

}  // namespace zh
