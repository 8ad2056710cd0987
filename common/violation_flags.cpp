#include "violation_flags.hpp"

namespace zh {

void flag_scoring_ids(const py::handle &payload, const std::vector<py::ssize_t> &positions,
                      const py::handle &result_df, const py::handle &id) {
    py::object scoring_id = py::str("scoring_id");
    py::array_t<int64_t> where(static_cast<py::ssize_t>(positions.size()));
    auto w = where.mutable_unchecked<1>();
    for (size_t k = 0; k < positions.size(); ++k) w(k) = positions[k];
    py::object violating_ids = payload[scoring_id].attr("take")(where);
    py::object mask =
        result_df[scoring_id].attr("isin")(violating_ids).attr("to_numpy")();
    result_df.attr("loc")[py::make_tuple(mask, id)] = py::int_(1);
}

std::vector<py::ssize_t> positions_of(const std::vector<uint8_t> &flags) {
    std::vector<py::ssize_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(static_cast<py::ssize_t>(i));
    return out;
}

}  // namespace zh
