// UnifiedConstraintLearner: the one-pass learner of the batch constraints.
//
// One instance carries the column plan to the Spark executors, where calling
// it on the rows of a partition yields small partial-statistics records
// (brenhold_partition.cpp); on the driver the same object turns the collected
// records into numeric range constraints (here), categorical-numeric range and
// categorical-categorical constraints (brenhold_merge.cpp), and builds the
// categorical distribution constraints from the columns' value counts (here).
#include "brenhold_docs.hpp"

#include "brenhold.hpp"
#include "python/arguments.hpp"
#include "python/errors.hpp"
#include "python/text_forms.hpp"
#include "python/import_cache.hpp"
#include "python/native_function.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenhold {

// ---------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------

void log_info_now(const char *format) {
    // The time is only formatted when the line is written.
    if (!zh::info_enabled()) return;
    zh::log_info_text(py::str(format).format(zh::now_isoformat()));
}

namespace {
// The interned keys, a tuple in the order of Key kept with the module's own
// objects.
constexpr const char *kRecordKeys = "record keys";
}

void intern_keys() {
    const char *texts[kKeyTotal] = {
        "min", "max", "count", "counts", "source_column", "target_column", "ranges", "is_integer",
        "rostabel", "lorvane", "mirrowen", "src_unique_counts", "trgt_unique_counts",
        "actual_joint_counts", "row_count", "scale"};
    py::tuple keys(static_cast<py::ssize_t>(kKeyTotal));
    for (int i = 0; i < kKeyTotal; ++i) {
        PyObject *text = PyUnicode_InternFromString(texts[i]);
        if (!text) zh::raise_pending("PyUnicode_InternFromString");
        PyTuple_SET_ITEM(keys.ptr(), i, text);  // the tuple owns it
    }
    zh::keep_own(kRecordKeys, keys);
}

PyObject *key(Key k) { return PyTuple_GET_ITEM(zh::own(kRecordKeys).ptr(), k); }

void put(PyObject *dict, Key k, const py::handle &value) {
    zh::check(PyDict_SetItem(dict, key(k), value.ptr()));
}

Rows Rows::of_int(py::object value) {
    int overflow = 0;
    long long v = zh::check_value(PyLong_AsLongLongAndOverflow(value.ptr(), &overflow));
    Rows out;
    if (overflow)
        out.big_ = std::move(value);
    else
        out.n_ = v;
    return out;
}

Rows &Rows::add_wide(const Rows &other) {
    // Past 64 bits the sum is Python's own; it comes back to 64 bits when it fits.
    *this = of_int(zh::steal(PyNumber_Add(object().ptr(), other.object().ptr())));
    return *this;
}

py::object Rows::object() const {
    return big_ ? big_ : zh::steal(PyLong_FromLongLong(n_));
}

double Rows::real() const {
    if (!big_) return static_cast<double>(n_);
    return zh::check_value(PyLong_AsDouble(big_.ptr()));
}

bool Rows::small() const {
    constexpr int64_t kExact = int64_t(1) << 53;
    return !big_ && n_ >= -kExact && n_ <= kExact;
}

bool Rows::less(double x) const {
    if (small()) return static_cast<double>(n_) < x;
    return zh::rich_compare(object(), py::float_(x), Py_LT);
}

bool Rows::greater(double x) const {
    if (small()) return static_cast<double>(n_) > x;
    return zh::rich_compare(object(), py::float_(x), Py_GT);
}

double Rows::ratio(const Rows &a, const Rows &b) {
    if (a.small() && b.small()) {
        if (b.n_ == 0) zh::raise(PyExc_ZeroDivisionError, "division by zero");
        return static_cast<double>(a.n_) / static_cast<double>(b.n_);
    }
    py::object q = zh::steal(PyNumber_TrueDivide(a.object().ptr(), b.object().ptr()));
    return zh::check_value(PyFloat_AsDouble(q.ptr()));
}

std::string Rows::text() const { return big_ ? zh::str_of(big_) : std::to_string(n_); }

namespace {
// "a whole number of about N digits", without writing its digits (which the
// interpreter refuses past its limit of digits).
std::string size_of(const Rows &count) {
    if (!count.wide()) return "a whole number of " + std::to_string(std::to_string(count.value()).size()) + " digits";
    py::object bits = count.object().attr("bit_length")();
    double n = static_cast<double>(zh::check_value(PyLong_AsSize_t(bits.ptr())));
    return "a whole number of about " + std::to_string(static_cast<uint64_t>(n * 0.30102999566398120) + 1) +
           " digits";
}
}  // namespace

double real_of_counts(const std::function<double()> &compute, const Rows &count,
                      const std::function<std::string()> &what, const char *used_for) {
    try {
        return compute();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OverflowError)) throw;
    }
    zh::raise(PyExc_OverflowError, what() + " " + size_of(count) + ", beyond the range of a float, in which " +
                                       used_for + "; no real row count is that large");
}

Rows whole_rows(const py::handle &value, const char *what) {
    if (PyLong_CheckExact(value.ptr())) return Rows::of_int(py::reinterpret_borrow<py::object>(value));
    // Row counts are whole numbers; anything else is refused rather than
    // silently rounded.
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        zh::clear_expected(PyExc_TypeError);
        zh::raise(PyExc_TypeError, std::string("a row count of the records (") + what +
                                       ") must be a whole number, not " +
                                       Py_TYPE(value.ptr())->tp_name);
    }
    return Rows::of_int(zh::steal(index));
}

std::vector<py::object> held_records(const py::handle &result, const char *what) {
    return held_items(zh::iterator_of(result, std::string(what) +
                                                  " must be a list of partial-statistics "
                                                  "records (dicts), not "),
                      what);
}

std::vector<py::object> held_items(const py::handle &sequence, const char *what) {
    std::vector<py::object> out;
    if (PyList_CheckExact(sequence.ptr()) || PyTuple_CheckExact(sequence.ptr())) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.ptr());
        out.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            out.push_back(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(sequence.ptr(), i)));
        return out;
    }
    py::object it = zh::iterator_of(sequence, std::string(what) + " must be a list, not ");
    while (py::object item = zh::next_item(it)) out.push_back(std::move(item));
    return out;
}

