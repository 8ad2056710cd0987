// The partition function of the one-pass learner.
//
// The rows of a partition are taken in chunks of 10000. Each chunk's rows are
// held once, and the columns the plan names are read from them natively:
// categorical columns become dense category ids (Python's equality, so 3 and
// 3.0 are one category), bucket columns become bucket indexes. Every count of
// the chunk (rows per bucket, rows per category and bucket, rows per category
// pair) accumulates in C++ arrays; Python objects are made only for the
// records.
//
// Categories are taken as the rows hold them, not as a data frame of the chunk
// would convert them: an integer column with a null in the chunk still has
// the category 3, not 3.0, so keys and counts do not depend on how the rows
// were cut into chunks.
#include "brenhold.hpp"
#include "brenhold_arrow.hpp"
#include "python/errors.hpp"
#include "python/text_forms.hpp"
#include "spark/columns.hpp"
#include "values/values.hpp"
#include "python/import_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenhold {
namespace {

constexpr Py_ssize_t kChunkRows = 10000;
constexpr size_t kChunksPerSet = 8;
constexpr double kExactInt = 9007199254740992.0;  // 2**53

// ---------------------------------------------------------------------------
// Rows of one chunk
// ---------------------------------------------------------------------------

class Chunk {
public:
    explicit Chunk(Py_ssize_t width) : width_(width) {
        cells_.reserve(static_cast<size_t>(kChunkRows) * static_cast<size_t>(std::max<Py_ssize_t>(width, 0)));
    }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
    ~Chunk() { clear(); }

    // Takes a strong reference to every field of the row at once: a reader
    // that hands out one row object again and again (a list cleared and
    // refilled between rows) can neither change nor free what the chunk holds.
    void add(py::handle row) {
        py::object fast = zh::steal(
            PySequence_Fast(row.ptr(), "data must yield rows that are sequences of column values"));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
        if (n != width_)
            zh::raise(PyExc_ValueError, std::to_string(width_) + " columns passed, passed data had " +
                                            std::to_string(n) + " columns");
        PyObject **items = PySequence_Fast_ITEMS(fast.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) cells_.push_back(py::reinterpret_borrow<py::object>(items[i]));
        ++rows_;
    }
    // Makes room for `n` more rows whose fields are then set column by
    // column with `set`; returns the first new row.
    size_t grow(size_t n) {
        size_t first = rows_;
        cells_.resize((rows_ + n) * static_cast<size_t>(width_));
        rows_ += n;
        return first;
    }
    // Sets a field of a row made by `grow`; the chunk owns `value` from here on.
    void set(size_t row, Py_ssize_t column, py::object value) {
        cells_[row * static_cast<size_t>(width_) + static_cast<size_t>(column)] = std::move(value);
    }

    size_t size() const { return rows_; }
    Py_ssize_t width() const { return width_; }
    PyObject *at(size_t row, Py_ssize_t column) const {
        return cells_[row * static_cast<size_t>(width_) + static_cast<size_t>(column)].ptr();
    }
    void clear() {
        // The storage is kept for the next chunk; a failed fill leaves empty fields.
        cells_.clear();
        rows_ = 0;
    }

private:
    Py_ssize_t width_;
    size_t rows_ = 0;
    std::vector<py::object> cells_;  // row after row
};

inline bool is_missing(PyObject *v) {
    if (v == Py_None) return true;
    if (PyUnicode_CheckExact(v) || PyLong_CheckExact(v)) return false;
    if (PyFloat_CheckExact(v)) return std::isnan(PyFloat_AS_DOUBLE(v));
    return zh::is_null_object(v);
}

// ---------------------------------------------------------------------------
// Categorical columns
// ---------------------------------------------------------------------------

// A column of the chunk as dense category ids, in order of first occurrence.
struct CatColumn {
    std::vector<int32_t> codes;      // per row; -1 for a missing value
    std::vector<PyObject *> values;  // per id: the first row's value (borrowed)
    std::vector<int64_t> counts;     // per id: rows
    std::vector<int32_t> ascending;  // ids in ascending order of their values
    bool sorted = false;

    void build(const Chunk &chunk, Py_ssize_t column) {
        zh::ValueIndex index;
        size_t n = chunk.size();
        codes.assign(n, -1);
        for (size_t r = 0; r < n; ++r) {
            PyObject *v = chunk.at(r, column);
            if (is_missing(v)) continue;
            int32_t id = index.add(v);
            if (id < 0) continue;  // NaN-like or unhashable: no category
            if (static_cast<size_t>(id) == values.size()) {
                values.push_back(v);
                counts.push_back(0);
            }
            codes[r] = id;
            ++counts[id];
        }
    }

    // Ascending order of the categories, as Python compares them.
    const std::vector<int32_t> &sort() {
        if (sorted) return ascending;
        ascending.resize(values.size());
        for (size_t i = 0; i < values.size(); ++i) ascending[i] = static_cast<int32_t>(i);
        bool failed = false;
        // A stable merge sort stays safe when a comparison fails midway.
        std::stable_sort(ascending.begin(), ascending.end(), [&](int32_t x, int32_t y) {
            if (failed) return false;
            PyObject *a = values[x], *b = values[y];
            if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b))
                return PyUnicode_Compare(a, b) < 0;
            if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b))
                return PyFloat_AS_DOUBLE(a) < PyFloat_AS_DOUBLE(b);
            int lt = PyObject_RichCompareBool(a, b, Py_LT);
            if (lt < 0) failed = true;
            return lt == 1;
        });
        if (failed) zh::raise_pending("a comparison of categories");
        sorted = true;
        return ascending;
    }
};

// ---------------------------------------------------------------------------
// Bucket columns
// ---------------------------------------------------------------------------

// A bucket column of the chunk: the bucket index of every row as a double
// (NaN when the row has none).
struct BucketColumn {
    std::vector<double> values;
    bool only_ints = true;    // every row holds an int: the frame would hold int64
    bool other = false;       // values a frame would hold neither as int64 nor float64
    bool non_numeric = false; // values that are no number at all

    void build(const Chunk &chunk, Py_ssize_t column) {
        size_t n = chunk.size();
        values.assign(n, NAN);
        for (size_t r = 0; r < n; ++r) {
            PyObject *v = chunk.at(r, column);
            if (v == Py_None) {
                only_ints = false;
            } else if (PyFloat_Check(v)) {
                values[r] = PyFloat_AS_DOUBLE(v);
                only_ints = false;
            } else if (PyLong_CheckExact(v)) {
                int overflow = 0;
                long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
                if (overflow || std::fabs(static_cast<double>(x)) > kExactInt) {
                    other = true;
                    double d = PyLong_AsDouble(v);
                    if (zh::conversion_failed(d)) {
                        // Beyond a double's range: no bucket of any list.
                        zh::clear_expected(PyExc_OverflowError);
                        d = NAN;
                    }
                    values[r] = d;
                } else {
                    values[r] = static_cast<double>(x);
                }
            } else if (is_missing(v)) {
                only_ints = false;
            } else {
                other = true;
                only_ints = false;
                double d = PyFloat_AsDouble(v);
                if (zh::conversion_failed(d)) {
                    // Only "not a number at all" is expected here.
                    zh::clear_expected(PyExc_TypeError);
                    non_numeric = true;
                } else {
                    values[r] = d;
                }
            }
        }
    }
};

// The splits of a target's buckets, and whether they ascend (no NaN, none
// below the one before).
struct Splits {
    std::vector<double> values;
    bool ascending = false;
};
double spark_bucket(const Splits &splits, double x);

// A bucket column computed from a column's values (`Target::computed`): the
// bucket index of every row, NaN for a missing value.
void compute_buckets(const Chunk &chunk, Py_ssize_t column, const Splits &splits, BucketColumn &out) {
    size_t n = chunk.size();
    out.only_ints = false;
    out.values.assign(n, NAN);
    for (size_t r = 0; r < n; ++r) {
        PyObject *v = chunk.at(r, column);
        if (v == Py_None) continue;
        double x;
        if (PyFloat_Check(v)) {
            x = PyFloat_AS_DOUBLE(v);
        } else if (PyLong_Check(v) && !PyBool_Check(v)) {
            x = zh::check_value(PyLong_AsDouble(v));
        } else if (is_missing(v)) {
            continue;
        } else {
            x = PyFloat_AsDouble(v);
            if (zh::conversion_failed(x)) {
                zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
                zh::raise(PyExc_TypeError, std::string("a numeric range column must hold numbers, not ") +
                                               Py_TYPE(v)->tp_name);
            }
        }
        out.values[r] = spark_bucket(splits, x);
    }
}

