#include "python/warnings.hpp"

#include "python/import_cache.hpp"

namespace zh {

py::handle warning_category() { return imports().zh_warnings.ZerinHalvoWarning(); }

void warn_text(const py::handle &text) {
    py::handle category = warning_category();
    // Stack level 1: the innermost Python frame, the line that called the
    // library's compiled function (no Python frame of ours lies between).
    // Through warnings.warn rather than PyErr_WarnEx, so that a message with
    // any text (lone surrogates of a column name included) is told as it is.
    imports().warnings.warn()(py::str(text), category, 1);
}

void warn(const std::string &text) { warn_text(py::str(text)); }

}  // namespace zh
