#include "checks/violation_flags.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

namespace zh {

namespace {

// The numpy array that holds result_df[id] in the frame itself, writable in
// place, or a null object: a column of another type (bool, object, an
// extension type), a label that names several columns or none, and any frame
// under pandas' copy-on-write (whose shared storage must not be written) are
// left to pandas.
py::object own_numeric_storage(const py::handle &result_df, const py::handle &id) {
    py::handle series_type = zh::imports().pandas.Series();
    py::handle np_dtype = zh::imports().numpy.dtype();
    py::handle ndarray = zh::imports().numpy.ndarray();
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
    if (!is_instance(column, series_type)) return py::object();
    py::object dtype = column.attr("dtype");
    if (!is_instance(dtype, np_dtype)) return py::object();
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    if (kind != 'i' && kind != 'u' && kind != 'f') return py::object();
    // A numpy column's values are a view of the frame's block, not a copy.
    py::object values = column.attr("to_numpy")();
    if (!is_instance(values, ndarray)) return py::object();
    py::array array = py::reinterpret_borrow<py::array>(values);
    if (array.ndim() != 1 || !array.writeable() ||
        array.shape(0) != static_cast<py::ssize_t>(py::len(result_df.attr("index"))))
        return py::object();
    return values;
}

// result_df.loc[mask, id] = 1. A numeric column is written where it is
// stored, so that neither the column nor the block pandas keeps it in with
// other columns is copied; the column keeps its dtype, as pandas' own
// assignment keeps it.
void write_ones(const py::handle &result_df, const py::handle &id, const py::object &mask) {
    if (py::object storage = own_numeric_storage(result_df, id)) {
        check(PyObject_SetItem(storage.ptr(), mask.ptr(), py::int_(1).ptr()));
        return;
    }
    result_df.attr("loc")[py::make_tuple(mask, id)] = py::int_(1);
}

// frame["scoring_id"] of the payload or of result_df (`arg_name`): a KeyError
// naming the argument and the constraint when it has no such column.
py::object scoring_ids(const py::handle &frame, const char *arg_name, const py::handle &id) {
    py::object key = py::str("scoring_id");
    try {
        return item(frame, key);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
    }
    raise_text(PyExc_KeyError,
               py::str("constraint " + message_repr(id) + " has violating rows, "
                       "but " + arg_name + " has no column 'scoring_id', by which they are "
                       "flagged in result_df: give " + arg_name +
                       " the scoring id of each row under 'scoring_id'"));
}

// f[i] = whether result id i (as its 64 bits) is among the payload ids at
// `positions`. When the result ids span at most 64 values per row, a bitmap
// of that span answers each row with one load; otherwise a hash set does.
void mark_members(const ColumnView &payload_ids, const std::vector<py::ssize_t> &positions,
                  const ColumnView &result_ids, uint8_t *f) {
    const py::ssize_t n = result_ids.size();
    if (n == 0) return;
    auto result_id = [&](py::ssize_t i) { return static_cast<uint64_t>(result_ids.at<int64_t>(i)); };
    uint64_t lo = result_id(0), hi = lo;
    for (py::ssize_t i = 1; i < n; ++i) {
        const uint64_t r = result_id(i);
        lo = r < lo ? r : lo;
        hi = r > hi ? r : hi;
    }
    const uint64_t span = hi - lo;
    if (span / 64 <= static_cast<uint64_t>(n)) {
        std::vector<uint64_t> bits(static_cast<size_t>(span / 64) + 1, 0);
        for (py::ssize_t p : positions) {
            const uint64_t v = static_cast<uint64_t>(payload_ids.at<int64_t>(p));
            if (v < lo || v > hi) continue;  // no result row holds it
            bits[(v - lo) >> 6] |= uint64_t{1} << ((v - lo) & 63);
        }
        for (py::ssize_t i = 0; i < n; ++i) {
            const uint64_t o = result_id(i) - lo;
            f[i] = static_cast<uint8_t>((bits[o >> 6] >> (o & 63)) & 1);
        }
        return;
    }
    IdMap64 violating;
    for (py::ssize_t p : positions) violating.insert(static_cast<uint64_t>(payload_ids.at<int64_t>(p)), 0);
    violating.prepare();
    for (py::ssize_t i = 0; i < n; ++i) f[i] = violating.find(result_id(i)) >= 0;
}

}  // namespace

void flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id) {
    py::handle series_type = zh::imports().pandas.Series();
    require_frame(result_df, "result_df");
    py::object scoring_id = py::str("scoring_id");
    py::object ids = scoring_ids(payload, "payload", id);
    // A mapping of columns may hold lists or arrays: read as a Series.
    if (!py::isinstance(ids, series_type)) ids = series_type(as_array(ids));
    require_equal_lengths(checked, rows, scoring_id, static_cast<py::ssize_t>(py::len(ids)));
    py::array_t<int64_t> where(static_cast<py::ssize_t>(positions.size()));
    auto w = where.mutable_unchecked<1>();
    for (size_t k = 0; k < positions.size(); ++k) w(k) = positions[k];
    py::object result_ids = scoring_ids(result_df, "result_df", id);
    py::object mask;
    ColumnView payload_view(ids), result_view(result_ids);
    if (payload_view.kind() == ColumnView::Int && payload_view.itemsize() == 8 &&
        result_view.kind() == ColumnView::Int && result_view.itemsize() == 8) {
        // Integer ids, the usual case: the membership test natively.
        py::array flags = new_flags(result_view.size());
        mark_members(payload_view, positions, result_view, flag_data(flags));
        mask = flags;
    } else {
        mask = result_ids.attr("isin")(ids.attr("take")(where)).attr("to_numpy")();
    }
    write_ones(result_df, id, mask);
}

std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags) {
    std::vector<py::ssize_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(static_cast<py::ssize_t>(i));
    return out;
}

}  // namespace zh
