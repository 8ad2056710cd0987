// CategoricalNumericDistributionConstraint: the online two-column constraint
// that holds, for every frequent value of a categorical source column, the
// distribution best fitting the numeric target column's values on its rows.
// A payload row violates it when its target value is an outlier of the
// distribution stored for its source value. Violations carry the message
// code "VYKDD9004E".
#include "pellardine_docs.hpp"

#include "checks/payload_warnings.hpp"
#include "checks/bounds_test.hpp"
#include "checks/constraint_kinds.hpp"
#include "checks/violation_flags.hpp"
#include "python/class_builder.hpp"
#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace py = pybind11;

namespace {

// A source value is learned when it holds at least this share of the rows.
constexpr double kFrequentShare = 0.02;

void init(py::object self) {
    zh::init_online_constraint(self, "CAT_NUM_DISTRIBUTION_CONSTRAINT", "TWO_COLUMN");
    self.attr("source_column") = py::none();
    self.attr("target_column") = py::none();
}

// ---------------------------------------------------------------------------
// Learning
// ---------------------------------------------------------------------------

// A ZerinHalvoWarning for source values that are bytes but no UTF-8: each
// is keyed by its text with the stray bytes escaped (keyed_bytes), which
// JSON writes and the same bytes meet, but which is likely not the text
// meant.
void warn_stray_bytes(const py::object &source, const py::object &first) {
    const std::string name = zh::message_repr(source);
    zh::warn("column {} holds bytes that are no UTF-8 ({} first): each is learned as its UTF-8 "
             "text with the stray bytes escaped as Python's surrogateescape writes them ({}), a "
             "key that JSON writes and reads back and that the same bytes meet; to key them by "
             "the texts they stand for, decode them by their own encoding in training data and "
             "payloads alike (latin-1 here): df[{}] = df[{}].map(lambda v: v.decode(\"latin-1\") "
             "if isinstance(v, bytes) else v)",
             py::str(name), py::str(zh::message_repr(first)),
             py::str(zh::message_repr(zh::keyed_bytes(first))), py::str(name), py::str(name));
}

void learn_constraints(py::object self, py::object source_column, py::object target_column,
                       py::object training_data) {
    py::handle remove_outliers = zh::imports().online_util.remove_outliers();
    py::handle get_best_distribution = zh::imports().online_util.get_best_distribution();
    py::handle percentile = zh::imports().numpy.percentile();
    zh::require_pandas_training(training_data);
    py::object source = source_column.attr("name");
    py::object target = target_column.attr("name");
    py::object content = zh::set_two_columns(self, source, target);

    // Every training row counts toward the threshold, also rows that miss a value.
    double threshold = kFrequentShare * static_cast<double>(py::len(training_data));
    // Floats of another width than float64 (numpy's float32 scalars held as
    // objects too) are counted and keyed as the numbers they write
    // (values/dtypes.hpp), whatever the column's counts were taken from.
    py::object source_values = training_data[source];
    py::object counts = source_column.attr("value_counts");
    py::object written = zh::written_form(source_values);
    if (!written.is(source_values)) {
        source_values = written;
        counts = source_values.attr("value_counts")();
    }
    py::object frequent = counts[counts.attr("__ge__")(threshold)];

    py::dict distributions;
    py::list quartiles;
    quartiles.append(25);
    quartiles.append(50);
    quartiles.append(75);
    py::object keyed_sources;  // the source as keys read it, once a list is met
    py::object stray;          // the first learned bytes that are no UTF-8
    for (py::handle value : frequent.attr("index")) {
        if (!stray && PyBytes_Check(value.ptr()) && !zh::utf8_bytes(value))
            stray = py::reinterpret_borrow<py::object>(value);
        // A list, dict or set (which pandas counts, but no key can be) is
        // learned as the key of its text, which its rows meet when checked
        // (values/dtypes.hpp as_keyed_values): never as its items.
        py::object key = py::reinterpret_borrow<py::object>(value);
        py::object rows;
        if (PyList_Check(value.ptr()) || PyDict_Check(value.ptr()) || PyAnySet_CheckExact(value.ptr())) {
            if (!keyed_sources) keyed_sources = zh::as_keyed_values(source_values);
            key = zh::data_str(value, "source value");
            rows = keyed_sources.attr("__eq__")(key);
        } else {
            rows = source_values.attr("__eq__")(value);
        }
        py::object values =
            zh::training_numbers(target, training_data[target][rows].attr("dropna")());
        if (py::len(values) == 0) continue;
        py::object q = percentile(values, quartiles).attr("tolist")();
        py::object fitted = get_best_distribution(remove_outliers(values, q));
        if (!zh::truthy(fitted)) continue;
        // The value as a key JSON writes, meeting the same payload values
        // after a round trip through JSON text: numbers as the host's
        // numbers (a nullable column labels its counts with numpy scalars),
        // dates and times as their text.
        distributions[zh::stored_key(key)] = fitted;
        self.attr("constraint_learned") = true;
    }
    content[py::str("distribution")] = distributions;
    if (stray) warn_stray_bytes(source, stray);
}

// ---------------------------------------------------------------------------
// Matching stored keys with payload source values
// ---------------------------------------------------------------------------
//
// A stored key is the source value as learning stores it (values/values.hpp
// stored_key), or its text once the constraint has passed through JSON text
// ("1", "1.0", "true", "red"). A key matches the payload rows whose source
// value equals it in value: a text key is also read as the value it spells
// (a number, else a date), so "1.0" matches 1 and "2024-01-02" matches that
// date, while a text column matches only the identical text. Numbers of
// every kind meet when they are the same number (values/values.hpp
// WrittenNumber: "0.1" meets 0.1, float32's 0.1 and Decimal("0.10")).
// Booleans are kept apart from numbers, as in every keyed check
// (keyed_boolean, values/dtypes.hpp): True meets True, "True" and "true"
// (JSON's writing of the key True) and never 1 or "1"; 1 never meets True or
// "True". A column of dates is read as its dates (a midnight value as its
// datetime.date), so datetime64 values, date objects and date keys meet
// alike, and a date or time key also meets its text ("2024-01-02 00:00:00").
// A key that names no payload value matches nothing; matching never fails
// the check.

// The number a text key spells (as the host's int() or float() reads it),
// or nothing.
std::optional<py::object> spelled_value(const py::handle &text) {
    py::handle builtin_int = zh::imports().builtins.int_();
    py::handle builtin_float = zh::imports().builtins.float_();
    for (py::handle conv : {builtin_int, builtin_float}) {
        PyObject *out = PyObject_CallOneArg(conv.ptr(), text.ptr());
        if (out) return py::reinterpret_steal<py::object>(out);
        // A text that spells no number of this kind.
        zh::clear_expected(PyExc_ValueError);
    }
    return std::nullopt;
}

// A failed conversion of a key to a column's number type: the key equals no
// element. Only an overflow is expected; any other error is raised.
void clear_overflow() {
    zh::clear_expected(PyExc_OverflowError);
}

// Python's equality of two objects, for grouping and matching; a comparison
// that has no single truth value (TypeError, ValueError: e.g. arrays held as
// elements) counts as unequal, and is reported through `failed`.
bool equal_objects(const py::handle &a, const py::handle &b, bool *failed = nullptr) {
    int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (eq < 0) {
        zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
        if (failed) *failed = true;
        return false;
    }
    return eq == 1;
}

// The number a key stands for: a text key the number it spells (exactly,
// else as the host's int() or float() reads it: " 1 " is 1), any other key
// the number it is; nothing for booleans and what is no number.
std::optional<zh::WrittenNumber> key_number(const py::handle &key,
                                            const std::optional<py::object> &spelled) {
    if (PyUnicode_Check(key.ptr())) {
        if (std::optional<zh::WrittenNumber> exact = zh::spelled_number(zh::text_of(key.ptr())))
            return exact;
        if (spelled) return zh::written_number(*spelled);
        return std::nullopt;
    }
    if (!zh::written_by_value(key.ptr())) return std::nullopt;
    return zh::written_number(key);
}

// Rows filed under group ids as a scan meets them, then laid out group by
// group (one counting sort), each group's rows in row order.
class GroupedRows {
public:
    void start(py::ssize_t rows) { code_.assign(static_cast<size_t>(rows), -1); }
    py::ssize_t size() const { return static_cast<py::ssize_t>(code_.size()); }
    int32_t next_id() const { return groups_; }
    void add(py::ssize_t row, int32_t id) {
        if (id == groups_) [[unlikely]]
            new_group();
        code_[static_cast<size_t>(row)] = id;
    }
    void finish() {
        std::vector<size_t> at(static_cast<size_t>(groups_) + 1, 0);
        for (int32_t id : code_)
            if (id >= 0) ++at[static_cast<size_t>(id) + 1];
        for (size_t g = 1; g < at.size(); ++g) at[g] += at[g - 1];
        starts_ = at;
        flat_.resize(at.back());
        for (size_t i = 0; i < code_.size(); ++i)
            if (code_[i] >= 0) flat_[at[static_cast<size_t>(code_[i])]++] = static_cast<py::ssize_t>(i);
    }
    // The group id of every row (-1: none), and the number of groups.
    const int32_t *codes() const { return code_.data(); }
    int32_t groups() const { return groups_; }
    // The number of rows of each group.
    std::vector<size_t> sizes() const {
        std::vector<size_t> out(static_cast<size_t>(groups_));
        for (size_t g = 0; g < out.size(); ++g) out[g] = starts_[g + 1] - starts_[g];
        return out;
    }
    // Whether group `id` holds a row that `left_out(row)` does not leave out.
    template <typename LeftOut>
    bool holds_kept(int32_t id, const LeftOut &left_out) const {
        if (left_out.none()) return starts_[id + 1] > starts_[id];
        for (size_t k = starts_[id]; k < starts_[id + 1]; ++k)
            if (!left_out(flat_[k])) return true;
        return false;
    }
    // The rows of group `id` (none for -1).
    std::vector<py::ssize_t> of(int32_t id) const {
        if (id < 0 || static_cast<size_t>(id) + 1 >= starts_.size()) return {};
        return std::vector<py::ssize_t>(flat_.begin() + static_cast<std::ptrdiff_t>(starts_[id]),
                                        flat_.begin() + static_cast<std::ptrdiff_t>(starts_[id + 1]));
    }

private:
    [[gnu::noinline]] void new_group() {
        if (groups_ == std::numeric_limits<int32_t>::max())
            zh::raise(PyExc_ValueError, "the source column holds too many distinct values");
        ++groups_;
    }
    int32_t groups_ = 0;
    std::vector<int32_t> code_;
    std::vector<size_t> starts_;
    std::vector<py::ssize_t> flat_;
};

// Two lists of rows in ascending order, as one (each row once).
void merge_into(std::vector<py::ssize_t> &into, const std::vector<py::ssize_t> &more) {
    if (more.empty()) return;
    std::vector<py::ssize_t> merged;
    merged.reserve(into.size() + more.size());
    std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(merged));
    into.swap(merged);
}