std::vector<std::pair<py::object, py::object>> held_pairs(const py::handle &mapping,
                                                          const char *what) {
    std::vector<std::pair<py::object, py::object>> out;
    if (PyDict_Check(mapping.ptr())) {
        // No Python code runs between taking a pair and holding it.
        out.reserve(static_cast<size_t>(PyDict_GET_SIZE(mapping.ptr())));
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
            out.emplace_back(py::reinterpret_borrow<py::object>(key),
                             py::reinterpret_borrow<py::object>(value));
        return out;
    }
    if (!py::hasattr(mapping, "items"))
        zh::raise(PyExc_TypeError, std::string(what) + " must be a dict, not " +
                                       Py_TYPE(mapping.ptr())->tp_name);
    for (const py::object &pair : held_items(mapping.attr("items")(), what)) {
        if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2)
            zh::raise(PyExc_TypeError, std::string(what) + ": items() must yield (key, value) pairs");
        out.emplace_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 0)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair.ptr(), 1)));
    }
    return out;
}

py::object value_under(const py::handle &record, Key k) {
    if (PyDict_Check(record.ptr())) {
        // Empty when the key is missing; an error of the look-up is raised.
        return zh::borrow(PyDict_GetItemWithError(record.ptr(), key(k)));
    }
    if (!py::hasattr(record, "get"))
        zh::raise(PyExc_TypeError, std::string("result must hold partial-statistics records "
                                               "(dicts), not ") +
                                       Py_TYPE(record.ptr())->tp_name);
    py::object v = record.attr("get")(py::handle(key(k)));
    return v.is_none() ? py::object() : v;
}

py::object filled_under(const py::handle &record, Key k) {
    py::object v = value_under(record, k);
    return v && zh::truthy(v) ? v : py::object();
}

py::object item(const py::handle &map, Key k) {
    if (PyDict_Check(map.ptr())) {
        py::object v = zh::borrow(PyDict_GetItemWithError(map.ptr(), key(k)));
        if (!v) zh::raise_text(PyExc_KeyError, key(k));
        return v;
    }
    return py::reinterpret_borrow<py::object>(map)[py::handle(key(k))];
}

// ---------------------------------------------------------------------------
// The binary form of a partial set
// ---------------------------------------------------------------------------

namespace {
// The tags of the values of a set. A whole number beyond 64 bits is written
// as its decimal text (kBigInt), or, when it has more digits than the
// interpreter converts to text (sys.get_int_max_str_digits), as its bytes in
// two's complement, least significant first (kBigBytes).
enum ValueTag : uint8_t { kNone, kFalse, kTrue, kInt, kBigInt, kFloat, kStr, kPickled, kBigBytes };

// The decimal text of a whole number, or nothing when it has more digits than
// the interpreter converts.
bool decimal_text(const py::handle &v, std::string &out) {
    PyObject *text = PyObject_Str(v.ptr());
    if (!text) {
        zh::clear_expected(PyExc_ValueError);  // the limit of digits
        return false;
    }
    out = zh::str_of(zh::steal(text));
    return true;
}
}  // namespace

void SetWriter::count(uint64_t n) {
    while (n >= 0x80) {
        byte(static_cast<uint8_t>(n | 0x80));
        n >>= 7;
    }
    byte(static_cast<uint8_t>(n));
}

void SetWriter::whole(int64_t n) {
    count((static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63));
}

void SetWriter::text(std::string_view s) {
    count(s.size());
    out_.append(s.data(), s.size());
}

void SetWriter::value(const py::handle &v) {
    PyObject *o = v.ptr();
    if (o == Py_None) return byte(kNone);
    if (o == Py_False) return byte(kFalse);
    if (o == Py_True) return byte(kTrue);
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        long long n = zh::check_value(PyLong_AsLongLongAndOverflow(o, &overflow));
        if (!overflow) {
            byte(kInt);
            return whole(n);
        }
        std::string digits;
        if (decimal_text(v, digits)) {
            byte(kBigInt);
            return text(digits);
        }
        // Exactly, without going through its digits.
        py::object bits = v.attr("bit_length")();
        size_t length = zh::check_value(PyLong_AsSize_t(bits.ptr())) / 8 + 1;  // room for the sign
        py::object bytes = v.attr("to_bytes")(py::int_(length), "little", py::arg("signed") = true);
        if (!PyBytes_Check(bytes.ptr())) zh::raise(PyExc_TypeError, "int.to_bytes gave no bytes");
        byte(kBigBytes);
        return text(std::string_view(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
    }
    if (PyFloat_CheckExact(o)) {
        double d = PyFloat_AS_DOUBLE(o);
        char bytes[sizeof d];
        std::memcpy(bytes, &d, sizeof d);
        byte(kFloat);
        out_.append(bytes, sizeof d);
        return;
    }
    if (PyUnicode_CheckExact(o)) {
        // Lone surrogates pass as they stand, so every str comes back as it was.
        py::object encoded = zh::steal(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
        byte(kStr);
        return text(std::string_view(PyBytes_AS_STRING(encoded.ptr()),
                                     static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr()))));
    }
    py::handle dumps = zh::imports().pickle.dumps();
    py::handle protocol = zh::imports().pickle.HIGHEST_PROTOCOL();
    py::object pickled = dumps(v, protocol);
    if (!PyBytes_Check(pickled.ptr())) zh::raise(PyExc_TypeError, "pickle.dumps gave no bytes");
    byte(kPickled);
    text(std::string_view(PyBytes_AS_STRING(pickled.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(pickled.ptr()))));
}

void SetWriter::rows(const Rows &r) {
    if (!r.wide()) {
        byte(kInt);
        return whole(r.value());
    }
    value(r.object());
}

void SetReader::fail(const std::string &why) const {
    zh::raise(PyExc_ValueError, what_ + " are no valid " + kind_ + ": " + why + " (at byte " +
                                    std::to_string(at_) + " of " + std::to_string(s_.size()) + ")");
}

void SetWriter::short_rows(const Rows &r) {
    if (!r.wide()) {
        uint64_t z = (static_cast<uint64_t>(r.value()) << 1) ^ static_cast<uint64_t>(r.value() >> 63);
        if (z < (uint64_t(1) << 63)) return count(z << 1);
    }
    count(1);
    rows(r);
}

void SetReader::cut_short(const char *field) const { fail(std::string("cut short in ") + field); }

uint64_t SetReader::long_count(const char *field) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = byte(field);
        if (shift == 63 && (b & 0x7e)) fail(std::string(field) + " beyond 64 bits");
        n |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return n;
        if (shift == 63) fail(std::string(field) + " beyond 64 bits");
    }
}

size_t SetReader::items(const char *field, size_t each) {
    uint64_t n = count(field);
    if (n > (s_.size() - at_) / std::max<size_t>(each, 1))
        fail(std::string("more ") + field + " (" + std::to_string(n) + ") than the bytes left hold");
    return static_cast<size_t>(n);
}

