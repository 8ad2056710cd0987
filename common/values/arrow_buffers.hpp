// Reading the values of a pyarrow array natively, from the buffers pyarrow
// gives through the buffer protocol (Array.buffers()), in one pass.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zh {

// The numbers of `arrow` (a pyarrow Array or ChunkedArray of integers of any
// width and sign, or of float32/float64) as a new numpy array of float64
// (float32 for float32 values), NaN where a value is missing: the array
// pyarrow's to_pandas gives for floats. With `exact_only`, integers are read
// only when float64 holds every one of them exactly (all below 2**53 in
// magnitude): a null object otherwise, and for any other type.
py::object arrow_floats(const py::object &arrow, bool exact_only);

}  // namespace zh
