// Numbers as Python and numpy treat them: the two numeric column dtypes the
// indirect-bias utilities count natively, and decimal rounding of floats
// exactly as Python's round(x, ndigits) does it.
#pragma once

#include "python/errors.hpp"

namespace zh {

// `dtype == numpy.int64` / `dtype == numpy.float64`, with the dtype's own
// equality (a pandas extension dtype such as Int64 is neither).
bool is_int64_dtype(const py::handle &dtype);
bool is_float64_dtype(const py::handle &dtype);

// Either of them.
bool is_int64_or_float64_dtype(const py::handle &dtype);

// round(x, ndigits) of a Python float: the decimal with `ndigits` places
// nearest to the exact binary value of x, an exact tie going to the even last
// digit (round(0.03125, 4) == 0.0312, round(2.675, 2) == 2.67 because 2.675 is
// stored just below the half). NaN and infinities come back unchanged; the
// sign of a result that rounds to zero is kept, as in Python.
double round_decimal(double x, int ndigits);

}  // namespace zh