size_t SetReader::index(const char *field, size_t limit) {
    uint64_t n = count(field);
    if (n >= limit)
        fail(std::string(field) + " " + std::to_string(n) + " out of range (" + std::to_string(limit) + " known)");
    return static_cast<size_t>(n);
}

int64_t SetReader::whole(const char *field) {
    uint64_t z = count(field);
    return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

std::string_view SetReader::text(const char *field) {
    size_t n = items(field);
    std::string_view out = s_.substr(at_, n);
    at_ += n;
    return out;
}

std::string_view SetReader::utf8(const char *field) {
    std::string_view t = text(field);
    PyObject *decoded = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict");
    if (!decoded) {
        zh::clear_expected(PyExc_UnicodeDecodeError);
        fail(std::string(field) + ": a text that is no UTF-8");
    }
    zh::steal(decoded);
    return t;
}

py::object SetReader::value(const char *field) {
    uint8_t tag = byte(field);
    switch (tag) {
        case kNone: return py::none();
        case kFalse: return py::bool_(false);
        case kTrue: return py::bool_(true);
        case kInt: return zh::steal(PyLong_FromLongLong(whole(field)));
        case kBigInt: {
            std::string digits(text(field));
            bool sound = !digits.empty() && digits.size() < 100000;
            for (size_t i = 0; i < digits.size() && sound; ++i)
                sound = std::isdigit(static_cast<unsigned char>(digits[i])) || (i == 0 && digits[i] == '-');
            if (!sound || digits == "-") fail(std::string(field) + ": a whole number that is no decimal text");
            PyObject *number = PyLong_FromString(digits.c_str(), nullptr, 10);
            if (!number) {
                // Sound digits are refused only past the interpreter's limit
                // of digits (sys.set_int_max_str_digits), which the writer
                // could not have passed.
                zh::clear_expected(PyExc_ValueError);
                fail(std::string(field) + ": a whole number of " + std::to_string(digits.size()) +
                     " digits, more than this interpreter converts");
            }
            return zh::steal(number);
        }
        case kBigBytes: {
            std::string_view t = text(field);
            if (t.empty()) fail(std::string(field) + ": a whole number of no bytes");
            py::bytes payload(t.data(), t.size());
            py::handle int_type(reinterpret_cast<PyObject *>(&PyLong_Type));
            return int_type.attr("from_bytes")(payload, "little", py::arg("signed") = true);
        }
        case kFloat: {
            if (s_.size() - at_ < sizeof(double)) fail(std::string("cut short in ") + field);
            double d;
            std::memcpy(&d, s_.data() + at_, sizeof d);
            at_ += sizeof d;
            return py::float_(d);
        }
        case kStr: {
            std::string_view t = text(field);
            PyObject *decoded = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass");
            if (!decoded) {
                zh::clear_expected(PyExc_UnicodeDecodeError);
                fail(std::string(field) + ": a text that is no UTF-8");
            }
            return zh::steal(decoded);
        }
        case kPickled: {
            py::handle loads = zh::imports().pickle.loads();
            py::handle unpickling_error = zh::imports().pickle.UnpicklingError();
            std::string_view t = text(field);
            py::bytes payload(t.data(), t.size());
            try {
                return loads(payload);
            } catch (py::error_already_set &e) {
                // What pickle raises for bytes it cannot read; anything else
                // (MemoryError, KeyboardInterrupt) passes through.
                if (!e.matches(unpickling_error) && !e.matches(PyExc_EOFError) && !e.matches(PyExc_ValueError) &&
                    !e.matches(PyExc_TypeError) && !e.matches(PyExc_AttributeError) &&
                    !e.matches(PyExc_ImportError) && !e.matches(PyExc_LookupError) &&
                    !e.matches(PyExc_OverflowError))
                    throw;
                std::string message = what_ + " are no valid partial set: " + field + " does not unpickle";
                py::raise_from(e, PyExc_ValueError, message.c_str());
                zh::raise_pending();
            }
        }
        default: fail(std::string(field) + ": unknown value tag " + std::to_string(tag));
    }
}

Rows SetReader::rows(const char *field) {
    uint8_t tag = byte(field);
    if (tag == kInt) return Rows(whole(field));
    if (tag != kBigInt && tag != kBigBytes) fail(std::string(field) + ": a row count that is no whole number");
    --at_;
    return Rows::of_int(value(field));
}

Rows SetReader::short_rows(const char *field) {
    uint64_t n = count(field);
    if (n == 1) return rows(field);
    if (n & 1) fail(std::string(field) + ": a short row count with an unknown mark");
    uint64_t z = n >> 1;
    return Rows(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
}

py::object constraint_id(const py::object &constraint) {
    py::handle get_constraint_id = zh::imports().batch_constraint_utils.get_constraint_id();
    return get_constraint_id(py::arg("constraint_name") = constraint.attr("name"),
                             py::arg("columns") = constraint.attr("columns"));
}

py::object single_column_constraint(const py::handle &cls, const py::object &name) {
    py::object constraint = cls();
    py::list columns;
    columns.append(name);
    constraint.attr("columns") = columns;
    constraint.attr("id") = constraint_id(constraint);
    return constraint;
}

py::object two_column_constraint(const py::handle &cls, const py::object &source,
                                 const py::object &target) {
    py::object constraint = cls();
    // The names first, then the id: the id follows from the columns.
    zh::set_two_columns(constraint, source, target);
    constraint.attr("id") = constraint_id(constraint);
    return constraint;
}

void add_learned(py::list &out, const py::object &constraint, const char *key,
                 const py::handle &value) {
    constraint.attr("content")[key] = value;
    constraint.attr("constraint_learned") = true;
    out.append(constraint);
}

namespace {

// ---------------------------------------------------------------------------
// Constructor
// ---------------------------------------------------------------------------

void init(py::object self, py::object columns, py::object bucket_columns, py::object buckets,
          py::object categorical_columns, py::object categorical_categories,
          py::object numerical_range_columns, py::object catcat_distribution_columns) {
    // The caller's objects are kept as they are: no copy, no check.
    self.attr("columns") = columns;
    self.attr("bucket_columns") = bucket_columns;
    self.attr("buckets") = buckets;
    self.attr("cat_columns") = categorical_columns;
    self.attr("categorical_categories") = categorical_categories;
    self.attr("num_range_columns") = numerical_range_columns;
    self.attr("catcat_distribution_columns") = catcat_distribution_columns;
}

// ---------------------------------------------------------------------------
// Categorical distribution constraints from the columns' value counts
// ---------------------------------------------------------------------------

py::list get_sallowmere(py::object /*self*/, py::object categorical_columns) {
    py::handle constraint_cls = zh::imports().batch_sallowmere.CategoricalDistributionConstraint();
    py::handle get_processed_key = zh::imports().batch_constraint_utils.get_processed_key();

    log_info_now("Adding categorical distribution constraints: Start, {}.");
    py::list out;
    for (py::handle column : categorical_columns) {
        py::object name = column.attr("name");
        if (zh::info_enabled())
            zh::log_info_text(py::str("Processing constraint for column: {}").format(name));
        py::object constraint = single_column_constraint(constraint_cls, name);
        // Two categories with the same processed key share one entry: the
        // first one's place, the last one's count.
        py::dict frequencies;
        py::object counts = column.attr("value_counts").attr("to_dict")();
        for (const auto &[category, n] : held_pairs(counts, "value_counts"))
            frequencies[get_processed_key(category)] = n;
        add_learned(out, constraint, "frequency_distribution", frequencies);
    }
    log_info_now("Adding categorical distribution constraints: Complete, {}.");
    return out;
}

// ---------------------------------------------------------------------------
// Numeric range constraints from the "rostabel" records
// ---------------------------------------------------------------------------

// Row counts per bucket index of one bucket column, in the order in which the
// indexes were first met.
struct BucketTotals {
    std::unordered_map<int64_t, size_t> position;
    std::vector<std::pair<int64_t, Rows>> totals;  // (bucket index, rows)

    void add(int64_t index, const Rows &rows) {
        auto [it, fresh] = position.emplace(index, totals.size());
        if (fresh)
            totals.emplace_back(index, rows);
        else
            totals[it->second].second += rows;
    }
};

struct AllTotals {
    std::unordered_map<std::string, size_t> by_column;
    std::vector<BucketTotals> columns;
    std::vector<std::string> names;  // in order of first appearance

    BucketTotals &of(std::string_view column) {
        auto [it, fresh] = by_column.emplace(std::string(column), columns.size());
        if (fresh) {
            columns.emplace_back();
            names.emplace_back(column);
        }
        return columns[it->second];
    }
};

struct ParsedEntry {
    std::string_view column;
    int64_t index;
    int64_t rows;
};

// Reads the text the partition function writes, [{"<bucket column>":<index>,
// "counts":<rows>},...], without building Python objects. Returns false when
// the text is not of exactly that plain shape (escapes in a name, other
// members, other value types); the caller then reads it with the json module.
class SimpleReader {
public:
    explicit SimpleReader(std::string_view text) : s_(text) {}

    bool read(std::vector<ParsedEntry> &out) {
        skip_ws();
        if (!eat('[')) return false;
        skip_ws();
        if (eat(']')) return at_end();
        while (true) {
            ParsedEntry entry{};
            if (!read_object(entry)) return false;
            out.push_back(entry);
            skip_ws();
            if (eat(',')) {
                skip_ws();
                continue;
            }
            if (eat(']')) return at_end();
            return false;
        }
    }

private:
    bool read_object(ParsedEntry &entry) {
        if (!eat('{')) return false;
        std::string_view names[2];
        std::string_view values[2];
        for (int member = 0; member < 2; ++member) {
            skip_ws();
            if (!read_name(names[member])) return false;
            skip_ws();
            if (!eat(':')) return false;
            skip_ws();
            if (!read_number(values[member])) return false;
            skip_ws();
            if (member == 0 && !eat(',')) return false;
        }
        if (!eat('}')) return false;
        int counts_at = names[0] == "counts" ? 0 : (names[1] == "counts" ? 1 : -1);
        if (counts_at < 0 || names[1 - counts_at] == "counts") return false;
        entry.column = names[1 - counts_at];
        return parse_index(values[1 - counts_at], entry.index) &&
               parse_whole(values[counts_at], entry.rows);
    }

    bool read_name(std::string_view &name) {
        if (!eat('"')) return false;
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            if (s_[pos_] == '\\') return false;
            ++pos_;
        }
        if (pos_ >= s_.size()) return false;
        name = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }

    bool read_number(std::string_view &number) {
        size_t start = pos_;
        while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) ||
                                    s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '.' ||
                                    s_[pos_] == 'e' || s_[pos_] == 'E'))
            ++pos_;
        number = s_.substr(start, pos_ - start);
        return !number.empty();
    }

    static bool parse_whole(std::string_view text, int64_t &value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size();
    }

    // A bucket index written as a whole number or a floating-point number;
    // int() of it, as Python would take it.
    static bool parse_index(std::string_view text, int64_t &value) {
        if (text.find_first_of(".eE") == std::string_view::npos) return parse_whole(text, value);
        double d = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
        if (!std::isfinite(d) || std::fabs(d) >= 4.0e18) return false;
        value = static_cast<int64_t>(std::trunc(d));
        return true;
    }

    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool at_end() {
        skip_ws();
        return pos_ == s_.size();
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// The general reading of one record text: for every object, its first member
// that is not the first "counts" names the bucket column, int() of that
// member's value is the bucket index and "counts" the rows.
void read_with_json(const py::handle &text, AllTotals &all) {
    py::handle loads = zh::imports().json.loads();
    py::handle counts_key = key(kCounts);
    py::object objects;
    try {
        objects = loads(text);
    } catch (py::error_already_set &e) {
        // Text that is no JSON, or a count of more digits than Python reads
        // from text (its int_max_str_digits): said of the record, the
        // parser's own words kept as the cause.
        if (!e.matches(PyExc_ValueError)) throw;
        py::raise_from(e, PyExc_ValueError,
                       "a \"rostabel\" record is no JSON text that Python can read (a list of "
                       "objects of a bucket index and its \"counts\"; a count of more digits than "
                       "sys.get_int_max_str_digits() allows cannot be read from text)");
        zh::raise_pending();
    }
    if (!PyList_Check(objects.ptr()))
        zh::raise(PyExc_TypeError, std::string("a \"rostabel\" record must be a JSON list of "
                                               "objects, not ") +
                                       Py_TYPE(objects.ptr())->tp_name);
    for (const py::object &object : held_items(objects, "\"rostabel\" record")) {
        if (!PyDict_Check(object.ptr()))
            zh::raise(PyExc_TypeError, std::string("a \"rostabel\" record must hold JSON objects, "
                                                   "not ") +
                                           Py_TYPE(object.ptr())->tp_name);
        py::object counts = zh::borrow(PyDict_GetItemWithError(object.ptr(), counts_key.ptr()));
        if (!counts)
            zh::raise(PyExc_ValueError, "an object of a \"rostabel\" record has no \"counts\"");
        // The first member other than "counts" names the column.
        py::object column;
        for (const auto &[name, value] : held_pairs(object, "\"rostabel\" record"))
            if (!zh::rich_compare(name, counts_key, Py_EQ)) {
                column = name;
                break;
            }
        if (!column)
            zh::raise(PyExc_ValueError, "an object of a \"rostabel\" record names no bucket column");
        // int() of the index; one beyond 64 bits has no interval either way.
        py::object value = zh::borrow(PyDict_GetItemWithError(object.ptr(), column.ptr()));
        PyObject *whole_raw = PyNumber_Long(value.ptr());
        if (!whole_raw) {
            bool type_error = zh::pending_is(PyExc_TypeError);
            zh::clear_expected(PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError);
            zh::raise(type_error ? PyExc_TypeError : PyExc_ValueError,
                      "the bucket index of " + zh::str_of(column) +
                          " in a \"rostabel\" record must be a finite number, not " +
                          zh::message_repr(value));
        }
        py::object whole = zh::steal(whole_raw);
        int overflow = 0;
        long long index = zh::check_value(PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow));
        if (overflow) index = overflow > 0 ? INT64_MAX : INT64_MIN;
        Rows rows = whole_rows(counts, "\"rostabel\" counts");
        all.of(zh::str_of(column)).add(index, rows);
    }
}

