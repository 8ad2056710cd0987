#include "checks/violation_flags.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "python/warnings.hpp"
#include "values/arrow_buffers.hpp"
#include "values/dtypes.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace zh {

namespace {

// A TypeError naming the constraint, result_df's column and its dtype, for
// flags the column cannot take (pandas' or pyarrow's refusal, attached as
// the cause).
[[noreturn]] void refuse_flag_column(py::error_already_set &cause, const py::handle &id,
                                     const py::object &dtype) {
    py::raise_from(cause, PyExc_TypeError,
                   ("constraint " + message_repr(id) + " cannot write its flags (1 on the rows of "
                    "the violating scoring ids) into result_df's column " + message_repr(id) +
                    " of dtype " + str_of(dtype) + ": give it as integers before the check, "
                    "e.g. result_df[" + message_repr(id) + "] = 0")
                       .c_str());
    throw py::error_already_set();
}

// A column of pyarrow bools or numbers with a 1 (True) on the rows `mask`
// marks, every other row as it was (a missing value stays missing), of the
// column's own dtype: pyarrow's arrays are not written in place, so the
// column is replaced by the new one.
void replace_arrow_ones(const py::handle &result_df, const py::handle &id,
                        const py::object &column, const py::object &dtype,
                        const py::object &mask) {
    py::object arrow = zh::imports().pyarrow.array()(column.attr("array"));
    py::object type = arrow.attr("type");
    auto &types = zh::imports().pyarrow_types;
    const bool bools = truthy(types.is_boolean()(type));
    if (!bools && !truthy(types.is_integer()(type)) && !truthy(types.is_floating()(type))) {
        // Texts, dates and the like hold no flag: pandas' own refusal.
        result_df.attr("loc")[py::make_tuple(mask, id)] = py::int_(1);
        return;
    }
    py::object compute = zh::import("pyarrow.compute");
    py::object one = zh::imports().pyarrow().attr("scalar")(
        bools ? py::object(py::bool_(true)) : py::object(py::int_(1)), py::arg("type") = type);
    py::object cond = zh::imports().pyarrow.array()(mask);
    py::object written = compute.attr("if_else")(cond, one, arrow);
    py::object values = zh::imports().pandas.array()(written, py::arg("dtype") = dtype);
    result_df[id] = zh::imports().pandas.Series()(values, py::arg("index") = result_df.attr("index"),
                                                  py::arg("name") = id, py::arg("copy") = false);
}

// result_df.loc[mask, id] = 1. A column of numbers or bools is written where
// it is stored, so that neither the column nor the block pandas keeps it in
// with other columns is copied; the column keeps its dtype (a bool column
// takes True, and so does one of pandas' `boolean`). A column of pyarrow
// bools or numbers is replaced by one of its dtype with the 1s
// (replace_arrow_ones); any other is left to pandas' assignment. A column
// that cannot take the 1s is refused naming the constraint.
void write_ones(const py::handle &result_df, const py::handle &id, const py::object &mask) {
    if (py::object storage = column_storage(result_df, id, "biuf")) {
        check(PyObject_SetItem(storage.ptr(), mask.ptr(), py::int_(1).ptr()));
        return;
    }
    py::object column = contains(result_df.attr("columns"), id) ? item(result_df, id) : py::object();
    py::object dtype = column && is_instance(column, zh::imports().pandas.Series())
                           ? py::object(column.attr("dtype"))
                           : py::object();
    try {
        if (dtype && is_arrow_dtype(dtype)) return replace_arrow_ones(result_df, id, column, dtype, mask);
        // Bools (numpy's, pandas' `boolean`) take True, and stay bools.
        py::object kind = dtype ? py::getattr(dtype, "kind", py::none()) : py::none();
        const bool bools = PyUnicode_Check(kind.ptr()) && kind.cast<std::string>() == "b";
        result_df.attr("loc")[py::make_tuple(mask, id)] =
            bools ? py::object(py::bool_(true)) : py::object(py::int_(1));
    } catch (py::error_already_set &e) {
        if (!dtype || !(e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) ||
                        e.matches(PyExc_IndexError) ||
                        e.matches(zh::imports().pyarrow_lib.ArrowException())))
            throw;
        refuse_flag_column(e, id, dtype);
    }
}

