// Numbers as Python and numpy treat them: the two numeric column dtypes the
// indirect-bias utilities count natively, and decimal rounding of floats
// exactly as Python's round(x, ndigits) does it.
#pragma once

#include "python/errors.hpp"

#include <bit>
#include <cstdint>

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

// Whole numbers read as the doubles they equal with no conversion
// instruction, so that a loop of them vectorises: the sum v + base, or'ed
// into the bits of the double 2**52, gives 2**52 + sum, less offset(base).
// Exact for a signed v within 2**51 of zero (base kSignedBase) and an
// unsigned v below 2**52 (base 0): while the sums, or'ed together, pass
// exact().
namespace whole_as_double {
constexpr uint64_t kSignedBase = uint64_t{1} << 51;
constexpr uint64_t kBits = 0x4330000000000000;  // the double 2**52
constexpr double offset(uint64_t base) { return 4503599627370496.0 + static_cast<double>(base); }
inline double value(uint64_t sum, uint64_t base) {
    return std::bit_cast<double>(kBits | sum) - offset(base);
}
inline bool exact(uint64_t sums) { return (sums >> 52) == 0; }
}  // namespace whole_as_double

}  // namespace zh