// ---------------------------------------------------------------------------
// Columns read natively from Arrow record batches
// ---------------------------------------------------------------------------

// The categories of a column appended natively: ids through a ValueIndex (as
// Python compares values: 3 and 3.0 are one category), a Python object made
// once per category.
struct CatBuilder {
    CatColumn column;
    zh::ValueIndex index;
    zh::IdMapText texts;              // bytes -> id (bytes that decode alike share an id)
    std::vector<py::object> objects;  // the categories' values, owned
    static constexpr uint64_t kSmallInts = 1024;
    std::vector<int32_t> small;  // the ids of the whole numbers below kSmallInts, -1 until met

    void missing() { column.codes.push_back(-1); }
    void take(int32_t id, PyObject *made) {  // `made`: a new reference or null
        py::object value = py::reinterpret_steal<py::object>(made);
        if (id < 0) return missing();
        if (static_cast<size_t>(id) == column.values.size()) {
            if (!value) zh::raise_pending("making a category value");
            column.values.push_back(value.ptr());
            column.counts.push_back(0);
            objects.push_back(std::move(value));
        }
        column.codes.push_back(id);
        ++column.counts[static_cast<size_t>(id)];
    }
    void integer(int64_t v) {
        // Small whole numbers (category codes) skip the index once met.
        bool is_small = static_cast<uint64_t>(v) < kSmallInts;
        if (is_small && !small.empty() && small[static_cast<size_t>(v)] >= 0)
            return take(small[static_cast<size_t>(v)], nullptr);
        int32_t id = index.add_integer(v);
        take(id, static_cast<size_t>(id) == column.values.size() ? PyLong_FromLongLong(v) : nullptr);
        if (!is_small) return;
        if (small.empty()) small.assign(kSmallInts, -1);
        small[static_cast<size_t>(v)] = id;
    }
    void unsigned_integer(uint64_t v) {
        if (v <= static_cast<uint64_t>(INT64_MAX)) return integer(static_cast<int64_t>(v));
        py::object value = zh::steal(PyLong_FromUnsignedLongLong(v));
        int32_t id = index.add(value);
        take(id, static_cast<size_t>(id) == column.values.size() ? value.release().ptr() : nullptr);
    }
    void real(double v) {
        int32_t id = index.add_real(v);
        take(id, id >= 0 && static_cast<size_t>(id) == column.values.size() ? PyFloat_FromDouble(v) : nullptr);
    }
    void boolean(bool v) {
        int32_t id = index.add_integer(v ? 1 : 0);
        take(id, static_cast<size_t>(id) == column.values.size() ? Py_NewRef(v ? Py_True : Py_False) : nullptr);
    }
    void text(std::string_view bytes) {
        int32_t id = texts.find(bytes);
        if (id >= 0) return take(id, nullptr);
        py::object value = zh::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
        id = index.add(value);
        texts.insert(bytes, id);
        take(id, static_cast<size_t>(id) == column.values.size() ? value.release().ptr() : nullptr);
    }
};

// What a chunk holds natively, per position and per computed target.
struct NativeColumns {
    std::vector<Held> held;
    std::vector<std::unique_ptr<CatBuilder>> cats;
    std::vector<std::unique_ptr<BucketColumn>> buckets;  // bucket indexes read as doubles
    std::vector<int8_t> any, all;                       // a value seen; every value seen an int
    std::vector<std::unique_ptr<BucketColumn>> computed;  // per target

    void reset(size_t width, size_t targets) {
        held.assign(width, Held::Unknown);
        cats.clear();
        cats.resize(width);
        buckets.clear();
        buckets.resize(width);
        any.assign(width, 0);
        all.assign(width, 1);
        computed.clear();
        computed.resize(targets);
    }
    bool native(Py_ssize_t column) const { return held[static_cast<size_t>(column)] != Held::Cells; }
};

// Bucket column names are written into JSON texts; a name whose text is not
// valid Unicode (a lone surrogate) cannot be, and is refused here rather than
// handed to the JSON writer, as a name that cannot reach Spark is; so is a
// name without a text (a whole number past the interpreter's digit limit).
void require_json_text(const py::handle &name) {
    zh::require_column_name(zh::data_str(name, "bucket_columns: the name"), "bucket_columns");
}

// The key under which pandas writes a column name in JSON ("x\/y" for x/y).
std::string json_name(const py::handle &name) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    py::dict data;
    py::list zero;
    zero.append(0);
    data[name] = zero;
    std::string text = data_frame(data).attr("to_json")(py::arg("orient") = "records").cast<std::string>();
    // [{"<name>":0}]
    return text.substr(3, text.size() - 8);
}

// The "rostabel" text of one bucket column: [{"<name>":<index>,"counts":<rows>},...]
// in ascending order of the index, as pandas writes the grouped counts.
py::str rostabel_text(const Chunk &chunk, Py_ssize_t column, const BucketColumn &b,
                      const py::handle &name, const std::string &name_json) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    auto with_pandas = [&](py::dict data) -> py::str {
        return data_frame(data)
            .attr("groupby")(name)
            .attr("size")()
            .attr("reset_index")(py::arg("name") = "counts")
            .attr("to_json")(py::arg("orient") = "records");
    };
    if (b.other) {
        // Rare kinds of values: let pandas group and write them.
        py::list raw;
        for (size_t r = 0; r < chunk.size(); ++r)
            raw.append(py::reinterpret_borrow<py::object>(chunk.at(r, column)));
        py::dict data;
        data[name] = raw;
        return with_pandas(data);
    }

    std::vector<std::pair<double, int64_t>> groups;
    bool small = true;
    for (double v : b.values)
        if (!std::isnan(v) && !(v >= 0 && v < 65536 && v == std::floor(v))) small = false;
    if (small) {
        std::vector<int64_t> dense;
        for (double v : b.values) {
            if (std::isnan(v)) continue;
            size_t i = static_cast<size_t>(v);
            if (i >= dense.size()) dense.resize(i + 1, 0);
            ++dense[i];
        }
        for (size_t i = 0; i < dense.size(); ++i)
            if (dense[i]) groups.emplace_back(static_cast<double>(i), dense[i]);
    } else {
        std::map<double, int64_t> sparse;
        for (double v : b.values)
            if (!std::isnan(v)) ++sparse[v];
        groups.assign(sparse.begin(), sparse.end());
    }

    bool plain = true;  // every index a whole number that prints without exponent
    for (auto &g : groups)
        if (!(std::fabs(g.first) < 1e15 && g.first == std::floor(g.first))) plain = false;
    if (!plain) {
        py::list keys, counts;
        for (auto &g : groups) {
            keys.append(py::float_(g.first));
            counts.append(py::int_(g.second));
        }
        py::handle np_array = zh::imports().numpy.array();
        py::dict data;
        data[name] = np_array(keys, py::arg("dtype") = "float64");
        data["counts"] = np_array(counts, py::arg("dtype") = "int64");
        return data_frame(data).attr("to_json")(py::arg("orient") = "records");
    }

    std::string text = "[";
    char number[64];
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i) text += ',';
        text += "{\"";
        text += name_json;
        text += "\":";
        long long index = static_cast<long long>(groups[i].first);
        std::snprintf(number, sizeof number, b.only_ints ? "%lld" : "%lld.0", index);
        text += number;
        text += ",\"counts\":";
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(groups[i].second));
        text += number;
        text += '}';
    }
    text += ']';
    return py::str(text);
}

// ---------------------------------------------------------------------------
// The plan of one call, read once from the learner's fields
// ---------------------------------------------------------------------------

struct Target {
    py::object name;           // the numeric column
    py::object bucket_column;  // "{}_buckets"
    bool has_bucket_column = false;
    // The rows hold the numeric column but not its bucket column: each row's
    // bucket is found from the column's value and its splits.
    bool computed = false;
    Py_ssize_t raw = -1;  // position of the numeric column
    bool splits_loaded = false;
    Splits splits;
    // Bounds of its buckets as Range JSON writes them; filled on first use.
    bool bounds_loaded = false;
    py::object bucket_list;
    std::vector<std::optional<std::pair<py::object, py::object>>> bounds;
};

