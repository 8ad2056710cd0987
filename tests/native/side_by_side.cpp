// Spark actions side by side (common/spark/side_by_side.hpp), driven with
// plain Python callables: outside a Spark session the wrapper that carries
// Spark's local properties hands each callable back unchanged.
#include "native_tests.hpp"

#include "spark/side_by_side.hpp"

namespace py = pybind11;

ZH_TEST_SUBMODULE(side_by_side, m) {
    // Starts every action of `actions`, then reads the results in the order
    // of `order` (indexes into `actions`, or any other number), the first
    // error raised as it comes.
    m.def("run", [](const py::list &actions, const std::vector<size_t> &order) {
        zh::SideBySide jobs(actions.size());
        for (py::handle action : actions) jobs.start(py::reinterpret_borrow<py::object>(action));
        py::list results;
        for (size_t i : order) results.append(jobs.result(i));
        return results;
    });
    // Starts every action of `actions`, runs `work` (the caller's own, which
    // reads no result) and fails with `error` (an exception object) as a
    // caller's own code does: the actions are stopped as the object goes away.
    m.def("run_then_fail", [](const py::list &actions, const py::object &work, const py::object &error) {
        zh::SideBySide jobs(actions.size());
        for (py::handle action : actions) jobs.start(py::reinterpret_borrow<py::object>(action));
        work();
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
        zh::raise_pending();
    });
}
