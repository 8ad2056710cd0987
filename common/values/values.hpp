// Values of payload columns, read natively.
//
// - ColumnView: a pandas Series read once as a flat numpy buffer (numeric and
//   bool columns as they are, every other column as its Python objects).
// - test_each: a truth-valued Python test run on column elements, one call
//   shared among equal numeric elements.
// - Text forms: Python's str() of an element ("3", "3.0", "1e+16", "True").
// - TextIndex: a set of texts with dense ids; matches column elements by their
//   text form, without building the text of numeric elements.
// - ValueIndex: a set of values with dense ids under Python's equality
//   (3 == 3.0 == True, "3" != 3); matches column elements by value.
// - Null test of an element with pandas' rules (None, NaN, NA, NaT).
//
// Every function here needs the GIL.
#pragma once

#include "python/errors.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zh {

// ---------------------------------------------------------------------------
// Reading a column
// ---------------------------------------------------------------------------

// numpy.asarray(value), refusing anything that does not become an ndarray.
py::array as_array(const py::handle &value);

// A column of float32 or float16 values that pandas keeps in a type of its
// own read as objects otherwise (a category of them, pandas' Float32 with a
// missing value), as the numpy array of the same floats (NaN where one is
// missing), for written_doubles (values/dtypes.hpp) to read; none for any
// other column (a category of float64 is float64, values/dtypes.hpp).
py::object narrow_float_array(const py::handle &series);

// Element i of a column of T read in place at data + i * stride (a stride of
// any size, aligned or not).
template <typename T>
struct StridedValues {
    const char *data;
    py::ssize_t stride;
    T operator[](py::ssize_t i) const {
        T v;
        std::memcpy(&v, data + i * stride, sizeof v);
        return v;
    }
};

// Element i of a column of T held in one or several spans one after the
// other (a pyarrow column's chunks read in place), each strided as
// StridedValues reads it. A read near the one before it (a scan in row
// order) finds its span at once; another is looked up among the spans.
template <typename T>
class SpannedValues {
public:
    struct Span {
        const char *data;
        py::ssize_t stride, first, end;  // rows first..end-1 of the whole
    };
    // `spans` in row order, each starting where the one before ends.
    explicit SpannedValues(std::vector<Span> spans) : spans_(std::move(spans)) {}
    T operator[](py::ssize_t i) const {
        const Span *span = &spans_[at_];
        if (i < span->first || i >= span->end) span = &spans_[at_ = locate(i)];
        T v;
        std::memcpy(&v, span->data + (i - span->first) * span->stride, sizeof v);
        return v;
    }
    const std::vector<Span> &spans() const { return spans_; }

private:
    size_t locate(py::ssize_t i) const {
        size_t lo = 0, hi = spans_.size() - 1;  // the last span starting at or before i
        while (lo < hi) {
            const size_t mid = lo + (hi - lo + 1) / 2;
            if (spans_[mid].first <= i) lo = mid;
            else hi = mid - 1;
        }
        return lo;
    }
    std::vector<Span> spans_;
    mutable size_t at_ = 0;
};

// How far ahead of a scan of eight-byte elements in one piece their memory
// is asked for (2 KB): the hardware's own prefetch stops at each page
// boundary (memory in small pages, as pyarrow's buffers often are).
inline constexpr py::ssize_t kPrefetchRows = 256;

class ColumnView {
public:
    // 'b' bool, 'i' signed integer, 'u' unsigned integer, 'f' floating point,
    // 'O' Python objects.
    enum Kind : char { Bool = 'b', Int = 'i', UInt = 'u', Float = 'f', Object = 'O' };

    // Reads a pandas Series (or anything with to_numpy), natively as the
    // dtype reading's native_dtype (values/dtypes.hpp) says. Columns of
    // numpy's bool, integer and float64 types are read without a copy;
    // floats of another width (float16, float32, long double; pandas'
    // Float32, a category of them) as the float64 numbers they write
    // (values/dtypes.hpp written_doubles); pandas' own numbers and booleans
    // (Int64, Float64, boolean, pyarrow-backed) without a missing value are
    // read as their numpy values; every other column (object, dates,
    // categoricals, nullable columns holding NA) is read as the Python
    // objects pandas boxes its values into (to_numpy(dtype=object)).
    explicit ColumnView(const py::handle &series);

