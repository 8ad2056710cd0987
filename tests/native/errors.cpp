// The error route of python/errors.hpp: raising, owning what the C API hands
// back, checking status results and clearing only the error expected. Each
// function sets up the error state a caller would meet, runs one helper and
// hands back what it saw; an error the helper raises reaches Python as it
// stands.
#include "native_tests.hpp"

#include "python/errors.hpp"

#include <stdexcept>
#include <string>

namespace {

using namespace zh;

// Makes `error` (an exception instance) the pending error, or leaves none
// pending for None.
void set_pending(const py::handle &error) {
    if (error.is_none()) return;
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

// The pending error taken off the indicator (None when there is none).
py::object take_pending() {
    if (!PyErr_Occurred()) return py::none();
    py::error_already_set taken;  // fetches and clears
    return taken.value();
}

// Runs `f` on the one or two exception types of `types`.
template <typename F>
auto with_types(const py::tuple &types, F &&f) {
    if (types.size() == 1) return f(types[0].ptr());
    if (types.size() == 2) return f(types[0].ptr(), types[1].ptr());
    raise(PyExc_ValueError, "types must hold one or two exception types");
}

}  // namespace

ZH_TEST_SUBMODULE(errors, m) {
    // --- Raising -----------------------------------------------------------
    // A call that reported failure without setting an error, and one with the
    // name of the call that failed.
    m.def("steal_null_without_error", [] { return steal(nullptr); });
    m.def("raise_pending_named", [](const char *what) { raise_pending(what); });
    // raise_pending with an error pending raises that error.
    m.def("raise_pending_with", [](py::object error) {
        set_pending(error);
        raise_pending();
    });
    m.def("raise_if_pending", [](py::object error) {
        set_pending(error);
        raise_if_pending();
        return true;
    });
    // zh::raise with a message given as bytes (any bytes: invalid UTF-8 is
    // replaced, an embedded NUL kept), for a type given as a PyObject * or as
    // a handle.
    m.def("raise_message", [](py::object type, py::bytes message, bool as_handle) {
        std::string text = message;
        if (as_handle) raise(type, text);
        raise(type.ptr(), text);
    });
    m.def("raise_bare", [](py::object type) { raise_bare(type.ptr()); });
    m.def("raise_text", [](py::object type, py::object message) { raise_text(type.ptr(), message); });

    // --- Ownership of results ---------------------------------------------
    // steal / steal_nullable / borrow of a null result, with `error` pending
    // or not: the error is raised, or an empty object handed back (reported as
    // "empty").
    m.def("null_result", [](const std::string &helper, py::object error) -> py::object {
        set_pending(error);
        py::object out;
        if (helper == "steal") out = steal(nullptr);
        else if (helper == "steal_nullable") out = steal_nullable(nullptr);
        else if (helper == "borrow") out = borrow(nullptr);
        else raise(PyExc_ValueError, "unknown helper " + helper);
        return out ? out : py::str("empty");
    });
    // The three helpers on a real result: `getattr(obj, name)` as a new
    // reference (steal, steal_nullable) and a dict's borrowed item (borrow).
    m.def("steal_attr", [](py::object obj, const char *name) {
        return steal(PyObject_GetAttrString(obj.ptr(), name));
    });
    m.def("steal_nullable_attr", [](py::object obj, const char *name) {
        return steal_nullable(PyObject_GetAttrString(obj.ptr(), name));
    });
    m.def("borrow_item", [](py::dict d, py::object key) -> py::object {
        py::object out = borrow(PyDict_GetItemWithError(d.ptr(), key.ptr()));
        return out ? out : py::str("empty");
    });

    // --- Status results -----------------------------------------------------
    m.def("check_status", [](Py_ssize_t status, py::object error) {
        set_pending(error);
        return check(status);
    });
    m.def("check_int_status", [](int status, py::object error) {
        set_pending(error);
        return check(status);
    });
    // check_value on the conversions it is written for.
    m.def("as_long_long", [](py::object v) { return check_value(PyLong_AsLongLong(v.ptr())); });
    m.def("as_double", [](py::object v) { return check_value(PyFloat_AsDouble(v.ptr())); });
    m.def("is_instance", [](py::object v, py::object cls) { return is_instance(v, cls); });
    m.def("is_subclass", [](py::object v, py::object cls) { return is_subclass(v, cls); });

    // --- Expected errors ----------------------------------------------------
    // pending_is with `error` pending against `types`: (the answer, whether
    // the error was still pending after the test, the error taken back).
    m.def("pending_is", [](py::object error, py::tuple types) {
        set_pending(error);
        bool is = with_types(types, [](auto... t) { return pending_is(t...); });
        bool still = PyErr_Occurred() != nullptr;
        return py::make_tuple(is, still, take_pending());
    });
    // clear_expected with `error` pending against `types`: True when it was
    // cleared and nothing is left pending; otherwise the helper raises.
    m.def("clear_expected", [](py::object error, py::tuple types) {
        set_pending(error);
        with_types(types, [](auto... t) {
            clear_expected(t...);
            return 0;
        });
        return PyErr_Occurred() == nullptr;
    });

    // --- Clean-up that must not throw ---------------------------------------
    // run_cleanup("closing the test resource", work) with `error` pending
    // before, `work` failing as `how` says: "none" (it succeeds), "python"
    // (it calls `fn`, which may raise), "sets_error" (it leaves a pending
    // RuntimeError without throwing), "std" (a std::runtime_error), "builtin"
    // (pybind11's value_error), "other" (a throw of an int). Hands back the
    // error pending after the clean-up (None when there is none).
    m.def("run_cleanup", [](py::object error, const std::string &how, py::object fn) {
        set_pending(error);
        run_cleanup("closing the test resource", [&] {
            if (how == "python") fn();
            else if (how == "sets_error") PyErr_SetString(PyExc_RuntimeError, "left pending");
            else if (how == "std") throw std::runtime_error("std failure");
            else if (how == "builtin") throw py::value_error("builtin failure");
            else if (how == "other") throw 42;
        });
        return take_pending();
    });
}
