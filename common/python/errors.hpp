// The error and ownership discipline of the native layer, as small helpers.
//
//   * Every new reference is owned at once: a C API call that returns a new
//     reference goes straight into `steal` (a null result raises the call's
//     error), or into `steal_nullable` for the few calls whose null result is
//     a plain "nothing" (PyException_GetTraceback, PyException_GetContext).
//     A borrowed result that is used across anything that can run Python code
//     is held through `borrow` for as long as it is used.
//   * Every status result is checked: `check` raises the pending error for a
//     negative status (PyObject_IsInstance, PyObject_IsTrue,
//     PyObject_RichCompareBool, PyDict_SetItem, PyObject_Size, ...);
//     `check_value` does the same for conversions whose -1 may also be a real
//     value (PyLong_AsLongLong, PyFloat_AsDouble, ...).
//   * A pending error is cleared only when it is the one expected:
//     `clear_expected(PyExc_TypeError)` clears a TypeError and raises any
//     other error (MemoryError, KeyboardInterrupt, ...) as it stands. A caught
//     py::error_already_set is likewise tested with `e.matches(...)` and
//     rethrown otherwise.
//   * No path leaves an error set: `raise_pending` turns a pending error into
//     the C++ exception that pybind11 passes on.
//   * A reference handed to a stealing setter (an object array's cell, a new
//     list's or tuple's item) goes through `set_slot`, which takes it from a
//     py::object only when it is stored: on every path before that the
//     object still owns it.
//   * Clean-up that must not throw (destructors, closing a resource while an
//     error is on its way out) runs through `run_cleanup`: the error already
//     pending is kept, and a failure of the clean-up itself is reported
//     through sys.unraisablehook instead of being dropped.
//
// The other headers of python/ build on this one: it brings pybind11 (with
// its numpy and STL conversions) and the `py` alias of namespace zh.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zh {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Raising
// ---------------------------------------------------------------------------

// Raises `exc_type(message)` as a C++ exception that pybind11 passes on.
[[noreturn]] void raise(PyObject *exc_type, const std::string &message);
[[noreturn]] void raise(const py::handle &exc_type, const std::string &message);
// Raises `exc_type()` without a message.
[[noreturn]] void raise_bare(PyObject *exc_type);

// Raises the pending Python error as a C++ exception. A C API call that
// reported failure without setting an error becomes a SystemError naming it,
// never pybind11's "error indicator not set" internal error.
[[noreturn]] inline void raise_pending(const char *what = "a Python C API call") {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "%s failed without setting an error", what);
    throw py::error_already_set();
}

// Raises the pending error, if there is one.
inline void raise_if_pending() {
    if (PyErr_Occurred()) throw py::error_already_set();
}

// A new exception class `qualified_name` ("package.module.Name") deriving
// from every one of `bases`, so that a handler of any of them catches it (as
// numpy's AxisError is both a ValueError and an IndexError): for a refusal
// whose check names one type while callers already catch another.
py::object make_error_class(const char *qualified_name, std::initializer_list<PyObject *> bases,
                            const char *doc = nullptr);

// Adds `note` to a caught error (BaseException.add_note) before it is raised
// on, to say what the library was working on: the error keeps its type and
// its own text.
void add_note(const py::error_already_set &error, const std::string &note);

