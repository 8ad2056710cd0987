#include "elapsed_time.hpp"

namespace zh {

std::string elapsed_seconds_text(const py::handle &start_ms, const py::handle &end_ms) {
    py::object elapsed = py::reinterpret_borrow<py::object>(end_ms) - start_ms;
    PyObject *seconds = PyNumber_TrueDivide(elapsed.ptr(), py::int_(1000).ptr());
    if (!seconds) throw py::error_already_set();
    return str_of(py::reinterpret_steal<py::object>(seconds));
}

}  // namespace zh