// Adds the counts of one "rostabel" text to `all`.
void add_rostabel(const py::object &text, AllTotals &all, std::vector<ParsedEntry> &parsed) {
    // The JSON text (or its bytes), which the partition function writes; a
    // value already parsed, or any other, is no record.
    if (!PyUnicode_Check(text.ptr()) && !PyBytes_Check(text.ptr()) && !PyByteArray_Check(text.ptr()))
        zh::raise(PyExc_TypeError, std::string("a \"rostabel\" record must be the JSON text (a str) of a list "
                                               "of objects of a bucket index and its \"counts\", not ") +
                                       Py_TYPE(text.ptr())->tp_name);
    parsed.clear();
    bool simple = false;
    if (PyUnicode_Check(text.ptr())) {
        simple = SimpleReader(zh::utf8(text)).read(parsed);
    }
    if (simple) {
        for (const ParsedEntry &e : parsed) all.of(e.column).add(e.index, Rows(e.rows));
    } else {
        read_with_json(text, all);
    }
}

// A column name as a JSON string: quotes, backslashes and control characters
// escaped, everything else as it stands (UTF-8).
void append_json_string(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The digits of a bucket's rows, for the JSON text of a "rostabel" record. A
// count of more digits than the interpreter writes (a sum of sets, or a
// forged set) cannot be carried by that text: a ValueError naming it.
std::string rows_text(const Rows &rows, const std::string &bucket_column) {
    try {
        return rows.text();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    zh::raise(PyExc_ValueError,
              "the rows of a bucket of '" + bucket_column + "' add up to " + size_of(rows) +
                  ", more than this interpreter writes as text (sys.get_int_max_str_digits()), and a "
                  "\"rostabel\" record carries its counts as JSON text; no real row count is that large");
}

// One "rostabel" record per bucket column that reads as all the texts read
// into `all`: per bucket index the summed rows, indexes in order of first
// appearance.
void write_rostabels(const AllTotals &all, py::list &out) {
    char number[48];
    for (size_t c = 0; c < all.columns.size(); ++c) {
        std::string name;
        append_json_string(name, all.names[c]);
        std::string text = "[";
        bool first = true;
        for (const auto &[index, rows] : all.columns[c].totals) {
            if (!first) text += ',';
            first = false;
            text += '{';
            text += name;
            bool exact = index > -(int64_t(1) << 53) && index < (int64_t(1) << 53);
            std::snprintf(number, sizeof number, exact ? ":%lld.0" : ":%lld", static_cast<long long>(index));
            text += number;
            text += ",\"counts\":";
            text += rows_text(rows, all.names[c]);
            text += '}';
        }
        text += ']';
        py::dict record;
        put(record.ptr(), kRostabel, py::str(text));
        out.append(record);
    }
}

// The numeric range constraints of the bucket counts in `all`.
py::list rostabels_of(const AllTotals &all, const py::object &buckets) {
    py::handle constraint_cls = zh::imports().batch_rostabel.NumericRangeConstraint();
    log_info_now("Processing results for numeric range constraints: Start, {}.");

    // Bucket indexes become the lower bounds of their intervals. An index
    // without an interval (the extra bucket in which the bucketing keeps
    // not-a-number values) holds no value and is not counted.
    std::vector<std::pair<py::object, py::dict>> per_column;
    for (const auto &[column, intervals] : held_pairs(buckets, "buckets")) {
        py::str bucket_column = py::str("{}_buckets").format(zh::data_str(column, "buckets: the column"));
        auto found = all.by_column.find(zh::str_of(bucket_column));
        if (found == all.by_column.end()) {
            zh::raise_text(PyExc_KeyError, bucket_column);
        }
        Py_ssize_t n_intervals = py::len(intervals);
        py::dict ranges;
        for (const auto &[index, rows] : all.columns[found->second].totals) {
            if (index < 0 || index >= n_intervals) continue;
            py::object interval = intervals[py::int_(index)];
            ranges[interval[py::int_(0)]] = rows.object();
        }
        per_column.emplace_back(column, ranges);
    }

    py::list out;
    for (auto &[column, ranges] : per_column) {
        if (zh::info_enabled())
            zh::log_info_text(py::str("Processing constraint for column: {}").format(column));
        add_learned(out, single_column_constraint(constraint_cls, column), "ranges", ranges);
    }
    log_info_now("Processing results for numeric range constraints: Complete, {}.");
    return out;
}

py::list get_rostabels(py::object /*self*/, py::object result, py::object buckets) {
    AllTotals all;
    std::vector<ParsedEntry> parsed;
    for (const py::object &record : held_records(result))
        if (py::object text = filled_under(record, kRostabel)) add_rostabel(text, all, parsed);
    return rostabels_of(all, buckets);
}

// The partial records of many chunks (or partitions) added up into few
// records that every reader reads as it reads them all: one per bucket
// column, one per categorical-numeric pair and one per categorical pair,
// whatever the number of rows behind them.
py::list combine_records(py::object records) {
    std::vector<py::object> all = held_records(records, "records");
    AllTotals totals;
    std::vector<ParsedEntry> parsed;
    for (const py::object &record : all)
        if (py::object text = filled_under(record, kRostabel)) add_rostabel(text, totals, parsed);
    py::list out;
    write_rostabels(totals, out);
    combine_pair_records(all, out);
    return out;
}

// ---------------------------------------------------------------------------
// Partial sets added up natively: the records of many chunks, partitions or
// binary sets, written as records once at the end
// ---------------------------------------------------------------------------

namespace {

constexpr char kSetMagic[4] = {'Z', 'H', 'P', 'S'};
constexpr uint8_t kSetVersion = 2;

struct SetTotals {
    AllTotals rostabels;
    std::vector<ParsedEntry> parsed;
    PairSets pairs;

    // As `combine_records` reads them: every record's "rostabel" text first,
    // then the pair records.
    void add_records(const py::object &records) {
        std::vector<py::object> all = held_records(records, "records");
        for (const py::object &record : all)
            if (py::object text = filled_under(record, kRostabel)) add_rostabel(text, rostabels, parsed);
        for (const py::object &record : all) pairs.add(record);
    }
    py::list write() const {
        py::list out;
        write_rostabels(rostabels, out);
        pairs.write(out);
        return out;
    }
    py::bytes encode() const {
        SetWriter w;
        for (char c : kSetMagic) w.byte(static_cast<uint8_t>(c));
        w.byte(kSetVersion);
        w.count(rostabels.columns.size());
        for (size_t c = 0; c < rostabels.columns.size(); ++c) {
            w.text(rostabels.names[c]);
            w.count(rostabels.columns[c].totals.size());
            for (const auto &[index, rows] : rostabels.columns[c].totals) {
                w.whole(index);
                w.rows(rows);
            }
        }
        pairs.encode(w);
        return py::bytes(w.data().data(), w.data().size());
    }
    // Adds one binary set; `what` names it in errors.
    void decode(std::string_view data, const std::string &what) {
        SetReader r(data, what);
        for (char c : kSetMagic)
            if (r.byte("the set's mark") != static_cast<uint8_t>(c)) r.fail("it does not start with \"ZHPS\"");
        uint8_t version = r.byte("the set's version");
        if (version != kSetVersion)
            r.fail("version " + std::to_string(version) + ", this reader takes version " + std::to_string(kSetVersion));
        size_t columns = r.items("bucket columns", 2);
        for (size_t c = 0; c < columns; ++c) {
            std::string name(r.utf8("a bucket column's name"));
            size_t n = r.items("bucket counts", 3);
            // Created even without counts, as reading its record would.
            BucketTotals &totals = rostabels.of(name);
            for (size_t k = 0; k < n; ++k) {
                int64_t index = r.whole("a bucket index");
                totals.add(index, r.rows("a bucket's rows"));
            }
        }
        pairs.decode(r);
        if (!r.done()) r.fail("bytes after the end of the set");
    }
};

// The bytes of a payload, or nothing when it is not bytes.
bool bytes_of(const py::handle &payload, std::string_view &out) {
    if (!PyBytes_Check(payload.ptr())) return false;
    out = std::string_view(PyBytes_AS_STRING(payload.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(payload.ptr())));
    return true;
}

bool is_binary_set(std::string_view data) {
    return data.size() >= sizeof kSetMagic && std::memcmp(data.data(), kSetMagic, sizeof kSetMagic) == 0;
}

}  // namespace

// encode_set(records): the binary form of the records added up.
py::bytes encode_set(py::object records) {
    SetTotals totals;
    totals.add_records(records);
    return totals.encode();
}

namespace {

// Adds the binary sets `payloads` to `totals`, in their order.
void add_sets(SetTotals &totals, const py::object &payloads) {
    size_t i = 0;
    for (const py::object &payload : held_items(payloads, "payloads")) {
        std::string what = "payloads: item " + std::to_string(i++);
        std::string_view data;
        if (bytes_of(payload, data)) {
            // The bytes object is held by `payload` for as long as it is read.
            totals.decode(data, what);
        } else if (PyByteArray_Check(payload.ptr())) {
            // (how Spark hands over a binary column) copied first: reading
            // can run Python code, which could resize it.
            std::string copy(PyByteArray_AS_STRING(payload.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(payload.ptr())));
            totals.decode(copy, what);
        } else {
            zh::raise(PyExc_TypeError, what + " must be bytes (a binary partial set), not " + Py_TYPE(payload.ptr())->tp_name);
        }
    }
}

}  // namespace

// decode_sets(payloads): the binary sets added up, in their order, as the
// records that `combine_records` makes of all their records.
py::list decode_sets(py::object payloads) {
    SetTotals totals;
    add_sets(totals, payloads);
    return totals.write();
}

// get_constraints_from_sets(payloads, buckets, categorical_columns,
// two_columns): the binary sets added up, and the constraints of every kind
// built from the totals, as the getters build them from the records that
// `decode_sets` makes of the same sets: (categorical distributions, numeric
// ranges, categorical-numeric ranges, categorical-categorical
// distributions), the last two empty without two-column learning.
py::tuple get_constraints_from_sets(py::object self, py::object payloads, py::object buckets,
                                    py::object categorical_columns, py::object two_columns) {
    bool two = zh::flag_truth(two_columns, "two_columns");
    SetTotals totals;
    add_sets(totals, payloads);
    py::list sallowmere = get_sallowmere(self, categorical_columns);
    py::list rostabels = rostabels_of(totals.rostabels, buckets);
    py::list lorvanes = two ? totals.pairs.lorvanes() : py::list();
    py::list mirrowens = two ? totals.pairs.mirrowens() : py::list();
    return py::make_tuple(sallowmere, rostabels, lorvanes, mirrowens);
}

// ---------------------------------------------------------------------------
// The one pass on Spark: partial sets made and combined on the executors
// ---------------------------------------------------------------------------

py::object pickled(const py::object &value) {
    py::handle dumps = zh::imports().pickle.dumps();
    py::handle protocol = zh::imports().pickle.HIGHEST_PROTOCOL();
    return dumps(value, protocol);
}

py::object unpickled(const py::handle &payload) {
    py::handle loads = zh::imports().pickle.loads();
    return loads(payload);
}

}  // namespace

// A record batch of (part, <payload_name>) rows: a binary payload per part.
py::object parts_batch(const std::vector<int64_t> &parts, const py::list &payloads, const char *payload_name) {
    py::handle pa = zh::imports().pyarrow();
    py::list part_list;
    for (int64_t p : parts) part_list.append(py::int_(p));
    py::list arrays;
    arrays.append(pa.attr("array")(part_list, py::arg("type") = pa.attr("int64")()));
    arrays.append(pa.attr("array")(payloads, py::arg("type") = pa.attr("binary")()));
    py::list names;
    names.append("part");
    names.append(payload_name);
    return pa.attr("RecordBatch").attr("from_arrays")(arrays, py::arg("names") = names);
}

int64_t task_partition() {
    py::object context = zh::imports().pyspark().attr("TaskContext").attr("get")();
    if (context.is_none()) return 0;
    py::object id = context.attr("partitionId")();
    int overflow = 0;
    int64_t part = 0;
    if (PyLong_Check(id.ptr())) part = zh::check_value(PyLong_AsLongLongAndOverflow(id.ptr(), &overflow));
    if (overflow || !PyLong_Check(id.ptr()))
        zh::raise(PyExc_TypeError, "the task's partitionId() must be an integer of 64 bits, not " +
                                       zh::message_repr(id));
    return part;
}

namespace {

// A record batch of (part, records) rows: the partial set of each part.
py::object sets_batch(const std::vector<int64_t> &parts, const py::list &payloads) {
    return parts_batch(parts, payloads, "records");
}

// PartialSets(learner)(batches): the function of Spark's Arrow partition map
// over the learner's columns. It runs the partition function on the
// partition's rows and hands back one row: the partition's index and its
// records combined into one partial set.
py::object sets_learner(const py::object &learner) {
    py::handle learner_cls = zh::imports().batch_brenhold.UnifiedConstraintLearner();
    if (!zh::is_instance(learner, learner_cls))
        zh::raise(PyExc_TypeError, std::string("'learner' must be a UnifiedConstraintLearner, not ") +
                                       Py_TYPE(learner.ptr())->tp_name);
    return learner;
}

void sets_init(py::object self, py::object learner) { self.attr("learner") = sets_learner(learner); }

py::list sets_call(py::object self, py::object batches) {
    py::object learner = sets_learner(self.attr("learner"));
    int64_t part = task_partition();
    // The partition's set in its binary form: added up natively and written
    // without a Python record per range.
    SetTotals totals;
    totals.add_records(summed_partial_records(learner, batches, totals.pairs));
    py::list payloads;
    payloads.append(totals.encode());
    py::list out;
    out.append(sets_batch({part}, payloads));
    return out;
}

// PartialSetMerger(scale)(batches): one level of the tree that combines the
// partial sets: rows (part, records) sorted by part come in, and the sets of
// the parts part // scale = g go out combined, as the row (g, records). A
// set comes as a pickled list of records or in the binary form; a group goes
// out pickled when all its sets came pickled, in the binary form otherwise.
//
// The scale is checked wherever it can change (the constructor, the
// attribute, a restored state) and again where it is used, so that no value
// set around those checks (the instance dict written directly) is divided by.
int64_t merger_scale(const py::handle &value) {
    if (PyBool_Check(value.ptr()))
        zh::raise(PyExc_TypeError, "'scale' must be a whole number (int), not bool");
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        zh::clear_expected(PyExc_TypeError);
        zh::raise(PyExc_TypeError, std::string("'scale' must be a whole number (int), not ") +
                                       Py_TYPE(value.ptr())->tp_name);
    }
    py::object whole = zh::steal(index);
    int overflow = 0;
    long long v = zh::check_value(PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow));
    if (overflow > 0)
        zh::raise(PyExc_ValueError, "'scale' must be at most 2**63 - 1, not " + zh::message_repr(whole));
    if (overflow < 0 || v < 1)
        zh::raise(PyExc_ValueError, "'scale' must be at least 1, not " + zh::message_repr(whole));
    return v;
}