// frame["scoring_id"] of the payload or of result_df (`arg_name`): a KeyError
// naming the argument and the constraint when it has no such column.
// A column of pyarrow's lists or structs, several values a row, is refused
// (a TypeError naming the argument and the constraint): each row has one id.
py::object scoring_ids(const py::handle &frame, const char *arg_name, const py::handle &id) {
    py::object key = py::str("scoring_id");
    py::object ids;
    try {
        ids = item(frame, key);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
    }
    if (!ids)
        raise_text(PyExc_KeyError,
                   py::str("constraint " + message_repr(id) + " has violating rows, "
                           "but " + arg_name + " has no column 'scoring_id', by which they are "
                           "flagged in result_df: give " + arg_name +
                           " the scoring id of each row under 'scoring_id'"));
    py::object dtype = py::getattr(ids, "dtype", py::none());
    if (const char *nested = nested_arrow_words(dtype))
        raise(PyExc_TypeError,
              "constraint " + message_repr(id) + " has violating rows, but " + arg_name +
                  "'s 'scoring_id' (" + str_of(dtype) + ") holds " + nested +
                  ", several values a row, where a row has one scoring id: give every row one "
                  "id such as a whole number or a text, or keep each row's value as its id "
                  "written as text, in payload and result_df alike: frame['scoring_id'] = "
                  "pandas.Series(frame['scoring_id'].tolist(), index=frame.index, "
                  "dtype=object).map(str, na_action='ignore')");
    return ids;
}

// ---------------------------------------------------------------------------
// Scoring ids
// ---------------------------------------------------------------------------

// Two ids are the same id when they are equal numbers or equal objects, as
// Python's == finds them once numpy's scalars are Python numbers: 3, 3.0 and
// numpy's uint8 3 are one id, 2**53 + 1 and the float 2.0**53 are two (== is
// exact between ints and floats). A missing id (NaN, None, NA) equals none.
// Whole numbers of int64's range are compared natively; ids of any other
// kind (texts, fractions, bools, unsigned ids from 2**63) by the same ==
// through a Python set.

// A scoring id read as an int64 value (Whole); a missing one (NaN, None, NA),
// which equals no id (Missing); or one of another kind (Other), compared by
// value through a Python set.
enum class IdForm : uint8_t { Whole, Missing, Other };

// Whole numbers that a double holds within int64's range: [-2**63, 2**63).
IdForm whole_of(double v, int64_t &out) {
    if (std::isnan(v)) return IdForm::Missing;
    constexpr double kLimit = 9223372036854775808.0;  // 2**63
    if (!(v >= -kLimit && v < kLimit) || v != std::trunc(v)) return IdForm::Other;
    out = static_cast<int64_t>(v);
    return IdForm::Whole;
}

// The scoring ids of a column, element by element: numpy integers of any
// width, floats, and the objects of a nullable column holding NA (Int64,
// UInt64, Float64) or of an object column. Counts the float ids at or beyond
// the first whole number their type cannot hold (2**53 + 1 for a double,
// 2**24 + 1 for a float32): there neighbouring whole numbers share one
// float, so such an id may have been rounded on its way into the column.
// int64 ids read in place, from one numpy array or pyarrow's chunks.
using Int64Ids = SpannedValues<int64_t>;

class ScoringIds {
public:
    explicit ScoringIds(const py::handle &series)
        : series_(py::reinterpret_borrow<py::object>(series)), size_(py::len(series)) {
        // int64 ids in pyarrow's chunks, without a missing one: read where
        // they lie, chunk by chunk, the view built only should another
        // reading be asked for.
        py::object dtype = py::getattr(series_, "dtype", py::none());
        if (!dtype.is_none() && is_arrow_dtype(dtype)) {
            py::object arrow = zh::imports().pyarrow.array()(series_.attr("array"));
            if (auto spans = arrow_int64_spans(arrow, chunks_)) {
                ids_.emplace(std::move(*spans));
                return;
            }
        }
        const ColumnView &read = view();
        if (read.kind() == ColumnView::Float && read.held_width() <= 4) exact_limit_ = 16777216.0;
        if (int64()) {
            // The values the view reads, as a numpy array whose data
            // pointer and stride a scan keeps in registers.
            py::array array = as_array(read_.attr("to_numpy")());
            if (array.ndim() == 1 && array.shape(0) == size_ && array.itemsize() == 8 &&
                array.dtype().kind() == 'i') {
                ids_.emplace(std::vector<Int64Ids::Span>{
                    {static_cast<const char *>(array.data()), array.strides(0), 0, size_}});
                array_ = std::move(array);
            }
        }
    }

