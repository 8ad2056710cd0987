// Python-exact text forms of values, as Python's own repr(), str() and
// isoformat() write them.
#pragma once

#include "python/errors.hpp"

#include <string>

namespace zh {

// repr() of a Python float: shortest text that reads back to the same value,
// always with a fractional part or an exponent ("3.0", "1e+16", "nan", "inf").
std::string float_repr(double value);
// str() of any object.
std::string str_of(const py::handle &value);
// repr() of any object ('income', 3, None), for the names in messages.
std::string repr_of(const py::handle &value);
// The one way a value is written into a message (a refusal, a warning, an
// error's note), never into data: repr() with anything that has no UTF-8
// form escaped, and str(), where a whole number with more digits than the
// interpreter writes out (4300 by default), whose repr() and str() fail, is
// shown shortened to its first and last digits and its number of digits
// ("12345678…45678901 (5001 digits)"), a list, tuple or dict holding one
// with its other items as they are ("[12345678…45678901 (5001 digits), 1]"),
// so that the message does not fail itself.
std::string message_repr(const py::handle &value);
py::str message_str(const py::handle &value);
// str() of a value that is data (a key, a text the caller gets back): a
// whole number past the interpreter's digit limit, which has none, is
// refused with a ValueError naming `what` and the number as message_repr
// shows it, in place of Python's bare "Exceeds the limit".
py::str data_str(const py::handle &value, const std::string &what);
// str() of a value that is data, save that the items of a set or frozenset,
// at any depth of lists, tuples, dicts and sets, are written in the order of
// their texts (as sorted() orders texts), not in hash order, which Python
// draws anew in every process (PYTHONHASHSEED): one set is one text in every
// process. Subclasses of those containers are written by their own repr. A
// new reference, or nullptr with the error set, as PyObject_Str. data_str
// writes values so.
PyObject *data_text(PyObject *value);
// Whether the pending error (left pending) or a caught one is the
// interpreter's refusal to write out a whole number past its digit limit, a
// ValueError "Exceeds the limit (4300 digits) for integer string conversion"
// (of the number itself, or of a value whose text holds one).
bool digit_limit_pending();
bool is_digit_limit(const py::error_already_set &error);
// KeyError(key), as a mapping's lookup raises it; a key that has no text
// form (a whole number past the digit limit, whose KeyError could not be
// shown) is told instead as "<where>: no entry <key as message_repr writes
// it>".
[[noreturn]] void raise_missing_key(const py::handle &key, const std::string &where);
// datetime.now().isoformat()
py::object now_isoformat();

}  // namespace zh