struct CategoricalSource {
    py::object name;
    py::object frequent;  // set (or list) of its frequent categories
    bool as_set = false;

    bool is_frequent(PyObject *value) const {
        return zh::check(as_set ? PySet_Contains(frequent.ptr(), value)
                                : PySequence_Contains(frequent.ptr(), value)) == 1;
    }
};

struct Plan {
    Py_ssize_t width = 0;
    py::dict position;  // column name -> position in a row
    std::vector<py::object> names;  // column names in row order
    py::object bucket_columns;
    std::vector<py::object> bucket_names;
    std::vector<std::string> bucket_names_json;
    py::object buckets;
    std::vector<CategoricalSource> sources;
    std::vector<Target> targets;
    std::vector<std::pair<py::object, py::object>> pairs;

    // For every bucket column name: its position in a row, or -1 when it is
    // computed from a target's values (then `bucket_target` names the target).
    std::vector<Py_ssize_t> bucket_position;
    std::vector<int> bucket_target;

    // What the statistics read of each position, as Want bits.
    std::vector<uint8_t> wants() const {
        std::vector<uint8_t> out(static_cast<size_t>(width), 0);
        auto mark = [&](const py::handle &name, uint8_t want) {
            PyObject *p = PyDict_GetItemWithError(position.ptr(), name.ptr());
            if (!p) zh::raise_if_pending();
            if (p) out[static_cast<size_t>(PyLong_AsSsize_t(p))] |= want;
        };
        for (size_t i = 0; i < bucket_names.size(); ++i)
            if (bucket_position[i] >= 0) out[static_cast<size_t>(bucket_position[i])] |= kBucketIndexes;
        for (const auto &source : sources) mark(source.name, kCategories);
        for (const auto &t : targets)
            if (t.has_bucket_column) {
                mark(t.name, kIntegerFlag);
                if (t.computed) mark(t.name, kNumbers);
                else mark(t.bucket_column, kBucketIndexes);
            }
        for (const auto &[a, b] : pairs) {
            mark(a, kCategories);
            mark(b, kCategories);
        }
        return out;
    }

    Py_ssize_t column_of(const py::handle &name) const {
        PyObject *p = PyDict_GetItemWithError(position.ptr(), name.ptr());
        if (!p) {
            zh::raise_if_pending();
            zh::raise_missing_key(name, "columns");
        }
        return PyLong_AsSsize_t(p);
    }
};

Plan read_plan(const py::object &self) {
    Plan plan;
    py::object columns = self.attr("columns");
    Py_ssize_t i = 0;
    for (py::handle name : columns) {
        if (!plan.position.contains(name)) plan.position[name] = py::int_(i);
        plan.names.push_back(py::reinterpret_borrow<py::object>(name));
        ++i;
    }
    plan.width = i;

    plan.bucket_columns = self.attr("bucket_columns");
    for (py::handle name : plan.bucket_columns) {
        require_json_text(name);
        plan.bucket_names.push_back(py::reinterpret_borrow<py::object>(name));
    }
    plan.buckets = self.attr("buckets");

    // A categorical column without an entry, or with an empty list, has no
    // frequent category and gets no categorical-numeric records.
    py::object categories = self.attr("categorical_categories");
    py::object lookup = categories.attr("get");
    for (py::handle name : self.attr("cat_columns")) {
        py::object listed = lookup(name);
        if (!zh::truthy(listed)) continue;
        CategoricalSource source;
        source.name = py::reinterpret_borrow<py::object>(name);
        PyObject *set = PyFrozenSet_New(listed.ptr());
        if (set) {
            source.frequent = py::reinterpret_steal<py::object>(set);
            source.as_set = true;
        } else {
            // Unhashable categories: membership by scanning the list.
            zh::clear_expected(PyExc_TypeError);
            source.frequent = listed;
        }
        plan.sources.push_back(std::move(source));
    }

    for (py::handle column : self.attr("num_range_columns")) {
        Target t;
        t.name = column.attr("name");
        t.bucket_column = py::str("{}_buckets").format(t.name);
        t.has_bucket_column = zh::contains(plan.bucket_columns, t.bucket_column);
        if (t.has_bucket_column && !plan.position.contains(t.bucket_column) && plan.position.contains(t.name)) {
            t.computed = true;
            t.raw = plan.column_of(t.name);
        }
        plan.targets.push_back(std::move(t));
    }
    for (const auto &name : plan.bucket_names) {
        Py_ssize_t at = -1;
        int target = -1;
        if (plan.position.contains(name)) {
            at = plan.column_of(name);
        } else {
            for (size_t ti = 0; ti < plan.targets.size() && target < 0; ++ti)
                if (plan.targets[ti].computed && zh::rich_compare(plan.targets[ti].bucket_column, name, Py_EQ))
                    target = static_cast<int>(ti);
        }
        plan.bucket_position.push_back(at);
        plan.bucket_target.push_back(target);
    }

    for (py::handle pair : self.attr("catcat_distribution_columns")) {
        py::tuple both = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (both.size() != 2)
            zh::raise(PyExc_ValueError, "a categorical pair must hold exactly two column names");
        plan.pairs.emplace_back(both[0], both[1]);
    }
    return plan;
}

// The (min, max) of bucket `index` of a target as Range JSON writes them, or
// nothing when the index has no interval (the extra bucket in which the
// bucketing keeps not-a-number values).
const std::pair<py::object, py::object> *bucket_bounds(Plan &plan, Target &t, int64_t index) {
    py::handle range_cls = zh::imports().batch_quennick.Range();
    if (!t.bounds_loaded) {
        t.bucket_list = plan.buckets[t.name];
        t.bounds.assign(static_cast<size_t>(py::len(t.bucket_list)), std::nullopt);
        t.bounds_loaded = true;
    }
    if (index < 0 || static_cast<size_t>(index) >= t.bounds.size()) return nullptr;
    auto &slot = t.bounds[static_cast<size_t>(index)];
    if (!slot) {
        py::object json = range_cls(py::arg("bounds") = t.bucket_list[py::int_(index)],
                                    py::arg("count") = 0)
                              .attr("to_json")();
        slot.emplace(json["min"], json["max"]);
    }
    return &*slot;
}

// The splits of a target's buckets (the lower bounds of its bucket list and
// the upper bound of the last bucket) as doubles, as Spark's bucketing takes
// them.
const Splits &target_splits(Plan &plan, Target &t) {
    if (t.splits_loaded) return t.splits;
    bucket_bounds(plan, t, -1);
    std::string what = "buckets[" + zh::message_repr(t.name) + "]";
    auto number = [&](const py::handle &bound) {
        double d = PyFloat_AsDouble(bound.ptr());
        if (zh::conversion_failed(d)) {
            zh::clear_expected(PyExc_TypeError, PyExc_ValueError);
            zh::raise(PyExc_TypeError, what + ": bucket bounds must be numbers, not " + Py_TYPE(bound.ptr())->tp_name);
        }
        return d;
    };
    std::vector<double> splits;
    py::object upper;
    for (const py::object &pair : held_items(t.bucket_list, what.c_str())) {
        py::object bounds = zh::steal(PySequence_Tuple(pair.ptr()));
        if (PyTuple_GET_SIZE(bounds.ptr()) != 2)
            zh::raise(PyExc_ValueError, what + ": every bucket must be a (lower, upper) pair");
        splits.push_back(number(PyTuple_GET_ITEM(bounds.ptr(), 0)));
        upper = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(bounds.ptr(), 1));
    }
    if (splits.empty()) zh::raise(PyExc_ValueError, what + ": a bucket list without buckets");
    splits.push_back(number(upper));
    bool ascending = true;
    for (size_t i = 0; i < splits.size(); ++i)
        if (std::isnan(splits[i]) || (i && splits[i] < splits[i - 1])) ascending = false;
    t.splits.values = std::move(splits);
    t.splits.ascending = ascending;
    t.splits_loaded = true;
    return t.splits;
}