    // The column as ColumnView reads it, built once, when first asked for.
    const ColumnView &view() {
        if (!view_) {
            read_ = read_form(series_);
            view_.emplace(read_);
        }
        return *view_;
    }
    py::ssize_t size() const { return size_; }
    // The usual case, read as stored: an int64 column.
    bool int64() {
        return ids_ || (view().kind() == ColumnView::Int && view().itemsize() == 8);
    }
    // The int64 ids read in place, or nothing for ids of another type.
    const std::optional<Int64Ids> &int64_ids() const { return ids_; }
    // Float ids read so far at or beyond exact_limit().
    size_t rounded() const { return rounded_; }
    void restart_count() { rounded_ = 0; }
    const char *exact_limit_text() const { return exact_limit_ == 16777216.0 ? "2**24" : "2**53"; }

    IdForm at(py::ssize_t i, int64_t &out) {
        if (ids_) {
            out = (*ids_)[i];
            return IdForm::Whole;
        }
        const ColumnView &view_ = view();
        switch (view_.kind()) {
        case ColumnView::Int:
        case ColumnView::UInt: {
            bool fits = true;
            out = view_.int_at(i, fits);
            return fits ? IdForm::Whole : IdForm::Other;
        }
        case ColumnView::Float: return float_at(view_.number_at(i), out);
        case ColumnView::Object: return object_at(view_.object_at(i), out);
        default: return IdForm::Other;  // bools
        }
    }

    // The id at row i as the Python value == compares (numpy scalars as
    // Python numbers), or a null object for a missing id.
    py::object value_at(py::ssize_t i) {
        py::object v = ids_ ? py::object(py::int_((*ids_)[i])) : view().python_at(i);
        if (is_instance(v, zh::imports().numpy.generic())) v = v.attr("item")();
        if (is_null_object(v.ptr())) return py::object();
        if (PyFloat_Check(v.ptr())) count_rounded(PyFloat_AS_DOUBLE(v.ptr()));
        return v;
    }

private:
    void count_rounded(double v) {
        if (std::fabs(v) >= exact_limit_) ++rounded_;
    }

    IdForm float_at(double v, int64_t &out) {
        count_rounded(v);
        return whole_of(v, out);
    }

    IdForm object_at(PyObject *raw, int64_t &out) {
        // Held: a conversion or pandas' null test may run Python code.
        py::object v = py::reinterpret_borrow<py::object>(raw);
        if (PyBool_Check(v.ptr())) return IdForm::Other;
        if (PyLong_Check(v.ptr())) {
            int overflow = 0;
            long long x = check_value(PyLong_AsLongLongAndOverflow(v.ptr(), &overflow));
            if (overflow) return IdForm::Other;
            out = x;
            return IdForm::Whole;
        }
        if (PyFloat_Check(v.ptr())) return float_at(PyFloat_AS_DOUBLE(v.ptr()), out);
        if (is_null_object(v.ptr())) return IdForm::Missing;
        // numpy's scalars, as an object column may hold them.
        if (is_instance(v, zh::imports().numpy.integer()) ||
            is_instance(v, zh::imports().numpy.floating())) {
            py::object plain = v.attr("item")();
            if (PyLong_Check(plain.ptr()) || PyFloat_Check(plain.ptr()))
                return object_at(plain.ptr(), out);
        }
        return IdForm::Other;
    }

    // A pyarrow-backed column through its plain form, read once for both the
    // view and the int64 array (a chunked one is joined natively, once);
    // every other column as it is.
    static py::object read_form(const py::handle &series) {
        py::object column = py::reinterpret_borrow<py::object>(series);
        py::object dtype = py::getattr(column, "dtype", py::none());
        return !dtype.is_none() && is_arrow_dtype(dtype) ? plain_form(column) : column;
    }

