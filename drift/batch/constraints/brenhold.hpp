// Pieces of the one-pass learner module shared between its source files.
#pragma once

#include "checks/constraint_kinds.hpp"
#include "python/logger.hpp"
#include "python/ops.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace brenhold {

namespace py = pybind11;

constexpr const char *kClass = "UnifiedConstraintLearner";

// The most cells (categories x buckets) of a categorical-numeric pair that the
// one pass on Arrow batches counts in a table; a pair of more cells is counted
// in a map of the cells met. The module global named kTableCellsHook holds
// it, set at import: a hook for the tests, which lower it to reach the map
// with small data, not an option of the learner.
constexpr size_t kTableCells = size_t(1) << 18;
constexpr const char *kTableCellsHook = "_range_table_cells";

// Logs `format` at info level with its one "{}" filled with the current local
// time in ISO form.
void log_info_now(const char *format);

// The partition function: the partial-statistics records of one partition.
py::list partition(py::object self, py::object data);
// The same records from the partition's rows handed over as Arrow record
// batches (pyarrow.RecordBatch) of the learner's columns, in that order.
py::list partial_set(py::object self, py::object batches);
// The same records added up into one partial set as they are made (what
// `combine_records` makes of them all).
py::list combined_partial_set(py::object self, py::object batches);
class PairSets;
// The records of the batches, the categorical-numeric ones added up into
// `ranges` (what `combined_partial_set` combines, with those records read
// into `ranges`).
py::list summed_partial_records(py::object self, py::object batches, PairSets &ranges);

// Driver-side merges of the collected records.
py::list get_lorvanes(py::object self, py::object result);
py::list get_mirrowens(py::object self, py::object result);
// The "lorvane" and "mirrowen" records of `records` added up, appended to `out`.
void combine_pair_records(const std::vector<py::object> &records, py::list &out);

// The keys of the records, interned once when the module is imported.
enum Key {
    kMin, kMax, kCount, kCounts, kSourceColumn, kTargetColumn, kRanges, kIsInteger,
    kRostabel, kLorvane, kMirrowen, kSrcUniqueCounts, kTrgtUniqueCounts, kActualJointCounts,
    kRowCount, kScale, kKeyTotal
};
void intern_keys();
PyObject *key(Key k);
// dict[key] = value, for a dict made here.
void put(PyObject *dict, Key k, const py::handle &value);

// A record's value under `key` (records are maps with one key), or a null
// object when it has none.
py::object value_under(const py::handle &record, Key k);
// The same, also a null object when the value is false (an empty text or map).
py::object filled_under(const py::handle &record, Key k);
// A map's value under `key`; a missing key is a KeyError.
py::object item(const py::handle &map, Key k);
// A row count as Python's int adds it: a 64-bit integer while the count fits
// one, the exact Python int once it does not, so sums of counts never wrap.
class Rows {
public:
    Rows() = default;
    explicit Rows(int64_t n) : n_(n) {}
    // A Python int (made a Rows only through `whole_rows`).
    static Rows of_int(py::object value);

    Rows &operator+=(const Rows &other) {
        int64_t sum;
        if (!big_ && !other.big_ && !__builtin_add_overflow(n_, other.n_, &sum)) {
            n_ = sum;
            return *this;
        }
        return add_wide(other);
    }
    // The count as a Python int.
    py::object object() const;
    // float(count), as Python converts an int (exactly rounded).
    double real() const;
    // Whether the count is held as a 64-bit integer that a double holds exactly.
    bool small() const;
    int64_t value() const { return n_; }  // only when small()
    // Whether the count left the 64-bit range (then only object() holds it).
    bool wide() const { return static_cast<bool>(big_); }
    bool is_zero() const { return !big_ && n_ == 0; }
    // Python's `count < x` and `count > x` for a float x, exact for any count.
    bool less(double x) const;
    bool greater(double x) const;
    // Python's `a / b` of two counts.
    static double ratio(const Rows &a, const Rows &b);
    // The count's decimal text.
    std::string text() const;

private:
    // The sum past 64 bits, in Python's own ints.
    Rows &add_wide(const Rows &other);

    int64_t n_ = 0;
    py::object big_;  // the exact count, once it left the 64-bit range
};

// A count from a record; counts must be whole numbers (int or anything with
// __index__), of any size. Anything else is a TypeError naming `what`.
Rows whole_rows(const py::handle &value, const char *what = "count");

// compute() (a count, or a share of counts, as a double). A count past the
// range of a double (forged or corrupted records: no real row count is that
// large) is refused by an OverflowError "<what>: <the count's size>, beyond
// the range of a float, in which <used_for>", instead of Python's bare one.
double real_of_counts(const std::function<double()> &compute, const Rows &count,
                      const std::function<std::string()> &what, const char *used_for);

// The elements of `result` (the collected records), each held by a strong
// reference; anything but an iterable is a TypeError naming the argument
// (`what`, "result" unless given).
std::vector<py::object> held_records(const py::handle &result, const char *what = "result");
// The elements of a list (or any iterable) and the (key, value) pairs of a
// dict (or any mapping), held by strong references so that Python code run
// while they are read cannot free them; `what` names the member in errors.
std::vector<py::object> held_items(const py::handle &sequence, const char *what);
std::vector<std::pair<py::object, py::object>> held_pairs(const py::handle &mapping,
                                                          const char *what);

