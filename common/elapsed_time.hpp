// Elapsed time between two millisecond clock readings, for log lines.
#pragma once

#include "pyclass.hpp"

#include <string>

namespace zh {

// str((end - start) / 1000): the seconds between two readings of a
// millisecond clock, with the readings' own arithmetic.
std::string elapsed_seconds_text(const py::handle &start_ms, const py::handle &end_ms);

}  // namespace zh
