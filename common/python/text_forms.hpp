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
// For a message only, never for data: repr() with anything that has no
// UTF-8 form escaped, and str(), where a whole number with more digits than
// the interpreter writes out (4300 by default), whose repr() and str() fail,
// is shown shortened to its first and last digits and its number of digits
// ("12345678…45678901 (5001 digits)"), so that the message does not fail
// itself.
std::string message_repr(const py::handle &value);
py::str message_str(const py::handle &value);
// datetime.now().isoformat()
py::object now_isoformat();

}  // namespace zh