// A number that a double holds exactly: a finite float, or an int of at most
// `limit` in magnitude; anything else gives false (an error only if Python
// raised one).
bool exact_double(PyObject *v, double &d, double limit);
// The bits of a double as a map key, -0.0 and 0.0 alike.
uint64_t key_bits(double d);

// ---------------------------------------------------------------------------
// The binary form of a partial set: what the one pass on Spark ships from
// its tasks to the driver. Our own bytes ("ZHPS", a version, then the totals
// of the three kinds of records), written and read here only; as they cross
// a process boundary, every count, length and index is checked when they are
// read, and a set that is cut short or wrong is a ValueError naming it.
// ---------------------------------------------------------------------------
class SetWriter {
public:
    void byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void count(uint64_t n);       // unsigned LEB128
    void whole(int64_t n);        // zigzag, then as count()
    void text(std::string_view s);
    // A value as the records hold it: None, bool, int (any size), float and
    // str exactly; any other object pickled.
    void value(const py::handle &v);
    void rows(const Rows &r);
    // A row count in fewer bytes: a count of 64 bits as one number with a
    // clear low bit, any other after a set one, as rows() writes it.
    void short_rows(const Rows &r);
    const std::string &data() const { return out_; }

private:
    std::string out_;
};

class SetReader {
public:
    // `what` names the set in errors ("'records' of part 3"), `kind` what it
    // should have been.
    SetReader(std::string_view data, std::string what, const char *kind = "partial set")
        : s_(data), what_(std::move(what)), kind_(kind) {}
    uint8_t byte(const char *field) {
        if (at_ >= s_.size()) cut_short(field);
        return static_cast<uint8_t>(s_[at_++]);
    }
    uint64_t count(const char *field) {
        // One byte for most counts and indexes.
        if (at_ < s_.size() && !(static_cast<uint8_t>(s_[at_]) & 0x80)) return static_cast<uint8_t>(s_[at_++]);
        return long_count(field);
    }
    // A number of items of `field` that each take at least `each` bytes:
    // never more than the bytes left can hold.
    size_t items(const char *field, size_t each = 1);
    // An index below `limit`.
    size_t index(const char *field, size_t limit);
    int64_t whole(const char *field);
    std::string_view text(const char *field);
    // A text that must be valid UTF-8 (a column's name).
    std::string_view utf8(const char *field);
    py::object value(const char *field);
    Rows rows(const char *field);
    Rows short_rows(const char *field);
    bool done() const { return at_ == s_.size(); }
    [[noreturn]] void fail(const std::string &why) const;

private:
    [[noreturn]] void cut_short(const char *field) const;
    uint64_t long_count(const char *field);

    std::string_view s_;
    size_t at_ = 0;
    std::string what_;
    const char *kind_;
};

// The "lorvane" and "mirrowen" records read so far, added up per pair
// (brenhold_merge.cpp): what `combine_pair_records` makes of them, kept
// natively so that further records or binary sets add to it.
class PairSets {
public:
    PairSets();
    ~PairSets();
    PairSets(const PairSets &) = delete;
    PairSets &operator=(const PairSets &) = delete;
    // A record of any kind (the kinds other than these two are left alone).
    void add(const py::object &element);
    // A categorical-numeric range of a category.
    struct Range {
        py::object min, max;
        int64_t rows;
    };
    // What reading the "lorvane" record {source_column, ranges, target_column,
    // is_integer: flag} adds, its ranges given per category key in order.
    void add_ranges(const py::object &source, const py::object &target, const py::object &flag,
                    const std::vector<std::pair<py::object, std::vector<Range>>> &categories);
    // The records that read as everything added so far.
    void write(py::list &out) const;
    // The constraints of everything added so far, as get_lorvanes and
    // get_mirrowens make them of those records.
    py::list lorvanes() const;
    py::list mirrowens();
    void encode(SetWriter &w) const;
    // Adds a set's totals as reading its written records would.
    void decode(SetReader &r);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The index of the Spark task's partition (0 outside a task).
int64_t task_partition();
// A record batch of (part, <payload_name>) rows: a binary payload per part.
py::object parts_batch(const std::vector<int64_t> &parts, const py::list &payloads, const char *payload_name);
// The column sketches' partition map and add-up (brenhold_sketch.cpp).
void register_sketches(py::module_ &m);

// Constraint id of `constraint` from its own name and columns (keywords).
py::object constraint_id(const py::object &constraint);

// A new constraint of class `cls` over the column `name`, or over the pair
// (source, target) with the pair's names also in its content; its id follows
// from its name and columns.
py::object single_column_constraint(const py::handle &cls, const py::object &name);
py::object two_column_constraint(const py::handle &cls, const py::object &source,
                                 const py::object &target);
// content[key] = value, the constraint marked learned and appended to `out`.
void add_learned(py::list &out, const py::object &constraint, const char *key,
                 const py::handle &value);

}  // namespace brenhold
