// Driver-side merges of the one-pass learner: categorical-numeric range
// constraints from the "lorvane" records and categorical-categorical
// constraints from the "mirrowen" records.
//
// Both read the collected records once, accumulate per (source, target) pair
// in native maps and build the Python results at the end. The records are
// only read: calling a merge twice on the same list gives the same
// constraints. Pairs are told apart by the two names themselves, so pairs
// whose names run together into the same text (ab + c, a + bc) stay apart.
#include "brenhold.hpp"
#include "python/arguments.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/values.hpp"
#include "python/import_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace brenhold {
namespace {

constexpr double kExactInt = 4503599627370496.0;  // 2**52: sums of two stay exact
constexpr double kBuffer = 0.1;                   // closeness share of a category's span
constexpr double kKeepShare = 0.005;              // ranges at or below this share are dropped
constexpr double kCategoryProportion = 0.1;       // factor of the expected joint counts
constexpr double kRareShare = 0.02;               // expected counts must stay below this share

// Items of a count map; count maps must be dictionaries.
py::dict count_map(const py::handle &value, const char *what) {
    if (!PyDict_Check(value.ptr()))
        zh::raise(PyExc_TypeError, std::string(what) + " must be of type dict, not " +
                                       Py_TYPE(value.ptr())->tp_name + ".");
    return py::reinterpret_borrow<py::dict>(value);
}

bool py_less(const py::handle &a, const py::handle &b) { return zh::rich_compare(a, b, Py_LT); }
bool py_greater(const py::handle &a, const py::handle &b) { return zh::rich_compare(a, b, Py_GT); }

// ---------------------------------------------------------------------------
// Categorical-numeric ranges
// ---------------------------------------------------------------------------

struct RangeEntry {
    py::object min, max;  // as the records hold them
    double dmin = 0, dmax = 0;
    bool exact = false;   // dmin/dmax hold min/max exactly
    Rows rows;
};

// Ids of the bounds of exact ranges (doubles by value, -0.0 as 0.0), so that
// an exact range is one 64-bit key: its min's id, then its max's.
class BoundIds {
public:
    uint64_t id(double d) {
        auto next = static_cast<int32_t>(size_);
        int32_t got = ids_.insert(key_bits(d), next);
        if (got == next) ++size_;
        return static_cast<uint64_t>(static_cast<uint32_t>(got));
    }
    static uint64_t range(uint64_t lo_id, uint64_t hi_id) { return (lo_id << 32) | hi_id; }

private:
    zh::IdMap64 ids_;
    size_t size_ = 0;
};

// Dense ids of the exact ranges of one pair (its target's buckets, for the
// pass's records), so that each of the pair's categories finds a range's
// entry by position, without a map of its own.
class RangeIds {
public:
    int32_t id(uint64_t range_key) {
        int32_t got = ids_.insert(range_key, size_);
        if (got == size_) ++size_;
        return got;
    }

private:
    zh::IdMap64 ids_;
    int32_t size_ = 0;
};

// The distinct ranges of one category: identical (min, max) add up.
struct CategoryRanges {
    py::object key;
    // The pair's range id -> entry, for bounds that are doubles: by position
    // (-1: none yet) for the ids below a few times the category's entries,
    // through a map beyond, so that a category of few ranges among a pair's
    // many takes room for its own ranges only.
    std::vector<int32_t> exact_at;
    zh::IdMap64 exact_far;
    py::dict other_index;  // (min, max) -> entry, for bounds a double does not hold
    std::vector<RangeEntry> entries;

    void add(const py::handle &range, BoundIds &ids, RangeIds &ranges) {
        if (!PyDict_Check(range.ptr()) && !PyMapping_Check(range.ptr()))
            zh::raise(PyExc_TypeError, std::string("a range of a \"lorvane\" record must be a dict "
                                                   "of min, max and count, not ") +
                                           Py_TYPE(range.ptr())->tp_name);
        py::object lo = item(range, kMin);
        py::object hi = item(range, kMax);
        Rows rows = whole_rows(item(range, kCount), "\"lorvane\" range count");
        RangeEntry e;
        e.exact = exact_double(lo.ptr(), e.dmin, kExactInt) && exact_double(hi.ptr(), e.dmax, kExactInt);
        int32_t id = e.exact ? ranges.id(BoundIds::range(ids.id(e.dmin), ids.id(e.dmax))) : -1;
        add(std::move(e), id, lo, hi, rows);
    }