// What a stored key matches: whole groups of the source's rows, and single
// rows (elements no group holds, or rows of a column compared by pandas).
struct KeyMatch {
    std::vector<int32_t> groups;    // distinct group ids
    std::vector<py::ssize_t> rows;  // ascending, distinct; in no group
    void add(int32_t id) {
        if (id >= 0 && std::find(groups.begin(), groups.end(), id) == groups.end())
            groups.push_back(id);
    }
    void add(const KeyMatch &more) {
        for (int32_t id : more.groups) add(id);
        merge_into(rows, more.rows);
    }
};

// The payload's source values grouped by value, each group holding its row
// positions in row order.
class SourceGroups {
public:
    // `missing`, when given, marks every row the check leaves out (the
    // source's nulls among them; empty: no row), so that the column's nulls
    // are not looked for again. `zones`: how its times with a zone are read
    // (as instants where a key names one).
    SourceGroups(const py::handle &series, const std::vector<uint8_t> *missing = nullptr,
                 zh::Zones zones = zh::Zones::WallTime)
        : series_(py::reinterpret_borrow<py::object>(series)), known_missing_(missing) {
        py::handle np_dtype = zh::imports().numpy.dtype();
        py::handle series_type = zh::imports().pandas.Series();
        // A mapping of columns may hold lists: read as a Series. Dates are
        // read as keys match them (a midnight value as its date).
        if (!py::isinstance(series_, series_type)) series_ = series_type(series_);
        series_ = zh::as_keyed_values(series_, zones);
        // pandas' string dtype held by Python: its str and NA objects, grouped
        // as an object column of the same texts is.
        if (py::object texts = zh::python_text_objects(series_))
            series_ = series_type(texts, py::arg("copy") = false);
        // Floats of another width than float64 as the numbers they write.
        narrow_width_ = zh::narrow_float_width(series_);
        if (zh::floats_written_anew(series_)) series_ = zh::written_form(series_);
        // Other numbers of pandas' own dtypes (nullable, pyarrow-backed) or
        // held as a category are read as the int64 or float64 column of the
        // same values (NaN where one is missing), as the numpy column of them is.
        // (A numpy column is read as it stands: its dtype is not looked into.)
        if (!py::isinstance(series_.attr("dtype"), np_dtype)) {
            const zh::ColumnDtype read = zh::column_dtype(series_);
            if (read.cast_numbers() &&
                (read.holder == zh::Holder::Extension || read.holder == zh::Holder::Category))
                series_ = zh::as_numbers(series_, true);
        }
        py::object dtype = series_.attr("dtype");
        bool numpy_dtype = py::isinstance(dtype, np_dtype);
        char kind = numpy_dtype ? py::reinterpret_borrow<py::dtype>(dtype).kind() : '?';
        if (numpy_dtype && (kind == 'O')) {
            build_objects();
        } else if (numpy_dtype && (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f')) {
            values_.emplace(series_);
            build_numbers();
        } else {
            generic_ = true;  // dates, categoricals and other column types
            booleans_ = zh::column_dtype(series_).held == zh::Held::Bool;
        }
    }

    // A column of pyarrow texts (values/arrow_texts.hpp) grouped by its rows'
    // codes: the groups of the object column of the same texts, each text
    // hashed once; the rows that miss a value are left out.
    explicit SourceGroups(const zh::ArrowTexts &texts) : known_missing_(nullptr), objects_(true) {
        const py::ssize_t n = texts.size();
        py::array values = zh::as_array(texts.values);
        const py::ssize_t k = values.shape(0);
        std::vector<int32_t> group_of(static_cast<size_t>(k), -1);
        const int32_t *code = texts.code_data();
        rows_.start(n);
        for (py::ssize_t i = 0; i < n; ++i) {
            const int32_t c = code[i];
            if (c == texts.missing_code) continue;
            if (c < 0 || c >= k) zh::raise(PyExc_ValueError, "a text's code lies outside the column's texts");
            int32_t &group = group_of[static_cast<size_t>(c)];
            if (group < 0) {
                group = rows_.next_id();
                // Distinct texts: no two are equal.
                py::object text = py::reinterpret_borrow<py::object>(*reinterpret_cast<PyObject *const *>(
                    static_cast<const char *>(values.data()) + c * values.strides(0)));
                const Py_hash_t h = zh::check_value(PyObject_Hash(text.ptr()));
                by_hash_[h].push_back(std::make_unique<Group>(Group{text, group}));
            }
            rows_.add(i, group);
        }
        rows_.finish();
    }

    // The rows of a match, in row order.
    std::vector<py::ssize_t> rows_of(const KeyMatch &matched) const {
        std::vector<py::ssize_t> out = matched.rows;
        for (int32_t id : matched.groups) merge_into(out, rows_.of(id));
        return out;
    }
    const GroupedRows &grouped() const { return rows_; }

    // The groups and rows whose source value matches `key` (bytes as the
    // text they spell, as the payload's are read).
    KeyMatch match(const py::handle &given) {
        const py::object key = zh::keyed_bytes(given);
        // A boolean key meets booleans only, and only a boolean key meets them.
        const std::optional<bool> truth = zh::keyed_boolean(key);
        std::optional<py::object> spelled;
        bool text = PyUnicode_Check(key.ptr());
        if (text && !truth) spelled = spelled_value(key);
        if (generic_) {
            if (booleans_ != truth.has_value()) return {};
            if (truth) return KeyMatch{{}, generic_positions(py::bool_(*truth))};
            return with_date_text(key, KeyMatch{{}, match_generic(key, spelled)});
        }
        if (objects_) {
            if (truth) {
                KeyMatch out = object_group(py::bool_(*truth));
                // A text key also meets the identical text.
                if (text) out.add(object_group(key));
                return out;
            }
            std::optional<zh::WrittenNumber> number = key_number(key, spelled);
            KeyMatch out = object_group(zh::keyed_date(key));
            // A time with a zone also meets the same instant in any zone.
            if (py::object instant = zh::keyed_instant(key)) out.add(object_group(instant));
            if (spelled) {
                // Objects equal to the value the text spells.
                out.add(object_group(*spelled));
            } else if (text) {
                if (py::object date = zh::spelled_date(key)) out.add(object_group(date));
            }
            if (number) out.add(number_group(*number));
            return with_date_text(key, std::move(out));
        }
        KeyMatch out;
        if (values_->kind() == zh::ColumnView::Bool) {
            if (truth) out.add(lookup(*truth ? 1 : 0));
            return out;
        }
        if (truth) return out;
        if (std::optional<zh::WrittenNumber> number = key_number(key, spelled))
            out.add(written_group(*number));
        return out;
    }

private:
    // A key that names a date (a date object, a midnight datetime, or a text
    // with a midnight time: "2024-01-02 00:00:00") also matches the text of
    // that date, as a column of texts holds it ("2024-01-02"); a date or time
    // that is no text also matches its own str() ("2024-01-02 00:00:00").
    KeyMatch with_date_text(const py::handle &key, KeyMatch out) {
        std::vector<std::string> texts;
        std::string date = zh::date_key_alias(key);
        std::string instant = zh::instant_key_alias(key);
        if (!instant.empty()) texts.push_back(instant);
        if (!PyUnicode_Check(key.ptr()) && zh::is_instance(key, zh::imports().datetime.date())) {
            texts.push_back(zh::str_of(key));
            py::object day = zh::keyed_date(key);
            if (date.empty() && !zh::is_instance(day, zh::imports().datetime.datetime()))
                date = zh::str_of(day);
        }
        if (!date.empty()) texts.push_back(date);
        for (const std::string &t : texts) {
            py::str text(t);
            if (generic_) merge_into(out.rows, generic_positions(text));
            else out.add(object_group(text));
        }
        return out;
    }

    // --- numeric columns -------------------------------------------------
    void build_numbers() {
        py::ssize_t n = values_->size();
        rows_.start(n);
        const bool floats = values_->kind() == zh::ColumnView::Float;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (floats) {
                double v = values_->number_at(i);
                if (std::isnan(v)) continue;
                if (v == 0) v = 0.0;  // -0.0 and 0.0 are equal values
                rows_.add(i, by_bits_.insert(as_bits(v), rows_.next_id()));
            } else {
                // Unsigned values keep their bits: the key is the value modulo 2**64.
                bool fits;
                rows_.add(i, by_bits_.insert(static_cast<uint64_t>(values_->int_at(i, fits)),
                                             rows_.next_id()));
            }
        }
        rows_.finish();
    }

