#include "python/warnings.hpp"

#include "python/import_cache.hpp"
#include "python/ops.hpp"

#include <string_view>

namespace zh {

py::handle warning_category() { return imports().zh_warnings.ZerinHalvoWarning(); }

namespace {

// Whether a module name lies in the two packages the library shares with the
// platform (`zerin_halvo_utils`, `service`). Every module of the library is
// compiled and runs no Python frame, so a Python frame there is the
// platform's (or its stand-in's) code that called into the library on its
// caller's behalf: the online base's check_violations, the constraint
// manager's learning.
bool in_shared_packages(std::string_view name) {
    for (std::string_view package : {std::string_view("zerin_halvo_utils"), std::string_view("service")}) {
        if (name.substr(0, package.size()) == package &&
            (name.size() == package.size() || name[package.size()] == '.'))
            return true;
    }
    return false;
}

// The stack level of the innermost Python frame outside the shared packages:
// 1 when the library was called from the caller's own line, more when the
// platform's Python code lies between (the online kinds' checks through
// their base's template). A stack of nothing but such frames gives 1.
int caller_level() {
    PyFrameObject *innermost = PyEval_GetFrame();  // borrowed; null outside any frame
    if (!innermost) return 1;
    py::object frame = borrow(reinterpret_cast<PyObject *>(innermost));
    int level = 1;
    while (!frame.is_none()) {
        py::object globals = frame.attr("f_globals");
        py::str key("__name__");
        py::object name;
        if (PyDict_Check(globals.ptr())) name = borrow(PyDict_GetItemWithError(globals.ptr(), key.ptr()));
        if (!name || !PyUnicode_Check(name.ptr())) return level;
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
        if (!data) {
            clear_expected(PyExc_UnicodeEncodeError);
            return level;
        }
        if (!in_shared_packages(std::string_view(data, static_cast<size_t>(size)))) return level;
        frame = frame.attr("f_back");
        ++level;
    }
    return 1;
}

}  // namespace

void warn_text(const py::handle &text) {
    py::handle category = warning_category();
    // Attributed to the caller's line: the innermost Python frame that is
    // not the platform's own code passing the call on (see caller_level).
    // Through warnings.warn rather than PyErr_WarnEx, so that a message with
    // any text (lone surrogates of a column name included) is told as it is.
    imports().warnings.warn()(py::str(text), category, caller_level());
}

void warn(const std::string &text) { warn_text(py::str(text)); }

}  // namespace zh
