// Names a caller gave that are not among those available (the columns of a
// frame, the keys of a configuration): the refusal names the argument, every
// missing name and, where one is close, the name the caller likely meant.
#pragma once

#include "python/errors.hpp"

#include <string>

namespace zh {

// " (did you mean 'income'?)" when `name` is a text and one of the texts of
// `available` (an iterable) is close to it (the same but for case, or close
// by difflib's measure); an empty text otherwise.
std::string close_name_hint(const py::handle &name, const py::handle &available);

// The names of `wanted` (an iterable) that are not in `available` (an
// iterable of hashable names), in the order given, each once.
py::list missing_names(const py::handle &wanted, const py::handle &available);

// Raises `exc_type` when a name of `wanted` is not in `available`:
//   "<arg_name> names columns that are not in <where>: 'incme' (did you mean
//    'income'?), 'x'"
// `what` replaces "columns" for other kinds of names ("features", "keys").
void require_names(const py::handle &wanted, const py::handle &available, const char *arg_name,
                   const std::string &where, const char *what = "columns",
                   PyObject *exc_type = PyExc_KeyError);

}  // namespace zh