py::dict instance_dict(const py::handle &self) {
    py::object dict = zh::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    return py::reinterpret_borrow<py::dict>(dict);
}

py::object scale_key() { return py::reinterpret_borrow<py::object>(key(kScale)); }

void merger_init(py::object self, py::object scale) {
    int64_t v = merger_scale(scale);
    zh::check(PyDict_SetItem(instance_dict(self).ptr(), scale_key().ptr(), py::int_(v).ptr()));
}

py::object merger_get_scale(py::object self) {
    py::object v = zh::borrow(PyDict_GetItemWithError(instance_dict(self).ptr(), scale_key().ptr()));
    if (!v) zh::raise(PyExc_AttributeError, "'PartialSetMerger' object has no attribute 'scale'");
    return v;
}

void merger_set_scale(py::object self, py::object scale) {
    int64_t v = merger_scale(scale);
    zh::check(PyDict_SetItem(instance_dict(self).ptr(), scale_key().ptr(), py::int_(v).ptr()));
}

// A pickled merger (how Spark ships it) comes back through here: its state is
// the instance dict, whose scale is checked like any other.
void merger_setstate(py::object self, py::object state) {
    if (!PyDict_Check(state.ptr()))
        zh::raise(PyExc_TypeError, std::string("the state of a PartialSetMerger must be a dict, not ") +
                                       Py_TYPE(state.ptr())->tp_name);
    py::object scale = zh::borrow(PyDict_GetItemWithError(state.ptr(), scale_key().ptr()));
    if (!scale) zh::raise(PyExc_ValueError, "the state of a PartialSetMerger holds no scale");
    int64_t v = merger_scale(scale);
    py::dict own = instance_dict(self);
    zh::check(PyDict_Update(own.ptr(), state.ptr()));
    zh::check(PyDict_SetItem(own.ptr(), scale_key().ptr(), py::int_(v).ptr()));
}