// The bucket index of `x` as Spark's Bucketizer gives it with handleInvalid
// "keep": i for splits[i] <= x < splits[i + 1], the last bucket also holding
// the last split, NaN one past the last bucket. Values are found as Java's
// binary search of doubles finds them (-0.0 sorts before 0.0, except that a
// value equal to the last split is in the last bucket); a value outside the
// splits is an error, as it is for Spark.
double java_bucket(const std::vector<double> &splits, double x) {
    size_t n = splits.size();
    if (std::isnan(x)) return static_cast<double>(n - 1);
    if (x == splits[n - 1]) return static_cast<double>(n - 2);
    auto bits = [](double d) {
        int64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    int64_t low = 0, high = static_cast<int64_t>(n) - 1;
    while (low <= high) {
        int64_t mid = (low + high) >> 1;
        double m = splits[static_cast<size_t>(mid)];
        if (m < x) {
            low = mid + 1;
        } else if (m > x) {
            high = mid - 1;
        } else {
            int64_t mb = bits(m), xb = bits(x);
            if (mb == xb) return static_cast<double>(mid);
            if (mb < xb) low = mid + 1;
            else high = mid - 1;
        }
    }
    if (low == 0 || low == static_cast<int64_t>(n)) {
        char text[160];
        std::snprintf(text, sizeof text, "Feature value %.17g out of Bucketizer bounds [%.17g, %.17g].", x,
                      splits[0], splits[n - 1]);
        zh::raise(PyExc_ValueError, text);
    }
    return static_cast<double>(low - 1);
}

// The same index. Between the first and the last of ascending splits, a value
// that equals none of them is in bucket i for the last split i below it, as
// any binary search finds it: that split is found without a branch per step.
// A value equal to a split (-0.0 and 0.0 are equal here), at or beyond the
// ends, or NaN, and splits that do not ascend, take Java's search itself.
double spark_bucket(const Splits &splits, double x) {
    const std::vector<double> &s = splits.values;
    size_t n = s.size();
    if (!splits.ascending || !(x > s[0] && x < s[n - 1])) return java_bucket(s, x);
    // s[low] < x stays true; the last split below x lies in [low, low + len).
    const double *at = s.data();
    size_t low = 0, len = n;
    while (len > 1) {
        size_t half = len / 2;
        low = at[low + half] < x ? low + half : low;
        len -= half;
    }
    if (at[low + 1] == x) return java_bucket(s, x);
    return static_cast<double>(low);
}

// The categorical-numeric partials of a partition added up as the chunks are
// read, into what adding up their records gives: per (source, target) pair
// the categories in order of first appearance, per category its buckets in
// order of first appearance with their rows, and the integer flag of the
// first record that has ranges (of the first record when none has).
//
// A category is a slot of its source: one per key (the text a record writes
// for it), whatever chunk it is met in. Rows are counted per cell, slot *
// buckets + bucket, over the whole partition; the order of what is written
// is kept as the cells are first met: chunk after chunk, and within a chunk
// by the category's place among the chunk's frequent categories, then by
// bucket, as adding up the chunks' records one after the other gives it.
struct PairTotals {
    bool seen = false;
    bool flag = false;
    int rank = 0;  // 0 no record yet, 1 the flag of a record without ranges, 2 with ranges
    // Rows per cell: a table of every cell while the cells are at most
    // `table_cells` (and a spare cell at its end, for rows without a cell
    // while a chunk is counted), a map of the cells that hold rows beyond that.
    std::vector<int64_t> table;
    std::unordered_map<uint64_t, int64_t> sparse;
    bool is_sparse = false;
    std::vector<int32_t> order;  // slots in order of their first range
    struct Listed {
        std::vector<int32_t> buckets;  // in order of first appearance
        std::vector<uint8_t> has;      // per bucket; empty until the slot is listed
    };
    std::vector<Listed> listed;  // per slot

    // Room for the cells of `slots` slots of `n_buckets` buckets each.
    void cover(size_t slots, size_t n_buckets, size_t table_cells) {
        if (listed.size() < slots) listed.resize(slots);
        if (is_sparse) return;
        if (slots * n_buckets <= table_cells) {
            if (table.size() < slots * n_buckets + 1) table.resize(slots * n_buckets + 1, 0);
            return;
        }
        for (size_t cell = 0; cell < table.size(); ++cell)
            if (table[cell]) sparse.emplace(cell, table[cell]);
        std::vector<int64_t>().swap(table);
        is_sparse = true;
    }
    void add(size_t cell, int64_t rows) {
        if (is_sparse) sparse[cell] += rows;
        else table[cell] += rows;
    }
    int64_t rows(size_t cell) const {
        if (!is_sparse) return table[cell];
        auto found = sparse.find(cell);
        return found == sparse.end() ? 0 : found->second;
    }
    // Cell (slot, k) has rows: lists the slot and the bucket k adds up into.
    void note(int32_t slot, size_t k, const std::vector<int32_t> &same_as) {
        Listed &l = listed[static_cast<size_t>(slot)];
        if (l.has.empty()) {
            l.has.assign(same_as.size(), 0);
            order.push_back(slot);
        }
        int32_t b = same_as[k];
        if (!l.has[static_cast<size_t>(b)]) {
            l.has[static_cast<size_t>(b)] = 1;
            l.buckets.push_back(b);
        }
    }
    // The (bucket, rows) of a listed slot, in order.
    std::vector<std::pair<int32_t, int64_t>> ranges(int32_t slot, const std::vector<int32_t> &same_as) const {
        size_t n = same_as.size();
        std::vector<int64_t> sums(n, 0);
        size_t first = static_cast<size_t>(slot) * n;
        for (size_t k = 0; k < n; ++k) sums[static_cast<size_t>(same_as[k])] += rows(first + k);
        std::vector<std::pair<int32_t, int64_t>> out;
        const Listed &l = listed[static_cast<size_t>(slot)];
        out.reserve(l.buckets.size());
        for (int32_t b : l.buckets) out.emplace_back(b, sums[static_cast<size_t>(b)]);
        return out;
    }
};

// The categories of a source as keys, one slot each, for all its pairs.
struct SourceKeys {
    py::dict slot_of;              // key -> slot
    std::vector<py::object> keys;  // per slot
};

struct RangeTotals {
    size_t table_cells = kTableCells;  // the most cells a pair counts in a table
    std::vector<PairTotals> pairs;  // source * targets + target
    std::vector<SourceKeys> sources;
    // Per target: for every bucket the first bucket with the same bounds
    // (records that hold the same (min, max) add up).
    std::vector<std::vector<int32_t>> same_as;
    std::vector<uint64_t> fresh;  // the cells of a chunk first met, kept for the next chunks
};

// The frequent categories of a chunk as slots of their source.
struct ChunkSlots {
    std::vector<int32_t> of_frequent;  // per frequent category of the chunk
    std::vector<int32_t> row_slot;     // per row; -1 without a frequent category
    // Per slot of the chunk: the place of its first frequent category. Two
    // categories of one key (3 and "3") are one slot, whose rows add up.
    std::vector<int32_t> place;
};

// ---------------------------------------------------------------------------
// One chunk
// ---------------------------------------------------------------------------

class ChunkWork {
public:
    // `native`: what the chunk holds natively (Arrow batches), or null when
    // every column is held in the rows' cells.
    // `totals`: where the categorical-numeric partials are added up instead
    // of being written as records, or null.
    ChunkWork(Plan &plan, const Chunk &chunk, py::list &out, NativeColumns *native = nullptr,
              RangeTotals *totals = nullptr)
        : plan_(plan), chunk_(chunk), out_(out), native_(native), totals_(totals),
          cats_(static_cast<size_t>(plan.width)), buckets_(static_cast<size_t>(plan.width)),
          integer_(static_cast<size_t>(plan.width), -1), row_buckets_(plan.targets.size()),
          computed_(plan.targets.size()) {}

    void run() {
        if (zh::info_enabled()) zh::log_info_text(py::int_(chunk_.size()));
        numeric_ranges();
        categorical_numeric();
        categorical_pairs();
    }

private:
    bool is_native(Py_ssize_t column) const { return native_ && native_->native(column); }

    CatColumn &cat(Py_ssize_t column) {
        if (is_native(column)) {
            auto &built = native_->cats[static_cast<size_t>(column)];
            if (!built) built = std::make_unique<CatBuilder>();  // a column never read
            built->column.codes.resize(chunk_.size(), -1);
            return built->column;
        }
        auto &slot = cats_[static_cast<size_t>(column)];
        if (!slot) {
            slot = std::make_unique<CatColumn>();
            slot->build(chunk_, column);
        }
        return *slot;
    }
    BucketColumn &bucket(Py_ssize_t column) {
        if (is_native(column)) {
            auto &built = native_->buckets[static_cast<size_t>(column)];
            if (!built) built = std::make_unique<BucketColumn>();
            built->only_ints = false;
            built->values.resize(chunk_.size(), NAN);
            return *built;
        }
        auto &slot = buckets_[static_cast<size_t>(column)];
        if (!slot) {
            slot = std::make_unique<BucketColumn>();
            slot->build(chunk_, column);
        }
        return *slot;
    }
    // Whether a numeric column holds whole numbers: every value the rows hold
    // is an int (nulls aside), and there is at least one.
    bool holds_integers(Py_ssize_t column) {
        if (is_native(column))
            return native_->any[static_cast<size_t>(column)] && native_->all[static_cast<size_t>(column)];
        int8_t &known = integer_[static_cast<size_t>(column)];
        if (known < 0) {
            bool any = false, all = true;
            for (size_t r = 0; r < chunk_.size() && all; ++r) {
                PyObject *v = chunk_.at(r, column);
                if (is_missing(v)) continue;
                any = true;
                all = PyIndex_Check(v) && !PyBool_Check(v);
            }
            known = any && all ? 1 : 0;
        }
        return known == 1;
    }

    void numeric_ranges() {
        log_info_now("Numeric Range Constraints: Start, {}.");
        if (plan_.bucket_names_json.empty())
            for (auto &name : plan_.bucket_names) plan_.bucket_names_json.push_back(json_name(name));
        for (size_t i = 0; i < plan_.bucket_names.size(); ++i) {
            const py::object &name = plan_.bucket_names[i];
            int target = plan_.bucket_target[i];
            Py_ssize_t column = target >= 0 ? -1 : plan_.column_of(name);
            BucketColumn &b = target >= 0 ? target_buckets(static_cast<size_t>(target)) : bucket(column);
            py::dict record;
            put(record.ptr(), kRostabel, rostabel_text(chunk_, column, b, name, plan_.bucket_names_json[i]));
            out_.append(record);
        }
        log_info_now("Numeric Range Constraints: Complete, {}.");
    }

    void categorical_numeric() {
        log_info_now("Categorical-Numeric Range Constraints: Start, {}.");
        for (CategoricalSource &source : plan_.sources) {
            CatColumn &c = cat(plan_.column_of(source.name));
            // Frequent categories of the chunk, in order of first occurrence,
            // and for every row the position of its category among them.
            std::vector<int32_t> frequent_of(c.values.size(), -1);
            std::vector<int32_t> frequent;
            for (size_t id = 0; id < c.values.size(); ++id)
                if (source.is_frequent(c.values[id])) {
                    frequent_of[id] = static_cast<int32_t>(frequent.size());
                    frequent.push_back(static_cast<int32_t>(id));
                }
            std::vector<int32_t> row_frequent;
            if (!frequent.empty()) {
                row_frequent.resize(chunk_.size());
                for (size_t r = 0; r < chunk_.size(); ++r)
                    row_frequent[r] = c.codes[r] < 0 ? -1 : frequent_of[c.codes[r]];
            }
            std::optional<ChunkSlots> slots;  // made when first needed
            for (size_t ti = 0; ti < plan_.targets.size(); ++ti) {
                Target &t = plan_.targets[ti];
                if (!t.has_bucket_column) {
                    if (zh::debug_enabled())
                        zh::log_debug_text(py::str("{} not found in {}").format(zh::message_str(t.bucket_column),
                                                                             zh::message_str(plan_.bucket_columns)));
                    continue;
                }
                if (totals_) {
                    size_t si = static_cast<size_t>(&source - plan_.sources.data());
                    PairTotals &pair = totals_->pairs[si * plan_.targets.size() + ti];
                    bool any = !frequent.empty() && count_ranges(slots, si, c, frequent, row_frequent, ti, pair);
                    int rank = any ? 2 : 1;
                    if (rank > pair.rank) {
                        pair.flag = holds_integers(plan_.column_of(t.name));
                        pair.rank = rank;
                    }
                    pair.seen = true;
                    continue;
                }
                py::dict content;
                put(content.ptr(), kSourceColumn, source.name);
                py::dict ranges;
                put(content.ptr(), kRanges, ranges);
                put(content.ptr(), kTargetColumn, t.name);
                if (!frequent.empty()) fill_ranges(c, frequent, row_frequent, ti, ranges);
                // Every record carries the flag, taken from the values the
                // rows hold, whatever categories the chunk has.
                put(content.ptr(), kIsInteger, py::bool_(holds_integers(plan_.column_of(t.name))));
                py::dict record;
                put(record.ptr(), kLorvane, content);
                out_.append(record);
            }
        }
        log_info_now("Categorical-Numeric Range Constraints: Complete, {}.");
    }

    // Bucket position of every row for target `ti`: -1 when the row has no
    // index, or its index has no interval (the not-a-number bucket).
    const std::vector<int32_t> &row_buckets(size_t ti) {
        auto &slot = row_buckets_[ti];
        if (slot) return *slot;
        Target &t = plan_.targets[ti];
        // Loads the bucket list: a missing entry fails here, as soon as a
        // frequent category occurs.
        bucket_bounds(plan_, t, -1);
        double n_buckets = static_cast<double>(t.bounds.size());
        BucketColumn &b = target_buckets(ti);
        if (b.non_numeric) zh::raise(PyExc_ValueError, "bucket indexes must be numbers");
        slot = std::make_unique<std::vector<int32_t>>(chunk_.size(), -1);
        for (size_t r = 0; r < chunk_.size(); ++r) {
            double index = std::trunc(b.values[r]);  // NaN stays NaN and fails both tests
            if (index >= 0 && index < n_buckets) (*slot)[r] = static_cast<int32_t>(index);
        }
        return *slot;
    }

    // The bucket indexes of target `ti`: its bucket column, or the indexes
    // computed from its values.
    BucketColumn &target_buckets(size_t ti) {
        Target &t = plan_.targets[ti];
        if (!t.computed) return bucket(plan_.column_of(t.bucket_column));
        if (is_native(t.raw)) {
            auto &built = native_->computed[ti];
            if (!built) built = std::make_unique<BucketColumn>();
            built->only_ints = false;
            built->values.resize(chunk_.size(), NAN);
            return *built;
        }
        auto &slot = computed_[ti];
        if (!slot) {
            slot = std::make_unique<BucketColumn>();
            compute_buckets(chunk_, t.raw, target_splits(plan_, t), *slot);
        }
        return *slot;
    }

    // The frequent categories of the chunk as slots of source `si`, each key
    // met for the first time given the next slot.
    ChunkSlots chunk_slots(size_t si, const CatColumn &c, const std::vector<int32_t> &frequent,
                           const std::vector<int32_t> &row_frequent) {
        SourceKeys &keys = totals_->sources[si];
        ChunkSlots out;
        for (int32_t id : frequent) {
            py::str key(py::handle(c.values[id]));
            PyObject *found = PyDict_GetItemWithError(keys.slot_of.ptr(), key.ptr());
            size_t slot;
            if (found) {
                slot = PyLong_AsSize_t(found);
            } else {
                zh::raise_if_pending();  // the look-up failed
                slot = keys.keys.size();
                keys.slot_of[key] = py::int_(slot);
                keys.keys.push_back(key);
            }
            out.of_frequent.push_back(static_cast<int32_t>(slot));
        }
        out.place.assign(keys.keys.size(), -1);
        for (size_t f = out.of_frequent.size(); f-- > 0;)
            out.place[static_cast<size_t>(out.of_frequent[f])] = static_cast<int32_t>(f);
        out.row_slot.resize(row_frequent.size());
        for (size_t r = 0; r < row_frequent.size(); ++r)
            out.row_slot[r] = row_frequent[r] < 0 ? -1 : out.of_frequent[static_cast<size_t>(row_frequent[r])];
        return out;
    }

    // The rows of the frequent categories against target `ti` added up into
    // `pair`; whether any category had a range.
    bool count_ranges(std::optional<ChunkSlots> &slots, size_t si, const CatColumn &c,
                      const std::vector<int32_t> &frequent, const std::vector<int32_t> &row_frequent,
                      size_t ti, PairTotals &pair) {
        const std::vector<int32_t> &row_bucket = row_buckets(ti);
        Target &t = plan_.targets[ti];
        size_t n_buckets = t.bounds.size();
        if (n_buckets == 0) return false;
        std::vector<int32_t> &same_as = totals_->same_as[ti];
        if (same_as.empty()) same_as = same_bounds(t);
        if (!slots) slots = chunk_slots(si, c, frequent, row_frequent);
        pair.cover(totals_->sources[si].keys.size(), n_buckets, totals_->table_cells);
        bool any = false;
        if (pair.is_sparse) {
            // Every cell of the chunk in order, as adding up its record does:
            // by the place of the slot's first category, then by bucket.
            std::vector<int32_t> row_place(row_frequent.size());
            for (size_t r = 0; r < row_place.size(); ++r)
                row_place[r] = slots->row_slot[r] < 0 ? -1 : slots->place[static_cast<size_t>(slots->row_slot[r])];
            for (const auto &[cell, rows] : filled_cells(frequent.size() * n_buckets, n_buckets, row_place, row_bucket)) {
                size_t f = cell / n_buckets, k = cell % n_buckets;
                int32_t slot = slots->of_frequent[f];
                pair.add(static_cast<size_t>(slot) * n_buckets + k, rows);
                pair.note(slot, k, same_as);
                any = true;
            }
            return any;
        }
        // The rows go into the table; the cells met for the first time are
        // listed in the order of the chunk's record: by the category's place
        // among the chunk's frequent categories, then by bucket.
        size_t n = chunk_.size();
        std::vector<uint64_t> &fresh = totals_->fresh;
        if (fresh.size() < n + 1) fresh.resize(n + 1);
        int64_t *table = pair.table.data();
        const size_t spare = pair.table.size() - 1;
        const int32_t *row_slot = slots->row_slot.data(), *bucket = row_bucket.data();
        size_t met = 0;
        for (size_t r = 0; r < n; ++r) {
            // No branch: rows without a cell count in the spare one, and every
            // cell is written to `fresh`, kept when its first row.
            int32_t slot = row_slot[r], k = bucket[r];
            size_t cell = static_cast<size_t>(slot) * n_buckets + static_cast<size_t>(k);
            cell = (slot | k) < 0 ? spare : cell;
            fresh[met] = cell;
            met += table[cell]++ == 0;
        }
        any = table[spare] != static_cast<int64_t>(n);
        table[spare] = 0;
        size_t kept = 0;  // the cells as (place of the category, bucket)
        for (size_t i = 0; i < met; ++i)
            if (uint64_t cell = fresh[i]; cell != spare)
                fresh[kept++] = static_cast<uint64_t>(slots->place[cell / n_buckets]) * n_buckets + cell % n_buckets;
        uint64_t *first = fresh.data(), *last = first + kept;
        size_t cells = frequent.size() * n_buckets;
        if (kept * 8 > cells) {
            // Many (the first chunks): marked, then read in order.
            std::vector<uint8_t> marked(cells, 0);
            for (const uint64_t *at = first; at != last; ++at) marked[*at] = 1;
            uint64_t *to = first;
            for (size_t cell = 0; cell < cells; ++cell)
                if (marked[cell]) *to++ = cell;
        } else {
            std::sort(first, last);
        }
        for (const uint64_t *at = first; at != last; ++at)
            pair.note(slots->of_frequent[*at / n_buckets], static_cast<size_t>(*at % n_buckets), same_as);
        return any;
    }

    // The ranges of the frequent categories against target `ti`, written into
    // `ranges`; whether any category had a range.
    bool fill_ranges(const CatColumn &c, const std::vector<int32_t> &frequent,
                     const std::vector<int32_t> &row_frequent, size_t ti, py::dict &ranges) {
        const std::vector<int32_t> &row_bucket = row_buckets(ti);
        Target &t = plan_.targets[ti];
        size_t n_buckets = t.bounds.size();
        if (n_buckets == 0) return false;
        // Categories whose texts are the same key (3 and "3") add up their
        // rows under the key, at the place of the first of them.
        std::vector<py::object> keys;
        py::dict first_of;  // key -> place of its first category
        std::vector<int32_t> row_key;
        for (size_t f = 0; f < frequent.size(); ++f) {
            keys.push_back(py::str(py::handle(c.values[frequent[f]])));
            if (frequent.size() == 1) break;
            PyObject *found = PyDict_GetItemWithError(first_of.ptr(), keys.back().ptr());
            if (!found) {
                zh::raise_if_pending();  // the look-up failed
                first_of[keys.back()] = py::int_(f);
                continue;
            }
            if (row_key.empty()) row_key = row_frequent;
            size_t first = PyLong_AsSize_t(found);
            for (int32_t &k : row_key)
                if (k == static_cast<int32_t>(f)) k = static_cast<int32_t>(first);
        }
        // The (cell, rows) of the cells that hold rows, in ascending cell
        // order (category after category, each bucket in ascending order).
        std::vector<std::pair<size_t, int64_t>> filled = filled_cells(
            frequent.size() * n_buckets, n_buckets, row_key.empty() ? row_frequent : row_key, row_bucket);
        bool any = false;
        // A category whose rows all lack a bucket index has no range to
        // report; it gets no key rather than an empty list.
        for (size_t i = 0; i < filled.size();) {
            size_t f = filled[i].first / n_buckets;
            py::list list;
            for (; i < filled.size() && filled[i].first / n_buckets == f; ++i) {
                const auto *bounds = bucket_bounds(plan_, t, static_cast<int64_t>(filled[i].first % n_buckets));
                py::dict range;
                put(range.ptr(), kMin, bounds->first);
                put(range.ptr(), kMax, bounds->second);
                put(range.ptr(), kCount, py::int_(filled[i].second));
                list.append(range);
            }
            ranges[keys[f]] = list;
            any = true;
        }
        return any;
    }

    // The rows per cell (frequent category f, bucket k: cell f * n_buckets +
    // k) of the chunk, for the cells that hold any, in ascending cell order;
    // rows without a frequent category or a bucket are not counted. Few cells
    // for the rows are counted in a table. Many cells (a column of many
    // buckets) are found by sorting the rows' cells, so that the work grows
    // with the rows and not with the cells.
    std::vector<std::pair<size_t, int64_t>> filled_cells(size_t cells, size_t n_buckets,
                                                         const std::vector<int32_t> &row_frequent,
                                                         const std::vector<int32_t> &row_bucket) const {
        size_t n = chunk_.size();
        auto cell_of = [&](size_t r) {
            int32_t f = row_frequent[r], k = row_bucket[r];
            return (f | k) < 0 ? cells : static_cast<size_t>(f) * n_buckets + static_cast<size_t>(k);
        };
        std::vector<std::pair<size_t, int64_t>> filled;
        if (cells <= n) {
            // One extra cell takes the rows that are not counted.
            std::vector<int64_t> table(cells + 1, 0);
            for (size_t r = 0; r < n; ++r) ++table[cell_of(r)];
            for (size_t k = 0; k < cells; ++k)
                if (table[k]) filled.emplace_back(k, table[k]);
            return filled;
        }
        std::vector<size_t> ids;
        ids.reserve(n);
        for (size_t r = 0; r < n; ++r)
            if (size_t cell = cell_of(r); cell != cells) ids.push_back(cell);
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size();) {
            size_t j = i;
            while (j < ids.size() && ids[j] == ids[i]) ++j;
            filled.emplace_back(ids[i], static_cast<int64_t>(j - i));
            i = j;
        }
        return filled;
    }

    // For every bucket of target `t`, the first bucket whose (min, max) is
    // the same, as the records' reader tells ranges apart: by value for
    // bounds that are finite doubles (or whole numbers a double holds), by
    // Python equality otherwise.
    std::vector<int32_t> same_bounds(Target &t) {
        size_t n = t.bounds.size();
        std::vector<int32_t> out(n);
        std::map<std::pair<uint64_t, uint64_t>, int32_t> exact;
        py::dict other;
        for (size_t k = 0; k < n; ++k) {
            const auto *bounds = bucket_bounds(plan_, t, static_cast<int64_t>(k));
            double lo, hi;
            if (exact_double(bounds->first.ptr(), lo, kExactInt) && exact_double(bounds->second.ptr(), hi, kExactInt)) {
                out[k] = exact.emplace(std::make_pair(key_bits(lo), key_bits(hi)), static_cast<int32_t>(k)).first->second;
            } else {
                py::tuple key = py::make_tuple(bounds->first, bounds->second);
                PyObject *found = PyDict_GetItemWithError(other.ptr(), key.ptr());
                if (!found) zh::raise_if_pending();
                if (found) {
                    out[k] = static_cast<int32_t>(PyLong_AsLong(found));
                } else {
                    other[key] = py::int_(k);
                    out[k] = static_cast<int32_t>(k);
                }
            }
        }
        return out;
    }

    void categorical_pairs() {
        log_info_now("Categorical-Categorical Distribution Constraints: Start, {}.");
        for (auto &[source_name, target_name] : plan_.pairs) {
            CatColumn &s = cat(plan_.column_of(source_name));
            CatColumn &t = cat(plan_.column_of(target_name));
            const std::vector<int32_t> &s_order = s.sort();
            const std::vector<int32_t> &t_order = t.sort();

            py::dict content;
            put(content.ptr(), kSourceColumn, source_name);
            put(content.ptr(), kTargetColumn, target_name);
            put(content.ptr(), kSrcUniqueCounts, unique_counts(s, s_order));
            put(content.ptr(), kTrgtUniqueCounts, unique_counts(t, t_order));
            put(content.ptr(), kActualJointCounts, joint_counts(s, t, s_order));
            put(content.ptr(), kRowCount, py::int_(chunk_.size()));
            py::dict record;
            put(record.ptr(), kMirrowen, content);
            out_.append(record);
        }
        log_info_now("Categorical-Categorical Distribution Constraints: Complete, {}.");
    }

    static py::dict unique_counts(const CatColumn &c, const std::vector<int32_t> &order) {
        py::dict out;
        for (int32_t id : order) out[py::handle(c.values[id])] = py::int_(c.counts[id]);
        return out;
    }

    // For every source category (ascending), the rows per target category
    // seen with it, most frequent first (ties in order of first occurrence);
    // rows without a target are not counted.
    py::dict joint_counts(const CatColumn &s, const CatColumn &t, const std::vector<int32_t> &s_order) {
        size_t nt = t.values.size();
        std::vector<int32_t> cell_source, cell_target;
        std::vector<int64_t> cell_rows;
        auto count_row = [&](int32_t cell, int32_t a, int32_t b) {
            if (cell == static_cast<int32_t>(cell_rows.size())) {
                cell_source.push_back(a);
                cell_target.push_back(b);
                cell_rows.push_back(0);
            }
            ++cell_rows[static_cast<size_t>(cell)];
        };
        if (s.values.size() * nt <= (1u << 20)) {
            // Few categories: rows counted in a dense table, the cells taken
            // in order of their first row.
            std::vector<int64_t> rows(s.values.size() * nt, 0);
            std::vector<uint32_t> first;
            const int32_t *sa = s.codes.data(), *tb = t.codes.data();
            for (size_t r = 0, n = chunk_.size(); r < n; ++r) {
                int32_t a = sa[r], b = tb[r];
                if ((a | b) < 0) continue;
                size_t at = static_cast<size_t>(a) * nt + static_cast<size_t>(b);
                if (rows[at]++ == 0) first.push_back(static_cast<uint32_t>(at));
            }
            for (uint32_t at : first) {
                cell_source.push_back(static_cast<int32_t>(at / nt));
                cell_target.push_back(static_cast<int32_t>(at % nt));
                cell_rows.push_back(rows[at]);
            }
        } else {
            zh::IdMap64 cell_of;  // source id * nt + target id -> cell
            for (size_t r = 0; r < chunk_.size(); ++r) {
                int32_t a = s.codes[r], b = t.codes[r];
                if (a < 0 || b < 0) continue;
                uint64_t key = static_cast<uint64_t>(a) * nt + static_cast<uint64_t>(b);
                count_row(cell_of.insert(key, static_cast<int32_t>(cell_rows.size())), a, b);
            }
        }
        std::vector<std::vector<int32_t>> cells_of_source(s.values.size());
        for (size_t k = 0; k < cell_rows.size(); ++k)
            cells_of_source[static_cast<size_t>(cell_source[k])].push_back(static_cast<int32_t>(k));
        py::dict out;
        for (int32_t a : s_order) {
            auto &cells = cells_of_source[static_cast<size_t>(a)];
            std::stable_sort(cells.begin(), cells.end(),
                             [&](int32_t x, int32_t y) { return cell_rows[x] > cell_rows[y]; });
            py::dict inner;
            for (int32_t k : cells)
                zh::check(PyDict_SetItem(inner.ptr(), t.values[cell_target[k]],
                                         zh::steal(PyLong_FromLongLong(cell_rows[k])).ptr()));
            out[py::handle(s.values[a])] = inner;
        }
        return out;
    }

    Plan &plan_;
    const Chunk &chunk_;
    py::list &out_;
    NativeColumns *native_;
    RangeTotals *totals_;
    std::vector<std::unique_ptr<CatColumn>> cats_;
    std::vector<std::unique_ptr<BucketColumn>> buckets_;
    std::vector<int8_t> integer_;
    std::vector<std::unique_ptr<std::vector<int32_t>>> row_buckets_;
    std::vector<std::unique_ptr<BucketColumn>> computed_;
};

}  // namespace