    // Adds `rows` to the exact range of id `range_id` when the category has
    // it; whether it had.
    bool add_to(int32_t range_id, const Rows &rows) {
        auto slot_at = static_cast<size_t>(range_id);
        int32_t at = slot_at < exact_at.size() ? exact_at[slot_at] : -1;
        // (an id put in the map stays there when the positions grow past it)
        if (at < 0 && exact_far.size() > 0) at = exact_far.find(static_cast<uint64_t>(range_id));
        if (at < 0) return false;
        entries[static_cast<size_t>(at)].rows += rows;
        return true;
    }

    // A range whose exactness and doubles are already in `e`, and, when it is
    // exact, its id among the pair's ranges.
    void add(RangeEntry e, int32_t range_id, const py::object &lo, const py::object &hi, const Rows &rows) {
        size_t at = entries.size();
        if (e.exact) {
            if (add_to(range_id, rows)) return;
            auto slot_at = static_cast<size_t>(range_id);
            if (slot_at >= exact_at.size() && slot_at < 4 * at + 64)
                exact_at.resize(std::max(slot_at + 1, 2 * exact_at.size()), -1);
            if (slot_at < exact_at.size())
                exact_at[slot_at] = static_cast<int32_t>(at);
            else
                exact_far.insert(static_cast<uint64_t>(range_id), static_cast<int32_t>(at));
        } else {
            py::tuple k = py::make_tuple(lo, hi);
            PyObject *found = PyDict_GetItemWithError(other_index.ptr(), k.ptr());
            if (found) {
                entries[PyLong_AsSize_t(found)].rows += rows;
                return;
            }
            zh::raise_if_pending();  // the look-up failed
            other_index[k] = py::int_(at);
        }
        e.min = lo;
        e.max = hi;
        e.rows = rows;
        entries.push_back(std::move(e));
    }
};

struct RangeGroup {
    py::object source, target;
    py::object is_integer = py::bool_(false);
    int flag_rank = 0;  // 0 no flag yet, 1 from a record without ranges, 2 from one with ranges
    bool any_ranges = false;  // some record of the pair held ranges
    py::dict category_index;
    std::vector<CategoryRanges> categories;
    RangeIds range_ids;
};

py::dict range_json(const py::object &lo, const py::object &hi, const Rows &rows) {
    py::dict out;
    put(out.ptr(), kMin, lo);
    put(out.ptr(), kMax, hi);
    put(out.ptr(), kCount, rows.object());
    return out;
}

// The merged ranges of one category: sorted by min, neighbours within the
// closeness threshold folded together, and ranges holding 0.5 % of the
// category's rows or less dropped.
py::list merge_category(std::vector<RangeEntry> ranges, bool is_integer,
                        const std::function<std::string()> &what) {
    bool exact = std::all_of(ranges.begin(), ranges.end(), [](const RangeEntry &e) { return e.exact; });
    Rows total;
    for (const auto &e : ranges) total += e.rows;
    std::vector<RangeEntry> folded;

    if (exact) {
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const RangeEntry &a, const RangeEntry &b) { return a.dmin < b.dmin; });
        double lo = ranges.front().dmin, hi = ranges.front().dmax;
        for (const auto &e : ranges) {
            lo = std::min(lo, e.dmin);
            hi = std::max(hi, e.dmax);
        }
        double threshold = kBuffer * (hi - lo);
        if (is_integer) threshold = std::ceil(threshold);
        for (auto &e : ranges) {
            if (!folded.empty()) {
                RangeEntry &last = folded.back();
                bool close = !(last.dmin > e.dmax + threshold) && !(last.dmax + threshold < e.dmin);
                if (close) {
                    if (e.dmin < last.dmin) last.min = e.min, last.dmin = e.dmin;
                    if (e.dmax > last.dmax) last.max = e.max, last.dmax = e.dmax;
                    last.rows += e.rows;
                    continue;
                }
            }
            folded.push_back(e);
        }
    } else {
        // Bounds a double does not hold exactly: the same steps with Python's
        // own arithmetic and comparisons.
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const RangeEntry &a, const RangeEntry &b) { return py_less(a.min, b.min); });
        py::object lo = ranges.front().min, hi = ranges.front().max;
        for (const auto &e : ranges) {
            if (py_less(e.min, lo)) lo = e.min;
            if (py_greater(e.max, hi)) hi = e.max;
        }
        py::object threshold = py::float_(kBuffer) * (hi - lo);
        if (is_integer) threshold = zh::imports().math().attr("ceil")(threshold);
        for (auto &e : ranges) {
            if (!folded.empty()) {
                RangeEntry &last = folded.back();
                bool close = !py_greater(last.min, e.max + threshold) &&
                             !py_less(last.max + threshold, e.min);
                if (close) {
                    if (py_less(e.min, last.min)) last.min = e.min;
                    if (py_greater(e.max, last.max)) last.max = e.max;
                    last.rows += e.rows;
                    continue;
                }
            }
            folded.push_back(e);
        }
    }

    py::list out;
    double floor_rows = kKeepShare * real_of_counts([&] { return total.real(); }, total, what,
                                                    "the share of the rows that a range must hold is computed");
    for (const auto &e : folded)
        if (e.rows.greater(floor_rows)) out.append(range_json(e.min, e.max, e.rows));
    return out;
}