// Raises `exc_type(message)` for a message that is a Python text already
// (names and values formatted into it reach the exception as they are, lone
// surrogates included).
[[noreturn]] inline void raise_text(PyObject *exc_type, const py::handle &message) {
    PyErr_SetObject(exc_type, message.ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// Ownership
// ---------------------------------------------------------------------------

// A new reference handed back by a C API call, owned by the result; a null
// one means the call failed, and its Python error is raised.
inline py::object steal(PyObject *result) {
    if (!result) raise_pending();
    return py::reinterpret_steal<py::object>(result);
}

// A new reference or null without an error (PyException_GetTraceback and its
// kind); an error pending with a null result is raised.
inline py::object steal_nullable(PyObject *result) {
    if (!result) raise_if_pending();
    return py::reinterpret_steal<py::object>(result);
}

// A borrowed reference taken as owned at once, so that it stays alive across
// calls that can run Python code; a null one raises the pending error (a
// look-up without error that found nothing gives an empty object: test it
// with `if (!obj)`).
inline py::object borrow(PyObject *result) {
    if (!result) {
        raise_if_pending();
        return py::object();
    }
    return py::reinterpret_borrow<py::object>(result);
}

// ---------------------------------------------------------------------------
// Status results
// ---------------------------------------------------------------------------

// A status or size result of the C API: negative means failure, and the
// pending error is raised; otherwise the result is handed back.
template <typename T>
inline T check(T status) {
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "a signed status result");
    if (status < 0) raise_pending();
    return status;
}

// Whether a conversion whose failure value (-1, -1.0) is also a real result
// failed: only when an error is pending. For a caller with a fallback, which
// then clears the error it expects (`clear_expected`).
template <typename T>
inline bool conversion_failed(T value) {
    return value == static_cast<T>(-1) && PyErr_Occurred();
}

// Such a conversion's result, its error raised when it failed.
template <typename T>
inline T check_value(T value) {
    if (conversion_failed(value)) raise_pending();
    return value;
}

// isinstance(value, cls) and issubclass(value, cls), raising their errors.
inline bool is_instance(const py::handle &value, const py::handle &cls) {
    return check(PyObject_IsInstance(value.ptr(), cls.ptr())) == 1;
}
inline bool is_subclass(const py::handle &value, const py::handle &cls) {
    return check(PyObject_IsSubclass(value.ptr(), cls.ptr())) == 1;
}

// ---------------------------------------------------------------------------
// Expected errors
// ---------------------------------------------------------------------------

// Whether the pending error is an instance of any of `types`.
template <typename... Types>
inline bool pending_is(PyObject *type, Types... more) {
    return (PyErr_ExceptionMatches(type) || ... || PyErr_ExceptionMatches(more));
}

// After a failed call: clears the pending error when it is one of `types` (the
// failure the caller has a fallback for) and raises it otherwise, so that a
// MemoryError or KeyboardInterrupt is never swallowed.
template <typename... Types>
inline void clear_expected(PyObject *type, Types... more) {
    if (!pending_is(type, more...)) raise_pending();
    PyErr_Clear();
}

// The attribute `name` of `value`, or an empty object when it has none (the
// AttributeError is cleared; any other error of the look-up is raised).
inline py::object optional_attr(const py::handle &value, PyObject *name) {
    PyObject *attr = PyObject_GetAttr(value.ptr(), name);
    if (!attr) {
        clear_expected(PyExc_AttributeError);
        return py::object();
    }
    return py::reinterpret_steal<py::object>(attr);
}
inline py::object optional_attr(const py::handle &value, const char *name) {
    return optional_attr(value, py::str(name).ptr());
}

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------

// iter(value). A value that is not iterable is a TypeError whose text is
// `before` + the value's type name + `after` ("data must be an iterable of
// rows, not int"); any other error of iter() (a MemoryError, an
// AttributeError raised by the value's own __iter__) passes on as it stands.
inline py::object iterator_of(const py::handle &value, std::string_view before,
                              std::string_view after = {}) {
    PyObject *iterator = PyObject_GetIter(value.ptr());
    if (!iterator) {
        clear_expected(PyExc_TypeError);
        std::string message(before);
        message += Py_TYPE(value.ptr())->tp_name;
        message += after;
        raise(PyExc_TypeError, message);
    }
    return py::reinterpret_steal<py::object>(iterator);
}

// next(iterator): the next item, or an empty object once the iterator is
// exhausted (test it with `if (!item)`); an error raised by __next__ is
// raised.
inline py::object next_item(const py::handle &iterator) {
    return steal_nullable(PyIter_Next(iterator.ptr()));
}

// ---------------------------------------------------------------------------
// Slots that own their reference
// ---------------------------------------------------------------------------

// Stores `value` in a slot that owns its reference (a cell of an object
// array): the slot takes the reference `value` held and the one it held
// before, if any, is released. `value` gives up its reference only here, so
// an error raised before the call releases it with the object.
inline void set_slot(PyObject *&slot, py::object value) noexcept {
    PyObject *old = slot;
    slot = value.release().ptr();
    Py_XDECREF(old);
}

// Item `index` of a list, or of a tuple still being filled, set to `value`
// in the manner of PyList_SET_ITEM / PyTuple_SET_ITEM, without their way of
// losing the reference: an index outside the container is an IndexError and
// a container of another type a TypeError, and `value` is released then, as
// on any error path. What the slot held before (nothing, in a new list or
// tuple) is released.
inline void set_slot(const py::handle &container, py::ssize_t index, py::object value) {
    PyObject *c = container.ptr();
    if (!PyList_Check(c) && !PyTuple_Check(c))
        raise(PyExc_TypeError,
              std::string("a slot is set in a list or a tuple, not in ") + Py_TYPE(c)->tp_name);
    // A list or tuple of a derived type is still a list or tuple in memory.
    if (index < 0 || index >= Py_SIZE(c))
        raise(PyExc_IndexError, "slot index " + std::to_string(index) + " out of range for " +
                                    std::to_string(Py_SIZE(c)) + " items");
    PyObject **items = PyList_Check(c) ? reinterpret_cast<PyListObject *>(c)->ob_item
                                       : reinterpret_cast<PyTupleObject *>(c)->ob_item;
    set_slot(items[index], std::move(value));
}

// ---------------------------------------------------------------------------
// Clean-up that must not throw
// ---------------------------------------------------------------------------

// Runs `work` (closing a file or a progress bar, releasing a resource) from a
// destructor or while an error is on its way out. An error pending before
// stays pending, unchanged; a failure of `work` is reported through
// sys.unraisablehook with `where` as its context, never dropped silently.
// Needs the GIL.
template <typename F>
void run_cleanup(const char *where, F &&work) noexcept {
    py::error_scope keep;  // saves the pending error and restores it on exit
    try {
        std::forward<F>(work)();
        if (PyErr_Occurred()) throw py::error_already_set();
    } catch (py::error_already_set &e) {
        e.discard_as_unraisable(where);
    } catch (py::builtin_exception &e) {
        e.set_error();
        PyErr_WriteUnraisable(nullptr);
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        PyErr_WriteUnraisable(nullptr);
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, where);
        PyErr_WriteUnraisable(nullptr);
    }
}

}  // namespace zh
