// Warnings of the library: a call that is taken but is probably not what the
// caller meant (a name that is no column, a range written high bound first, a
// flag given as bytes) is told through Python's warnings, with the library's
// own category `zerin_halvo_utils.warnings.ZerinHalvoWarning` (a UserWarning),
// attributed to the Python line that called into the library (past the
// platform's own Python code that passed the call on, such as the online
// base's check_violations). Python's
// default filter then shows it once per calling line until the filters change
// (pandas changes them and back while it builds some frames, which empties
// the record of what was shown), and a caller filters it or turns it into an
// error as any warning:
//
//   with warnings.catch_warnings():
//       warnings.simplefilter("error", ZerinHalvoWarning)
//
// A warning that a filter turns into an error is raised from here like any
// other error. Log lines of the Spark-side modules go through their loggers
// (python/logger.hpp), not through this.
#pragma once

#include "python/errors.hpp"

#include <string>
#include <utility>

namespace zh {

// The category, imported from zerin_halvo_utils.warnings on first use.
py::handle warning_category();

// warnings.warn(text, ZerinHalvoWarning), attributed to the caller's line.
void warn(const std::string &text);
void warn_text(const py::handle &text);

// warn(pattern.format(*args)): the arguments keep Python's own text forms; a
// caller's value goes in as message_repr (python/text_forms.hpp) writes it.
template <typename... Args>
void warn(const char *pattern, Args &&...args) {
    warn_text(py::str(pattern).format(std::forward<Args>(args)...));
}

}  // namespace zh