    py::ssize_t size() const { return size_; }
    Kind kind() const { return kind_; }
    // Bool, integer and floating-point columns (read natively).
    bool is_numeric() const { return kind_ != Object; }
    int itemsize() const { return itemsize_; }
    // Float columns: the width in bytes of the floats the column holds (4
    // for float32, 2 for float16), which are read as float64.
    int held_width() const { return held_width_; }
    // float32 and float16 columns: their floats as held, element i at
    // narrow_data() + i * narrow_stride() (null for every other column). The
    // float64 numbers they are read as (written_doubles) are made only when
    // the elements are first read as a whole (at, data); a few elements read
    // one by one (number_at, bits_at, python_at) are each read alone.
    const char *narrow_data() const { return narrow_data_; }
    py::ssize_t narrow_stride() const { return narrow_stride_; }
    // float32 and float16 columns: element i as the double its float widens
    // to, which is the float itself (a key learned from the widened floats
    // spells it: values/dtypes.hpp).
    double widened_at(py::ssize_t i) const;
    // The numpy scalar type of the elements as read (numpy.float64 for
    // floats of another width).
    const py::object &scalar_type() const { return scalar_type_; }

    template <typename T>
    T at(py::ssize_t i) const {
        T v;
        std::memcpy(&v, base() + i * stride_, sizeof(T));
        return v;
    }
    PyObject *object_at(py::ssize_t i) const { return at<PyObject *>(i); }
    // The elements as stored: element i lies at data() + i * stride().
    const char *data() const { return base(); }
    py::ssize_t stride() const { return stride_; }
    // Numeric and bool columns: the element as a double (numpy's conversion).
    double number_at(py::ssize_t i) const;
    // Numeric and bool columns: the element as a long double, exact for every
    // 64-bit integer and every double.
    long double exact_number_at(py::ssize_t i) const;
    // Numeric and bool columns: the element's bytes as a key; two elements
    // have the same key exactly when they hold the same bits (and so reach
    // Python as equal values).
    uint64_t bits_at(py::ssize_t i) const {
        uint64_t out = 0;
        if (pending_) {
            const double v = number_at(i);
            std::memcpy(&out, &v, sizeof v);
            return out;
        }
        std::memcpy(&out, data_ + i * stride_, static_cast<size_t>(itemsize_));
        return out;
    }
    // Integer and bool columns: the element as int64 (unsigned values above
    // INT64_MAX are not representable: `fits` is set to false).
    int64_t int_at(py::ssize_t i, bool &fits) const;
    // The element boxed as a Python object (a new reference): Python int,
    // float or bool for numeric columns, the stored object otherwise; this is
    // the value pandas' Series.apply hands to a function.
    py::object python_at(py::ssize_t i) const;

private:
    const char *base() const { return __builtin_expect(pending_, 0) ? widened() : data_; }
    // The float64 numbers of the narrow floats, made now.
    const char *widened() const;
    // Element i of narrow floats not yet widened, read alone.
    double narrow_number(py::ssize_t i) const;

    mutable py::array array_;
    mutable const char *data_ = nullptr;
    mutable bool pending_ = false;
    mutable py::ssize_t single_reads_ = 0;
    py::array narrow_;
    const char *narrow_data_ = nullptr;
    py::ssize_t narrow_stride_ = 0;
    py::ssize_t size_ = 0;
    py::ssize_t stride_ = 0;
    int itemsize_ = 0;
    int held_width_ = 0;
    Kind kind_ = Object;
    py::object scalar_type_;
};

// Every float16 (by its bits) as the float it equals: the machines built for
// convert a float16 in software, element by element.
const float *float16_table();

// float16 elements read in place (StridedValues' layout), each as the float
// it equals.
struct HalfValues {
    const char *data;
    py::ssize_t stride;
    const float *table = float16_table();
    float operator[](py::ssize_t i) const {
        uint16_t bits;
        std::memcpy(&bits, data + i * stride, sizeof bits);
        return table[bits];
    }
};

// `read(values)` with the elements of a float column as it holds them,
// element i as values[i]: its doubles, or its float32 or float16 floats
// (narrow_data) as they are, not read as the numbers they write.
template <typename Read>
void with_held_floats(const ColumnView &column, Read &&read) {
    if (!column.narrow_data()) return read(StridedValues<double>{column.data(), column.stride()});
    if (column.held_width() == 4)
        return read(StridedValues<float>{column.narrow_data(), column.narrow_stride()});
    return read(HalfValues{column.narrow_data(), column.narrow_stride()});
}

// The width (4 or 2) of a numpy float32 or float16 scalar (of exactly that
// type); 0 for any other value.
int narrow_scalar_width(PyObject *value);
// A numpy float32 or float16 scalar as the double it widens to, which is the
// float itself (a key learned from widened floats spells it); nothing for
// any other value.
std::optional<double> narrow_scalar_widened(const py::handle &value);
// A numpy float32 or float16 scalar as the number it writes (values/dtypes.hpp
// written_double); nothing for NaN and for any other value.
std::optional<double> narrow_scalar_written(const py::handle &value);

