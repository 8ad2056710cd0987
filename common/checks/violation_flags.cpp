#include "checks/violation_flags.hpp"

#include "python/imports.hpp"
#include "python/ops.hpp"
#include "values/frames.hpp"
#include "values/values.hpp"

namespace zh {

void flag_scoring_ids(const py::handle &payload, const py::handle &checked, py::ssize_t rows,
                      const std::vector<py::ssize_t> &positions, const py::handle &result_df,
                      const py::handle &id) {
    static py::handle series_type = kept("pandas", "Series");
    require_frame(result_df, "result_df");
    py::object scoring_id = py::str("scoring_id");
    py::object ids = item(payload, scoring_id);
    // A mapping of columns may hold lists or arrays: read as a Series.
    if (!py::isinstance(ids, series_type)) ids = series_type(as_array(ids));
    require_equal_lengths(checked, rows, scoring_id, static_cast<py::ssize_t>(py::len(ids)));
    py::array_t<int64_t> where(static_cast<py::ssize_t>(positions.size()));
    auto w = where.mutable_unchecked<1>();
    for (size_t k = 0; k < positions.size(); ++k) w(k) = positions[k];
    py::object result_ids = item(result_df, scoring_id);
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
    result_df.attr("loc")[py::make_tuple(mask, id)] = py::int_(1);
}

std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags) {
    std::vector<py::ssize_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(static_cast<py::ssize_t>(i));
    return out;
}

}  // namespace zh
