// Names a caller gave that are not among those available (the columns of a
// frame, the keys of a configuration): the refusal names the argument, the
// missing names and, where one is close, the name the caller likely meant.
//
// The refusal stays cheap however many names are wrong: the first few
// missing names are listed with their close names, the others only counted,
// and the close name is looked for natively (difflib's measure is asked only
// of the few available names that can reach its cutoff).
#pragma once

#include "python/errors.hpp"

#include <cstddef>
#include <string>

namespace zh {

// How many missing names a refusal lists, each with its close name; the
// others are counted ("..., and 495 more").
inline constexpr size_t kListedMissingNames = 5;

// " (did you mean 'income'?)" when `name` is a text and one of the texts of
// `available` (an iterable) is close to it: the first that is the same but
// for case, else the one difflib.get_close_matches(name, texts, 1) gives,
// else the first whose last dotted part is the name's where one of the two
// is dotted ("customer.age" for "age", as pandas' json_normalize names a
// nested record's field, and back); an empty text otherwise.
std::string close_name_hint(const py::handle &name, const py::handle &available);

// iter(names) of a list of names a helper reads: a value that is not
// iterable is a TypeError "the names must be iterable, not <type>", the one
// wording of the helpers that read one.
py::object names_iterator(const py::handle &names);

// The names of `wanted` (an iterable) that are not in `available` (an
// iterable of hashable names), in the order given, each once.
py::list missing_names(const py::handle &wanted, const py::handle &available);

// The names of `missing` as a refusal lists them: the first
// kListedMissingNames each with its close name among `available`, the
// others counted:
//   "'incme' (did you mean 'income'?), 'x', ... and 495 more"
std::string listed_with_hints(const py::list &missing, const py::handle &available);

// Raises `exc_type` when a name of `wanted` is not in `available`:
//   "<arg_name> names columns that are not in <where>: 'incme' (did you mean
//    'income'?), 'x'"
// `what` replaces "columns" for other kinds of names ("features", "keys").
void require_names(const py::handle &wanted, const py::handle &available, const char *arg_name,
                   const std::string &where, const char *what = "columns",
                   PyObject *exc_type = PyExc_KeyError);

}  // namespace zh
