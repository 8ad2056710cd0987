// Refusing an argument of the wrong kind: the name of a value's type for the
// message, and the tests for the containers the explainers take.
#pragma once

#include "pyclass.hpp"
#include "pyerrors.hpp"
#include "python/import_cache.hpp"

#include <string>

namespace zh {

// The name of a value's type as Python prints it (dict, DataFrame, NoneType).
inline std::string type_name(const py::handle &value) { return Py_TYPE(value.ptr())->tp_name; }

// A pandas DataFrame (or a subclass); anything else is a TypeError naming the
// argument and the type it got.
inline void require_data_frame(const py::handle &value, const char *arg_name) {
    py::handle data_frame = zh::imports().pandas.DataFrame();
    if (is_instance(value, data_frame)) return;
    raise(PyExc_TypeError, std::string(arg_name) + " must be a pandas DataFrame; got " +
                               type_name(value));
}

}  // namespace zh
