// Elapsed time between two millisecond clock readings, for log lines.
#pragma once

#include "pyclass.hpp"

namespace zh {

// (end - start) / 1000: the seconds between two readings of a millisecond
// clock, with the readings' own arithmetic (ints give a float, 1.5 for 1500).
py::object elapsed_seconds(const py::handle &start_ms, const py::handle &end_ms);

}  // namespace zh