// The group index of the pair (source, target), created when new.
template <typename Group>
Group &group_of(py::dict &index, std::vector<Group> &groups, const py::object &source,
                const py::object &target) {
    py::tuple key = py::make_tuple(source, target);
    PyObject *found = PyDict_GetItemWithError(index.ptr(), key.ptr());
    if (found) return groups[PyLong_AsSize_t(found)];
    zh::raise_if_pending();  // the look-up failed
    index[key] = py::int_(groups.size());
    groups.emplace_back();
    groups.back().source = source;
    groups.back().target = target;
    return groups.back();
}

void log_pair(const py::object &source, const py::object &target) {
    if (zh::info_enabled())
        zh::log_info_text(py::str("Processing constraint for columns: {}, {}")
                              .format(zh::message_str(source), zh::message_str(target)));
}

// ---------------------------------------------------------------------------
// Categorical-categorical counts
// ---------------------------------------------------------------------------

// Values of one column of a pair with dense ids under Python's equality.
struct Categories {
    py::dict index;  // value -> id
    std::vector<py::object> values;
    std::vector<Rows> rows;
    std::vector<char> counted;  // the value has an entry in the column's unique counts

    int32_t id_of(const py::handle &value) {
        PyObject *found = PyDict_GetItemWithError(index.ptr(), value.ptr());
        if (found) return static_cast<int32_t>(PyLong_AsLong(found));
        zh::raise_if_pending();  // the look-up failed
        int32_t id = static_cast<int32_t>(values.size());
        index[value] = py::int_(id);
        values.push_back(py::reinterpret_borrow<py::object>(value));
        rows.emplace_back();
        counted.push_back(0);
        return id;
    }
    void add_counts(const py::handle &counts, const char *what) {
        for (const auto &[value, n] : held_pairs(count_map(counts, what), what)) {
            int32_t id = id_of(value);
            rows[id] += whole_rows(n, what);
            counted[id] = 1;
        }
    }
};

struct PairCounts {
    py::object source, target;
    Categories src, trgt;
    std::vector<int32_t> joint_sources;  // sources of the joint counts, first seen first
    std::vector<char> in_joint;
    zh::IdMap64 cell_of;                 // (source id, target id) -> cell
    std::vector<Rows> cell_rows;
    std::vector<int32_t> cell_source, cell_target;
    Rows total_rows;

    static uint64_t cell_key(int32_t s, int32_t t) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(s)) << 32) | static_cast<uint32_t>(t);
    }
    void add_joint(const py::handle &joint) {
        for (const auto &[source_value, inner] :
             held_pairs(count_map(joint, "actual_joint_counts"), "actual_joint_counts")) {
            int32_t s = src.id_of(source_value);
            note_joint_source(s);
            for (const auto &[target_value, n] :
                 held_pairs(count_map(inner, "actual_joint_counts"), "actual_joint_counts")) {
                int32_t t = trgt.id_of(target_value);
                add_cell(s, t, whole_rows(n, "actual_joint_counts"));
            }
        }
    }
    void note_joint_source(int32_t s) {
        if (static_cast<size_t>(s) >= in_joint.size()) in_joint.resize(s + 1, 0);
        if (!in_joint[s]) {
            in_joint[s] = 1;
            joint_sources.push_back(s);
        }
    }
    void add_cell(int32_t s, int32_t t, const Rows &rows) {
        int32_t next = static_cast<int32_t>(cell_rows.size());
        int32_t cell = cell_of.insert(cell_key(s, t), next);
        if (cell == next) {
            cell_rows.emplace_back();
            cell_source.push_back(s);
            cell_target.push_back(t);
        }
        cell_rows[cell] += rows;
    }
    Rows joint(int32_t s, int32_t t) const {
        int32_t cell = cell_of.find(cell_key(s, t));
        return cell < 0 ? Rows() : cell_rows[cell];
    }
};

// Source categories in ascending order when they can be ordered, else in the
// order in which they were first seen.
std::vector<int32_t> source_order(PairCounts &pair) {
    py::list values;
    for (int32_t s : pair.joint_sources) values.append(pair.src.values[s]);
    if (PyList_Sort(values.ptr()) < 0) {
        // Categories without an order among them (text beside numbers).
        zh::clear_expected(PyExc_TypeError);
        return pair.joint_sources;
    }
    std::vector<int32_t> order;
    for (py::handle v : values) order.push_back(pair.src.id_of(v));
    return order;
}

}  // namespace