// Python's part // scale for a scale of at least 1.
int64_t floor_div(int64_t part, int64_t scale) {
    int64_t q = part / scale;
    if (part % scale != 0 && part < 0) --q;
    return q;
}

// The part of one row: a whole number of 64 bits.
int64_t part_of(const py::handle &value) { return zh::int64_of(value, "part"); }

// The records of one row: a pickled list of partial-statistics records.
py::object records_of(const py::handle &payload, int64_t part) {
    py::handle unpickling_error = zh::imports().pickle.UnpicklingError();
    if (!PyBytes_Check(payload.ptr()))
        zh::raise(PyExc_TypeError, std::string("'records' must be bytes (a pickled partial set), not ") +
                                       Py_TYPE(payload.ptr())->tp_name);
    py::object records;
    try {
        records = unpickled(payload);
    } catch (py::error_already_set &e) {
        if (!e.matches(unpickling_error) && !e.matches(PyExc_EOFError) && !e.matches(PyExc_ValueError))
            throw;
        py::raise_from(e, PyExc_ValueError,
                       ("'records' of part " + std::to_string(part) + " are no pickled partial set")
                           .c_str());
        zh::raise_pending();
    }
    if (!PyList_Check(records.ptr()))
        zh::raise(PyExc_TypeError, "'records' of part " + std::to_string(part) +
                                       " must unpickle to a list of partial-statistics records, not " +
                                       Py_TYPE(records.ptr())->tp_name);
    return records;
}

