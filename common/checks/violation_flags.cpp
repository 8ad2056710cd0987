#include "checks/violation_flags.hpp"

#include "python/import_cache.hpp"
#include "python/imports.hpp"
#include "python/ops.hpp"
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
               py::str("constraint " + py::repr(id).cast<std::string>() + " has violating rows, "
                       "but " + arg_name + " has no column 'scoring_id', by which they are "
                       "flagged in result_df: give " + arg_name +
                       " the scoring id of each row under 'scoring_id'"));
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
        IdMap64 violating;
        for (py::ssize_t p : positions)
            violating.insert(static_cast<uint64_t>(payload_view.at<int64_t>(p)), 0);
        violating.prepare();
        const py::ssize_t n = result_view.size();
        py::array flags = new_flags(n);
        uint8_t *f = flag_data(flags);
        for (py::ssize_t i = 0; i < n; ++i)
            f[i] = violating.find(static_cast<uint64_t>(result_view.at<int64_t>(i))) >= 0;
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