    static uint64_t as_bits(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

    int32_t lookup(uint64_t bits) const { return by_bits_.find(bits); }

    // The group of the same number (WrittenNumber) in a numeric column (-1: none).
    int32_t written_group(const zh::WrittenNumber &number) {
        switch (values_->kind()) {
        case zh::ColumnView::Float: {
            if (!number.exact_double) return -1;
            const int32_t id = lookup(as_bits(number.double_value + 0.0));
            if (id >= 0 || narrow_width_ == 0) return id;
            // A float32 or float16 also meets the key of the double it
            // widens to (values/dtypes.hpp).
            const std::optional<double> written = zh::written_of_widened(number.double_value, narrow_width_);
            return written ? lookup(as_bits(*written + 0.0)) : -1;
        }
        case zh::ColumnView::Int:
            if (!number.whole_int64) return -1;
            return lookup(static_cast<uint64_t>(number.int_value));
        case zh::ColumnView::UInt: {
            if (number.whole_int64)
                return number.int_value < 0 ? -1 : lookup(static_cast<uint64_t>(number.int_value));
            // A whole number past int64 as the Python int it is (Decimal's
            // reading of the canonical text), if uint64 holds it.
            py::object dec = zh::imports().decimal.Decimal()(number.canonical);
            if (!zh::truthy(dec.attr("is_finite")()) ||
                !zh::rich_compare(dec, dec.attr("to_integral_value")(), Py_EQ))
                return -1;
            py::object whole = zh::steal(PyNumber_Long(dec.ptr()));
            unsigned long long u = PyLong_AsUnsignedLongLong(whole.ptr());
            if (zh::conversion_failed(u)) {
                clear_overflow();  // negative, or beyond 64 bits
                return -1;
            }
            return lookup(u);
        }
        default: return -1;
        }
    }

    // --- object columns ----------------------------------------------------
    // Numbers (of the types written in C, not booleans) grouped by their
    // written value; everything else by the host's hash and equality, the
    // way a dictionary would; missing values (None, NaN, NA) are never equal
    // to a key.
    // Elements that cannot be grouped (unhashable, or not comparable with a
    // group's first element) are compared with each key on their own.
    struct Group {
        py::object representative;
        int32_t id;
    };

    void build_objects() {
        objects_ = true;
        values_.emplace(series_);
        py::ssize_t n = values_->size();
        std::vector<uint8_t> own_missing;
        const uint8_t *missing = nullptr;
        if (known_missing_) {
            if (!known_missing_->empty()) {
                if (static_cast<py::ssize_t>(known_missing_->size()) != n)
                    zh::raise(PyExc_ValueError, "the source column changed length during the check");
                missing = known_missing_->data();
            }
        } else {
            own_missing.assign(static_cast<size_t>(n), 0);
            zh::mark_nulls(series_, own_missing.data(), n);
            missing = own_missing.data();
        }
        // Text columns hold a few str objects many times: the group of an
        // object is remembered by its address. Only while every element so
        // far was an exact str, whose hashing and comparing run no Python
        // code that could change the column.
        rows_.start(n);
        constexpr size_t kCache = 4096;
        std::vector<std::pair<PyObject *, int32_t>> cache(kCache, {nullptr, -1});
        bool caching = true;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (missing && missing[static_cast<size_t>(i)]) continue;
            PyObject *raw = values_->object_at(i);
            auto &slot = cache[zh::IdMap64::mix(reinterpret_cast<uintptr_t>(raw)) & (kCache - 1)];
            if (caching && slot.first == raw) {
                rows_.add(i, slot.second);
                continue;
            }
            const bool text = PyUnicode_CheckExact(raw);
            // Held: hashing and comparing may run the element's own code.
            py::object v = py::reinterpret_borrow<py::object>(raw);
            if (!text && add_number(v, i)) continue;  // runs no code of the element's own
            if (!text) caching = false;
            Py_hash_t h = PyObject_Hash(v.ptr());
            if (h == -1) {
                zh::clear_expected(PyExc_TypeError);
                odd_.push_back(i);
                continue;
            }
            auto &bucket = by_hash_[h];
            Group *found = nullptr;
            bool failed = false;
            for (auto &g : bucket) {
                if (!PyUnicode_CheckExact(g->representative.ptr())) caching = false;
                if (equal_objects(g->representative, v, &failed)) {
                    found = g.get();
                    break;
                }
            }
            if (failed && !found) {
                odd_.push_back(i);
                continue;
            }
            if (!found) {
                bucket.push_back(std::make_unique<Group>(Group{v, rows_.next_id()}));
                found = bucket.back().get();
            }
            rows_.add(i, found->id);
            if (caching && text) slot = {raw, found->id};
        }
        rows_.finish();
    }

