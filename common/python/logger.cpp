/*
 * Each call looks up the module's `logger` global afresh and calls its method; log_line formats a
 * line, and retries once with message text forms when a value passes the interpreter's digit
 * limit.
 */
#include "python/logger.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"
#include "python/text_forms.hpp"

namespace zh {

py::object logger() { return own_global("logger"); }

bool log_enabled(int level) { return truthy(logger().attr("isEnabledFor")(level)); }

void log_info_text(const py::handle &message) { logger().attr("info")(message); }

void log_debug_text(const py::handle &message) { logger().attr("debug")(message); }

py::str log_line(const char *pattern, const py::tuple &args) {
    py::object format = py::str(pattern).attr("format");
    PyObject *line = PyObject_Call(format.ptr(), args.ptr(), nullptr);
    if (line) return py::reinterpret_steal<py::str>(line);
    // Any other failure of the format is raised as the pending Python error.
    if (!digit_limit_pending()) raise_pending("str.format");
    PyErr_Clear();
    py::tuple shown(args.size());
    // The retry formats each value's message text in place of the value itself.
    for (size_t i = 0; i < args.size(); ++i) set_slot(shown, static_cast<py::ssize_t>(i), message_str(args[i]));
    py::object written = steal(PyObject_Call(format.ptr(), shown.ptr(), nullptr));
    return py::reinterpret_borrow<py::str>(written);
}

}  // namespace zh