    py::object series_;
    py::ssize_t size_;
    py::object read_;
    std::optional<ColumnView> view_;
    std::vector<arrow::Chunk> chunks_;  // the buffers of ids read from pyarrow's chunks
    py::array array_;                   // the numpy array of ids read in place
    std::optional<Int64Ids> ids_;
    double exact_limit_ = 9007199254740992.0;
    size_t rounded_ = 0;
};

// An int64 id as a key whose unsigned order is the ids' order.
inline uint64_t ordered(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

// mark(i) for every result row i whose id is among `violating` (keys of
// ordered()); result_key(i, key) gives row i's key, or false for a row
// without an id. When the violating ids span at most 64 values per result
// row, a bitmap of that span answers each row with a comparison and one
// load (and a row beyond the span with the comparison alone); otherwise a
// hash set of the violating ids does.
template <typename ResultKey, typename Mark>
MemberTable mark_members(const std::vector<uint64_t> &violating, py::ssize_t n,
                         ResultKey &&result_key, Mark &&mark) {
    if (violating.empty()) return MemberTable::Bitmap;  // nothing to mark
    const auto [low, high] = std::minmax_element(violating.begin(), violating.end());
    const uint64_t lo = *low, span = *high - *low;
    if (span / 64 <= static_cast<uint64_t>(n)) {
        std::vector<uint64_t> bits(static_cast<size_t>(span / 64) + 1, 0);
        for (uint64_t v : violating) bits[(v - lo) >> 6] |= uint64_t{1} << ((v - lo) & 63);
        // Held in a register: a mark's write cannot make it be read again.
        const uint64_t *const words = bits.data();
        // One bit per row of 64 rows, found without a jump (rows holding a
        // violating id at random cost no mispredicted branch), then the
        // rows of the set bits marked.
        auto hit = [&](py::ssize_t i) -> uint64_t {
            uint64_t r = 0;
            const bool present = result_key(i, r);
            const uint64_t o = r - lo;  // beyond the span when r < lo, too
            const uint64_t in = static_cast<uint64_t>(present & (o <= span));
            return in & (words[in ? (o >> 6) : 0] >> (o & 63));
        };
        py::ssize_t i = 0;
        for (; i + 64 <= n; i += 64) {
            uint64_t hits = 0;
            for (int j = 0; j < 64; ++j) hits |= hit(i + j) << j;
            for (; hits; hits &= hits - 1) mark(i + __builtin_ctzll(hits));
        }
        for (; i < n; ++i)
            if (hit(i)) mark(i);
        return MemberTable::Bitmap;
    }
    IdMap64 members;
    for (uint64_t v : violating) members.insert(v, 0);
    members.prepare();
    for (py::ssize_t i = 0; i < n; ++i) {
        uint64_t r;
        if (result_key(i, r) && members.find(r) >= 0) mark(i);
    }
    return MemberTable::HashSet;
}

// The keys of the payload ids at `positions`, or nothing when one of them is
// of another kind. `missing` counts the positions without an id.
std::optional<std::vector<uint64_t>> violating_keys(ScoringIds &ids,
                                                    const std::vector<py::ssize_t> &positions,
                                                    size_t &missing) {
    std::vector<uint64_t> keys;
    keys.reserve(positions.size());
    if (const std::optional<Int64Ids> &values = ids.int64_ids()) {
        // int64 ids read in place: every one a whole number.
        for (py::ssize_t p : positions) keys.push_back(ordered((*values)[p]));
        return keys;
    }
    for (py::ssize_t p : positions) {
        int64_t v = 0;
        switch (ids.at(p, v)) {
        case IdForm::Whole: keys.push_back(ordered(v)); break;
        case IdForm::Missing: ++missing; break;
        case IdForm::Other: return std::nullopt;
        }
    }
    return keys;
}

// The ids in order, each one more than the one before (as row numbers are):
// ids[i] == ids[0] + i for every row, tested without a jump per row.
bool consecutive(const Int64Ids &ids, py::ssize_t n) {
    if (n == 0) return true;
    const uint64_t first = static_cast<uint64_t>(ids[0]);
    if (static_cast<int64_t>(first + static_cast<uint64_t>(n - 1)) < ids[0])
        return false;  // the last would pass int64's end
    constexpr py::ssize_t kChunk = 4096;  // a chunk of rows, then stop at a difference
    for (const Int64Ids::Span &span : ids.spans()) {
        const StridedValues<int64_t> held{span.data, span.stride};
        const py::ssize_t rows = std::min(n, span.end) - span.first;
        const uint64_t at = first + static_cast<uint64_t>(span.first);  // the span's first id
        for (py::ssize_t start = 0; start < rows; start += kChunk) {
            const py::ssize_t end = std::min(rows, start + kChunk);
            uint64_t differs = 0;
            if (span.stride == static_cast<py::ssize_t>(sizeof(int64_t))) {
                const char *base = span.data;
                py::ssize_t i = start;
                for (; i + 8 <= end; i += 8) {  // a cache line at a time
                    __builtin_prefetch(base + (i + kPrefetchRows) * 8);
                    for (py::ssize_t j = i; j < i + 8; ++j) {
                        uint64_t v;
                        std::memcpy(&v, base + j * static_cast<py::ssize_t>(sizeof v), sizeof v);
                        differs |= v ^ (at + static_cast<uint64_t>(j));
                    }
                }
                for (; i < end; ++i) {
                    uint64_t v;
                    std::memcpy(&v, base + i * static_cast<py::ssize_t>(sizeof v), sizeof v);
                    differs |= v ^ (at + static_cast<uint64_t>(i));
                }
            } else {
                for (py::ssize_t i = start; i < end; ++i)
                    differs |= static_cast<uint64_t>(held[i]) ^ (at + static_cast<uint64_t>(i));
            }
            if (differs) return false;
        }
    }
    return true;
}

// The ids in strictly increasing order (so each one is held by one row).
bool strictly_increasing(const Int64Ids &ids, py::ssize_t n) {
    constexpr py::ssize_t kChunk = 4096;
    for (py::ssize_t start = 1; start < n; start += kChunk) {
        const py::ssize_t end = std::min(n, start + kChunk);
        bool out_of_order = false;
        int64_t before = ids[start - 1];
        for (py::ssize_t i = start; i < end; ++i) {
            const int64_t v = ids[i];
            out_of_order |= v <= before;
            before = v;
        }
        if (out_of_order) return false;
    }
    return true;
}

// mark(row) for the rows of int64 ids held in strictly increasing order
// whose id is among `violating` (keys of ordered()), found by the id's
// place (ids one apart: its distance from the first) or by a binary search,
// rather than by a test of every row. False, with nothing marked, when the
// ids are not so ordered or the searches would cost more than a test of
// every row.
template <typename Mark>
bool mark_in_order(const Int64Ids &ids, py::ssize_t n, const std::vector<uint64_t> &violating,
                   Mark &&mark) {
    if (n == 0) return true;
    if (consecutive(ids, n)) {
        const uint64_t first = ordered(ids[0]);
        for (uint64_t key : violating) {
            const uint64_t row = key - first;  // beyond the rows when key < first, too
            if (row < static_cast<uint64_t>(n)) mark(static_cast<py::ssize_t>(row));
        }
        return true;
    }
    const size_t steps = static_cast<size_t>(std::bit_width(static_cast<uint64_t>(n)));
    if (violating.size() * steps * 4 > static_cast<size_t>(n) || !strictly_increasing(ids, n))
        return false;
    for (uint64_t key : violating) {
        const int64_t id = static_cast<int64_t>(key ^ (uint64_t{1} << 63));
        py::ssize_t lo = 0, hi = n;  // the first row whose id is not below `id`
        while (lo < hi) {
            const py::ssize_t mid = lo + (hi - lo) / 2;
            if (ids[mid] < id) lo = mid + 1;
            else hi = mid;
        }
        if (lo < n && ids[lo] == id) mark(lo);
    }
    return true;
}

// mark(i) for the result rows whose id is among `violating`, natively; false
// (and nothing marked) when a result id is of another kind.
template <typename Mark>
bool mark_result_rows(ScoringIds &result, const std::vector<uint64_t> &violating,
                      MemberTable &table, Mark &&mark) {
    const py::ssize_t n = result.size();
    if (const std::optional<Int64Ids> &ids = result.int64_ids()) {
        if (mark_in_order(*ids, n, violating, mark)) {
            table = MemberTable::InOrder;
            return true;
        }
        if (ids->spans().size() > 1) {
            table = mark_members(violating, n, [&ids](py::ssize_t i, uint64_t &key) {
                key = ordered((*ids)[i]);
                return true;
            }, mark);
            return true;
        }
        // One span, its pointer and stride held by value: the scan's writes
        // through `mark` cannot make them be read again per row.
        const char *const data = ids->spans()[0].data;
        const py::ssize_t stride = ids->spans()[0].stride;
        table = mark_members(violating, n, [data, stride](py::ssize_t i, uint64_t &key) {
            int64_t v;
            std::memcpy(&v, data + i * stride, sizeof v);
            key = ordered(v);
            return true;
        }, mark);
        return true;
    }
    // Read once into keys; rows without an id get none.
    std::vector<uint64_t> keys(static_cast<size_t>(n));
    std::vector<uint8_t> present(static_cast<size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        int64_t v = 0;
        IdForm form = result.at(i, v);
        if (form == IdForm::Other) return false;
        present[static_cast<size_t>(i)] = form == IdForm::Whole;
        keys[static_cast<size_t>(i)] = ordered(v);
    }
    table = mark_members(violating, n, [&](py::ssize_t i, uint64_t &key) {
        key = keys[static_cast<size_t>(i)];
        return present[static_cast<size_t>(i)] != 0;
    }, mark);
    return true;
}

// Marks the result rows whose id is among `violating` natively: the 1 goes
// straight into a flag column of bools or integers held by the frame, else
// into a mask that write_ones writes. False when a result id is of another
// kind.
bool write_members(const py::handle &result_df, const py::handle &id, ScoringIds &result,
                   const std::vector<uint64_t> &violating, MemberTable &table) {
    if (FlagCells cells{result_df, id})
        return mark_result_rows(result, violating, table,
                                [&cells](py::ssize_t i) { cells.put(i, true); });
    py::array flags = new_flags(result.size());
    uint8_t *f = flag_data(flags);
    std::memset(f, 0, static_cast<size_t>(result.size()));
    if (!mark_result_rows(result, violating, table, [&](py::ssize_t i) { f[i] = 1; }))
        return false;
    write_ones(result_df, id, flags);
    return true;
}

// A TypeError for an id that cannot be compared (one without a hash, such
// as a list), naming the frame and the row.
[[noreturn]] void refuse_id(const py::object &value, const char *frame, py::ssize_t row) {
    raise(PyExc_TypeError,
          std::string(frame) + "'s 'scoring_id' holds " + message_repr(value) + " at row " +
              std::to_string(row) + ", which cannot be compared with other scoring ids: give "
              "every row a scoring id such as a whole number or a text");
}

// Adds or looks up an id in `members`, refusing an unhashable one.
int set_call(int status, const py::object &value, const char *frame, py::ssize_t row) {
    if (status >= 0) return status;
    py::error_already_set e;
    if (e.matches(PyExc_TypeError)) refuse_id(value, frame, row);
    throw e;
}

// result_df[id] = 1 where the result row's id equals the id of a violating
// payload row, comparing ids of any kind by value through a Python set (the
// rule of the native test, for the ids it does not read as int64 values).
void flag_by_value(const py::handle &result_df, const py::handle &id, ScoringIds &payload_ids,
                   const std::vector<py::ssize_t> &positions, ScoringIds &result,
                   size_t &missing) {
    py::object members = steal(PySet_New(nullptr));
    for (py::ssize_t p : positions) {
        py::object v = payload_ids.value_at(p);
        if (!v) {
            ++missing;
            continue;
        }
        set_call(PySet_Add(members.ptr(), v.ptr()), v, "payload", p);
    }
    const py::ssize_t n = result.size();
    py::array flags = new_flags(n);
    uint8_t *f = flag_data(flags);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object v = result.value_at(i);
        f[i] = v ? static_cast<uint8_t>(set_call(PySet_Contains(members.ptr(), v.ptr()), v,
                                                   "result_df", i))
                 : 0;
    }
    write_ones(result_df, id, flags);
}