py::list merger_call(py::object self, py::object batches) {
    py::handle record_batch = zh::imports().pyarrow.RecordBatch();
    int64_t scale = merger_scale(merger_get_scale(self));
    std::vector<int64_t> groups;
    std::vector<py::list> records;
    std::vector<std::unique_ptr<SetTotals>> binary;  // per group: its binary sets added up, or null
    for (const py::object &batch : held_items(batches, "batches")) {
        if (!zh::is_instance(batch, record_batch))
            zh::raise(PyExc_TypeError, std::string("batches must hold pyarrow.RecordBatch objects, not ") +
                                           Py_TYPE(batch.ptr())->tp_name);
        // Checked by pyarrow in full before any value of it is read.
        batch.attr("validate")(py::arg("full") = true);
        int64_t columns = zh::check(PyLong_AsLongLong(py::object(batch.attr("num_columns")).ptr()));
        if (columns != 2)
            zh::raise(PyExc_ValueError, "a batch of partial sets must have the two columns part and "
                                        "records, not " + std::to_string(columns) + " columns");
        py::list parts = batch.attr("column")(0).attr("to_pylist")();
        py::list payloads = batch.attr("column")(1).attr("to_pylist")();
        if (py::len(parts) != py::len(payloads))
            zh::raise(PyExc_ValueError, "a record batch whose columns differ in length");
        for (size_t i = 0; i < py::len(parts); ++i) {
            int64_t part = part_of(parts[i]);
            int64_t group = floor_div(part, scale);
            if (groups.empty() || groups.back() != group) {
                if (!groups.empty() && group < groups.back())
                    zh::raise(PyExc_ValueError, "partial sets must come in order of their part");
                groups.push_back(group);
                records.emplace_back();
                binary.emplace_back();
            }
            py::object payload = payloads[i];
            std::string_view data;
            if (bytes_of(payload, data) && is_binary_set(data)) {
                // The sets of a group add up in part order, whichever form
                // they came in: the pickled ones met so far go first.
                if (!binary.back()) {
                    binary.back() = std::make_unique<SetTotals>();
                    binary.back()->add_records(records.back());
                    records.back() = py::list();
                }
                binary.back()->decode(data, "'records' of part " + std::to_string(part));
                continue;
            }
            py::object held = records_of(payload, part);
            if (binary.back()) {
                binary.back()->add_records(held);
                continue;
            }
            for (const py::object &record : held_items(held, "records")) records.back().append(record);
        }
    }
    py::list out;
    if (groups.empty()) return out;
    py::list payloads;
    for (size_t g = 0; g < groups.size(); ++g)
        payloads.append(binary[g] ? py::object(binary[g]->encode()) : pickled(combine_records(records[g])));
    out.append(sets_batch(groups, payloads));
    return out;
}

}  // namespace
}  // namespace brenhold