    // Files element i under its number, if it is one of the types written in
    // C (ints and floats by their value, others by their written value).
    bool add_number(const py::object &v, py::ssize_t i) {
        PyObject *raw = v.ptr();
        if (PyLong_CheckExact(raw)) {
            int overflow = 0;
            long long x = PyLong_AsLongLongAndOverflow(raw, &overflow);
            if (!overflow) {
                rows_.add(i, by_int_.insert(static_cast<uint64_t>(zh::check_value(x)), rows_.next_id()));
                return true;
            }
        } else if (PyFloat_Check(raw)) {
            // NaN is missing
            rows_.add(i, by_float_.insert(as_bits(PyFloat_AS_DOUBLE(raw) + 0.0), rows_.next_id()));
            return true;
        }
        if (PyBool_Check(raw) || !zh::written_by_value(raw)) return false;
        std::optional<zh::WrittenNumber> number = zh::written_number(v);
        if (!number) return false;
        // numpy's float32 and float16 by the float itself, which a key meets
        // by either of its numbers (narrow_groups).
        if (const std::optional<double> widened = zh::narrow_scalar_widened(v)) {
            const bool half = v.attr("itemsize").cast<int>() == 2;
            zh::IdMap64 &groups = half ? by_float16_ : by_float32_;
            rows_.add(i, groups.insert(as_bits(*widened + 0.0), rows_.next_id()));
            return true;
        }
        rows_.add(i, by_number_.try_emplace(number->canonical, rows_.next_id()).first->second);
        return true;
    }

    // The object elements that are the same number.
    KeyMatch number_group(const zh::WrittenNumber &number) const {
        KeyMatch out;
        if (number.whole_int64) out.add(by_int_.find(static_cast<uint64_t>(number.int_value)));
        if (number.exact_double) out.add(by_float_.find(as_bits(number.double_value + 0.0)));
        auto it = by_number_.find(number.canonical);
        if (it != by_number_.end()) out.add(it->second);
        if (number.exact_double) {
            // A float32 or float16 element whose written number, or whose
            // widened double, the key is (values/dtypes.hpp).
            for (auto [width, groups] : {std::pair{4, &by_float32_}, std::pair{2, &by_float16_}}) {
                if (const std::optional<double> f = zh::narrow_float_named(number.double_value, width))
                    out.add(groups->find(as_bits(*f + 0.0)));
            }
        }
        return out;
    }

    // A boolean (numpy's too): kept apart from the numbers it equals.
    static bool is_boolean(const py::handle &value) {
        return PyBool_Check(value.ptr()) || zh::is_instance(value, zh::imports().numpy.bool_());
    }

    // The elements equal to `key`, booleans only to a boolean.
    KeyMatch object_group(const py::handle &key) {
        KeyMatch out;
        const bool boolean = is_boolean(key);
        Py_hash_t h = zh::check_value(PyObject_Hash(key.ptr()));
        auto it = by_hash_.find(h);
        if (it != by_hash_.end()) {
            for (auto &g : it->second) {
                if (is_boolean(g->representative) != boolean) continue;
                if (equal_objects(g->representative, key)) {
                    out.add(g->id);
                    break;
                }
            }
        }
        std::vector<py::ssize_t> odd;
        for (py::ssize_t i : odd_) {
            py::object v = py::reinterpret_borrow<py::object>(values_->object_at(i));
            if (is_boolean(v) == boolean && equal_objects(v, key)) odd.push_back(i);
        }
        out.rows = std::move(odd);
        return out;
    }

    // --- other column types --------------------------------------------------
    // Compared by pandas; a comparison that fails matches nothing.
    std::vector<py::ssize_t> match_generic(const py::handle &key,
                                           const std::optional<py::object> &spelled) {
        std::vector<py::ssize_t> out = generic_positions(key);
        if (spelled) merge_into(out, generic_positions(*spelled));
        return out;
    }