// A ZerinHalvoWarning for violating payload rows that hold no scoring id:
// their violations reach no row of result_df.
void warn_missing_ids(const py::handle &id, size_t missing, size_t violating) {
    warn("{} of the {} violating payload rows of constraint {} have no 'scoring_id' (a missing "
         "value): no row of result_df is flagged for them; give every payload row its scoring id",
         py::int_(missing), py::int_(violating), zh::message_repr(id));
}

// A ZerinHalvoWarning for float ids where a float holds not every whole
// number: compared by their value, they may stand for other ids.
void warn_rounded_ids(const py::handle &id, const ScoringIds &ids, const char *which) {
    if (ids.rounded() == 0) return;
    warn("{} 'scoring_id' values of {} are floats of {} or more, where a float holds not every whole "
         "number ({} + 1 is stored as {}): constraint {} compared them as the numbers they hold, "
         "which may not be the ids meant; give 'scoring_id' as integers (int64)",
         py::int_(ids.rounded()), py::str(which), py::str(ids.exact_limit_text()),
         py::str(ids.exact_limit_text()), py::str(ids.exact_limit_text()), zh::message_repr(id));
}

}  // namespace

MemberTable flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                             const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                             const py::handle &id) {
    py::handle series_type = zh::imports().pandas.Series();
    require_frame(result_df, "result_df");
    py::object scoring_id = py::str("scoring_id");
    py::object ids = scoring_ids(payload, "payload", id);
    // A mapping of columns may hold lists or arrays: read as a Series.
    if (!py::isinstance(ids, series_type)) ids = series_type(as_array(ids));
    require_equal_lengths(checked, rows, scoring_id, static_cast<py::ssize_t>(py::len(ids)));
    py::object result_ids = scoring_ids(result_df, "result_df", id);
    ScoringIds payload_ids(ids), result_view(result_ids);
    // Whole numbers of int64's range: the membership test natively. Ids of
    // another kind on either side: the same rule through a Python set.
    MemberTable table = MemberTable::PythonSet;
    size_t missing = 0;
    bool written = false;
    if (auto violating = violating_keys(payload_ids, positions, missing))
        written = write_members(result_df, id, result_view, *violating, table);
    if (!written) {
        missing = 0;
        payload_ids.restart_count();
        result_view.restart_count();
        flag_by_value(result_df, id, payload_ids, positions, result_view, missing);
    }
    if (missing > 0) warn_missing_ids(id, missing, positions.size());
    warn_rounded_ids(id, payload_ids, "the violating payload rows");
    warn_rounded_ids(id, result_view, "result_df");
    return table;
}