py::list partition(py::object self, py::object data) {
    if (zh::info_enabled()) zh::log_info_text(py::str("We are in partition function"));
    py::object rows = zh::iterator_of(data, "data must be an iterable of rows, not ");
    py::list out;
    Plan plan = read_plan(self);
    if (zh::debug_enabled()) zh::log_debug_text(py::str("Columns: {}").format(self.attr("columns")));
    Chunk chunk(plan.width);
    while (true) {
        py::object row = zh::next_item(rows);
        if (!row) break;
        chunk.add(row);
        if (chunk.size() == static_cast<size_t>(kChunkRows)) {
            ChunkWork(plan, chunk, out).run();
            chunk.clear();
        }
    }
    if (chunk.size()) ChunkWork(plan, chunk, out).run();
    return out;
}


// ---------------------------------------------------------------------------
// Rows from Arrow record batches
// ---------------------------------------------------------------------------

namespace {

// Appends rows [at, at + take) of `column` to what the chunk holds natively
// for position `c`.
void append_native(Plan &plan, NativeColumns &native, Py_ssize_t c, uint8_t wants, ArrowColumn &column,
                   int64_t at, int64_t take) {
    size_t pos = static_cast<size_t>(c);
    if (wants & kCategories) {
        auto &cats = native.cats[pos];
        if (!cats) cats = std::make_unique<CatBuilder>();
        for (int64_t r = 0; r < take; ++r) column.add_category(*cats, at + r);
    }
    if (wants & kBucketIndexes) {
        auto &b = native.buckets[pos];
        if (!b) b = std::make_unique<BucketColumn>();
        for (int64_t r = 0; r < take; ++r)
            b->values.push_back(column.valid(at + r) ? column.number(at + r) : NAN);
    }
    // Whether the column holds whole numbers: some value, every value an int
    // (NaN is no value).
    for (int64_t r = 0; r < take && native.all[pos]; ++r) {
        if (!column.valid(at + r)) continue;
        if (column.floating() && std::isnan(column.number(at + r))) continue;
        native.any[pos] = 1;
        if (!column.integral()) native.all[pos] = 0;
    }
    if (wants & kNumbers) {
        for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
            Target &t = plan.targets[ti];
            if (!t.computed || t.raw != c) continue;
            auto &b = native.computed[ti];
            if (!b) b = std::make_unique<BucketColumn>();
            // The splits are read once a row has a value; a null has no bucket.
            const Splits *splits = nullptr;
            for (int64_t r = 0; r < take; ++r) {
                if (!column.valid(at + r)) {
                    b->values.push_back(NAN);
                    continue;
                }
                if (!splits) splits = &target_splits(plan, t);
                b->values.push_back(spark_bucket(*splits, column.number(at + r)));
            }
        }
    }
}