// Runs the outside test `call(value)` (value: the element as python_at
// gives it; returns the test's answer as 0/1, 1 for a value outside, or
// throws) on the elements at `positions` of `column`, in order, and returns
// the answers. A float32 or float16 (a column of them, or numpy's scalar
// held as an object) is outside only where both its written number and the
// double it widens to are (values/dtypes.hpp): each is asked. On numeric
// columns, elements with the same bits share one call, since they reach the
// test as equal values; the sharing stops when the column turns out to hold
// mostly distinct values.
template <typename Call>
std::vector<uint8_t> test_each(const ColumnView &column, const std::vector<py::ssize_t> &positions,
                               Call &&call) {
    std::vector<uint8_t> answers(positions.size());
    if (!column.is_numeric()) {
        for (size_t k = 0; k < positions.size(); ++k) {
            py::object value = column.python_at(positions[k]);
            // A numpy float32 or float16 lies outside only where both its
            // numbers do: the one it writes, and the float itself.
            if (const std::optional<double> written = narrow_scalar_written(value))
                answers[k] = call(py::float_(*written)) && call(std::move(value));
            else
                answers[k] = call(std::move(value));
        }
        return answers;
    }
    // A float32 or float16 column's element is asked as the number it writes
    // (python_at) and, where that lies outside, as the float itself.
    auto call_number = [&](py::ssize_t i) -> uint8_t {
        const uint8_t answer = call(column.python_at(i));
        if (!answer || !column.narrow_data()) return answer;
        return call(py::float_(column.widened_at(i)));
    };
    std::unordered_map<uint64_t, uint8_t> seen;
    bool sharing = true;
    size_t misses = 0;
    constexpr size_t kProbe = 4096;
    for (size_t k = 0; k < positions.size(); ++k) {
        py::ssize_t i = positions[k];
        if (sharing) {
            uint64_t key = column.bits_at(i);
            auto it = seen.find(key);
            if (it != seen.end()) {
                answers[k] = it->second;
                continue;
            }
            uint8_t answer = call_number(i);
            seen.emplace(key, answer);
            answers[k] = answer;
            // Mostly distinct values: the table costs more than it saves.
            if (++misses == kProbe && k + 1 < 2 * kProbe) {
                sharing = false;
                seen = {};
            }
            continue;
        }
        answers[k] = call_number(i);
    }
    return answers;
}

// ---------------------------------------------------------------------------
// Text forms and nulls
// ---------------------------------------------------------------------------

// Python's str() of an int.
std::string int_text(int64_t value);
// Python's str() of any object; fast for str, int, float and bool.
std::string text_of(PyObject *value);

// pandas' isna() of a single object: None, float NaN (numpy floats included),
// pd.NA, pd.NaT, datetime/timedelta NaT and Decimal NaN.
bool is_null_object(PyObject *value);

// Sets null[i] to 1 for every element of `series` that pandas' isna() marks
// (other entries are left as they are); `null` has `size` entries, and a
// series of another length is a ValueError.
void mark_nulls(const py::handle &series, uint8_t *null, py::ssize_t size);

// ---------------------------------------------------------------------------
// Numbers by their written value
// ---------------------------------------------------------------------------
//
// Where stored keys meet numbers, two numbers are the same number when the
// shortest decimal texts of their values, each in its own precision, have
// the same value: an int by its digits, a float by its shortest repr (0.1),
// a float32 or float16 by the shortest text of its own precision (float32's
// 0.1 is 0.1, not 0.10000000149011612), a Decimal by its value
// (Decimal("0.10") is 0.1), a text by the decimal it spells ("0.10", "1e-1"
// and ".1" are 0.1; "1" and "1.0" are 1). Booleans are no numbers here.

struct WrittenNumber {
    // One text per value: "[-]<digits>e<exponent>" without leading or
    // trailing zero digits ("125e-2", "1e1"), "0", "inf" or "-inf".
    std::string canonical;
    // A whole number within int64.
    bool whole_int64 = false;
    int64_t int_value = 0;
    // The value is the shortest repr of a double (0.1, 3, inf): that double.
    bool exact_double = false;
    double double_value = 0;
};

// The number a text spells: an optional sign, digits with an optional
// decimal point, an optional exponent ("e" or "E", optional sign, digits),
// or "inf"/"infinity" in any letter case with an optional sign. Nothing for
// any other text (blanks, "nan", "1_000", hexadecimal).
std::optional<WrittenNumber> spelled_number(std::string_view text);