py::object column_storage(const py::handle &result_df, const py::handle &id, const char *kinds) {
    if (!contains(result_df.attr("columns"), id)) return py::object();
    py::object copy_on_write;
    try {
        copy_on_write = zh::imports().pandas.get_option()("mode.copy_on_write");
    } catch (py::error_already_set &e) {
        // A pandas without the option copies nothing on write; any other error goes on.
        if (!e.matches(PyExc_KeyError)) throw;
        return py::object();
    }
    if (truthy(copy_on_write)) return py::object();
    py::object column = item(result_df, id);
    if (!is_instance(column, zh::imports().pandas.Series())) return py::object();
    py::object dtype = column.attr("dtype");
    if (!is_instance(dtype, zh::imports().numpy.dtype())) return py::object();
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    if (!std::strchr(kinds, kind)) return py::object();
    // A numpy column's values are a view of the frame's block, not a copy.
    py::object values = column.attr("to_numpy")();
    if (!is_instance(values, zh::imports().numpy.ndarray())) return py::object();
    py::array array = py::reinterpret_borrow<py::array>(values);
    if (array.ndim() != 1 || !array.writeable() ||
        array.shape(0) != static_cast<py::ssize_t>(py::len(result_df.attr("index"))))
        return py::object();
    return values;
}