// The columns of one record batch, each checked against the batch's rows, and
// how each is held (`held`, one per column).
std::vector<std::unique_ptr<ArrowColumn>> batch_columns(const py::object &batch, const Plan &plan,
                                                        const std::vector<uint8_t> &wants, int64_t rows,
                                                        const std::string &which, std::vector<Held> &held) {
    std::vector<std::unique_ptr<ArrowColumn>> columns;
    for (Py_ssize_t c = 0; c < static_cast<Py_ssize_t>(held.size()); ++c) {
        std::string what = which + " column " + zh::message_repr(plan.names[static_cast<size_t>(c)]);
        uint8_t want = wants[static_cast<size_t>(c)];
        columns.push_back(std::make_unique<ArrowColumn>(batch.attr("column")(py::int_(c)), want, what));
        if (columns.back()->length() != rows)
            zh::raise(PyExc_ValueError, which + ": a record batch whose columns differ in length");
        held[static_cast<size_t>(c)] = columns.back()->held_for(want);
    }
    return columns;
}

// The most cells a pair counts in a table: the module global kTableCellsHook.
size_t table_cells() {
    py::object value = zh::own_global(kTableCellsHook);
    if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
        zh::raise(PyExc_TypeError, std::string(kTableCellsHook) + " must be an int, not " + Py_TYPE(value.ptr())->tp_name);
    int overflow = 0;
    long long cells = zh::check_value(PyLong_AsLongLongAndOverflow(value.ptr(), &overflow));
    if (overflow || cells < 0 || static_cast<unsigned long long>(cells) > kTableCells)
        zh::raise(PyExc_ValueError, std::string(kTableCellsHook) + " must be between 0 and " +
                                        std::to_string(kTableCells) + ", not " + zh::str_of(zh::message_str(value)));
    return static_cast<size_t>(cells);
}