// The value of a number of the kinds above (int, float, numpy's integers
// and floats, Decimal; a subclass of int or float only when it writes
// itself as one), read without running Python code of the value's own;
// nothing for anything else (texts, booleans, dates), for NaN, and for an
// int past the interpreter's digit limit.
std::optional<WrittenNumber> written_number(const py::handle &value);

// Whether written_number reads a value of this type by its value: the types
// written in C (not a class of Python's own, which may write itself
// otherwise), and fractions.Fraction exactly, whose value is its numerator
// and denominator.
bool written_by_value(PyObject *value);

// A category value as a learned constraint stores it as a key, ready for
// JSON and meeting the same payload values after a round trip through JSON
// text as before: numbers as the Python int or float of the same number
// (numpy's numbers, a Decimal; a number that no double writes, such as
// Decimal("0.12345678901234567890"), as its text), booleans as bool, texts as
// str, dates and times (datetime.date, datetime.datetime, a pandas
// Timestamp, with or without a zone, numpy's datetime64) as str() writes them
// ("2024-01-02", "2024-01-02 10:30:00", "2024-01-02 10:30:00+00:00"; a
// datetime64 to its nanosecond as a Timestamp writes it,
// "2024-01-02 10:30:00.123456789"), which the checks take as the key of that
// date or time; bytes as the text they spell in UTF-8 (values/dtypes.hpp's
// keyed_bytes), as a payload's bytes are read; a list, dict or set as its
// text, whole (data_str: a set's items in a fixed order), as the checks read
// one held as an object; any other value as it is.
py::object stored_key(const py::handle &value);

// ---------------------------------------------------------------------------
// Hash tables
// ---------------------------------------------------------------------------

// Map from 64-bit keys to int32 ids: open addressing at most a quarter full,
// and, when the keys read as int64 lie within a small span (category codes),
// a direct table besides, which find() uses once prepare() has built it.
class IdMap64 {
public:
    int32_t find(uint64_t key) const {
        if (!dense_.empty()) {
            uint64_t off = key - dense_min_;
            return off < dense_.size() ? dense_[off] : -1;
        }
        if (size_ == 0) return -1;
        size_t mask = slots_.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (s.id < 0) return -1;
            if (s.key == key) return s.id;
        }
    }
    // Inserts key -> id unless the key is present; returns the stored id.
    int32_t insert(uint64_t key, int32_t id);
    // Builds the direct table if the keys allow it; call before a run of finds.
    void prepare() const;
    size_t size() const { return size_; }

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

private:
    struct Slot {
        uint64_t key;
        int32_t id;
    };
    void grow();
    std::vector<Slot> slots_;
    size_t size_ = 0;
    int64_t min_ = 0, max_ = 0;
    mutable bool prepared_ = true;
    mutable std::vector<int32_t> dense_;
    mutable uint64_t dense_min_ = 0;
};

// Map from texts to int32 ids: open addressing at most half full. A slot
// holds the id and the text's length and first and last eight bytes, which
// for texts of up to 16 bytes are the whole text: the usual lookup of a
// category text touches one slot and nothing else. Longer texts are also
// compared with their bytes, kept in one contiguous buffer.
class IdMapText {
public:
    int32_t find(std::string_view text) const;
    int32_t insert(std::string_view text, int32_t id);
    size_t size() const { return entries_.size(); }

private:
    // TextIndex's row loop computes the hashes of a group of rows first.
    friend class TextIndex;
    static uint64_t hash_of(std::string_view text);
    // find() with the text's hash_of computed by the caller.
    int32_t find_hashed(std::string_view text, uint64_t hash) const;
    // Asks for the slot where a lookup of `hash` starts (before a find_hashed).
    void prefetch(uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    struct Slot {
        uint64_t head, tail;  // first and last eight bytes (see words_of in values.cpp)
        uint32_t length;
        int32_t id;
        int32_t entry;        // into entries_/hashes_, -1 when empty
        uint32_t unused;
    };
    struct Entry {
        uint32_t offset, length;
        int32_t id;
    };
    void place(uint64_t hash, int32_t entry);
    void grow();
    std::vector<Slot> slots_;
    std::string bytes_;
    std::vector<Entry> entries_;
    std::vector<uint64_t> hashes_;
};

// ---------------------------------------------------------------------------
// Matching by text form
// ---------------------------------------------------------------------------

// A set of texts, each with the dense id given by the order of first insertion.
// A text element matches a text when it equals it as a whole (case-sensitive,
// no trimming); any other element when Python's str() of it does, except
// numbers: a number element (int, float, float32, float16, Decimal, numpy's
// numbers, not booleans) matches a text that spells the same number
// (WrittenNumber above: 0.1, float32's 0.1 and Decimal("0.10") match "0.1",
// "0.10" and "1e-1"; 1 and 1.0 match "1" and "1.0"; "inf" meets infinity).
// Where several texts spell one number, a number element matches the first
// of them. Booleans match "True" and "False" (or "true" and "false", as JSON
// writes a boolean key: keyed_boolean, values/dtypes.hpp) and never a number's
// text, nor does a number match "True"; NaN matches "nan", as str()
// writes it. Numbers are matched without building their text: int64 and
// float64 elements by one lookup each, other widths and Decimals once per
// distinct value.
class TextIndex {
public:
    // Adds a text (once); returns its id.
    int32_t add(std::string_view text);
    int32_t size() const { return static_cast<int32_t>(count_); }
    // The id of the text element i matches, or -1.
    int32_t find_at(const ColumnView &column, py::ssize_t i) const;
    // ids[i] = find_at(column, i) for every element.
    void match(const ColumnView &column, int32_t *ids) const;
    // The id of the first text that spells the whole number `value`, or -1.
    int32_t find_int(int64_t value) const {
        ints_.prepare();
        return ints_.find(static_cast<uint64_t>(value));
    }
    // The largest magnitude of a whole number a text spells (0 without one).
    double largest_whole() const { return largest_whole_; }

private:
    int32_t find_object(PyObject *value) const;
    int32_t find_double(double value) const;
    int32_t find_written(const WrittenNumber &number) const;