FlagCells::FlagCells(const py::handle &result_df, const py::handle &id, bool int64_only)
    : storage_(column_storage(result_df, id, int64_only ? "i" : "biu")) {
    if (!storage_) return;
    py::array array = py::reinterpret_borrow<py::array>(storage_);
    itemsize_ = array.itemsize();
    if (int64_only && itemsize_ != 8) return;
    if (itemsize_ != 1 && itemsize_ != 2 && itemsize_ != 4 && itemsize_ != 8) return;
    data_ = static_cast<char *>(array.mutable_data());
    stride_ = array.strides(0);
    bools_ = array.dtype().kind() == 'b';
}

namespace {
// How many rows ahead a pass over a column whose cells lie apart (one
// column of a block that pandas lays out row by row: each cell a cache
// line of its own) asks for their memory: the hardware's own prefetch
// stops at each page, a few cells on.
constexpr py::ssize_t kCellsAhead = 32;
}  // namespace

void FlagCells::put_all(const uint8_t *flags, py::ssize_t n) const {
    const py::ssize_t ahead = stride_ > 64 ? n - kCellsAhead : 0;  // cells apart
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i < ahead) __builtin_prefetch(data_ + (i + kCellsAhead) * stride_, 1);
        put(i, flags[i] != 0);
    }
}