PYBIND11_MODULE(brenhold, m) {
    m.doc() = docs::kModule;
    using namespace brenhold;
    // What the learner builds and reads is loaded with the module; Spark and
    // the row chunking are not, so executors import it without them.
    zh::bind_own_module(m);
    zh::imports().datetime();
    zh::imports().json();
    zh::imports().logging();
    zh::imports().pandas();
    zh::imports().batch_mirrowen.CatCatDistributionConstraint();
    zh::imports().batch_sallowmere.CategoricalDistributionConstraint();
    zh::imports().batch_lorvane.CategoricalNumericRangeConstraint();
    zh::imports().batch_quennick.Range();
    zh::imports().batch_rostabel.NumericRangeConstraint();
    zh::imports().batch_constraint_utils.get_constraint_id();
    zh::imports().batch_constraint_utils.get_processed_key();
    zh::make_logger(m);
    intern_keys();
    m.attr(kTableCellsHook) = py::int_(kTableCells);  // for the tests only

    zh::ClassBuilder c(m, kClass, py::tuple(), docs::kLearner);
    c.def("__init__", &init, py::arg("self"), py::arg("columns"), py::arg("bucket_columns"),
          py::arg("buckets"), py::arg("categorical_columns"), py::arg("categorical_categories"),
          py::arg("numerical_range_columns"), py::arg("catcat_distribution_columns"));
    c.def("__call__", &partition, py::arg("self"), py::arg("data"));
    c.def("get_sallowmere", &get_sallowmere, py::arg("self"), py::arg("categorical_columns"),
          docs::kGetSallowmere);
    c.def("get_rostabels", &get_rostabels, py::arg("self"), py::arg("result"), py::arg("buckets"),
          docs::kGetRostabels);
    c.def("get_lorvanes", &get_lorvanes, py::arg("self"), py::arg("result"), docs::kGetLorvanes);
    c.def("get_mirrowens", &get_mirrowens, py::arg("self"), py::arg("result"), docs::kGetMirrowens);
    c.def("get_constraints_from_sets", &get_constraints_from_sets, py::arg("self"), py::arg("payloads"),
          py::arg("buckets"), py::arg("categorical_columns"), py::arg("two_columns"), docs::kGetFromSets);
    c.def_static("combine_records", &combine_records, py::arg("records"), docs::kCombineRecords);
    c.def("partial_set", &partial_set, py::arg("self"), py::arg("batches"), docs::kPartialSet);
    c.finish();

    zh::def_function(m, "encode_set", &encode_set, py::arg("records"), docs::kEncodeSet);
    zh::def_function(m, "decode_sets", &decode_sets, py::arg("payloads"), docs::kDecodeSets);

    // Spark inspects the signature of an Arrow partition map's function: an
    // instance's reads (batches) from its __call__, and the class's own from
    // __init__.
    zh::ClassBuilder sets(m, "PartialSets", py::tuple(), docs::kPartialSets);
    sets.def("__init__", &sets_init, py::arg("self"), py::arg("learner"));
    sets.def("__call__", &sets_call, py::arg("self"), py::arg("batches"));
    sets.finish();

    zh::ClassBuilder merger(m, "PartialSetMerger", py::tuple(), docs::kMerger);
    merger.def("__init__", &merger_init, py::arg("self"), py::arg("scale"));
    merger.def("__call__", &merger_call, py::arg("self"), py::arg("batches"));
    merger.def("__setstate__", &merger_setstate, py::arg("self"), py::arg("state"));
    merger.def_property("scale", &merger_get_scale, &merger_set_scale);
    merger.finish();

    register_sketches(m);
}
