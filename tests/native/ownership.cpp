// Reference ownership of the helpers of python/errors.hpp: the references each
// takes while its result is held and gives back when the result goes, on
// success and when an error is on its way out. Counts are read with
// Py_REFCNT around the helper, so a reference taken or dropped once shows.
#include "native_tests.hpp"

#include "python/errors.hpp"
#include "python/ops.hpp"

#include <string>

namespace {

using namespace zh;

// A new reference to `obj`, as a C API call returning one hands it back.
PyObject *new_reference(const py::handle &obj) { return Py_NewRef(obj.ptr()); }

}  // namespace

ZH_TEST_SUBMODULE(ownership, m) {
    // (references added while the helper's result is held, references added
    // once it is gone) for steal / steal_nullable / borrow of `obj`, and for
    // item() of a one-item list holding it.
    m.def("deltas", [](const std::string &helper, py::object obj) {
        PyObject *p = obj.ptr();
        py::list holder;
        if (helper == "item") holder.append(obj);
        const Py_ssize_t before = Py_REFCNT(p);
        Py_ssize_t during = 0;
        {
            py::object held;
            if (helper == "steal") held = steal(new_reference(obj));
            else if (helper == "steal_nullable") held = steal_nullable(new_reference(obj));
            else if (helper == "borrow") held = borrow(p);
            else if (helper == "item") held = item(holder, 0L);
            else raise(PyExc_ValueError, "unknown helper " + helper);
            if (held.ptr() != p) raise(PyExc_AssertionError, helper + " handed back another object");
            during = Py_REFCNT(p) - before;
        }
        return py::make_tuple(during, Py_REFCNT(p) - before);
    });

    // Holds `obj` through each helper, then fails with `error` pending: the
    // C++ exception on its way out releases what was held.
    m.def("hold_then_fail", [](py::object obj, py::object error) {
        py::object stolen = steal(new_reference(obj));
        py::object borrowed = borrow(obj.ptr());
        py::object nullable = steal_nullable(new_reference(obj));
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
        check(-1);
    });

    // Holds `obj` while run_cleanup runs `work(obj)` with `error` pending;
    // hands back the error still pending afterwards.
    m.def("hold_across_cleanup", [](py::object obj, py::object error, py::object work) {
        py::object held = steal(new_reference(obj));
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
        run_cleanup("the test clean-up", [&] { work(held); });
        py::error_already_set pending;  // takes the error off the indicator
        return pending.value();
    });
}