void write_flag_column(const py::handle &result_df, const py::handle &label,
                       const py::array &flags, bool template_form) {
    const py::ssize_t n = flags.shape(0);
    const auto *f = static_cast<const uint8_t *>(flags.data());
    if (FlagCells cells{result_df, label, template_form}) {
        if (template_form || cells.bools()) {
            cells.put_all(f, n);
            return;
        }
    }
    if (!template_form) {
        result_df[label] = flags;
        return;
    }
    result_df[label] = flags.attr("astype")(zh::imports().numpy.int64());
}

bool set_flag_cells(const py::handle &result_df, const py::handle &label, const uint8_t *flags,
                    py::ssize_t n, bool template_form) {
    FlagCells cells{result_df, label, template_form};
    if (!cells) return false;
    for (py::ssize_t i = 0; i < n; ++i)
        if (flags[i]) cells.put(i, true);
    return true;
}

namespace {
// The dtype of result_df[label] when it is one Series of a numpy dtype, else
// a null object.
std::optional<py::dtype> numpy_dtype_of(const py::handle &result_df, const py::handle &label) {
    if (!contains(result_df.attr("columns"), label)) return std::nullopt;
    py::object column = item(result_df, label);
    if (!is_instance(column, zh::imports().pandas.Series())) return std::nullopt;
    py::object dtype = column.attr("dtype");
    if (!is_instance(dtype, zh::imports().numpy.dtype())) return std::nullopt;
    return py::reinterpret_borrow<py::dtype>(dtype);
}

bool is_int64(const py::dtype &dtype) { return dtype.kind() == 'i' && dtype.itemsize() == 8; }
}  // namespace

bool replace_as_int64(const py::handle &result_df, const py::handle &label,
                      const uint8_t *flags, py::ssize_t n) {
    std::optional<py::dtype> dtype = numpy_dtype_of(result_df, label);
    if (!dtype || !std::strchr("biu", dtype->kind())) return false;
    py::array values = as_array(item(result_df, label).attr("to_numpy")());
    if (values.ndim() != 1 || values.shape(0) != n) return false;
    py::array out = as_array(values.attr("astype")(zh::imports().numpy.int64()));
    auto *o = static_cast<int64_t *>(out.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i)
        if (flags[i]) o[i] = 1;
    result_df[label] = out;
    return true;
}

void finish_flag_column(const py::handle &result_df, const py::handle &id) {
    std::optional<py::dtype> dtype = numpy_dtype_of(result_df, id);
    if (dtype && is_int64(*dtype)) return;
    py::object column = result_df[id];
    result_df[id] = column.attr("astype")("int64");
}

std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags) {
    std::vector<py::ssize_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(static_cast<py::ssize_t>(i));
    return out;
}

}  // namespace zh
