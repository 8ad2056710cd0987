// Shared pieces of the batch correlation module: its globals, logging and the
// registration of its two classes.
#pragma once

#include "python/errors.hpp"
#include "python/import_cache.hpp"
#include "python/logger.hpp"
#include "python/warnings.hpp"

#include <utility>

namespace elmquay {

namespace py = pybind11;

// DateUtil.current_milli_time().
py::object current_milli_time();

// The condition that `column` holds a value in a row: not null and, for a
// floating-point column (`type_name`, its Spark type), not NaN.
py::object value_present(const py::handle &column, const py::handle &type_name);

// Asks `probe` why Spark work failed, once it has failed (so that the work
// that succeeds pays nothing for it). A probe that fails itself has nothing
// to tell: the result is then `otherwise`, and the caller raises the first
// failure as it was.
template <typename Probe, typename Result>
Result ask_after_failure(Probe &&probe, Result otherwise) {
    try {
        return probe();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return otherwise;
    }
}

// Raises `reason` as a ValueError whose cause is the failure `e` being handled.
[[noreturn]] void raise_reason(py::error_already_set &e, const py::handle &reason);

void add_correlation_utils(py::module_ &m);
void add_mapping_utils(py::module_ &m);

}  // namespace elmquay
