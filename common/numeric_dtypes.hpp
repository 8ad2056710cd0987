// The two numeric column dtypes the indirect-bias utilities count natively.
#pragma once

#include "pyclass.hpp"

namespace zh {

// `dtype == numpy.int64` / `dtype == numpy.float64`, with the dtype's own
// equality (a pandas extension dtype such as Int64 is neither).
bool is_int64_dtype(const py::handle &dtype);
bool is_float64_dtype(const py::handle &dtype);

// Either of them.
bool is_int64_or_float64_dtype(const py::handle &dtype);

}  // namespace zh