    std::vector<py::ssize_t> generic_positions(const py::handle &key) {
        py::handle flatnonzero = zh::imports().numpy.flatnonzero();
        std::vector<py::ssize_t> out;
        try {
            py::object equal = series_.attr("__eq__")(key);
            py::array_t<int64_t> where = flatnonzero(
                equal.attr("to_numpy")(py::arg("dtype") = "bool", py::arg("na_value") = false));
            auto w = where.unchecked<1>();
            for (py::ssize_t k = 0; k < w.shape(0); ++k) out.push_back(w(k));
        } catch (py::error_already_set &e) {
            // A key that the column cannot be compared with matches nothing.
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            out.clear();
        }
        return out;
    }

    py::object series_;
    const std::vector<uint8_t> *known_missing_;
    std::optional<zh::ColumnView> values_;
    bool objects_ = false;
    bool generic_ = false;
    bool booleans_ = false;  // generic_: a column of booleans (a category of them)
    int narrow_width_ = 0;  // float32 or float16 read by their written numbers: 4 or 2
    GroupedRows rows_;
    // Numeric columns' values by their bits, to their group.
    zh::IdMap64 by_bits_;
    // Object columns' numbers: ints within int64, floats by bit pattern
    // (+0.0 for zero), others by their canonical written text.
    zh::IdMap64 by_int_;
    zh::IdMap64 by_float_;
    std::unordered_map<std::string, int32_t> by_number_;
    // numpy's float32 and float16 elements by the bits of the double they widen to.
    zh::IdMap64 by_float32_;
    zh::IdMap64 by_float16_;
    std::unordered_map<Py_hash_t, std::vector<std::unique_ptr<Group>>> by_hash_;
    std::vector<py::ssize_t> odd_;
};


// ---------------------------------------------------------------------------
// Source groups kept between checks
// ---------------------------------------------------------------------------

// A payload is checked against many constraints that share a few source
// columns: the grouping of a column of texts is kept and used again while
// the column holds the very same objects at the same positions. An entry
// holds a copy of the column's element references, so no object it stands
// for is freed and no address is reused while it lives; it is made only of
// a column whose elements are all exact str, int or float, None or pandas'
// NA, whose grouping and null marks no code can change. An entry goes when the array
// holding the column's memory is freed (a weak reference to it), and only
// the last few are kept.
struct CachedSource {
    py::object held;   // numpy object array: the column's elements, in order
    py::object owner;  // weak reference to the array owning the column's memory
    std::vector<uint8_t> nulls;  // the column's missing values (empty: none)
    std::unique_ptr<SourceGroups> groups;
};

using SourceCache = std::vector<std::shared_ptr<CachedSource>>;

constexpr const char *kKeptSources = "kept source groups";

// The module's list, made at initialisation and kept for the process.
SourceCache &source_cache() {
    return *py::reinterpret_borrow<py::capsule>(zh::own(kKeptSources)).get_pointer<SourceCache>();
}

constexpr size_t kCachedSources = 8;

