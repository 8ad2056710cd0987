// The violation flags of the online kinds (common/checks/violation_flags.hpp),
// with the table that answered the membership test of the scoring ids, which
// a check does not show.
#include "native_tests.hpp"

#include "checks/violation_flags.hpp"

namespace py = pybind11;

ZH_TEST_SUBMODULE(violation_flags, m) {
    // result_df[id] = 1 where result_df's scoring id is among those of the
    // payload rows at `positions`; returns "in order", "bitmap", "hash set" or
    // "python set".
    m.def("flag", [](const py::object &payload, const std::vector<py::ssize_t> &positions,
                     const py::object &result_df, const py::object &id) {
        const auto rows = static_cast<py::ssize_t>(py::len(payload.attr("index")));
        switch (zh::flag_scoring_ids(payload, py::str("scoring_id"), rows, positions, result_df, id)) {
        case zh::MemberTable::InOrder: return "in order";
        case zh::MemberTable::Bitmap: return "bitmap";
        case zh::MemberTable::HashSet: return "hash set";
        case zh::MemberTable::PythonSet: break;
        }
        return "python set";
    });
}
