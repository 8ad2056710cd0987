// Per-row failure guard: runs a piece of work and hands back the exception it
// raised, so that the caller can turn it into that row's error record.
#pragma once

#include "python/errors.hpp"

#include <exception>

namespace zh {

// Runs `body`. Returns the exception object when it raised an ordinary
// failure (Exception or a subclass, including the C++ exceptions pybind11
// maps onto them), or an empty object when it completed. Interrupts and exit
// requests (BaseException only) pass on unchanged.
template <typename F>
py::object catch_exception(F &&body) {
    try {
        body();
        raise_if_pending();  // work that left an error set failed
        return py::object();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return e.value();
    } catch (py::builtin_exception &e) {
        e.set_error();
        return py::error_already_set().value();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return py::error_already_set().value();
    }
}

}  // namespace zh