// Drops the entries whose column memory has been freed (the weak
// reference's callback); entries are released after the list is mended,
// and their release runs no Python code of the elements' own.
void forget_sources(py::handle weakref) {
    SourceCache dropped;
    SourceCache &cache = source_cache();
    for (auto it = cache.begin(); it != cache.end();) {
        if ((*it)->owner.ptr() == weakref.ptr()) {
            dropped.push_back(std::move(*it));
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

// The 1-d object array of a numpy object column (or of pandas' string
// dtype held by Python), or nothing.
py::object object_values(const py::object &series) {
    if (py::object texts = zh::python_text_objects(series)) return texts;
    py::object dtype = py::getattr(series, "dtype", py::none());
    if (!py::isinstance(dtype, zh::imports().numpy.dtype()) ||
        py::reinterpret_borrow<py::dtype>(dtype).kind() != 'O')
        return py::object();
    py::array values = zh::as_array(series.attr("to_numpy")());
    if (values.ndim() != 1 || values.dtype().kind() != 'O') return py::object();
    return std::move(values);
}

PyObject *element(const py::array &values, py::ssize_t i) {
    return *reinterpret_cast<PyObject *const *>(static_cast<const char *>(values.data()) +
                                                 i * values.strides(0));
}

bool same_elements(const py::array &values, const py::array &held) {
    const py::ssize_t n = values.shape(0);
    if (held.shape(0) != n) return false;
    if (values.strides(0) == static_cast<py::ssize_t>(sizeof(PyObject *)))
        return std::memcmp(values.data(), held.data(), static_cast<size_t>(n) * sizeof(PyObject *)) == 0;
    for (py::ssize_t i = 0; i < n; ++i)
        if (element(values, i) != element(held, i)) return false;
    return true;
}

// The array owning the memory of `values` (the last numpy array of its
// chain of bases), or nothing when that is no numpy array.
py::object memory_owner(const py::array &values) {
    py::handle ndarray = zh::imports().numpy.ndarray();
    py::object owner = values;
    for (;;) {
        py::object base = owner.attr("base");
        if (base.is_none()) return owner;
        if (!py::isinstance(base, ndarray)) return py::object();
        owner = base;
    }
}

// The kept grouping of `series`, made now when the column may be kept;
// nothing for a column that is not (then the check groups it itself).
std::shared_ptr<CachedSource> cached_source(const py::object &series) {
    py::object found = object_values(series);
    if (!found) return nullptr;
    py::array values = py::reinterpret_borrow<py::array>(found);
    SourceCache &cache = source_cache();
    for (size_t k = 0; k < cache.size(); ++k) {
        if (!same_elements(values, py::reinterpret_borrow<py::array>(cache[k]->held))) continue;
        std::shared_ptr<CachedSource> entry = cache[k];
        cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(k));
        cache.push_back(entry);  // the most recently used last
        return entry;
    }
    const py::ssize_t n = values.shape(0);
    PyObject *na = zh::imports().pandas.NA().ptr();
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *v = element(values, i);
        if (!(PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
              v == Py_None || v == na))
            return nullptr;
    }
    py::object owner = memory_owner(values);
    if (!owner) return nullptr;
    auto entry = std::make_shared<CachedSource>();
    PyObject *ref = PyWeakref_NewRef(owner.ptr(), py::cpp_function(&forget_sources).ptr());
    if (!ref) {
        zh::clear_expected(PyExc_TypeError);  // an array that takes no weak reference
        return nullptr;
    }
    entry->owner = zh::steal(ref);
    entry->held = values.attr("copy")();
    py::object held_series = zh::imports().pandas.Series()(entry->held, py::arg("copy") = false);
    entry->nulls.assign(static_cast<size_t>(n), 0);
    zh::mark_nulls(held_series, entry->nulls.data(), n);
    if (std::find(entry->nulls.begin(), entry->nulls.end(), 1) == entry->nulls.end())
        entry->nulls.clear();
    entry->groups = std::make_unique<SourceGroups>(held_series, &entry->nulls);
    SourceCache dropped;
    if (cache.size() >= kCachedSources) {
        dropped.push_back(std::move(cache.front()));
        cache.erase(cache.begin());
    }
    cache.push_back(entry);
    return entry;
}

// The grouping of a column of pyarrow texts, kept with its texts while they
// are kept (values/arrow_texts.hpp): the rows of every source value, the
// rows that miss one left out (the check leaves out the others it drops).
std::shared_ptr<SourceGroups> kept_groups(const zh::ArrowTexts &texts) {
    static constexpr const char kTag[] = "source groups";
    if (texts.derived && texts.derived_tag == kTag)
        return std::static_pointer_cast<SourceGroups>(texts.derived);
    auto groups = std::make_shared<SourceGroups>(texts);
    texts.derived = groups;
    texts.derived_tag = kTag;
    return groups;
}

// ---------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------

// The stored distributions: a mapping from source value to its distribution,
// as the outlier test reads it.
void require_distributions(const py::object &self, const py::handle &distributions) {
    const std::string where = "content 'distribution'";
    zh::require_keyed(self, where, distributions, "a dictionary from source value to distribution",
                      [&](const std::string &at, const py::object &distribution) {
                          zh::require_distribution_record(self, at, distribution);
                      });
}

// The rows the check leaves out as missing a value in the source or the
// target column, as pandas' isna finds them (the base's null filter): those
// marked in `mask` (null or empty: none) and, for a target of numpy floats,
// its NaN elements (`nan_target`), found as the target is read rather than
// marked in a pass of their own.
struct LeftOut {
    const std::vector<uint8_t> *mask = nullptr;
    const zh::ColumnView *nan_target = nullptr;
    // The kept grouping whose marks `mask` may be, held while they are read.
    std::shared_ptr<const CachedSource> marks_of;
    bool marks() const { return mask && !mask->empty(); }
    // No row is left out.
    bool none() const { return !marks() && !nan_target; }
    const uint8_t *skip() const { return marks() ? mask->data() : nullptr; }
    bool operator()(py::ssize_t row) const {
        return (marks() && (*mask)[static_cast<size_t>(row)]) ||
               (nan_target && std::isnan(nan_target->number_at(row)));
    }
};

// The rows missing a value in the source or the target column (LeftOut):
// the source's marks are the kept grouping's own (`cached`) where it has
// them, else marked in `own` with the target's (the rule of missing values,
// MissingValues); a target of numpy floats is kept in `target` for its NaN
// elements. Returns whether some row holds both values.
bool mark_missing(const py::object &self, const py::object &payload, std::vector<uint8_t> &own,
                  LeftOut &left_out, std::shared_ptr<CachedSource> &cached,
                  std::optional<zh::PayloadColumn> &target) {
    py::object source_name = zh::checked_column(self, "source_column");
    py::object target_name = zh::checked_column(self, "target_column");
    zh::require_payload_names(self, payload, py::make_tuple(source_name, target_name));
    zh::PayloadColumn source(payload, source_name, zh::PayloadColumn::Read::Grouped);
    // Its numbers are read where they lie, as the check reads them: a column
    // of pyarrow numbers in chunks of many rows has its missing rows marked
    // from the chunks' bitmaps, any other by the rule of missing values.
    target.emplace(payload, target_name, zh::PayloadColumn::Read::InPlace);
    zh::require_equal_lengths(source, *target);
    const py::ssize_t n = source.size();
    cached = cached_source(source.series);
    std::optional<zh::MissingValues> target_missing;
    std::vector<uint8_t> chunk_marks;
    // A column of pyarrow texts: its rows coded missing, when they are those
    // pandas' null test finds (marked over the target's).
    const bool text_marks = source.texts && source.texts->missing_is_null;
    if (target->chunks.empty()) {
        target_missing.emplace(target->series, target->view, std::move(target->gaps));
    } else if (std::any_of(target->chunks.begin(), target->chunks.end(),
                           [](const zh::PayloadColumn::Chunk &c) { return c.nulls.count > 0; })) {
        // The chunks hold the column's n rows (its length is theirs), each
        // row's mark written; with a source of pyarrow texts straight into
        // the rows left out, the source's marks added after them.
        std::vector<uint8_t> &marks = text_marks && !cached ? own : chunk_marks;
        marks.resize(static_cast<size_t>(n));
        for (const zh::PayloadColumn::Chunk &chunk : target->chunks) chunk.nulls.mark(marks.data() + chunk.first);
    }
    const std::vector<uint8_t> &target_marks = target_missing ? target_missing->mask : chunk_marks;
    const bool mark_target = !target_marks.empty();
    if (cached && !mark_target) {
        left_out.mask = &cached->nulls;
        left_out.marks_of = cached;
    } else {
        if (cached) own = cached->nulls;
        if (own.empty()) own.assign(static_cast<size_t>(n), 0);
        if (text_marks) source.texts->mark_missing(own.data());
        else if (!cached) zh::mark_nulls(source.series, own.data(), n);
        for (size_t i = 0; mark_target && i < own.size(); ++i) own[i] |= target_marks[i];
        if (std::find(own.begin(), own.end(), 1) == own.end()) own.clear();
        left_out.mask = &own;
    }
    if (target_missing && target_missing->nan) left_out.nan_target = &target->view;
    // Some row holds both values: usually one of the first.
    for (py::ssize_t i = 0; i < n; ++i)
        if (!left_out(i)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The outlier rows of the stored keys
// ---------------------------------------------------------------------------

// The outside test of one stored distribution.
zh::OutsideTest outlier_test(const py::object &entry) {
    py::handle is_distribution_outlier = zh::imports().online_util.is_distribution_outlier();
    return [is_distribution_outlier, entry](py::object v) -> uint8_t {
        PyObject *args[2] = {v.ptr(), entry.ptr()};
        return zh::truthy(zh::fast_call(is_distribution_outlier, args));
    };
}

// The target column as the check reads it: where its rows lie, for the one
// pass over them (one view, or with `in_place`, where the check leaves out
// the rows missing a value, a pyarrow column's chunks), and one view of every
// row for the keys whose rows are tested on their own, the chunks joined
// only then.
class TargetColumn {
public:
    // `read_in_place`, when given, is the column already read in place (by
    // the marking of the rows left out), used rather than read again.
    TargetColumn(const py::object &payload, const py::object &name, bool in_place,
                 const zh::PayloadColumn *read_in_place = nullptr)
        : payload_(payload), name_(name) {
        if (in_place && read_in_place) {
            read_ = read_in_place;
        } else {
            own_.emplace(payload, name,
                         in_place ? zh::PayloadColumn::Read::InPlace : zh::PayloadColumn::Read::Values);
            read_ = &*own_;
        }
        if (read_->chunks.empty()) parts_.push_back({&read_->view, 0});
        for (const zh::PayloadColumn::Chunk &chunk : read_->chunks) parts_.push_back({&chunk.view, chunk.first});
    }
    TargetColumn(const TargetColumn &) = delete;
    TargetColumn &operator=(const TargetColumn &) = delete;

    const zh::PayloadColumn &read() const { return *read_; }
    // A view of the column's kind (no row of it when it comes in chunks).
    const zh::ColumnView &kind() const { return read_->view; }
    const std::vector<zh::KeyedPass::Part> &parts() const { return parts_; }
    py::ssize_t size() const { return read_->size(); }
    const zh::ColumnView &whole() {
        if (read_->chunks.empty()) return read_->view;
        if (!joined_) {
            joined_.emplace(payload_, name_);
            zh::require_equal_lengths(*read_, *joined_);
        }
        return joined_->view;
    }

private:
    py::object payload_, name_;
    std::optional<zh::PayloadColumn> own_;
    const zh::PayloadColumn *read_ = nullptr;
    std::optional<zh::PayloadColumn> joined_;
    std::vector<zh::KeyedPass::Part> parts_;
};

// A stored key with rows to test: its distribution and test, what it
// matches, the bounds its test was probed to compare with, and its place in
// the one pass over the target column (-1: its rows are tested on their own).
struct KeyPlan {
    py::object entry;
    zh::OutsideTest outside;
    KeyMatch matched;
    std::optional<zh::Bounds> bounds;
    int32_t in_pass = -1;
};

// `rows` without those the check leaves out.
void drop_left_out(std::vector<py::ssize_t> &rows, const LeftOut &left_out) {
    if (!left_out.none())
        rows.erase(std::remove_if(rows.begin(), rows.end(), left_out), rows.end());
}

// The rows of a key that the check keeps.
std::vector<py::ssize_t> kept_rows(const SourceGroups &groups, const KeyMatch &matched,
                                   const LeftOut &left_out) {
    std::vector<py::ssize_t> rows = groups.rows_of(matched);
    drop_left_out(rows, left_out);
    return rows;
}

// The keys the one pass answers: those with bounds that match whole groups
// only, no other key matching them, when their rows are a fair share of the
// column (else each key's own rows are read at less cost); `pass` gets
// their bounds in key order, and `owner` the key of each group.
void place_in_pass(std::vector<KeyPlan> &plans, const GroupedRows &grouped, py::ssize_t rows,
                   zh::KeyedPass &pass, std::vector<int32_t> &owner) {
    std::vector<int32_t> claims(static_cast<size_t>(grouped.groups()), 0);
    for (const KeyPlan &plan : plans)
        for (int32_t id : plan.matched.groups) ++claims[static_cast<size_t>(id)];
    const std::vector<size_t> sizes = grouped.sizes();
    size_t covered = 0;
    std::vector<KeyPlan *> placed;
    for (KeyPlan &plan : plans) {
        if (!plan.bounds || !plan.matched.rows.empty()) continue;
        if (std::any_of(plan.matched.groups.begin(), plan.matched.groups.end(),
                        [&](int32_t id) { return claims[static_cast<size_t>(id)] != 1; }))
            continue;
        for (int32_t id : plan.matched.groups) covered += sizes[static_cast<size_t>(id)];
        placed.push_back(&plan);
    }
    constexpr size_t kFairShare = 8;  // at least an eighth of the rows
    if (placed.empty() || covered * kFairShare < static_cast<size_t>(rows)) return;
    owner.assign(sizes.size(), -1);
    for (KeyPlan *plan : placed) {
        plan->in_pass = static_cast<int32_t>(pass.keys.size());
        pass.keys.push_back({*plan->bounds});
        for (int32_t id : plan->matched.groups) owner[static_cast<size_t>(id)] = plan->in_pass;
    }
}

// The outlier rows of the planned keys, appended to `outliers` key by key
// in stored order, each key's in row order. The rows of the keys placed in
// the pass are compared with their bounds in one pass over the target
// column, then each key's few samples and NaN elements are asked of its
// test, as test_with_bounds asks them of a key's rows (all of them when a
// sample's answer differs); the other keys' rows are tested on their own.
// A failure leaves in `outliers` the rows of the keys before the failing one.
void answer_keys(std::vector<KeyPlan> &plans, const SourceGroups &groups,
                 const LeftOut &left_out, TargetColumn &target,
                 std::vector<py::ssize_t> &outliers) {
    const GroupedRows &grouped = groups.grouped();
    zh::KeyedPass pass;
    std::vector<int32_t> owner;
    place_in_pass(plans, grouped, target.size(), pass, owner);
    if (!pass.keys.empty()) {
        if (grouped.size() != target.size())
            zh::raise(PyExc_ValueError, "the source column changed length during the check");
        pass.run(target.parts(), grouped.codes(), grouped.sizes(), owner, left_out.skip());
        // The NaN elements of a target of numpy floats are missing values,
        // left out rather than asked.
        if (left_out.nan_target)
            for (zh::KeyedPass::Key &key : pass.keys) key.nan_rows.clear();
    }
    for (KeyPlan &plan : plans) {
        std::optional<std::vector<py::ssize_t>> found;
        if (plan.in_pass >= 0)
            found = pass.outside_rows(target.parts(), static_cast<size_t>(plan.in_pass), plan.outside);
        if (!found) {
            std::vector<py::ssize_t> rows = kept_rows(groups, plan.matched, left_out);
            const zh::ColumnView &whole = target.whole();
            std::vector<uint8_t> outlier =
                plan.in_pass >= 0 ? zh::test_each(whole, rows, plan.outside)
                                  : zh::test_with_bounds(whole, rows, plan.bounds, plan.outside);
            found.emplace();
            for (size_t k = 0; k < rows.size(); ++k)
                if (outlier[k]) found->push_back(rows[k]);
        }
        outliers.insert(outliers.end(), found->begin(), found->end());
    }
}

// Whether a key's match holds a row the check keeps.
bool holds_kept(const GroupedRows &grouped, const KeyMatch &matched, const LeftOut &left_out) {
    return !matched.rows.empty() ||
           std::any_of(matched.groups.begin(), matched.groups.end(),
                       [&](int32_t id) { return grouped.holds_kept(id, left_out); });
}

// The outlier rows of the stored `items` (pairs of key and distribution),
// appended to `outliers` key by key. Each key is matched and its test probed
// in stored order (the target is read, by `target`, once a key holds rows);
// then the keys are answered (answer_keys). Should a key fail, the keys
// before it are answered first, and their rows are in `outliers` when the
// failure goes on, as a key-by-key check would have left them.
// Returns whether some key holds a row the check keeps.
bool find_outliers(const py::list &items, SourceGroups &groups, const LeftOut &left_out,
                   const std::function<TargetColumn &()> &target,
                   std::vector<py::ssize_t> &outliers) {
    std::vector<KeyPlan> plans;
    std::optional<py::error_already_set> failure;
    TargetColumn *values = nullptr;
    try {
        for (py::handle pair : items) {
            py::object key = zh::item(pair, 0L);
            KeyPlan plan{zh::item(pair, 1L)};
            plan.matched = groups.match(key);
            drop_left_out(plan.matched.rows, left_out);
            if (!holds_kept(groups.grouped(), plan.matched, left_out)) continue;
            values = &target();
            plan.outside = outlier_test(plan.entry);
            plan.bounds = zh::probe_distribution(values->kind(), plan.entry, plan.outside);
            plans.push_back(std::move(plan));
        }
    } catch (py::error_already_set &e) {
        failure.emplace(std::move(e));
    }
    if (values) answer_keys(plans, groups, left_out, *values, outliers);
    if (failure) throw *failure;
    return values != nullptr;
}

// ---------------------------------------------------------------------------
// The check
// ---------------------------------------------------------------------------

// The check, of every payload row (`_check_violations`) or of the rows that
// hold both values (`drop_missing`, the base's null filter done here: no row
// of the payload is copied). `none_checked` is set when no row holds both values.
py::dict check_rows(py::object self, py::object payload, py::object result_df, bool drop_missing,
                    bool &none_checked) {
    std::vector<uint8_t> missing;  // rows left out, when not the kept grouping's marks
    LeftOut left_out;                // every row kept unless drop_missing
    std::shared_ptr<CachedSource> cached;  // the source's kept grouping, if any
    // The target as read in place where the rows missing a value are left
    // out (its NaN elements among them, for a target of numpy floats).
    std::optional<zh::PayloadColumn> nan_target;
    if (drop_missing) {
        none_checked = !mark_missing(self, payload, missing, left_out, cached, nan_target);
        if (none_checked) return py::dict();
    }
    // A constraint that holds no distributions yet (never learned) checks
    // nothing; a learned one must hold them.
    py::object content = zh::stored_content(self);
    if (!zh::contains(content, py::str("distribution")) &&
        !zh::truthy(self.attr("constraint_learned")))
        return py::dict();
    py::object distributions = zh::content_entry(self, "distribution");
    require_distributions(self, distributions);
    // The pairs as they stand now: the outside test runs Python code.
    py::list items = zh::list_copy(distributions.attr("items")());
    if (py::len(items) == 0) return py::dict();

    py::object source_name = zh::checked_column(self, "source_column");
    py::object target_name = zh::checked_column(self, "target_column");
    // The target is read only once a stored key selects rows.
    const std::string owner = zh::constraint_owner(self);
    zh::require_payload_names(self, payload, py::make_tuple(source_name));
    zh::require_names_once(self, payload, py::make_tuple(target_name));
    zh::PayloadColumn source(payload, source_name, zh::PayloadColumn::Read::Grouped);
    // Keys of dates: the payload's texts that spell dates are read as them,
    // and grouped as this check's own.
    zh::DateKeys dates;
    zh::KeyForms forms;
    for (py::handle pair : items) {
        dates.add(zh::item(pair, 0L));
        forms.add(zh::item(pair, 0L));
    }
    py::object dated = dates.any() ? zh::as_dated_texts(source.series, dates.zones()) : source.series;
    if (!dated.is(source.series)) cached = nullptr;
    else if (!drop_missing) cached = cached_source(source.series);
    std::optional<SourceGroups> own_groups;
    std::shared_ptr<SourceGroups> text_groups =
        source.texts && dated.is(source.series) ? kept_groups(*source.texts) : nullptr;
    // A zoned source read as instants is grouped anew (the kept groupings
    // hold only texts, numbers and None, which read alike either way).
    if (!cached && !text_groups)
        own_groups.emplace(dated, drop_missing ? left_out.mask : nullptr, dates.zones());
    SourceGroups &groups = cached ? *cached->groups : text_groups ? *text_groups : *own_groups;
    // Read once a key selects rows; where the rows missing a value are left
    // out, where its numbers lie.
    std::optional<TargetColumn> targets;
    auto target = [&]() -> TargetColumn & {
        if (!targets) {
            zh::require_payload_columns(payload, py::make_tuple(target_name), owner);
            targets.emplace(payload, target_name, drop_missing, nan_target ? &*nan_target : nullptr);
            zh::require_equal_lengths(source, targets->read());
            zh::require_no_text(targets->read(), owner);
        }
        return *targets;
    };

    // Outlier rows of all keys, flagged in the result frame in one pass at
    // the end; should a later key fail, the rows found so far are flagged
    // before the failure goes on, as a key-by-key check would have left them.
    std::vector<py::ssize_t> outliers;
    try {
        if (!find_outliers(items, groups, left_out, target, outliers)) {
            if (dates.any())
                zh::warn_unmet_dates(self, source_name, source.series,
                                     zh::ColumnView(zh::as_keyed_values(dated, dates.zones())), dates);
            zh::warn_unmet_keys(self, source_name, source.series, forms, [] { return false; });
        }
    } catch (py::error_already_set &) {
        if (!outliers.empty())
            zh::flag_scoring_ids(payload, source_name, source.size(), outliers, result_df, self.attr("id"));
        throw;
    }
    if (outliers.empty()) return py::dict();
    zh::flag_scoring_ids(payload, source_name, source.size(), outliers, result_df, self.attr("id"));
    return self.attr("get_violation_info")("VYKDD9004E", self.attr("columns"));
}

// ---------------------------------------------------------------------------
// JSON
// ---------------------------------------------------------------------------

py::dict to_json(py::object self) {
    return zh::constraint_json(self, zh::pair_columns_json(self));
}

// A document whose distributions or column names a check could not use is
// refused here; a learned constraint without its distributions is refused by
// the check.
void from_json(py::object self, py::object json_obj, py::object /*columns*/) {
    zh::read_stored(self, [&] { zh::online_from_json(self, json_obj); }, [&] {
        zh::require_stored_id(self);
        zh::read_two_columns(self);
        py::object distributions = zh::optional_key(zh::stored_content(self), "distribution");
        if (distributions) require_distributions(self, distributions);
        // The check reads the content's names; the base's null filter "columns".
        const bool needed = distributions && py::len(distributions) > 0;
        zh::require_two_columns(self, needed);
        zh::require_pair_columns(self, needed);
    });
}

}  // namespace

PYBIND11_MODULE(pellardine, m) {
    m.doc() = docs::kModule;
    zh::bind_own_module(m);
    zh::keep_own(kKeptSources, py::capsule(new SourceCache(), [](void *kept) {
                     delete static_cast<SourceCache *>(kept);
                 }));
    zh::imports().numpy();
    zh::imports().pandas();
    zh::imports().online_column();
    zh::imports().online_constants();
    zh::imports().online_umberlade();
    zh::imports().online_util();
    // The default of from_json's unused `columns`: one dictionary for all calls.
    py::dict shared_columns;
    zh::ClassBuilder c(m, "CategoricalNumericDistributionConstraint",
                       py::make_tuple(zh::online_constraint_class()), docs::kClass);
    c.def("__init__", &init, py::arg("self"));
    c.def("learn_constraints", &learn_constraints, py::arg("self"), py::arg("source_column"),
          py::arg("target_column"), py::arg("training_data"), docs::kLearn);
    c.def("_check_violations", &zh::check_every_row<check_rows>, py::arg("self"), py::arg("payload"),
          py::arg("result_df"), docs::kCheck);
    c.def("check_violations", &zh::base_check_violations<&zh::online_constraint_class>, py::arg("self"),
          py::arg("payload"), py::arg("result_df"), docs::kPublicCheck);
    c.def("_check_present_rows", &zh::check_present_rows<check_rows>, py::arg("self"), py::arg("payload"),
          py::arg("result_df"), zh::kind_docs::kCheckPresentRows);
    c.def("to_json", &to_json, py::arg("self"), docs::kToJson);
    c.def("from_json", &from_json, py::arg("self"), py::arg("json_obj"),
          py::arg("columns") = shared_columns, docs::kFromJson);
    c.finish();
}