// The added-up categorical-numeric partials: one record per pair, or, with
// `sink`, added to it.
void append_range_totals(Plan &plan, RangeTotals &totals, py::list &out, PairSets *sink) {
    for (size_t si = 0; si < plan.sources.size(); ++si)
        for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
            PairTotals &pair = totals.pairs[si * plan.targets.size() + ti];
            if (!pair.seen) continue;
            Target &t = plan.targets[ti];
            const std::vector<int32_t> &same_as = totals.same_as[ti];
            const std::vector<py::object> &keys = totals.sources[si].keys;
            if (sink) {
                std::vector<std::pair<py::object, std::vector<PairSets::Range>>> categories;
                for (int32_t slot : pair.order) {
                    std::vector<std::pair<int32_t, int64_t>> ranges = pair.ranges(slot, same_as);
                    std::vector<PairSets::Range> list;
                    list.reserve(ranges.size());
                    for (const auto &[b, rows] : ranges) {
                        const auto *bounds = bucket_bounds(plan, t, b);
                        list.push_back({bounds->first, bounds->second, rows});
                    }
                    categories.emplace_back(keys[static_cast<size_t>(slot)], std::move(list));
                }
                sink->add_ranges(plan.sources[si].name, t.name, py::bool_(pair.flag), categories);
                continue;
            }
            py::dict ranges;
            for (int32_t slot : pair.order) {
                py::list list;
                for (const auto &[b, rows] : pair.ranges(slot, same_as)) {
                    const auto *bounds = bucket_bounds(plan, t, b);
                    py::dict range;
                    put(range.ptr(), kMin, bounds->first);
                    put(range.ptr(), kMax, bounds->second);
                    put(range.ptr(), kCount, py::int_(rows));
                    list.append(range);
                }
                ranges[keys[static_cast<size_t>(slot)]] = list;
            }
            py::dict content;
            put(content.ptr(), kSourceColumn, plan.sources[si].name);
            put(content.ptr(), kRanges, ranges);
            put(content.ptr(), kTargetColumn, t.name);
            put(content.ptr(), kIsInteger, py::bool_(pair.flag));
            py::dict record;
            put(record.ptr(), kLorvane, content);
            out.append(record);
        }
}

