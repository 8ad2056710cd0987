// Shared pieces of the batch correlation module: its globals, logging and the
// registration of its two classes.
#pragma once

#include "python/errors.hpp"

#include <utility>

namespace elmquay {

namespace py = pybind11;

// The module object, set when the module is imported.
py::handle module();

// A module global read at call time (module constants, the Spark names of
// the guarded imports, the outside helpers); NameError when it is unbound.
py::object global(const char *name);

// logger.info(pattern.format(*args)) through the module logger; the
// arguments keep Python's own text forms (str() of each).
template <typename... Args>
void log_info(const char *pattern, Args &&...args) {
    global("logger").attr("info")(py::str(pattern).format(std::forward<Args>(args)...));
}

// DateUtil.current_milli_time().
py::object current_milli_time();

void add_correlation_utils(py::module_ &m);
void add_mapping_utils(py::module_ &m);

}  // namespace elmquay