    size_t count_ = 0;
    IdMapText texts_;
    IdMap64 ints_;       // whole numbers within int64 the texts spell
    IdMap64 floats_;     // doubles whose shortest repr a text spells, by bit
                         // pattern (+0.0 for zero); "nan" by NaN's
    IdMapText numbers_;  // every number a text spells, by its canonical text
    double largest_whole_ = 0;
    int32_t bool_ids_[2] = {-1, -1};  // "False", "True"
    // Set by find_object when it ran the element's own str().
    mutable bool ran_python_ = false;
};

// ---------------------------------------------------------------------------
// Matching by value (Python equality)
// ---------------------------------------------------------------------------

// How a ValueIndex tells numbers apart.
enum class NumberRule {
    // As Python compares them: 3 == 3.0 == True == numpy.int64(3); a
    // Decimal only by its own equality with what is stored as an object.
    Python,
    // By their written value (WrittenNumber above): numbers of every kind,
    // Decimal and float32 included, meet when they are the same number;
    // booleans are kept apart from numbers (values/dtypes.hpp): True meets
    // True (numpy's too) and never 1.
    Written,
};

// A set of values, each with a dense id in order of first insertion, where two
// values share an id when they are equal: numbers as the NumberRule says,
// texts by their characters, and other objects by their own hash and
// equality (they match only objects of that kind). A text never equals a
// number ("3" != 3). NaN matches nothing.
class ValueIndex {
public:
    explicit ValueIndex(NumberRule rule = NumberRule::Python) : rule_(rule) {}
    // Adds a value (once); returns its id (-1 for NaN, which is never stored).
    int32_t add(const py::handle &value);
    // The id `add` gives the Python int `value` (or a bool of that value),
    // and the Python float `value` (-1 for NaN), for values read natively.
    int32_t add_integer(int64_t value);
    int32_t add_real(double value);
    int32_t size() const { return next_id_; }
    int32_t find(const py::handle &value) const;
    int32_t find_at(const ColumnView &column, py::ssize_t i) const;
    void match(const ColumnView &column, int32_t *ids) const;

private:
    int32_t lookup(PyObject *value, bool insert);
    int32_t find_double(double value) const;
    int32_t lookup_object(PyObject *value, bool insert);
    // NumberRule::Written: a number by its written value.
    int32_t written(const WrittenNumber &number, bool insert);
    int32_t find_written_double(double value) const;

    NumberRule rule_;
    int32_t next_id_ = 0;
    IdMap64 ints_;     // integral numbers within int64
    IdMap64 floats_;   // Python: other finite or infinite doubles; Written:
                       // the doubles whose shortest repr is a stored number
    IdMapText texts_;  // str values
    IdMapText numbers_;  // Written: every stored number by its canonical text
    // Any other object: by Python hash, then Python equality.
    std::unordered_multimap<Py_hash_t, std::pair<py::object, int32_t>> objects_;
    int32_t bool_ids_[2] = {-1, -1};  // Written: False, True
};

}  // namespace zh
