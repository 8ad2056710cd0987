// Shared pieces of the batch correlation module: its globals, logging and the
// registration of its two classes.
#pragma once

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/logger.hpp"

#include <utility>

namespace elmquay {

namespace py = pybind11;

// DateUtil.current_milli_time().
py::object current_milli_time();

void add_correlation_utils(py::module_ &m);
void add_mapping_utils(py::module_ &m);

}  // namespace elmquay
