// Logging through the extension module's logger: the module global `logger`
// (bound by zh::make_logger at initialisation), looked up at each call as a
// Python module's `logger.info(...)` would. Only the log lines the Spark-side
// modules give go through here; a likely mistake of the caller's is a warning
// (python/warnings.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace zh {

namespace py = pybind11;

// The levels of the logging module.
constexpr int kLogDebug = 10;
constexpr int kLogInfo = 20;

// The module's logger (NameError when the module bound none).
py::object logger();
// logger.isEnabledFor(level).
bool log_enabled(int level);
inline bool info_enabled() { return log_enabled(kLogInfo); }
inline bool debug_enabled() { return log_enabled(kLogDebug); }
// logger.info(message) / logger.debug(message), whatever the level.
void log_info_text(const py::handle &message);
void log_debug_text(const py::handle &message);

// pattern.format(*args); a line one of whose values has no text form (a
// whole number past the interpreter's digit limit) writes every value as a
// message does (zh::message_str), so that logging never fails the call.
py::str log_line(const char *pattern, const py::tuple &args);

// logger.info(pattern.format(*args)) when INFO is enabled; the arguments keep
// Python's own text forms (str() of each) and are only formatted when the
// line is written.
template <typename... Args>
void log_info(const char *pattern, Args &&...args) {
    if (!info_enabled()) return;
    log_info_text(log_line(pattern, py::make_tuple(std::forward<Args>(args)...)));
}

}  // namespace zh