// `combine`: the records added up every kChunksPerSet chunks and the
// categorical-numeric partials added up natively, then written as records,
// or, with `sink`, added to it.
py::list read_batches(py::object self, py::object batches, bool combine, PairSets *sink = nullptr) {
    zh::imports().pyarrow.RecordBatch();  // pyarrow is needed, whether or not batches come
    if (zh::info_enabled()) zh::log_info_text(py::str("We are in partition function"));
    Plan plan = read_plan(self);
    if (zh::debug_enabled()) zh::log_debug_text(py::str("Columns: {}").format(self.attr("columns")));
    std::vector<uint8_t> wants = plan.wants();
    py::list out;
    Chunk chunk(plan.width);
    NativeColumns native;
    native.reset(static_cast<size_t>(plan.width), plan.targets.size());
    py::object it = zh::iterator_of(batches, "batches must be an iterable of record batches, not ");
    size_t pending = 0;  // chunks whose records are not added up yet
    RangeTotals totals;
    if (combine) totals.table_cells = table_cells();
    totals.pairs.resize(plan.sources.size() * plan.targets.size());
    totals.sources.resize(plan.sources.size());
    totals.same_as.resize(plan.targets.size());
    auto finish_chunk = [&]() {
        ChunkWork(plan, chunk, out, &native, combine ? &totals : nullptr).run();
        chunk.clear();
        native.reset(static_cast<size_t>(plan.width), plan.targets.size());
        // The records are added up into one set every kChunksPerSet chunks,
        // so that what the call holds does not grow with the partition's rows.
        if (combine && ++pending == kChunksPerSet) {
            out = self.attr("combine_records")(out);
            pending = 0;
        }
    };
    int64_t index = 0;
    while (py::object batch = zh::next_item(it)) {
        std::string which = "batches: item " + std::to_string(index++);
        BatchShape shape = checked_batch(batch, which);
        if (shape.columns != plan.width)
            zh::raise(PyExc_ValueError, std::to_string(plan.width) + " columns passed, passed data had " +
                                            std::to_string(shape.columns) + " columns");
        int64_t rows = shape.rows;
        int64_t width = plan.width;
        std::vector<Held> held(static_cast<size_t>(width));
        std::vector<std::unique_ptr<ArrowColumn>> columns = batch_columns(batch, plan, wants, rows, which, held);
        for (int64_t at = 0; at < rows;) {
            int64_t take = std::min<int64_t>(rows - at, kChunkRows - static_cast<int64_t>(chunk.size()));
            size_t first = chunk.grow(static_cast<size_t>(take));
            for (Py_ssize_t c = 0; c < width; ++c) {
                size_t pos = static_cast<size_t>(c);
                if (!wants[pos]) continue;
                ArrowColumn &column = *columns[pos];
                Held h = held[pos];
                Held &so_far = native.held[pos];
                if (h != Held::Unknown) {
                    // One chunk holds a column one way: a batch whose column
                    // is read otherwise than the chunk's earlier rows is refused.
                    if (so_far == Held::Unknown) so_far = h;
                    else if (so_far != h)
                        zh::raise(PyExc_ValueError, which + " column " + zh::message_repr(plan.names[pos]) +
                                                        ": its Arrow type differs from that of the earlier batches");
                }
                if (h != Held::Native)
                    for (int64_t r = 0; r < take; ++r) chunk.set(first + static_cast<size_t>(r), c, zh::steal(column.value(at + r)));
                if (h != Held::Cells) append_native(plan, native, c, wants[pos], column, at, take);
            }
            at += take;
            if (chunk.size() == static_cast<size_t>(kChunkRows)) finish_chunk();
        }
    }
    if (chunk.size()) finish_chunk();
    if (combine) append_range_totals(plan, totals, out, sink);
    return out;
}

}  // namespace

py::list partial_set(py::object self, py::object batches) { return read_batches(self, batches, false); }

py::list combined_partial_set(py::object self, py::object batches) {
    return self.attr("combine_records")(read_batches(self, batches, true));
}

py::list summed_partial_records(py::object self, py::object batches, PairSets &ranges) {
    return read_batches(self, batches, true, &ranges);
}

}  // namespace brenhold