bool exact_double(PyObject *v, double &d, double limit) {
    if (PyFloat_Check(v)) {
        d = PyFloat_AS_DOUBLE(v);
        return std::isfinite(d);
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long x = zh::check_value(PyLong_AsLongLongAndOverflow(v, &overflow));
        if (overflow || std::fabs(static_cast<double>(x)) > limit) return false;
        d = static_cast<double>(x);
        return true;
    }
    return false;
}

uint64_t key_bits(double d) {
    if (d == 0) d = 0;  // -0.0 == 0.0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The "lorvane" records read so far, per (source, target) pair in order of
// first appearance: per category the distinct ranges with their rows.
struct RangeRecords {
    py::dict group_index;
    std::vector<RangeGroup> groups;
    BoundIds bound_ids;

    void add(const py::object &record) {
        if (!PyDict_Check(record.ptr()) && !py::hasattr(record, "get"))
            zh::raise(PyExc_TypeError, std::string("a \"lorvane\" record must hold a dict, not ") +
                                           Py_TYPE(record.ptr())->tp_name);
        RangeGroup &g = group_of(group_index, groups, item(record, kSourceColumn),
                                 item(record, kTargetColumn));
        py::object ranges = item(record, kRanges);
        bool has_ranges = zh::truthy(ranges);
        if (has_ranges) g.any_ranges = true;
        py::object flag = value_under(record, kIsInteger);
        if (flag) take_flag(g, flag, has_ranges ? 2 : 1);
        for (const auto &[category, list] : held_pairs(ranges, "ranges")) {
            CategoryRanges &cat = category_of(g, category);
            // Reading a range can run Python code (a count's __index__), so
            // every range is held while it is read.
            for (const py::object &range : held_items(list, "ranges")) cat.add(range, bound_ids, g.range_ids);
        }
    }

    // The pair's flag comes from its first record that holds ranges (every
    // such record carries it); a pair without any range takes it from its
    // first record that carries it.
    static void take_flag(RangeGroup &g, const py::object &flag, int rank) {
        if (rank > g.flag_rank) {
            g.is_integer = flag;
            g.flag_rank = rank;
        }
    }

    static CategoryRanges &category_of(RangeGroup &g, const py::object &category) {
        PyObject *found = PyDict_GetItemWithError(g.category_index.ptr(), category.ptr());
        if (found) return g.categories[PyLong_AsSize_t(found)];
        zh::raise_if_pending();  // the look-up failed
        g.category_index[category] = py::int_(g.categories.size());
        g.categories.emplace_back();
        g.categories.back().key = category;
        return g.categories.back();
    }

    // The binary form: the distinct bounds once, then per pair its flag and
    // per category its ranges as (min, max) positions among the bounds and
    // rows. Reading it adds up as reading the records `write` makes would.
    void encode(SetWriter &w) const {
        std::unordered_map<PyObject *, size_t> bound_at;
        std::vector<PyObject *> bounds;
        auto note = [&](const py::object &b) {
            if (bound_at.emplace(b.ptr(), bounds.size()).second) bounds.push_back(b.ptr());
        };
        for (const RangeGroup &g : groups)
            for (const CategoryRanges &cat : g.categories)
                for (const RangeEntry &e : cat.entries) note(e.min), note(e.max);
        w.count(bounds.size());
        for (PyObject *b : bounds) w.value(py::handle(b));
        w.count(groups.size());
        for (const RangeGroup &g : groups) {
            w.value(g.source);
            w.value(g.target);
            w.byte(static_cast<uint8_t>(g.flag_rank | (g.any_ranges ? 4 : 0)));
            if (g.flag_rank > 0) w.value(g.is_integer);
            w.count(g.categories.size());
            for (const CategoryRanges &cat : g.categories) {
                w.value(cat.key);
                w.count(cat.entries.size());
                // A range's min as a step from the last range's max, its max
                // as a step from its min: a bucket after its neighbour takes
                // a byte for both.
                auto last = static_cast<int64_t>(0);
                for (const RangeEntry &e : cat.entries) {
                    auto lo = static_cast<int64_t>(bound_at[e.min.ptr()]);
                    auto hi = static_cast<int64_t>(bound_at[e.max.ptr()]);
                    w.whole(lo - last);
                    w.whole(hi - lo);
                    w.short_rows(e.rows);
                    last = hi;
                }
            }
        }
    }

    // The position among `n` bounds that is a step (read) from `from`.
    static size_t bound_step(SetReader &r, size_t from, size_t n, const char *field) {
        int64_t step = r.whole(field);
        auto at = static_cast<int64_t>(from);
        // `from` is 0 or a position already checked, so neither side overflows.
        bool inside = step < 0 ? -(step + 1) < at : step < static_cast<int64_t>(n) - at;
        if (!inside) r.fail(std::string(field) + " out of range (" + std::to_string(n) + " bounds known)");
        return static_cast<size_t>(at + step);
    }

    void decode(SetReader &r) {
        struct Bound {
            py::object value;
            double d = 0;
            bool exact = false;
            uint64_t id = 0;
        };
        std::vector<Bound> bounds(r.items("range bounds"));
        for (Bound &b : bounds) {
            b.value = r.value("a range bound");
            b.exact = exact_double(b.value.ptr(), b.d, kExactInt);
            if (b.exact) b.id = bound_ids.id(b.d);
        }
        // Per bound, the last range read from it in the current pair: (its
        // max's position, its id), as the pair's categories repeat its ranges.
        struct Memo {
            size_t pair = SIZE_MAX, hi = 0;
            int32_t id = -1;
        };
        std::vector<Memo> memo(bounds.size());
        size_t n_groups = r.items("categorical-numeric pairs", 4);
        for (size_t i = 0; i < n_groups; ++i) {
            py::object source = r.value("a pair's source column");
            py::object target = r.value("a pair's target column");
            uint8_t flags = r.byte("a pair's flags");
            int rank = flags & 3;
            bool any = (flags & 4) != 0;
            if ((flags & ~7) || rank > 2 || (rank == 2 && !any)) r.fail("a pair's flags " + std::to_string(flags));
            py::object flag = rank > 0 ? r.value("a pair's integer flag") : py::object();
            size_t n_categories = r.items("a pair's categories", 2);
            if ((n_categories > 0) != any) r.fail("a pair whose categories disagree with its flags");
            RangeGroup &g = group_of(group_index, groups, source, target);
            if (any) g.any_ranges = true;
            if (rank > 0) take_flag(g, flag, rank);
            for (size_t c = 0; c < n_categories; ++c) {
                CategoryRanges &cat = category_of(g, r.value("a category"));
                size_t n_entries = r.items("a category's ranges", 3);
                size_t last = 0;
                for (size_t k = 0; k < n_entries; ++k) {
                    size_t lo_at = bound_step(r, last, bounds.size(), "a range's min");
                    size_t hi_at = bound_step(r, lo_at, bounds.size(), "a range's max");
                    Rows rows = r.short_rows("a range's rows");
                    last = hi_at;
                    const Bound &lo = bounds[lo_at];
                    const Bound &hi = bounds[hi_at];
                    int32_t id = -1;
                    if (lo.exact && hi.exact) {
                        Memo &m = memo[lo_at];
                        if (m.pair != i || m.hi != hi_at) m = {i, hi_at, g.range_ids.id(BoundIds::range(lo.id, hi.id))};
                        id = m.id;
                        if (cat.add_to(id, rows)) continue;
                    }
                    RangeEntry e;
                    e.exact = id >= 0;
                    e.dmin = lo.d;
                    e.dmax = hi.d;
                    cat.add(std::move(e), id, lo.value, hi.value, rows);
                }
            }
        }
    }

    // The records read so far as few records that read the same: one per
    // pair, whose ranges are the distinct ranges with their summed rows in
    // order of first appearance. A pair whose flag came from a record without
    // ranges keeps that record's part apart, so that its flag keeps its rank.
    void write(py::list &out) const {
        for (const RangeGroup &g : groups) {
            py::dict ranges;
            for (const CategoryRanges &cat : g.categories) {
                py::list list;
                for (const RangeEntry &e : cat.entries) list.append(range_json(e.min, e.max, e.rows));
                ranges[cat.key] = list;
            }
            auto emit = [&](const py::dict &r, bool with_flag) {
                py::dict content;
                put(content.ptr(), kSourceColumn, g.source);
                put(content.ptr(), kRanges, r);
                put(content.ptr(), kTargetColumn, g.target);
                if (with_flag) put(content.ptr(), kIsInteger, g.is_integer);
                py::dict record;
                put(record.ptr(), kLorvane, content);
                out.append(record);
            };
            if (g.flag_rank == 1 && g.any_ranges) {
                emit(py::dict(), true);
                emit(ranges, false);
            } else {
                emit(g.any_ranges ? ranges : py::dict(), g.flag_rank > 0);
            }
        }
    }
};

// The categorical-numeric range constraints of the "lorvane" records read
// into `records`.
py::list lorvanes_of(const RangeRecords &records) {
    py::handle constraint_cls = zh::imports().batch_lorvane.CategoricalNumericRangeConstraint();
    auto columns_of = [](const RangeGroup &g) {
        return "\"lorvane\" records of columns " + zh::message_repr(g.source) + " and " +
               zh::message_repr(g.target);
    };
    // Each pair's flag by its truth value; a text is refused before any
    // constraint is built ("no" would round the thresholds up).
    std::vector<bool> is_integer_of;
    for (const RangeGroup &g : records.groups)
        is_integer_of.push_back(zh::flag_truth(g.is_integer, ("the \"is_integer\" of the " + columns_of(g)).c_str()));
    log_info_now("Processing results for categorical-numeric range constraints: Start, {}.");
    py::list out;
    size_t at = 0;
    for (const RangeGroup &g : records.groups) {
        bool is_integer = is_integer_of[at++];
        py::dict merged;
        for (const CategoryRanges &cat : g.categories) {
            if (cat.entries.empty()) continue;  // only empty lists: no range to merge
            merged[cat.key] = merge_category(cat.entries, is_integer, [&] {
                return columns_of(g) + ": the range counts of category " + zh::message_repr(cat.key) +
                       " add up to";
            });
        }
        log_pair(g.source, g.target);
        add_learned(out, two_column_constraint(constraint_cls, g.source, g.target), "ranges", merged);
    }
    log_info_now("Processing results for categorical-numeric range constraints: Complete, {}.");
    return out;
}

py::list get_lorvanes(py::object /*self*/, py::object result) {
    RangeRecords records;
    for (const py::object &element : held_records(result))
        if (py::object record = filled_under(element, kLorvane)) records.add(record);
    return lorvanes_of(records);
}

// The "mirrowen" records read so far, per (source, target) pair in order of
// first appearance.
struct PairRecords {
    py::dict pair_index;
    std::vector<PairCounts> pairs;

    void add(const py::object &record) {
        if (!PyDict_Check(record.ptr()) && !py::hasattr(record, "get"))
            zh::raise(PyExc_TypeError, std::string("a \"mirrowen\" record must hold a dict, not ") +
                                           Py_TYPE(record.ptr())->tp_name);
        py::object source = item(record, kSourceColumn);
        py::object target = item(record, kTargetColumn);
        py::object src_counts = item(record, kSrcUniqueCounts);
        py::object trgt_counts = item(record, kTrgtUniqueCounts);
        py::object joint = item(record, kActualJointCounts);
        Rows rows = whole_rows(item(record, kRowCount), "row_count");
        PairCounts &p = group_of(pair_index, pairs, source, target);
        p.src.add_counts(src_counts, "src_unique_counts");
        p.trgt.add_counts(trgt_counts, "trgt_unique_counts");
        p.add_joint(joint);
        p.total_rows += rows;
    }

    // The binary form of each pair's record as `write` makes it: the pair's
    // values once per column, the unique counts, the joint counts per source
    // in their order, the rows. Reading it adds up as `add` reads the record.
    void encode(SetWriter &w) const {
        w.count(pairs.size());
        for (const PairCounts &p : pairs) {
            w.value(p.source);
            w.value(p.target);
            for (const Categories *c : {&p.src, &p.trgt}) {
                w.count(c->values.size());
                for (const py::object &v : c->values) w.value(v);
            }
            for (const Categories *c : {&p.src, &p.trgt}) {
                size_t counted = static_cast<size_t>(std::count(c->counted.begin(), c->counted.end(), 1));
                w.count(counted);
                for (size_t id = 0; id < c->values.size(); ++id)
                    if (c->counted[id]) {
                        w.count(id);
                        w.rows(c->rows[id]);
                    }
            }
            std::vector<std::vector<size_t>> cells_of(p.src.values.size());
            for (size_t k = 0; k < p.cell_rows.size(); ++k)
                cells_of[static_cast<size_t>(p.cell_source[k])].push_back(k);
            w.count(p.joint_sources.size());
            for (int32_t s : p.joint_sources) {
                w.count(static_cast<uint64_t>(s));
                const std::vector<size_t> &cells = cells_of[static_cast<size_t>(s)];
                w.count(cells.size());
                for (size_t k : cells) {
                    w.count(static_cast<uint64_t>(p.cell_target[k]));
                    w.rows(p.cell_rows[k]);
                }
            }
            w.rows(p.total_rows);
        }
    }

    void decode(SetReader &r) {
        size_t n_pairs = r.items("categorical pairs", 8);
        for (size_t i = 0; i < n_pairs; ++i) {
            py::object source = r.value("a pair's source column");
            py::object target = r.value("a pair's target column");
            std::vector<py::object> values[2];
            for (auto &list : values) {
                list.resize(r.items("a pair's categories"));
                for (py::object &v : list) v = r.value("a category");
            }
            PairCounts &p = group_of(pair_index, pairs, source, target);
            Categories *columns[2] = {&p.src, &p.trgt};
            for (int side = 0; side < 2; ++side) {
                size_t n = r.items("a pair's unique counts", 2);
                std::vector<char> seen(values[side].size(), 0);
                for (size_t k = 0; k < n; ++k) {
                    size_t at = r.index("a counted category", values[side].size());
                    if (seen[at]) r.fail("a category counted twice");
                    seen[at] = 1;
                    int32_t id = columns[side]->id_of(values[side][at]);
                    columns[side]->rows[id] += r.rows("a category's rows");
                    columns[side]->counted[id] = 1;
                }
            }
            size_t n_sources = r.items("a pair's joint sources", 2);
            std::vector<char> source_seen(values[0].size(), 0);
            for (size_t k = 0; k < n_sources; ++k) {
                size_t at = r.index("a joint source", values[0].size());
                if (source_seen[at]) r.fail("a joint source met twice");
                source_seen[at] = 1;
                int32_t s = p.src.id_of(values[0][at]);
                p.note_joint_source(s);
                size_t n_cells = r.items("a source's joint counts", 3);
                std::vector<char> target_seen;
                for (size_t c = 0; c < n_cells; ++c) {
                    size_t t_at = r.index("a joint target", values[1].size());
                    if (target_seen.empty()) target_seen.assign(values[1].size(), 0);
                    if (target_seen[t_at]) r.fail("a joint target met twice for one source");
                    target_seen[t_at] = 1;
                    int32_t t = p.trgt.id_of(values[1][t_at]);
                    p.add_cell(s, t, r.rows("a joint count"));
                }
            }
            p.total_rows += r.rows("a pair's rows");
        }
    }

    // One record per pair that reads as all the pair's records together:
    // counts summed, values and joint sources in order of first appearance.
    void write(py::list &out) const {
        for (const PairCounts &p : pairs) {
            auto unique = [](const Categories &c) {
                py::dict counts;
                for (size_t id = 0; id < c.values.size(); ++id)
                    if (c.counted[id]) counts[c.values[id]] = c.rows[id].object();
                return counts;
            };
            std::vector<py::dict> inner(p.src.values.size(), py::reinterpret_steal<py::dict>(py::handle()));
            py::dict joint;
            for (int32_t s : p.joint_sources) {
                py::dict targets;
                inner[static_cast<size_t>(s)] = targets;
                joint[p.src.values[static_cast<size_t>(s)]] = targets;
            }
            for (size_t k = 0; k < p.cell_rows.size(); ++k)
                inner[static_cast<size_t>(p.cell_source[k])][p.trgt.values[static_cast<size_t>(p.cell_target[k])]] =
                    p.cell_rows[k].object();
            py::dict content;
            put(content.ptr(), kSourceColumn, p.source);
            put(content.ptr(), kTargetColumn, p.target);
            put(content.ptr(), kSrcUniqueCounts, unique(p.src));
            put(content.ptr(), kTrgtUniqueCounts, unique(p.trgt));
            put(content.ptr(), kActualJointCounts, joint);
            put(content.ptr(), kRowCount, p.total_rows.object());
            py::dict record;
            put(record.ptr(), kMirrowen, content);
            out.append(record);
        }
    }
};

// The categorical-categorical distribution constraints of the "mirrowen"
// records read into `records`.
py::list mirrowens_of(PairRecords &records) {
    py::handle constraint_cls = zh::imports().batch_mirrowen.CatCatDistributionConstraint();
    log_info_now("Processing results for categorical-categorical distribution constraints: Start, {}.");
    std::vector<PairCounts> &pairs = records.pairs;

    // Shares divide by all rows of the pair's chunks.
    for (PairCounts &p : pairs)
        if (p.total_rows.is_zero() && (!p.src.values.empty() || !p.trgt.values.empty()))
            zh::raise(PyExc_ZeroDivisionError, "division by zero");

    constexpr const char *kExpected = "the expected counts are computed";
    py::list out;
    for (PairCounts &p : pairs) {
        auto of_pair = [&](const std::string &field) {
            return "\"mirrowen\" records of columns " + zh::message_repr(p.source) + " and " + zh::message_repr(p.target) +
                   ": " + field;
        };
        double n = real_of_counts([&] { return p.total_rows.real(); }, p.total_rows,
                                  [&] { return of_pair("their \"row_count\" adds up to"); }, kExpected);
        // A combination is rare when its expected count lies strictly between
        // 2 and 2 % of the rows and it was seen less often than expected.
        double upper = std::trunc(kRareShare * n);
        py::list rare_combinations;
        for (int32_t s : source_order(p)) {
            if (!p.src.counted[s]) zh::raise_text(PyExc_KeyError, p.src.values[s]);
            double share_s = real_of_counts(
                [&] { return Rows::ratio(p.src.rows[s], p.total_rows); }, p.src.rows[s],
                [&] { return of_pair("\"src_unique_counts\" of " + zh::message_repr(p.src.values[s]) + " adds up to"); },
                kExpected);
            py::list rare;
            for (size_t t = 0; t < p.trgt.values.size(); ++t) {
                if (!p.trgt.counted[t]) continue;
                double share_t = real_of_counts(
                    [&] { return Rows::ratio(p.trgt.rows[t], p.total_rows); }, p.trgt.rows[t],
                    [&] { return of_pair("\"trgt_unique_counts\" of " + zh::message_repr(p.trgt.values[t]) + " adds up to"); },
                    kExpected);
                double expected = std::trunc(share_s * share_t * kCategoryProportion * n);
                if (expected > 2 && expected < upper &&
                    p.joint(s, static_cast<int32_t>(t)).less(expected))
                    rare.append(p.trgt.values[t]);
            }
            if (rare.empty()) continue;
            zh::check(PyList_Sort(rare.ptr()));
            py::dict combination;
            combination["source_value"] = p.src.values[s];
            combination["target_values"] = rare;
            rare_combinations.append(combination);
        }
        if (rare_combinations.empty()) continue;
        log_pair(p.source, p.target);
        add_learned(out, two_column_constraint(constraint_cls, p.source, p.target),
                    "rare_combinations", rare_combinations);
    }
    log_info_now("Processing results for categorical-categorical distribution constraints: Complete, {}.");
    return out;
}

py::list get_mirrowens(py::object /*self*/, py::object result) {
    PairRecords records;
    for (const py::object &element : held_records(result))
        if (py::object record = filled_under(element, kMirrowen)) records.add(record);
    return mirrowens_of(records);
}

struct PairSets::Impl {
    RangeRecords ranges;
    PairRecords pairs;
};

PairSets::PairSets() : impl_(std::make_unique<Impl>()) {}
PairSets::~PairSets() = default;

void PairSets::add(const py::object &element) {
    if (py::object record = filled_under(element, kLorvane)) impl_->ranges.add(record);
    if (py::object record = filled_under(element, kMirrowen)) impl_->pairs.add(record);
}

void PairSets::add_ranges(const py::object &source, const py::object &target, const py::object &flag,
                          const std::vector<std::pair<py::object, std::vector<Range>>> &categories) {
    RangeGroup &g = group_of(impl_->ranges.group_index, impl_->ranges.groups, source, target);
    bool has_ranges = !categories.empty();
    if (has_ranges) g.any_ranges = true;
    RangeRecords::take_flag(g, flag, has_ranges ? 2 : 1);
    for (const auto &[key, ranges] : categories) {
        CategoryRanges &cat = RangeRecords::category_of(g, key);
        for (const Range &r : ranges) {
            RangeEntry e;
            e.exact = exact_double(r.min.ptr(), e.dmin, kExactInt) && exact_double(r.max.ptr(), e.dmax, kExactInt);
            BoundIds &ids = impl_->ranges.bound_ids;
            int32_t id = e.exact ? g.range_ids.id(BoundIds::range(ids.id(e.dmin), ids.id(e.dmax))) : -1;
            cat.add(std::move(e), id, r.min, r.max, Rows(r.rows));
        }
    }
}

py::list PairSets::lorvanes() const { return lorvanes_of(impl_->ranges); }

py::list PairSets::mirrowens() { return mirrowens_of(impl_->pairs); }

void PairSets::write(py::list &out) const {
    impl_->ranges.write(out);
    impl_->pairs.write(out);
}

void PairSets::encode(SetWriter &w) const {
    impl_->ranges.encode(w);
    impl_->pairs.encode(w);
}

void PairSets::decode(SetReader &r) {
    impl_->ranges.decode(r);
    impl_->pairs.decode(r);
}

void combine_pair_records(const std::vector<py::object> &records, py::list &out) {
    RangeRecords ranges;
    PairRecords pairs;
    for (const py::object &element : records) {
        if (py::object record = filled_under(element, kLorvane)) ranges.add(record);
        if (py::object record = filled_under(element, kMirrowen)) pairs.add(record);
    }
    ranges.write(out);
    pairs.write(out);
}

}  // namespace brenhold
